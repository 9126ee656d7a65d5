/*
 * Support shared by the benchmarks. BenchSim runs the detector simulator as a child process and
 * builds a connection string from the port it announces. BenchHome points configuration at its own
 * temporary folder and writes the map, export path and track settings a run needs. residentKiB
 * reports this process's resident memory, and argValue reads an option's value.
 */
#include "bench_support.h"

#include <QDir>
#include <QFile>
#include <QResource>
#include <QSettings>

#include "app_identity.h"

BenchSim::~BenchSim()
{
    // The process is asked to stop first. It is killed only if it is still running after 3 s.
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

bool BenchSim::start(const QString &rate)
{
    // The T640H_SIM environment variable overrides the simulator's path.
    const QString sim = qEnvironmentVariable("T640H_SIM", QStringLiteral(T640H_BINARY_DIR "/t640h-sim"));
    process.start(sim, {QStringLiteral("--mode"), QStringLiteral("detector"), QStringLiteral("--tcp"),
                        QStringLiteral("0"), QStringLiteral("--rate"), rate});
    if (!process.waitForStarted(5000)) {
        return false;
    }
    // Waits up to about 10 s (100 × 100 ms) for the first complete line.
    for (int i = 0; i < 100 && !process.canReadLine(); ++i) {
        process.waitForReadyRead(100);
    }
    const QByteArray line = process.readLine().trimmed();
    connString = QStringLiteral("tcp:127.0.0.1:") + QString::fromLatin1(line.mid(5));
    return line.startsWith("PORT ");
}

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith("VmRSS:")) {
            // "VmRSS:   123456 kB" yields 123456. Without /proc the function returns -1.
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

QString argValue(const QStringList &args, const QString &name, const QString &fallback)
{
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

BenchHome::BenchHome()
{
    // This runs before any settings are read, so later settings land in the temporary folder.
    qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

void BenchHome::prepare(const QStringList &args, const QString &exportPath, double trackR)
{
    QDir::setCurrent(dir.path());
    t640hSetIdentity();
    QResource::registerResource(QStringLiteral(T640H_BINARY_DIR "/data/res.dat"));
    QDir().mkpath(exportPath);
    QSettings settings;
    if (!args.contains(QStringLiteral("--no-map"))) {
        settings.setValue(QStringLiteral("MapPath"),
                          QStringLiteral(T640H_SOURCE_DIR "/resources/maps/luxembourg.png"));
    }
    settings.setValue(QStringLiteral("ExportPath"), exportPath);
    settings.setValue(QStringLiteral("TrackR"), trackR);
}
