// Detector module (M40) command set: the unit's records as little-endian byte images and one free
// function per command. Every command returns the MXX_send_cmd result (0 = success); reads of
// fixed-size records also fail when the reply does not fill the whole record.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    M40_DEVICE_TYPE = 17,   // device type of the detector unit, and the M40 protocol's type
    M40_EVENT_SPECT = 9000, // unsolicited measurement frame, payload M40_spect16d
    M40_CHANNELS = 1024,    // channels of a detector's spectrum, and of an air frame's
    M40_GPS_FIX = 3         // gpsStatus of a measurement with a position fix
};

#pragma pack(push, 1)

// Spectrum of one detector; also the reply of command 8010.
struct M40_spect_block {
    uint16_t spectrum[M40_CHANNELS]; // counts of channels 0 to 1023
    uint8_t reserved2048[1704];
    uint32_t spectrumTime2; // second time value of the spectrum
    uint32_t spectrumTime1; // first time value of the spectrum
    uint8_t reserved3760[20];
};

// One measurement: payload of event 9000, also inside a log entry.
struct M40_spect16d {
    uint32_t measId;  // one higher for each measurement
    uint32_t groupId; // log group number
    float batteryMilliVolts;
    float batteryCapacity; // %
    uint8_t reserved16[4];
    uint8_t dcIn;
    uint8_t batteryCharging;
    uint8_t usbConnected;
    uint8_t stabilized; // stabilisation state, a small number
    uint8_t reserved24[20];
    float measHv1; // V
    float measHv2; // V
    uint8_t reserved52[8];
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t reserved63[1];
    uint16_t year;
    uint8_t month;
    uint8_t day;
    uint8_t gpsStatus; // 3 = position valid
    uint8_t reserved69[11];
    double latitude;
    double longitude;
    float gpsAltitude; // m
    uint8_t reserved100[20];
    float doseRate;        // in the unit given by doseUnitFlag
    uint32_t doseUnitFlag; // 0 = nGy/hr, non-zero = nSv/hr
    uint8_t rfOnline;
    int8_t rfRssi; // dBm
    uint8_t rfLqi;
    uint8_t reserved131[5];
    float temperature; // deg C
    float pressure;
    float barAltitude; // m
    float fwhm1;       // Cs-137 FWHM of detector 1, %
    float fwhm2;
    uint8_t reserved156[2];
    uint8_t logging;
    uint8_t reserved159[1];
    uint32_t loggingTime; // s
    uint8_t reserved164[4];
    M40_spect_block spect1;
    M40_spect_block spect2;
};

// One logged measurement (reply of 8023).
struct M40_log_spect_entry {
    uint8_t entryHeader[8];
    M40_spect16d spect;
};

enum { M40_MAX_GROUPS = 20 };

// Summary of the unit's log groups (reply of 8027); arrays are indexed by group.
struct M40_log_group_info {
    uint32_t groupCount;
    uint32_t groupRef[M40_MAX_GROUPS];
    uint32_t firstEntry[M40_MAX_GROUPS]; // index of the group's first log entry
    uint32_t lastEntry[M40_MAX_GROUPS];  // index of the group's last log entry, inclusive
    uint8_t hour[M40_MAX_GROUPS];
    uint8_t minute[M40_MAX_GROUPS];
    uint8_t second[M40_MAX_GROUPS];
    uint16_t year[M40_MAX_GROUPS];
    uint8_t month[M40_MAX_GROUPS];
    uint8_t day[M40_MAX_GROUPS];
};

// Detector parameters (8201/8202); `reserved` is written back unchanged.
struct M40_params {
    uint8_t reserved[100];
    uint32_t doseUnits; // 0 = nGy/hr, non-zero = nSv/hr
    float drCalibK;
    float drCalibA;
    float drCalibB;
    float drCalibC;
};

// Opaque records, transferred whole.
struct M40_status {
    uint8_t data[248];
};
struct M40_log_info {
    uint8_t data[20];
};
struct M40_log_stab_entry {
    uint8_t data[7584];
};

#pragma pack(pop)

static_assert(sizeof(M40_spect_block) == 3780, "M40_spect_block is 3780 bytes");
static_assert(offsetof(M40_spect_block, spectrumTime2) == 3752, "spectrumTime2 at 3752");
static_assert(offsetof(M40_spect_block, spectrumTime1) == 3756, "spectrumTime1 at 3756");
static_assert(sizeof(M40_spect16d) == 7728, "M40_spect16d is 7728 bytes");
static_assert(offsetof(M40_spect16d, dcIn) == 20, "dcIn at 20");
static_assert(offsetof(M40_spect16d, measHv1) == 44, "measHv1 at 44");
static_assert(offsetof(M40_spect16d, hour) == 60, "hour at 60");
static_assert(offsetof(M40_spect16d, year) == 64, "year at 64");
static_assert(offsetof(M40_spect16d, gpsStatus) == 68, "gpsStatus at 68");
static_assert(offsetof(M40_spect16d, latitude) == 80, "latitude at 80");
static_assert(offsetof(M40_spect16d, gpsAltitude) == 96, "gpsAltitude at 96");
static_assert(offsetof(M40_spect16d, doseRate) == 120, "doseRate at 120");
static_assert(offsetof(M40_spect16d, rfOnline) == 128, "rfOnline at 128");
static_assert(offsetof(M40_spect16d, temperature) == 136, "temperature at 136");
static_assert(offsetof(M40_spect16d, fwhm2) == 152, "fwhm2 at 152");
static_assert(offsetof(M40_spect16d, logging) == 158, "logging at 158");
static_assert(offsetof(M40_spect16d, loggingTime) == 160, "loggingTime at 160");
static_assert(offsetof(M40_spect16d, spect1) == 168, "spect1 at 168");
static_assert(offsetof(M40_spect16d, spect2) == 3948, "spect2 at 3948");
static_assert(sizeof(M40_log_spect_entry) == 7736, "M40_log_spect_entry is 7736 bytes");
static_assert(offsetof(M40_log_spect_entry, spect) == 8, "entry record at 8");
static_assert(sizeof(M40_log_group_info) == 384, "M40_log_group_info is 384 bytes");
static_assert(offsetof(M40_log_group_info, firstEntry) == 84, "firstEntry at 84");
static_assert(offsetof(M40_log_group_info, lastEntry) == 164, "lastEntry at 164");
static_assert(offsetof(M40_log_group_info, hour) == 244, "hour at 244");
static_assert(offsetof(M40_log_group_info, year) == 304, "year at 304");
static_assert(offsetof(M40_log_group_info, month) == 344, "month at 344");
static_assert(offsetof(M40_log_group_info, day) == 364, "day at 364");
static_assert(sizeof(M40_params) == 120, "M40_params is 120 bytes");
static_assert(offsetof(M40_params, doseUnits) == 100, "doseUnits at 100");
static_assert(offsetof(M40_params, drCalibC) == 116, "drCalibC at 116");
static_assert(sizeof(M40_status) == 248, "M40_status is 248 bytes");
static_assert(sizeof(M40_log_info) == 20, "M40_log_info is 20 bytes");
static_assert(sizeof(M40_log_stab_entry) == 7584, "M40_log_stab_entry is 7584 bytes");

// command codes; the reply code is the command code + 1000
enum {
    M40_CMD_GET_SPECT_ID = 8009,
    M40_CMD_GET_SPECT = 8010,
    M40_CMD_START_MEAS = 8011,
    M40_CMD_STOP_MEAS = 8012,
    M40_CMD_GET_HV = 8013,
    M40_CMD_SET_HV = 8014,
    M40_CMD_GET_GAIN = 8015,
    M40_CMD_SET_GAIN = 8016,
    M40_CMD_BGSTAB_ENABLE = 8017,
    M40_CMD_LOGGING_ENABLE = 8018,
    M40_CMD_GET_LOG_INFO = 8022,
    M40_CMD_GET_SPECT_LOG_ENTRY = 8023,
    M40_CMD_GET_STAB_LOG_ENTRY = 8024,
    M40_CMD_RESET_LOG = 8025,
    M40_CMD_LOOPBACK = 8026,
    M40_CMD_GET_LOG_GROUP_INFO = 8027,
    M40_CMD_GET_PARAMS = 8201,
    M40_CMD_SET_PARAMS = 8202,
    M40_CMD_GET_STATUS = 8203
};

int M40_get_spect_id(int connId, uint32_t *dst, int waitReply);
int M40_get_spect(int connId, uint32_t id, M40_spect_block *dst, int waitReply);
int M40_start_meas(int connId, int value, int waitReply);
int M40_stop_meas(int connId, int waitReply);
int M40_get_hv(int connId, int channel, float *dst, int waitReply);
int M40_set_hv(int connId, int channel, float value, int waitReply);
int M40_get_gain(int connId, int channel, float *dst, int waitReply);
int M40_set_gain(int connId, int channel, float value, int waitReply);
int M40_bgstab_enable(int connId, int enable, int waitReply);
int M40_logging_enable(int connId, int enable, int waitReply);
int M40_get_log_info(int connId, M40_log_info *dst, int waitReply);
int M40_get_spect_log_entry(int connId, int index, M40_log_spect_entry *dst, int waitReply);
int M40_get_stab_log_entry(int connId, int first, int second, M40_log_stab_entry *dst, int waitReply);
// The second value travels as a float.
int M40_reset_log(int connId, int mode, int value, int waitReply);
int M40_loopback(int connId, int length, void *dst, int waitReply);
int M40_get_log_group_info(int connId, M40_log_group_info *dst, int waitReply);
int M40_get_params(int connId, M40_params *dst, int waitReply);
int M40_set_params(int connId, const M40_params *src, int waitReply);
int M40_get_status(int connId, M40_status *dst, int waitReply);
