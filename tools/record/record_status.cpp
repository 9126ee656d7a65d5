/*
 * Shows the recorder's progress in one of three modes chosen at construction. In Line mode a
 * single status line is redrawn in place, every 250 ms and after each event. In Json mode each
 * event becomes one compact JSON object on its own line, stamped with its name and the UTC time.
 * In Quiet mode nothing goes to out, though file errors still reach standard error. Counters and
 * the last measurement's values are kept in every mode, and fileError suppresses a repeated cause
 * until recordWritten clears it.
 */
#include "record_status.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>

#include "measurement.h"

namespace
{
// records per second over this window
const qint64 RateWindowMs = 5000;
} // namespace

RecordStatus::RecordStatus(Mode mode, FILE *out) : mode(mode), out(out)
{
    // The clock is started here so that rate() can measure from construction even before the first
    // write.
    clock.start();
    if (mode == Mode::Line) {
        redrawTimer.setInterval(250);
        connect(&redrawTimer, &QTimer::timeout, this, &RecordStatus::redraw);
        redrawTimer.start();
    }
}

RecordStatus::~RecordStatus() = default;

void RecordStatus::emitJson(const QString &event, QVariantMap fields)
{
    // fields is taken by value, so adding "event" and "time" leaves the caller's map untouched;
    // either key passed by the caller is overwritten.
    if (mode != Mode::Json) {
        return;
    }
    fields.insert(QStringLiteral("event"), event);
    fields.insert(QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    const QByteArray line = QJsonDocument(QJsonObject::fromVariantMap(fields)).toJson(QJsonDocument::Compact);
    std::fwrite(line.constData(), 1, size_t(line.size()), out);
    std::fputc('\n', out);
    // Flushing after each line lets a script reading a pipe see each event at once instead of when
    // a buffer fills.
    std::fflush(out);
}

double RecordStatus::rate()
{
    const qint64 now = clock.elapsed();
    // Timestamps older than the window are dropped here, when the rate is asked for, not when they
    // are added.
    while (!recentWrites.empty() && recentWrites.front() < now - RateWindowMs) {
        recentWrites.pop_front();
    }
    // Until the window has passed, the count is divided by the time elapsed so far: 3 writes at
    // 2000 ms give 3 / 2.0 = 1.5/s. After that the full window is used: 20 writes in the last 5000
    // ms give 4.0/s. The max with 1 keeps the divisor above zero right after start.
    const double span = std::min<double>(RateWindowMs, std::max<qint64>(now, 1)) / 1000.0;
    return double(recentWrites.size()) / span;
}

void RecordStatus::redraw()
{
    if (mode != Mode::Line) {
        return;
    }
    QString line = linkState;
    if (!unitText.isEmpty()) {
        line += QStringLiteral(" | %1").arg(unitText);
    }
    // Gives for instance "connected | TYPE SERIAL | group 4 | 10 written | 2.0/s", followed by the
    // last dose rate and fix once a record has been seen.
    line += QStringLiteral(" | group %1 | %2 written | %3/s")
                .arg(group)
                .arg(recordsWritten)
                .arg(rate(), 0, 'f', 1);
    if (haveRecord) {
        line += QStringLiteral(" | %1 %2 | %3")
                    .arg(double(lastDoseRate), 0, 'f', 1)
                    .arg(doseSv ? QStringLiteral("nSv/h") : QStringLiteral("nGy/h"),
                         lastFix ? QStringLiteral("GPS fix") : QStringLiteral("no GPS fix"));
    }
    // carriage return and erase to the end of the line: the line is drawn again in place
    std::fprintf(out, "\r\033[K%s", line.toLocal8Bit().constData());
    std::fflush(out);
}

void RecordStatus::connecting(const QString &device)
{
    // Connecting has no JSON event; only the status line shows it.
    linkState = QStringLiteral("connecting to %1").arg(device);
    redraw();
}

void RecordStatus::connected(const QString &device, const QString &unitType, const QString &serial)
{
    linkState = QStringLiteral("connected");
    unitText = serial.isEmpty() ? unitType : QStringLiteral("%1 %2").arg(unitType, serial);
    emitJson(QStringLiteral("connected"), {{QStringLiteral("device"), device},
                                           {QStringLiteral("unit"), unitType},
                                           {QStringLiteral("serial"), serial}});
    redraw();
}

void RecordStatus::disconnected(const QString &reason)
{
    linkState = QStringLiteral("disconnected, reconnecting");
    emitJson(QStringLiteral("disconnected"), {{QStringLiteral("reason"), reason}});
    redraw();
}

void RecordStatus::recordWritten(const Measurement &m, const QString &logFile)
{
    ++recordsWritten;
    recentWrites.push_back(clock.elapsed());
    group = m.groupId;
    lastDoseRate = m.doseRate;
    // Any nonzero unit flag counts as nSv/h, and zero as nGy/h.
    doseSv = m.doseUnitFlag != 0;
    lastFix = m.hasFix();
    haveRecord = true;
    // Clearing the last error lets a file error that comes back after a successful write be
    // reported again.
    lastError.clear();
    if (mode != Mode::Json) {
        return;
    }
    QVariantMap fields{
        {QStringLiteral("measId"), qint64(m.measId)},
        {QStringLiteral("group"), qint64(m.groupId)},
        {QStringLiteral("log"), logFile},
        {QStringLiteral("doseRate"), double(m.doseRate)},
        {QStringLiteral("doseUnit"), doseSv ? QStringLiteral("nSv/h") : QStringLiteral("nGy/h")},
        {QStringLiteral("fix"), lastFix}};
    // Coordinates are sent only with a fix.
    if (lastFix) {
        fields.insert(QStringLiteral("latitude"), m.latitude);
        fields.insert(QStringLiteral("longitude"), m.longitude);
    }
    emitJson(QStringLiteral("record"), fields);
}

void RecordStatus::fileError(const QString &message, const QString &path)
{
    // Message and path together make the cause, so the same message for another path is reported
    // anew.
    const QString cause = message + QLatin1Char('\n') + path;
    if (cause == lastError) {
        return;
    }
    lastError = cause;
    emitJson(QStringLiteral("file_error"),
             {{QStringLiteral("message"), message}, {QStringLiteral("path"), path}});
    // In Line mode the escape clears the status line before the error is printed on the terminal,
    // and redraw() puts the status line back underneath. In Quiet mode the error still goes to
    // standard error, and redraw() returns at once.
    if (mode != Mode::Json) {
        // on its own line, above the status line
        std::fprintf(stderr, "%s%s: %s\n", mode == Mode::Line ? "\r\033[K" : "",
                     message.toLocal8Bit().constData(), path.toLocal8Bit().constData());
        std::fflush(stderr);
        redraw();
    }
}

void RecordStatus::stopped(int exitCode)
{
    // The timer is stopped first so that no redraw can overwrite the final line after its newline.
    redrawTimer.stop();
    emitJson(QStringLiteral("stopped"),
             {{QStringLiteral("written"), recordsWritten}, {QStringLiteral("exitCode"), exitCode}});
    if (mode == Mode::Line) {
        linkState = QStringLiteral("stopped");
        redraw();
        std::fputc('\n', out);
        std::fflush(out);
    }
}
