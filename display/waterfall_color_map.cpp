#include "waterfall_color_map.h"

#include <cstring>

bool WaterfallColorMap::scrollIn(const QVector<QVector<double>> &rows, int added, int shown, int fullScale)
{
    const int keys = mMapData->keySize();
    const int values = mMapData->valueSize();
    // the picture is current and one pixel per cell (small grids are drawn oversampled), channels along x
    if (cellsNotDrawn || mMapImageInvalidated || !inWindow() || mMapImage.size() != QSize(keys, values) ||
        shown > values || shown > rows.size() || !keyAxis() || keyAxis()->orientation() != Qt::Horizontal) {
        return false;
    }
    const int fresh = qMin(added, shown);
    for (int v = 0; v < fresh; ++v) {
        if (rows.at(v).size() < keys) {
            return false;
        }
    }
    // The colour map keeps value index v in picture line values - 1 - v (the picture counts lines from
    // the top, the values from the bottom): older rows move towards the top of the picture, which is
    // the window moving down. Lines above the shown rows keep their place in the picture.
    const qsizetype lineBytes = tall.bytesPerLine();
    if (top + fresh + values > tall.height()) {
        std::memmove(tall.bits(), tall.constScanLine(top), size_t(values) * size_t(lineBytes));
        top = 0;
    }
    if (values > shown) {
        std::memmove(tall.scanLine(top + fresh), tall.constScanLine(top),
                     size_t(values - shown) * size_t(lineBytes));
    }
    top += fresh;
    seat();
    QVector<double> cells(keys);
    for (int v = 0; v < fresh; ++v) {
        const QVector<double> &row = rows.at(v);
        for (int k = 0; k < keys; ++k) {
            cells[k] = cellValue(row.at(k), fullScale);
        }
        mGradient.colorize(cells.constData(), mDataRange,
                           reinterpret_cast<QRgb *>(tall.scanLine(top + values - 1 - v)), keys, 1,
                           mDataScaleType == QCPAxis::stLogarithmic);
    }
    return true;
}

void WaterfallColorMap::updateMapImage()
{
    QCPColorMap::updateMapImage();
    cellsNotDrawn = false;
    // a picture of one pixel per cell, made afresh rather than into the window, goes to the image's top
    const int values = mMapData->valueSize();
    if (inWindow() || mMapImage.size() != QSize(mMapData->keySize(), values)) {
        return;
    }
    if (tall.size() != QSize(mMapImage.width(), 2 * values) || tall.format() != mMapImage.format()) {
        tall = QImage(mMapImage.width(), 2 * values, mMapImage.format());
    }
    top = 0;
    for (int line = 0; line < values; ++line) {
        std::memcpy(tall.scanLine(line), mMapImage.constScanLine(line), size_t(mMapImage.bytesPerLine()));
    }
    seat();
}

bool WaterfallColorMap::inWindow() const
{
    return !tall.isNull() && mMapImage.constBits() == tall.constScanLine(top);
}

void WaterfallColorMap::seat()
{
    mMapImage =
        QImage(tall.scanLine(top), tall.width(), mMapData->valueSize(), tall.bytesPerLine(), tall.format());
}

std::optional<QRectF> WaterfallColorMap::screenTarget(const QCPPainter *painter) const
{
    const QCPAxis *keys = keyAxis();
    const QCPAxis *values = valueAxis();
    // only the downward picture on the screen, unsmoothed and unclipped, is drawn here
    // and only a current picture: any other is made from the cells first, as QCPColorMap makes it
    if (cellsNotDrawn || mMapImageInvalidated || !keys || !values || mMapData->isEmpty() || mInterpolate ||
        mTightBoundary || (painter && painter->modes().testFlag(QCPPainter::pmVectorized)) ||
        keys->orientation() != Qt::Horizontal || keys->rangeReversed() || !values->rangeReversed()) {
        return std::nullopt;
    }
    // the cells' centres lie on the ranges' ends: the picture reaches half a cell beyond them
    const QCPRange keyRange = mMapData->keyRange();
    const QCPRange valueRange = mMapData->valueRange();
    const int keySize = mMapData->keySize();
    const int valueSize = mMapData->valueSize();
    const double halfWidth = keySize > 1 ? 0.5 * keyRange.size() / (keySize - 1) : 0.5;
    const double halfHeight = valueSize > 1 ? 0.5 * valueRange.size() / (valueSize - 1) : 0.5;
    return QRectF(coordsToPixels(keyRange.lower - halfWidth, valueRange.lower - halfHeight),
                  coordsToPixels(keyRange.upper + halfWidth, valueRange.upper + halfHeight))
        .normalized();
}

QRect WaterfallColorMap::coveredRect() const
{
    const std::optional<QRectF> target = screenTarget(nullptr);
    if (!target || !realVisibility()) {
        return {};
    }
    if (mGradient.nanHandling() == QCPColorGradient::nhTransparent) {
        return {};
    }
    // every colour the picture may hold: the gradient's, and that of a missing count
    QList<QColor> colors = mGradient.colorStops().values();
    if (mGradient.nanHandling() == QCPColorGradient::nhNanColor) {
        colors << mGradient.nanColor();
    }
    for (const QColor &color : qAsConst(colors)) {
        if (color.alpha() != 255) {
            return {};
        }
    }
    // the pixels wholly inside the picture, less one along each edge, whichever way the painter
    // rounds or smooths the edges, within the layer's clip a pixel up
    const QRect inside(QPoint(int(std::ceil(target->left())) + 1, int(std::ceil(target->top())) + 1),
                       QPoint(int(std::floor(target->right())) - 2, int(std::floor(target->bottom())) - 2));
    return inside & clipRect().translated(0, -1);
}

void WaterfallColorMap::draw(QCPPainter *painter)
{
    const std::optional<QRectF> target = screenTarget(painter);
    if (!target) {
        QCPColorMap::draw(painter);
        return;
    }
    applyDefaultAntialiasingHint(painter);
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    // upside down about the target's middle
    painter->setTransform(QTransform(1, 0, 0, -1, 0, target->top() + target->bottom()), true);
    painter->drawImage(*target, mMapImage);
    painter->restore();
}
