/*
 * Sends the air-frame command, rejecting a negative length before it is converted to size_t.
 */
#include "m41_comm.h"

#include "mxx_cmd.h"

int M41_transmit_airframe(int connId, const void *data, int length, int waitReply)
{
    if (length < 0) {
        return MXX_BAD_REQUEST;
    }
    return MXX_send_request(connId, M41_CMD_TRANSMIT_AIRFRAME, data, static_cast<size_t>(length), 1000,
                            waitReply);
}
