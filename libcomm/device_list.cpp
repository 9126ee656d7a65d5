// The listing half of the C interface: attached units as connection strings and their
// identification texts.
#include "comm.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libserialport.h>
#include <libusb.h>
#include <string>
#include <utility>
#include <vector>

#include "conn_string.h"
#include "library.h"

using namespace comm;

namespace
{

// Copies the strings into the caller's slots, as many as fit.
int fill_slots(const std::vector<std::string> &strings, char *names, int max, int *count)
{
    // Over-long strings are skipped rather than cut, so every slot holds a whole string; *count
    // tells how many slots were filled.
    int filled = 0;
    for (const std::string &text : strings) {
        if (filled >= max) {
            break;
        }
        if (text.size() >= COMM_CONN_STRING_SIZE) {
            continue;
        }
        // Slot k starts at byte k * COMM_CONN_STRING_SIZE, and the NUL is copied too.
        std::memcpy(names + static_cast<size_t>(filled) * COMM_CONN_STRING_SIZE, text.c_str(),
                    text.size() + 1);
        ++filled;
    }
    *count = filled;
    return COMM_OK;
}

std::string trimmed(const std::string &text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The network units named in LIBCOMM_TCP_DEVICES ("HOST:PORT,HOST:PORT"); malformed entries are skipped.
void append_tcp_devices(std::vector<std::string> &strings)
{
    const char *variable = std::getenv("LIBCOMM_TCP_DEVICES");
    if (!variable) {
        return;
    }
    const std::string list(variable);
    size_t start = 0;
    // Using <= makes an empty last entry get visited. For "a:1,,b:2", the entries "tcp:a:1",
    // "tcp:" and "tcp:b:2" are tried, and "tcp:" fails to parse and is skipped.
    while (start <= list.size()) {
        // find returns npos when no comma is left; min clamps it to the end of the list.
        const size_t comma = std::min(list.find(',', start), list.size());
        const std::string entry = "tcp:" + trimmed(list.substr(start, comma - start));
        ConnTarget target;
        if (parse_conn_string(entry.c_str(), target)) {
            strings.push_back(entry);
        }
        start = comma + 1;
    }
}

// Writes at most COMM_CONN_STRING_SIZE bytes with the NUL; a longer text is cut.
void put_text(char *text, const std::string &value)
{
    std::snprintf(text, COMM_CONN_STRING_SIZE, "%s", value.c_str());
}

std::string hex4(int value)
{
    char text[8];
    // Masked to 16 bits and printed as four lowercase hex digits.
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
    return text;
}

std::string usb_devid(const ConnTarget &target)
{
    std::string text = "USB " + std::to_string(target.bus) + ":" + std::to_string(target.address);
    UsbContextPtr usb;
    // Before comm_init, or without USB access, usb stays null and the text is only "USB
    // BUS:ADDRESS".
    library_usb(usb);
    if (!usb) {
        return text;
    }
    usb->forEachDevice([&](libusb_device *device, const libusb_device_descriptor &descriptor) {
        if (libusb_get_bus_number(device) != target.bus ||
            libusb_get_device_address(device) != target.address) {
            return;
        }
        text += " " + hex4(descriptor.idVendor) + ":" + hex4(descriptor.idProduct);
        libusb_device_handle *handle = nullptr;
        // the product name needs the device opened, which may not be permitted
        if (descriptor.iProduct && libusb_open(device, &handle) == LIBUSB_SUCCESS) {
            unsigned char name[COMM_CONN_STRING_SIZE];
            // Without a readable product string, the name is left out and the text keeps only the
            // ids.
            if (libusb_get_string_descriptor_ascii(handle, descriptor.iProduct, name, sizeof name) > 0) {
                text += " " + std::string(reinterpret_cast<char *>(name));
            }
            libusb_close(handle);
        }
    });
    return text;
}

// FTDI identification: "4 PATH FTDI VID:PID S/N SERIAL". The path is the second word, which is
// what the serial connection string is made from.
std::string ftdi_devid(const ConnTarget &target)
{
    std::string text = "4 " + target.serial.path + " FTDI";
    sp_port *port = nullptr;
    if (sp_get_port_by_name(target.serial.path.c_str(), &port) == SP_OK) {
        int vid = 0, pid = 0;
        if (sp_get_port_usb_vid_pid(port, &vid, &pid) == SP_OK) {
            text += " " + hex4(vid) + ":" + hex4(pid);
        }
        if (const char *serial = sp_get_port_usb_serial(port)) {
            text += std::string(" S/N ") + serial;
        }
        sp_free_port(port);
    }
    return text;
}

std::string serial_devid(const SerialSettings &serial)
{
    // Parity was checked to be 0..2 when the string was parsed, so the index stays in the table.
    static const char parities[] = {'N', 'O', 'E'};
    return "Serial " + serial.path + " " + std::to_string(serial.baud) + " " +
           std::to_string(serial.dataBits) + parities[serial.parity] + std::to_string(serial.stopBits) +
           (serial.flow ? " RTS/CTS" : "");
}

std::string tcp_devid(const ConnTarget &target)
{
    // A colon in the host marks an IPv6 address, whose brackets are put back as in the connection
    // string.
    const bool v6 = target.host.find(':') != std::string::npos;
    return "TCP " + (v6 ? "[" + target.host + "]" : target.host) + ":" + std::to_string(target.port) +
           " (network unit)";
}

} // namespace

int comm_list_devices_usb(int, char *names, int max, int *count, const char *, const char *, unsigned vid1,
                          unsigned vid2, unsigned pid1, unsigned pid2)
{
    // *count is zeroed before the other checks, so a caller sees 0 after an argument error.
    if (!count) {
        return COMM_ERR_ARG;
    }
    *count = 0;
    if (!names || max < 0) {
        return COMM_ERR_ARG;
    }
    std::vector<std::pair<int, int>> found;
    UsbContextPtr usb;
    // Before comm_init, usb is null and only TCP entries are listed.
    library_usb(usb);
    if (usb) {
        usb->forEachDevice([&](libusb_device *device, const libusb_device_descriptor &descriptor) {
            if ((descriptor.idVendor == vid1 && descriptor.idProduct == pid1) ||
                (descriptor.idVendor == vid2 && descriptor.idProduct == pid2)) {
                found.emplace_back(libusb_get_bus_number(device), libusb_get_device_address(device));
            }
        });
    }
    // Sorted by bus, then address, so the order does not depend on enumeration order.
    std::sort(found.begin(), found.end());
    std::vector<std::string> strings;
    strings.reserve(found.size());
    for (const auto &device : found) {
        strings.push_back("usb:" + std::to_string(device.first) + ":" + std::to_string(device.second));
    }
    // TCP entries come after the USB ones, so a small max cuts them first.
    append_tcp_devices(strings);
    return fill_slots(strings, names, max, count);
}

int comm_list_devices_ftdi(int, char *names, int max, int *count, const char *, const char *, unsigned vid,
                           unsigned pid)
{
    if (!count) {
        return COMM_ERR_ARG;
    }
    *count = 0;
    if (!names || max < 0) {
        return COMM_ERR_ARG;
    }
    sp_port **ports = nullptr;
    if (sp_list_ports(&ports) != SP_OK) {
        return COMM_ERR_OPEN;
    }
    std::vector<std::string> strings;
    // The list from sp_list_ports ends with a null entry.
    for (int i = 0; ports[i]; ++i) {
        int portVid = 0, portPid = 0;
        if (sp_get_port_transport(ports[i]) == SP_TRANSPORT_USB &&
            sp_get_port_usb_vid_pid(ports[i], &portVid, &portPid) == SP_OK &&
            static_cast<unsigned>(portVid) == vid && static_cast<unsigned>(portPid) == pid) {
            strings.push_back(std::string("ftdi:") + sp_get_port_name(ports[i]));
        }
    }
    sp_free_port_list(ports);
    std::sort(strings.begin(), strings.end());
    return fill_slots(strings, names, max, count);
}

int comm_get_devid_string(const char *connString, char *text)
{
    if (!text) {
        return COMM_ERR_ARG;
    }
    // The text is emptied before parsing, so a failed call leaves an empty string.
    text[0] = '\0';
    ConnTarget target;
    if (!parse_conn_string(connString, target)) {
        return COMM_ERR_ARG;
    }
    switch (target.kind) {
    case ConnKind::Tcp:
        put_text(text, tcp_devid(target));
        break;
    case ConnKind::Serial:
        put_text(text, serial_devid(target.serial));
        break;
    case ConnKind::Usb:
        put_text(text, usb_devid(target));
        break;
    case ConnKind::Ftdi:
        put_text(text, ftdi_devid(target));
        break;
    }
    return COMM_OK;
}

int comm_make_conn_string_ftdi_serial(char *out, const char *devid, int baud, int dataBits, int stopBits,
                                      int parity, int flow)
{
    if (!out) {
        return COMM_ERR_ARG;
    }
    out[0] = '\0';
    // Only FTDI identifications are accepted, that is, texts starting with "4 ".
    if (!devid || strnlen(devid, COMM_CONN_STRING_SIZE) >= COMM_CONN_STRING_SIZE || devid[0] != '4' ||
        devid[1] != ' ') {
        return COMM_ERR_ARG;
    }
    const char *path = devid + 2;
    SerialSettings serial;
    // The path runs from after "4 " to the first space or the end of the text.
    serial.path = std::string(path, std::strcspn(path, " "));
    serial.baud = baud;
    serial.dataBits = dataBits;
    serial.stopBits = stopBits;
    serial.parity = parity;
    serial.flow = flow;
    std::string text;
    if (!format_serial_conn_string(serial, text)) {
        return COMM_ERR_ARG;
    }
    // format_serial_conn_string keeps the text below COMM_CONN_STRING_SIZE, so an output of that
    // size holds it with its NUL.
    std::memcpy(out, text.c_str(), text.size() + 1);
    return COMM_OK;
}
