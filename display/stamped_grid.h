#pragma once

#include <qcustomplot.h>

#include <vector>

// An axis's grid drawn on the screen from stamps: each kind of line (the grid's, the sub-grid's) is
// drawn once by the painter into a picture, whose pixels are then copied across the axis rect at every
// tick. The painter strokes a dotted line dash by dash, at many times the cost of copying the line it
// drew; the copies have its very pixels. A grid drawn any other way (antialiased, into a file, with a
// translucent or wide pen, or with a zero line) is drawn as QCPGrid draws it.
class StampedGrid : public QCPGrid
{
    Q_OBJECT

public:
    // Puts a stamped grid in the place of the axis's own, with its pens, on its layer in its turn.
    static StampedGrid *replace(QCPAxis *axis);

protected:
    void draw(QCPPainter *painter) override;

private:
    explicit StampedGrid(QCPAxis *axis);

    // Draws a line at each coordinate as QCPGrid does with the pen; false if the painter must.
    bool drawStamped(QCPPainter *painter, const QVector<double> &coords, const QPen &pen) const;

    struct Stamp {
        QPen pen;
        QPainter::RenderHints hints;
        int length = 0;
        // the line's pixels, and where they lie from the line's start
        QImage picture;
        QPoint offset;
    };
    const Stamp &stamp(const QPen &pen, QPainter::RenderHints hints, int length) const;
    mutable std::vector<Stamp> stamps;
};
