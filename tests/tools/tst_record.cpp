// t640h-record as a crew runs it: the real program against the unit simulator over TCP and a
// pseudo-terminal. Its files are compared byte for byte with what the window writes for the same
// records; a link that hangs up, a stop signal in the middle of writing, a unit that cannot be
// reached and bad arguments are each run for real.
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include "../common/unit_simulator.h"

#include <csignal>

#include "main_window.h"
#include "main_window_probe.h"
#include "monitor_settings.h"
#include "sim_fixture.h"

namespace
{

const int Wait = 20000;
const QString RecordProgram = QStringLiteral(T640H_BINARY_DIR "/t640h-record");
// every run of the simulator starts its unit's clock here, so the same seed gives the same records
const QStringList SameUnit{"--seed", "5", "--clock", "2026-03-04T05:06:07"};

QByteArray readAll(const QString &fileName)
{
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Lines of a log, the header first, each line keyed by its measurement number.
QMap<QString, QByteArray> logLines(const QString &fileName, QByteArray &header)
{
    QMap<QString, QByteArray> lines;
    const QList<QByteArray> all = readAll(fileName).split('\n');
    header = all.value(0);
    for (int i = 1; i < all.size(); ++i) {
        if (!all[i].isEmpty()) {
            lines.insert(QString::fromLatin1(all[i].left(all[i].indexOf(';'))), all[i]);
        }
    }
    return lines;
}

QStringList logsUnder(const QString &root)
{
    QStringList logs;
    QDirIterator it(root, {"meas_log.csv"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        logs << QDir(root).relativeFilePath(it.next());
    }
    logs.sort();
    return logs;
}

// Measurement numbers of a log's lines, in file order; -1 for a line that is not whole.
QList<qint64> loggedIds(const QString &fileName, int &headers)
{
    QList<qint64> ids;
    const QByteArray text = readAll(fileName);
    headers = 0;
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith("ID;GroupID")) {
            ++headers;
        } else if (!line.isEmpty()) {
            ids << (line.count(';') == 9 ? line.left(line.indexOf(';')).toLongLong() : -1);
        }
    }
    if (!text.endsWith('\n')) {
        ids << -1;
    }
    return ids;
}

// Numbers of the measurements the simulator sent intact with their logging flag set.
QList<qint64> loggedSent(const SimProcess &sim, int code)
{
    QList<qint64> ids;
    for (const QJsonObject &o : sim.journal()) {
        if (o.value("dir") == "tx" && o.value("kind") == "event" && o.value("code").toInt() == code &&
            !o.contains("fault")) {
            const QJsonObject record = o.value("fields").toObject();
            if (record.value("logging").toInt() != 0) {
                ids << record.value("measId").toVariant().toLongLong();
            }
        }
    }
    return ids;
}

} // namespace

class TestRecord : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void badArguments_data();
    void badArguments();
    void sameFilesAsWindow_data();
    void sameFilesAsWindow();
    void hangupLosesNothing();
    void unitReplugged();
    void stopSignalLeavesWholeFiles();
    void unitUnreachable_data();
    void unitUnreachable();

private:
    // Starts t640h-record with its own settings folder; standard output and error kept apart.
    void startRecorder(QProcess &p, const QStringList &args);
    QTemporaryDir config;
};

void TestRecord::initTestCase()
{
    T640H_REQUIRE_SIMULATOR();
    // built beside the simulator
    QVERIFY2(QFile::exists(RecordProgram), qPrintable("t640h-record is not built: " + RecordProgram));
    t640hSetIdentity();
}

void TestRecord::startRecorder(QProcess &p, const QStringList &args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config.path());
    p.setProcessEnvironment(env);
    p.start(RecordProgram, args);
    QVERIFY(p.waitForStarted(5000));
}

void TestRecord::badArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown option") << QStringList{"--export", "/x", "--fast"} << "Unknown option 'fast'";
    QTest::newRow("duration not a number")
        << QStringList{"--export", "/x", "--duration", "ten"} << "--duration";
    QTest::newRow("duration zero") << QStringList{"--export", "/x", "--duration", "0"} << "--duration";
    QTest::newRow("device without value") << QStringList{"--export", "/x", "--device"} << "Missing value";
    QTest::newRow("stray argument") << QStringList{"--export", "/x", "now"} << "Unexpected argument: now";
    QTest::newRow("no export folder anywhere") << QStringList{"--device", "auto"} << "No export folder";
}

void TestRecord::badArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QProcess p;
    startRecorder(p, args);
    QVERIFY(p.waitForFinished(Wait));
    QCOMPARE(p.exitCode(), 2);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(err.contains(message), qPrintable(err));
    QVERIFY(p.readAllStandardOutput().isEmpty());
}

void TestRecord::sameFilesAsWindow_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("transport");
    QTest::newRow("detector over TCP") << "detector"
                                       << "tcp";
    QTest::newRow("ground modem over TCP") << "modem"
                                           << "tcp";
    QTest::newRow("detector over a pseudo-terminal") << "detector"
                                                     << "pty";
}

// The recorder and the window each record the same unit (same seed and clock); every measurement both
// logged has the same log line and the same spectrum file, and the logs the same header.
void TestRecord::sameFilesAsWindow()
{
    QFETCH(QString, mode);
    QFETCH(QString, transport);
    const QStringList unit = SameUnit + QStringList{"--mode", mode, "--rate", "10"};

    QTemporaryDir recorded;
    SimProcess recorderSim;
    QVERIFY(
        recorderSim.start(unit + (transport == "pty" ? QStringList{"--pty"} : QStringList{"--tcp", "0"})));
    QProcess recorder;
    startRecorder(recorder, {"--device", QString::fromLatin1(recorderSim.connString()), "--export",
                             recorded.path(), "--start-logging", "--stop-on-exit", "--duration", "3"});

    QTemporaryDir shown;
    SimProcess windowSim;
    QVERIFY(windowSim.start(unit + QStringList{"--tcp", "0"}));
    {
        MainWindow w;
        MainWindowProbe p(w);
        p.exportPath() = shown.path();
        p.connectionString() = QString::fromLatin1(windowSim.connString());
        w.OnBtnConnectClicked();
        QTRY_COMPARE_WITH_TIMEOUT(p.connState(), int(MainWindow::Connected), Wait);
        QTest::mouseClick(w.findChild<QPushButton *>("btnLogging"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(p.logFile() && readAll(p.logFile()->fileName()).count('\n') >= 20, Wait);
        QTest::mouseClick(w.findChild<QPushButton *>("btnLogging"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!p.logFile(), Wait);
    }
    QVERIFY(recorder.waitForFinished(Wait));
    QCOMPARE(recorder.exitCode(), 0);

    const QStringList logs = logsUnder(recorded.path());
    QCOMPARE(logs.size(), 1);
    QCOMPARE(logsUnder(shown.path()), logs);
    QByteArray recordedHeader;
    QByteArray shownHeader;
    const QMap<QString, QByteArray> fromRecorder = logLines(recorded.filePath(logs[0]), recordedHeader);
    const QMap<QString, QByteArray> fromWindow = logLines(shown.filePath(logs[0]), shownHeader);
    QCOMPARE(recordedHeader, shownHeader);
    int common = 0;
    const QString prefix = mode == "detector" ? "spect1_" : "spect_";
    const QString folder = QFileInfo(logs[0]).path();
    for (auto it = fromRecorder.begin(); it != fromRecorder.end(); ++it) {
        if (!fromWindow.contains(it.key())) {
            continue;
        }
        ++common;
        QCOMPARE(it.value(), fromWindow.value(it.key()));
        const QString spectrum =
            QStringLiteral("%1/%2%3.spc").arg(folder, prefix).arg(it.key().toInt(), 6, 10, QLatin1Char('0'));
        QCOMPARE(readAll(recorded.filePath(spectrum)), readAll(shown.filePath(spectrum)));
    }
    QVERIFY2(common >= 10, qPrintable(QString::number(common)));
    // --stop-on-exit told the unit to stop recording
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const QJsonObject &o : recorderSim.journal()) {
                if (o.value("dir") == "rx" && o.value("kind") == "request" &&
                    (o.value("code").toInt() == 8018) && o.value("payload").toString().startsWith("00")) {
                    return true;
                }
            }
            return false;
        }(),
        Wait);
}

// The unit hangs up twice while recording: the recorder reconnects by itself and goes on in the same
// log, one header, every logged measurement that arrived written once and in order; its JSON stream
// parses line by line and tells both drops.
void TestRecord::hangupLosesNothing()
{
    QTemporaryDir out;
    SimProcess sim;
    QVERIFY(sim.start(SameUnit + QStringList{"--tcp", "0", "--rate", "20", "--fault", "hangup-after=25"}));
    QProcess recorder;
    startRecorder(recorder, {"--device", QString::fromLatin1(sim.connString()), "--export", out.path(),
                             "--start-logging", "--json"});
    const QString log = out.filePath("group00001/meas_log.csv");
    QTRY_VERIFY_WITH_TIMEOUT(readAll(log).count('\n') >= 60, Wait * 2);
    ::kill(pid_t(recorder.processId()), SIGTERM);
    QVERIFY(recorder.waitForFinished(Wait));
    QCOMPARE(recorder.exitStatus(), QProcess::NormalExit);
    QCOMPARE(recorder.exitCode(), 0);

    QStringList events;
    int records = 0;
    for (const QByteArray &line : recorder.readAllStandardOutput().split('\n')) {
        if (line.isEmpty()) {
            continue;
        }
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, line.constData());
        QVERIFY(o.contains("time"));
        events << o.value("event").toString();
        records += o.value("event") == "record";
    }
    QVERIFY(events.count("connected") >= 3);
    QVERIFY(events.count("disconnected") >= 2);
    QCOMPARE(events.last(), QStringLiteral("stopped"));

    int headers = 0;
    const QList<qint64> ids = loggedIds(log, headers);
    QCOMPARE(headers, 1);
    QCOMPARE(ids.size(), records);
    QCOMPARE(logsUnder(out.path()), QStringList{"group00001/meas_log.csv"});
    const QList<qint64> sent = loggedSent(sim, 9000);
    // what the unit sent after the recorder stopped never arrived
    QCOMPARE(ids, sent.mid(0, ids.size()));
    QVERIFY(sent.size() - ids.size() <= 2);
}

// "auto" finds the unit in the list; the unit goes away and comes back (a new simulator on the same
// port, listed as before): the recorder finds it again and goes on in the same log.
void TestRecord::unitReplugged()
{
    QTemporaryDir out;
    auto sim = std::make_unique<SimProcess>();
    QVERIFY(sim->start(SameUnit + QStringList{"--tcp", "0", "--rate", "20"}));
    const int port = sim->port();
    QProcess recorder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config.path());
    env.insert("LIBCOMM_TCP_DEVICES", QStringLiteral("127.0.0.1:%1").arg(port));
    recorder.setProcessEnvironment(env);
    recorder.start(RecordProgram, {"--device", "auto", "--export", out.path(), "--start-logging", "--json"});
    QVERIFY(recorder.waitForStarted(5000));
    const QString log = out.filePath("group00001/meas_log.csv");
    QTRY_VERIFY_WITH_TIMEOUT(readAll(log).count('\n') >= 10, Wait);
    QVERIFY(sim->stop());
    sim = std::make_unique<SimProcess>();
    const int before = readAll(log).count('\n');
    QVERIFY(sim->start(SameUnit + QStringList{"--tcp", QString::number(port), "--rate", "20"}));
    QTRY_VERIFY_WITH_TIMEOUT(readAll(log).count('\n') >= before + 10, Wait);
    ::kill(pid_t(recorder.processId()), SIGTERM);
    QVERIFY(recorder.waitForFinished(Wait));
    QCOMPARE(recorder.exitCode(), 0);
    const QByteArray events = recorder.readAllStandardOutput();
    QCOMPARE(events.count("\"event\":\"connected\""), 2);
    int headers = 0;
    const QList<qint64> ids = loggedIds(log, headers);
    QCOMPARE(headers, 1);
    QVERIFY(!ids.contains(-1));
}

// SIGTERM while measurements arrive as fast as the link takes them: the recorder ends cleanly and
// every file is whole.
void TestRecord::stopSignalLeavesWholeFiles()
{
    QTemporaryDir out;
    SimProcess sim;
    QVERIFY(sim.start(SameUnit + QStringList{"--tcp", "0", "--rate", "max"}));
    QProcess recorder;
    startRecorder(recorder, {"--device", QString::fromLatin1(sim.connString()), "--export", out.path(),
                             "--start-logging", "--quiet"});
    const QString log = out.filePath("group00001/meas_log.csv");
    QTRY_VERIFY_WITH_TIMEOUT(readAll(log).count('\n') >= 200, Wait);
    ::kill(pid_t(recorder.processId()), SIGTERM);
    QVERIFY(recorder.waitForFinished(Wait));
    QCOMPARE(recorder.exitCode(), 0);
    QVERIFY(recorder.readAllStandardOutput().isEmpty());

    int headers = 0;
    const QList<qint64> ids = loggedIds(log, headers);
    QCOMPARE(headers, 1);
    QVERIFY(!ids.contains(-1));
    QDirIterator it(out.filePath("group00001"), {"spect1_*.spc"}, QDir::Files);
    int spectra = 0;
    while (it.hasNext()) {
        QCOMPARE(readAll(it.next()).count('\n'), 1027);
        ++spectra;
    }
    QCOMPARE(spectra, ids.size());
}

void TestRecord::unitUnreachable_data()
{
    QTest::addColumn<QStringList>("extra");
    QTest::newRow("at once") << QStringList{};
    QTest::newRow("within the duration") << QStringList{"--duration", "1.5"};
}

// Nothing listens at the port: exit code 3, no files.
void TestRecord::unitUnreachable()
{
    QFETCH(QStringList, extra);
    QTemporaryDir out;
    QProcess recorder;
    startRecorder(recorder,
                  QStringList{"--device", "tcp:127.0.0.1:1", "--export", out.path(), "--json"} + extra);
    QVERIFY(recorder.waitForFinished(Wait));
    QCOMPARE(recorder.exitCode(), 3);
    QVERIFY(QDir(out.path()).isEmpty());
    const QList<QByteArray> lines = recorder.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(QJsonDocument::fromJson(lines.last()).object().value("event").toString(),
             QStringLiteral("stopped"));
}

QTEST_MAIN(TestRecord)
#include "tst_record.moc"
