// Live logging end to end: the window connected to the unit simulator over TCP writes "meas_log.csv"
// and a spectrum file per logged measurement; both are compared line by line with the records the
// simulator's journal says it sent. Also the missing export folder and the background acquisition.
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QtTest>

#include "../common/sim_journal.h"
#include "../common/unit_simulator.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "../common/log_values.h"
#include "m40_comm.h"
#include "m40_protocol.h"
#include "m41_comm.h"
#include "main_window_probe.h"
#include "mxx_device.h"
#include "recorded_files.h"

namespace
{

const int Wait = 15000;

// Four recorded channels, the same in every row: the simulator spreads each over two channels of each
// detector, so the summed channels hold 30, 30, 36, 36, 100000 (beyond 16 bits), 100000, 2 and 2.
const char *const ReplayCsv =
    "Lat_deg;Lon_deg;DosG_nGyph;Galt_m;GPSFix;Epoch_sec;spc_ch001;spc_ch002;spc_ch003;"
    "spc_ch004\n"
    "49.6111;6.1319;55.5;412.5;1;1551776647;60;72;200000;4\n"
    "49.6121;6.1329;60.25;420.75;0;1551776648;60;72;200000;4\n"
    "49.6131;6.1339;0.00001;398;1;1551776649;60;72;200000;4\n";

QString dateTime(int day, int month, int year, int hour, int minute, int second)
{
    return QString::asprintf("%02d/%02d/%04d;%02d:%02d:%02d", day, month, year, hour, minute, second);
}

// What the files of one logged measurement must hold, built from the record as sent.
struct Expected {
    quint32 group;
    quint32 doseUnit;
    QString line;
    QString spectrumName;
    QStringList spectrum;
};

QStringList spectrumLines(quint32 t1, quint32 t2, const unsigned *counts, float fwhm)
{
    QStringList lines{QString::number(t1), QString::number(t2)};
    for (int i = 0; i < 1024; ++i) {
        lines << QString::number(std::min(counts[i], 65535u));
    }
    lines << fmtF(fwhm < 100 ? fwhm : fwhm / 100, 2) + " 0 3 0";
    return lines;
}

Expected expectDirect(const M40_spect16d &m)
{
    Expected e{m.groupId, m.doseUnitFlag, {}, QString::asprintf("spect1_%06u.spc", m.measId), {}};
    e.line = QStringList{QString::number(qint32(m.measId)),
                         QString::number(m.groupId),
                         dateTime(m.day, m.month, m.year, m.hour, m.minute, m.second),
                         QString::number(m.stabilized),
                         fmtG(m.latitude),
                         fmtG(m.longitude),
                         fmtG(m.gpsAltitude),
                         fmtG(m.doseRate),
                         fmtG(m.barAltitude)}
                 .join(';');
    unsigned counts[1024];
    for (int i = 0; i < 1024; ++i) {
        counts[i] = unsigned(m.spect1.spectrum[i]) + m.spect2.spectrum[i];
    }
    e.spectrum =
        spectrumLines(m.spect1.spectrumTime1 + m.spect2.spectrumTime1,
                      m.spect1.spectrumTime2 + m.spect2.spectrumTime2, counts, (m.fwhm1 + m.fwhm2) / 2);
    return e;
}

Expected expectAir(const M41_frame &f)
{
    Expected e{f.groupId, quint32(f.doseUnitFlag), {}, QString::asprintf("spect_%06u.spc", f.measId), {}};
    e.line = QStringList{QString::number(qint32(f.measId)),
                         QString::number(f.groupId),
                         dateTime(f.day, f.month, f.year, f.hour, f.minute, f.second),
                         QString::number(f.stabilized),
                         fmtF(f.latitude, 6),
                         fmtF(f.longitude, 6),
                         fmtF(f.gpsAltitude, 1) + "m",
                         fmtG(f.doseRate),
                         fmtG(f.barAltitude)}
                 .join(';');
    unsigned counts[1024];
    std::copy(f.spectrum, f.spectrum + 1024, counts);
    e.spectrum = spectrumLines(f.spectrumTime1, f.spectrumTime2, counts, (f.fwhm1 + f.fwhm2) / 2);
    return e;
}

// What a run of logged measurements held, by the intact records the journal shows: a gap in the
// logged numbers, and a group following another with no unlogged measurement between.
struct RunShape {
    bool gap = false;
    bool groupSwitch = false;
};

template <typename Record> RunShape runShape(const QList<Record> &records)
{
    RunShape shape;
    qint64 lastId = -1;
    qint64 lastGroup = -1;
    for (const Record &r : records) {
        if (r.logging) {
            shape.gap |= lastId >= 0 && r.measId > lastId + 1;
            shape.groupSwitch |= lastGroup >= 0 && r.groupId != lastGroup;
        }
        lastId = r.logging ? qint64(r.measId) : -1;
        lastGroup = r.logging ? qint64(r.groupId) : -1;
    }
    return shape;
}

RunShape runShape(const QString &journal, bool direct)
{
    return direct ? runShape(sentPayloads<M40_spect16d>(journal, "event", M40_EVENT_SPECT))
                  : runShape(sentPayloads<M41_frame>(journal, "event", M41_EVENT_FRAME));
}

QString groupFolder(quint32 group)
{
    return QString::asprintf("group%05u", group);
}

int visibleBoxes()
{
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        n += qobject_cast<QMessageBox *>(w) && w->isVisible();
    }
    return n;
}

} // namespace

class TestLogging : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void liveLogging_data();
    void liveLogging();
    void restartWhileRecording_data();
    void restartWhileRecording();
    void missingExportFolder();
    void background();

private:
    // Starts the simulator replaying ReplayCsv and connects a fresh window to it.
    bool connectWindow(SimulatedUnit &sim, MainWindow &w, const QString &mode, int type,
                       const QStringList &extra);
    void clickLogging(MainWindow &w);

    QTemporaryDir dir;
    QString replay;
};

void TestLogging::initTestCase()
{
    T640H_REQUIRE_SIMULATOR();
    replay = dir.filePath("replay.csv");
    QFile f(replay);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(ReplayCsv);
}

bool TestLogging::connectWindow(SimulatedUnit &sim, MainWindow &w, const QString &mode, int type,
                                const QStringList &extra)
{
    if (!sim.start(mode, "tcp", QStringList{"--replay", replay, "--seed", "7"} + extra)) {
        return false;
    }
    MainWindowProbe p(w);
    p.connectionString() = sim.connString;
    w.OnBtnConnectClicked();
    return QTest::qWaitFor(
        [&] { return p.device()->type() == type && p.connState() == MainWindow::Connected; }, Wait);
}

void TestLogging::clickLogging(MainWindow &w)
{
    auto *button = w.findChild<QPushButton *>("btnLogging");
    QVERIFY(button && button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
}

void TestLogging::liveLogging_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("type");
    QTest::newRow("direct") << "detector" << int(M40_DEVICE_TYPE);
    QTest::newRow("air link") << "modem" << int(M41_DEVICE_TYPE);
}

// Two groups logged at 40 measurements a second with one frame in five corrupted on the link (gaps in
// the measurement numbers); the second group starts without an unlogged measurement in between when
// the link allows, and on the direct path with the dose unit switched during the first group.
void TestLogging::liveLogging()
{
    QFETCH(QString, mode);
    QFETCH(int, type);
    QTemporaryDir out;
    SimulatedUnit sim;
    MainWindow w;
    MainWindowProbe p(w);
    p.exportPath() = out.path();
    QVERIFY(connectWindow(sim, w, mode, type, {"--rate", "40", "--fault", "corrupt"}));
    const bool direct = type == M40_DEVICE_TYPE;

    const auto loggedLines = [&] {
        return p.logFile() && p.logFile()->isOpen() ? lines(p.logFile()->fileName()).size() - 1 : 0;
    };
    clickLogging(w);
    // enough lines that the run below always holds the dozen logged measurements it is checked for: 9
    // here, 3 in the second group and the one lost on the link
    QTRY_VERIFY_WITH_TIMEOUT(loggedLines() >= 9, Wait);
    if (direct) {
        // replies are corrupted on the link too: retry until the unit reports the new unit
        M40_params params{};
        for (int i = 0; i < 5 && params.doseUnits == 0; ++i) {
            if (p.m40()->getParams(params) && params.doseUnits == 0) {
                params.doseUnits = 1;
                p.m40()->setParams(params);
                params.doseUnits = 0;
            }
        }
        QCOMPARE(params.doseUnits, 1u);
        const int before = loggedLines();
        QTRY_VERIFY_WITH_TIMEOUT(loggedLines() >= before + 3, Wait);
    }
    // one frame in five is corrupted: soon a logged measurement is lost on the link
    QTRY_VERIFY_WITH_TIMEOUT(runShape(sim.journal, direct).gap, Wait);
    // The unit is told to stop and start again in one go, so that it moves to a new group between
    // two logged measurements; a measurement may still slip in between, so it is tried again.
    const int connId = p.device()->connId();
    for (int attempt = 0; attempt < 5 && !runShape(sim.journal, direct).groupSwitch; ++attempt) {
        const QString log = p.logFile() ? p.logFile()->fileName() : QString();
        for (const int32_t on : {0, 1}) {
            if (direct) {
                M40_logging_enable(connId, on, 0);
            } else {
                M41_transmit_airframe(connId, &on, sizeof on, 0);
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(p.logFile() && p.logFile()->fileName() != log && loggedLines() >= 3, Wait);
    }
    clickLogging(w);
    QTRY_VERIFY_WITH_TIMEOUT(!p.logFile(), Wait);
    w.OnBtnDisconnectClicked();
    QTRY_COMPARE_WITH_TIMEOUT(p.connState(), int(MainWindow::Disconnected), Wait);
    sim.kill();

    // the model: a logged measurement of another group, or after an unlogged one, opens a new log
    std::map<QString, QStringList> expectedFiles;
    int switchedOpen = 0;
    const auto add = [&](bool logged, const Expected &e, bool &open, quint32 &group) {
        if (!logged) {
            open = false;
            return;
        }
        const QString folder = groupFolder(e.group);
        switchedOpen += open && group != e.group;
        // a group's log gets its header once; opened again, it goes on after its lines
        if (!expectedFiles.count(folder + "/meas_log.csv")) {
            expectedFiles[folder + "/meas_log.csv"] = QStringList{
                QString("ID;GroupID;Date;Time;Stabilized;Latitude;Longitude;Altitude[m];DoseRate[%1];"
                        "Bar. altitude")
                    .arg(e.doseUnit ? "nSv/hr" : "nGy/hr")};
        }
        open = true;
        group = e.group;
        expectedFiles[folder + "/meas_log.csv"] << e.line;
        expectedFiles[folder + "/" + e.spectrumName] = e.spectrum;
    };
    bool open = false;
    quint32 group = 0;
    int logged = 0;
    bool overflow = false;
    bool noFix = false;
    if (direct) {
        for (const M40_spect16d &m : sentPayloads<M40_spect16d>(sim.journal, "event", M40_EVENT_SPECT)) {
            add(m.logging, expectDirect(m), open, group);
            logged += m.logging != 0;
            overflow |= m.logging && m.spect1.spectrum[4] + m.spect2.spectrum[4] > 65535;
            noFix |= m.logging && m.gpsStatus != 3;
        }
    } else {
        for (const M41_frame &f : sentPayloads<M41_frame>(sim.journal, "event", M41_EVENT_FRAME)) {
            add(f.logging, expectAir(f), open, group);
            logged += f.logging != 0;
            noFix |= f.logging && f.gpsStatus != 3;
        }
    }
    QVERIFY(logged >= 12);
    QVERIFY(noFix);
    QVERIFY(!direct || overflow);
    QVERIFY(runShape(sim.journal, direct).gap);
    QVERIFY(switchedOpen > 0);
    QStringList names;
    for (const auto &file : expectedFiles) {
        names << file.first;
    }
    QCOMPARE(filesUnder(out.path()), names);
    QVERIFY(names.filter("meas_log.csv").size() >= 2);
    for (const auto &file : expectedFiles) {
        QCOMPARE(lines(out.filePath(file.first)), file.second);
    }
    if (direct) {
        // the unit switched during the first group: its header keeps the unit it was opened with
        const QStringList logs = names.filter("meas_log.csv");
        QVERIFY(lines(out.filePath(logs.first())).first().contains("[nGy/hr]"));
        QVERIFY(lines(out.filePath(logs.last())).first().contains("[nSv/hr]"));
    }
}

void TestLogging::restartWhileRecording_data()
{
    liveLogging_data();
}

// The monitor closed and started again while the unit goes on recording one group: the new window
// goes on in the group's log after the first window's lines, with one header and every measurement
// once and in order.
void TestLogging::restartWhileRecording()
{
    QFETCH(QString, mode);
    QFETCH(int, type);
    const bool direct = type == M40_DEVICE_TYPE;
    QTemporaryDir out;
    SimulatedUnit sim;
    QStringList before;
    QString log;
    {
        MainWindow first;
        MainWindowProbe p(first);
        p.exportPath() = out.path();
        QVERIFY(connectWindow(sim, first, mode, type, {"--rate", "40"}));
        clickLogging(first);
        QTRY_VERIFY_WITH_TIMEOUT(p.logFile() && lines(p.logFile()->fileName()).size() >= 6, Wait);
        log = p.logFile()->fileName();
        // the window goes without stopping the unit, as in a crash or a reboot of the PC
    }
    before = lines(log);
    MainWindow second;
    MainWindowProbe p(second);
    p.exportPath() = out.path();
    p.connectionString() = sim.connString;
    second.OnBtnConnectClicked();
    QTRY_VERIFY_WITH_TIMEOUT(lines(log).size() >= before.size() + 5, Wait);
    clickLogging(second);
    QTRY_VERIFY_WITH_TIMEOUT(!p.logFile(), Wait);
    second.OnBtnDisconnectClicked();
    QTRY_COMPARE_WITH_TIMEOUT(p.connState(), int(MainWindow::Disconnected), Wait);
    sim.kill();

    QStringList want;
    if (direct) {
        for (const M40_spect16d &m : sentPayloads<M40_spect16d>(sim.journal, "event", M40_EVENT_SPECT)) {
            if (m.logging) {
                want << expectDirect(m).line;
            }
        }
    } else {
        for (const M41_frame &f : sentPayloads<M41_frame>(sim.journal, "event", M41_EVENT_FRAME)) {
            if (f.logging) {
                want << expectAir(f).line;
            }
        }
    }
    const QStringList after = lines(log);
    QCOMPARE(after.mid(0, before.size()), before);
    QCOMPARE(after.filter("ID;GroupID").size(), 1);
    QCOMPARE(filesUnder(out.path()).filter("meas_log.csv").size(), 1);
    // Records the first window had not taken from its queue when it closed are gone with it; every
    // line written is one the unit sent, once and in the unit's order.
    int at = 0;
    for (const QString &line : after.mid(1)) {
        const int found = want.indexOf(line, at);
        QVERIFY2(found >= 0, qPrintable("not sent, twice or out of order: " + line));
        at = found + 1;
    }
}

// A missing export folder: one "Cannot create file to save data!" box however many measurements
// arrive while it is open, and the log starts as soon as the folder exists.
void TestLogging::missingExportFolder()
{
    QTemporaryDir out;
    const QString exportPath = out.filePath("later");
    SimulatedUnit sim;
    MainWindow w;
    MainWindowProbe p(w);
    p.exportPath() = exportPath;
    QVERIFY(connectWindow(sim, w, "detector", M40_DEVICE_TYPE, {"--rate", "40"}));

    int most = 0;
    int ticks = 0;
    QString text;
    QTimer watch;
    watch.setInterval(10);
    connect(&watch, &QTimer::timeout, [&] {
        most = std::max(most, visibleBoxes());
        QMessageBox *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            return;
        }
        text = box->text();
        // let measurements arrive under the open box, then create the folder and let them be written
        if (++ticks == 20) {
            QDir().mkdir(exportPath);
        }
        if (ticks > 20 && p.logFile() && p.logFile()->isOpen() &&
            lines(p.logFile()->fileName()).size() >= 4) {
            box->close();
        }
    });
    watch.start();
    clickLogging(w);
    QTRY_VERIFY_WITH_TIMEOUT(ticks > 20 && !QApplication::activeModalWidget(), Wait);
    QCOMPARE(text, QStringLiteral("Cannot create file to save data!"));
    QCOMPARE(most, 1);
    QVERIFY(p.logFile() && p.logFile()->isOpen());
    const QString log = p.logFile()->fileName();
    QVERIFY(log.startsWith(exportPath + "/group"));
    QTRY_VERIFY_WITH_TIMEOUT(lines(log).size() >= 6, Wait);
    clickLogging(w);
    watch.stop();
}

// Ten spectra make the background, the eleventh ends the acquisition; the next new log gets
// "meas_bg.txt". A cancelled acquisition leaves none, and logging refuses a start.
void TestLogging::background()
{
    QTemporaryDir out;
    SimulatedUnit sim;
    MainWindow w;
    MainWindowProbe p(w);
    p.exportPath() = out.path();
    // slow enough that the window, sanitizers and all, takes each spectrum before the next arrives:
    // the cancel below then follows the spectrum it counts
    QVERIFY(connectWindow(sim, w, "detector", M40_DEVICE_TYPE, {"--rate", "20"}));

    const auto logOnce = [&](QString &folder) {
        clickLogging(w);
        QTRY_VERIFY_WITH_TIMEOUT(p.logFile() && lines(p.logFile()->fileName()).size() >= 3, Wait);
        folder = QFileInfo(p.logFile()->fileName()).path();
        clickLogging(w);
        QTRY_VERIFY_WITH_TIMEOUT(!p.logFile(), Wait);
    };

    // refused while logging
    clickLogging(w);
    QTRY_VERIFY_WITH_TIMEOUT(p.logFile() != nullptr, Wait);
    {
        ModalCloser closer;
        w.OnBtnAcquireBgClicked();
        QTRY_COMPARE(closer.seen, QStringList{"Cannot acquire background while logging!"});
    }
    QVERIFY(!p.bgAcquiring());
    clickLogging(w);
    QTRY_VERIFY_WITH_TIMEOUT(!p.logFile(), Wait);

    // cancelled: the progress window goes, no background file
    w.OnBtnAcquireBgClicked();
    QVERIFY(p.bgAcquiring());
    auto *progress = w.findChild<QProgressDialog *>();
    QVERIFY(progress && progress->isVisible());
    QCOMPARE(progress->labelText(), QStringLiteral("Acquaring background spectra. Please wait..."));
    progress->setMinimumDuration(0);
    // the user cancels after two spectra: queued behind the window's own slot, so it runs right
    // after the window took each spectrum however many wait in the queue
    bool cancelled = false;
    const QMetaObject::Connection cancel = connect(
        p.m40().data(), &M40Protocol::spectrumData, &w,
        [&] {
            if (!cancelled && p.bgCount() >= 2) {
                cancelled = true;
                progress->cancel();
            }
        },
        Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(!p.bgAcquiring(), Wait);
    disconnect(cancel);
    QVERIFY(cancelled);
    // the cancel after the second spectrum stops the acquisition at the next one
    QCOMPARE(p.bgCount(), 2);
    QVERIFY(!w.findChild<QProgressDialog *>());
    QString folder;
    logOnce(folder);
    QVERIFY(QFile::exists(folder + "/meas_log.csv"));
    QVERIFY(!QFile::exists(folder + "/meas_bg.txt"));

    // completed: the mean of ten, square-rooted above 30
    w.OnBtnAcquireBgClicked();
    w.findChild<QProgressDialog *>()->setMinimumDuration(0);
    QTRY_VERIFY_WITH_TIMEOUT(!p.bgAcquiring(), Wait);
    QCOMPARE(p.bgCount(), 10);
    QVERIFY(!w.findChild<QProgressDialog *>()->isVisible());
    logOnce(folder);
    QStringList bg = lines(folder + "/meas_bg.txt");
    QCOMPARE(bg.size(), 1024);
    QCOMPARE(bg.mid(0, 9), (QStringList{"30", "30", "6", "6", "316.228", "316.228", "2", "2", "0"}));
    QCOMPARE(bg.count("0"), 1024 - 8);
    // each new log gets it again
    logOnce(folder);
    QVERIFY(QFile::exists(folder + "/meas_bg.txt"));
}

QTEST_MAIN(TestLogging)
#include "tst_logging.moc"
