/*
 * Reads and writes the alarm settings under four keys. Each value read is checked, and a value
 * outside its allowed range leaves the default in place.
 */
#include "alarm_settings.h"

#include <QSettings>

#include <cmath>

namespace
{

double level(const QSettings &settings, const char *key, double fallback)
{
    bool ok = false;
    const double v = settings.value(QLatin1String(key), fallback).toDouble(&ok);
    // A non-number, an infinity, zero or a negative value gives fallback: a stored "-5" keeps 500
    // for the warning level.
    return ok && std::isfinite(v) && v > 0 ? v : fallback;
}

} // namespace

AlarmSettings AlarmSettings::read(QSettings &settings)
{
    AlarmSettings a;
    a.enabled = settings.value(QStringLiteral("AlarmEnabled"), a.enabled).toBool();
    a.warningLevel = level(settings, "AlarmWarningLevel", a.warningLevel);
    a.alarmLevel = level(settings, "AlarmLevel", a.alarmLevel);
    bool ok = false;
    const double margin =
        settings.value(QStringLiteral("AlarmRearmMargin"), a.rearmMarginPercent).toDouble(&ok);
    // 0 to 90 percent inclusive is accepted; 95 or a non-number keeps 10.
    if (ok && margin >= 0 && margin <= 90) {
        a.rearmMarginPercent = margin;
    }
    return a;
}

void AlarmSettings::write(QSettings &settings) const
{
    settings.setValue(QStringLiteral("AlarmEnabled"), enabled);
    settings.setValue(QStringLiteral("AlarmWarningLevel"), warningLevel);
    settings.setValue(QStringLiteral("AlarmLevel"), alarmLevel);
    settings.setValue(QStringLiteral("AlarmRearmMargin"), rearmMarginPercent);
}
