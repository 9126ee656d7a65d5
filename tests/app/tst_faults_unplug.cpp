// The unit unplugged in the middle of the window's work: the simulator killed while the window logs,
// downloads or reads the parameters, over TCP and over a pseudo-terminal (whose master goes with it).
// The window must come back to a state that says so, and the files hold every line written before,
// each one whole.
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include "../common/unit_simulator.h"

#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

#include <sys/types.h>
#include <unistd.h>

#include "download_dialog.h"
#include "faults_fixture.h"
#include "m40_comm.h"
#include "main_window_probe.h"
#include "map_view.h"

namespace
{

// The bytes of a file, for comparing what it held before and after.
QByteArray contents(const QString &fileName)
{
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// This process's children: the simulator.
QList<pid_t> childProcesses()
{
    QList<pid_t> pids;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(::getpid());
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (const QByteArray &pid : contents(tasks + "/" + task + "/children").split(' ')) {
            if (pid.toInt() > 0) {
                pids << pid.toInt();
            }
        }
    }
    return pids;
}

bool isPrefix(const QList<quint32> &head, const QList<quint32> &all)
{
    return head.size() <= all.size() && all.mid(0, head.size()) == head;
}

} // namespace

class TestFaultsUnplug : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void unplug_data();
    void unplug();
};

void TestFaultsUnplug::initTestCase()
{
    T640H_REQUIRE_SIMULATOR();
}

void TestFaultsUnplug::unplug_data()
{
    QTest::addColumn<QString>("work");
    QTest::addColumn<QString>("transport");
    for (const char *transport : {"tcp", "pty"}) {
        for (const char *work : {"logging", "download", "parameters"}) {
            QTest::addRow("%s over %s", work, transport) << QString(work) << QString(transport);
        }
    }
}

void TestFaultsUnplug::unplug()
{
    QFETCH(QString, work);
    QFETCH(QString, transport);
    QTemporaryDir out;
    SimulatedUnit sim;
    MainWindow w;
    MainWindowProbe p(w);
    p.exportPath() = out.path();
    // over a serial line the unit is identified only if it leaves the line quiet now and then
    QStringList options{"--rate", transport == "pty" ? "4" : "20"};
    if (work == "download") {
        options << "--groups"
                << "1"
                << "--entries"
                << "3000";
    } else if (work == "parameters") {
        // the reply comes shortly before the time-out: time enough to pull the plug meanwhile
        options << "--fault"
                << "slow";
    }
    QVERIFY(sim.start("detector", transport, options));
    QVERIFY(connectWindow(w, sim.connString));
    // boxes only: the download's own wait window comes and goes by itself
    std::unique_ptr<ModalCloser> closer;

    if (work == "logging") {
        closer = std::make_unique<ModalCloser>();
        QVERIFY(setUnitLogging(w, true));
        QTRY_VERIFY_WITH_TIMEOUT(loggedLines(p) >= 3, FaultWait);
        const QString log = p.logFile()->fileName();
        const QByteArray before = contents(log);
        sim.kill();
        QTRY_VERIFY_WITH_TIMEOUT(isDown(statusText(w)), FaultWait);
        QVERIFY(contents(log).startsWith(before));
        const RecordedLogs logs = readRecordedLogs(out.path());
        QVERIFY2(logs.complete, qPrintable(logs.problem));
        // what was in flight when the line went may be lost, nothing else
        const QList<quint32> sent = loggedMeasurementsSent(sim.journal, M40_EVENT_SPECT);
        QVERIFY(isPrefix(logs.ids, sent));
        QVERIFY(sent.size() - logs.ids.size() <= 2);
        QCOMPARE(logs.spectra, logs.ids);
        QCOMPARE(closer->seen, QStringList{});
    } else if (work == "download") {
        DownloadDialog dialog(&w, p.m40(), w.findChild<TMapView *>("MapView"), out.path());
        dialog.show();
        auto *start = dialog.findChild<QPushButton *>("btn_start");
        auto *bar = dialog.findChild<QProgressBar *>("progressBar");
        QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), FaultWait);
        closer = std::make_unique<ModalCloser>();
        QTimer plug;
        plug.setInterval(0);
        connect(&plug, &QTimer::timeout, [&] {
            if (bar->value() > 10) {
                plug.stop();
                sim.kill();
            }
        });
        plug.start();
        QTest::mouseClick(start, Qt::LeftButton);

        // the entries after the plug was pulled fail at once and are skipped
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(bar->value(), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(isDown(statusText(w)), FaultWait);
        const RecordedLogs logs = readRecordedLogs(out.path());
        QVERIFY2(logs.complete, qPrintable(logs.problem));
        const QList<quint32> read = logEntriesSent(sim.journal);
        QVERIFY(logs.ids.size() > 10 && logs.ids.size() < 3000);
        QVERIFY(isPrefix(logs.ids, read));
        QVERIFY(read.size() - logs.ids.size() <= 1);
        QCOMPARE(logs.spectra, logs.ids);
        QCOMPARE(closer->seen, QStringList{});
    } else {
        closer = std::make_unique<ModalCloser>();
        // the command holds the window's thread until its reply or time-out: pull the plug from aside
        std::thread plug([children = childProcesses()] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            for (pid_t child : children) {
                ::kill(child, SIGKILL);
            }
        });
        w.OnBtnParamsClicked();
        plug.join();
        QCOMPARE(closer->seen, QStringList{"Cannot read device parameters!"});
        QTRY_VERIFY_WITH_TIMEOUT(isDown(statusText(w)), FaultWait);
    }
    QVERIFY(w.findChild<QPushButton *>("btnConnect")->isEnabled());
    QVERIFY(!w.findChild<QPushButton *>("btnDisconnect")->isEnabled());
}

QTEST_MAIN(TestFaultsUnplug)
#include "tst_faults_unplug.moc"
