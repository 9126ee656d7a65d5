/*
 * Each feed checks both levels in turn. An armed level fires when the rate reaches it. An active
 * level counts records under its re-arm point and clears after RearmRecords of them. Any crossing
 * sets isSounding, which is dropped on acknowledge or once no level is active. stateChanged is
 * emitted at most once per call.
 */
#include "dose_alarm.h"

#include <cmath>

DoseAlarm::DoseAlarm(QObject *parent) : QObject(parent) {}

void DoseAlarm::setSettings(const AlarmSettings &settings)
{
    current = settings;
    reset();
}

double DoseAlarm::threshold(int level) const
{
    // Index 0 is the warning and 1 the alarm; the Level value is the index plus one.
    return level == 0 ? current.warningLevel : current.alarmLevel;
}

void DoseAlarm::feed(double doseRate, quint32 measId)
{
    if (!current.enabled || !std::isfinite(doseRate)) {
        return;
    }
    bool changed = false;
    // keep is the fraction of the level that re-arms it: a 10 percent margin gives 0.9, so level
    // 100 re-arms below 90.
    const double keep = 1.0 - std::min(std::max(current.rearmMarginPercent, 0.0), 100.0) / 100.0;
    for (int i = 0; i < 2; ++i) {
        LevelState &s = levels[i];
        const double level = threshold(i);
        // A level that is zero, negative or NaN is switched off and never fires.
        if (!(level > 0)) {
            continue;
        }
        const Level which = Level(i + 1);
        if (!s.active) {
            if (doseRate >= level) {
                s.active = true;
                s.below = 0;
                isSounding = true;
                changed = true;
                emit crossed(which, doseRate, measId);
            }
            continue;
        }
        // Any record at or above the re-arm point restarts the count from zero.
        s.below = doseRate < level * keep ? s.below + 1 : 0;
        if (s.below >= RearmRecords) {
            s.active = false;
            s.below = 0;
            changed = true;
            emit cleared(which, doseRate, measId);
        }
    }
    if (activeLevel() == None && isSounding) {
        isSounding = false;
        changed = true;
    }
    if (changed) {
        emit stateChanged();
    }
}

void DoseAlarm::acknowledge()
{
    if (!isSounding) {
        return;
    }
    isSounding = false;
    emit acknowledged(activeLevel());
    emit stateChanged();
}

void DoseAlarm::reset()
{
    const bool changed = isSounding || activeLevel() != None;
    levels[0] = LevelState();
    levels[1] = LevelState();
    isSounding = false;
    if (changed) {
        emit stateChanged();
    }
}

DoseAlarm::Level DoseAlarm::activeLevel() const
{
    return levels[1].active ? Alarm : levels[0].active ? Warning : None;
}

QString DoseAlarm::levelName(Level level)
{
    switch (level) {
    case Warning:
        return QStringLiteral("warning");
    case Alarm:
        return QStringLiteral("alarm");
    case None:
        break;
    }
    return QStringLiteral("none");
}
