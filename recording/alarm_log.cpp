/*
 * Appends one semicolon-separated alarm line, opening and closing alarms.csv on each call. The
 * header, with the unit chosen by doseUnitSv, goes in only while the file is still empty.
 */
#include "alarm_log.h"

#include <QFile>
#include <QTextStream>

bool appendAlarmEvent(const QString &folder, const AlarmEvent &e)
{
    QFile f(folder + QStringLiteral("/alarms.csv"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        return false;
    }
    QTextStream s(&f);
    if (f.size() == 0) {
        s << "Time;ID;DoseRate[" << (e.doseUnitSv ? "nSv/hr" : "nGy/hr") << "];Level;Event\n";
    }
    s << e.time.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) << ';' << e.measId << ';' << e.doseRate << ';'
      << e.level << ';' << e.event << '\n';
    s.flush();
    return s.status() == QTextStream::Ok && f.flush();
}
