// The log download end to end: the window and its download dialog against the unit simulator with a
// preloaded log; the files written are compared with the entries the simulator's journal says it sent.
#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include "../common/sim_journal.h"
#include "../common/unit_simulator.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "../common/log_values.h"
#include "download_dialog.h"
#include "m40_comm.h"
#include "m40_protocol.h"
#include "main_window_probe.h"
#include "map_view.h"
#include "mxx_device.h"
#include "recorded_files.h"

namespace
{

// Milliseconds allowed for each wait: the connection, the dialog's start button becoming enabled,
// or the dialog closing.
const int Wait = 15000;

// The files the download must leave for these entries, in the order read.
std::map<QString, QStringList> expectedFiles(const QList<M40_log_spect_entry> &entries)
{
    // Keyed by path relative to the export folder; std::map keeps the keys sorted, which
    // compareFiles relies on when it lists names.
    std::map<QString, QStringList> files;
    // Starts at -1 so that the first entry, whatever its group, opens a new log with its header
    // line.
    qint64 group = -1;
    for (const M40_log_spect_entry &entry : entries) {
        const M40_spect16d &m = entry.spect;
        const QString folder = QString::asprintf("group%05u/", m.groupId);
        // A new header is written each time the group id changes between consecutive entries, and
        // its unit follows doseUnitFlag of that group's first entry.
        if (m.groupId != group) {
            files[folder + "meas_log.csv"] = QStringList{
                QString(
                    "ID;GroupID;Date;Time;Stabilized;Latitude;Longitude;Altitude;DoseRate[%1];Bar. Altitude")
                    .arg(m.doseUnitFlag ? "nSv/hr" : "nGy/hr")};
            group = m.groupId;
        }
        // One semicolon-separated row per entry, appended under the header of its group; the date
        // is day/month/year.
        files[folder + "meas_log.csv"]
            << QStringList{QString::number(m.measId),
                           QString::number(m.groupId),
                           QString::asprintf("%02d/%02d/%04d", m.day, m.month, m.year),
                           QString::asprintf("%02d:%02d:%02d", m.hour, m.minute, m.second),
                           QString::number(m.stabilized),
                           fmtF(m.latitude, 6),
                           fmtF(m.longitude, 6),
                           fmtF(m.gpsAltitude, 1),
                           fmtG(m.doseRate),
                           fmtG(m.barAltitude)}
                   .join(';');
        // The two half spectra are summed: the times are truncated to 32 bits, and each of the
        // 1024 channels is capped at 65535, so 40000 + 30000 is written as 65535.
        QStringList spect{QString::number(quint32(m.spect1.spectrumTime1 + m.spect2.spectrumTime1)),
                          QString::number(quint32(m.spect1.spectrumTime2 + m.spect2.spectrumTime2))};
        for (int i = 0; i < 1024; ++i) {
            spect << QString::number(std::min(unsigned(m.spect1.spectrum[i]) + m.spect2.spectrum[i], 65535u));
        }
        // The two widths are averaged; an average of 100 or more is taken as hundredths, so 1234
        // and 1236 give 1235 and are written as 12.35, while 5.5 stays 5.50.
        const float fwhm = (m.fwhm1 + m.fwhm2) / 2;
        spect << fmtF(fwhm < 100 ? fwhm : fwhm / 100, 2) + " 0 3 0";
        files[folder + QString::asprintf("spect_%06u.spc", m.measId)] = spect;
    }
    return files;
}

// Fails unless the files under root are exactly the expected names plus extra, and each expected
// file holds exactly the given lines.
void compareFiles(const QString &root, const std::map<QString, QStringList> &expected, QStringList extra = {})
{
    QStringList names = std::move(extra);
    for (const auto &file : expected) {
        names << file.first;
    }
    // Sorted so that the extra names fall in place among the map's already sorted keys.
    names.sort();
    QCOMPARE(filesUnder(root), names);
    for (const auto &file : expected) {
        QCOMPARE(lines(root + "/" + file.first), file.second);
    }
}

// Returns the dialog's 20 group boxes in order; the first is named "checkBox" and the rest
// "checkBox_2" to "checkBox_20". A box that is not found comes back as null.
QList<QCheckBox *> groupBoxes(QWidget *dialog)
{
    QList<QCheckBox *> boxes;
    for (int n = 1; n <= 20; ++n) {
        boxes << dialog->findChild<QCheckBox *>(n == 1 ? QString("checkBox") : QString("checkBox_%1").arg(n));
    }
    return boxes;
}

} // namespace

// Drives the main window and its download dialog against the simulator and checks the files
// written, the progress bar, the group boxes and the messages shown.
class TestDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void downloadAll();
    void interrupted_data();
    void interrupted();
    void refusals();
    void logCannotBeCreated();
    void noData();

private:
    // Starts the simulator as a detector over TCP with a fixed seed and rate, followed by the
    // extra options, then clicks connect. Returns false if the simulator fails to start or the
    // window does not reach Connected with an M40 device within Wait.
    bool connectWindow(SimulatedUnit &sim, MainWindow &w, const QStringList &extra);
};

void TestDownload::initTestCase()
{
    T640H_REQUIRE_SIMULATOR();
}

bool TestDownload::connectWindow(SimulatedUnit &sim, MainWindow &w, const QStringList &extra)
{
    if (!sim.start("detector", "tcp", QStringList{"--seed", "11", "--rate", "5"} + extra)) {
        return false;
    }
    MainWindowProbe p(w);
    p.connectionString() = sim.connString;
    w.OnBtnConnectClicked();
    return QTest::qWaitFor(
        [&] { return p.device()->type() == M40_DEVICE_TYPE && p.connState() == MainWindow::Connected; },
        Wait);
}

// "Download" with 22 groups stored (the unit keeps the last 20): every box ticked, every entry in its
// group folder, an old log replaced while other files stay, a track point per entry with a fix.
void TestDownload::downloadAll()
{
    QTemporaryDir out;
    SimulatedUnit sim;
    MainWindow w;
    MainWindowProbe p(w);
    p.exportPath() = out.path();
    // The unit holds 22 groups of 4 entries, but only the last 20 groups are expected to be
    // offered.
    QVERIFY(connectWindow(sim, w, {"--groups", "22", "--entries", "4"}));

    // the second kept group already has an older download
    M40_log_group_info info{};
    QVERIFY(p.m40()->getGroupInfo(info));
    QCOMPARE(info.groupCount, 20u);
    M40_log_spect_entry first{};
    // The test's own read of the first entry of the second kept group also goes to the journal, so
    // it is dropped again below.
    QVERIFY(p.m40()->spectEntry(int(info.firstEntry[1]), first));
    const QString old = QString::asprintf("group%05u", first.spect.groupId);
    QVERIFY(QDir(out.path()).mkdir(old));
    QFile junk(out.filePath(old + "/meas_log.csv"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    // This content must be gone afterwards: compareFiles expects only the rows of the new
    // download.
    junk.write("old;log\n1;2;3\n");
    junk.close();
    // An empty file that the download must leave in place; it is passed to compareFiles as an
    // extra name.
    QFile other(out.filePath(old + "/spect_999999.spc"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();

    QStringList texts;
    int checked = 0;
    int progress = -1;
    int progressMax = -1;
    bool started = false;
    // OnBtnDownloadClicked blocks while the dialog is modal, so the test acts from this timer. The
    // started flag makes it act once, and only after the start button is enabled.
    QTimer driver;
    driver.setInterval(20);
    connect(&driver, &QTimer::timeout, [&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<DownloadDialog *>(top);
            auto *start = dialog ? dialog->findChild<QPushButton *>("btn_start") : nullptr;
            if (started || !start || !start->isEnabled()) {
                continue;
            }
            started = true;
            for (QCheckBox *box : groupBoxes(dialog)) {
                checked += box->isChecked() && box->isEnabled();
                texts << box->text();
            }
            auto *bar = dialog->findChild<QProgressBar *>("progressBar");
            // The bar is read after the click returns, and the comparisons below expect it to be
            // full by then.
            QTest::mouseClick(start, Qt::LeftButton);
            progress = bar->value();
            progressMax = bar->maximum();
        }
    });
    driver.start();
    w.OnBtnDownloadClicked();
    driver.stop();
    QVERIFY(started);

    // Every box of the 20 kept groups is ticked and enabled when the dialog opens.
    QCOMPARE(checked, 20);
    QCOMPARE(texts.at(0),
             QString::asprintf("%02u/%02u/%u %02u:%02u:%02u - 4 record(s)", info.day[0], info.month[0],
                               info.year[0], info.hour[0], info.minute[0], info.second[0]));
    // 20 groups × 4 entries give a maximum of 80.
    QCOMPARE(progressMax, 80);
    QCOMPARE(progress, 80);

    const QList<M40_log_spect_entry> entries =
        sentPayloads<M40_log_spect_entry>(sim.journal, "reply", 8023 + 1000);
    // 80 entries read by the download plus the one the test read itself, which mid(1) drops.
    QCOMPARE(entries.size(), 80 + 1);
    compareFiles(out.path(), expectedFiles(entries.mid(1)), {old + "/spect_999999.spc"});
    int fixes = 0;
    for (const M40_log_spect_entry &e : entries.mid(1)) {
        // A gpsStatus of 3 counts as a fix, and the track gets one point per fix. The range check
        // ensures the data has entries both with and without a fix.
        fixes += e.spect.gpsStatus == 3;
    }
    QVERIFY(fixes > 0 && fixes < 80);
    QCOMPARE(w.findChild<TMapView *>("MapView")->getTrackLen(), fixes);
}

void TestDownload::interrupted_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("cancelled") << true;
    QTest::newRow("log erased under it") << false;
}

// Two of the groups ticked; as soon as events run during the download the user cancels, or the unit's
// log is erased so the remaining entries cannot be read (skipped without a message while the progress
// goes on to the end).
void TestDownload::interrupted()
{
    QFETCH(bool, cancel);
    QTemporaryDir out;
    SimulatedUnit sim;
    MainWindow w;
    MainWindowProbe p(w);
    // 3 groups × 400 entries, so the bar's maximum below is 1200.
    QVERIFY(connectWindow(sim, w, {"--groups", "3", "--entries", "400"}));
    auto *map = w.findChild<TMapView *>("MapView");

    DownloadDialog dialog(&w, p.m40(), map, out.path());
    dialog.show();
    auto *start = dialog.findChild<QPushButton *>("btn_start");
    auto *bar = dialog.findChild<QProgressBar *>("progressBar");
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), Wait);
    const QList<QCheckBox *> boxes = groupBoxes(&dialog);
    QCOMPARE(bar->maximum(), 1200);
    // With every box cleared, start is disabled and the maximum drops to 0; one ticked group gives
    // 400.
    for (QCheckBox *box : boxes) {
        box->setChecked(false);
    }
    QVERIFY(!start->isEnabled());
    QCOMPARE(bar->maximum(), 0);
    boxes[1]->setChecked(true);
    QVERIFY(start->isEnabled());
    QCOMPARE(bar->maximum(), 400);
    boxes[2]->setChecked(true);
    // Only three groups are stored, so the fourth box stays disabled.
    QVERIFY(!boxes[3]->isEnabled());

    bool interrupted = false;
    QTimer interrupt;
    // With a zero interval the timer fires whenever events are processed during the download. It
    // acts once, and only after the bar has moved off 0.
    interrupt.setInterval(0);
    connect(&interrupt, &QTimer::timeout, [&] {
        if (bar->value() == 0 || interrupted) {
            return;
        }
        interrupted = true;
        if (cancel) {
            QTest::mouseClick(dialog.findChild<QPushButton *>("btn_cancel"), Qt::LeftButton);
        } else {
            QVERIFY(p.m40()->resetLog(1, 1));
        }
    });
    interrupt.start();
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(interrupted);
    // The dialog is accepted in both rows, whether cancelled or with the log erased.
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    const QList<M40_log_spect_entry> entries =
        sentPayloads<M40_log_spect_entry>(sim.journal, "reply", 8023 + 1000);
    QVERIFY(!entries.isEmpty() && entries.size() < 800);
    // A cancel leaves the bar at the count actually read; after the erase, the skipped entries
    // still advance it to 800.
    QCOMPARE(bar->value(), cancel ? entries.size() : 800);
    compareFiles(out.path(), expectedFiles(entries));
    int fixes = 0;
    for (const M40_log_spect_entry &e : entries) {
        fixes += e.spect.gpsStatus == 3;
    }
    QCOMPARE(map->getTrackLen(), fixes);
}

// The command's checks, in their order, and nothing started when one fails.
void TestDownload::refusals()
{
    MainWindow w;
    MainWindowProbe p(w);
    {
        // The window checks for a connection first, so an unconnected window shows only that
        // message.
        ModalCloser closer;
        w.OnBtnDownloadClicked();
        QCOMPARE(closer.seen, QStringList{"Device not connected!"});
    }
    SimulatedUnit sim;
    QVERIFY(connectWindow(sim, w, {"--groups", "1", "--entries", "2"}));
    ModalCloser closer;
    w.OnBtnDownloadClicked();
    // A fresh window has no export path, so once connected this is the check that fails.
    QCOMPARE(closer.seen, QStringList{"No export path defined!"});
}

// An export folder that does not exist: one message per group, and the download goes on to the end.
void TestDownload::logCannotBeCreated()
{
    QTemporaryDir out;
    SimulatedUnit sim;
    MainWindow w;
    MainWindowProbe p(w);
    QVERIFY(connectWindow(sim, w, {"--groups", "2", "--entries", "3"}));
    // The export folder does not exist, so creating each group's log fails.
    DownloadDialog dialog(&w, p.m40(), w.findChild<TMapView *>("MapView"), out.filePath("missing"));
    dialog.show();
    auto *start = dialog.findChild<QPushButton *>("btn_start");
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), Wait);
    ModalCloser closer;
    QTest::mouseClick(start, Qt::LeftButton);
    // One message per group: two groups give two messages.
    QCOMPARE(closer.seen,
             (QStringList{"Cannot create file to save data!", "Cannot create file to save data!"}));
    // 2 groups × 3 entries, all counted despite the failures.
    QCOMPARE(dialog.findChild<QProgressBar *>("progressBar")->value(), 6);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(filesUnder(out.path()).isEmpty());
}

void TestDownload::noData()
{
    SimulatedUnit sim;
    MainWindow w;
    MainWindowProbe p(w);
    // No groups option is given; the test expects the unit to report an empty log.
    QVERIFY(connectWindow(sim, w, {}));
    DownloadDialog dialog(&w, p.m40(), nullptr, "/nonexistent");
    dialog.show();
    ModalCloser closer;
    // The dialog closes itself after the message, rejected, without the start button being
    // clicked.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), Wait);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(closer.seen.filter("No data stored!").size(), 1);
    for (QCheckBox *box : groupBoxes(&dialog)) {
        QVERIFY(!box->isEnabled());
    }
}

QTEST_MAIN(TestDownload)
#include "tst_download.moc"
