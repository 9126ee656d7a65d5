/*
 * Builds the measurements used by the export tests and records them into group folders through the
 * recording layer's LogWriter. measurement() makes a fixed hand-made record: its time is
 * 2019-03-05 09:00:00 UTC plus measId seconds, and its counts cycle modulo 50. airborne() loads
 * the replay CSV with simLoadReplay and turns each record into a measurement, summing two detector
 * blocks into one spectrum. writeGroups() passes measurements in order to a single writer and
 * closes the open log each time the group changes.
 */
#include "export_fixtures.h"

#include <QDateTime>
#include <QFile>
#include <QTextStream>

#include <cstring>
#include <memory>

#include "log_format.h"
#include "log_writer.h"
#include "sim_replay.h"

namespace fixtures
{

Measurement measurement(quint32 group, quint32 measId, double latitude, double longitude, float doseRate)
{
    Measurement m;
    m.source = Measurement::Source::LogEntry;
    m.groupId = group;
    m.measId = measId;
    // The time advances one second per measId, so measId 1 gives 09:00:01 and measId 123 gives
    // 09:02:03.
    const QDateTime t = QDateTime(QDate(2019, 3, 5), QTime(9, 0), Qt::UTC).addSecs(measId);
    m.day = quint8(t.date().day());
    m.month = quint8(t.date().month());
    m.year = quint16(t.date().year());
    m.hour = quint8(t.time().hour());
    m.minute = quint8(t.time().minute());
    m.second = quint8(t.time().second());
    m.stabilized = 2;
    // A position of exactly (0, 0) counts as having no fix, and the export tests use the same
    // rule.
    m.gpsStatus = latitude != 0 || longitude != 0 ? GpsFixStatus : 0;
    m.latitude = latitude;
    m.longitude = longitude;
    m.gpsAltitude = 412.5f;
    m.doseRate = doseRate;
    m.doseUnitFlag = 1;
    m.barAltitude = 305.25f;
    m.spectrumTime1 = 2000;
    m.spectrumTime2 = 1800;
    m.fwhm = 7.5f;
    for (int i = 0; i < LogChannels; ++i) {
        // For example, measId 3 puts 8 in channel 5 and 7 in channel 49.
        m.counts[i] = quint16((i + measId) % 50);
    }
    return m;
}

bool writeGroups(const QString &exportPath, const char *format, const QVector<Measurement> &measurements)
{
    // Any format string other than "direct" or "air" selects the download layout.
    const LogFormat &f = std::strcmp(format, "direct") == 0 ? LogFormat::direct
                         : std::strcmp(format, "air") == 0  ? LogFormat::air
                                                            : LogFormat::download;
    std::unique_ptr<QFile> file;
    std::unique_ptr<QTextStream> stream;
    LogWriter writer(f, file, stream);
    // The writer fills file when it opens a log, so the loop reads file to see which group's log
    // is currently open.
    for (const Measurement &m : measurements) {
        // a live log stays bound to its group: a new group's measurements need a new log
        if (file &&
            !file->fileName().contains(QStringLiteral("group%1").arg(m.groupId, 5, 10, QLatin1Char('0')))) {
            writer.close();
        }
        // Any result other than Written stops the run with false.
        if (writer.write(exportPath, m, nullptr) != LogWriter::WriteResult::Written) {
            return false;
        }
    }
    // The result of the final close is returned, so a failure on the last log still reports false.
    return writer.close();
}

QString airborneCsv()
{
    return QStringLiteral(T640H_SHARED_DATA_DIR
                          "/airborne-demo/Australia_Uluru_DEMO_01_PEI_data_with_spectra_rev2.csv");
}

QVector<Measurement> airborne(int groupSize, QString *error)
{
    std::vector<ReplayRecord> records;
    size_t skipped = 0;
    std::string message;
    // A missing data file and a failed load both return an empty vector. error is written only
    // when the caller passes one.
    if (!QFile::exists(airborneCsv()) ||
        !simLoadReplay(airborneCsv().toStdString(), records, skipped, message)) {
        if (error) {
            *error = QString::fromStdString(message);
        }
        return {};
    }
    QVector<Measurement> out;
    out.reserve(int(records.size()));
    // A single scratch buffer of SIM_DETECTORS × SIM_CHANNELS is reused for every record.
    auto spread = std::make_unique<uint16_t[]>(size_t(SIM_DETECTORS) * SIM_CHANNELS);
    for (size_t i = 0; i < records.size(); ++i) {
        const ReplayRecord &r = records[i];
        Measurement m;
        m.source = Measurement::Source::LogEntry;
        // groupSize must be positive. With a groupSize of 2000, record index 4500 lands in group
        // 3.
        m.groupId = quint32(1 + i / size_t(groupSize));
        // measId counts up from 1 across the whole data set and does not restart in each group.
        m.measId = quint32(i + 1);
        const QDateTime t = QDateTime::fromSecsSinceEpoch(r.epoch, Qt::UTC);
        m.day = quint8(t.date().day());
        m.month = quint8(t.date().month());
        m.year = quint16(t.date().year());
        m.hour = quint8(t.time().hour());
        m.minute = quint8(t.time().minute());
        m.second = quint8(t.time().second());
        m.gpsStatus = r.fix ? GpsFixStatus : 0;
        // Records without a fix get position 0, 0, so the exporters treat them as unplaced.
        m.latitude = r.fix ? r.latitude : 0.0;
        m.longitude = r.fix ? r.longitude : 0.0;
        m.gpsAltitude = r.gpsAltitude;
        m.doseRate = r.doseRate;
        // The airborne test reads flag 0 back as nGy/hr. measurement() sets 1, which the hand-made
        // tests read back as nSv/hr.
        m.doseUnitFlag = 0;
        m.barAltitude = 0;
        // the unit sums its two detectors, as the download writes them
        auto *blocks = reinterpret_cast<uint16_t(*)[SIM_CHANNELS]>(spread.get());
        simSpreadSpectrum(r.spectrum, blocks);
        for (int c = 0; c < LogChannels; ++c) {
            // Only the first LogChannels channels of detectors 0 and 1 are added, and the sum is
            // truncated to quint16.
            m.counts[c] = quint16(blocks[0][c] + blocks[1][c]);
        }
        // The two detectors' times are added, so each field is twice the record's value.
        m.spectrumTime1 = 2 * r.realMs;
        m.spectrumTime2 = 2 * r.liveMs;
        m.fwhm = 7.5f;
        out.append(m);
    }
    return out;
}

} // namespace fixtures
