/*
 * Every source ends as one LogRecord: copyHeader takes the shared fields, and the spectrum is
 * either the sum of the detector record's two halves or copied straight from the air frame. The
 * LogFormat constants fill their fields in declaration order, so a field added to the struct must
 * go into each initializer at the same place.
 */
#include "log_record.h"

#include "m40_comm.h"
#include "m41_comm.h"

#include <algorithm>

// The header fields that the detector record and the air frame share by name.
template <typename Record> static void copyHeader(LogRecord &r, const Record &m)
{
    r.measId = m.measId;
    r.groupId = m.groupId;
    r.day = m.day;
    r.month = m.month;
    r.year = m.year;
    r.hour = m.hour;
    r.minute = m.minute;
    r.second = m.second;
    r.stabilized = m.stabilized;
    r.gpsStatus = m.gpsStatus;
    r.latitude = m.latitude;
    r.longitude = m.longitude;
    r.gpsAltitude = m.gpsAltitude;
    r.doseRate = m.doseRate;
    r.doseUnitFlag = static_cast<quint32>(m.doseUnitFlag);
    r.barAltitude = m.barAltitude;
    // The mean of the two detectors' values: 7.0 and 8.0 give 7.5.
    r.fwhm = (m.fwhm1 + m.fwhm2) / 2;
}

LogRecord LogRecord::fromDetector(const M40_spect16d &m)
{
    LogRecord r;
    copyHeader(r, m);
    r.spectrumTime1 = m.spect1.spectrumTime1 + m.spect2.spectrumTime1;
    r.spectrumTime2 = m.spect1.spectrumTime2 + m.spect2.spectrumTime2;
    // A wrapped sum would be a wrong spectrum; the file keeps its 0..65535 range for other readers.
    for (int i = 0; i < LogChannels; ++i) {
        // The sum is taken as unsigned, so 40000 + 30000 gives 70000, which is then stored as
        // 65535.
        const unsigned sum = unsigned(m.spect1.spectrum[i]) + m.spect2.spectrum[i];
        r.counts[i] = quint16(std::min(sum, 65535u));
    }
    return r;
}

LogRecord LogRecord::fromLogEntry(const M40_log_spect_entry &e)
{
    return fromDetector(e.spect);
}

LogRecord LogRecord::fromAirFrame(const M41_frame &f)
{
    LogRecord r;
    copyHeader(r, f);
    r.spectrumTime1 = f.spectrumTime1;
    r.spectrumTime2 = f.spectrumTime2;
    // The air frame carries one spectrum, copied without summing; it must hold at least
    // LogChannels counts.
    std::copy(f.spectrum, f.spectrum + LogChannels, r.counts);
    return r;
}

const LogFormat LogFormat::direct = {"Altitude[m]", "Bar. altitude", true, -1, -1, "", "spect1_", true, true,
                                     true};
const LogFormat LogFormat::air = {"Altitude[m]", "Bar. altitude", true, 6,    1,
                                  "m",           "spect_",        true, true, true};
// Only the download format turns off signedId, retrying, background files and appending, and it
// uses the titles without "[m]".
const LogFormat LogFormat::download = {"Altitude", "Bar. Altitude", false, 6,     1,
                                       "",         "spect_",        false, false, false};
