// The dose-rate colour table of the window's track: levels and colours as the monitor's settings
// hold them, or as given on a command line; and the colour a dose rate is drawn in.
#pragma once

#include <QColor>
#include <QList>
#include <QString>

class QSettings;

namespace trackcolors
{

// The window's built-in table, used until the settings hold another.
void defaults(QList<double> &thresholds, QList<QColor> &colors);
// The table from the monitor's settings ("TrackCount", array "TrackColorInfo"), or the defaults.
void fromSettings(QSettings &settings, QList<double> &thresholds, QList<QColor> &colors);
// As fromSettings with the monitor's own settings (organisation "Velmora", program "T640H Monitor").
void fromMonitorSettings(QList<double> &thresholds, QList<QColor> &colors);
// "200,300,500" and "white,red,#808080": false with error set when a level or a colour is not one.
bool parse(const QString &thresholdList, const QString &colorList, QList<double> &thresholds,
           QList<QColor> &colors, QString &error);
// The colour index of a dose rate, as the track draws it: the first level above the dose rate;
// above every level the last colour. -1 for an empty table.
int colorIndex(const QList<double> &thresholds, const QList<QColor> &colors, double doseRate);

} // namespace trackcolors
