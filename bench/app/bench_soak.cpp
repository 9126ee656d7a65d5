// A day of recording in one run: the window logs N records (default 86400, a day at 1 Hz) from the
// simulated detector unit as fast as it takes them, with every display on. The unit sends 100 records
// a second by default, just below what the window absorbs on a busy two-core machine: a unit faster
// than the window (--rate max) leaves the records waiting for it piling up in the event queue, which
// is no measure of the window's own memory. Resident memory is sampled
// every few thousand records; at the end the recorded files are read back and checked against the
// measurement numbers the window handled. Prints the samples and one verdict line; not run by CTest.
//
//   bench_soak [--records N] [--every K] [--rate HZ|max] [--no-map] [--keep DIR]
//
// The unit numbers its measurements one by one, so the logged numbers the window saw must run without
// a gap (nothing the unit sent was lost), and "meas_log.csv" must list exactly those numbers, once
// each and in order, each with its spectrum file.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app_identity.h"
#include "bench_support.h"
#include "m40_protocol.h"
#include "main_window.h"

namespace
{

struct Sample {
    qint64 records;
    long kib;
    double seconds;
};

// What the files of every group folder say: the logged measurement numbers in file order, and how
// many spectrum files there are and how many numbers lack one.
struct OnDisk {
    std::vector<quint32> ids;
    int spectrumFiles = 0;
    int missingSpectra = 0;
    int badLines = 0;
};

OnDisk readBack(const QString &exportPath)
{
    OnDisk disk;
    const QDir root(exportPath);
    for (const QString &group : root.entryList({QStringLiteral("group*")}, QDir::Dirs, QDir::Name)) {
        const QDir folder(root.filePath(group));
        QFile log(folder.filePath(QStringLiteral("meas_log.csv")));
        if (!log.open(QIODevice::ReadOnly)) {
            continue;
        }
        log.readLine(); // the column titles
        for (QByteArray line = log.readLine(); !line.isEmpty(); line = log.readLine()) {
            bool ok = false;
            const quint32 id = line.left(line.indexOf(';')).toUInt(&ok);
            if (!ok || !line.endsWith('\n')) {
                ++disk.badLines;
                continue;
            }
            disk.ids.push_back(id);
            // "spect1_" from a detector on the link, "spect_" through the modem
            const QString number = QStringLiteral("%1.spc").arg(id, 6, 10, QLatin1Char('0'));
            disk.missingSpectra += !folder.exists(QStringLiteral("spect1_") + number) &&
                                   !folder.exists(QStringLiteral("spect_") + number);
        }
        disk.spectrumFiles += folder.entryList({QStringLiteral("spect*.spc")}, QDir::Files).size();
    }
    return disk;
}

class Soak
{
public:
    explicit Soak(MainWindow &window) : w(window), p(window)
    {
        // queued like the window's own slot and connected after it: runs once the window has handled
        // the same record
        QObject::connect(
            p.m40().data(), &M40Protocol::spectrumData, &w,
            [this](const QSharedPointer<M40_spect16d> &r) {
                ++handled;
                if (r && r->logging) {
                    logged.push_back(r->measId);
                } else if (r) {
                    ++notLogged;
                }
            },
            Qt::QueuedConnection);
    }

    bool connectTo(const BenchSim &sim)
    {
        p.connectionString() = sim.connString;
        button("btnConnect")->click();
        return QTest::qWaitFor([&] { return button("btnLogging")->isEnabled(); }, 10000);
    }

    bool setLogging(bool on)
    {
        const QString wanted = on ? QStringLiteral("Stop logging") : QStringLiteral("Start logging");
        if (button("btnLogging")->text() != wanted) {
            button("btnLogging")->click();
        }
        return QTest::qWaitFor([&] { return button("btnLogging")->text() == wanted; }, 10000);
    }

    // After logging stops the records still queued carry the logging flag; the first one without it
    // closes the log file.
    bool waitForUnloggedRecord(int ms)
    {
        const qint64 before = notLogged;
        QElapsedTimer timer;
        timer.start();
        while (notLogged == before && timer.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return notLogged > before;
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

    qint64 handled = 0;
    qint64 notLogged = 0;
    std::vector<quint32> logged;

private:
    QPushButton *button(const char *name) { return w.findChild<QPushButton *>(QString::fromLatin1(name)); }

    MainWindow &w;
    MainWindowProbe p;
};

// Resident memory is flat when the second half of the run adds at most this much, once the displays'
// bounded histories have filled in the first half (the track keeps every point, a few MiB a day).
constexpr long FlatGrowthKiB = 16L * 1024;
constexpr long MemoryGoalKiB = 200L * 1024;

} // namespace

int main(int argc, char *argv[])
{
    BenchHome home;
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 records = argValue(args, QStringLiteral("--records"), QStringLiteral("86400")).toLongLong();
    const qint64 every =
        std::max(1LL, argValue(args, QStringLiteral("--every"), QStringLiteral("5000")).toLongLong());
    const QString rate = argValue(args, QStringLiteral("--rate"), QStringLiteral("100"));
    const QString keep = argValue(args, QStringLiteral("--keep"), QString());
    const QString exportPath = keep.isEmpty() ? home.filePath(QStringLiteral("export")) : keep;
    // the day's figure has always been taken without dots on the map
    home.prepare(args, exportPath, 0);

    MainWindow w;
    w.resize(1500, 950);
    w.show();
    Soak soak(w);
    std::vector<Sample> samples{{0, residentKiB(), 0}};
    std::printf("soak: %lld records at --rate %s, logging into %s\n", records, qPrintable(rate),
                qPrintable(exportPath));
    std::printf("%10s %14s %10s %12s\n", "records", "VmRSS KiB", "seconds", "records/s");
    std::printf("%10lld %14ld %10.1f %12s\n", 0LL, samples[0].kib, 0.0, "-");

    BenchSim sim;
    if (!sim.start(rate) || !soak.connectTo(sim) || !soak.setLogging(true)) {
        std::printf("verdict: FAIL (no logging connection to the simulator)\n");
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    qint64 nextStatus = 10000;
    while (qint64(soak.logged.size()) < records) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (timer.elapsed() >= nextStatus) {
            // shows a window that falls behind or records that stop coming
            std::printf("%10s %14ld %10.1f  (%lld handled, %lld of them not logged)\n", "", residentKiB(),
                        timer.elapsed() / 1000.0, soak.handled, soak.notLogged);
            std::fflush(stdout);
            nextStatus += 10000;
        }
        const qint64 n = qint64(soak.logged.size());
        if (n >= samples.back().records + every || n >= records) {
            const Sample s{n, residentKiB(), timer.elapsed() / 1000.0};
            std::printf("%10lld %14ld %10.1f %12.0f\n", s.records, s.kib, s.seconds,
                        double(s.records - samples.back().records) /
                            std::max(1e-3, s.seconds - samples.back().seconds));
            std::fflush(stdout);
            samples.push_back(s);
        }
    }
    const double seconds = timer.elapsed() / 1000.0;
    const long endKiB = samples.back().kib;
    if (!soak.setLogging(false) || !soak.waitForUnloggedRecord(60000) || !soak.disconnect()) {
        std::printf("verdict: FAIL (logging did not stop or the window did not disconnect)\n");
        return 1;
    }

    // flatness over the second half of the run
    const Sample &mid = *std::find_if(samples.begin(), samples.end(), [&](const Sample &s) {
        return s.records >= samples.back().records / 2;
    });
    const long growth = endKiB - mid.kib;
    std::printf("%zu records logged in %.1f s (%.0f records/s), %lld handled in all\n", soak.logged.size(),
                seconds, double(soak.logged.size()) / seconds, soak.handled);
    std::printf("resident memory: %ld KiB at %lld records, %ld KiB at %lld: %+ld KiB over the second half\n",
                mid.kib, mid.records, endKiB, samples.back().records, growth);

    // the unit's numbering runs without a gap, and the files hold exactly what the window logged
    qint64 gaps = 0;
    for (size_t i = 1; i < soak.logged.size(); ++i) {
        gaps += soak.logged[i] != soak.logged[i - 1] + 1;
    }
    const OnDisk disk = readBack(exportPath);
    const bool sameIds = disk.ids == soak.logged;
    std::printf("on disk: %zu log lines (%d unreadable), %d spectrum files, %d lines without their spectrum; "
                "%s the %zu numbers logged; %lld gaps in the unit's numbering\n",
                disk.ids.size(), disk.badLines, disk.spectrumFiles, disk.missingSpectra,
                sameIds ? "exactly" : "NOT", soak.logged.size(), gaps);

    QStringList faults;
    if (growth > FlatGrowthKiB) {
        faults << QStringLiteral("memory grows %1 KiB over the second half").arg(growth);
    }
    if (endKiB > MemoryGoalKiB) {
        faults << QStringLiteral("%1 KiB resident, above %2 KiB").arg(endKiB).arg(MemoryGoalKiB);
    }
    if (!sameIds || disk.badLines || disk.missingSpectra || disk.spectrumFiles != int(disk.ids.size())) {
        faults << QStringLiteral("the files differ from the records logged");
    }
    if (gaps) {
        faults << QStringLiteral("measurements missing from the numbering");
    }
    std::printf("verdict: %s\n", faults.isEmpty()
                                     ? "PASS (memory flat, every record on disk)"
                                     : qPrintable(QStringLiteral("FAIL (") + faults.join("; ") + ')'));
    std::fflush(stdout);
    return faults.isEmpty() ? 0 : 1;
}
