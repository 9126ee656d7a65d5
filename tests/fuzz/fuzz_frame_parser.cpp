// Feeds arbitrary bytes to the receive parser in arbitrary block sizes. Every delivered frame must
// pass its checks again, and the parser's counters must never point outside its buffer.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "mxx_frame.h"

namespace
{

void checkFrame(void *, const MXX_frame *frame, int frameLength)
{
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(frame);
    if (frameLength < MXX_HEADER_SIZE || frameLength > MXX_RX_BUFFER_SIZE ||
        frameLength != MXX_HEADER_SIZE + frame->length || bytes[0] != 'Z' || bytes[1] != 'K' ||
        bytes[2] != 'M' || bytes[3] != 'T' || MXX_xor(bytes, MXX_HEADER_SIZE - 1) != frame->check ||
        MXX_xor(bytes + MXX_HEADER_SIZE, frame->length) != 0) {
        abort();
    }
}

void checkState(const MXX_parser *p)
{
    if (p->rxHeld < 0 || p->rxHeld > MXX_RX_BUFFER_SIZE) {
        abort();
    }
    if (p->rxHeld >= MXX_HEADER_SIZE && (p->rxExpected > MXX_MAX_LENGTH || p->rxCollected > p->rxExpected ||
                                         p->rxHeld != MXX_HEADER_SIZE + p->rxCollected)) {
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // the parser lives on the heap on its own, so a write past its end is caught
    static std::unique_ptr<MXX_parser> parser(new MXX_parser);
    MXX_parser_reset(parser.get());
    if (size < 2) {
        return 0;
    }
    // the first two bytes seed the block sizes, so the fuzzer explores splits as well
    uint32_t seed = data[0] | (data[1] << 8) | 1u;
    data += 2;
    size -= 2;
    while (size > 0) {
        seed = seed * 1103515245u + 12345u;
        size_t block = (seed >> 16) % 64 + 1;
        if ((seed & 0x7) == 0) {
            block = size;
        }
        if (block > size) {
            block = size;
        }
        MXX_parser_feed(parser.get(), data, block, checkFrame, nullptr);
        checkState(parser.get());
        data += block;
        size -= block;
    }
    return 0;
}
