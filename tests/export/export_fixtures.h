// Recorded groups for the export tests and benchmark: small hand-made ones, and the airborne data set
// recorded into groups with the recording layer's own log writer, as a download would.
#pragma once

#include <QString>
#include <QVector>

#include "measurement.h"

namespace fixtures
{

// A measurement as the unit gives it: position (0, 0 without a fix), 2019-03-05 from 09:00:00 on,
// counts channel + measId modulo 50, times 2000 and 1800 ms (two detectors summed), FWHM 7.5.
Measurement measurement(quint32 group, quint32 measId, double latitude, double longitude, float doseRate);

// Writes the measurements into group folders under exportPath with the writer of format
// ("direct", "air" or "download"); false when a file could not be written.
bool writeGroups(const QString &exportPath, const char *format, const QVector<Measurement> &measurements);

// The airborne data set, if the shared data folder is present (else empty): one measurement a record,
// groupSize records a group, records without a GPS fix at position 0, 0, dose rate in nGy/hr.
QVector<Measurement> airborne(int groupSize, QString *error = nullptr);
QString airborneCsv();

} // namespace fixtures
