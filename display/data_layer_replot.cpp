#include "data_layer_replot.h"

DataLayerReplot::DataLayerReplot(QCustomPlot *plot) : QObject(plot), plot(plot), axisRect(plot->axisRect())
{
    plot->layer(QStringLiteral("main"))->setMode(QCPLayer::lmBuffered);
    connect(plot, &QCustomPlot::afterReplot, this, [this] {
        drawn = current();
        replottedWhole = true;
    });
}

DataLayerReplot::Axes DataLayerReplot::current() const
{
    Axes axes;
    if (!axisRect) {
        return axes; // nothing drawn to compare with: the plot is replotted whole
    }
    for (const QCPAxis *axis : axisRect->axes()) {
        axes.ranges << axis->range();
        axes.labels << axis->label();
    }
    axes.rect = axisRect->rect();
    return axes;
}

QRegion DataLayerReplot::dataArea() const
{
    QRegion area;
    for (QCPLayerable *child : plot->layer(QStringLiteral("main"))->children()) {
        if (qobject_cast<QCPLayout *>(child)) {
            continue; // a layout arranges, and draws nothing
        }
        const auto *plottable = qobject_cast<QCPAbstractPlottable *>(child);
        if (!plottable || !plottable->keyAxis() || !plottable->valueAxis()) {
            return plot->rect(); // drawn who knows where
        }
        // a plottable draws within its axis rect, which its layer shifts a pixel up
        const QRect rect =
            plottable->keyAxis()->axisRect()->rect() & plottable->valueAxis()->axisRect()->rect();
        area += rect.adjusted(0, -1, 0, 0);
    }
    return area;
}

void DataLayerReplot::replot()
{
    if (drawn.ranges.isEmpty() || !(current() == drawn)) {
        plot->replot();
        return;
    }
    // The layer asks for the whole plot to be repainted, but only its data changed: the window
    // repaints their area alone. A layer whose buffer is out of date (a resize) replots the whole
    // plot by itself, which is then repainted whole.
    replottedWhole = false;
    const bool held = plot->testAttribute(Qt::WA_UpdatesDisabled);
    plot->setAttribute(Qt::WA_UpdatesDisabled);
    plot->layer(QStringLiteral("main"))->replot();
    plot->setAttribute(Qt::WA_UpdatesDisabled, held);
    if (replottedWhole) {
        plot->update();
    } else {
        plot->update(dataArea());
    }
}
