// Test access to the main window's state, and the simulated unit the window connects to.
#pragma once

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <QWidget>

#include "alarm_tone.h"
#include "dose_alarm.h"
#include "main_window.h"
#include "storage.h"

class MainWindowProbe
{
public:
    // Holds a reference, so the window must outlive the probe; the accessors return references
    // into the window's own state, so tests can set values as well as read them.
    explicit MainWindowProbe(MainWindow &window) : w(window) {}

    QString &connectionString() { return w.connectionString; }
    int connState() const { return w.connState; }
    QString &exportPath() { return w.exportPath; }
    QString &mapPath() { return w.mapPath; }
    int &interfaceScale() { return w.interfaceScale; }
    double &trackR() { return w.trackR; }
    QList<double> &trackThresholds() { return w.trackThresholds; }
    QList<QColor> &trackColors() { return w.trackColors; }
    QList<double> &waterfallThresholds() { return w.waterfallThresholds; }
    QList<QColor> &waterfallColors() { return w.waterfallColors; }
    int &graphHistory() { return w.graphHistory; }
    int &unitLogging() { return w.unitLogging; }
    int &lastMeasId() { return w.lastMeasId; }
    int &doseUnitSv() { return w.doseUnitSv; }
    bool &viaModem() { return w.viaModem; }
    bool &bgAcquiring() { return w.bgAcquiring; }
    int &bgCount() { return w.bgCount; }
    std::unique_ptr<QFile> &logFile() { return w.logFile; }
    std::unique_ptr<QTextStream> &logStream() { return w.logStream; }
    // Dereferences the window's storage pointer, so it must already exist.
    Storage &storage() { return *w.storage; }
    const uint8_t *airStatus() const { return w.airStatus; }
    QSharedPointer<M40Protocol> m40() const { return w.m40Protocol; }
    MXXDevice *device() const { return w.device; }
    QSharedPointer<MXXSeeker> seeker() const { return w.seeker; }
    ConnectDialog *connectDialog() const { return w.connectDialog; }
    void saveState() { w.SaveState(); }
    DoseAlarm &alarm() { return *w.alarm; }
    AlarmTone &alarmTone() { return *w.alarmTone; }

private:
    MainWindow &w;
};

// Closes the next modal message box or dialog as soon as it shows, and remembers its text.
class ModalCloser : public QObject
{
public:
    explicit ModalCloser(QObject *parent = nullptr) : QObject(parent)
    {
        // Polls every 20 ms for whatever widget is modal, and keeps polling for as long as it
        // lives, so every modal shown meanwhile is closed, not only the first one.
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, this, [this] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                // Message boxes carry a "text" property; a dialog without one adds an empty
                // string.
                seen.append(modal->property("text").toString());
                modal->close();
            }
        });
        timer.start();
    }
    QStringList seen;

private:
    QTimer timer;
};

// One run of the unit simulator on a loopback port or a pseudo-terminal; killed on destruction.
class SimulatedUnit
{
public:
    // mode "detector" or "modem"; transport "tcp" or "pty"
    bool start(const QString &mode, const QString &transport, const QStringList &extra = {})
    {
        // Without this environment variable, or with a path that does not exist, start returns
        // false before anything is launched.
        const QString sim = qEnvironmentVariable("T640H_SIM");
        if (sim.isEmpty() || !QFile::exists(sim)) {
            return false;
        }
        // The journal lives in this object's temporary folder, which goes away with the object.
        journal = journalDir.filePath(QStringLiteral("journal.jsonl"));
        QStringList args{QStringLiteral("--mode"), mode, QStringLiteral("--journal"), journal};
        args << (transport == QLatin1String("pty")
                     ? QStringList{QStringLiteral("--pty")}
                     : QStringList{QStringLiteral("--tcp"), QStringLiteral("0")});
        process.setProgram(sim);
        process.setArguments(args + extra);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start();
        if (!process.waitForStarted(5000)) {
            return false;
        }
        // the first line names the endpoint: "PORT <n>" or "PTY <path>", once a preloaded log is made
        QByteArray line;
        QElapsedTimer waited;
        waited.start();
        // Reads in 100 ms steps until a whole line arrives, 30 s pass or the process exits,
        // because the line only comes once a preloaded log is made.
        while (!line.endsWith('\n') && !waited.hasExpired(30000) && process.state() == QProcess::Running) {
            process.waitForReadyRead(100);
            line += process.readLine();
        }
        line = line.trimmed();
        if (line.startsWith("PORT ")) {
            connString = QStringLiteral("tcp:127.0.0.1:%1").arg(QString::fromLatin1(line.mid(5)));
        } else if (line.startsWith("PTY ")) {
            // A pseudo-terminal is addressed as a serial port with the fixed settings shown.
            connString = QStringLiteral("serial:%1:38400:8:1:0:0").arg(QString::fromLatin1(line.mid(4)));
        } else {
            // Any other first line, or none at all, fails the start even though the process may
            // still be running; the destructor kills it.
            return false;
        }
        return true;
    }

    void kill()
    {
        // Does nothing if the process has already stopped; otherwise it waits up to 5 s for the
        // process to end.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    ~SimulatedUnit() { kill(); }

    QString connString;
    QString journal;

private:
    // Declared before process, so it is destroyed after it and the journal outlives the simulator.
    QTemporaryDir journalDir;
    QProcess process;
};

// The simulator's journal: one JSON object per frame, read while the simulator runs.
inline QList<QJsonObject> readJournal(const QString &path)
{
    QList<QJsonObject> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return entries;
    }
    while (!file.atEnd()) {
        // A line the simulator is still writing fails to parse as an object and is skipped; a
        // later read picks it up once it is complete.
        const QByteArray line = file.readLine().trimmed();
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject()) {
            entries.append(doc.object());
        }
    }
    return entries;
}
