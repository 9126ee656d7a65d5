#pragma once

#include <QGraphicsItem>

#include "track_layer.h"

// A scene item that paints one part of the track layer: every point as a filled circle of the track
// colour, the same picture as one ellipse item per point.
class TrackItem : public QGraphicsItem
{
public:
    TrackItem(TrackLayer *layer, TrackLayer::Part part);

    // Widens the item to the layer's points. It widens by half again, so that a growing track changes
    // the item's geometry, which repaints all of it, only now and then.
    void fitLayer();

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

private:
    TrackLayer *layer;
    TrackLayer::Part part;
    QRectF reserved;
};
