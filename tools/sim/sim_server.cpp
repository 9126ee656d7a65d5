/*
 * Runs the simulator's link. It opens a loopback TCP listener or a pseudo-terminal, waits for a
 * client, then loops in one thread over produce, writeOutput, a poll and readInput until the
 * client leaves or stopFd turns readable. Requests pass through the MXX parser into handleRequest.
 * Its replies, like the events from produce, go through sendFrame and the fault chain into the out
 * queue. writeOutput drains that queue in order, and dropClient resets the per-client state so
 * that run can wait for the next client.
 */
#include "sim_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace
{

// 4 << 20 bytes counted by outBytes; the check in produce runs before each measurement, so the
// queue can pass it by one frame.
constexpr size_t kMaxQueued = 4u << 20;    // hold measurements while this much waits for the link
constexpr double kStatusPeriodMs = 2000.0; // the modem reports its link about every 2 s
constexpr double kHangupDrainMs = 200.0;

double nowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Poll timeout in whole ms, capped at 1000; the added 1 keeps poll from waking just before the due
// time, so a due time 2.3 ms away gives 3.
int msUntil(double due, double now)
{
    if (due <= now) {
        return 0;
    }
    return static_cast<int>(std::min(due - now + 1.0, 1000.0));
}

void setNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

} // namespace

SimServer::SimServer(const SimOptions &options, SimUnit &unit, SimJournal &journal)
    : options(options), unit(unit), journal(journal), faults(options.faults, options.seed),
      parser(new MXX_parser)
{
    MXX_parser_reset(parser.get());
}

SimServer::~SimServer()
{
    // While a terminal client is attached, clientFd equals ptyFd, so that descriptor is closed
    // only once, through ptyFd.
    if (clientFd >= 0 && clientFd != ptyFd) {
        close(clientFd);
    }
    if (listenFd >= 0) {
        close(listenFd);
    }
    if (ptyFd >= 0) {
        close(ptyFd);
    }
}

bool SimServer::start(std::string &error)
{
    if (options.pty) {
        return openPty(error);
    }
    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // never reachable from outside the machine
    addr.sin_port = htons(static_cast<uint16_t>(options.tcpPort));
    socklen_t len = sizeof addr;
    // With port 0 the system picks a port, and getsockname reads back the real one for the PORT
    // line.
    if (listenFd < 0 || bind(listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listenFd, 4) != 0 || getsockname(listenFd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        error = std::string("cannot listen on 127.0.0.1:") + std::to_string(options.tcpPort) + ": " +
                std::strerror(errno);
        return false;
    }
    setNonBlocking(listenFd);
    std::printf("PORT %d\n", ntohs(addr.sin_port));
    std::fflush(stdout);
    return true;
}

bool SimServer::openPty(std::string &error)
{
    ptyFd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    const char *name = ptyFd >= 0 && grantpt(ptyFd) == 0 && unlockpt(ptyFd) == 0 ? ptsname(ptyFd) : nullptr;
    if (!name) {
        error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    // raw bytes both ways: no echo, no line editing, no translation of CR or flow-control bytes
    termios tio{};
    tcgetattr(ptyFd, &tio);
    cfmakeraw(&tio);
    tcsetattr(ptyFd, TCSANOW, &tio);
    setNonBlocking(ptyFd);
    // Opening and closing the terminal once makes the master report a hang-up until a client
    // opens it, which is how a client's arrival is seen.
    const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) {
        close(slave);
    }
    std::printf("PTY %s\n", name);
    std::fflush(stdout);
    return true;
}

void SimServer::run(int stopFd)
{
    bool stop = false;
    while (!stop) {
        if (waitForClient(stopFd, stop)) {
            serveClient(stopFd, stop);
        }
    }
}

bool SimServer::waitForClient(int stopFd, bool &stop)
{
    // For a terminal, a master without POLLHUP means that a client has opened the other side.
    if (ptyFd >= 0) {
        pollfd p{ptyFd, POLLIN, 0};
        if (poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP)) {
            // nothing written for an earlier client is left over; the new client's first request,
            // which may already be waiting, is kept
            tcflush(ptyFd, TCOFLUSH);
            clientFd = ptyFd;
            return true;
        }
        // the hang-up stays reported, so look again after a short sleep
        pollfd s{stopFd, POLLIN, 0};
        stop = poll(&s, 1, 50) > 0;
        return false;
    }
    pollfd p[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    // The one-second timeout returns to run for another look; a readable stopFd wins over a
    // waiting connection.
    if (poll(p, 2, 1000) <= 0) {
        return false;
    }
    if (p[1].revents) {
        stop = true;
        return false;
    }
    // The accepted socket is non-blocking, which readInput and writeOutput rely on to stop at
    // EAGAIN; TCP_NODELAY sends each small frame at once.
    clientFd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (clientFd < 0) {
        return false;
    }
    const int one = 1;
    setsockopt(clientFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

void SimServer::serveClient(int stopFd, bool &stop)
{
    journal.connection("open");
    std::fprintf(stderr, "t640h-sim: client connected\n");
    // Parser and hang-up state are reset so nothing carries over from the previous client. The
    // first measurement is due one period after connecting, or at once with rateMax, and the first
    // modem status after 500 ms.
    MXX_parser_reset(parser.get());
    faults.connected();
    hangupPending = false;
    hangupAt = 0.0;
    const double start = nowMs();
    nextMeasurement = options.rateMax ? start : start + 1000.0 / options.rate;
    nextStatus = start + 500.0;
    nextWrite = start;

    while (clientFd >= 0) {
        double now = nowMs();
        produce(now);
        if (!writeOutput(now)) {
            dropClient("write failed");
            return;
        }
        if (hangupPending && out.empty()) {
            // give the client a moment to read what the kernel still holds: a terminal
            // discards it when it is closed
            if (hangupAt == 0.0) {
                hangupAt = now + kHangupDrainMs;
            } else if (now >= hangupAt) {
                dropClient("hang-up fault");
                return;
            }
        }

        // sleep until input, room to write, a due measurement, status, held-back reply or write
        now = nowMs();
        int timeout = 1000;
        if (unit.measuring()) {
            // With rateMax, an empty queue gives a zero timeout, so the next pass makes the next
            // measurement at once; otherwise poll waits for room to write.
            timeout = options.rateMax ? (out.empty() ? 0 : timeout)
                                      : std::min(timeout, msUntil(nextMeasurement, now));
        }
        if (options.mode == SimMode::Modem) {
            timeout = std::min(timeout, msUntil(nextStatus, now));
        }
        for (const Delayed &d : delayed) {
            timeout = std::min(timeout, msUntil(d.due, now));
        }
        if (hangupAt > 0.0) {
            timeout = std::min(timeout, msUntil(hangupAt, now));
        }
        // While a fault's pause runs, POLLOUT is not requested and the wait ends at nextWrite
        // instead.
        const bool paced = nextWrite > now;
        if (paced && !out.empty()) {
            timeout = std::min(timeout, msUntil(nextWrite, now));
        }
        pollfd p[2] = {{clientFd, static_cast<short>(POLLIN | (!out.empty() && !paced ? POLLOUT : 0)), 0},
                       {stopFd, POLLIN, 0}};
        if (poll(p, 2, timeout) < 0 && errno != EINTR) {
            dropClient("poll failed");
            return;
        }
        if (p[1].revents) {
            stop = true;
            dropClient("stopped");
            return;
        }
        // POLLHUP and POLLERR also lead to readInput, whose failing read decides whether the
        // client is gone.
        if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) && !readInput()) {
            dropClient("client gone");
            return;
        }
    }
}

void SimServer::dropClient(const char *why)
{
    if (clientFd < 0) {
        return;
    }
    std::fprintf(stderr, "t640h-sim: connection closed (%s)\n", why);
    journal.connection("closed");
    // A terminal client is only detached; the master is closed and reopened only when the hang-up
    // fault ended the connection.
    if (clientFd == ptyFd) {
        if (hangupPending) {
            // a terminal cannot be closed from this side alone: replace it by a new one
            close(ptyFd);
            ptyFd = -1;
            std::string error;
            if (!openPty(error)) {
                std::fprintf(stderr, "t640h-sim: %s\n", error.c_str());
            }
        }
    } else {
        close(clientFd);
    }
    clientFd = -1;
    out.clear();
    outOffset = 0;
    outBytes = 0;
    delayed.clear();
}

bool SimServer::readInput()
{
    uint8_t buffer[65536];
    // Reads until EAGAIN. End of stream or any other error means the client left, except on a
    // terminal, where the client counts as gone only if the master also shows POLLHUP.
    for (;;) {
        const ssize_t n = read(clientFd, buffer, sizeof buffer);
        if (n > 0) {
            // received is cleared for each read, and the requests are handled only after
            // MXX_parser_feed returns.
            received.clear();
            MXX_parser_feed(parser.get(), buffer, static_cast<size_t>(n), &SimServer::collect, this);
            for (const std::vector<uint8_t> &frame : received) {
                handleRequest(frame.data(), frame.size());
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return true;
        }
        if (clientFd == ptyFd) {
            // the terminal's client closed it: a hang-up, seen again on the next look
            pollfd p{ptyFd, POLLIN, 0};
            return !(poll(&p, 1, 0) > 0 && (p.revents & POLLHUP));
        }
        return false;
    }
}

// Static parser callback: user is the SimServer, and the frame bytes are copied into received so
// they can be handled after the feed call returns.
void SimServer::collect(void *user, const MXX_frame *frame, int frameLength)
{
    const uint8_t *b = reinterpret_cast<const uint8_t *>(frame);
    static_cast<SimServer *>(user)->received.emplace_back(b, b + frameLength);
}

void SimServer::handleRequest(const uint8_t *bytes, size_t size)
{
    journal.frame("rx", SimFrameKind::Request, bytes, size, nullptr);
    const MXX_frame *f = reinterpret_cast<const MXX_frame *>(bytes);
    SimFrame reply;
    // A false return from unit.handle means no reply at all.
    if (!unit.handle(f->code, MXX_frame_payload(f), static_cast<size_t>(MXX_frame_payload_length(f)),
                     reply)) {
        return;
    }
    const SimReplyFate fate = faults.reply(f->code, f->value, reply);
    // A dropped reply is still built and journaled with its fault name, so the journal shows what
    // the client never got.
    if (fate.kind == SimReplyFate::Drop) {
        std::vector<uint8_t> bytesOut(reply.payload.size() + MXX_HEADER_SIZE + 1);
        MXX_build_frame(bytesOut.data(), reply.code, reply.payload.data(), reply.payload.size(), reply.value,
                        reply.status);
        journal.frame("tx", SimFrameKind::Reply, bytesOut.data(), bytesOut.size(), fate.fault);
        return;
    }
    if (fate.kind == SimReplyFate::Delay) {
        // The reply waits in delayed until produce finds its due time passed.
        delayed.push_back({nowMs() + fate.delayMs, std::move(reply)});
        return;
    }
    sendFrame(reply, SimFrameKind::Reply);
}

void SimServer::queue(std::vector<uint8_t> bytes)
{
    outBytes += bytes.size();
    out.push_back(std::move(bytes));
}

void SimServer::sendFrame(const SimFrame &f, SimFrameKind kind)
{
    std::vector<uint8_t> bytes(f.payload.size() + MXX_HEADER_SIZE + 1);
    MXX_build_frame(bytes.data(), f.code, f.payload.data(), f.payload.size(), f.value, f.status);
    std::vector<uint8_t> before;
    // The fault chain may alter bytes and supply garbage, which is queued first so it reaches the
    // link just ahead of the frame.
    const char *fault = faults.frame(kind, bytes, before);
    if (!before.empty()) {
        journal.garbage(before.size());
        queue(std::move(before));
    }
    journal.frame("tx", kind, bytes.data(), bytes.size(), fault);
    queue(std::move(bytes));
}

void SimServer::produce(double now)
{
    // Due held-back replies go out before any new event; i advances only past the entries that are
    // kept.
    for (size_t i = 0; i < delayed.size();) {
        if (delayed[i].due <= now) {
            sendFrame(delayed[i].frame, SimFrameKind::Reply);
            delayed.erase(delayed.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
    // In modem mode a link-status event goes out about every 2 s, but none once a hang-up is
    // pending.
    if (options.mode == SimMode::Modem && now >= nextStatus && !hangupPending) {
        SimFrame status;
        unit.linkStatus(status);
        sendFrame(status, SimFrameKind::Event);
        nextStatus = now + kStatusPeriodMs;
    }
    const double period = options.rateMax ? 0.0 : 1000.0 / options.rate;
    // While not measuring, the next measurement is kept one period ahead, so measuring starts a
    // full period after it is switched on.
    if (!unit.measuring()) {
        nextMeasurement = now + period;
        return;
    }
    if (now - nextMeasurement > 1000.0) {
        // the link fell far behind: carry on at the rate from now instead of catching up
        nextMeasurement = now;
    }
    // At rate 10 (period 100 ms) with now 250 ms past nextMeasurement, this makes three
    // measurements and leaves nextMeasurement 50 ms ahead. With rateMax it makes one whenever the
    // queue is empty. A fault that asks for a hang-up stops the loop after the record that set it.
    while (!hangupPending && outBytes < kMaxQueued &&
           (options.rateMax ? out.empty() : now >= nextMeasurement)) {
        SimFrame event;
        unit.measure(event);
        sendFrame(event, SimFrameKind::Event);
        nextMeasurement += period;
        if (faults.recordQueued()) {
            hangupPending = true;
        }
    }
}

bool SimServer::writeOutput(double now)
{
    while (!out.empty()) {
        const std::vector<uint8_t> &front = out.front();
        // A pause set by a fault holds every further write until nextWrite.
        if (now < nextWrite) {
            return true;
        }
        const size_t want = faults.piece(front.size() - outOffset);
        const ssize_t n = clientFd == ptyFd ? write(clientFd, front.data() + outOffset, want)
                                            : send(clientFd, front.data() + outOffset, want, MSG_NOSIGNAL);
        if (n < 0) {
            // Only a hard error ends the client. EAGAIN and EINTR wait for the next pass, and EIO
            // on the terminal is treated as waiting too.
            return errno == EAGAIN || errno == EINTR || (clientFd == ptyFd && errno == EIO);
        }
        outOffset += static_cast<size_t>(n);
        outBytes -= static_cast<size_t>(n);
        if (outOffset == front.size()) {
            out.pop_front();
            outOffset = 0;
        }
        const double pause = faults.pauseMs();
        if (pause > 0.0) {
            // a pause makes the pieces arrive as separate reads
            nextWrite = now + pause;
            return true;
        }
    }
    return true;
}
