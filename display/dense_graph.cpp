#include "dense_graph.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace
{
bool isGap(const QPointF &p)
{
    return std::isnan(p.x()) || std::isnan(p.y());
}

// The heights on vertical lines that a pen two pixels wide with square caps covers when it draws the
// segment a-b: within one pixel of its line, and no more than one pixel beyond its ends. What depends
// on the segment alone is worked out once, for the several columns it crosses.
class PenCover
{
public:
    PenCover(const QPointF &a, const QPointF &b)
        : a(a), dx(b.x() - a.x()), dy(b.y() - a.y()), length(std::sqrt(dx * dx + dy * dy)),
          slope(dx != 0 ? dy / dx : 0), half(dx != 0 ? length / std::abs(dx) : 0),
          beyond(length * length + length)
    {
    }

    // Widens lo and hi to the heights covered on the vertical line x.
    void widenAt(double x, double &lo, double &hi) const
    {
        if (length == 0) {
            return;
        }
        const double inf = std::numeric_limits<double>::infinity();
        double from = -inf;
        double to = inf;
        if (dx == 0) {
            if (std::abs(x - a.x()) >= 1) {
                return;
            }
        } else {
            const double onLine = a.y() + (x - a.x()) * slope;
            from = onLine - half;
            to = onLine + half;
        }
        // along the segment, from a pixel before a to a pixel beyond b
        const double along = (x - a.x()) * dx;
        if (dy == 0) {
            if (along < -length || along > beyond) {
                return;
            }
        } else {
            const double y1 = a.y() + (-length - along) / dy;
            const double y2 = a.y() + (beyond - along) / dy;
            from = std::max(from, std::min(y1, y2));
            to = std::min(to, std::max(y1, y2));
        }
        if (from < to) {
            lo = std::min(lo, from);
            hi = std::max(hi, to);
        }
    }

private:
    const QPointF a;
    const double dx;
    const double dy;
    const double length;
    const double slope;
    const double half;
    const double beyond;
};

// The rects that fill bars side by side, bar k (at column first + k) reaching depth[k] rows from the
// base row, upwards (above) or downwards. They are found row by row from the tallest bar's end
// towards the base, a run of neighbouring bars becoming one rect for as long as no bar joins it: the
// painter blends a rect a row at a time, so wide rects cost a span a row where a bar of its own would
// cost one for every pixel of its height.
QVector<QRect> barRects(const std::vector<int> &depth, int first, int baseRow, bool above)
{
    const size_t count = depth.size();
    const int n = int(count);
    const int tallest = n > 0 ? *std::max_element(depth.begin(), depth.end()) : 0;
    // the bars by the step at which they join: the step k is the row k rows from the base
    std::vector<int> joinsAt(size_t(std::max(tallest, 0)) + 1, 0);
    for (const int d : depth) {
        if (d > 0) {
            ++joinsAt[size_t(d - 1)];
        }
    }
    std::vector<int> order(count);
    std::vector<int> start(joinsAt.size() + 1, 0);
    for (size_t k = 0; k < joinsAt.size(); ++k) {
        start[k + 1] = start[k] + joinsAt[k];
    }
    std::vector<int> next(start.begin(), start.end() - 1);
    for (int c = 0; c < n; ++c) {
        if (depth[size_t(c)] > 0) {
            order[size_t(next[size_t(depth[size_t(c)] - 1)]++)] = c;
        }
    }
    QVector<QRect> rects;
    std::vector<bool> filled(count, false);
    // a run's other end, kept at both its ends, and the step from which it has stood as it is
    std::vector<int> otherEnd(count);
    std::vector<int> since(count);
    // the rect of the run starting at left over the steps since it stood, down to the step above step
    const auto close = [&](int left, int step) {
        const int height = since[size_t(left)] - step;
        if (height > 0) {
            const int nearest = step + 1; // the step nearest the base the run covers
            const int top = above ? baseRow - nearest - height : baseRow + nearest;
            rects << QRect(first + left, top, otherEnd[size_t(left)] - left + 1, height);
        }
    };
    for (int step = int(joinsAt.size()) - 1; step >= 0; --step) {
        for (int i = start[size_t(step)]; i < start[size_t(step) + 1]; ++i) {
            const int c = order[size_t(i)];
            int left = c;
            int right = c;
            if (c > 0 && filled[size_t(c - 1)]) {
                left = otherEnd[size_t(c - 1)];
                close(left, step);
            }
            if (c + 1 < n && filled[size_t(c) + 1]) {
                right = otherEnd[size_t(c) + 1];
                close(c + 1, step);
            }
            filled[size_t(c)] = true;
            otherEnd[size_t(left)] = right;
            otherEnd[size_t(right)] = left;
            since[size_t(left)] = step;
        }
    }
    for (int c = 0; c < n;) {
        if (!filled[size_t(c)]) {
            ++c;
            continue;
        }
        close(c, -1);
        c = otherEnd[size_t(c)] + 1;
    }
    return rects;
}
} // namespace

void DenseGraph::drawFill(QCPPainter *painter, QVector<QPointF> *lines) const
{
    // the plain outline where the envelope does not apply: few points, a channel fill, vertical keys,
    // gaps (NaN), a line that crosses its base, or a picture for a file rather than the screen
    if (lines->size() < 2 || mChannelFillGraph || mLineStyle != lsLine || !keyAxis() ||
        keyAxis()->orientation() != Qt::Horizontal || painter->brush().style() == Qt::NoBrush ||
        painter->modes().testFlag(QCPPainter::pmVectorized)) {
        QCPGraph::drawFill(painter, lines);
        return;
    }
    // the bars in whole device pixels, side by side without antialiasing
    applyFillAntialiasingHint(painter);
    if (painter->antialiasing() || !painter->transform().isIdentity()) {
        QCPGraph::drawFill(painter, lines);
        return;
    }
    const double base = getFillBasePoint(lines->constFirst()).y();
    const bool above = lines->constFirst().y() <= base;
    const auto farther = [above](double a, double b) { return above ? std::min(a, b) : std::max(a, b); };
    // the pixel columns whose centres lie between the first and the last point, within the axis rect
    // (the points just beyond the shown range may lie far off)
    const QRect rect = keyAxis()->axisRect()->rect();
    const auto column = [&rect](double x) { return int(qBound(rect.left() - 1.0, x, rect.right() + 1.0)); };
    const int first = column(std::ceil(lines->constFirst().x() - 0.5));
    const int last = column(std::floor(lines->constLast().x() - 0.5));
    if (last < first) {
        return;
    }
    // each column reaches as far as the line between any two neighbouring points over it
    std::vector<double> reach(size_t(last - first + 1), base);
    for (int i = 0; i < lines->size(); ++i) {
        const QPointF &b = lines->at(i);
        if (isGap(b) || (b.y() <= base) != above) {
            QCPGraph::drawFill(painter, lines);
            return;
        }
        const QPointF &a = lines->at(std::max(0, i - 1));
        if (b.x() < a.x()) {
            QCPGraph::drawFill(painter, lines);
            return;
        }
        const int from = std::max(column(std::floor(a.x())), first);
        const int to = std::min(column(std::floor(b.x())), last);
        for (int c = from; c <= to; ++c) {
            double &r = reach[size_t(c - first)];
            r = farther(r, farther(a.y(), b.y()));
        }
    }
    // one bar a column in whole pixels, from the base to the row the column reaches; rows beyond the
    // axis rect, which clips the fill, count as just beyond it
    const auto row = [&rect](double y) { return qRound(qBound(rect.top() - 2.0, y, rect.bottom() + 2.0)); };
    const int baseRow = row(base);
    std::vector<int> depth(reach.size());
    for (size_t k = 0; k < reach.size(); ++k) {
        depth[k] = above ? baseRow - row(reach[k]) : row(reach[k]) - baseRow;
    }
    const QVector<QRect> bars = barRects(depth, first, baseRow, above);
    painter->save();
    painter->setPen(Qt::NoPen);
    // without the buffer's high-quality hint, which would send the rects through the antialiasing rasteriser
    painter->setRenderHints(painter->renderHints(), false);
    painter->drawRects(bars.constData(), bars.size());
    painter->restore();
}

bool DenseGraph::drawDenseLine(QCPPainter *painter, const QVector<QPointF> &lines) const
{
    // whole device pixels: the painter may only shift the points (by half a pixel, for antialiasing)
    const QTransform shown = painter->transform();
    if (lines.size() < 2 || !keyAxis() || keyAxis()->orientation() != Qt::Horizontal ||
        shown.type() > QTransform::TxTranslate) {
        return false;
    }
    const QPointF shift(shown.dx(), shown.dy());
    const QRect rect = keyAxis()->axisRect()->rect();
    const auto within = [&rect](double x) { return qBound(rect.left() - 2.0, x, rect.right() + 2.0); };
    const double left = within(lines.constFirst().x() + shift.x());
    const double right = within(lines.constLast().x() + shift.x());
    int shownPoints = 0;
    for (int i = 0; i < lines.size(); ++i) {
        const QPointF &p = lines.at(i);
        if (isGap(p) || (i > 0 && p.x() < lines.at(i - 1).x())) {
            return false;
        }
        shownPoints += p.x() + shift.x() >= left && p.x() + shift.x() <= right;
    }
    if (shownPoints <= right - left + 1) {
        return false;
    }
    // the columns whose centres lie within two pixels of the line's ends (a pixel of the pen's width,
    // a pixel of its cap)
    const int first = int(std::floor(left - 2.5)) + 1;
    const int last = int(std::ceil(right + 1.5)) - 1;
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> lo(size_t(last - first + 1), inf);
    std::vector<double> hi(lo.size(), -inf);
    for (int i = 1; i < lines.size(); ++i) {
        const QPointF a = lines.at(i - 1) + shift;
        const QPointF b = lines.at(i) + shift;
        const int from = std::max(first, int(std::floor(within(a.x()) - 2.5)) + 1);
        const int to = std::min(last, int(std::ceil(within(b.x()) + 1.5)) - 1);
        const PenCover pen(a, b);
        for (int c = from; c <= to; ++c) {
            pen.widenAt(c + 0.5, lo[size_t(c - first)], hi[size_t(c - first)]);
        }
    }
    // the pixels whose centres lie under the pen, a run of rows a column, written into a picture of
    // the area they cover (within the axis rect), which is then drawn over the plot
    const QRect area = QRect(QPoint(first, rect.top() - 2), QPoint(last, rect.bottom() + 2));
    // the last line's runs are cleared rather than the whole picture, most of which it leaves clear
    if (band.size() != area.size()) {
        band = QImage(area.size(), QImage::Format_ARGB32_Premultiplied);
        band.fill(Qt::transparent);
        inked.assign(size_t(area.width()), Run());
    }
    const auto stride = std::ptrdiff_t(band.bytesPerLine() / sizeof(QRgb));
    const auto paint = [this, stride](int column, const Run &run, QRgb colour) {
        auto *pixel = reinterpret_cast<QRgb *>(band.scanLine(run.first)) + column;
        for (int r = run.first; r < run.second; ++r, pixel += stride) {
            *pixel = colour;
        }
    };
    for (int k = 0; k < area.width(); ++k) {
        paint(k, std::exchange(inked[size_t(k)], Run()), 0);
    }
    const QRgb ink = painter->pen().color().rgba();
    Run rows(area.height(), 0); // the rows any run reaches
    for (int c = first; c <= last; ++c) {
        const size_t k = size_t(c - first);
        if (!(lo[k] < hi[k])) {
            continue;
        }
        const int upper = std::max(area.top(), int(qBound(-1e6, std::floor(lo[k] - 0.5), 1e6)) + 1);
        const int lower = std::min(area.bottom() + 1, int(qBound(-1e6, std::ceil(hi[k] - 0.5), 1e6)));
        if (upper >= lower) {
            continue;
        }
        inked[k] = Run(upper - area.top(), lower - area.top());
        paint(int(k), inked[k], ink);
        rows = Run(std::min(rows.first, inked[k].first), std::max(rows.second, inked[k].second));
    }
    if (rows.first < rows.second) {
        painter->save();
        painter->setTransform(QTransform());
        const QRect drawn(0, rows.first, area.width(), rows.second - rows.first);
        painter->drawImage(area.topLeft() + drawn.topLeft(), band, drawn);
        painter->restore();
    }
    return true;
}

void DenseGraph::drawLinePlot(QCPPainter *painter, const QVector<QPointF> &lines) const
{
    const QPen pen = painter->pen();
    applyDefaultAntialiasingHint(painter);
    // an opaque solid line on the screen; any other is drawn as it is
    if (pen.style() != Qt::SolidLine || pen.widthF() != 2 || pen.color().alpha() != 255 ||
        painter->modes().testFlag(QCPPainter::pmVectorized) || !painter->antialiasing()) {
        QCPGraph::drawLinePlot(painter, lines);
        return;
    }
    if (drawDenseLine(painter, lines)) {
        return;
    }
    QPen thin(pen);
    thin.setWidth(1);
    thin.setCosmetic(true);
    painter->save();
    painter->setPen(thin);
    const QTransform shown = painter->transform();
    const auto steep = [&lines](int i) {
        const QPointF d = lines.at(i + 1) - lines.at(i);
        return std::abs(d.y()) > std::abs(d.x());
    };
    // NaN points leave a gap
    for (int start = 0; start < lines.size();) {
        while (start < lines.size() && isGap(lines.at(start))) {
            ++start;
        }
        int end = start;
        while (end < lines.size() && !isGap(lines.at(end))) {
            ++end;
        }
        // a steep stretch takes its width from lines beside it, a flat one from lines above and below
        // it: lines shifted along a stretch would add only half a pixel at its ends
        for (int from = start; from + 1 < end;) {
            const bool across = steep(from);
            int to = from + 1;
            while (to + 1 < end && steep(to) == across) {
                ++to;
            }
            for (const double side : {-0.5, 0.5}) {
                painter->setTransform(QTransform(shown).translate(across ? side : 0, across ? 0 : side));
                painter->drawPolyline(lines.constData() + from, to - from + 1);
            }
            from = to;
        }
        start = end;
    }
    painter->restore();
}
