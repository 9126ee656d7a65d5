#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QStringList>
#include <QVector>
#include <qcustomplot.h>

class ScreenPlot;

// Redraws a plot's data alone while its axes stand still. The plottables' layer is drawn straight onto
// the screen at each paint, between the buffers of the background and grid below and of the axes and
// legend above; a redraw that finds every axis range, axis label and the axis rect as the last full
// replot drew them leaves those buffers as they are, and the window repaints the axis rects alone,
// where the data are drawn.
//
// A scale axis, whose range follows the data from one redraw to the next, is drawn at each paint too:
// its grid under the plottables, the axis itself over the other axes. Its range may then change
// without a full replot, as long as the plot lays out as before (its labels need no wider margin).
class DataLayerReplot : public QObject
{
public:
    explicit DataLayerReplot(ScreenPlot *plot, QCPAxis *scaleAxis = nullptr);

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

    ScreenPlot *const plot;
    // kept rather than looked up: the plot finds it by walking its whole layout
    const QPointer<QCPAxisRect> axisRect;
    const QPointer<QCPLayer> layer;
    const QPointer<QCPAxis> scaleAxis;
    // what the last full replot drew, whoever asked for it
    Axes drawn;
};
