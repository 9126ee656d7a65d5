// What differs between the three writers of "meas_log.csv" and its spectrum files: the direct and
// air-link live logs and the download of the unit's stored log.
#pragma once

struct LogFormat {
    const char *altitudeTitle;    // header column of the GPS altitude
    const char *barAltitudeTitle; // last header column
    bool signedId;                // the measurement number as a signed value
    int positionDecimals;         // latitude and longitude; -1 = six significant digits
    int altitudeDecimals;         // -1 = six significant digits
    const char *altitudeSuffix;   // after the GPS altitude ("m" on the air link)
    const char *spectrumPrefix;   // spectrum file name before the measurement number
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
