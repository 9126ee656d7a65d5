#include "data_layer_replot.h"

DataLayerReplot::DataLayerReplot(QCustomPlot *plot) : QObject(plot), plot(plot)
{
    plot->layer(QStringLiteral("main"))->setMode(QCPLayer::lmBuffered);
    connect(plot, &QCustomPlot::afterReplot, this, [this] { drawn = current(); });
}

DataLayerReplot::Axes DataLayerReplot::current() const
{
    Axes axes;
    for (const QCPAxis *axis : plot->axisRect()->axes()) {
        axes.ranges << axis->range();
        axes.labels << axis->label();
    }
    axes.rect = plot->axisRect()->rect();
    return axes;
}

void DataLayerReplot::replot()
{
    if (drawn.ranges.isEmpty() || !(current() == drawn)) {
        plot->replot();
        return;
    }
    // a layer whose buffer is out of date (a resize) replots the whole plot by itself
    plot->layer(QStringLiteral("main"))->replot();
}
