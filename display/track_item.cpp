#include "track_item.h"

#include <QStyleOptionGraphicsItem>
#include <algorithm>

TrackItem::TrackItem(TrackLayer *layer, TrackLayer::Part part)
    : layer(layer), part(part), reserved(layer->boundingRect(part))
{
    // the exposed rectangle lets a zoomed-in view skip the points it does not show
    setFlag(QGraphicsItem::ItemUsesExtendedStyleOption);
    // points with a negative dose rate go under the map image (z 0), the rest above it
    setZValue(part == TrackLayer::Part::BelowMap ? -1 : 0);
}

void TrackItem::fitLayer()
{
    const QRectF need = layer->boundingRect(part);
    if (need.isEmpty() || reserved.contains(need)) {
        return;
    }
    const double grow = std::max(need.width(), need.height()) / 2;
    prepareGeometryChange();
    reserved = need.adjusted(-grow, -grow, grow, grow);
}

QRectF TrackItem::boundingRect() const
{
    return reserved;
}

void TrackItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *)
{
    layer->paint(painter, option->exposedRect, reserved, part);
}
