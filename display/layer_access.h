#pragma once

#include <qcustomplot.h>

// What QCustomPlot keeps of a layer to itself, reached through a derived struct's member pointers.
struct LayerAccess : QCPLayer {
    // draws the layer's visible layerables, each clipped to its area, as a replot draws them
    static void drawOnto(QCPPainter *painter, QCPLayer *layer) { (layer->*(&LayerAccess::draw))(painter); }
    static const QCPAbstractPaintBuffer *buffer(const QCPLayer *layer)
    {
        return (layer->*(&LayerAccess::mPaintBuffer)).toStrongRef().data();
    }
    // the layerables in the order they are drawn
    static QList<QCPLayerable *> &children(QCPLayer *layer) { return layer->*(&LayerAccess::mChildren); }
};
