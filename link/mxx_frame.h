// Link frame: the 12-byte header with magic "ZKMT", code, length, value, status and header check,
// then length-1 payload bytes and the payload check. Shared by the link core and the unit simulator.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct MXX_frame {
    char magic[4];   // "ZKMT"
    uint16_t code;   // command code, reply code (command + 1000), 12289, 12290 or event code
    uint16_t length; // payload length + 1; 0 = no payload and no payload check byte
    uint16_t value;  // request: reply time-out in ms; reply: a 16-bit result value
    uint8_t status;  // 0 = success
    uint8_t check;   // XOR of bytes 0 to 10
};
#pragma pack(pop)
static_assert(sizeof(MXX_frame) == 12, "frame header is 12 bytes");

enum {
    MXX_HEADER_SIZE = 12,
    MXX_RX_BUFFER_SIZE = 65536,
    MXX_MAX_LENGTH = MXX_RX_BUFFER_SIZE - MXX_HEADER_SIZE, // largest `length` the receive buffer holds
    MXX_MAX_REQUEST_PAYLOAD = 65534,
    MXX_CODE_BUSY = 12289,    // the unit is busy: resend
    MXX_CODE_REFUSED = 12290, // the unit refuses the command
    MXX_REPLY_OFFSET = 1000   // reply code = command code + 1000
};

// Payload of a frame (valid while the frame is) and its length.
inline const uint8_t *MXX_frame_payload(const MXX_frame *f)
{
    return reinterpret_cast<const uint8_t *>(f) + MXX_HEADER_SIZE;
}
inline int MXX_frame_payload_length(const MXX_frame *f)
{
    return f->length > 0 ? f->length - 1 : 0;
}

// True when storedLength bytes hold the whole frame that starts there: the header and as many bytes
// as its length field says. A copy cut short by a small buffer fails this.
bool MXX_frame_complete(const void *stored, int storedLength);

// XOR of n bytes, computed a word at a time; equals the byte-wise XOR.
uint8_t MXX_xor(const void *data, size_t n);

// Writes a complete frame (header, payload, payload check) into out, which holds at least
// payloadLength + 13 bytes. Returns the frame size, or 0 when the payload is too long.
size_t MXX_build_frame(uint8_t *out, uint16_t code, const void *payload, size_t payloadLength, uint16_t value,
                       uint8_t status);

// Receive parser state: hunts for the magic, checks the header, collects and checks the payload.
struct MXX_parser {
    uint8_t rxBuffer[MXX_RX_BUFFER_SIZE]; // header at 0, payload from 12
    int rxHeld;                           // bytes in rxBuffer; 0 = looking for the magic
    int rxExpected;                       // `length` of the frame being received, 0 until the header passed
    int rxCollected;                      // bytes received after the header
};

// Called for each complete, checked frame; frameLength = header + length bytes.
typedef void (*MXX_frame_sink)(void *user, const MXX_frame *frame, int frameLength);

void MXX_parser_reset(MXX_parser *p);
void MXX_parser_feed(MXX_parser *p, const uint8_t *bytes, size_t n, MXX_frame_sink sink, void *user);
