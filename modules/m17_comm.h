// System module (M17) command set, answered by every unit of the family: serial number, firmware
// version, clock, model revision, external flash, firmware update and restart.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    M17_PROTOCOL_TYPE = 3,
    M17_SERIAL_LENGTH = 8,  // serial number text, first character = kind of unit
    M17_SERIAL_BUFFER = 12, // M17_get_serial zeroes this many bytes, so the text is terminated
    M17_FW_VERSION_LENGTH = 8,
    M17_FLASH_BLOCK_SIZE = 64
};

enum {
    M17_CMD_GET_FW_VERSION = 8001,
    M17_CMD_GET_TIME = 8002,
    M17_CMD_SET_TIME = 8003,
    M17_CMD_GET_SERIAL = 8007,
    M17_CMD_GET_MODEL_REV = 8008,
    M17_CMD_RESTART = 8021,
    M17_CMD_ERASE_EXT_FLASH = 8100,
    M17_CMD_READ_EXT_FLASH = 8101,
    M17_CMD_WRITE_EXT_FLASH = 8102,
    M17_CMD_FLASH_FW = 8103,
    M17_CMD_SET_SERIAL = 8104,
    M17_CMD_SET_MODEL_REV = 8105
};

#pragma pack(push, 1)
// The unit's clock, local time.
struct M17_time {
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
};
#pragma pack(pop)
static_assert(sizeof(M17_time) == 24, "clock record is 24 bytes");
static_assert(offsetof(M17_time, second) == 20, "second at 20");

// dst holds 8 bytes, zeroed before sending.
int M17_get_fw_version(int connId, char *dst, int waitReply);
int M17_get_time(int connId, M17_time *dst, int waitReply);
int M17_set_time(int connId, const M17_time *src, int waitReply);
// dst holds M17_SERIAL_BUFFER bytes, zeroed before sending; may be null.
int M17_get_serial(int connId, char *dst, int waitReply);
int M17_get_model_rev(int connId, uint8_t *dst, int waitReply);
// Written without waiting for a reply.
int M17_restart(int connId);
// The reply's value field goes to *value.
int M17_erase_ext_flash(int connId, int *value, int waitReply);
int M17_read_ext_flash(int connId, short block, void *dst, int waitReply);
int M17_write_ext_flash(int connId, short block, const void *src, int length, int waitReply);
int M17_flash_FW(int connId, int first, int second, int waitReply);
// src holds 8 bytes of text.
int M17_set_serial(int connId, const char *src, int waitReply);
int M17_set_model_rev(int connId, int value, int waitReply);
// The identification probe: 8007 without waiting for a reply.
int M17_probe(int connId);
