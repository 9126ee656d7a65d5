// The window against a unit on a bad link: every fault the simulator can play, on both live paths and
// during the log download. Whatever the link does, the window must not hang or crash, must show the
// state the link is really in, and every logged measurement that arrived intact must be on disk once,
// in the order it came.
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include "../common/unit_simulator.h"

#include <memory>

#include "download_dialog.h"
#include "faults_fixture.h"
#include "m40_comm.h"
#include "m40_protocol.h"
#include "m41_comm.h"
#include "main_window_probe.h"
#include "map_view.h"
#include "mxx_device.h"

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void liveLink_data();
    void liveLink();
    void download_data();
    void download();
};

void TestFaults::initTestCase()
{
    T640H_REQUIRE_SIMULATOR();
}

void TestFaults::liveLink_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("options");
    // split pieces go out a millisecond apart: a detector record takes a fifth of a second
    const QList<QPair<const char *, QStringList>> faults{
        {"split", {"--fault", "split", "--rate", "4"}},
        {"garbage", {"--fault", "garbage"}},
        {"corrupt", {"--fault", "corrupt"}},
        // the identification probe is answered busy too: slow enough for it to be repeated
        {"busy", {"--fault", "busy", "--rate", "4"}},
        {"drop", {"--fault", "drop"}},
        {"slow", {"--fault", "slow"}},
        {"split, garbage and corrupt",
         {"--fault", "split", "--fault", "garbage", "--fault", "corrupt", "--rate", "4"}},
        {"hangup", {"--fault", "hangup-after=30"}},
    };
    for (const char *mode : {"detector", "modem"}) {
        for (const auto &fault : faults) {
            QTest::addRow("%s %s", mode, fault.first) << QString(mode) << fault.second;
        }
    }
}

// Logs a run of measurements through the fault, then stops logging and disconnects; with hang-up the
// unit goes away in the middle of the log.
void TestFaults::liveLink()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, options);
    const bool hangup = options.filter("hangup").size() > 0;
    QTemporaryDir out;
    SimulatedUnit sim;
    MainWindow w;
    MainWindowProbe p(w);
    ModalCloser closer;
    p.exportPath() = out.path();
    const QStringList rate = options.contains("--rate") ? QStringList{} : QStringList{"--rate", "20"};
    QVERIFY(sim.start(mode, "tcp", rate + options));
    QVERIFY(connectWindow(w, sim.connString));
    QCOMPARE(statusText(w), QStringLiteral("Connected"));

    QVERIFY(setUnitLogging(w, true));
    if (hangup) {
        QTRY_VERIFY_WITH_TIMEOUT(isDown(statusText(w)), FaultWait);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(loggedLines(p) >= 8, FaultWait);
        QVERIFY(setUnitLogging(w, false));
        w.OnBtnDisconnectClicked();
        QTRY_COMPARE_WITH_TIMEOUT(statusText(w), QStringLiteral("Disconnected"), FaultWait);
    }
    QVERIFY(!w.findChild<QPushButton *>("btnDisconnect")->isEnabled());
    QVERIFY(w.findChild<QPushButton *>("btnConnect")->isEnabled());
    sim.kill();

    const int code = mode == "modem" ? int(M41_EVENT_FRAME) : int(M40_EVENT_SPECT);
    const QList<quint32> sent = loggedMeasurementsSent(sim.journal, code);
    QVERIFY(sent.size() >= (hangup ? 1 : 8));
    const RecordedLogs logs = readRecordedLogs(out.path());
    QVERIFY2(logs.complete, qPrintable(logs.problem));
    QVERIFY2(logs.ids == sent, qPrintable(difference(logs.ids, sent)));
    QVERIFY2(logs.spectra == sent, qPrintable(difference(logs.spectra, sent)));
    QCOMPARE(closer.seen, QStringList{});
}

void TestFaults::download_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("entries");
    QTest::addColumn<bool>("everyEntry"); // no reply is lost or spoiled
    QTest::newRow("split") << QStringList{"--fault", "split"} << 10 << true;
    QTest::newRow("garbage") << QStringList{"--fault", "garbage"} << 40 << true;
    QTest::newRow("busy") << QStringList{"--fault", "busy"} << 40 << true;
    // a reply spoiled or lost costs its four-second time-out
    QTest::newRow("corrupt") << QStringList{"--fault", "corrupt"} << 6 << false;
    QTest::newRow("drop") << QStringList{"--fault", "drop"} << 5 << false;
    // a slow unit answers each entry just inside its time-out
    QTest::newRow("slow") << QStringList{"--fault", "slow"} << 1 << true;
    // more entries than the link can carry before the hang-up two seconds after connecting, however
    // fast the window and the disk are
    const QStringList hangup{"--fault", "hangup-after=40", "--rate", "20", "--log-capacity", "40000"};
    QTest::newRow("hangup") << hangup << 40000 << false;
}

// Every entry of one stored group through the fault. An entry whose reply is lost or spoiled is
// skipped; each one read is written once, in order; after a hang-up the rest fail at once.
void TestFaults::download()
{
    QFETCH(QStringList, options);
    QFETCH(int, entries);
    QFETCH(bool, everyEntry);
    const bool hangup = options.filter("hangup").size() > 0;
    QTemporaryDir out;
    SimulatedUnit sim;
    MainWindow w;
    MainWindowProbe p(w);
    const QStringList rate = options.contains("--rate") ? QStringList{} : QStringList{"--rate", "2"};
    QVERIFY(sim.start("detector", "tcp",
                      QStringList{"--groups", "1", "--entries", QString::number(entries)} + rate + options));
    QVERIFY(connectWindow(w, sim.connString));

    // a summary lost on the link reads as "No data stored!": the user opens the dialog again
    std::unique_ptr<DownloadDialog> dialog;
    for (int attempt = 0; attempt < 3 && !dialog; ++attempt) {
        auto opened =
            std::make_unique<DownloadDialog>(&w, p.m40(), w.findChild<TMapView *>("MapView"), out.path());
        opened->show();
        ModalCloser noData;
        auto *button = opened->findChild<QPushButton *>("btn_start");
        QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled() || !opened->isVisible(), FaultWait);
        if (button->isEnabled()) {
            dialog = std::move(opened);
        }
    }
    QVERIFY(dialog);
    auto *start = dialog->findChild<QPushButton *>("btn_start");
    auto *bar = dialog->findChild<QProgressBar *>("progressBar");
    QCOMPARE(bar->maximum(), entries);
    ModalCloser closer;
    QTest::mouseClick(start, Qt::LeftButton);
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(bar->value(), entries);
    if (hangup) {
        QTRY_VERIFY_WITH_TIMEOUT(isDown(statusText(w)), FaultWait);
    } else {
        QCOMPARE(statusText(w), QStringLiteral("Connected"));
    }
    sim.kill();

    const QList<quint32> read = logEntriesSent(sim.journal);
    const RecordedLogs logs = readRecordedLogs(out.path());
    QVERIFY2(logs.complete, qPrintable(logs.problem));
    QVERIFY2(logs.ids == read, qPrintable(difference(logs.ids, read)));
    QVERIFY2(logs.spectra == read, qPrintable(difference(logs.spectra, read)));
    if (everyEntry) {
        QCOMPARE(read.size(), entries);
    }
    if (hangup) {
        QVERIFY2(!read.isEmpty() && read.size() < entries, qPrintable(QString::number(read.size())));
    }
    QCOMPARE(closer.seen, QStringList{});
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
