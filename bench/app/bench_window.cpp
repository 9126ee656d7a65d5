// The whole program against the unit simulator: what the window costs per record with every display
// on and logging active, how soon a record is on screen, and what it absorbs when the unit outruns it.
// Figures are printed, never asserted.
//
//   bench_window [--seconds S] [--rate HZ] [--records N] [--no-map] [--max] [--max-seconds M]
//
// First the simulator runs at HZ (default 130) for S seconds (default 20): how many of the records
// sent reached the window, the user-interface thread's CPU per record and the age of the newest
// record each time the spectrum is painted. Then at 100 records a second for S seconds: the whole
// process's CPU per record (every thread, drawing included). Both again with the window drawing half
// as many frames a second, for comparison. Then N records (default 86400) are
// handed straight to the window while logging, reporting the resident memory every 10 000. Last,
// with --max only, the simulator runs at --rate max for M seconds (default 60): the records absorbed
// a second, the resident memory each second, and whether every logged record reached the disk.
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/resource.h>

#include <algorithm>
#include <vector>

#include "app_identity.h"
#include "bench_support.h"
#include "frame_redraw.h"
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

// CPU time of the whole process, every thread.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Data lines of every log under folder (each file's first line is its header).
qint64 loggedLines(const QString &folder)
{
    qint64 lines = 0;
    QDirIterator it(folder, {QStringLiteral("meas_log.csv")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly)) {
            lines += std::max<qint64>(0, file.readAll().count('\n') - 1);
        }
    }
    return lines;
}

double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

} // namespace

class Bench
{
public:
    Bench(MainWindow &window) : w(window), p(window)
    {
        // queued like the window's own slot, so it counts a record once the window has handled it
        QObject::connect(
            p.m40().data(), &M40Protocol::spectrumData, &w,
            [this](const QSharedPointer<M40_spect16d> &record) {
                ++received;
                logged += record->logging ? 1 : 0;
                newestHandled = clock.nsecsElapsed();
            },
            Qt::QueuedConnection);
        clock.start();
        spectrum = w.findChild<QWidget *>(QStringLiteral("graphSpect"));
        spectrum->installEventFilter(&painted);
    }

    // Connects to a new simulator run and starts the unit's logging once its first record shows
    // whether it logs already.
    bool connectTo(BenchSim &sim)
    {
        p.connectionString() = sim.connString;
        const qint64 before = received;
        button("btnConnect")->click();
        if (!QTest::qWaitFor([&] { return button("btnLogging")->isEnabled() && received > before; }, 10000)) {
            return false;
        }
        const auto logging = [&] { return button("btnLogging")->text() == QLatin1String("Stop logging"); };
        if (!logging()) {
            button("btnLogging")->click();
        }
        return QTest::qWaitFor(logging, 10000);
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
        const double processStart = processCpuSeconds();
        painted.ages.clear();
        rss.clear();
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [this] { rss.push_back(residentKiB()); });
        sampler.start(1000);
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
        cpuSeconds = threadCpuSeconds() - cpuStart;
        processSeconds = processCpuSeconds() - processStart;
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

    // Milliseconds from the newest record's handling to the spectrum's next paint, one per paint
    // that shows a newer record.
    const std::vector<double> &ages() const { return painted.ages; }

    qint64 received = 0;
    qint64 logged = 0;
    double cpuSeconds = 0;
    double processSeconds = 0;
    double elapsedSeconds = 0;
    std::vector<long> rss; // resident KiB, once a second

private:
    class PaintWatch : public QObject
    {
    public:
        explicit PaintWatch(Bench &b) : bench(b) {}
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && bench.newestHandled > shownUpTo) {
                shownUpTo = bench.newestHandled;
                ages.push_back(double(bench.clock.nsecsElapsed() - shownUpTo) / 1e6);
            }
            return QObject::eventFilter(watched, event);
        }
        std::vector<double> ages;

    private:
        Bench &bench;
        qint64 shownUpTo = 0;
    };

    QPushButton *button(const char *name) { return w.findChild<QPushButton *>(QString::fromLatin1(name)); }

    MainWindow &w;
    MainWindowProbe p;
    QElapsedTimer clock;
    qint64 newestHandled = 0;
    QWidget *spectrum = nullptr;
    PaintWatch painted{*this};
};

int main(int argc, char *argv[])
{
    BenchHome home;
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int seconds = argValue(args, QStringLiteral("--seconds"), QStringLiteral("20")).toInt();
    const QString rate = argValue(args, QStringLiteral("--rate"), QStringLiteral("130"));
    const qint64 records = argValue(args, QStringLiteral("--records"), QStringLiteral("86400")).toLongLong();
    home.prepare(args, home.filePath(QStringLiteral("export")), 6.0);

    MainWindow w;
    w.resize(1500, 950);
    w.show();
    Bench bench(w);
    std::printf("resident memory at start: %ld KiB\n", residentKiB());

    // The unit at hz for the given seconds: records reaching the window, and the CPU they cost.
    const auto phase = [&bench](const QString &hz, int runSeconds) -> qint64 {
        BenchSim sim;
        if (!sim.start(hz) || !bench.connectTo(sim)) {
            std::printf("could not connect to the simulator\n");
            return -1;
        }
        const qint64 n = bench.runFor(runSeconds * 1000);
        std::fflush(stdout);
        if (!bench.disconnect()) {
            std::printf("the window did not report the disconnection\n");
            return -1;
        }
        return n;
    };
    // at the default frame rate, then at half of it for comparison
    for (const int fps : {FrameRedraw::DefaultFramesPerSecond, FrameRedraw::DefaultFramesPerSecond / 2}) {
        FrameRedraw::setFramesPerSecond(fps);
        const QString at = fps == FrameRedraw::DefaultFramesPerSecond
                               ? QString()
                               : QStringLiteral(" at %1 frames a second").arg(fps);
        const qint64 kept = phase(rate, seconds);
        if (kept < 0) {
            return 1;
        }
        std::printf(
            "rate %s%s: %lld of %.0f records sent in %d s reached the window (%.1f records/s, %.2f ms "
            "of user-interface thread CPU each); newest record on screen after a median %.1f ms (%zu "
            "paints)\n",
            qPrintable(rate), qPrintable(at), kept, rate.toDouble() * seconds, seconds,
            double(kept) / bench.elapsedSeconds, 1000.0 * bench.cpuSeconds / double(kept),
            median(bench.ages()), bench.ages().size());
        const qint64 atHundred = phase(QStringLiteral("100"), seconds);
        if (atHundred < 0) {
            return 1;
        }
        std::printf(
            "rate 100%s: %lld records in %d s, %.2f ms of the whole process's CPU each (every thread)\n",
            qPrintable(at), atHundred, seconds, 1000.0 * bench.processSeconds / double(atHundred));
        std::fflush(stdout);
    }
    FrameRedraw::setFramesPerSecond(FrameRedraw::DefaultFramesPerSecond);

    bench.feed(records);
    if (!args.contains(QStringLiteral("--max"))) {
        return 0;
    }

    // The unit as fast as the link goes: the window takes what it can, the rest waits in the link.
    const int maxSeconds = argValue(args, QStringLiteral("--max-seconds"), QStringLiteral("60")).toInt();
    const QString exportDir = home.filePath(QStringLiteral("export"));
    const qint64 linesBefore = loggedLines(exportDir);
    bench.logged = 0;
    BenchSim fastest;
    if (!fastest.start(QStringLiteral("max")) || !bench.connectTo(fastest)) {
        std::printf("could not connect to the simulator\n");
        return 1;
    }
    const qint64 n = bench.runFor(maxSeconds * 1000);
    const std::vector<long> &rss = bench.rss;
    const long highest = rss.empty() ? -1 : *std::max_element(rss.begin(), rss.end());
    std::printf("rate max: %lld records in %d s = %.1f records/s absorbed; %.2f ms of user-interface "
                "thread CPU each\n",
                n, maxSeconds, double(n) / bench.elapsedSeconds, 1000.0 * bench.cpuSeconds / double(n));
    std::printf("resident memory at rate max: %ld KiB after 1 s, %ld KiB after %zu s, highest %ld KiB\n",
                rss.empty() ? -1 : rss.front(), rss.empty() ? -1 : rss.back(), rss.size(), highest);
    std::fflush(stdout);
    // the records still queued when the link closes are handled and logged first
    if (!bench.disconnect()) {
        std::printf("the window did not report the disconnection\n");
        return 1;
    }
    const qint64 onDisk = loggedLines(exportDir) - linesBefore;
    std::printf("logged at rate max: %lld records with the unit logging, %lld lines on disk (%s)\n",
                bench.logged, onDisk, onDisk == bench.logged ? "every one" : "MISMATCH");
    return 0;
}
