#include "track_layer.h"

#include <QPainter>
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
} // namespace

int TrackLayer::colorIndex(const QList<double> &thresholds, const QList<QColor> &colors, double doseRate)
{
    if (colors.isEmpty()) {
        return -1;
    }
    // a threshold without a colour of its own gives the last colour, as no threshold above would
    const int n = qMin(thresholds.size(), colors.size());
    for (int i = 0; i < n; ++i) {
        if (thresholds.at(i) > 0 && doseRate < thresholds.at(i)) {
            return i;
        }
    }
    return colors.size() - 1;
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
}

void TrackLayer::append(const TTrackPoint &point)
{
    const Dot dot{point.x, point.y, point.dose_rate, colorIndex(thresholds, colors, point.dose_rate)};
    pending.push_back(dots.size());
    dots.append(dot);
    QRectF &bounds = belowMap(dot.doseRate) ? belowBounds : aboveBounds;
    bounds |= dotRect(dot).adjusted(-kHalfPen, -kHalfPen, kHalfPen, kHalfPen);
}

void TrackLayer::setStyle(const QList<double> &newThresholds, const QList<QColor> &newColors,
                          double newTrackR)
{
    if (newThresholds == thresholds && newColors == colors && newTrackR == trackR) {
        return;
    }
    thresholds = newThresholds;
    colors = newColors;
    trackR = newTrackR;
    belowBounds = QRectF();
    aboveBounds = QRectF();
    sprites.clear();
    for (Dot &dot : dots) {
        dot.color = colorIndex(thresholds, colors, dot.doseRate);
        QRectF &bounds = belowMap(dot.doseRate) ? belowBounds : aboveBounds;
        bounds |= dotRect(dot).adjusted(-kHalfPen, -kHalfPen, kHalfPen, kHalfPen);
    }
}

QRectF TrackLayer::boundingRect(Part part) const
{
    return part == Part::BelowMap ? belowBounds : aboveBounds;
}

QRectF TrackLayer::dotRect(const Dot &dot) const
{
    return QRectF(dot.x - trackR / 2, dot.y - trackR / 2, trackR, trackR);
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

void TrackLayer::paint(QPainter *painter, const QRectF &exposed, Part part)
{
    mergePending();
    const auto firstAbove = std::partition_point(order.begin(), order.end(),
                                                 [this](int i) { return belowMap(dots.at(i).doseRate); });
    const int *begin = order.data() + (part == Part::BelowMap ? 0 : firstAbove - order.begin());
    const int *end =
        part == Part::BelowMap ? order.data() + (firstAbove - order.begin()) : order.data() + order.size();
    const QTransform &view = painter->worldTransform();
    const bool plainScale = view.type() <= QTransform::TxScale && view.m11() == view.m22() && view.m11() > 0;
    if (plainScale && trackR * view.m11() <= kMaxSpriteSize) {
        paintSprites(painter, exposed, begin, end);
    } else {
        paintEllipses(painter, exposed, begin, end);
    }
}

// The points whose dot reaches into the exposed rectangle, in stacking order.
template <typename Draw>
void TrackLayer::forVisible(const QRectF &exposed, const int *begin, const int *end, Draw draw) const
{
    const QRectF visible = exposed.adjusted(-kHalfPen, -kHalfPen, kHalfPen, kHalfPen);
    const double half = trackR / 2;
    for (const int *it = begin; it != end; ++it) {
        const Dot &dot = dots.at(*it);
        if (dot.color >= 0 && dot.x + half >= visible.left() && dot.x - half <= visible.right() &&
            dot.y + half >= visible.top() && dot.y - half <= visible.bottom()) {
            draw(dot);
        }
    }
}

void TrackLayer::paintEllipses(QPainter *painter, const QRectF &exposed, const int *begin, const int *end)
{
    int current = -1;
    forVisible(exposed, begin, end, [&](const Dot &dot) {
        if (dot.color != current) {
            current = dot.color;
            QColor color = colors.at(current);
            color.setAlpha(kAlpha);
            painter->setPen(QPen(color));
            painter->setBrush(QBrush(color));
        }
        painter->drawEllipse(dotRect(dot));
    });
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
        const int size = int(std::ceil((trackR + 2 * kHalfPen) * scale)) + 2;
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

void TrackLayer::paintSprites(QPainter *painter, const QRectF &exposed, const int *begin, const int *end)
{
    // A long track is mostly small, heavily overlapping dots. Each dot is stamped from a pre-drawn image
    // at whole device pixels, front to back ("under" blending, which gives the picture that painting
    // back to front gives): once a tile of the canvas is opaque, the dots below it cost nothing.
    const QTransform view = painter->worldTransform();
    const QRect area = view.mapRect(exposed).toAlignedRect().intersected(
        QRect(0, 0, painter->device()->width(), painter->device()->height()));
    if (area.isEmpty()) {
        return;
    }
    std::vector<int> shown;
    forVisible(exposed, begin, end, [&](const Dot &dot) { shown.push_back(&dot - dots.constData()); });

    QImage canvas(area.size(), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(0);
    const int tilesX = (area.width() + kTile - 1) / kTile;
    const int tilesY = (area.height() + kTile - 1) / kTile;
    // pixels of each tile that are not yet opaque
    std::vector<int> open(size_t(tilesX) * tilesY);
    for (int ty = 0; ty < tilesY; ++ty) {
        for (int tx = 0; tx < tilesX; ++tx) {
            open[size_t(ty) * tilesX + tx] =
                qMin(kTile, area.width() - tx * kTile) * qMin(kTile, area.height() - ty * kTile);
        }
    }
    const auto tileOpen = [&](int x0, int y0, int x1, int y1) {
        for (int ty = y0 / kTile; ty <= y1 / kTile; ++ty) {
            for (int tx = x0 / kTile; tx <= x1 / kTile; ++tx) {
                if (open[size_t(ty) * tilesX + tx] > 0) {
                    return true;
                }
            }
        }
        return false;
    };

    const double scale = view.m11();
    for (auto it = shown.crbegin(); it != shown.crend(); ++it) {
        const Dot &dot = dots.at(*it);
        const QImage &image = sprite(dot.color, scale);
        const QPointF centre = view.map(QPointF(dot.x, dot.y));
        const double half = image.width() / 2.0;
        const int left = qRound(centre.x() - half) - area.left();
        const int top = qRound(centre.y() - half) - area.top();
        const int x0 = qMax(0, left);
        const int y0 = qMax(0, top);
        const int x1 = qMin(area.width(), left + image.width()) - 1;
        const int y1 = qMin(area.height(), top + image.height()) - 1;
        if (x0 > x1 || y0 > y1 || !tileOpen(x0, y0, x1, y1)) {
            continue;
        }
        for (int y = y0; y <= y1; ++y) {
            const QRgb *srcLine = reinterpret_cast<const QRgb *>(image.constScanLine(y - top)) - left;
            QRgb *dstLine = reinterpret_cast<QRgb *>(canvas.scanLine(y));
            int *rowTiles = open.data() + size_t(y / kTile) * tilesX;
            for (int tx = x0 / kTile; tx <= x1 / kTile; ++tx) {
                if (rowTiles[tx] == 0) {
                    continue;
                }
                const int xEnd = qMin(x1, tx * kTile + kTile - 1);
                for (int x = qMax(x0, tx * kTile); x <= xEnd; ++x) {
                    const QRgb s = srcLine[x];
                    const QRgb d = dstLine[x];
                    const int below = qAlpha(d);
                    if (s == 0 || below >= kOpaque) {
                        continue;
                    }
                    const int room = 255 - below;
                    const auto add = [room](int dv, int sv) { return dv + (sv * room + 127) / 255; };
                    const int alpha = add(below, qAlpha(s));
                    dstLine[x] = qRgba(add(qRed(d), qRed(s)), add(qGreen(d), qGreen(s)),
                                       add(qBlue(d), qBlue(s)), alpha);
                    if (alpha >= kOpaque) {
                        --rowTiles[tx];
                    }
                }
            }
        }
    }
    painter->save();
    painter->resetTransform();
    painter->drawImage(area.topLeft(), canvas);
    painter->restore();
}
