/*
 * Implements CommPeer. The constructor either binds a loopback TCP listener to a port the kernel
 * chooses, or opens a pseudo-terminal master, and builds the matching connection string. accept,
 * send, receive and close then all act on the single data descriptor fd.
 */
#include "comm_peer.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

CommPeer::CommPeer(Kind kind) : kind(kind)
{
    if (kind == Tcp) {
        listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        // The port is left at 0 so the kernel picks a free one, and getsockname reads the chosen
        // port back.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // On any failure listenFd ends at -1 and conn stays empty, so isReady reports false.
        if (bind(listenFd, reinterpret_cast<sockaddr *>(&address), size) != 0 || listen(listenFd, 4) != 0 ||
            getsockname(listenFd, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
            ::close(listenFd);
            listenFd = -1;
            return;
        }
        conn = QStringLiteral("tcp:127.0.0.1:%1").arg(ntohs(address.sin_port));
        return;
    }
    fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0 || !ptsname(fd)) {
        close();
        return;
    }
    ptyPath = QString::fromLocal8Bit(ptsname(fd));
    // The fields after the path are speed, data bits, stop bits, parity and flow control, giving
    // 38400 8N1 with no flow control.
    conn = QStringLiteral("serial:%1:38400:8:1:0:0").arg(ptyPath);
}

CommPeer::~CommPeer()
{
    close();
    if (listenFd >= 0) {
        ::close(listenFd);
    }
}

bool CommPeer::accept()
{
    if (kind == Pty) {
        return fd >= 0;
    }
    pollfd in = {listenFd, POLLIN, 0};
    // Waits at most 2 s for the connection comm_connect made.
    if (poll(&in, 1, 2000) != 1) {
        return false;
    }
    fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    return fd >= 0;
}

bool CommPeer::send(const QByteArray &bytes)
{
    return fd >= 0 && ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
}

QByteArray CommPeer::receive(int count, int timeoutMs)
{
    QByteArray bytes;
    char buffer[4096];
    while (fd >= 0 && bytes.size() < count) {
        pollfd in = {fd, POLLIN, 0};
        if (poll(&in, 1, timeoutMs) != 1) {
            break;
        }
        // A read may return more than count bytes. A return of 0 means the other end closed, and
        // ends the loop early.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<int>(n));
    }
    return bytes;
}

void CommPeer::close()
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}
