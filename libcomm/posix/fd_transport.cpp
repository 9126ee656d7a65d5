/*
 * Wraps a non-blocking socket or terminal descriptor in the Transport interface and pairs it with
 * a non-blocking pipe. read() polls the descriptor and the pipe's read end together, so wake() on
 * another thread only has to drop a byte into the pipe. write() keeps going after partial writes
 * until one shared deadline runs out. From create() onward the object owns all three descriptors
 * and closes them in the destructor.
 */
#include "fd_transport.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "comm.h"

namespace comm
{

TransportPtr FdTransport::create(int fd, Kind kind)
{
    int pipeFds[2];
    // Both pipe ends are non-blocking, so wake() never stalls on a full pipe and the drain loop in
    // read() stops once the pipe is empty. On failure fd is still closed, so ownership passes to
    // create() in every case.
    if (pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) {
        ::close(fd);
        return nullptr;
    }
    return TransportPtr(new FdTransport(fd, kind, pipeFds[0], pipeFds[1]));
}

FdTransport::FdTransport(int fd, Kind kind, int wakeRead, int wakeWrite)
    : fd(fd), kind(kind), wakeRead(wakeRead), wakeWrite(wakeWrite)
{
}

FdTransport::~FdTransport()
{
    // closing a serial port waits for unsent output to drain, which a stalled peer never takes
    if (kind == Kind::Terminal) {
        tcflush(fd, TCIOFLUSH);
    }
    ::close(fd);
    ::close(wakeRead);
    ::close(wakeWrite);
}

int FdTransport::read(char *buffer, int capacity, int timeoutMs)
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
    const int ready = poll(fds, 2, timeoutMs < 0 ? -1 : timeoutMs);
    if (ready < 0) {
        // A signal counts as nothing received, not as a broken channel.
        return errno == EINTR ? 0 : COMM_ERR_STATE;
    }
    // A wake wins over pending data: bytes waiting on fd stay there for the next call. Draining
    // every byte folds several wake() calls into one 0 return.
    if (fds[1].revents) {
        char drain[64];
        while (::read(wakeRead, drain, sizeof drain) > 0) {
        }
        return 0;
    }
    if (fds[0].revents == 0) {
        return 0;
    }
    const ssize_t n = ::read(fd, buffer, static_cast<size_t>(capacity));
    if (n > 0) {
        return static_cast<int>(n);
    }
    // a hang-up or error flag with nothing to read would otherwise wake poll() forever
    const bool broken = fds[0].revents & (POLLERR | POLLHUP | POLLNVAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) && !broken) {
        return 0;
    }
    // end of stream (peer closed, terminal hung up) or a read error
    return COMM_ERR_STATE;
}

int FdTransport::write(const char *bytes, int length, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (length > 0) {
        // send() with MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE that
        // would end the process.
        const ssize_t n = kind == Kind::Socket ? ::send(fd, bytes, static_cast<size_t>(length), MSG_NOSIGNAL)
                                               : ::write(fd, bytes, static_cast<size_t>(length));
        if (n > 0) {
            bytes += n;
            length -= static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            return COMM_ERR_WRITE;
        }
        // The deadline covers the whole loop. With timeoutMs 500 and 300 ms already spent on
        // earlier partial writes, poll() waits at most 200 ms.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return COMM_ERR_TIMEOUT;
        }
        pollfd out = {fd, POLLOUT, 0};
        if (poll(&out, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
            return COMM_ERR_WRITE;
        }
    }
    return COMM_OK;
}

void FdTransport::wake()
{
    const char byte = 1;
    // a full pipe already wakes the reader
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite, &byte, 1);
}

} // namespace comm
