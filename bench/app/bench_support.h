// Pieces the whole-program benchmarks share: the window's members they reach, the simulated unit,
// resident memory and the command line.
#pragma once

#include <QProcess>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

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

// The simulated detector at a given rate; the first line it prints names its port.
class BenchSim
{
public:
    ~BenchSim();
    bool start(const QString &rate);
    QString connString;

private:
    QProcess process;
};

// The private home a window benchmark runs in: its settings under a temporary folder and the
// offscreen platform unless another is named. Made before the application object.
class BenchHome
{
public:
    BenchHome();
    // After the application object: the home as working folder, the settings identity, the
    // resources, and the settings of a survey (the demo map unless --no-map is in args, logging into
    // exportPath, track dots of radius trackR; 0 draws none).
    void prepare(const QStringList &args, const QString &exportPath, double trackR);
    QString filePath(const QString &name) const { return dir.filePath(name); }

private:
    QTemporaryDir dir;
};

// Resident memory of this process in KiB, -1 when unknown.
long residentKiB();

// The value after the option name, or the fallback.
QString argValue(const QStringList &args, const QString &name, const QString &fallback);
