#include "raster_item.h"

#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <cmath>

RasterItem::RasterItem(std::shared_ptr<RasterSource> rasterSource, QGraphicsItem *parent)
    : QGraphicsObject(parent), source(std::move(rasterSource))
{
    // the exposed rectangle tells which tiles a paint needs
    setFlag(QGraphicsItem::ItemUsesExtendedStyleOption);
    connect(source.get(), &RasterSource::tileReady, this, [this](const QRectF &area) { update(area); });
}

QRectF RasterItem::boundingRect() const
{
    return QRectF(QPointF(0, 0), QSizeF(source->size()));
}

void RasterItem::drawTile(QPainter *painter, const QImage &image, const QRectF &target, const QRectF &from,
                          bool aligned)
{
    if (!aligned) {
        painter->drawImage(target, image, from);
        return;
    }
    // Neighbouring tiles end on the same rounded device pixel, so no seam shows between them at any scale.
    const QRectF device = painter->worldTransform().mapRect(target);
    const QRect snapped(QPoint(qRound(device.left()), qRound(device.top())),
                        QPoint(qRound(device.right()) - 1, qRound(device.bottom()) - 1));
    if (snapped.isEmpty()) {
        return;
    }
    painter->save();
    painter->resetTransform();
    painter->drawImage(snapped, image, from);
    painter->restore();
}

bool RasterItem::drawCoarser(QPainter *painter, const RasterTileKey &key, bool aligned)
{
    const QRectF area(source->tileRect(key));
    for (int level = key.level + 1; level < source->levelCount(); ++level) {
        const double span = std::ldexp(double(RasterSource::kTileSize), level);
        const RasterTileKey parent{level, int(area.left() / span), int(area.top() / span)};
        const QImage *image = source->tile(parent);
        if (!image) {
            continue;
        }
        const QRectF parentArea(source->tileRect(parent));
        const double step = std::ldexp(1.0, level);
        const QRectF from((area.left() - parentArea.left()) / step, (area.top() - parentArea.top()) / step,
                          area.width() / step, area.height() / step);
        drawTile(painter, *image, area, from, aligned);
        return true;
    }
    return false;
}

void RasterItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *)
{
    const QTransform world = painter->worldTransform();
    // the view only scales and moves; a rotated or sheared painter gets the tiles unsnapped
    const bool aligned = world.type() <= QTransform::TxScale;
    // device pixels per raster pixel: a high-density screen gets the finer level it can show
    const double scale = std::hypot(world.m11(), world.m12()) * painter->device()->devicePixelRatioF();
    const int level = source->levelFor(scale);
    const QVector<RasterTileKey> keys = source->tilesIn(option->exposedRect, level);
    QVector<RasterTileKey> missing;
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    for (const RasterTileKey &key : keys) {
        const QImage *image = source->tile(key);
        if (image) {
            drawTile(painter, *image, QRectF(source->tileRect(key)), QRectF(image->rect()), aligned);
            continue;
        }
        if (!source->tileFailed(key)) {
            missing.append(key);
        }
        drawCoarser(painter, key, aligned);
    }
    painter->restore();
    // the whole raster at the coarsest level first: a single small read that every later view can show
    // while its own tiles are on their way
    const int coarsest = source->levelCount() - 1;
    if (level != coarsest) {
        const QVector<RasterTileKey> overall = source->tilesIn(option->exposedRect, coarsest);
        for (auto it = overall.crbegin(); it != overall.crend(); ++it) {
            if (!source->tile(*it) && !source->tileFailed(*it)) {
                missing.prepend(*it);
            }
        }
    }
    source->request(missing);
}
