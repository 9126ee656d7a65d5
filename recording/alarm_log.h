// "alarms.csv" in a group folder: one line per alarm event of the recording, so that a flight's
// report shows when the crew was warned. Only events go there; the group's other files are not
// touched.
#pragma once

#include <QDateTime>
#include <QString>

struct AlarmEvent {
    QDateTime time; // when it happened on the computer
    quint32 measId =
        0; // the measurement that crossed or cleared the level; the newest one for an acknowledgement
    double doseRate = 0; // in the unit the records report
    bool doseUnitSv = false;
    QString level; // "warning" or "alarm"
    QString event; // "crossed", "acknowledged" or "cleared"
};

// Appends the event to folder/alarms.csv, with the header first in a new file. False when the file
// cannot be written.
bool appendAlarmEvent(const QString &folder, const AlarmEvent &e);
