// Receive parser throughput on a stream of measurement frames (7741 bytes each), fed in the
// 4096-byte blocks the transport delivers.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "mxx_frame.h"

namespace
{

// Builds 1024 frames of one fixed size into an 8 MB stream and feeds it to a single receive parser
// in blocks of the benchmark's argument size, counting frames through a callback so a lost one
// fails the run. The parser is reset once and kept across iterations; because the stream is a
// whole number of frames, each pass begins on a frame boundary.
const size_t kFrameSize = 7741;
// The payload is what a frame leaves after its header and one further byte.
const size_t kPayload = kFrameSize - MXX_HEADER_SIZE - 1;
// about 8 MB, more than the caches hold
const size_t kFrames = 1024;

std::vector<uint8_t> measurementStream(size_t frames)
{
    std::vector<uint8_t> payload(kPayload);
    for (size_t i = 0; i < kPayload; ++i) {
        payload[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    std::vector<uint8_t> stream(frames * kFrameSize);
    for (size_t f = 0; f < frames; ++f) {
        // The first payload byte changes per frame, so no two neighbouring frames are identical.
        payload[0] = static_cast<uint8_t>(f);
        MXX_build_frame(stream.data() + f * kFrameSize, 9000, payload.data(), kPayload, 0, 0);
    }
    return stream;
}

void countFrame(void *user, const MXX_frame *, int)
{
    ++*static_cast<size_t *>(user);
}

void BM_ParserMeasurementFrames(benchmark::State &state)
{
    const size_t block = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> stream = measurementStream(kFrames);
    std::unique_ptr<MXX_parser> parser(new MXX_parser);
    MXX_parser_reset(parser.get());
    size_t frames = 0;
    for ([[maybe_unused]] auto _ : state) {
        for (size_t off = 0; off < stream.size(); off += block) {
            // The last block can be short: 1024 × 7741 = 7 926 784 bytes leaves 1024 bytes after
            // 1935 blocks of 4096.
            const size_t n = std::min(block, stream.size() - off);
            MXX_parser_feed(parser.get(), stream.data() + off, n, countFrame, &frames);
        }
    }
    // The count runs over all iterations, so it must equal 1024 frames times the iteration count.
    if (frames != kFrames * static_cast<size_t>(state.iterations())) {
        state.SkipWithError("frames lost");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ParserMeasurementFrames)->Arg(4096)->Arg(65536);

} // namespace

BENCHMARK_MAIN();
