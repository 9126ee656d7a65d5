/*
 * Turns connection strings into a ConnTarget, and serial settings back into a string. The prefix
 * chooses one of four parsers, and every number goes through one strict decimal reader. Each
 * parser fills only the fields of its kind. serial_settings_valid is applied both when parsing and
 * when formatting a serial string.
 */
#include "conn_string.h"

#include <cstring>
#include <string_view>

#include "comm.h"

namespace comm
{

namespace
{

// Plain decimal digits only (no sign, no spaces), at most max.
bool parse_number(std::string_view text, long max, int &out)
{
    // An empty text or one longer than ten digits is refused before any arithmetic.
    if (text.empty() || text.size() > 10) {
        return false;
    }
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    // "65536" with max 65535 fails, and "007" reads as 7.
    if (value > max) {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// HOST:PORT with the port after the last colon, so "[::1]:5000" works; brackets are dropped.
bool parse_tcp(std::string_view rest, ConnTarget &target)
{
    // Splitting at the last colon makes "[::1]:5000" give host "::1" and port 5000. Port 0 is
    // refused.
    const size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    std::string_view host = rest.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (host.empty() || !parse_number(rest.substr(colon + 1), 65535, target.port) || target.port == 0) {
        return false;
    }
    target.kind = ConnKind::Tcp;
    target.host = std::string(host);
    return true;
}

// PATH:BAUD:DATABITS:STOPBITS:PARITY:FLOW, numbers taken from the right so the path may hold colons.
bool parse_serial(std::string_view rest, ConnTarget &target)
{
    int numbers[5];
    // "/dev/ttyUSB0:9600:8:1:0:0" fills flow, parity, stop bits, data bits and baud from the
    // right, leaving "/dev/ttyUSB0" as the path even if it holds colons.
    for (int i = 4; i >= 0; --i) {
        const size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos || !parse_number(rest.substr(colon + 1), 10000000, numbers[i])) {
            return false;
        }
        rest = rest.substr(0, colon);
    }
    SerialSettings serial;
    serial.path = std::string(rest);
    serial.baud = numbers[0];
    serial.dataBits = numbers[1];
    serial.stopBits = numbers[2];
    serial.parity = numbers[3];
    serial.flow = numbers[4];
    if (!serial_settings_valid(serial)) {
        return false;
    }
    target.kind = ConnKind::Serial;
    target.serial = serial;
    return true;
}

bool parse_usb(std::string_view rest, ConnTarget &target)
{
    // The first colon splits bus from address, so "1:2:3" fails because "2:3" is not a number.
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    if (!parse_number(rest.substr(0, colon), 255, target.bus) ||
        !parse_number(rest.substr(colon + 1), 255, target.address)) {
        return false;
    }
    target.kind = ConnKind::Usb;
    return true;
}

// The whole remainder is the path, and the settings are reset to the struct defaults, 38400 8N1
// without flow control.
bool parse_ftdi(std::string_view rest, ConnTarget &target)
{
    if (rest.empty()) {
        return false;
    }
    target.kind = ConnKind::Ftdi;
    target.serial = SerialSettings();
    target.serial.path = std::string(rest);
    return true;
}

} // namespace

bool serial_settings_valid(const SerialSettings &serial)
{
    // Parity indexes {N, O, E} in serial_devid, so its 0..2 range matters beyond the serial port
    // itself.
    return !serial.path.empty() && serial.path.find('\0') == std::string::npos && serial.baud > 0 &&
           serial.dataBits >= 5 && serial.dataBits <= 8 && serial.stopBits >= 1 && serial.stopBits <= 2 &&
           serial.parity >= 0 && serial.parity <= 2 && serial.flow >= 0 && serial.flow <= 1;
}

bool parse_conn_string(const char *text, ConnTarget &target)
{
    if (!text) {
        return false;
    }
    // strnlen reads at most 128 bytes, so input without a terminator is not overrun; a length of
    // 128 or more is rejected.
    const size_t length = strnlen(text, COMM_CONN_STRING_SIZE);
    if (length >= COMM_CONN_STRING_SIZE) {
        return false;
    }
    const std::string_view view(text, length);
    if (starts_with(view, "tcp:")) {
        return parse_tcp(view.substr(4), target);
    }
    if (starts_with(view, "serial:")) {
        return parse_serial(view.substr(7), target);
    }
    if (starts_with(view, "usb:")) {
        return parse_usb(view.substr(4), target);
    }
    if (starts_with(view, "ftdi:")) {
        return parse_ftdi(view.substr(5), target);
    }
    return false;
}

bool format_serial_conn_string(const SerialSettings &serial, std::string &out)
{
    if (!serial_settings_valid(serial)) {
        return false;
    }
    std::string text = "serial:" + serial.path + ":" + std::to_string(serial.baud) + ":" +
                       std::to_string(serial.dataBits) + ":" + std::to_string(serial.stopBits) + ":" +
                       std::to_string(serial.parity) + ":" + std::to_string(serial.flow);
    // Checked after formatting, because a long path can push the text past the slot size.
    if (text.size() >= COMM_CONN_STRING_SIZE) {
        return false;
    }
    out = std::move(text);
    return true;
}

} // namespace comm
