#pragma once

#include <string>

namespace comm
{

enum class ConnKind { Tcp, Serial, Usb, Ftdi };

struct SerialSettings {
    std::string path;
    int baud = 38400;
    int dataBits = 8;
    int stopBits = 1;
    int parity = 0; // 0 none, 1 odd, 2 even
    int flow = 0;   // 0 none, 1 RTS/CTS
};

// A parsed connection string. Ftdi carries the adapter's port in serial, at the unit's 38400 8N1.
struct ConnTarget {
    ConnKind kind = ConnKind::Tcp;
    std::string host;
    int port = 0;
    SerialSettings serial;
    int bus = 0;
    int address = 0;
};

// False for a null, over-long (COMM_CONN_STRING_SIZE or more) or malformed string.
bool parse_conn_string(const char *text, ConnTarget &target);
// "serial:PATH:BAUD:DATABITS:STOPBITS:PARITY:FLOW"; false when the settings are out of range.
bool format_serial_conn_string(const SerialSettings &serial, std::string &out);
bool serial_settings_valid(const SerialSettings &serial);

} // namespace comm
