#pragma once

#include <qcustomplot.h>

// A graph whose fill reaches from its base to the farthest point of the line in each pixel column.
// Where several data points share a column (a 1024-channel spectrum on a few hundred pixels) the line
// zigzags up and down within the column; filling that outline costs the painter a pass over every
// zig on every scan line, while the envelope, one point a column, is filled in a fraction of the time
// and covers the same area to the eye.
class EnvelopeFillGraph : public QCPGraph
{
    Q_OBJECT

public:
    using QCPGraph::QCPGraph;

protected:
    void drawFill(QCPPainter *painter, QVector<QPointF> *lines) const override;
};
