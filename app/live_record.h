// The values of one live measurement that the window shows, taken from a detector record (direct
// connection) or from an air frame (through the ground modem), and the texts of the status table.
#pragma once

#include <QStringList>
#include <cstdint>

struct M40_spect16d;
struct M41_frame;

struct LiveRecord {
    uint32_t measId = 0;
    uint32_t groupId = 0;
    float batteryMilliVolts = 0;
    float batteryCapacity = 0;
    bool dcIn = false;
    bool batteryCharging = false;
    bool usbConnected = false;
    int stabilized = 0;
    float measHv1 = 0;
    float measHv2 = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool fix = false;
    double latitude = 0;
    double longitude = 0;
    float gpsAltitude = 0;
    float doseRate = 0;
    int logging = 0;
    uint32_t loggingTime = 0;
    float temperature = 0;
    float pressure = 0;
    float barAltitude = 0;
    float fwhm1 = 0;
    float fwhm2 = 0;
    // the radio rows: a direct record carries the unit's own link state, an air frame only its
    // online flag (signal strength and quality then come from the ground modem's status)
    QString rfOnlineText;
    int rfRssi = 0;
    int rfLqi = 0;

    // airStatus: the six bytes of the ground modem's last status (online, RSSI, LQI, channels)
    static LiveRecord fromDetector(const M40_spect16d &r, const uint8_t airStatus[6]);
    static LiveRecord fromAirFrame(const M41_frame &f, const uint8_t airStatus[6]);
};

// GPS status of a fix
constexpr int gpsFixStatus = 3;

// The 27 texts of the status table, row by row.
QStringList liveStatusTexts(const LiveRecord &r, bool doseUnitSv, const uint8_t airStatus[6]);

// A float in metres as whole metres, truncated toward zero (0 for values no int holds).
int wholeMetres(float metres);
