// Helpers shared by the command sets: a plain request, and the read of a fixed-size record.
#pragma once

#include <cstddef>

enum {
    MXX_BAD_REQUEST = 253, // the request does not fit in a frame; nothing was sent
    MXX_SHORT_REPLY = 254  // the reply did not fill the whole record
};

// Sends a request without reply data.
int MXX_send_request(int connId, int code, const void *request, size_t requestLength, int timeoutMs,
                     int waitReply);

// Sends a request whose reply must fill the whole record of `size` bytes. The record is written
// only then: a reply that is empty, shorter or longer leaves it as it was and gives
// MXX_SHORT_REPLY, so a caller never takes a partly filled record for the unit's data.
int MXX_read_record(int connId, int code, const void *request, size_t requestLength, void *record, int size,
                    int timeoutMs, int waitReply);
