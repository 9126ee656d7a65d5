// What t640h-record tells while it runs: one status line redrawn in place on a terminal, or one JSON
// object a line for each event, so that a script or a service can follow it; or nothing.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdio>
#include <deque>

struct Measurement;

class RecordStatus : public QObject
{
    Q_OBJECT

public:
    enum class Mode { Line, Json, Quiet };

    RecordStatus(Mode mode, FILE *out);
    ~RecordStatus() override;

    void connecting(const QString &device);
    void connected(const QString &device, const QString &unitType, const QString &serial);
    void disconnected(const QString &reason);
    void recordWritten(const Measurement &m, const QString &logFile);
    // Reported once per cause until a measurement is written again.
    void fileError(const QString &message, const QString &path);
    void stopped(int exitCode);

    qint64 written() const { return recordsWritten; }

private:
    void emitJson(const QString &event, QVariantMap fields);
    void redraw();
    double rate();

    const Mode mode;
    FILE *const out;
    QTimer redrawTimer;
    QString linkState = QStringLiteral("starting");
    QString unitText;
    quint32 group = 0;
    qint64 recordsWritten = 0;
    float lastDoseRate = 0;
    bool doseSv = false;
    bool lastFix = false;
    bool haveRecord = false;
    QString lastError; // the file error reported last; cleared by a written measurement
    QElapsedTimer clock;
    std::deque<qint64> recentWrites; // milliseconds of the writes in the last few seconds
};
