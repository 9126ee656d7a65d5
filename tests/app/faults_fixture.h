// What the fault tests share: driving the window's logging through a bad link, the measurements the
// simulated unit's journal says went out intact, and what the export folder really holds.
#pragma once

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cstring>

#include "m40_comm.h"
#include "m41_comm.h"
#include "main_window_probe.h"
#include "mxx_device.h"

// Long enough for a command that the slow unit answers at the end of its time-out, plus the records
// held back meanwhile.
const int FaultWait = 15000;

inline QString statusText(MainWindow &w)
{
    return w.findChild<QLabel *>("lblStatus")->text();
}

// The two states a window may end in once the unit has gone.
inline bool isDown(const QString &status)
{
    return status == QLatin1String("Disconnected") || status == QLatin1String("Connection error!");
}

inline bool connectWindow(MainWindow &w, const QString &connString)
{
    MainWindowProbe p(w);
    p.connectionString() = connString;
    w.OnBtnConnectClicked();
    return QTest::qWaitFor(
        [&] {
            return p.connState() == MainWindow::Connected &&
                   (p.device()->type() == M40_DEVICE_TYPE || p.device()->type() == M41_DEVICE_TYPE);
        },
        FaultWait);
}

inline int fileLines(const QString &fileName)
{
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
}

// Measurement lines in the open log.
inline int loggedLines(MainWindowProbe &p)
{
    return p.logFile() && p.logFile()->isOpen() ? fileLines(p.logFile()->fileName()) - 1 : 0;
}

// Clicks the logging button until the unit's measurements carry the wanted state. A command whose
// reply is lost still leaves the button as the next measurement says, so it is simply clicked again.
inline bool setUnitLogging(MainWindow &w, bool on)
{
    MainWindowProbe p(w);
    auto *button = w.findChild<QPushButton *>("btnLogging");
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (bool(p.unitLogging()) != on) {
            QTest::mouseClick(button, Qt::LeftButton);
        }
        if (QTest::qWaitFor([&] { return on ? loggedLines(p) >= 1 : !p.logFile() && !p.unitLogging(); },
                            4000)) {
            return true;
        }
    }
    return false;
}

inline QList<QJsonObject> journalFrames(const QString &journal, const char *kind, int code)
{
    QList<QJsonObject> frames;
    for (const QJsonObject &o : readJournal(journal)) {
        // busy, dropped and spoiled frames carry the fault's name
        if (o.value("dir") == "tx" && o.value("kind") == kind && o.value("code").toInt() == code &&
            !o.contains("fault")) {
            frames << o;
        }
    }
    return frames;
}

// Numbers of the logged measurements (events of the given code) sent intact, in sending order.
inline QList<quint32> loggedMeasurementsSent(const QString &journal, int code)
{
    QList<quint32> ids;
    for (const QJsonObject &o : journalFrames(journal, "event", code)) {
        const QJsonObject fields = o.value("fields").toObject();
        if (fields.value("logging").toInt() != 0) {
            ids << quint32(fields.value("measId").toDouble());
        }
    }
    return ids;
}

// Numbers of the log entries the unit sent intact in answer to the monitor, in sending order.
inline QList<quint32> logEntriesSent(const QString &journal)
{
    QList<quint32> ids;
    for (const QJsonObject &o : journalFrames(journal, "reply", M40_CMD_GET_SPECT_LOG_ENTRY + 1000)) {
        const QByteArray payload = QByteArray::fromHex(o.value("payload").toString().toLatin1());
        M40_log_spect_entry entry;
        if (o.value("status").toInt() == 0 && payload.size() == int(sizeof entry)) {
            std::memcpy(&entry, payload.constData(), sizeof entry);
            ids << entry.spect.measId;
        }
    }
    return ids;
}

// The group folders under an export folder: measurement numbers of the log lines in folder and line
// order, the numbers of the spectrum files in ascending order, and whether every file is whole.
struct RecordedLogs {
    QList<quint32> ids;
    QList<quint32> spectra;
    bool complete = true;
    QString problem;

    void fail(const QString &what)
    {
        complete = false;
        problem += what + QLatin1Char('\n');
    }
};

// For a failure message: the numbers one list lacks and the ones it has beyond the other.
inline QString difference(const QList<quint32> &got, const QList<quint32> &want)
{
    QStringList missing;
    QStringList extra;
    for (quint32 id : want) {
        if (!got.contains(id)) {
            missing << QString::number(id);
        }
    }
    for (quint32 id : got) {
        if (!want.contains(id)) {
            extra << QString::number(id);
        }
    }
    return QStringLiteral("%1 of %2; missing %3; not expected %4")
        .arg(got.size())
        .arg(want.size())
        .arg(missing.join(','), extra.join(','));
}

inline RecordedLogs readRecordedLogs(const QString &root)
{
    RecordedLogs r;
    const QStringList groups = QDir(root).entryList({"group*"}, QDir::Dirs, QDir::Name);
    for (const QString &group : groups) {
        const QDir folder(QDir(root).filePath(group));
        QFile log(folder.filePath("meas_log.csv"));
        if (log.open(QIODevice::ReadOnly)) {
            const QByteArray text = log.readAll();
            if (!text.isEmpty() && !text.endsWith('\n')) {
                r.fail(log.fileName() + ": last line cut short");
            }
            QList<QByteArray> lines = text.split('\n');
            lines.removeLast();
            if (lines.isEmpty() || !lines.first().startsWith("ID;GroupID;")) {
                r.fail(log.fileName() + ": no header");
            }
            for (int i = 1; i < lines.size(); ++i) {
                if (lines[i].count(';') != 9) {
                    r.fail(log.fileName() + ": bad line " + QString::fromLatin1(lines[i]));
                }
                r.ids << lines[i].left(lines[i].indexOf(';')).toUInt();
            }
        }
        for (const QString &name : folder.entryList({"spect*.spc"}, QDir::Files)) {
            // two time values, 1024 counts and the resolution line
            if (fileLines(folder.filePath(name)) != 1027) {
                r.fail(folder.filePath(name) + ": not whole");
            }
            r.spectra << name.section('_', 1).section('.', 0, 0).toUInt();
        }
    }
    std::sort(r.spectra.begin(), r.spectra.end());
    return r;
}
