// One measurement as the log files hold it, whichever way it reached the monitor, and the formats
// that tell the direct, air-link and downloaded logs apart.
#pragma once

#include <QtGlobal>

struct M40_spect16d;
struct M40_log_spect_entry;
struct M41_frame;

enum { LogChannels = 1024 };

// The fields of one measurement that its log line and its spectrum file are made of.
struct LogRecord {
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
    quint32 doseUnitFlag = 0;
    float barAltitude = 0.0f;
    // spectrum file content
    quint32 spectrumTime1 = 0;
    quint32 spectrumTime2 = 0;
    float fwhm = 0.0f;
    quint16 counts[LogChannels] = {};

    // the two detectors summed: counts saturate at 65535, time values wrap as 32-bit sums
    static LogRecord fromDetector(const M40_spect16d &m);
    static LogRecord fromLogEntry(const M40_log_spect_entry &e);
    static LogRecord fromAirFrame(const M41_frame &f);
};

// What differs between the three writers of "meas_log.csv" and its spectrum files.
struct LogFormat {
    const char *altitudeTitle;    // header column of the GPS altitude
    const char *barAltitudeTitle; // last header column
    bool signedId;
    int positionDecimals; // latitude and longitude; -1 = six significant digits
    int altitudeDecimals; // -1 = six significant digits
    const char *altitudeSuffix;
    const char *spectrumPrefix; // spectrum file name before the measurement number
    // Live logging drops a measurement whose log cannot be opened and retries with the next one; the
    // download reports a group once and still writes that group's spectrum files.
    bool retryFailedOpen;
    bool writesBackground;
    // The live logs go on after what an earlier run of the monitor wrote into the group's log; the
    // download replaces it, since it writes the unit's complete log.
    bool appendsToExisting;

    static const LogFormat direct;
    static const LogFormat air;
    static const LogFormat download;
};
