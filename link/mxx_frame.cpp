/*
 * Builds link frames and decodes them from a byte stream. MXX_build_frame writes the header, the
 * payload and a check byte that is the XOR of the payload. MXX_parser_feed is a resumable state
 * machine keyed on rxHeld: 0 hunts for the first magic byte, 1 to 3 match the rest of the magic, 4
 * to 11 collect the header, and at 12 headerDone checks it. The payload and its check byte are
 * then copied in bulk until rxExpected bytes have arrived. Each checked frame goes to the sink
 * straight from rxBuffer, and rxHeld returns to 0.
 */
#include "mxx_frame.h"

#include <cstring>

namespace
{

const uint8_t kMagic[4] = {'Z', 'K', 'M', 'T'};

inline uint64_t load64(const uint8_t *p)
{
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline uint16_t loadLe16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline void storeLe16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// A complete, checked frame sits in rxBuffer: hand it on and go back to hunting.
inline void deliver(MXX_parser *p, MXX_frame_sink sink, void *user)
{
    // The frame points into rxBuffer, which the next bytes overwrite, so the sink must finish with
    // it or copy it before returning.
    sink(user, reinterpret_cast<const MXX_frame *>(p->rxBuffer), p->rxHeld);
    p->rxHeld = 0;
}

// The twelfth header byte has arrived.
inline void headerDone(MXX_parser *p, MXX_frame_sink sink, void *user)
{
    // On a bad header the parser hunts again from the next unread byte, so bytes 1 to 11 of that
    // header are not scanned for the magic again.
    if (MXX_xor(p->rxBuffer, MXX_HEADER_SIZE - 1) != p->rxBuffer[MXX_HEADER_SIZE - 1]) {
        p->rxHeld = 0;
        return;
    }
    const int length = loadLe16(p->rxBuffer + 6);
    // The 16-bit field can reach 65535 but only 65524 fits after the header; for example, 65530 is
    // dropped here.
    if (length > MXX_MAX_LENGTH) {
        // cannot fit the receive buffer: drop it and hunt again from the next byte
        p->rxHeld = 0;
        return;
    }
    p->rxExpected = length;
    p->rxCollected = 0;
    // Length 0 means there is no payload and no check byte, so the 12-byte header is delivered at
    // once. MXX_build_frame never writes 0.
    if (length == 0) {
        deliver(p, sink, user);
    }
}

} // namespace

bool MXX_frame_complete(const void *stored, int storedLength)
{
    if (!stored || storedLength < MXX_HEADER_SIZE) {
        return false;
    }
    const int length = loadLe16(static_cast<const uint8_t *>(stored) + 6);
    // For example, a length field of 5 needs at least 17 stored bytes.
    return storedLength >= MXX_HEADER_SIZE + length;
}

uint8_t MXX_xor(const void *data, size_t n)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint64_t a = 0, b = 0, c = 0, d = 0;
    // four independent accumulators keep the loop free of a serial dependency
    for (; n >= 32; p += 32, n -= 32) {
        a ^= load64(p);
        b ^= load64(p + 8);
        c ^= load64(p + 16);
        d ^= load64(p + 24);
    }
    for (; n >= 8; p += 8, n -= 8) {
        a ^= load64(p);
    }
    // Every byte of the word is folded into the low byte, so byte order does not matter: XOR is
    // the same in any order.
    uint64_t w = a ^ b ^ c ^ d;
    w ^= w >> 32;
    w ^= w >> 16;
    w ^= w >> 8;
    uint8_t x = static_cast<uint8_t>(w);
    // Up to seven trailing bytes remain after the word loops.
    while (n--) {
        x ^= *p++;
    }
    return x;
}

size_t MXX_build_frame(uint8_t *out, uint16_t code, const void *payload, size_t payloadLength, uint16_t value,
                       uint8_t status)
{
    if (payloadLength > MXX_MAX_REQUEST_PAYLOAD) {
        return 0;
    }
    std::memcpy(out, kMagic, sizeof kMagic);
    storeLe16(out + 4, code);
    // The stored length counts the check byte, so even an empty payload is sent with one, and it
    // is 0. The payload limit keeps length + 1 within 16 bits.
    storeLe16(out + 6, static_cast<uint16_t>(payloadLength + 1));
    storeLe16(out + 8, value);
    out[10] = status;
    out[11] = MXX_xor(out, MXX_HEADER_SIZE - 1);
    if (payloadLength > 0) {
        std::memcpy(out + MXX_HEADER_SIZE, payload, payloadLength);
    }
    // The payload XORed with this byte gives 0, which is what the parser tests.
    out[MXX_HEADER_SIZE + payloadLength] = MXX_xor(out + MXX_HEADER_SIZE, payloadLength);
    return MXX_HEADER_SIZE + payloadLength + 1;
}

void MXX_parser_reset(MXX_parser *p)
{
    p->rxHeld = 0;
    p->rxExpected = 0;
    p->rxCollected = 0;
}

void MXX_parser_feed(MXX_parser *p, const uint8_t *bytes, size_t n, MXX_frame_sink sink, void *user)
{
    const uint8_t *end = bytes + n;
    while (bytes < end) {
        if (p->rxHeld >= MXX_HEADER_SIZE) {
            // payload and its check byte: copy in bulk, check once complete
            const size_t want = static_cast<size_t>(p->rxExpected - p->rxCollected);
            const size_t avail = static_cast<size_t>(end - bytes);
            const size_t take = want < avail ? want : avail;
            std::memcpy(p->rxBuffer + p->rxHeld, bytes, take);
            bytes += take;
            p->rxHeld += static_cast<int>(take);
            p->rxCollected += static_cast<int>(take);
            if (p->rxCollected == p->rxExpected) {
                // The XOR also takes in the check byte, so a match gives 0; for example, payload
                // 01 02 with check 03 gives 1^2^3 = 0.
                if (MXX_xor(p->rxBuffer + MXX_HEADER_SIZE, static_cast<size_t>(p->rxExpected)) == 0) {
                    deliver(p, sink, user);
                } else {
                    p->rxHeld = 0;
                }
            }
            continue;
        }
        if (p->rxHeld == 0) {
            // memchr skips bytes between frames in one step instead of one loop pass per byte.
            const void *start = std::memchr(bytes, kMagic[0], static_cast<size_t>(end - bytes));
            if (!start) {
                return;
            }
            bytes = static_cast<const uint8_t *>(start) + 1;
            p->rxBuffer[0] = kMagic[0];
            p->rxHeld = 1;
            p->rxExpected = 0;
            continue;
        }
        const uint8_t b = *bytes++;
        if (p->rxHeld < 4) {
            // a wrong magic byte is dropped, not tried again as a start
            if (b == kMagic[p->rxHeld]) {
                p->rxBuffer[p->rxHeld++] = b;
            } else {
                p->rxHeld = 0;
            }
            continue;
        }
        p->rxBuffer[p->rxHeld++] = b;
        if (p->rxHeld == MXX_HEADER_SIZE) {
            headerDone(p, sink, user);
        }
    }
}
