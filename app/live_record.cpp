/*
 * Both record kinds are copied through one template, since they share field names, and the two
 * constructors differ only in the radio fields. liveStatusTexts turns a LiveRecord and the modem's
 * six status bytes into the table rows. Numbers are formatted with fixed decimals, and a dash is
 * used where no fix exists.
 */
#include "live_record.h"

#include <QCoreApplication>
#include <cmath>
#include <limits>

#include "m40_comm.h"
#include "m41_comm.h"

namespace
{

// A free tr under the "MainWindow" context, so these texts share the main window's translations.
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

// Rec must carry every field named below; flags become bools by comparing with zero, and fix holds
// only for gpsFixStatus.
template <typename Rec> LiveRecord common(const Rec &r)
{
    LiveRecord l;
    l.measId = r.measId;
    l.groupId = r.groupId;
    l.batteryMilliVolts = r.batteryMilliVolts;
    l.batteryCapacity = r.batteryCapacity;
    l.dcIn = r.dcIn != 0;
    l.batteryCharging = r.batteryCharging != 0;
    l.usbConnected = r.usbConnected != 0;
    l.stabilized = r.stabilized;
    l.measHv1 = r.measHv1;
    l.measHv2 = r.measHv2;
    l.hour = r.hour;
    l.minute = r.minute;
    l.second = r.second;
    l.fix = r.gpsStatus == gpsFixStatus;
    l.latitude = r.latitude;
    l.longitude = r.longitude;
    l.gpsAltitude = r.gpsAltitude;
    l.doseRate = r.doseRate;
    l.logging = r.logging;
    l.loggingTime = r.loggingTime;
    l.temperature = r.temperature;
    l.pressure = r.pressure;
    l.barAltitude = r.barAltitude;
    l.fwhm1 = r.fwhm1;
    l.fwhm2 = r.fwhm2;
    return l;
}

} // namespace

LiveRecord LiveRecord::fromDetector(const M40_spect16d &r, const uint8_t airStatus[6])
{
    LiveRecord l = common(r);
    // A direct record shows two flags, the unit's own and the modem's byte 0, for example "Yes /
    // No".
    l.rfOnlineText = QStringLiteral("%1 / %2").arg(yesNo(r.rfOnline != 0), yesNo(airStatus[0] != 0));
    l.rfRssi = r.rfRssi;
    l.rfLqi = r.rfLqi;
    return l;
}

LiveRecord LiveRecord::fromAirFrame(const M41_frame &f, const uint8_t airStatus[6])
{
    LiveRecord l = common(f);
    l.rfOnlineText = yesNo(f.rfOnline != 0);
    // The byte is read as signed, so a stored 200 shows as -56 dBm.
    l.rfRssi = int8_t(airStatus[1]);
    l.rfLqi = airStatus[2];
    return l;
}

QStringList liveStatusTexts(const LiveRecord &r, bool doseUnitSv, const uint8_t airStatus[6])
{
    const QString none = tr("-");
    const QChar zero = QLatin1Char('0');
    QStringList t;
    // These 27 entries follow the table's row order, so inserting one shifts every row below it.
    t.reserve(27);
    // Battery millivolts are divided by 1000 with two decimals, so 3712 gives "3.71 V". Position
    // and GPS altitude show a dash without a fix, while the barometric altitude is always shown.
    t << tr("%1:%2:%3").arg(r.hour, 2, 10, zero).arg(r.minute, 2, 10, zero).arg(r.second, 2, 10, zero)
      << QString::number(r.stabilized)
      << tr("%1 %2").arg(fixed(r.doseRate, 1), doseUnitSv ? tr("nSv/hr") : tr("nGy/hr"))
      << (r.fix ? tr("Fix") : tr("No fix")) << yesNo(r.logging != 0) << tr("%1 s").arg(r.loggingTime)
      << QString::number(r.measId) << QString::number(r.groupId) << r.rfOnlineText
      << tr("%1 dBm").arg(r.rfRssi) << QString::number(r.rfLqi) << QString::number(airStatus[3])
      << QString::number(airStatus[4]) << QString::number(airStatus[5])
      << (r.fix ? fixed(r.latitude, 6) : none) << (r.fix ? fixed(r.longitude, 6) : none)
      << (r.fix ? tr("%1 m").arg(fixed(r.gpsAltitude, 1)) : none) << tr("%1 m").arg(fixed(r.barAltitude, 1))
      << tr("%1 V").arg(fixed(r.batteryMilliVolts / 1000.0, 2)) << tr("%1 %").arg(fixed(r.batteryCapacity, 1))
      << yesNo(r.batteryCharging) << yesNo(r.dcIn) << yesNo(r.usbConnected)
      << tr("%1V / %2V").arg(fixed(r.measHv1, 1), fixed(r.measHv2, 1))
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
    return int(metres);
}
