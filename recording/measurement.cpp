/*
 * Builds one Measurement from each of the three records the unit sends. fromDetector sums its two
 * detector halves, fromLogEntry runs fromDetector and only relabels the source, and fromAirFrame
 * takes its single spectrum as it stands. The fields both record kinds carry under the same names
 * go through one template, so both paths fill them the same way.
 */
#include "measurement.h"

#include "m40_comm.h"
#include "m41_comm.h"

#include <algorithm>

namespace
{

// The fields that the detector record and the air frame share by name.
template <typename Record> void copyCommon(Measurement &r, const Record &m)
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
    r.batteryMilliVolts = m.batteryMilliVolts;
    r.batteryCapacity = m.batteryCapacity;
    r.dcIn = m.dcIn != 0;
    r.batteryCharging = m.batteryCharging != 0;
    r.usbConnected = m.usbConnected != 0;
    r.measHv1 = m.measHv1;
    r.measHv2 = m.measHv2;
    r.logging = m.logging;
    r.loggingTime = m.loggingTime;
    r.temperature = m.temperature;
    r.pressure = m.pressure;
    r.fwhm1 = m.fwhm1;
    r.fwhm2 = m.fwhm2;
    r.rfOnline = m.rfOnline != 0;
    // The plain mean of the two widths, for air frames as well as detector records: 7.0 and 8.0
    // give 7.5.
    r.fwhm = (m.fwhm1 + m.fwhm2) / 2;
}

} // namespace

Measurement Measurement::fromDetector(const M40_spect16d &m)
{
    Measurement r;
    copyCommon(r, m);
    r.rfRssi = m.rfRssi;
    r.rfLqi = m.rfLqi;
    r.spectrumTime1 = m.spect1.spectrumTime1 + m.spect2.spectrumTime1;
    r.spectrumTime2 = m.spect1.spectrumTime2 + m.spect2.spectrumTime2;
    // A wrapped sum would be a wrong spectrum; the file keeps its 0..65535 range for other readers.
    for (int i = 0; i < LogChannels; ++i) {
        // Summed as unsigned so that std::min compares like types: 40000 + 30000 gives 70000,
        // stored as 65535.
        const unsigned sum = unsigned(m.spect1.spectrum[i]) + m.spect2.spectrum[i];
        r.counts[i] = quint16(std::min(sum, 65535u));
    }
    return r;
}

Measurement Measurement::fromLogEntry(const M40_log_spect_entry &e)
{
    Measurement r = fromDetector(e.spect);
    // Set after fromDetector, which leaves the source at its Detector default.
    r.source = Source::LogEntry;
    return r;
}

Measurement Measurement::fromAirFrame(const M41_frame &f)
{
    Measurement r;
    r.source = Source::AirFrame;
    copyCommon(r, f);
    r.spectrumTime1 = f.spectrumTime1;
    r.spectrumTime2 = f.spectrumTime2;
    // One spectrum, copied channel for channel with no sum and no clamp; rfRssi and rfLqi keep
    // their 0 defaults.
    std::copy(f.spectrum, f.spectrum + LogChannels, r.counts);
    return r;
}
