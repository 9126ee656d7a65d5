#include "waterfall_color_map.h"

#include <cstring>

bool WaterfallColorMap::scrollIn(const QVector<QVector<double>> &rows, int added, int shown, int fullScale)
{
    const int keys = mMapData->keySize();
    const int values = mMapData->valueSize();
    // the picture is current and one pixel per cell (small grids are drawn oversampled), channels along x
    if (cellsNotDrawn || mMapImageInvalidated || mMapImage.size() != QSize(keys, values) || shown > values ||
        shown > rows.size() || !keyAxis() || keyAxis()->orientation() != Qt::Horizontal) {
        return false;
    }
    const int fresh = qMin(added, shown);
    for (int v = 0; v < fresh; ++v) {
        if (rows.at(v).size() < keys) {
            return false;
        }
    }
    // the colour map keeps value index v in picture line values - 1 - v (the picture counts lines from
    // the top, the values from the bottom): older rows move towards the top of the picture
    if (shown > fresh) {
        std::memmove(mMapImage.scanLine(values - shown), mMapImage.constScanLine(values - shown + fresh),
                     size_t(shown - fresh) * size_t(mMapImage.bytesPerLine()));
    }
    QVector<double> cells(keys);
    for (int v = 0; v < fresh; ++v) {
        const QVector<double> &row = rows.at(v);
        for (int k = 0; k < keys; ++k) {
            cells[k] = cellValue(row.at(k), fullScale);
        }
        mGradient.colorize(cells.constData(), mDataRange,
                           reinterpret_cast<QRgb *>(mMapImage.scanLine(values - 1 - v)), keys, 1,
                           mDataScaleType == QCPAxis::stLogarithmic);
    }
    return true;
}

void WaterfallColorMap::updateMapImage()
{
    QCPColorMap::updateMapImage();
    cellsNotDrawn = false;
}

void WaterfallColorMap::draw(QCPPainter *painter)
{
    QCPAxis *keys = keyAxis();
    QCPAxis *values = valueAxis();
    // only the downward picture on the screen, unsmoothed and unclipped, is drawn here
    // and only a current picture: any other is made from the cells first, as QCPColorMap makes it
    if (cellsNotDrawn || mMapImageInvalidated || !keys || !values || mMapData->isEmpty() || mInterpolate ||
        mTightBoundary || painter->modes().testFlag(QCPPainter::pmVectorized) ||
        keys->orientation() != Qt::Horizontal || keys->rangeReversed() || !values->rangeReversed()) {
        QCPColorMap::draw(painter);
        return;
    }
    applyDefaultAntialiasingHint(painter);
    // the cells' centres lie on the ranges' ends: the picture reaches half a cell beyond them
    const QCPRange keyRange = mMapData->keyRange();
    const QCPRange valueRange = mMapData->valueRange();
    const int keySize = mMapData->keySize();
    const int valueSize = mMapData->valueSize();
    const double halfWidth = keySize > 1 ? 0.5 * keyRange.size() / (keySize - 1) : 0.5;
    const double halfHeight = valueSize > 1 ? 0.5 * valueRange.size() / (valueSize - 1) : 0.5;
    const QRectF target = QRectF(coordsToPixels(keyRange.lower - halfWidth, valueRange.lower - halfHeight),
                                 coordsToPixels(keyRange.upper + halfWidth, valueRange.upper + halfHeight))
                              .normalized();
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    // upside down about the target's middle
    painter->setTransform(QTransform(1, 0, 0, -1, 0, target.top() + target.bottom()), true);
    painter->drawImage(target, mMapImage);
    painter->restore();
}
