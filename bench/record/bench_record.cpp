// t640h-record against the simulated detector at --rate max until it has written a day of records
// (86 400 by default): the recorder's own CPU time per record and its resident memory at the end,
// read from /proc, and the records it wrote per second.
//
//   bench_record [--records N]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace
{

// utime + stime of a process in seconds, -1 when unknown
double cpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray stat = f.readAll();
    // the fields after the command name, which may hold spaces, start at the last ')'
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) {
        return -1;
    }
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

long residentKiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int at = args.indexOf(QStringLiteral("--records"));
    const qint64 wanted = at >= 0 && at + 1 < args.size() ? args[at + 1].toLongLong() : 86400;

    QTemporaryDir dir;
    QProcess sim;
    sim.start(QStringLiteral(T640H_BINARY_DIR "/t640h-sim"), {"--tcp", "0", "--rate", "max", "--seed", "3"});
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000)) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    const QByteArray port = sim.readLine().trimmed().mid(5);

    QProcess recorder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    recorder.setProcessEnvironment(env);
    recorder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    recorder.start(QStringLiteral(T640H_BINARY_DIR "/t640h-record"),
                   {"--device", QStringLiteral("tcp:127.0.0.1:") + QString::fromLatin1(port), "--export",
                    dir.filePath(QStringLiteral("out")), "--start-logging", "--quiet"});
    QDir().mkpath(dir.filePath(QStringLiteral("out")));
    if (!recorder.waitForStarted(5000)) {
        std::fprintf(stderr, "t640h-record did not start\n");
        return 1;
    }

    // the log's lines counted as they grow, reading only what is new
    QFile log(dir.filePath(QStringLiteral("out/group00001/meas_log.csv")));
    qint64 lines = 0;
    QElapsedTimer clock;
    clock.start();
    while (lines - 1 < wanted && recorder.state() == QProcess::Running &&
           clock.elapsed() < qint64(3600) * 1000) {
        QThread::msleep(200);
        if (!log.isOpen() && !log.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray chunk = log.readAll();
        lines += chunk.count('\n');
    }
    const double seconds = clock.elapsed() / 1000.0;
    const double cpu = cpuSeconds(recorder.processId());
    const long rss = residentKiB(recorder.processId());
    ::kill(pid_t(recorder.processId()), SIGTERM);
    recorder.waitForFinished(10000);
    sim.terminate();
    sim.waitForFinished(5000);

    const qint64 records = lines - 1;
    std::printf("records: %lld in %.1f s (%.0f records/s)\n", records, seconds, records / seconds);
    std::printf("recorder cpu: %.2f s, %.4f ms per record\n", cpu, cpu * 1000.0 / double(records));
    std::printf("recorder resident memory: %ld KiB at %lld records\n", rss, records);
    std::printf("exit: %d\n", recorder.exitCode());
    return records >= wanted ? 0 : 1;
}
