// The recording without a window: connects to a unit, identifies it as the monitor does, writes every
// measurement the unit marks as logged with the same files and bytes as the window, and keeps going
// through link drops until it is told to stop.
#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QTimer>

#include <memory>

#include "record_options.h"

class QFile;
class QTextStream;
class M17Protocol;
class M40Protocol;
class M41Protocol;
class MXXDevice;
class MXXSeeker;
class RecordStatus;
struct LogFormat;
struct M40_spect16d;
struct M41_frame;
struct Measurement;

class HeadlessRecorder : public QObject
{
    Q_OBJECT

public:
    HeadlessRecorder(RecordOptions options, RecordStatus &status, QObject *parent = nullptr);
    ~HeadlessRecorder() override;

    // Starts the link library and the first connection; false with the reason when the library cannot
    // start.
    bool start(QString &error);
    // Ends the recording: the unit told to stop recording (--stop-on-exit), the log closed whole, then
    // finished() with the exit code.
    void stop();

    // The units the monitor's connect dialog lists: connection string and identification.
    static QList<QPair<QString, QString>> listUnits(MXXSeeker &seeker);

signals:
    void finished(int exitCode);

private:
    void connectToUnit();
    void attemptFailed(const QString &reason);
    void onConnected();
    void onDisconnected();
    void onIdentifyTimeout();
    void onSpectrum(const QSharedPointer<M40_spect16d> &record);
    void onFrame(const QSharedPointer<M41_frame> &frame);
    void take(const Measurement &m, const LogFormat &format);
    void closeLog();
    void tellUnitToLog(bool on);
    QString resolveDevice();
    void finish(int code);

    const RecordOptions options;
    RecordStatus &status;
    QSharedPointer<MXXSeeker> seeker;
    MXXDevice *device = nullptr;
    QSharedPointer<M17Protocol> m17;
    QSharedPointer<M40Protocol> m40;
    QSharedPointer<M41Protocol> m41;
    std::unique_ptr<QFile> logFile;
    std::unique_ptr<QTextStream> logStream;
    QTimer reconnectTimer;
    QTimer identifyTimer;
    QTimer durationTimer;
    QTimer drainTimer;
    int pauseMs;           // before the next attempt; grows while attempts fail
    QString currentDevice; // the connection string of the current attempt
    QString unitLabel;     // identification of the unit last connected, to find it again after a replug
    bool everConnected = false;
    bool connectedNow = false;
    bool startAsked = false; // --start-logging sent on this connection
    bool stopping = false;
    bool draining = false; // stopped: writing what is still queued until the link's end
    int exitCode = 0;
};
