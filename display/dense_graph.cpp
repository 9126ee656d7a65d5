#include "dense_graph.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
bool isGap(const QPointF &p)
{
    return std::isnan(p.x()) || std::isnan(p.y());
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
    // one bar a column in whole pixels, outlined as one polygon: the painter fills it a row at a time,
    // one span for each run of bars, where bars of their own cost a span for every pixel of their height
    QPolygon steps;
    steps.reserve(2 * int(reach.size()) + 2);
    const int baseRow = qRound(base);
    steps << QPoint(first, baseRow);
    for (int c = first; c <= last; ++c) {
        const int row = qRound(reach[size_t(c - first)]);
        steps << QPoint(c, row) << QPoint(c + 1, row);
    }
    steps << QPoint(last + 1, baseRow);
    painter->save();
    painter->setPen(Qt::NoPen);
    applyFillAntialiasingHint(painter);
    if (!painter->antialiasing()) {
        // without the buffer's high-quality hint, which would send it through the antialiasing rasteriser
        painter->setRenderHints(painter->renderHints(), false);
    }
    painter->drawPolygon(steps);
    painter->restore();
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
    QPen thin(pen);
    thin.setWidth(1);
    thin.setCosmetic(true);
    painter->save();
    painter->setPen(thin);
    const QTransform shown = painter->transform();
    for (const QPointF offset : {QPointF(-0.5, 0), QPointF(0.5, 0), QPointF(0, -0.5), QPointF(0, 0.5)}) {
        painter->setTransform(QTransform(shown).translate(offset.x(), offset.y()));
        // NaN points leave a gap
        for (int start = 0; start < lines.size();) {
            while (start < lines.size() && isGap(lines.at(start))) {
                ++start;
            }
            int end = start;
            while (end < lines.size() && !isGap(lines.at(end))) {
                ++end;
            }
            if (end - start > 1) {
                painter->drawPolyline(lines.constData() + start, end - start);
            }
            start = end;
        }
    }
    painter->restore();
}
