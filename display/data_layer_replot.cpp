#include "data_layer_replot.h"

#include "screen_plot.h"

namespace
{
// A layer of the plottables alone above "main", which holds the plot's layout and so every axis rect,
// axis and grid below it. The plottables made later are put on it too.
QCPLayer *plottablesLayer(QCustomPlot *plot)
{
    const QString name = QStringLiteral("data");
    plot->addLayer(name, plot->layer(QStringLiteral("main")), QCustomPlot::limAbove);
    QCPLayer *layer = plot->layer(name);
    for (int i = 0; i < plot->plottableCount(); ++i) {
        plot->plottable(i)->setLayer(layer);
    }
    plot->setCurrentLayer(layer);
    return layer;
}
} // namespace

DataLayerReplot::DataLayerReplot(ScreenPlot *plot)
    : QObject(plot), plot(plot), axisRect(plot->axisRect()), layer(plottablesLayer(plot))
{
    plot->setLiveLayer(layer);
    connect(plot, &QCustomPlot::afterReplot, this, [this] { drawn = current(); });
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
    if (!layer) {
        return plot->rect();
    }
    for (QCPLayerable *child : layer->children()) {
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
    plot->update(dataArea());
}
