#include "group_reader.h"

#include "log_writer.h"
#include "spectrum_file.h"
#include "text_fields.h"

#include <QFile>

#include <cstring>

using textfields::Span;

GroupReader::Result GroupReader::load(const QString &folder,
                                      const std::function<void(const LoadedMeasurement &)> &sink)
{
    QFile log(QStringLiteral("%1/%2").arg(folder, QStringLiteral("meas_log.csv")));
    if (!log.exists()) {
        return Result::NoLogFile;
    }
    if (!log.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return Result::Unreadable;
    }
    LoadedMeasurement m;
    m.spectrum.resize(LogChannels);
    int counts[LogChannels];
    bool loaded = false;
    log.readLine(); // the header, whatever it holds
    while (!log.atEnd()) {
        const QByteArray line = log.readLine();
        // fields 0 to 9 are used; the count of fields decides what a line holds
        Span fields[10];
        int fieldCount = 0;
        const char *p = line.constData();
        const char *end = p + line.size();
        for (;;) {
            const char *sep = static_cast<const char *>(std::memchr(p, ';', size_t(end - p)));
            if (fieldCount < 10) {
                fields[fieldCount] = {p, sep ? sep : end};
            }
            ++fieldCount;
            if (!sep) {
                break;
            }
            p = sep + 1;
        }
        if (fieldCount < 8) {
            continue;
        }
        m.measId = quint32(textfields::toInt(fields[0]));
        m.hasGraphs = fieldCount > 8;
        if (m.hasGraphs) {
            m.doseRate = textfields::toFloat(fields[8]);
            m.gpsAltitude = textfields::truncated(textfields::toDouble(fields[7]));
            m.barAltitude = fieldCount == 10 ? textfields::truncated(textfields::toDouble(fields[9])) : 0;
        }
        SpectrumFile::load(LogWriter::spectrumFileName(folder, "spect_", m.measId), counts);
        double *spectrum = m.spectrum.data();
        for (int i = 0; i < LogChannels; ++i) {
            spectrum[i] = counts[i];
        }
        // A point needs a position, an altitude and a dose rate, which an eight-field line lacks.
        m.latitude = textfields::toDouble(fields[5]);
        m.longitude = textfields::toDouble(fields[6]);
        m.altitude = textfields::toFloat(fields[7]);
        m.hasTrackPoint =
            m.hasGraphs && m.latitude != 0 && m.longitude != 0 && textfields::toDouble(fields[7]) != 0;
        sink(m);
        loaded = true;
    }
    return loaded ? Result::Loaded : Result::NoValidData;
}
