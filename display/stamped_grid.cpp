/*
 * Draws an axis's grid by copying one pre-drawn picture of a line to each tick's pixel, and leaves
 * the drawing to QCPGrid whenever the painter would not give whole opaque device pixels. replace
 * swaps the axis's grid for a StampedGrid with the old one's pens, flags and place among its
 * layer's children. draw then tries drawStamped for the sub-grid and the grid, and drawStamped
 * asks stamp for a picture cached by pen, render hints and line length. At most kStampsKept
 * pictures are kept, the oldest dropped first.
 */
#include "stamped_grid.h"

#include "layer_access.h"

namespace
{
// What QCustomPlot keeps of an axis's grid and sub-ticks to itself.
struct AxisAccess : QCPAxis {
    // Taking mGrid through the derived struct's member pointer reaches the protected field of any
    // axis, and the returned reference lets replace assign it.
    static QCPGrid *&grid(QCPAxis *axis) { return axis->*(&AxisAccess::mGrid); }
    static const QVector<double> &subTicks(const QCPAxis *axis)
    {
        return axis->*(&AxisAccess::mSubTickVector);
    }
};

// Clear pixels on each side of the line in a stamp's picture, for whatever the pen draws past the
// line's ends or beside it.
constexpr int kStampMargin = 2;
constexpr size_t kStampsKept = 4;
} // namespace

StampedGrid::StampedGrid(QCPAxis *axis) : QCPGrid(axis) {}

StampedGrid *StampedGrid::replace(QCPAxis *axis)
{
    QCPGrid *old = axis->grid();
    auto *grid = new StampedGrid(axis);
    grid->setPen(old->pen());
    grid->setSubGridPen(old->subGridPen());
    grid->setZeroLinePen(old->zeroLinePen());
    grid->setSubGridVisible(old->subGridVisible());
    grid->setAntialiased(old->antialiased());
    grid->setAntialiasedSubGrid(old->antialiasedSubGrid());
    grid->setAntialiasedZeroLine(old->antialiasedZeroLine());
    grid->setVisible(old->visible());
    if (QCPLayer *layer = old->layer()) {
        grid->setLayer(layer);
        QList<QCPLayerable *> &order = LayerAccess::children(layer);
        // setLayer puts the new grid last among the layer's children, and moving it to the old
        // grid's index keeps the drawing order.
        order.move(order.indexOf(grid), order.indexOf(old));
    }
    AxisAccess::grid(axis) = grid;
    delete old;
    return grid;
}

void StampedGrid::draw(QCPPainter *painter)
{
    if (!mParentAxis) {
        QCPGrid::draw(painter);
        return;
    }
    if (mParentAxis->subTicks() && mSubGridVisible) {
        applyAntialiasingHint(painter, mAntialiasedSubGrid, QCP::aeSubGrid);
        if (!drawStamped(painter, AxisAccess::subTicks(mParentAxis), mSubGridPen)) {
            drawSubGridLines(painter);
        }
    }
    const QCPRange range = mParentAxis->range();
    // QCPGrid draws the zero line with its own pen in place of one tick line, so with a zero line
    // shown the whole grid goes through QCPGrid, and the short-circuit skips drawStamped.
    const bool zeroLine = mZeroLinePen.style() != Qt::NoPen && range.lower < 0 && range.upper > 0;
    applyDefaultAntialiasingHint(painter);
    if (zeroLine || !drawStamped(painter, mParentAxis->tickVector(), mPen)) {
        drawGridLines(painter);
    }
}

bool StampedGrid::drawStamped(QCPPainter *painter, const QVector<double> &coords, const QPen &pen) const
{
    // what the painter draws as a one-pixel line in whole device pixels, an opaque colour over the rest
    if (painter->antialiasing() || !painter->transform().isIdentity() ||
        painter->modes().testFlag(QCPPainter::pmVectorized) ||
        painter->compositionMode() != QPainter::CompositionMode_SourceOver || pen.widthF() > 1 ||
        pen.brush().style() != Qt::SolidPattern || pen.color().alpha() != 255) {
        return false;
    }
    // Nothing to draw counts as drawn, so QCPGrid does not draw it either.
    if (pen.style() == Qt::NoPen || coords.isEmpty()) {
        return true;
    }
    // QCPGrid's lines in whole pixels: a horizontal axis's up the axis rect, a vertical axis's across it
    const QCPAxisRect *rect = mParentAxis->axisRect();
    const bool up = mParentAxis->orientation() == Qt::Horizontal;
    const int length = up ? rect->bottom() - rect->top() : rect->right() - rect->left();
    // An axis rect of zero height or width gives -1 here, and QCPGrid draws it instead.
    if (length < 0) {
        return false;
    }
    const Stamp &line = stamp(pen, painter->renderHints(), length);
    // A null picture means the pen left no pixels at this length, so there is nothing to copy.
    if (line.picture.isNull()) {
        return true;
    }
    for (const double coord : coords) {
        const int at = qRound(mParentAxis->coordToPixel(coord));
        const QPoint start = up ? QPoint(at, rect->bottom()) : QPoint(rect->left(), at);
        painter->drawImage(start + line.offset, line.picture);
    }
    return true;
}

const StampedGrid::Stamp &StampedGrid::stamp(const QPen &pen, QPainter::RenderHints hints, int length) const
{
    // The returned reference holds only until the next call, as erase and push_back move the
    // vector's elements.
    for (const Stamp &kept : stamps) {
        if (kept.pen == pen && kept.hints == hints && kept.length == length) {
            return kept;
        }
    }
    if (stamps.size() >= kStampsKept) {
        stamps.erase(stamps.begin());
    }
    // the line from its start, drawn into a clear picture with room around it for whatever the painter
    // draws beyond its ends or beside it
    const bool up = mParentAxis->orientation() == Qt::Horizontal;
    // For a horizontal axis with length 100, the picture is 5 by 105 and the line runs from
    // (2,102) up to (2,2). The drawn pixels span (2,2,1,101), so the offset is (0,-100), and
    // drawStamped copies the line from the axis rect's bottom up to its top.
    const QPoint start(kStampMargin, kStampMargin + (up ? length : 0));
    const QPoint end = up ? QPoint(kStampMargin, kStampMargin) : QPoint(kStampMargin + length, kStampMargin);
    QImage picture(QSize(up ? 1 : length + 1, up ? length + 1 : 1) +
                       QSize(2 * kStampMargin, 2 * kStampMargin),
                   QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        painter.setRenderHints(hints);
        painter.setPen(pen);
        painter.drawLine(start, end);
    }
    // kept to the pixels it drew
    QRect drawn;
    for (int y = 0; y < picture.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            if (row[x] != 0) {
                drawn |= QRect(x, y, 1, 1);
            }
        }
    }
    Stamp made;
    made.pen = pen;
    made.hints = hints;
    made.length = length;
    if (!drawn.isEmpty()) {
        made.picture = picture.copy(drawn);
        made.offset = drawn.topLeft() - start;
    }
    stamps.push_back(made);
    return stamps.back();
}
