// The recorder's files on disk: log lines and headers of the three writers, group folders, spectrum and
// background files, and the reading of group folders back.
#include "group_reader.h"
#include "log_format.h"
#include "log_writer.h"
#include "measurement.h"
#include "spectrum_file.h"
#include "spectrum_saver.h"

#include "m40_comm.h"
#include "m41_comm.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{

// Picks both the record builder and the log format: a direct detector record, an air frame from
// the modem, or a downloaded log entry.
enum Writer { Direct, Air, Download };

// Two detector spectra chosen to show how they are combined. Times 0xFFFFFFF0 and 0x20 add up past
// 32 bits and wrap to 16. Times 100 and 200 sum to 300. Channel 0 gives 1 + 2 = 3. Channel 7 gives
// 40000 + 40000, which saturates at 65535. Resolutions 7 and 8 have a mean of 7.5.
M40_spect16d detectorRecord(quint32 measId, quint32 group, quint32 doseUnit)
{
    M40_spect16d m;
    std::memset(&m, 0, sizeof m);
    m.measId = measId;
    m.groupId = group;
    m.day = 5;
    m.month = 3;
    m.year = 2019;
    m.hour = 9;
    m.minute = 4;
    m.second = 7;
    m.stabilized = 2;
    m.latitude = 49.195132;
    m.longitude = 16.5;
    m.gpsAltitude = 412.5f;
    m.doseRate = 0.00001f;
    m.doseUnitFlag = doseUnit;
    m.barAltitude = 305.25f;
    m.fwhm1 = 7.0f;
    m.fwhm2 = 8.0f;
    m.spect1.spectrumTime1 = 0xFFFFFFF0u;
    m.spect2.spectrumTime1 = 0x20;
    m.spect1.spectrumTime2 = 100;
    m.spect2.spectrumTime2 = 200;
    m.spect1.spectrum[0] = 1;
    m.spect2.spectrum[0] = 2;
    m.spect1.spectrum[7] = 40000;
    m.spect2.spectrum[7] = 40000;
    m.spect1.spectrum[1023] = 65535;
    return m;
}

// One spectrum per frame, so its times and counts appear in the spectrum file unchanged. The
// resolutions 150 and 250 give a mean of 200, written as "2.00".
M41_frame airFrame(quint32 measId, quint32 group, qint32 doseUnit)
{
    M41_frame f;
    std::memset(&f, 0, sizeof f);
    const M40_spect16d m = detectorRecord(measId, group, 0);
    f.measId = measId;
    f.groupId = group;
    f.day = m.day;
    f.month = m.month;
    f.year = m.year;
    f.hour = m.hour;
    f.minute = m.minute;
    f.second = m.second;
    f.stabilized = m.stabilized;
    f.latitude = 49.5f;
    f.longitude = -16.25f;
    f.gpsAltitude = 412.5f;
    f.doseRate = 123.456f;
    f.doseUnitFlag = doseUnit;
    f.barAltitude = 305.25f;
    f.fwhm1 = 150.0f;
    f.fwhm2 = 250.0f;
    f.spectrumTime1 = 4000000000u;
    f.spectrumTime2 = 7;
    f.spectrum[0] = 3;
    f.spectrum[7] = 65535;
    return f;
}

// Builds the Measurement as each writer gets it. The download path wraps the detector record in a
// log entry whose header bytes are all 0xAA.
Measurement record(int writer, quint32 measId, quint32 group, quint32 doseUnit)
{
    if (writer == Air) {
        return Measurement::fromAirFrame(airFrame(measId, group, qint32(doseUnit)));
    }
    if (writer == Download) {
        M40_log_spect_entry e;
        std::memset(e.entryHeader, 0xAA, sizeof e.entryHeader);
        e.spect = detectorRecord(measId, group, doseUnit);
        return Measurement::fromLogEntry(e);
    }
    return Measurement::fromDetector(detectorRecord(measId, group, doseUnit));
}

const LogFormat &formatOf(int writer)
{
    // Each writer is matched with its own log format.
    return writer == Air ? LogFormat::air : writer == Download ? LogFormat::download : LogFormat::direct;
}

QStringList readLines(const QString &fileName)
{
    QFile f(fileName);
    // A missing file gives a single marker line naming it, so comparisons fail with the name
    // shown.
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {QStringLiteral("<missing %1>").arg(fileName)};
    }
    QStringList lines = QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'));
    // The final line feed would leave an empty last element, and that element is dropped.
    if (lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

void writeText(const QString &fileName, const QByteArray &text)
{
    // Creates or overwrites the file with exactly these bytes.
    QFile f(fileName);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

QByteArray spectrumText(int countLines, int value)
{
    // Two header lines, "11" and "22", then countLines counts from value upward. For example, (2,
    // 100) gives "11\n22\n100\n101\n".
    QByteArray text = "11\n22\n";
    for (int i = 0; i < countLines; ++i) {
        text += QByteArray::number(value + i) + '\n';
    }
    return text;
}

} // namespace

class TestRecording : public QObject
{
    Q_OBJECT

private slots:
    void logFormats_data();
    void logFormats();
    void existingLog_data();
    void existingLog();
    void openFailureLive();
    void openFailureDownload();
    void backgroundBesideNewLog();
    void spectrumSaverWritesEveryFile();
    void spectrumFile_data();
    void spectrumFile();
    void loadSpect_data();
    void loadSpect();
    void finishBackground();
    void loadGroup_data();
    void loadGroup();
};

// Each writer's header and columns, the header unit taken from the measurement that opens the file,
// and a measurement of another group opening its own folder and log.
void TestRecording::logFormats_data()
{
    QTest::addColumn<int>("writer");
    QTest::addColumn<QStringList>("group7");
    QTest::addColumn<QString>("group8Header");
    QTest::addColumn<QString>("spectrumFile");
    QTest::addColumn<bool>("threaded");
    // each writer as it writes with the live spectrum files on their own thread, and without
    const auto rows = [](const char *name, int writer, const QStringList &group7, const QString &group8Header,
                         const QString &spectrumFile) {
        // Each row is added twice: with spectrum files written on the saver's thread, and written
        // in place.
        for (const bool threaded : {false, true}) {
            QTest::newRow(threaded
                              ? qPrintable(QString::fromLatin1(name) + QStringLiteral(", spectra threaded"))
                              : name)
                << writer << group7 << group8Header << spectrumFile << threaded;
        }
    };

    // Dose unit 0 gives the nGy header of group 7. Group 8's header is nSv because unit 1 opened
    // that log. The measId 0xFFFFFFFF is written as -1 by the direct and air formats, and as
    // 4294967295 by the download format.
    rows("direct", int(Direct),
         QStringList{"ID;GroupID;Date;Time;Stabilized;Latitude;Longitude;Altitude[m];"
                     "DoseRate[nGy/hr];Bar. altitude",
                     "123;7;05/03/2019;09:04:07;2;49.1951;16.5;412.5;1e-05;305.25",
                     "-1;7;05/03/2019;09:04:07;2;49.1951;16.5;412.5;1e-05;305.25"},
         "ID;GroupID;Date;Time;Stabilized;Latitude;Longitude;Altitude[m];"
         "DoseRate[nSv/hr];Bar. altitude",
         "spect1_000123.spc");
    rows("air", int(Air),
         QStringList{"ID;GroupID;Date;Time;Stabilized;Latitude;Longitude;Altitude[m];"
                     "DoseRate[nGy/hr];Bar. altitude",
                     "123;7;05/03/2019;09:04:07;2;49.500000;-16.250000;412.5m;123.456;305.25",
                     "-1;7;05/03/2019;09:04:07;2;49.500000;-16.250000;412.5m;123.456;305.25"},
         "ID;GroupID;Date;Time;Stabilized;Latitude;Longitude;Altitude[m];"
         "DoseRate[nSv/hr];Bar. altitude",
         "spect_000123.spc");
    rows("download", int(Download),
         QStringList{"ID;GroupID;Date;Time;Stabilized;Latitude;Longitude;Altitude;"
                     "DoseRate[nGy/hr];Bar. Altitude",
                     "123;7;05/03/2019;09:04:07;2;49.195132;16.500000;412.5;1e-05;305.25",
                     "4294967295;7;05/03/2019;09:04:07;2;49.195132;16.500000;412.5;1e-05;"
                     "305.25"},
         "ID;GroupID;Date;Time;Stabilized;Latitude;Longitude;Altitude;"
         "DoseRate[nSv/hr];Bar. Altitude",
         "spect_000123.spc");
}

void TestRecording::logFormats()
{
    QFETCH(int, writer);
    QFETCH(QStringList, group7);
    QFETCH(QString, group8Header);
    QFETCH(QString, spectrumFile);
    QFETCH(bool, threaded);

    QTemporaryDir dir;
    std::unique_ptr<QFile> file;
    std::unique_ptr<QTextStream> stream;
    SpectrumSaver saver;
    // The writer is given the owners of the open file and stream. The saver is passed only in
    // threaded rows.
    LogWriter recorder(formatOf(writer), file, stream, threaded ? &saver : nullptr);
    // Group 7 gets ids 123 and 0xFFFFFFFF, then group 8 gets id 5, which opens a folder and log of
    // its own.
    QCOMPARE(recorder.write(dir.path(), record(writer, 123, 7, 0), nullptr), LogWriter::WriteResult::Written);
    // a later dose unit does not change the header
    QCOMPARE(recorder.write(dir.path(), record(writer, 0xFFFFFFFFu, 7, 1), nullptr),
             LogWriter::WriteResult::Written);
    QCOMPARE(recorder.write(dir.path(), record(writer, 5, 8, 1), nullptr), LogWriter::WriteResult::Written);
    recorder.close();
    // close() releases both the file and the stream.
    QVERIFY(!file && !stream);
    // Waits for the queued spectrum files before their existence is checked.
    saver.flush();

    QCOMPARE(readLines(dir.filePath("group00007/meas_log.csv")), group7);
    const QStringList group8 = readLines(dir.filePath("group00008/meas_log.csv"));
    QCOMPARE(group8.size(), 2);
    QCOMPARE(group8.first(), group8Header);
    QVERIFY(QFile::exists(dir.filePath("group00007/" + spectrumFile)));
    // Spectrum file names carry the measId in six digits, so 5 becomes "005".
    QVERIFY(QFile::exists(dir.filePath("group00008/" + QString(spectrumFile).replace("123", "005"))));
    // No background was passed, so none is written.
    QVERIFY(!QFile::exists(dir.filePath("group00007/meas_bg.txt")));

    // the spectrum: summed and saturated detectors, 32-bit time sums, mean resolution
    const QStringList spect = readLines(dir.filePath("group00007/" + spectrumFile));
    // Two time lines, one count per channel, and the resolution line.
    QCOMPARE(spect.size(), 1027);
    if (writer == Air) {
        QCOMPARE(spect.mid(0, 3), (QStringList{"4000000000", "7", "3"}));
        QCOMPARE(spect.at(2 + 7), QStringLiteral("65535"));
        QCOMPARE(spect.last(), QStringLiteral("2.00 0 3 0"));
    } else {
        // The wrapped and summed times 16 and 300, and channel 0 summed to 3. Channels 7 and 1023
        // are both saturated or at the maximum.
        QCOMPARE(spect.mid(0, 3), (QStringList{"16", "300", "3"}));
        QCOMPARE(spect.at(2 + 7), QStringLiteral("65535"));
        QCOMPARE(spect.at(2 + 1023), QStringLiteral("65535"));
        QCOMPARE(spect.last(), QStringLiteral("7.50 0 3 0"));
    }
}

void TestRecording::existingLog_data()
{
    QTest::addColumn<int>("writer");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QStringList>("kept");

    const QByteArray header = "ID;GroupID;Date;Time;Stabilized;Latitude;Longitude;Altitude[m];"
                              "DoseRate[nGy/hr];Bar. altitude\n";
    const QString line1 = "1;7;05/03/2019;09:04:07;2;49.1951;16.5;412.5;1e-05;305.25";
    QTest::newRow("monitor restarted") << int(Direct) << header + line1.toLatin1() + "\n"
                                       << QStringList{header.trimmed(), line1};
    // Only the whole line is kept. The fragment after the last line feed is dropped.
    QTest::newRow("line cut short by a crash") << int(Direct) << header + line1.toLatin1() + "\n2;7;05/03/20"
                                               << QStringList{header.trimmed(), line1};
    // A header with no whole line gives nothing to keep, so the log starts afresh.
    QTest::newRow("header cut short") << int(Air) << QByteArray("ID;GroupID;Da") << QStringList{};
    QTest::newRow("empty") << int(Air) << QByteArray() << QStringList{};
    // A downloaded group replaces the log that is there.
    QTest::newRow("download replaces") << int(Download) << header + line1.toLatin1() + "\n" << QStringList{};
}

// A group's log that is already on the disk: the live logs go on after its last whole line with no
// second header, a log without a whole line starts afresh, and the download replaces it.
void TestRecording::existingLog()
{
    QFETCH(int, writer);
    QFETCH(QByteArray, before);
    QFETCH(QStringList, kept);

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("group00007"));
    writeText(dir.filePath("group00007/meas_log.csv"), before);
    std::unique_ptr<QFile> file;
    std::unique_ptr<QTextStream> stream;
    QTemporaryDir fresh;
    std::unique_ptr<QFile> freshFile;
    std::unique_ptr<QTextStream> freshStream;
    LogWriter recorder(formatOf(writer), file, stream);
    LogWriter reference(formatOf(writer), freshFile, freshStream);
    // the group comes back after another one: a live log still has one header
    for (const auto &[id, group] : {std::pair{5u, 7u}, {6u, 8u}, {7u, 7u}}) {
        QCOMPARE(recorder.write(dir.path(), record(writer, id, group, 0), nullptr),
                 LogWriter::WriteResult::Written);
        // The same records written into an empty folder give the lines the writer produces on its
        // own.
        reference.write(fresh.path(), record(writer, id, group, 0), nullptr);
    }
    QVERIFY(recorder.close());
    reference.close();
    QStringList want = readLines(fresh.filePath("group00007/meas_log.csv"));
    if (!kept.isEmpty()) {
        // The kept lines followed by the reference log without its header.
        want = kept + want.mid(1);
    }
    QCOMPARE(want.filter("ID;GroupID").size(), 1);
    // For example, "monitor restarted" keeps two lines and adds two: 4 in all. An empty kept list
    // means header plus two: 3. The download gives 2 because group 7's second visit replaces the
    // log again.
    QCOMPARE(want.size(), writer == Download ? 2 : kept.size() + 2 + kept.isEmpty());
    QCOMPARE(readLines(dir.filePath("group00007/meas_log.csv")), want);
}

// Live logging: a missing export folder fails every measurement and writes nothing; once the folder
// exists the next measurement opens the log.
void TestRecording::openFailureLive()
{
    QTemporaryDir dir;
    const QString exportPath = dir.filePath("export");
    std::unique_ptr<QFile> file;
    std::unique_ptr<QTextStream> stream;
    LogWriter recorder(LogFormat::air, file, stream);
    // Every measurement fails while the folder is missing. Its spectrum file is not written
    // either, as the checks below show.
    QCOMPARE(recorder.write(exportPath, record(Air, 1, 7, 0), nullptr), LogWriter::WriteResult::OpenFailed);
    QCOMPARE(recorder.write(exportPath, record(Air, 2, 7, 0), nullptr), LogWriter::WriteResult::OpenFailed);
    QVERIFY(QDir(dir.path()).mkdir("export"));
    QCOMPARE(recorder.write(exportPath, record(Air, 3, 7, 0), nullptr), LogWriter::WriteResult::Written);
    QCOMPARE(readLines(exportPath + "/group00007/meas_log.csv").size(), 2);
    QVERIFY(!QFile::exists(exportPath + "/group00007/spect_000002.spc"));
    QVERIFY(QFile::exists(exportPath + "/group00007/spect_000003.spc"));
}

// The download reports a log it cannot create once per group and still writes the group's spectra.
void TestRecording::openFailureDownload()
{
    QTemporaryDir dir;
    // A folder with the log's name, so the log file cannot be created.
    QVERIFY(QDir(dir.path()).mkpath("group00007/meas_log.csv"));
    std::unique_ptr<QFile> file;
    std::unique_ptr<QTextStream> stream;
    LogWriter recorder(LogFormat::download, file, stream);
    // The first failure is reported as OpenFailed. Later measurements of the same group report
    // SpectrumOnly, and their spectra are written anyway.
    QCOMPARE(recorder.write(dir.path(), record(Download, 1, 7, 0), nullptr),
             LogWriter::WriteResult::OpenFailed);
    QCOMPARE(recorder.write(dir.path(), record(Download, 2, 7, 0), nullptr),
             LogWriter::WriteResult::SpectrumOnly);
    // Another group opens its log normally.
    QCOMPARE(recorder.write(dir.path(), record(Download, 3, 8, 0), nullptr), LogWriter::WriteResult::Written);
    recorder.close();
    QVERIFY(QFile::exists(dir.filePath("group00007/spect_000001.spc")));
    QVERIFY(QFile::exists(dir.filePath("group00007/spect_000002.spc")));
    QCOMPARE(readLines(dir.filePath("group00008/meas_log.csv")).size(), 2);
}

// A finished background goes beside each newly opened live log, never beside a downloaded one.
void TestRecording::backgroundBesideNewLog()
{
    QTemporaryDir dir;
    // The background file shows each value to six significant digits. For example,
    // 3.872983346207417 becomes "3.87298" and 0.00001 becomes "1e-05".
    QVector<double> bg(LogChannels, 12.5);
    bg[1] = 3.872983346207417;
    bg[2] = 0.00001;
    std::unique_ptr<QFile> file;
    std::unique_ptr<QTextStream> stream;
    LogWriter live(LogFormat::direct, file, stream);
    // The live writer opens a new log for group 7 and writes the background beside it.
    live.write(dir.path(), record(Direct, 1, 7, 0), &bg);
    const QStringList lines = readLines(dir.filePath("group00007/meas_bg.txt"));
    QCOMPARE(lines.size(), LogChannels);
    QCOMPARE(lines.mid(0, 4), (QStringList{"12.5", "3.87298", "1e-05", "12.5"}));

    std::unique_ptr<QFile> downloadFile;
    std::unique_ptr<QTextStream> downloadStream;
    LogWriter download(LogFormat::download, downloadFile, downloadStream);
    // The download writer ignores the background it is given.
    download.write(dir.path(), record(Download, 1, 8, 0), &bg);
    download.close();
    QVERIFY(QFile::exists(dir.filePath("group00008/meas_log.csv")));
    QVERIFY(!QFile::exists(dir.filePath("group00008/meas_bg.txt")));
}

// Far more spectra than the saver queues: the caller is held back, none is dropped, and the saver's
// end writes what is still queued, each file as it is written in place.
void TestRecording::spectrumSaverWritesEveryFile()
{
    QTemporaryDir threaded;
    QTemporaryDir inPlace;
    // Three times the queue limit plus five, so the saver has to hold the caller back several
    // times.
    const int n = 3 * int(SpectrumSaver::MaxQueued) + 5;
    const auto name = [](int id) { return QStringLiteral("/spect_%1.spc").arg(id); };
    for (int id = 0; id < n; ++id) {
        const Measurement m = record(Direct, quint32(id), 7, 0);
        // Reference files written synchronously, for comparison.
        SpectrumFile::save(inPlace.path() + name(id), m.counts, LogChannels, m.spectrumTime1, m.spectrumTime2,
                           m.fwhm);
    }
    {
        // The saver's scope ends at the closing brace. Whatever is still queued must be written by
        // then.
        SpectrumSaver saver;
        for (int id = 0; id < n; ++id) {
            saver.save(threaded.path() + name(id), record(Direct, quint32(id), 7, 0));
        }
    }
    for (int id = 0; id < n; ++id) {
        QCOMPARE(readLines(threaded.path() + name(id)), readLines(inPlace.path() + name(id)));
    }
}

void TestRecording::spectrumFile_data()
{
    QTest::addColumn<float>("fwhm");
    QTest::addColumn<QString>("resolution");
    // Values under 100 are written as they are, with two decimals. Values of 100 and over are
    // divided by 100: 325 becomes "3.25".
    QTest::newRow("below 100") << 99.99f << "99.99 0 3 0";
    QTest::newRow("100") << 100.0f << "1.00 0 3 0";
    QTest::newRow("hundredths") << 325.0f << "3.25 0 3 0";
    QTest::newRow("zero") << 0.0f << "0.00 0 3 0";
    QTest::newRow("not a number") << std::numeric_limits<float>::quiet_NaN() << "nan 0 3 0";
}

void TestRecording::spectrumFile()
{
    QFETCH(float, fwhm);
    QFETCH(QString, resolution);
    QTemporaryDir dir;
    quint16 counts[LogChannels];
    for (int i = 0; i < LogChannels; ++i) {
        // Channel i holds i * 64. For example, channel 1023 holds 65472, which still fits in 16
        // bits.
        counts[i] = quint16(i * 64);
    }
    const QString name = dir.filePath("s.spc");
    // The largest 32-bit time is written as it is.
    QCOMPARE(SpectrumFile::save(name, counts, LogChannels, 4294967295LL, 0, fwhm), QFileDevice::NoError);
    const QStringList lines = readLines(name);
    QCOMPARE(lines.size(), 1027);
    QCOMPARE(lines.mid(0, 4), (QStringList{"4294967295", "0", "0", "64"}));
    QCOMPARE(lines.last(), resolution);

    // Starts with a value of its own. After loading, it holds exactly one count per channel.
    QList<int> loaded{-1};
    SpectrumFile::load(name, loaded);
    QCOMPARE(loaded.size(), LogChannels);
    QCOMPARE(loaded.at(1023), 1023 * 64 % 65536);

    // A file in a folder that does not exist reports OpenError.
    QCOMPARE(SpectrumFile::save(dir.filePath("missing/s.spc"), counts, LogChannels, 0, 0, fwhm),
             QFileDevice::OpenError);
}

void TestRecording::loadSpect_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("channel5"); // -1: the reader gives 1024 zeros

    const QByteArray full = spectrumText(LogChannels, 100) + "7.50 0 3 0\n";
    QTest::newRow("complete") << full << 105;
    QTest::newRow("no resolution line") << spectrumText(LogChannels, 100) << 105;
    QTest::newRow("no final line feed") << spectrumText(LogChannels, 100).chopped(1) << 105;
    QTest::newRow("CR LF") << QByteArray(full).replace("\n", "\r\n") << 105;
    QTest::newRow("trailing lines ignored") << full + "junk\n\nmore\n" << 105;
    // An unreadable count reads as 0 without spoiling the rest.
    QTest::newRow("not a number reads 0") << QByteArray(full).replace("\n105\n", "\n1x5\n") << 0;
    QTest::newRow("blank around number") << QByteArray(full).replace("\n105\n", "\n  105 \n") << 105;
    // An empty line in place of the third line, or of the first, makes the reader give all zeros,
    // as do 1000 counts and an empty file.
    QTest::newRow("empty third line") << "11\n22\n\n" + spectrumText(LogChannels, 100).mid(6) << -1;
    QTest::newRow("empty first line") << "\n" + full << -1;
    QTest::newRow("short") << spectrumText(1000, 100) << -1;
    QTest::newRow("empty") << QByteArray() << -1;
    // an empty last count line is itself the 1024th value
    QTest::newRow("empty last count line") << spectrumText(LogChannels - 1, 100) + "\n" << 105;
}

void TestRecording::loadSpect()
{
    QFETCH(QByteArray, text);
    QFETCH(int, channel5);
    QTemporaryDir dir;
    const QString name = dir.filePath("s.spc");
    writeText(name, text);
    // The one value it starts with must be replaced, not added to.
    QList<int> counts{42};
    SpectrumFile::load(name, counts);
    QCOMPARE(counts.size(), LogChannels);
    if (channel5 < 0) {
        QCOMPARE(counts.count(0), LogChannels);
    } else {
        QCOMPARE(counts.at(5), channel5);
        // Channel 0 holds the first count, 100.
        QCOMPARE(counts.at(0), 100);
    }
}

// Each call adds both detectors' counts per channel. The sums are not saturated: channel 2 gets
// 65535 + 65535 = 131070 per call.
void TestRecording::finishBackground()
{
    QVector<double> sums(LogChannels, 0.0);
    quint16 a[LogChannels] = {};
    quint16 b[LogChannels] = {};
    a[0] = 10;
    b[0] = 20;
    a[1] = 36;
    a[2] = 65535;
    b[2] = 65535;
    for (int i = 0; i < 10; ++i) {
        SpectrumFile::addToBackground(sums, a, b);
    }
    QCOMPARE(sums[2], 10 * 131070.0);
    SpectrumFile::finishBackground(sums, 10);
    // After ten measurements, channel 0 is the plain mean: (10 + 20) * 10 / 10 = 30. The other
    // channels become the square root of the mean. Channel 1 gives 36 * 10 / 10 = 36, whose square
    // root is 6. Channel 2 gives the square root of 131070. Channel 3 stays 0.
    QCOMPARE(sums[0], 30.0);
    QCOMPARE(sums[1], 6.0);
    QCOMPARE(sums[2], std::sqrt(131070.0));
    QCOMPARE(sums[3], 0.0);
}

// Reading group folders: every kind of writer's folder and the odd log files.
void TestRecording::loadGroup_data()
{
    // "-" means the folder has no log file at all.
    QTest::addColumn<QByteArray>("log"); // empty: written by the recorder as `writer`
    QTest::addColumn<int>("writer");
    QTest::addColumn<int>("result");
    // per loaded line: dose rate, bar. altitude, GPS altitude, channel 0, track point
    QTest::addColumn<QStringList>("loaded");

    const int loaded = int(GroupReader::Result::Loaded);
    // Altitudes come out whole: 305.25 reads 305 and 412.5 reads 412. Channel 0 is the detectors'
    // summed 3.
    QTest::newRow("downloaded") << QByteArray() << int(Download) << loaded
                                << QStringList{"1e-05 305 412 3 1", "1e-05 305 412 3 1"};
    // The air log writes its altitude with an "m" after the number, and that field reads 0.
    QTest::newRow("air link: altitude with m reads 0")
        << QByteArray() << int(Air) << loaded << QStringList{"123.456 305 0 3 0", "123.456 305 0 3 0"};
    // The direct writer's spect1_ files are not read, so channel 0 comes out 0.
    QTest::newRow("direct: spect1_ files not read")
        << QByteArray() << int(Direct) << loaded << QStringList{"1e-05 305 412 0 1", "1e-05 305 412 0 1"};
    QTest::newRow("header only") << QByteArray("ID;GroupID\n") << 0 << int(GroupReader::Result::NoValidData)
                                 << QStringList{};
    QTest::newRow("short lines skipped")
        << QByteArray("h\n1;2;3;4;5;6;7\n\n") << 0 << int(GroupReader::Result::NoValidData) << QStringList{};
    // With nine fields the barometric altitude reads 0, and -412.9 reads -412. Channel 0 is 3 from
    // the spectrum file written for id 1.
    QTest::newRow("nine fields: bar. altitude 0")
        << QByteArray("h\n1;7;d;t;0;49.5;16.5;-412.9;25\n") << 0 << loaded << QStringList{"25 0 -412 3 1"};
    // With eight fields only the spectrum is loaded, without graph values or a track point.
    QTest::newRow("eight fields: spectrum only")
        << QByteArray("h\n1;7;d;t;0;49.5;16.5;412\n") << 0 << loaded << QStringList{"- - - 3 0"};
    // A zero latitude gives no track point. The CR before the line feed does not spoil the last
    // field.
    QTest::newRow("zero position: no point")
        << QByteArray("h\n1;7;d;t;0;0;16.5;412;25;300\r\n") << 0 << loaded << QStringList{"25 300 412 3 0"};
    // A latitude of "nan" is not zero, so the line has a track point.
    QTest::newRow("not a number counts as non-zero")
        << QByteArray("h\n1;7;d;t;0;nan;16.5;412;25;300;x\n") << 0 << loaded << QStringList{"25 0 412 3 1"};
    QTest::newRow("no meas_log.csv") << QByteArray("-") << 0 << int(GroupReader::Result::NoLogFile)
                                     << QStringList{};
}

void TestRecording::loadGroup()
{
    QFETCH(QByteArray, log);
    QFETCH(int, writer);
    QFETCH(int, result);
    QFETCH(QStringList, loaded);

    QTemporaryDir dir;
    const QString folder = dir.filePath("group00007");
    if (log.isEmpty()) {
        std::unique_ptr<QFile> file;
        std::unique_ptr<QTextStream> stream;
        LogWriter recorder(formatOf(writer), file, stream);
        recorder.write(dir.path(), record(writer, 1, 7, 0), nullptr);
        recorder.write(dir.path(), record(writer, 2, 7, 0), nullptr);
        recorder.close();
    } else {
        QVERIFY(QDir(dir.path()).mkdir("group00007"));
        // A folder made by hand holds the given log, unless the row has "-", and spect_000001.spc
        // with channel 0 equal to 3.
        if (log != "-") {
            writeText(folder + "/meas_log.csv", log);
        }
        writeText(folder + "/spect_000001.spc", spectrumText(LogChannels, 3));
    }

    QStringList got;
    // Called once for each loaded log line. Each call turns it into "dose bar gps channel0
    // trackpoint", or "- - -" for the first three values when the line has no graph values.
    const auto r = GroupReader::load(folder, [&got](const LoadedMeasurement &m) {
        QCOMPARE(m.spectrum.size(), int(LogChannels));
        QString graphs =
            m.hasGraphs
                ? QStringLiteral("%1 %2 %3").arg(double(m.doseRate)).arg(m.barAltitude).arg(m.gpsAltitude)
                : QStringLiteral("- - -");
        got << QStringLiteral("%1 %2 %3").arg(graphs).arg(m.spectrum.at(0)).arg(int(m.hasTrackPoint));
    });
    // The result and the lines loaded must both match the row.
    QCOMPARE(int(r), result);
    QCOMPARE(got, loaded);
}

QTEST_GUILESS_MAIN(TestRecording)
#include "tst_recording.moc"
