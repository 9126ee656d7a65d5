// The whole program against the unit simulator: how many measurements a second the window absorbs
// with every display on and logging active, whether it keeps up with a fixed rate, and its resident
// memory over a long recording. Figures are printed, never asserted.
//
//   bench_window [--seconds S] [--rate HZ] [--records N] [--no-map]
//
// First the simulator runs at HZ (default 130) for S seconds (default 20): how many of the records
// sent reached the window; then it continues at HZ until N records (default 86400), reporting the
// resident memory along the way; last it runs at --rate max for S seconds: the rate the window
// handled and its cost per record in user-interface thread CPU time.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QResource>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "app_identity.h"
#include "m40_protocol.h"
#include "main_window.h"

// The window's members a benchmark needs (the window names this class its friend).
class MainWindowProbe
{
public:
    explicit MainWindowProbe(MainWindow &window) : w(window) {}
    QString &connectionString() { return w.connectionString; }
    QSharedPointer<M40Protocol> m40() const { return w.m40Protocol; }

private:
    MainWindow &w;
};

namespace
{

// CPU time of the calling (user-interface) thread: on a shared machine it measures the window's own
// cost per record, whatever else runs.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

// The simulator at a given rate; the first line it prints names its port.
class Sim
{
public:
    bool start(const QString &rate)
    {
        const QString sim = qEnvironmentVariable("T640H_SIM", QStringLiteral(T640H_BINARY_DIR "/t640h-sim"));
        process.start(sim, {QStringLiteral("--mode"), QStringLiteral("detector"), QStringLiteral("--tcp"),
                            QStringLiteral("0"), QStringLiteral("--rate"), rate});
        if (!process.waitForStarted(5000)) {
            return false;
        }
        for (int i = 0; i < 100 && !process.canReadLine(); ++i) {
            process.waitForReadyRead(100);
        }
        const QByteArray line = process.readLine().trimmed();
        connString = QStringLiteral("tcp:127.0.0.1:") + QString::fromLatin1(line.mid(5));
        return line.startsWith("PORT ");
    }
    ~Sim()
    {
        process.kill();
        process.waitForFinished(3000);
    }
    QString connString;

private:
    QProcess process;
};

QString argValue(const QStringList &args, const QString &name, const QString &fallback)
{
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

} // namespace

class Bench
{
public:
    Bench(MainWindow &window) : w(window), p(window)
    {
        QObject::connect(p.m40().data(), &M40Protocol::spectrumData, [this] { ++received; });
    }

    // Connects to a new simulator run and starts the unit's logging.
    bool connectTo(Sim &sim)
    {
        p.connectionString() = sim.connString;
        button("btnConnect")->click();
        if (!QTest::qWaitFor([&] { return button("btnLogging")->isEnabled(); }, 10000)) {
            return false;
        }
        button("btnLogging")->click();
        return QTest::qWaitFor([&] { return button("btnLogging")->text() == QLatin1String("Stop logging"); },
                               10000);
    }

    bool disconnect()
    {
        button("btnDisconnect")->click();
        return QTest::qWaitFor(
            [&] {
                return w.findChild<QLabel *>(QStringLiteral("lblStatus"))->text() ==
                       QLatin1String("Disconnected");
            },
            10000);
    }

    // Records the window handled during the next `ms` milliseconds; cpuSeconds is the
    // user-interface thread's CPU time spent meanwhile.
    qint64 runFor(int ms)
    {
        const qint64 start = received;
        const double cpuStart = threadCpuSeconds();
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        cpuSeconds = threadCpuSeconds() - cpuStart;
        return received - start;
    }

    qint64 received = 0;
    double cpuSeconds = 0;

private:
    QPushButton *button(const char *name) { return w.findChild<QPushButton *>(QString::fromLatin1(name)); }

    MainWindow &w;
    MainWindowProbe p;
};

int main(int argc, char *argv[])
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int seconds = argValue(args, QStringLiteral("--seconds"), QStringLiteral("20")).toInt();
    const QString rate = argValue(args, QStringLiteral("--rate"), QStringLiteral("130"));
    const qint64 records = argValue(args, QStringLiteral("--records"), QStringLiteral("86400")).toLongLong();

    QDir::setCurrent(home.path());
    t640hSetIdentity();
    QResource::registerResource(QStringLiteral(T640H_BINARY_DIR "/data/res.dat"));
    QDir(home.path()).mkdir(QStringLiteral("export"));
    {
        QSettings settings;
        if (!args.contains(QStringLiteral("--no-map"))) {
            settings.setValue(QStringLiteral("MapPath"),
                              QStringLiteral(T640H_SOURCE_DIR "/resources/maps/luxembourg.png"));
        }
        settings.setValue(QStringLiteral("ExportPath"), home.filePath(QStringLiteral("export")));
        settings.setValue(QStringLiteral("TrackR"), 6.0);
    }

    MainWindow w;
    w.resize(1500, 950);
    w.show();
    Bench bench(w);
    std::printf("resident memory at start: %ld KiB\n", residentKiB());

    Sim sim;
    if (!sim.start(rate) || !bench.connectTo(sim)) {
        std::printf("could not connect to the simulator\n");
        return 1;
    }
    const qint64 kept = bench.runFor(seconds * 1000);
    std::printf("rate %s: %lld of %.0f records sent in %d s reached the window (%.1f records/s, %.2f ms of "
                "user-interface thread CPU each)\n",
                qPrintable(rate), kept, rate.toDouble() * seconds, seconds, double(kept) / seconds,
                1000.0 * bench.cpuSeconds / double(kept));
    std::fflush(stdout);

    QElapsedTimer timer;
    timer.start();
    qint64 nextReport = 10000;
    while (bench.received < records) {
        bench.runFor(1000);
        if (bench.received >= nextReport) {
            std::printf("%lld records: resident memory %ld KiB (%.0f s)\n", bench.received, residentKiB(),
                        timer.elapsed() / 1000.0);
            std::fflush(stdout);
            nextReport += 10000;
        }
    }
    std::printf("after %lld records: resident memory %ld KiB\n", bench.received, residentKiB());
    if (!bench.disconnect()) {
        std::printf("the window did not report the disconnection\n");
        return 1;
    }

    // last, because a unit faster than the window leaves a backlog that only ends with the program
    Sim fastest;
    if (!fastest.start(QStringLiteral("max")) || !bench.connectTo(fastest)) {
        std::printf("could not connect to the simulator\n");
        return 1;
    }
    const qint64 n = bench.runFor(seconds * 1000);
    std::printf("rate max: %lld records in %d s = %.1f records/s absorbed; %.2f ms of user-interface "
                "thread CPU each = %.0f records per CPU second\n",
                n, seconds, double(n) / seconds, 1000.0 * bench.cpuSeconds / double(n),
                double(n) / bench.cpuSeconds);
    std::printf("resident memory with the backlog: %ld KiB\n", residentKiB());
    std::fflush(stdout);
    std::_Exit(0);
}
