/*
 * Builds the track's dose-rate colour table as two parallel lists, thresholds and colours, taken
 * from built-in values, from a QSettings array or from comma-separated command-line texts, and
 * maps a dose rate to an index into the colours. fromSettings always starts from the defaults, so
 * a missing or non-positive count leaves them in place. parse writes its outputs only after both
 * lists have been read without error.
 */
#include "track_colors.h"
#include "dose_levels.h"

#include <QSettings>
#include <QStringList>

namespace trackcolors
{

namespace
{
// a damaged settings file cannot make the table this long, as in the window
constexpr int MaxColorLevels = 256;
} // namespace

void defaults(QList<double> &thresholds, QList<QColor> &colors)
{
    // Five levels paired with five colours: entry i of one list goes with entry i of the other.
    thresholds = {200, 300, 500, 10000, 100000};
    colors = {QColor(255, 255, 255), QColor(255, 0, 0), QColor(128, 128, 128), QColor(230, 230, 0),
              QColor(0, 255, 255)};
}

void fromSettings(QSettings &settings, QList<double> &thresholds, QList<QColor> &colors)
{
    defaults(thresholds, colors);
    // A missing "TrackCount" reads as 0 through toInt() and keeps the defaults; a larger count is
    // capped, so the loop reads at most 256 entries.
    const int count = qMin(settings.value(QStringLiteral("TrackCount")).toInt(), MaxColorLevels);
    if (count <= 0) {
        return;
    }
    // The defaults are dropped only here, once a positive count is known.
    thresholds.clear();
    colors.clear();
    settings.beginReadArray(QStringLiteral("TrackColorInfo"));
    for (int i = 0; i < count; ++i) {
        settings.setArrayIndex(i);
        thresholds.append(settings.value(QStringLiteral("Threshold")).toDouble());
        colors.append(settings.value(QStringLiteral("Color")).value<QColor>());
    }
    settings.endArray();
}

void fromMonitorSettings(QList<double> &thresholds, QList<QColor> &colors)
{
    QSettings settings(QStringLiteral("Velmora"), QStringLiteral("T640H Monitor"));
    fromSettings(settings, thresholds, colors);
}

bool parse(const QString &thresholdList, const QString &colorList, QList<double> &thresholds,
           QList<QColor> &colors, QString &error)
{
    QList<double> levels;
    QList<QColor> list;
    // SkipEmptyParts drops empty items, so "200,,300" gives two levels and an empty text gives
    // none, which is accepted.
    for (const QString &t : thresholdList.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const double v = t.trimmed().toDouble(&ok);
        if (!ok) {
            error = QStringLiteral("\"%1\" is not a dose-rate level").arg(t.trimmed());
            return false;
        }
        levels << v;
    }
    for (const QString &c : colorList.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QColor color(c.trimmed());
        if (!color.isValid()) {
            error = QStringLiteral("\"%1\" is not a colour (a name or #RRGGBB)").arg(c.trimmed());
            return false;
        }
        list << color;
    }
    // Levels may be empty but colours may not, and the two counts need not match.
    if (list.isEmpty()) {
        error = QStringLiteral("no colours given");
        return false;
    }
    // The outputs are assigned only on success, so a failed parse leaves the caller's table as it
    // was.
    thresholds = levels;
    colors = list;
    return true;
}

int colorIndex(const QList<double> &thresholds, const QList<QColor> &colors, double doseRate)
{
    // Only the number of colours reaches doseLevelIndex; the colour values never affect the index.
    return doseLevelIndex(thresholds, colors.size(), doseRate);
}

} // namespace trackcolors
