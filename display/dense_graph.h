#pragma once

#include <qcustomplot.h>

#include <utility>
#include <vector>

// A graph drawn for the screen at a fraction of the painter's cost, the same to the eye.
//
// Its line, two pixels wide, is drawn as two one-pixel lines half a pixel to either side (left and
// right of its steep stretches, above and below its flat ones), which cover the same two pixels: the
// painter draws a one-pixel line directly but strokes a wider one as an outline it then fills, twenty
// times the work for a 1024-channel spectrum. Where the line has more points than pixel columns (a
// spectrum on a narrow plot), its zigzags would cost even those lines a pass over every pixel of their
// height; the pixels under the pen are filled instead, a run of rows to a column, as the painter
// covers a wide pen without antialiasing.
//
// Its fill reaches from its base to the farthest point of the line in each pixel column. Where several
// data points share a column the line zigzags up and down within it; filling that outline costs the
// painter a pass over every zig on every scan line, while the envelope, one whole-pixel step a column
// under the line, is filled a run of columns at a time and covers the same area.
class DenseGraph : public QCPGraph
{
    Q_OBJECT

public:
    using QCPGraph::QCPGraph;

protected:
    void drawFill(QCPPainter *painter, QVector<QPointF> *lines) const override;
    void drawLinePlot(QCPPainter *painter, const QVector<QPointF> &lines) const override;

private:
    // false where the line is not dense, or not drawn in whole device pixels
    bool drawDenseLine(QCPPainter *painter, const QVector<QPointF> &lines) const;

    // the dense line's pixels, kept between redraws, and the rows [first, second) it inked in each column
    using Run = std::pair<int, int>;
    mutable QImage band;
    mutable std::vector<Run> inked;
};
