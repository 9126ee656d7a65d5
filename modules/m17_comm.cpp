/*
 * Wraps each system-module command in one call to the shared MXX layer. Reads go through
 * MXX_read_record, or through MXX_send_cmd with a reply buffer. Writes go through MXX_send_request
 * with a packed request. Each function only builds the request bytes and picks a timeout from the
 * anonymous enum. Restart and probe send without waiting for a reply.
 */
#include "m17_comm.h"

#include <cstring>
#include <vector>

#include "mxx_cmd.h"
#include "mxx_comm.h"

namespace
{

// Timeouts handed to the MXX calls; erase and firmware flashing get far longer ones than ordinary
// commands.
enum {
    kTimeout = 1000,
    kSerialTimeout = 100,
    kEraseTimeout = 60000,
    kFlashFwTimeout = 50000,
    kSetSerialTimeout = 1500
};

#pragma pack(push, 1)
// Packed so the two values form exactly 8 request bytes with no padding.
struct TwoInts {
    int32_t first;
    int32_t second;
};
#pragma pack(pop)

// Reads a text reply of at most capacity bytes into dst, which the caller's zeroed buffer keeps terminated.
int readText(int connId, int code, char *dst, int capacity, int timeoutMs, int waitReply)
{
    // A null dst also asks for a zero-byte reply, so the command can be sent without reading any
    // text.
    return MXX_send_cmd(connId, code, nullptr, 0, dst, dst ? capacity : 0, nullptr, nullptr, nullptr,
                        timeoutMs, waitReply);
}

} // namespace

int M17_get_fw_version(int connId, char *dst, int waitReply)
{
    if (dst) {
        std::memset(dst, 0, M17_FW_VERSION_LENGTH);
    }
    return readText(connId, M17_CMD_GET_FW_VERSION, dst, M17_FW_VERSION_LENGTH, kTimeout, waitReply);
}

int M17_get_time(int connId, M17_time *dst, int waitReply)
{
    return MXX_read_record(connId, M17_CMD_GET_TIME, nullptr, 0, dst, sizeof(*dst), kTimeout, waitReply);
}

int M17_set_time(int connId, const M17_time *src, int waitReply)
{
    return MXX_send_request(connId, M17_CMD_SET_TIME, src, sizeof(*src), kTimeout, waitReply);
}

int M17_get_serial(int connId, char *dst, int waitReply)
{
    if (dst) {
        // Zeroes 12 bytes but reads at most 8, so bytes 8 to 11 stay zero and the text is always
        // terminated.
        std::memset(dst, 0, M17_SERIAL_BUFFER);
    }
    return readText(connId, M17_CMD_GET_SERIAL, dst, M17_SERIAL_LENGTH, kSerialTimeout, waitReply);
}

int M17_get_model_rev(int connId, uint8_t *dst, int waitReply)
{
    return MXX_read_record(connId, M17_CMD_GET_MODEL_REV, nullptr, 0, dst, 4, kTimeout, waitReply);
}

int M17_restart(int connId)
{
    return MXX_send_request(connId, M17_CMD_RESTART, nullptr, 0, kTimeout, 0);
}

int M17_erase_ext_flash(int connId, int *value, int waitReply)
{
    return MXX_send_cmd(connId, M17_CMD_ERASE_EXT_FLASH, nullptr, 0, nullptr, 0, nullptr, value, nullptr,
                        kEraseTimeout, waitReply);
}

int M17_read_ext_flash(int connId, short block, void *dst, int waitReply)
{
    // The block number goes out as a 2-byte request, and the reply is read into one 64-byte block.
    const int16_t b = block;
    return MXX_read_record(connId, M17_CMD_READ_EXT_FLASH, &b, sizeof(b), dst, M17_FLASH_BLOCK_SIZE, kTimeout,
                           waitReply);
}

int M17_write_ext_flash(int connId, short block, const void *src, int length, int waitReply)
{
    // Two request bytes carry the block number, so the data may use at most
    // MXX_MAX_REQUEST_PAYLOAD - 2 bytes. A negative length is refused before the size_t
    // conversion.
    if (length < 0 || length > MXX_MAX_REQUEST_PAYLOAD - 2) {
        return MXX_BAD_REQUEST;
    }
    // Example: block 5 with 64 data bytes gives a 66-byte request, with the block first and the
    // data from offset 2. With length 0 only the block is sent and src is not read.
    std::vector<unsigned char> request(2 + static_cast<size_t>(length));
    const int16_t b = block;
    std::memcpy(request.data(), &b, sizeof(b));
    if (length > 0) {
        std::memcpy(request.data() + 2, src, static_cast<size_t>(length));
    }
    return MXX_send_request(connId, M17_CMD_WRITE_EXT_FLASH, request.data(), request.size(), kTimeout,
                            waitReply);
}

int M17_flash_FW(int connId, int first, int second, int waitReply)
{
    const TwoInts request{first, second};
    return MXX_send_request(connId, M17_CMD_FLASH_FW, &request, sizeof(request), kFlashFwTimeout, waitReply);
}

int M17_set_serial(int connId, const char *src, int waitReply)
{
    // Exactly M17_SERIAL_LENGTH bytes are sent whatever text src holds; a shorter string must
    // already be padded.
    return MXX_send_request(connId, M17_CMD_SET_SERIAL, src, M17_SERIAL_LENGTH, kSetSerialTimeout, waitReply);
}

int M17_set_model_rev(int connId, int value, int waitReply)
{
    const int32_t v = value;
    return MXX_send_request(connId, M17_CMD_SET_MODEL_REV, &v, sizeof(v), kTimeout, waitReply);
}

int M17_probe(int connId)
{
    // Sends the serial-number request with no payload and the short serial timeout, without
    // waiting for the reply.
    return MXX_send_request(connId, M17_CMD_GET_SERIAL, nullptr, 0, kSerialTimeout, 0);
}
