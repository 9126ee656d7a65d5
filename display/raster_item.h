#pragma once

#include <QGraphicsObject>
#include <memory>

#include "raster_source.h"

// The map image of a raster source as a scene item at (0, 0), one scene unit per full-resolution pixel.
// Each paint draws the tiles of the exposed area at the level the view's scale needs, a coarser tile
// where a tile has not arrived yet, and asks the source for what is missing; an arriving tile repaints
// its area.
class RasterItem : public QGraphicsObject
{
    Q_OBJECT

public:
    explicit RasterItem(std::shared_ptr<RasterSource> source, QGraphicsItem *parent = nullptr);

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

private:
    // the nearest coarser tile held that covers a tile not read yet; false when there is none
    bool drawCoarser(QPainter *painter, const RasterTileKey &key, bool aligned);
    void drawTile(QPainter *painter, const QImage &image, const QRectF &target, const QRectF &from,
                  bool aligned);

    std::shared_ptr<RasterSource> source;
};
