// The whole program against the unit simulator: how many measurements a second the window absorbs
// with every display on and logging active, whether it keeps up with a fixed rate, and its resident
// memory over a long recording. Figures are printed, never asserted.
//
//   bench_window [--seconds S] [--rate HZ] [--records N] [--no-map] [--max]
//
// First the simulator runs at HZ (default 130) for S seconds (default 20): how many of the records
// sent reached the window; then N records (default 86400) are handed straight to the window while
// logging, reporting the resident memory every 10 000; last, with --max only, the simulator runs at
// --rate max for S seconds: the rate the window handled and its cost per record.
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
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app_identity.h"
#include "bench_support.h"
#include "m40_comm.h"
#include "m40_protocol.h"
#include "main_window.h"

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

} // namespace

class Bench
{
public:
    Bench(MainWindow &window) : w(window), p(window)
    {
        // queued like the window's own slot, so it counts a record once the window has handled it
        QObject::connect(
            p.m40().data(), &M40Protocol::spectrumData, &w, [this] { ++received; }, Qt::QueuedConnection);
    }

    // Connects to a new simulator run and starts the unit's logging.
    bool connectTo(BenchSim &sim)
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

    // A unit faster than the window leaves a backlog, which is worked off first.
    bool disconnect()
    {
        button("btnDisconnect")->click();
        return QTest::qWaitFor(
            [&] {
                return w.findChild<QLabel *>(QStringLiteral("lblStatus"))->text() ==
                       QLatin1String("Disconnected");
            },
            300000);
    }

    // Records the window handled during the next `ms` milliseconds; cpuSeconds is the
    // user-interface thread's CPU time spent meanwhile.
    qint64 runFor(int ms)
    {
        // the window's own event loop, which sleeps between events: a loop polling for events would
        // count its polling as the window's cost. One pass over queued events can outlast ms; the
        // rate is taken over the real time.
        elapsedSeconds = 0;
        const qint64 start = received;
        const double cpuStart = threadCpuSeconds();
        QElapsedTimer timer;
        timer.start();
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
        cpuSeconds = threadCpuSeconds() - cpuStart;
        elapsedSeconds = timer.elapsed() / 1000.0;
        return received - start;
    }

    // Hands n logged detector records straight to the window, one at a time with the window
    // repainted after each, as a day of recording at 1 Hz would: the link is left out so that
    // no backlog can count as the window's memory.
    void feed(qint64 n)
    {
        auto record = QSharedPointer<M40_spect16d>::create();
        std::memset(record.data(), 0, sizeof(M40_spect16d));
        uint32_t noise = 12345;
        const double cpuStart = threadCpuSeconds();
        QElapsedTimer timer;
        timer.start();
        for (qint64 i = 1; i <= n; ++i) {
            M40_spect16d &r = *record;
            r.measId = uint32_t(i);
            r.groupId = 1;
            r.logging = 1;
            r.loggingTime = uint32_t(i);
            r.hour = uint8_t(i / 3600 % 24);
            r.minute = uint8_t(i / 60 % 60);
            r.second = uint8_t(i % 60);
            r.year = 2026;
            r.month = 12;
            r.day = 13;
            r.gpsStatus = i % 50 == 0 ? 2 : 3;
            // survey lines across the demo map, a line every 2000 records
            r.latitude = 49.5 + 0.6 * double(i % 2000) / 2000.0;
            r.longitude = 5.8 + 0.6 * double(i / 2000 % 40) / 40.0;
            r.gpsAltitude = 400.0f + float(i % 300) * 0.1f;
            r.barAltitude = r.gpsAltitude - 12.0f;
            r.doseRate = 60.0f + float(i % 977) * 0.4f;
            r.batteryMilliVolts = 12000.0f;
            r.batteryCapacity = 80.0f;
            r.temperature = 15.0f;
            r.pressure = 960.0f;
            r.fwhm1 = 7.0f;
            r.fwhm2 = 7.1f;
            for (int ch = 0; ch < 1024; ++ch) {
                noise = noise * 1664525u + 1013904223u;
                const int mean = int(40.0 * std::exp(-ch / 180.0)) + (ch > 470 && ch < 490 ? 20 : 0);
                r.spect1.spectrum[ch] = uint16_t(mean + (noise >> 30));
                r.spect2.spectrum[ch] = uint16_t(mean + ((noise >> 26) & 3));
            }
            w.OnSpectrumData(record);
            QCoreApplication::processEvents();
            if (i % 10000 == 0 || i == n || i == 1000) {
                std::printf("%lld records fed: resident memory %ld KiB (%.0f s, %.2f ms of "
                            "user-interface thread CPU each)\n",
                            i, residentKiB(), timer.elapsed() / 1000.0,
                            1000.0 * (threadCpuSeconds() - cpuStart) / double(i));
                std::fflush(stdout);
            }
        }
        // the unit stops logging: the log is closed and the next unit starts from "Start logging"
        record->logging = 0;
        w.OnSpectrumData(record);
    }

    qint64 received = 0;
    double cpuSeconds = 0;
    double elapsedSeconds = 0;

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

    BenchSim sim;
    if (!sim.start(rate) || !bench.connectTo(sim)) {
        std::printf("could not connect to the simulator\n");
        return 1;
    }
    const qint64 kept = bench.runFor(seconds * 1000);
    std::printf("rate %s: %lld of %.0f records sent in %d s reached the window (%.1f records/s, %.2f ms of "
                "user-interface thread CPU each)\n",
                qPrintable(rate), kept, rate.toDouble() * seconds, seconds,
                double(kept) / bench.elapsedSeconds, 1000.0 * bench.cpuSeconds / double(kept));
    std::fflush(stdout);

    if (!bench.disconnect()) {
        std::printf("the window did not report the disconnection\n");
        return 1;
    }
    bench.feed(records);

    // only on request, and last: a unit faster than the window leaves a backlog of queued records
    // that grows without bound (gigabytes within seconds over loopback) and ends only with the program
    if (!args.contains(QStringLiteral("--max"))) {
        return 0;
    }
    BenchSim fastest;
    if (!fastest.start(QStringLiteral("max")) || !bench.connectTo(fastest)) {
        std::printf("could not connect to the simulator\n");
        return 1;
    }
    const qint64 n = bench.runFor(seconds * 1000);
    std::printf("rate max: %lld records in %d s = %.1f records/s absorbed; %.2f ms of user-interface "
                "thread CPU each = %.0f records per CPU second\n",
                n, seconds, double(n) / bench.elapsedSeconds, 1000.0 * bench.cpuSeconds / double(n),
                double(n) / bench.cpuSeconds);
    std::printf("resident memory with the backlog: %ld KiB\n", residentKiB());
    std::fflush(stdout);
    std::_Exit(0);
}
