// Round trip of a small command through the link core and libcomm over TCP loopback, against a
// peer that identifies itself as a detector and answers every command at once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "comm.h"
#include "mdd_comm.h"
#include "mxx_comm.h"

namespace
{

// Times one small command through the link core over TCP loopback against a fake unit. The unit
// listens on a port the kernel picks, and its worker thread accepts one connection and parses what
// arrives. It answers the serial request with a fixed serial and echoes every other command under
// its code plus the reply offset. The benchmark connects and waits up to 5 s for identification,
// then times each send and reports the median. Afterwards it disconnects, waits for the close,
// destroys the unit and shuts the link core down.
class EchoUnit
{
public:
    EchoUnit()
    {
        // The parser is reset before the worker that feeds it starts.
        MXX_parser_reset(parser.get());
        listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The value is in and out for getsockname, which reports the port chosen for the requested
        // port 0.
        socklen_t len = sizeof addr;
        // port 0 makes the connect fail, which skips the benchmark
        if (::bind(listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
            ::listen(listenFd, 1) == 0 &&
            ::getsockname(listenFd, reinterpret_cast<sockaddr *>(&addr), &len) == 0) {
            port = ntohs(addr.sin_port);
        }
        // The thread starts last, after listenFd, port and parser are ready.
        worker = std::thread([this] { run(); });
    }
    ~EchoUnit()
    {
        // run() notices the flag within one 20 ms poll; the join comes before the descriptors
        // close, so the worker never uses a closed one.
        stop = true;
        worker.join();
        ::close(dataFd);
        ::close(listenFd);
    }
    std::string connString() const { return "tcp:127.0.0.1:" + std::to_string(port); }

private:
    static void answer(void *user, const MXX_frame *frame, int)
    {
        EchoUnit *unit = static_cast<EchoUnit *>(user);
        uint8_t out[MXX_RX_BUFFER_SIZE + 16];
        size_t n;
        // The serial reply is the same 8 characters every time; any other frame's payload goes
        // back unchanged.
        if (frame->code == MDD_CMD_READ_SERIAL) {
            n = MXX_build_frame(out, MDD_REPLY_SERIAL, "E0000001", 8, 0, 0);
        } else {
            n = MXX_build_frame(out, static_cast<uint16_t>(frame->code + MXX_REPLY_OFFSET),
                                MXX_frame_payload(frame),
                                static_cast<size_t>(MXX_frame_payload_length(frame)), 0, 0);
        }
        (void)!::write(unit->dataFd, out, n);
    }

    void run()
    {
        pollfd p = {listenFd, POLLIN, 0};
        // Waiting for the connection in 20 ms polls lets a destruction that comes first end the
        // thread.
        while (!stop && ::poll(&p, 1, 20) <= 0) {
        }
        if (stop) {
            return;
        }
        dataFd = ::accept(listenFd, nullptr, nullptr);
        // TCP_NODELAY sends each small reply at once instead of holding it to join later data.
        int one = 1;
        ::setsockopt(dataFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        uint8_t buffer[4096];
        p = {dataFd, POLLIN, 0};
        while (!stop) {
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            const ssize_t n = ::read(dataFd, buffer, sizeof buffer);
            // A closed peer or a read error ends the worker, and the destructor still joins it.
            if (n <= 0) {
                return;
            }
            // The parser keeps a partial frame between reads; answer() runs here on the worker
            // thread.
            MXX_parser_feed(parser.get(), buffer, static_cast<size_t>(n), answer, this);
        }
    }

    int listenFd = -1;
    int dataFd = -1;
    int port = 0;
    std::unique_ptr<MXX_parser> parser{new MXX_parser};
    std::atomic<bool> stop{false};
    std::thread worker;
};

// Written by the link core's callbacks on its own thread and read by the benchmark thread.
std::atomic<int> identifiedType{0};
std::atomic<bool> closed{false};

int onIdentified(int, char *, int type, void *)
{
    identifiedType = type;
    return 0;
}

void onClosed(int, char *, void *)
{
    closed = true;
}

void usbChanged(void *) {}

void BM_SendCmdRoundTrip(benchmark::State &state)
{
    if (MXX_init(nullptr, usbChanged, nullptr) != 0) {
        state.SkipWithError("MXX_init failed");
        return;
    }
    {
        EchoUnit unit;
        int connId = -1;
        // Both are reset because these globals outlive one run of the benchmark.
        identifiedType = 0;
        closed = false;
        if (MXX_connect(unit.connString().c_str(), &connId, onIdentified, nullptr, onClosed, MDD_probe,
                        MDD_test_probe, nullptr) != 0) {
            state.SkipWithError("connect failed");
        }
        // The loop waits at most 500 × 10 ms = 5 s for the unit to be identified as type 17.
        for (int i = 0; i < 500 && identifiedType != 17; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const uint8_t request[4] = {1, 2, 3, 4};
        uint8_t reply[16];
        std::vector<double> micros;
        for ([[maybe_unused]] auto _ : state) {
            int replyLength = 0;
            const auto start = std::chrono::steady_clock::now();
            const int result = MXX_send_cmd(connId, 8020, request, sizeof request, reply, sizeof reply,
                                            &replyLength, nullptr, nullptr, 1000, 1);
            micros.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            // The echo returns the 4 request bytes, so any other length fails the run.
            if (result != 0 || replyLength != 4) {
                state.SkipWithError("command failed");
                break;
            }
        }
        if (!micros.empty()) {
            // nth_element places only the middle sample; for example, with 1001 samples index 500
            // holds the median.
            std::nth_element(micros.begin(), micros.begin() + std::ptrdiff_t(micros.size() / 2),
                             micros.end());
            state.counters["median_us"] = micros[micros.size() / 2];
        }
        MXX_disconnect(connId);
        // Waiting for the close, up to 5 s, lets the connection end before the unit and the link
        // core go away.
        for (int i = 0; i < 500 && !closed; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    MXX_shut();
}

BENCHMARK(BM_SendCmdRoundTrip)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
