/*
 * A test peer that the link core connects to, over loopback TCP or through a pseudo-terminal. The
 * constructor sets up the listening socket or the pty master, builds the matching connection
 * string in conn, and starts a worker thread running run. run accepts a single TCP client, reads
 * the bytes and feeds them to a frame parser that keeps its state between reads. The parser calls
 * onFrame for each complete frame; onFrame asks the script for an answer, records the request and
 * sends the answer. The mutex guards received, dataFd and linkClosed between the worker and the
 * test thread, and closeLink and the destructor reach the worker only through flags.
 */
#include "scripted_peer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

ScriptedPeer::ScriptedPeer(Transport transport, Script script) : script(std::move(script))
{
    MXX_parser_reset(&parser);
    if (transport == Tcp) {
        listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // Port 0 in the zeroed address lets the kernel pick a port, and getsockname reads it back;
        // on any failure the constructor returns without building conn or starting the worker.
        if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            ::listen(listenFd, 1) != 0 ||
            ::getsockname(listenFd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
            return;
        }
        conn = "tcp:127.0.0.1:" + QByteArray::number(ntohs(addr.sin_port));
    } else {
        isPty = true;
        dataFd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (dataFd < 0 || ::grantpt(dataFd) != 0 || ::unlockpt(dataFd) != 0) {
            return;
        }
        // no echo or line editing on the pair, whatever the opener does
        termios tio;
        if (::tcgetattr(dataFd, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(dataFd, TCSANOW, &tio);
        }
        // The link core opens the slave side named by ptsname, while the peer keeps the master.
        conn = QByteArray("serial:") + QByteArray(::ptsname(dataFd)) + ":38400:8:1:0:0";
    }
    worker = std::thread([this] { run(); });
}

ScriptedPeer::~ScriptedPeer()
{
    // run checks this flag on every pass, after at most a 20 ms poll or a 10 ms sleep, so the join
    // returns soon.
    stopWanted = true;
    if (worker.joinable()) {
        worker.join();
    }
    if (dataFd >= 0) {
        ::close(dataFd);
    }
    if (listenFd >= 0) {
        ::close(listenFd);
    }
}

QByteArray ScriptedPeer::frame(uint16_t code, const QByteArray &payload, uint16_t value, uint8_t status)
{
    QByteArray out(payload.size() + MXX_HEADER_SIZE + 1, '\0');
    const size_t n = MXX_build_frame(reinterpret_cast<uint8_t *>(out.data()), code, payload.constData(),
                                     static_cast<size_t>(payload.size()), value, status);
    // The buffer is trimmed to the byte count that MXX_build_frame reports.
    out.resize(static_cast<int>(n));
    return out;
}

QVector<ScriptedPeer::Request> ScriptedPeer::requests() const
{
    std::lock_guard<std::mutex> guard(lock);
    // deep copies: the peer's thread goes on appending to the shared originals
    QVector<Request> copy;
    for (const Request &r : received) {
        copy.append({r.code, r.value, QByteArray(r.payload.constData(), r.payload.size())});
    }
    return copy;
}

int ScriptedPeer::count(uint16_t code) const
{
    std::lock_guard<std::mutex> guard(lock);
    int n = 0;
    for (const Request &r : received) {
        n += r.code == code;
    }
    return n;
}

void ScriptedPeer::send(const QByteArray &bytes)
{
    std::lock_guard<std::mutex> guard(lock);
    if (dataFd >= 0 && !linkClosed) {
        // small writes to a fresh socket or pty do not block
        (void)!::write(dataFd, bytes.constData(), static_cast<size_t>(bytes.size()));
    }
}

void ScriptedPeer::closeLink()
{
    std::unique_lock<std::mutex> guard(lock);
    closeWanted = true;
    // The wait is bounded to 5 seconds, and the call returns even if the worker has not closed the
    // link by then.
    closedCond.wait_for(guard, std::chrono::seconds(5), [this] { return linkClosed; });
}

void ScriptedPeer::onFrame(void *user, const MXX_frame *frame, int)
{
    ScriptedPeer *peer = static_cast<ScriptedPeer *>(user);
    Request request{frame->code, frame->value,
                    QByteArray(reinterpret_cast<const char *>(MXX_frame_payload(frame)),
                               MXX_frame_payload_length(frame))};
    // The script runs on the worker thread without the lock held, so it may call requests, count
    // or send; the current request is recorded only after the script returns.
    const QByteArray answer = peer->script ? peer->script(request) : QByteArray();
    {
        std::lock_guard<std::mutex> guard(peer->lock);
        peer->received.append(request);
    }
    // send takes the lock itself, so it is called after the scope above has released it.
    if (!answer.isEmpty()) {
        peer->send(answer);
    }
}

void ScriptedPeer::run()
{
    char buffer[4096];
    while (!stopWanted) {
        if (closeWanted) {
            // The descriptor is closed under the lock, so a send on the test thread cannot write
            // to a closed or reused descriptor.
            std::lock_guard<std::mutex> guard(lock);
            if (dataFd >= 0) {
                ::close(dataFd);
                dataFd = -1;
            }
            linkClosed = true;
            closedCond.notify_all();
            closeWanted = false;
        }
        // Once closed, the link stays closed until the peer is destroyed, and no new client is
        // accepted.
        if (linkClosed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // Only the TCP peer reaches this before a client connects; if accept4 fails, dataFd stays
        // -1 and the next pass polls again.
        if (dataFd < 0) {
            pollfd p = {listenFd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                std::lock_guard<std::mutex> guard(lock);
                dataFd = fd;
            }
            continue;
        }
        pollfd p = {dataFd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) {
            continue;
        }
        const ssize_t n = ::read(dataFd, buffer, sizeof buffer);
        if (n > 0) {
            receivedBytes += n;
            // The parser is fed in chunks of any size and joins frames that are split across
            // reads.
            MXX_parser_feed(&parser, reinterpret_cast<const uint8_t *>(buffer), static_cast<size_t>(n),
                            onFrame, this);
        } else {
            // a pty master reads EIO while no one has the slave open; a socket reads 0 once closed
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}
