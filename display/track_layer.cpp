#include "track_layer.h"
#include "dose_levels.h"

#include <QPainter>
#include <QtMath>
#include <algorithm>
#include <cmath>

namespace
{
// the outline of a dot is a one-unit pen that reaches half a unit beyond its circle
constexpr double kHalfPen = 0.5;
constexpr int kAlpha = 200;
// dots drawn larger than this on screen are few enough to draw as ellipses
constexpr double kMaxSpriteSize = 256;
// canvas tiles (pixels a side) whose dots are skipped once the tile is opaque
constexpr int kTile = 16;
// what shows through a pixel this opaque is less than one colour step
constexpr int kOpaque = 254;
// more new points than this since the last repaint: recompose the whole canvas instead of their areas
constexpr int kMaxRecomposed = 64;
// scene units are map pixels: a dot this wide covers any map, and a larger one only breaks the scene
constexpr double kMaxTrackR = 1e6;
} // namespace

double TrackLayer::drawnRadius(double trackR)
{
    // false for NaN as well
    return trackR > 0 && trackR <= kMaxTrackR ? trackR : 0;
}

int TrackLayer::colorIndex(const QList<double> &thresholds, const QList<QColor> &colors, double doseRate)
{
    return doseLevelIndex(thresholds, colors.size(), doseRate);
}

bool TrackLayer::belowMap(double doseRate)
{
    return std::isnan(doseRate) || doseRate < 0;
}

void TrackLayer::clear()
{
    dots.clear();
    order.clear();
    pending.clear();
    belowBounds = QRectF();
    aboveBounds = QRectF();
    ++version;
}

void TrackLayer::append(const TTrackPoint &point)
{
    const Dot dot{point.x, point.y, point.dose_rate, colorIndex(thresholds, colors, point.dose_rate)};
    pending.push_back(dots.size());
    dots.append(dot);
    addBounds(dot);
}

void TrackLayer::addBounds(const Dot &dot)
{
    if (trackR <= 0) {
        return;
    }
    QRectF &bounds = belowMap(dot.doseRate) ? belowBounds : aboveBounds;
    bounds |= outlineRect(dot);
}

QRectF TrackLayer::dotBounds(int i) const
{
    return trackR > 0 ? outlineRect(dots.at(i)) : QRectF();
}

bool TrackLayer::setStyle(const QList<double> &newThresholds, const QList<QColor> &newColors,
                          double newTrackR)
{
    const double radius = drawnRadius(newTrackR);
    if (newThresholds == thresholds && newColors == colors && radius == trackR) {
        return false;
    }
    thresholds = newThresholds;
    colors = newColors;
    trackR = radius;
    belowBounds = QRectF();
    aboveBounds = QRectF();
    sprites.clear();
    ++version;
    for (Dot &dot : dots) {
        dot.color = colorIndex(thresholds, colors, dot.doseRate);
        addBounds(dot);
    }
    return true;
}

QRectF TrackLayer::boundingRect(Part part) const
{
    return part == Part::BelowMap ? belowBounds : aboveBounds;
}

QRectF TrackLayer::dotRect(const Dot &dot) const
{
    return QRectF(dot.x - trackR / 2, dot.y - trackR / 2, trackR, trackR);
}

QRectF TrackLayer::outlineRect(const Dot &dot) const
{
    return dotRect(dot).adjusted(-kHalfPen, -kHalfPen, kHalfPen, kHalfPen);
}

void TrackLayer::mergePending()
{
    if (pending.empty()) {
        return;
    }
    // NaN sorts first, so that the order stays strict and NaN points lie with the negative ones
    const auto lower = [this](int a, int b) {
        const double da = dots.at(a).doseRate;
        const double db = dots.at(b).doseRate;
        return (std::isnan(da) && !std::isnan(db)) || da < db;
    };
    // both steps are stable: among equal dose rates the earlier point stays below
    std::stable_sort(pending.begin(), pending.end(), lower);
    const auto middle = order.insert(order.end(), pending.begin(), pending.end());
    std::inplace_merge(order.begin(), middle, order.end(), lower);
    pending.clear();
}

void TrackLayer::paint(QPainter *painter, const QRectF &exposed, const QRectF &extent, Part part)
{
    mergePending();
    if (trackR <= 0) {
        // without a radius there are no dots; the pre-drawn dot image would be empty
        return;
    }
    const auto firstAbove = std::partition_point(order.begin(), order.end(),
                                                 [this](int i) { return belowMap(dots.at(i).doseRate); });
    const int *begin = order.data() + (part == Part::BelowMap ? 0 : firstAbove - order.begin());
    const int *end =
        part == Part::BelowMap ? order.data() + (firstAbove - order.begin()) : order.data() + order.size();
    const QTransform &view = painter->worldTransform();
    const bool plainScale = view.type() <= QTransform::TxScale && view.m11() == view.m22() && view.m11() > 0;
    if (plainScale && trackR * view.m11() * painter->device()->devicePixelRatioF() <= kMaxSpriteSize) {
        paintSprites(painter, exposed, extent, part, begin, end);
    } else {
        paintEllipses(painter, exposed, begin, end);
    }
}

void TrackLayer::paintEllipses(QPainter *painter, const QRectF &exposed, const int *begin, const int *end)
{
    const QRectF visible = exposed.adjusted(-kHalfPen, -kHalfPen, kHalfPen, kHalfPen);
    const double half = trackR / 2;
    int current = -1;
    for (const int *it = begin; it != end; ++it) {
        const Dot &dot = dots.at(*it);
        if (dot.color < 0 || dot.x + half < visible.left() || dot.x - half > visible.right() ||
            dot.y + half < visible.top() || dot.y - half > visible.bottom()) {
            continue;
        }
        if (dot.color != current) {
            current = dot.color;
            QColor color = colors.at(current);
            color.setAlpha(kAlpha);
            painter->setPen(QPen(color));
            painter->setBrush(QBrush(color));
        }
        painter->drawEllipse(dotRect(dot));
    }
}

const QImage &TrackLayer::sprite(int color, double scale)
{
    if (scale != spriteScale || sprites.size() != colors.size()) {
        sprites = QVector<QImage>(colors.size());
        spriteScale = scale;
    }
    QImage &image = sprites[color];
    if (image.isNull()) {
        // the same ellipse, pen and brush as the direct drawing, centred on the image
        const int size = spriteSize(scale);
        image = QImage(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QColor c = colors.at(color);
        c.setAlpha(kAlpha);
        QPainter p(&image);
        p.translate(size / 2.0, size / 2.0);
        p.scale(scale, scale);
        p.setPen(QPen(c));
        p.setBrush(QBrush(c));
        p.drawEllipse(QRectF(-trackR / 2, -trackR / 2, trackR, trackR));
    }
    return image;
}

void TrackLayer::paintSprites(QPainter *painter, const QRectF &exposed, const QRectF &extent, Part part,
                              const int *begin, const int *end)
{
    // A long track is mostly small, heavily overlapping dots: they are stamped from pre-drawn images at
    // whole device pixels into a canvas of the shown extent that is kept between repaints, and the
    // exposed part of the canvas is drawn.
    QPaintDevice *target = painter->device();
    const qreal ratio = target->devicePixelRatioF();
    const QTransform device = painter->worldTransform() * QTransform::fromScale(ratio, ratio);
    const QRect area = device.mapRect(extent).toAlignedRect().intersected(
        QRect(0, 0, qCeil(target->width() * ratio), qCeil(target->height() * ratio)));
    const QRect shown = device.mapRect(exposed).toAlignedRect().intersected(area);
    if (shown.isEmpty()) {
        return;
    }
    Canvas &canvas = canvases[part == Part::BelowMap ? 0 : 1];
    const int added = dots.size() - canvas.dots;
    // a pan moves the view by whole device pixels: the canvas content moves along and only the strips it
    // no longer covers are composed afresh
    const QPointF shift = QPointF(device.dx() - canvas.device.dx(), device.dy() - canvas.device.dy()) +
                          QPointF(canvas.area.topLeft() - area.topLeft());
    const QPoint move = shift.toPoint();
    const bool reusable = canvas.version == version && canvas.area.size() == area.size() &&
                          canvas.device.m11() == device.m11() && canvas.device.m22() == device.m22() &&
                          qAbs(shift.x() - move.x()) < 1e-6 && qAbs(shift.y() - move.y()) < 1e-6 &&
                          qAbs(move.x()) < area.width() && qAbs(move.y()) < area.height() && added >= 0 &&
                          added <= kMaxRecomposed;
    if (!reusable) {
        canvas.image = QImage(area.size(), QImage::Format_ARGB32_Premultiplied);
        canvas.device = device;
        canvas.area = area;
        canvas.version = version;
        composite(canvas, canvas.image.rect(), begin, end);
    } else {
        if (!move.isNull()) {
            QImage moved(area.size(), QImage::Format_ARGB32_Premultiplied);
            {
                QPainter copy(&moved);
                copy.setCompositionMode(QPainter::CompositionMode_Source);
                copy.drawImage(QRect(move, area.size()), canvas.image, QRect(QPoint(0, 0), area.size()));
            }
            canvas.image = std::move(moved);
            canvas.device = device;
            canvas.area = area;
            const int w = area.width();
            const int h = area.height();
            composite(canvas, move.x() > 0 ? QRect(0, 0, move.x(), h) : QRect(w + move.x(), 0, -move.x(), h),
                      begin, end);
            composite(canvas, move.y() > 0 ? QRect(0, 0, w, move.y()) : QRect(0, h + move.y(), w, -move.y()),
                      begin, end);
        }
        for (int i = canvas.dots; i < dots.size(); ++i) {
            const Dot &dot = dots.at(i);
            if (belowMap(dot.doseRate) == (part == Part::BelowMap)) {
                composite(canvas, spriteRect(dot, canvas).intersected(canvas.image.rect()), begin, end);
            }
        }
    }
    canvas.dots = dots.size();
    canvas.image.setDevicePixelRatio(ratio);
    painter->save();
    painter->resetTransform();
    painter->drawImage(QPointF(shown.topLeft()) / ratio, canvas.image,
                       QRectF(shown.translated(-area.topLeft())));
    painter->restore();
}

QRect TrackLayer::spriteRect(const Dot &dot, const Canvas &canvas) const
{
    const int size = spriteSize(canvas.device.m11());
    const QPointF centre = canvas.device.map(QPointF(dot.x, dot.y));
    return QRect(qRound(centre.x() - size / 2.0) - canvas.area.left(),
                 qRound(centre.y() - size / 2.0) - canvas.area.top(), size, size);
}

int TrackLayer::spriteSize(double scale) const
{
    return int(std::ceil((trackR + 2 * kHalfPen) * scale)) + 2;
}

void TrackLayer::composite(Canvas &canvas, const QRect &region, const int *begin, const int *end)
{
    // Front to back ("under" blending gives the picture that painting back to front gives): once a tile
    // of the region is opaque, the dots below it cost nothing.
    if (region.isEmpty()) {
        return;
    }
    QImage &image = canvas.image;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        std::fill_n(reinterpret_cast<QRgb *>(image.scanLine(y)) + region.left(), region.width(), QRgb(0));
    }
    const int tilesX = (region.width() + kTile - 1) / kTile;
    const int tilesY = (region.height() + kTile - 1) / kTile;
    // pixels of each tile that are not yet opaque
    std::vector<int> open(size_t(tilesX) * tilesY);
    for (int ty = 0; ty < tilesY; ++ty) {
        for (int tx = 0; tx < tilesX; ++tx) {
            open[size_t(ty) * tilesX + tx] =
                qMin(kTile, region.width() - tx * kTile) * qMin(kTile, region.height() - ty * kTile);
        }
    }
    const auto tileOpen = [&](const QRect &r) {
        for (int ty = r.top() / kTile; ty <= r.bottom() / kTile; ++ty) {
            for (int tx = r.left() / kTile; tx <= r.right() / kTile; ++tx) {
                if (open[size_t(ty) * tilesX + tx] > 0) {
                    return true;
                }
            }
        }
        return false;
    };

    const double scale = canvas.device.m11();
    // A long track passes the region by mostly: a dot whose centre lies further than a sprite from it
    // is passed over with a few comparisons. The canvas's transform scales both ways alike and moves.
    const int size = spriteSize(scale);
    const QRectF reach = QRectF(region.translated(canvas.area.topLeft())).adjusted(-size, -size, size, size);
    for (const int *it = end; it != begin;) {
        const Dot &dot = dots.at(*--it);
        const double x = dot.x * scale + canvas.device.dx();
        const double y = dot.y * scale + canvas.device.dy();
        if (dot.color < 0 || x < reach.left() || x > reach.right() || y < reach.top() || y > reach.bottom()) {
            continue;
        }
        const QRect place = spriteRect(dot, canvas);
        // the part of the sprite inside the region, in region coordinates
        const QRect clip = place.intersected(region).translated(-region.topLeft());
        if (clip.isEmpty() || !tileOpen(clip)) {
            continue;
        }
        const QImage &stamp = sprite(dot.color, scale);
        const QPoint offset = region.topLeft() - place.topLeft();
        for (int y = clip.top(); y <= clip.bottom(); ++y) {
            const QRgb *src =
                reinterpret_cast<const QRgb *>(stamp.constScanLine(y + offset.y())) + offset.x();
            QRgb *dst = reinterpret_cast<QRgb *>(image.scanLine(y + region.top())) + region.left();
            int *rowTiles = open.data() + size_t(y / kTile) * tilesX;
            for (int tx = clip.left() / kTile; tx <= clip.right() / kTile; ++tx) {
                if (rowTiles[tx] == 0) {
                    continue;
                }
                const int xEnd = qMin(clip.right(), tx * kTile + kTile - 1);
                for (int x = qMax(clip.left(), tx * kTile); x <= xEnd; ++x) {
                    const QRgb s = src[x];
                    const QRgb d = dst[x];
                    const int below = qAlpha(d);
                    if (s == 0 || below >= kOpaque) {
                        continue;
                    }
                    const int room = 255 - below;
                    const auto add = [room](int dv, int sv) { return dv + (sv * room + 127) / 255; };
                    const int alpha = add(below, qAlpha(s));
                    dst[x] = qRgba(add(qRed(d), qRed(s)), add(qGreen(d), qGreen(s)), add(qBlue(d), qBlue(s)),
                                   alpha);
                    if (alpha >= kOpaque) {
                        --rowTiles[tx];
                    }
                }
            }
        }
    }
}
