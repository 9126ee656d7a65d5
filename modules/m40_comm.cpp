/*
 * Implements the detector command set as thin functions over the MXX layer. Each function packs
 * its arguments into a small fixed request. It then either reads the reply into the caller's
 * record with MXX_read_record or sends with MXX_send_request. Reply sizes come from sizeof of the
 * packed header structs, so the struct layout is the wire format. Timeouts are chosen per command
 * from the anonymous enum.
 */
#include "m40_comm.h"

#include <cstring>

#include "mxx_cmd.h"

namespace
{

// Log entries, group summaries and parameter writes get longer timeouts than the 1000 default;
// group info waits ten times as long.
enum { kTimeout = 1000, kLogEntryTimeout = 4000, kGroupInfoTimeout = 10000, kSetParamsTimeout = 2000 };

#pragma pack(push, 1)
// Packed 8-byte request, a 4-byte integer followed by a 4-byte float, shared by the HV, gain and
// log-reset commands.
struct IntFloat {
    int32_t i;
    float f;
};
// Packed 8-byte request of two 32-bit words, used by both log-entry reads.
struct TwoInts {
    uint32_t first;
    uint32_t second;
};
#pragma pack(pop)

} // namespace

int M40_get_spect_id(int connId, uint32_t *dst, int waitReply)
{
    return MXX_read_record(connId, M40_CMD_GET_SPECT_ID, nullptr, 0, dst, sizeof(*dst), kTimeout, waitReply);
}

int M40_get_spect(int connId, uint32_t id, M40_spect_block *dst, int waitReply)
{
    // The id's own 4 bytes are the request, and the reply is read into one 3780-byte spectrum
    // block.
    return MXX_read_record(connId, M40_CMD_GET_SPECT, &id, sizeof(id), dst, sizeof(*dst), kTimeout,
                           waitReply);
}

int M40_start_meas(int connId, int value, int waitReply)
{
    const int32_t v = value;
    return MXX_send_request(connId, M40_CMD_START_MEAS, &v, sizeof(v), kTimeout, waitReply);
}

int M40_stop_meas(int connId, int waitReply)
{
    return MXX_send_request(connId, M40_CMD_STOP_MEAS, nullptr, 0, kTimeout, waitReply);
}

int M40_get_hv(int connId, int channel, float *dst, int waitReply)
{
    const int32_t c = channel;
    return MXX_read_record(connId, M40_CMD_GET_HV, &c, sizeof(c), dst, sizeof(*dst), kTimeout, waitReply);
}

int M40_set_hv(int connId, int channel, float value, int waitReply)
{
    const IntFloat request{channel, value};
    return MXX_send_request(connId, M40_CMD_SET_HV, &request, sizeof(request), kTimeout, waitReply);
}

int M40_get_gain(int connId, int channel, float *dst, int waitReply)
{
    const int32_t c = channel;
    return MXX_read_record(connId, M40_CMD_GET_GAIN, &c, sizeof(c), dst, sizeof(*dst), kTimeout, waitReply);
}

int M40_set_gain(int connId, int channel, float value, int waitReply)
{
    const IntFloat request{channel, value};
    return MXX_send_request(connId, M40_CMD_SET_GAIN, &request, sizeof(request), kTimeout, waitReply);
}

int M40_bgstab_enable(int connId, int enable, int waitReply)
{
    const int32_t v = enable;
    return MXX_send_request(connId, M40_CMD_BGSTAB_ENABLE, &v, sizeof(v), kTimeout, waitReply);
}

int M40_logging_enable(int connId, int enable, int waitReply)
{
    const int32_t v = enable;
    return MXX_send_request(connId, M40_CMD_LOGGING_ENABLE, &v, sizeof(v), kTimeout, waitReply);
}

int M40_get_log_info(int connId, M40_log_info *dst, int waitReply)
{
    return MXX_read_record(connId, M40_CMD_GET_LOG_INFO, nullptr, 0, dst, sizeof(*dst), kTimeout, waitReply);
}

int M40_get_spect_log_entry(int connId, int index, M40_log_spect_entry *dst, int waitReply)
{
    // The first word is always 0 and the index goes in the second, reinterpreted as unsigned;
    // index -1 becomes 0xFFFFFFFF.
    const TwoInts request{0, static_cast<uint32_t>(index)};
    return MXX_read_record(connId, M40_CMD_GET_SPECT_LOG_ENTRY, &request, sizeof(request), dst, sizeof(*dst),
                           kLogEntryTimeout, waitReply);
}

int M40_get_stab_log_entry(int connId, int first, int second, M40_log_stab_entry *dst, int waitReply)
{
    const TwoInts request{static_cast<uint32_t>(first), static_cast<uint32_t>(second)};
    return MXX_read_record(connId, M40_CMD_GET_STAB_LOG_ENTRY, &request, sizeof(request), dst, sizeof(*dst),
                           kTimeout, waitReply);
}

int M40_reset_log(int connId, int mode, int value, int waitReply)
{
    // The integer is converted to float, which is exact only up to 16777216 in magnitude; 16777217
    // arrives as 16777216.
    const IntFloat request{mode, static_cast<float>(value)};
    return MXX_send_request(connId, M40_CMD_RESET_LOG, &request, sizeof(request), kTimeout, waitReply);
}

int M40_loopback(int connId, int length, void *dst, int waitReply)
{
    const int32_t l = length;
    // The same length is sent as the request and used as the reply size, so dst must hold length
    // bytes.
    return MXX_read_record(connId, M40_CMD_LOOPBACK, &l, sizeof(l), dst, length, kTimeout, waitReply);
}

int M40_get_log_group_info(int connId, M40_log_group_info *dst, int waitReply)
{
    return MXX_read_record(connId, M40_CMD_GET_LOG_GROUP_INFO, nullptr, 0, dst, sizeof(*dst),
                           kGroupInfoTimeout, waitReply);
}

int M40_get_params(int connId, M40_params *dst, int waitReply)
{
    return MXX_read_record(connId, M40_CMD_GET_PARAMS, nullptr, 0, dst, sizeof(*dst), kTimeout, waitReply);
}

int M40_set_params(int connId, const M40_params *src, int waitReply)
{
    // All 120 bytes of src are sent, reserved area included.
    return MXX_send_request(connId, M40_CMD_SET_PARAMS, src, sizeof(*src), kSetParamsTimeout, waitReply);
}

int M40_get_status(int connId, M40_status *dst, int waitReply)
{
    return MXX_read_record(connId, M40_CMD_GET_STATUS, nullptr, 0, dst, sizeof(*dst), kTimeout, waitReply);
}
