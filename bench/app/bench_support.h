// Pieces the whole-program benchmarks share: the window's members they reach, the simulated unit,
// resident memory and the command line.
#pragma once

#include <QProcess>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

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

// Resident memory of this process in KiB, -1 when unknown.
long residentKiB();

// The value after the option name, or the fallback.
QString argValue(const QStringList &args, const QString &name, const QString &fallback);
