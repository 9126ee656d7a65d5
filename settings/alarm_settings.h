// The dose-rate alarm's settings as the settings store and the settings dialog hold them.
#pragma once

class QSettings;

struct AlarmSettings {
    bool enabled = false; // off until a crew turns it on, so the window behaves as it always did
    double warningLevel = 500;
    double alarmLevel = 1000;
    double rearmMarginPercent = 10;

    // Keys "AlarmEnabled", "AlarmWarningLevel", "AlarmLevel", "AlarmRearmMargin"; values from a damaged
    // file that no alarm could use are replaced by the defaults.
    static AlarmSettings read(QSettings &settings);
    void write(QSettings &settings) const;
};
