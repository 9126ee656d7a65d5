// The colour level of a dose rate, as the map's track and the exports draw it: the first threshold
// above the rate gives its level.
#pragma once

#include <QList>

// Index into a table of colorCount colours; -1 when the table is empty. A threshold of 0 or less is
// passed over, and a rate at or above every threshold (or a threshold without a colour of its own)
// takes the last colour, as no threshold above would.
inline int doseLevelIndex(const QList<double> &thresholds, int colorCount, double doseRate)
{
    if (colorCount <= 0) {
        return -1;
    }
    const int n = qMin(thresholds.size(), colorCount);
    for (int i = 0; i < n; ++i) {
        if (thresholds.at(i) > 0 && doseRate < thresholds.at(i)) {
            return i;
        }
    }
    return colorCount - 1;
}
