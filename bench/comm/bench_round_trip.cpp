// Round trip of a small command through libcomm over TCP loopback, matched the way the link core
// does it: arm the reply slots, write the 13-byte request, the reader thread offers the reply
// frame to the slots, the caller's wait returns.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "comm.h"

namespace
{

// Every request and reply here is exactly this many bytes: the peer reads until it holds 13, and
// the parser passes a frame on at 13.
constexpr int FrameSize = 13;

// A request or reply without payload: magic, code, length 1, value, status, header check, payload check.
void make_frame(unsigned char *frame, int code)
{
    std::memcpy(frame, "ZKMT", 4);
    frame[4] = static_cast<unsigned char>(code);
    // The code is stored low byte first: 8007 (0x1F47) gives 0x47 in byte 4 and 0x1F in byte 5.
    frame[5] = static_cast<unsigned char>(code >> 8);
    frame[6] = 1;
    frame[7] = 0;
    frame[8] = 100;
    frame[9] = 0;
    frame[10] = 0;
    frame[11] = 0;
    // The header check is the XOR of bytes 0 to 10, so byte 11 is zeroed first for the loop to
    // start from nothing.
    for (int i = 0; i < 11; ++i) {
        frame[11] ^= frame[i];
    }
    frame[12] = 0;
}

// The unit: answers every request with code + 1000.
void echo_peer(int listener)
{
    // Only one connection is accepted, the one comm_connect opens below.
    const int fd = accept(listener, nullptr, nullptr);
    const int on = 1;
    // Without this, the stack could hold back each small reply and add its delay to the round
    // trip.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    unsigned char request[FrameSize];
    for (;;) {
        int held = 0;
        // A read may return part of a frame, so bytes are gathered until 13 are held. A zero or
        // failing read ends the thread, which lets the final join return.
        while (held < FrameSize) {
            const ssize_t n = read(fd, request + held, FrameSize - held);
            if (n <= 0) {
                close(fd);
                return;
            }
            held += static_cast<int>(n);
        }
        unsigned char reply[FrameSize];
        // A request for 8007 is answered with 9007, the first code the benchmark hooks.
        make_frame(reply, (request[4] | request[5] << 8) + 1000);
        if (write(fd, reply, FrameSize) != FrameSize) {
            close(fd);
            return;
        }
    }
}

// Stands in for the receive parser: the peer's replies are whole 13-byte frames.
struct Parser {
    unsigned char frame[FrameSize];
    int held = 0;
};

// Bytes can arrive split or joined across events, so `held` carries over between calls. Only data
// events add bytes, and each complete frame is offered to the slots under its own code.
int on_event(int id, unsigned kind, const char *bytes, int length, void *user)
{
    auto *parser = static_cast<Parser *>(user);
    for (int i = 0; kind == COMM_EV_DATA && i < length; ++i) {
        parser->frame[parser->held++] = static_cast<unsigned char>(bytes[i]);
        if (parser->held == FrameSize) {
            comm_fill_rsp_buff(id, parser->frame[4] | parser->frame[5] << 8,
                               reinterpret_cast<const char *>(parser->frame), FrameSize);
            parser->held = 0;
        }
    }
    return 0;
}

void BM_RoundTrip(benchmark::State &state)
{
    comm_init();
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    // The port is left at zero, so bind takes a free one and getsockname reads it back for the
    // connection string.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), size) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        state.SkipWithError("cannot listen on the loopback");
        close(listener);
        comm_shut();
        return;
    }
    std::thread peer(echo_peer, listener);

    Parser parser;
    int id = 0;
    const std::string conn = "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    if (comm_connect(&id, conn.c_str(), on_event, 4096, 200, &parser) != COMM_OK) {
        state.SkipWithError("cannot connect");
        close(listener);
        peer.join();
        comm_shut();
        return;
    }
    std::vector<char> slot1(65535), slot2(1024), slot3(1024);
    unsigned char request[FrameSize];
    make_frame(request, 8007);
    std::vector<double> micros;
    int failures = 0;
    for ([[maybe_unused]] auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The slots are armed before the write; otherwise a quick reply could arrive while no slot
        // waits for it. Only 9007 is ever answered.
        comm_hook_response(id, 9007, slot1.data(), 65535, 12290, slot2.data(), 1024, 12289, slot3.data(),
                           1024);
        comm_write(id, reinterpret_cast<const char *>(request), FrameSize, 0, 100);
        int len1 = 0, len2 = 0, len3 = 0;
        comm_wait_response(id, &len1, &len2, &len3, 1000);
        comm_unhook_response(id);
        // A timeout or an unmatched reply leaves len1 different from 13 and counts as a failure.
        failures += len1 != FrameSize;
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        // With 1000 sorted samples, the median is index 500 and p99 is index 990.
        state.counters["median_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    }
    state.counters["failures"] = failures;
    // Closing the link makes the peer's read return zero, so its thread ends before the join.
    comm_disconnect(id);
    comm_shut();
    close(listener);
    peer.join();
}

} // namespace

// Real time is used because the main thread spends its time waiting on the reader and peer
// threads, not running on the CPU.
BENCHMARK(BM_RoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

BENCHMARK_MAIN();
