#include "envelope_fill_graph.h"

#include <cmath>

void EnvelopeFillGraph::drawFill(QCPPainter *painter, QVector<QPointF> *lines) const
{
    // the plain outline where the envelope does not apply: few points, a channel fill, vertical keys,
    // gaps (NaN), or a line that crosses its base
    if (lines->size() < 2 || mChannelFillGraph || mLineStyle != lsLine || !keyAxis() ||
        keyAxis()->orientation() != Qt::Horizontal || painter->brush().style() == Qt::NoBrush) {
        QCPGraph::drawFill(painter, lines);
        return;
    }
    const QPointF firstBase = getFillBasePoint(lines->constFirst());
    const double base = firstBase.y();
    const bool above = lines->constFirst().y() <= base;
    QPolygonF outline;
    outline.reserve(lines->size() + 2);
    outline << firstBase;
    for (const QPointF &p : qAsConst(*lines)) {
        if (std::isnan(p.x()) || std::isnan(p.y()) || (p.y() <= base) != above) {
            QCPGraph::drawFill(painter, lines);
            return;
        }
        const QPointF &last = outline.constLast();
        if (outline.size() > 1 && std::floor(p.x()) == std::floor(last.x())) {
            // the same pixel column: keep the point farthest from the base
            if (above ? p.y() < last.y() : p.y() > last.y()) {
                outline.last().setY(p.y());
            }
        } else {
            outline << p;
        }
    }
    outline << getFillBasePoint(lines->constLast());
    applyFillAntialiasingHint(painter);
    painter->drawPolygon(outline);
}
