// The dose-rate alarm: two levels (warning and alarm) in the dose unit the unit reports, each firing
// once when the live dose rate rises to it and re-armed only after the rate has stayed below it by a
// margin for a few records, so that a rate hovering at a level does not fire again and again. A
// crossing sounds until it is acknowledged; a level stays active (shown) until it is re-armed.
#pragma once

#include <QObject>

#include "alarm_settings.h"

class DoseAlarm : public QObject
{
    Q_OBJECT

public:
    enum Level { None = 0, Warning = 1, Alarm = 2 };
    // records in a row below a level by the margin before it is armed again
    static constexpr int RearmRecords = 3;

    explicit DoseAlarm(QObject *parent = nullptr);

    // New settings take effect at once: both levels armed, nothing active.
    void setSettings(const AlarmSettings &settings);
    const AlarmSettings &settings() const { return current; }

    // One live measurement.
    void feed(double doseRate, quint32 measId);
    // Silences the tone until the next crossing; the active levels stay shown.
    void acknowledge();
    // The link is gone: nothing active or sounding, both levels armed.
    void reset();

    Level activeLevel() const;
    bool sounding() const { return isSounding; }

    static QString levelName(Level level);

signals:
    void crossed(DoseAlarm::Level level, double doseRate, quint32 measId);
    void cleared(DoseAlarm::Level level, double doseRate, quint32 measId);
    void acknowledged(DoseAlarm::Level level);
    // the active level or the sounding changed
    void stateChanged();

private:
    struct LevelState {
        bool active = false; // fired and not re-armed yet
        int below = 0;       // records in a row below the re-arm point
    };

    double threshold(int level) const;

    AlarmSettings current;
    LevelState levels[2];
    bool isSounding = false;
};
