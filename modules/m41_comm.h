// Air modem module (M41) command set: the modem's link status, the air frame it relays from the
// airborne unit, and the command that passes a value on to the airborne unit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "m40_comm.h"

enum {
    M41_DEVICE_TYPE = 18,    // device type of the ground modem, and the M41 protocol's type
    M41_EVENT_STATUS = 9001, // payload M41_status
    M41_EVENT_FRAME = 9002,  // payload M41_frame
    M41_CMD_TRANSMIT_AIRFRAME = 8018
};

#pragma pack(push, 1)

// Radio link status at the ground modem.
struct M41_status {
    uint8_t online; // 0 = offline
    int8_t rssi;    // dBm
    uint8_t lqi;
    uint8_t chMain;
    uint8_t chBackup;
    uint8_t chLast;
};

// One air frame as received: a whole measurement of the airborne unit with a single spectrum.
struct M41_frame {
    uint32_t measId;
    uint32_t groupId;
    float batteryMilliVolts;
    float batteryCapacity; // %
    uint8_t reserved16[4];
    uint8_t dcIn;
    uint8_t batteryCharging;
    uint8_t usbConnected;
    uint8_t stabilized;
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
    uint8_t gpsStatus; // 3 = valid fix
    uint8_t reserved69[7];
    float latitude;    // degrees
    float longitude;   // degrees
    float gpsAltitude; // m
    uint8_t reserved88[16];
    float doseRate;       // nGy/h or nSv/h
    int32_t doseUnitFlag; // non-zero = nSv/h
    uint8_t rfOnline;
    uint8_t reserved113[7];
    float temperature; // deg C
    float pressure;
    float barAltitude; // m
    float fwhm1;       // %
    float fwhm2;       // %
    uint8_t reserved140[2];
    uint8_t logging;
    uint8_t reserved143[1];
    uint32_t loggingTime; // s
    uint8_t reserved148[4];
    uint32_t spectrumTime1;
    uint32_t spectrumTime2;
    uint16_t spectrum[M40_CHANNELS];
};

#pragma pack(pop)

static_assert(sizeof(M41_status) == 6, "M41_status is 6 bytes");
static_assert(sizeof(M41_frame) == 2208, "M41_frame is 2208 bytes");
static_assert(offsetof(M41_frame, dcIn) == 20, "dcIn at 20");
static_assert(offsetof(M41_frame, measHv1) == 44, "measHv1 at 44");
static_assert(offsetof(M41_frame, hour) == 60, "hour at 60");
static_assert(offsetof(M41_frame, year) == 64, "year at 64");
static_assert(offsetof(M41_frame, gpsStatus) == 68, "gpsStatus at 68");
static_assert(offsetof(M41_frame, latitude) == 76, "latitude at 76");
static_assert(offsetof(M41_frame, gpsAltitude) == 84, "gpsAltitude at 84");
static_assert(offsetof(M41_frame, doseRate) == 104, "doseRate at 104");
static_assert(offsetof(M41_frame, rfOnline) == 112, "rfOnline at 112");
static_assert(offsetof(M41_frame, temperature) == 120, "temperature at 120");
static_assert(offsetof(M41_frame, fwhm2) == 136, "fwhm2 at 136");
static_assert(offsetof(M41_frame, logging) == 142, "logging at 142");
static_assert(offsetof(M41_frame, loggingTime) == 144, "loggingTime at 144");
static_assert(offsetof(M41_frame, spectrumTime1) == 152, "spectrumTime1 at 152");
static_assert(offsetof(M41_frame, spectrumTime2) == 156, "spectrumTime2 at 156");
static_assert(offsetof(M41_frame, spectrum) == 160, "spectrum at 160");

// Sends length bytes of data to the airborne unit (1 starts, 0 stops its logging); no reply data.
int M41_transmit_airframe(int connId, const void *data, int length, int waitReply);
