#include "data_layer_replot.h"

#include "screen_plot.h"

namespace
{
// A layer of the plottables above "main", which holds the plot's layout and so every axis rect, axis
// and grid below it; the scale axis's grid goes first, under them. The plottables made later are put
// on it too.
QCPLayer *plottablesLayer(QCustomPlot *plot, QCPAxis *scaleAxis)
{
    const QString name = QStringLiteral("data");
    plot->addLayer(name, plot->layer(QStringLiteral("main")), QCustomPlot::limAbove);
    QCPLayer *layer = plot->layer(name);
    if (scaleAxis) {
        scaleAxis->grid()->setLayer(layer);
    }
    for (int i = 0; i < plot->plottableCount(); ++i) {
        plot->plottable(i)->setLayer(layer);
    }
    plot->setCurrentLayer(layer);
    return layer;
}

// A layer of the scale axis alone, above the other axes: QCustomPlot draws a value axis after its key axis
QCPLayer *scaleLayer(QCustomPlot *plot, QCPAxis *scaleAxis)
{
    const QString name = QStringLiteral("scale");
    plot->addLayer(name, plot->layer(QStringLiteral("axes")), QCustomPlot::limAbove);
    QCPLayer *layer = plot->layer(name);
    scaleAxis->setLayer(layer);
    return layer;
}
} // namespace

DataLayerReplot::DataLayerReplot(ScreenPlot *plot, QCPAxis *scaleAxis)
    : QObject(plot), plot(plot), axisRect(plot->axisRect()), layer(plottablesLayer(plot, scaleAxis)),
      scaleAxis(scaleAxis)
{
    plot->addLiveLayer(layer);
    if (scaleAxis) {
        plot->addLiveLayer(scaleLayer(plot, scaleAxis));
    }
    connect(plot, &QCustomPlot::afterReplot, this, [this] { drawn = current(); });
}

DataLayerReplot::Axes DataLayerReplot::current() const
{
    Axes axes;
    if (!axisRect) {
        return axes; // nothing drawn to compare with: the plot is replotted whole
    }
    for (const QCPAxis *axis : axisRect->axes()) {
        axes.ranges << (axis == scaleAxis ? QCPRange() : axis->range());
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
        // a plottable draws within its axis rect, as a grid within its axis's, which the layer shifts
        // a pixel up
        QRect rect;
        const auto *plottable = qobject_cast<QCPAbstractPlottable *>(child);
        const auto *gridAxis =
            qobject_cast<QCPGrid *>(child) ? qobject_cast<QCPAxis *>(child->parentLayerable()) : nullptr;
        if (plottable && plottable->keyAxis() && plottable->valueAxis()) {
            rect = plottable->keyAxis()->axisRect()->rect() & plottable->valueAxis()->axisRect()->rect();
        } else if (gridAxis) {
            rect = gridAxis->axisRect()->rect();
        } else {
            return plot->rect(); // drawn who knows where
        }
        area += rect.adjusted(0, -1, 0, 0);
    }
    return area;
}

void DataLayerReplot::replot()
{
    if (scaleAxis && !drawn.ranges.isEmpty()) {
        // the scale's new ticks, and the margin its labels now need
        plot->layOut();
    }
    if (drawn.ranges.isEmpty() || !(current() == drawn)) {
        plot->replot();
        return;
    }
    // the scale's labels lie beside the axis rect
    plot->update(scaleAxis ? dataArea() + plot->axisArea(scaleAxis) : dataArea());
}
