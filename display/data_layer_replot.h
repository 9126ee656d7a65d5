#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QStringList>
#include <QVector>
#include <qcustomplot.h>

// Replots a plot's data alone while its axes stand still. The plottables' layer gets a paint buffer of
// its own; a redraw that finds every axis range, axis label and the axis rect as the last full replot
// drew them draws that layer only, and the background, grid, axes and legend stay as they were. The
// window then repaints the axis rects alone, where the data are drawn.
class DataLayerReplot : public QObject
{
public:
    explicit DataLayerReplot(QCustomPlot *plot);

    void replot();

private:
    struct Axes {
        QVector<QCPRange> ranges;
        QStringList labels;
        QRect rect;
        bool operator==(const Axes &other) const
        {
            return ranges == other.ranges && labels == other.labels && rect == other.rect;
        }
    };
    Axes current() const;
    // where the plottables' layer draws
    QRegion dataArea() const;

    QCustomPlot *const plot;
    // kept rather than looked up: the plot finds it by walking its whole layout
    const QPointer<QCPAxisRect> axisRect;
    // what the last full replot drew, whoever asked for it
    Axes drawn;
    bool replottedWhole = false;
};
