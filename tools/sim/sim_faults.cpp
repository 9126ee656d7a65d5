#include "sim_faults.h"

#include "mxx_frame.h"

#include <algorithm>

namespace
{

const uint8_t kMagic[4] = {'Z', 'K', 'M', 'T'};

// A byte that is neither the first magic byte nor, after a partial magic, the next one.
uint8_t noiseByte(SimRng &rng)
{
    uint8_t b;
    do {
        b = static_cast<uint8_t>(rng.below(256));
    } while (b == 'Z' || b == 'K' || b == 'M' || b == 'T');
    return b;
}

// Whether a frame whose header is spoiled could take the bytes after it with it: a magic inside
// its body, or a partial magic at its end, would make the receiver miss the next frame's start.
bool bodyCouldCapture(const std::vector<uint8_t> &frame)
{
    if (std::search(frame.begin() + MXX_HEADER_SIZE, frame.end(), kMagic, kMagic + 4) != frame.end()) {
        return true;
    }
    for (size_t k = 1; k <= 3 && k + MXX_HEADER_SIZE <= frame.size(); ++k) {
        if (std::equal(frame.end() - static_cast<long>(k), frame.end(), kMagic)) {
            return true;
        }
    }
    return false;
}

} // namespace

size_t SplitFault::piece(size_t want)
{
    return std::min<size_t>(want, 1 + rng.below(48));
}

const char *GarbageFault::frame(SimFrameKind, std::vector<uint8_t> &, std::vector<uint8_t> &g)
{
    const uint32_t pieces = 1 + rng.below(4);
    for (uint32_t i = 0; i < pieces; ++i) {
        const uint32_t noise = rng.below(12);
        for (uint32_t k = 0; k < noise; ++k) {
            g.push_back(noiseByte(rng));
        }
        // a false start: part of the magic, or the whole magic with a header that fails its check
        const uint32_t magicLength = 1 + rng.below(4);
        g.insert(g.end(), kMagic, kMagic + magicLength);
        if (magicLength < 4) {
            g.push_back(noiseByte(rng));
        } else {
            for (int k = 4; k < MXX_HEADER_SIZE - 1; ++k) {
                g.push_back(static_cast<uint8_t>(rng.below(256)));
            }
            const uint8_t good = MXX_xor(g.data() + g.size() - (MXX_HEADER_SIZE - 1), MXX_HEADER_SIZE - 1);
            g.push_back(static_cast<uint8_t>(good ^ (1 + rng.below(255))));
        }
    }
    // end outside any magic so that the next frame's start is seen
    g.push_back(noiseByte(rng));
    return nullptr;
}

const char *CorruptFault::frame(SimFrameKind, std::vector<uint8_t> &bytes, std::vector<uint8_t> &)
{
    if (framesMade++ % 5 != 2) {
        return nullptr;
    }
    // a spoiled header check is safe only when nothing in the body looks like a frame start
    if (rng.chance(0.5) && !bodyCouldCapture(bytes)) {
        bytes[MXX_HEADER_SIZE - 1] ^= static_cast<uint8_t>(1 + rng.below(255));
        return "corrupt-header";
    }
    bytes.back() ^= static_cast<uint8_t>(1 + rng.below(255));
    return "corrupt-payload";
}

SimReplyFate BusyFault::reply(uint16_t code, uint16_t, SimFrame &reply)
{
    SimReplyFate fate;
    if (busyCode != code) {
        // busy first; the monitor's repeated request gets the real answer
        busyCode = code;
        reply = SimFrame();
        reply.code = MXX_CODE_BUSY;
        fate.kind = SimReplyFate::Send;
        return fate;
    }
    busyCode = -1;
    return fate;
}

const char *BusyFault::frame(SimFrameKind kind, std::vector<uint8_t> &bytes, std::vector<uint8_t> &)
{
    const MXX_frame *f = reinterpret_cast<const MXX_frame *>(bytes.data());
    return kind == SimFrameKind::Reply && bytes.size() >= MXX_HEADER_SIZE && f->code == MXX_CODE_BUSY
               ? "busy"
               : nullptr;
}

SimReplyFate DropFault::reply(uint16_t, uint16_t, SimFrame &)
{
    SimReplyFate fate;
    if (repliesMade++ % 4 == 1) {
        fate.kind = SimReplyFate::Drop;
        fate.fault = "drop";
    }
    return fate;
}

SimReplyFate SlowFault::reply(uint16_t, uint16_t timeoutMs, SimFrame &)
{
    // the monitor waits timeoutMs for the reply: answer shortly before that
    const double timeout = timeoutMs;
    SimReplyFate fate;
    fate.kind = SimReplyFate::Delay;
    fate.delayMs = std::max(0.0, timeout - std::max(timeout / 10.0, 50.0));
    return fate;
}
