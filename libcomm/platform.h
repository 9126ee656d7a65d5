#pragma once

#include <string>

#include "conn_string.h"
#include "transport.h"

// Opening of the operating system's byte channels; one implementation per platform (posix/ now).
namespace comm
{

// Connects within timeoutMs. 0 or COMM_ERR_OPEN.
int open_tcp_transport(const std::string &host, int port, int timeoutMs, TransportPtr &out);
// Opens the port raw (no echo, no line editing) with the given settings; also pseudo-terminals.
// 0, COMM_ERR_OPEN or COMM_ERR_ARG (a speed the port cannot be set to).
int open_serial_transport(const SerialSettings &serial, TransportPtr &out);

} // namespace comm
