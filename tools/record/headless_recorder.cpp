#include "headless_recorder.h"

#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "log_format.h"
#include "log_writer.h"
#include "m17_protocol.h"
#include "m40_comm.h"
#include "m40_protocol.h"
#include "m41_comm.h"
#include "m41_protocol.h"
#include "measurement.h"
#include "mxx_comm.h"
#include "mxx_device.h"
#include "mxx_seeker.h"
#include "record_status.h"

namespace
{

// The pause before a new attempt doubles from the first to the last while attempts fail.
const int FirstPauseMs = 500;
const int LongestPauseMs = 5000;
// A unit that has not identified itself by then is taken as unreachable on this attempt.
const int IdentifyTimeoutMs = 8000;
// the most a stop waits for the measurements already on their way
const int DrainTimeoutMs = 3000;
const QString CannotCreate = QStringLiteral("Cannot create file to save data!");

} // namespace

HeadlessRecorder::HeadlessRecorder(RecordOptions options, RecordStatus &status, QObject *parent)
    : QObject(parent), options(std::move(options)), status(status), pauseMs(FirstPauseMs)
{
    reconnectTimer.setSingleShot(true);
    identifyTimer.setSingleShot(true);
    identifyTimer.setInterval(IdentifyTimeoutMs);
    durationTimer.setSingleShot(true);
    connect(&reconnectTimer, &QTimer::timeout, this, &HeadlessRecorder::connectToUnit);
    connect(&identifyTimer, &QTimer::timeout, this, &HeadlessRecorder::onIdentifyTimeout);
    connect(&durationTimer, &QTimer::timeout, this, &HeadlessRecorder::stop);
    drainTimer.setSingleShot(true);
    drainTimer.setInterval(DrainTimeoutMs);
    connect(&drainTimer, &QTimer::timeout, this, [this] { finish(exitCode); });
}

HeadlessRecorder::~HeadlessRecorder()
{
    closeLog();
    // the device goes before the seeker, which shuts the transport library down
    delete device;
    m40.reset();
    m41.reset();
    m17.reset();
    seeker.reset();
}

bool HeadlessRecorder::start(QString &error)
{
    try {
        seeker = QSharedPointer<MXXSeeker>::create();
    } catch (const std::runtime_error &e) {
        error = QString::fromLocal8Bit(e.what());
        return false;
    }
    device = new MXXDevice(this);
    m17 = QSharedPointer<M17Protocol>::create();
    m40 = QSharedPointer<M40Protocol>::create();
    m41 = QSharedPointer<M41Protocol>::create();
    // queued, as in the window: records are taken one at a time on this thread, never inside delivery
    connect(device, &MXXDevice::connected, this, &HeadlessRecorder::onConnected, Qt::QueuedConnection);
    connect(device, &MXXDevice::disconnected, this, &HeadlessRecorder::onDisconnected, Qt::QueuedConnection);
    connect(
        device, &MXXDevice::connectionError, this,
        [this] { attemptFailed(QStringLiteral("connection error")); }, Qt::QueuedConnection);
    connect(m40.data(), &M40Protocol::spectrumData, this, &HeadlessRecorder::onSpectrum,
            Qt::QueuedConnection);
    connect(m41.data(), &M41Protocol::frameData, this, &HeadlessRecorder::onFrame, Qt::QueuedConnection);
    if (options.duration > 0) {
        durationTimer.start(int(std::min(options.duration * 1000.0, 2e9)));
    }
    connectToUnit();
    return true;
}

QList<QPair<QString, QString>> HeadlessRecorder::listUnits(MXXSeeker &seeker)
{
    QVector<QString> strings;
    seeker.listUSBDevices(strings);
    QList<QPair<QString, QString>> units;
    for (QString connString : strings) {
        const QString label = MXXSeeker::describeUnit(connString);
        units.append({connString, label});
    }
    return units;
}

// "auto" is the first listed unit. A unit on USB gets a new address when it is plugged in again: a
// connection string no longer listed is replaced by the listed unit with the same identification.
QString HeadlessRecorder::resolveDevice()
{
    const QList<QPair<QString, QString>> units = listUnits(*seeker);
    if (options.device == QLatin1String("auto")) {
        return units.isEmpty() ? QString() : units.first().first;
    }
    for (const auto &unit : units) {
        if (unit.first == options.device) {
            return unit.first;
        }
    }
    if (!unitLabel.isEmpty() && options.device.startsWith(QLatin1String("usb:"))) {
        for (const auto &unit : units) {
            if (unit.second == unitLabel) {
                return unit.first;
            }
        }
    }
    return options.device;
}

void HeadlessRecorder::connectToUnit()
{
    if (stopping) {
        return;
    }
    currentDevice = resolveDevice();
    status.connecting(currentDevice.isEmpty() ? options.device : currentDevice);
    if (currentDevice.isEmpty()) {
        attemptFailed(QStringLiteral("no unit listed"));
        return;
    }
    if (!device->connect(currentDevice)) {
        attemptFailed(QStringLiteral("the connection cannot be created"));
        return;
    }
    identifyTimer.start();
}

void HeadlessRecorder::attemptFailed(const QString &reason)
{
    if (stopping) {
        return;
    }
    identifyTimer.stop();
    if (connectedNow) {
        connectedNow = false;
        closeLog();
        status.disconnected(reason);
    }
    // Without a time limit, a unit never reached is an error the caller must see at once; once one
    // has been reached, the recorder waits for it however long it takes.
    if (!everConnected && options.duration <= 0) {
        device->disconnect();
        finish(3);
        return;
    }
    if (!reconnectTimer.isActive()) {
        reconnectTimer.start(pauseMs);
        pauseMs = std::min(pauseMs * 2, LongestPauseMs);
    }
}

void HeadlessRecorder::onIdentifyTimeout()
{
    device->disconnect();
    attemptFailed(QStringLiteral("the unit did not identify itself"));
}

void HeadlessRecorder::onConnected()
{
    if (stopping) {
        return;
    }
    identifyTimer.stop();
    reconnectTimer.stop();
    pauseMs = FirstPauseMs;
    connectedNow = true;
    everConnected = true;
    startAsked = false;
    device->registerProtocol(m17);
    const int type = device->type();
    QString kind = QStringLiteral("unit of type %1").arg(type);
    if (type == M40_DEVICE_TYPE) {
        device->registerProtocol(m40);
        kind = QStringLiteral("detector");
    } else if (type == M41_DEVICE_TYPE) {
        device->registerProtocol(m41);
        kind = QStringLiteral("ground modem");
    }
    QString connString = currentDevice;
    unitLabel = MXXSeeker::describeUnit(connString);
    status.connected(currentDevice, kind, m17->getSerial());
}

void HeadlessRecorder::onDisconnected()
{
    if (draining) {
        finish(exitCode);
        return;
    }
    if (stopping) {
        return;
    }
    if (connectedNow || identifyTimer.isActive()) {
        attemptFailed(QStringLiteral("link lost"));
    }
}

void HeadlessRecorder::onSpectrum(const QSharedPointer<M40_spect16d> &record)
{
    if (record) {
        take(Measurement::fromDetector(*record), LogFormat::direct);
    }
}

void HeadlessRecorder::onFrame(const QSharedPointer<M41_frame> &frame)
{
    if (frame) {
        take(Measurement::fromAirFrame(*frame), LogFormat::air);
    }
}

// As the window does: a logged measurement is written into its group's log, the first unlogged one
// closes the log.
void HeadlessRecorder::take(const Measurement &m, const LogFormat &format)
{
    if (stopping && !draining) {
        return;
    }
    if (!m.logging) {
        closeLog();
        if (options.startLogging && !startAsked && !stopping) {
            startAsked = true;
            tellUnitToLog(true);
        }
        return;
    }
    LogWriter writer(format, logFile, logStream);
    switch (writer.write(options.exportPath, m, nullptr)) {
    case LogWriter::WriteResult::Written:
    case LogWriter::WriteResult::SpectrumOnly:
        status.recordWritten(m, logFile ? logFile->fileName() : QString());
        break;
    case LogWriter::WriteResult::OpenFailed:
    case LogWriter::WriteResult::WriteFailed:
        status.fileError(CannotCreate, LogWriter::groupFolder(options.exportPath, m.groupId) +
                                           QStringLiteral("/meas_log.csv"));
        break;
    }
}

void HeadlessRecorder::closeLog()
{
    if (logFile && logFile->isOpen()) {
        LogWriter(LogFormat::direct, logFile, logStream).close();
    }
}

void HeadlessRecorder::tellUnitToLog(bool on)
{
    if (device->type() == M40_DEVICE_TYPE) {
        m40->setLogging(on ? 1 : 0);
    } else if (device->type() == M41_DEVICE_TYPE) {
        m41->transmitAirframe(on ? 1 : 0);
    }
}

void HeadlessRecorder::stop()
{
    if (stopping) {
        return;
    }
    stopping = true;
    reconnectTimer.stop();
    identifyTimer.stop();
    durationTimer.stop();
    exitCode = everConnected || options.duration <= 0 ? 0 : 3;
    if (!connectedNow) {
        finish(exitCode);
        return;
    }
    if (options.stopOnExit) {
        tellUnitToLog(false);
    }
    // The measurements that reached the computer are still written: the link's end comes behind
    // them, and the recorder ends there (or after a short wait, should the end not come).
    draining = true;
    drainTimer.start();
    device->disconnect();
}

void HeadlessRecorder::finish(int code)
{
    stopping = true;
    draining = false;
    drainTimer.stop();
    closeLog();
    status.stopped(code);
    emit finished(code);
}
