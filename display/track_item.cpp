#include "track_item.h"

#include <QStyleOptionGraphicsItem>

TrackItem::TrackItem(TrackLayer *layer, TrackLayer::Part part) : layer(layer), part(part)
{
    // the exposed rectangle lets a zoomed-in view skip the points it does not show
    setFlag(QGraphicsItem::ItemUsesExtendedStyleOption);
    // points with a negative dose rate go under the map image (z 0), the rest above it
    setZValue(part == TrackLayer::Part::BelowMap ? -1 : 0);
}

QRectF TrackItem::boundingRect() const
{
    return layer->boundingRect(part);
}

void TrackItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *)
{
    layer->paint(painter, option->exposedRect, part);
}
