#include "track_layer.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {
// the outline of a dot is a one-unit pen that reaches half a unit beyond its circle
constexpr double kHalfPen = 0.5;
constexpr int kAlpha = 200;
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

void TrackLayer::setStyle(const QList<double> &newThresholds, const QList<QColor> &newColors, double newTrackR)
{
    if (newThresholds == thresholds && newColors == colors && newTrackR == trackR) {
        return;
    }
    thresholds = newThresholds;
    colors = newColors;
    trackR = newTrackR;
    belowBounds = QRectF();
    aboveBounds = QRectF();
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
    const auto begin = part == Part::BelowMap ? order.begin() : firstAbove;
    const auto end = part == Part::BelowMap ? firstAbove : order.end();
    const QRectF visible = exposed.adjusted(-kHalfPen, -kHalfPen, kHalfPen, kHalfPen);
    const double half = trackR / 2;
    int current = -1;
    for (auto it = begin; it != end; ++it) {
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
