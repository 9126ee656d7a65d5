/*
 * Opens the POSIX byte channels behind open_tcp_transport and open_serial_transport and hands each
 * descriptor to FdTransport. TCP resolves the host, then tries each resolved address with a
 * non-blocking connect; all attempts share one deadline. Serial first maps the baud rate to a
 * termios speed, before the device is touched. It then opens the device non-blocking, checks that
 * it is a terminal, sets raw mode with the requested framing and flushes stale bytes.
 */
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "comm.h"
#include "fd_transport.h"
#include "platform.h"

namespace comm
{

namespace
{

int connect_within(const addrinfo *address, std::chrono::steady_clock::time_point deadline)
{
    const int fd =
        socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
    if (fd < 0) {
        return -1;
    }
    // A non-blocking connect normally reports EINPROGRESS. Completion shows as the socket becoming
    // writable, and SO_ERROR then holds the outcome. When the deadline has already passed, ready
    // is 0 and the socket is closed.
    if (connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            ::close(fd);
            return -1;
        }
        pollfd out = {fd, POLLOUT, 0};
        int ready;
        do {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            // After EINTR the wait restarts with only the time that is left, not the full span.
            ready = left > 0 ? poll(&out, 1, static_cast<int>(left)) : 0;
        } while (ready < 0 && errno == EINTR);
        int error = 0;
        socklen_t size = sizeof error;
        if (ready <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            ::close(fd);
            return -1;
        }
    }
    // commands are small frames that must leave at once
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

bool speed_of(int baud, speed_t &speed)
{
    static const struct {
        int baud;
        speed_t speed;
    } speeds[] = {{1200, B1200},       {2400, B2400},       {4800, B4800},       {9600, B9600},
                  {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
                  {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
                  {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
                  {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000},
                  {4000000, B4000000}};
    // Only listed rates are accepted. 115200 yields B115200, while 250000 finds no entry, so
    // open_serial_transport returns COMM_ERR_ARG before opening anything.
    for (const auto &entry : speeds) {
        if (entry.baud == baud) {
            speed = entry.speed;
            return true;
        }
    }
    return false;
}

bool set_raw(int fd, const SerialSettings &serial, speed_t speed)
{
    termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        return false;
    }
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // dataBits 5 to 8 picks CS5 to CS8; for example 8 gives index 3. CLOCAL ignores the modem
    // control lines and CREAD enables the receiver.
    tio.c_cflag |= sizes[serial.dataBits - 5] | CLOCAL | CREAD;
    if (serial.stopBits == 2) {
        tio.c_cflag |= CSTOPB;
    }
    if (serial.parity != 0) {
        // parity 1 selects odd parity; any other nonzero value selects even.
        tio.c_cflag |= PARENB | (serial.parity == 1 ? PARODD : 0);
    }
    if (serial.flow == 1) {
        tio.c_cflag |= CRTSCTS;
    }
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // VMIN and VTIME of 0 make read() return at once with whatever is buffered; the waiting is
    // left to poll() in FdTransport.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    return cfsetispeed(&tio, speed) == 0 && cfsetospeed(&tio, speed) == 0 &&
           tcsetattr(fd, TCSANOW, &tio) == 0;
}

} // namespace

int open_tcp_transport(const std::string &host, int port, int timeoutMs, TransportPtr &out)
{
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *addresses = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses) != 0) {
        return COMM_ERR_OPEN;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int fd = -1;
    // Addresses are tried in getaddrinfo order until one connects, so a slow first address uses up
    // time the later ones would have had.
    for (const addrinfo *address = addresses; address && fd < 0; address = address->ai_next) {
        fd = connect_within(address, deadline);
    }
    freeaddrinfo(addresses);
    if (fd < 0) {
        return COMM_ERR_OPEN;
    }
    out = FdTransport::create(fd, FdTransport::Kind::Socket);
    return out ? COMM_OK : COMM_ERR_OPEN;
}

int open_serial_transport(const SerialSettings &serial, TransportPtr &out)
{
    speed_t speed;
    if (!speed_of(serial.baud, speed)) {
        return COMM_ERR_ARG;
    }
    // O_NOCTTY keeps the port from becoming the controlling terminal, and O_NONBLOCK keeps open()
    // from waiting for the modem carrier.
    const int fd = open(serial.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return COMM_ERR_OPEN;
    }
    if (!isatty(fd) || !set_raw(fd, serial, speed)) {
        ::close(fd);
        return COMM_ERR_OPEN;
    }
    // keep a second program off the port while we own it (not every driver supports it)
    ioctl(fd, TIOCEXCL);
    // Discards bytes received or queued before the raw settings took effect.
    tcflush(fd, TCIOFLUSH);
    out = FdTransport::create(fd, FdTransport::Kind::Terminal);
    return out ? COMM_OK : COMM_ERR_OPEN;
}

} // namespace comm
