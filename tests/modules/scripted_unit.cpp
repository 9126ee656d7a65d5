#include "scripted_unit.h"

#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mxx_frame.h"

ScriptedUnit::ScriptedUnit(Responder responder) : m_responder(std::move(responder))
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    // port 0 tells the test that the unit could not listen
    if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 &&
        ::listen(m_listenFd, 1) == 0 &&
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&addr), &len) == 0) {
        m_port = ntohs(addr.sin_port);
    }
    m_thread = std::thread([this] { run(); });
}

ScriptedUnit::~ScriptedUnit()
{
    ::shutdown(m_listenFd, SHUT_RDWR);
    {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        if (m_clientFd >= 0) {
            ::shutdown(m_clientFd, SHUT_RDWR);
        }
    }
    m_thread.join();
    ::close(m_listenFd);
    if (m_clientFd >= 0) {
        ::close(m_clientFd);
    }
}

void ScriptedUnit::send(uint16_t code, const void *payload, size_t length, uint8_t status, uint16_t value)
{
    std::vector<uint8_t> frame(length + MXX_HEADER_SIZE + 1);
    const size_t size = MXX_build_frame(frame.data(), code, payload, length, value, status);
    std::lock_guard<std::mutex> lock(m_writeMutex);
    size_t done = 0;
    // This loops over partial sends. MSG_NOSIGNAL turns a closed peer into an error return instead
    // of a signal, and on error the rest of the frame is dropped.
    while (m_clientFd >= 0 && done < size) {
        const ssize_t n = ::send(m_clientFd, frame.data() + done, size - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        done += size_t(n);
    }
}

void ScriptedUnit::answerSerial(const char *serial)
{
    // The serial is sent without its terminating zero.
    send(8007 + MXX_REPLY_OFFSET, serial, std::strlen(serial));
}

void ScriptedUnit::run()
{
    pollfd p{m_listenFd, POLLIN, 0};
    // Only one client is ever accepted. With none within 10 s the thread ends and send writes
    // nothing.
    if (::poll(&p, 1, 10000) <= 0 || !(p.revents & POLLIN)) {
        return;
    }
    const int fd = ::accept(m_listenFd, nullptr, nullptr);
    if (fd < 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        m_clientFd = fd;
    }
    // make_unique keeps the parser off this thread's stack.
    auto parser = std::make_unique<MXX_parser>();
    MXX_parser_reset(parser.get());
    uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        // End of stream or an error ends the thread. The client descriptor is left for the
        // destructor to close.
        if (n <= 0) {
            return;
        }
        MXX_parser_feed(
            parser.get(), buffer, size_t(n),
            [](void *user, const MXX_frame *frame, int) {
                auto *self = static_cast<ScriptedUnit *>(user);
                const uint8_t *payload = MXX_frame_payload(frame);
                const std::vector<uint8_t> bytes(payload, payload + MXX_frame_payload_length(frame));
                self->m_responder(*self, frame->code, bytes);
            },
            this);
    }
}
