// One measurement as the monitor takes it from the unit, whichever way it came: a detector record
// received directly, an air frame relayed by the ground modem, or an entry of the unit's stored log.
// The status table, the log line and the spectrum file are all made from it.
#pragma once

#include <QtGlobal>

#include "m40_comm.h"

struct M41_frame;

// channels of a logged spectrum
enum { LogChannels = M40_CHANNELS };

// GPS status of a fix
constexpr int GpsFixStatus = M40_GPS_FIX;

struct Measurement {
    enum class Source { Detector, AirFrame, LogEntry };

    Source source = Source::Detector;
    quint32 measId = 0;
    quint32 groupId = 0;
    quint8 day = 0;
    quint8 month = 0;
    quint16 year = 0;
    quint8 hour = 0;
    quint8 minute = 0;
    quint8 second = 0;
    quint8 stabilized = 0;
    quint8 gpsStatus = 0;
    double latitude = 0.0;
    double longitude = 0.0;
    float gpsAltitude = 0.0f;
    float doseRate = 0.0f;
    quint32 doseUnitFlag = 0; // 0 = nGy/hr, else nSv/hr
    float barAltitude = 0.0f;
    // the unit's state
    float batteryMilliVolts = 0.0f;
    float batteryCapacity = 0.0f;
    bool dcIn = false;
    bool batteryCharging = false;
    bool usbConnected = false;
    float measHv1 = 0.0f;
    float measHv2 = 0.0f;
    quint8 logging = 0;
    quint32 loggingTime = 0;
    float temperature = 0.0f;
    float pressure = 0.0f;
    float fwhm1 = 0.0f;
    float fwhm2 = 0.0f;
    // the radio link as the record tells it: a detector record carries its own signal strength and
    // quality, an air frame only the airborne unit's online flag
    bool rfOnline = false;
    int rfRssi = 0;
    int rfLqi = 0;
    // spectrum file content: the two detectors summed, counts saturated at 65535, time values wrapped
    // as 32-bit sums, the resolution the mean of the two
    quint32 spectrumTime1 = 0;
    quint32 spectrumTime2 = 0;
    float fwhm = 0.0f;
    quint16 counts[LogChannels] = {};

    bool hasFix() const { return gpsStatus == GpsFixStatus; }

    static Measurement fromDetector(const M40_spect16d &m);
    static Measurement fromLogEntry(const M40_log_spect_entry &e);
    static Measurement fromAirFrame(const M41_frame &f);
};
