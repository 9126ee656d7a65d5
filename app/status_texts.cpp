/*
 * Builds the translated texts of the status table for one live measurement, and turns a float
 * altitude into whole metres. Helpers in the anonymous namespace translate strings in the
 * "MainWindow" context, render flags as Yes/No and format fixed decimals. liveStatusTexts takes
 * the link rows from the record itself or from the modem's status bytes, depending on the record's
 * source. It then streams all rows in table order.
 */
#include "status_texts.h"

#include <QCoreApplication>
#include <cmath>
#include <limits>

#include "measurement.h"

namespace
{

QString tr(const char *text)
{
    return QCoreApplication::translate("MainWindow", text);
}

QString yesNo(bool value)
{
    return value ? tr("Yes") : tr("No");
}

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

} // namespace

QStringList liveStatusTexts(const Measurement &r, bool doseUnitSv, const uint8_t airStatus[6])
{
    // a direct record carries the unit's own link state, an air frame only its online flag
    const bool air = r.source == Measurement::Source::AirFrame;
    // A direct record shows the unit's link and the modem's flag side by side, e.g. "Yes / No"
    // when airStatus[0] is 0.
    const QString rfOnline =
        air ? yesNo(r.rfOnline) : QStringLiteral("%1 / %2").arg(yesNo(r.rfOnline), yesNo(airStatus[0] != 0));
    // The status byte is read as signed, so a byte of 200 becomes -56 dBm.
    const int rssi = air ? int8_t(airStatus[1]) : r.rfRssi;
    const int lqi = air ? airStatus[2] : r.rfLqi;
    const QString none = tr("-");
    const QChar zero = QLatin1Char('0');
    QStringList t;
    // The count matches the 27 rows appended below. Their order must follow the table's rows.
    t.reserve(27);
    // Time parts are zero-padded, so 9, 5 and 3 give "09:05:03". Millivolts are divided by 1000,
    // so 3712 gives "3.71 V". Position rows show "-" without a fix.
    t << tr("%1:%2:%3").arg(r.hour, 2, 10, zero).arg(r.minute, 2, 10, zero).arg(r.second, 2, 10, zero)
      << QString::number(r.stabilized)
      << tr("%1 %2").arg(fixed(r.doseRate, 1), doseUnitSv ? tr("nSv/hr") : tr("nGy/hr"))
      << (r.hasFix() ? tr("Fix") : tr("No fix")) << yesNo(r.logging != 0) << tr("%1 s").arg(r.loggingTime)
      << QString::number(r.measId) << QString::number(r.groupId) << rfOnline << tr("%1 dBm").arg(rssi)
      << QString::number(lqi) << QString::number(airStatus[3]) << QString::number(airStatus[4])
      << QString::number(airStatus[5]) << (r.hasFix() ? fixed(r.latitude, 6) : none)
      << (r.hasFix() ? fixed(r.longitude, 6) : none)
      << (r.hasFix() ? tr("%1 m").arg(fixed(r.gpsAltitude, 1)) : none)
      << tr("%1 m").arg(fixed(r.barAltitude, 1)) << tr("%1 V").arg(fixed(r.batteryMilliVolts / 1000.0, 2))
      << tr("%1 %").arg(fixed(r.batteryCapacity, 1)) << yesNo(r.batteryCharging) << yesNo(r.dcIn)
      << yesNo(r.usbConnected) << tr("%1V / %2V").arg(fixed(r.measHv1, 1), fixed(r.measHv2, 1))
      << tr("%1 oC").arg(fixed(r.temperature, 1)) << fixed(r.pressure, 1)
      << tr("%1% / %2%").arg(fixed(r.fwhm1, 2), fixed(r.fwhm2, 2));
    return t;
}

int wholeMetres(float metres)
{
    // the unit's values are not validated: keep a NaN or an absurd altitude from overflowing
    if (!std::isfinite(metres) || std::fabs(metres) >= float(std::numeric_limits<int>::max())) {
        return 0;
    }
    // The cast truncates, so 412.9 gives 412 and -3.7 gives -3.
    return int(metres);
}
