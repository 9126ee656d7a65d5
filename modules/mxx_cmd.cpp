/*
 * Wraps MXX_send_cmd for the command sets. MXX_send_request checks the payload length before
 * narrowing it to the unsigned short the core takes. MXX_read_record receives into a private
 * buffer of the record's size and copies into the caller's record only after the core succeeded
 * and the reply length matched exactly.
 */
#include "mxx_cmd.h"

#include <cstring>
#include <vector>

#include "mxx_comm.h"

int MXX_send_request(int connId, int code, const void *request, size_t requestLength, int timeoutMs,
                     int waitReply)
{
    // The limit keeps the static_cast below from truncating: an oversized request is refused
    // before anything is sent.
    if (requestLength > MXX_MAX_REQUEST_PAYLOAD) {
        return MXX_BAD_REQUEST;
    }
    return MXX_send_cmd(connId, code, request, static_cast<unsigned short>(requestLength), nullptr, 0,
                        nullptr, nullptr, nullptr, timeoutMs, waitReply);
}

int MXX_read_record(int connId, int code, const void *request, size_t requestLength, void *record, int size,
                    int timeoutMs, int waitReply)
{
    // Without waiting there is no reply to check, so the record is left untouched and this is a
    // plain request.
    if (!waitReply) {
        return MXX_send_request(connId, code, request, requestLength, timeoutMs, 0);
    }
    if (requestLength > MXX_MAX_REQUEST_PAYLOAD || size < 0) {
        return MXX_BAD_REQUEST;
    }
    // The link core copies any reply that fits, so a short one would land in the caller's record.
    std::vector<unsigned char> reply(static_cast<size_t>(size));
    int replyLength = 0;
    const int result = MXX_send_cmd(connId, code, request, static_cast<unsigned short>(requestLength),
                                    reply.data(), size, &replyLength, nullptr, nullptr, timeoutMs, 1);
    if (result != MXX_OK) {
        return result;
    }
    if (replyLength != size) {
        return MXX_SHORT_REPLY;
    }
    if (size > 0) {
        std::memcpy(record, reply.data(), static_cast<size_t>(size));
    }
    return MXX_OK;
}
