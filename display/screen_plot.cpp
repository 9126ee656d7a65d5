#include "screen_plot.h"

#include "layer_access.h"
#include "stamped_grid.h"

#include <algorithm>
#include <cmath>

// The plot's background as the first thing on its bottom layer.
class ScreenPlot::Background : public QCPLayerable
{
public:
    explicit Background(ScreenPlot *plot) : QCPLayerable(plot), plot(plot)
    {
        moveToLayer(plot->layer(QStringLiteral("background")), true);
    }

protected:
    void applyDefaultAntialiasingHint(QCPPainter *painter) const override { painter->setAntialiasing(false); }
    // the layer shifts each clip a pixel up
    QRect clipRect() const override { return plot->viewport().adjusted(0, 0, 0, 1); }
    void draw(QCPPainter *painter) override
    {
        if (!plot->opaqueBottom() || painter->modes().testFlag(QCPPainter::pmVectorized)) {
            return;
        }
        // an axis rect drawn after it with an opaque background of its own hides it
        QRegion uncovered(plot->viewport());
        const QRect clip = plot->viewport().translated(0, -1);
        for (const QCPAxisRect *rect : plot->axisRects()) {
            if (rect->realVisibility() && rect->layer() && rect->layer()->index() >= layer()->index() &&
                rect->backgroundBrush().isOpaque()) {
                uncovered -= rect->rect() & clip;
            }
        }
        for (const QRect &part : uncovered) {
            painter->fillRect(part, plot->mBackgroundBrush);
        }
    }

private:
    ScreenPlot *const plot;
};

// The bottom paint buffer, which QCustomPlot keeps at the front of its buffers once there: its clearing
// is left out when the background is about to cover it.
class ScreenPlot::BottomBuffer : public QCPPaintBufferPixmap
{
public:
    explicit BottomBuffer(ScreenPlot *plot)
        : QCPPaintBufferPixmap(plot->viewport().size(), plot->bufferDevicePixelRatio()), plot(plot)
    {
        mBuffer.fill(Qt::transparent);
    }
    void clear(const QColor &color) override
    {
        if (!plot->opaqueBottom()) {
            QCPPaintBufferPixmap::clear(color);
        }
    }

protected:
    // cleared once when made, so that it is the kind of picture (with alpha) the other buffers are
    void reallocateBuffer() override
    {
        QCPPaintBufferPixmap::reallocateBuffer();
        mBuffer.fill(Qt::transparent);
    }

private:
    ScreenPlot *const plot;
};

namespace
{

// The picture of a buffer QCustomPlot made for the screen, null for any other kind.
struct PictureOf : QCPPaintBufferPixmap {
    static QImage of(const QCPAbstractPaintBuffer *buffer)
    {
        const auto *pixmap = dynamic_cast<const QCPPaintBufferPixmap *>(buffer);
        return pixmap ? (pixmap->*(&PictureOf::mBuffer)).toImage() : QImage();
    }
};

// The tiles of a picture that hold a pixel not fully clear; none known for a picture of another kind.
std::optional<QRegion> drawnTiles(const QImage &picture)
{
    constexpr int Tile = 16;
    if (picture.format() != QImage::Format_ARGB32_Premultiplied || picture.devicePixelRatio() != 1) {
        return std::nullopt;
    }
    const int width = picture.width();
    const int columns = (width + Tile - 1) / Tile;
    QRegion drawn;
    std::vector<bool> used(size_t(columns), false);
    for (int top = 0; top < picture.height(); top += Tile) {
        std::fill(used.begin(), used.end(), false);
        const int bottom = std::min(picture.height(), top + Tile);
        for (int y = top; y < bottom; ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
            for (int c = 0; c < columns; ++c) {
                // a tile's pixels on the line taken together, which the compiler does a few at a time
                QRgb any = 0;
                for (int x = c * Tile, end = std::min(width, x + Tile); x < end; ++x) {
                    any |= line[x];
                }
                used[size_t(c)] = used[size_t(c)] || any != 0;
            }
        }
        for (int c = 0; c < columns;) {
            if (!used[size_t(c)]) {
                ++c;
                continue;
            }
            const int from = c;
            while (c < columns && used[size_t(c)]) {
                ++c;
            }
            drawn += QRect(from * Tile, top, (c - from) * Tile, bottom - top);
        }
    }
    return drawn;
}

} // namespace

ScreenPlot::ScreenPlot(QWidget *parent) : QCustomPlot(parent), axesPicture(QSize(), 1)
{
    new Background(this);
    for (QCPAxis *axis : axisRect()->axes()) {
        StampedGrid::replace(axis);
    }
    mPaintBuffers.prepend(QSharedPointer<QCPAbstractPaintBuffer>(new BottomBuffer(this)));
    // the live layers are hidden while a replot draws the others into their buffers
    connect(this, &QCustomPlot::beforeReplot, this, [this] {
        areasFound = false;
        showLiveLayers(false);
    });
    connect(this, &QCustomPlot::afterReplot, this, [this] {
        showLiveLayers(true);
        if (!areasFound) {
            findDrawnAreas();
        }
    });
}

QRect ScreenPlot::axisArea(const QCPAxis *axis) const
{
    if (axis->tickLabelSide() == QCPAxis::lsInside) {
        return mViewport;
    }
    const QRect rect = axis->axisRect()->rect();
    const int inward = std::max({axis->tickLengthIn(), axis->subTickLengthIn(),
                                 int(std::ceil(axis->lowerEnding().width() / 2)),
                                 int(std::ceil(axis->upperEnding().width() / 2))}) +
                       int(std::ceil(axis->basePen().widthF())) + 2;
    QRect area = mViewport;
    switch (axis->axisType()) {
    case QCPAxis::atLeft:
        area.setRight(rect.left() + inward);
        break;
    case QCPAxis::atRight:
        area.setLeft(rect.right() - inward);
        break;
    case QCPAxis::atTop:
        area.setBottom(rect.top() + inward);
        break;
    case QCPAxis::atBottom:
        area.setTop(rect.bottom() - inward);
        break;
    }
    return area & mViewport;
}

void ScreenPlot::showLiveLayers(bool shown)
{
    for (QCPLayer *layer : qAsConst(liveLayers)) {
        if (layer) {
            layer->setVisible(shown);
        }
    }
}

void ScreenPlot::addLiveLayer(QCPLayer *layer)
{
    liveLayers << layer;
    layer->setMode(QCPLayer::lmBuffered);
}

void ScreenPlot::findDrawnAreas()
{
    areasFound = true;
    // the buffers the replot gave a buffered layer of its own
    QVector<const QCPAbstractPaintBuffer *> ownLayer;
    for (const QCPLayer *layer : qAsConst(mLayers)) {
        if (layer->mode() == QCPLayer::lmBuffered) {
            ownLayer << LayerAccess::buffer(layer);
        }
    }
    drawnAreas.assign(size_t(mPaintBuffers.size()), std::nullopt);
    for (int i = 1; i < mPaintBuffers.size(); ++i) {
        if (!ownLayer.contains(mPaintBuffers.at(i).data())) {
            drawnAreas[size_t(i)] = drawnTiles(PictureOf::of(mPaintBuffers.at(i).data()));
        }
    }
}

bool ScreenPlot::opaqueBottom() const
{
    return mBackgroundBrush.style() == Qt::SolidPattern && mBackgroundBrush.isOpaque() &&
           mBackgroundPixmap.isNull() && !mPaintBuffers.isEmpty();
}

void ScreenPlot::paintEvent(QPaintEvent *event)
{
    QCPPainter painter(this);
    if (!painter.isActive()) {
        return;
    }
    // A replot that paints at once (immediate refresh) paints before it ends, while it hides the live
    // layers; a grid on one is hidden with its axis on another.
    if (mReplotting) {
        if (!areasFound) {
            findDrawnAreas();
        }
        showLiveLayers(true);
    }
    int first = 1;
    if (opaqueBottom()) {
        const QRegion covered = coveredByLiveLayers();
        if (!covered.isEmpty()) {
            painter.setClipRegion(event->region() - covered);
        }
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        mPaintBuffers.constFirst()->draw(&painter);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else {
        // as QCustomPlot paints: its background, then every buffer blended over it
        if (mBackgroundBrush.style() != Qt::NoBrush) {
            painter.fillRect(mViewport, mBackgroundBrush);
        }
        drawBackground(&painter);
        first = 0;
    }
    // the buffers the live layers would be drawn into
    QHash<const QCPAbstractPaintBuffer *, QCPLayer *> live;
    for (QCPLayer *layer : qAsConst(liveLayers)) {
        if (layer) {
            live.insert(LayerAccess::buffer(layer), layer);
        }
    }
    for (int i = first; i < mPaintBuffers.size(); ++i) {
        if (QCPLayer *layer = live.value(mPaintBuffers.at(i).data())) {
            drawLive(&painter, layer);
            continue;
        }
        if (size_t(i) < drawnAreas.size() && drawnAreas[size_t(i)]) {
            const QRegion area = *drawnAreas[size_t(i)] & event->region();
            if (area.isEmpty()) {
                continue;
            }
            painter.setClipRegion(area);
        } else {
            painter.setClipping(false);
        }
        mPaintBuffers.at(i)->draw(&painter);
    }
    if (mReplotting) {
        showLiveLayers(false);
    }
}

void ScreenPlot::drawLive(QCPPainter *painter, QCPLayer *layer)
{
    // each layerable sets its own clip, within the region being painted
    painter->setClipping(false);
    QRegion axes;
    for (QCPLayerable *child : layer->children()) {
        const auto *axis = qobject_cast<QCPAxis *>(child);
        if (axis && axis->realVisibility()) {
            axes += axisArea(axis);
        }
    }
    if (axes.isEmpty()) {
        LayerAccess::drawOnto(painter, layer);
        return;
    }
    // Axes are drawn into a picture, as into the buffers, and their areas of it onto the screen: their
    // labels, drawn straight onto the window, land a pixel away from where a picture has them, and the
    // axis would jump as a full replot draws it into a buffer.
    if (axesPicture.size() != mViewport.size() || axesPicture.devicePixelRatio() != mBufferDevicePixelRatio) {
        axesPicture.setDevicePixelRatio(mBufferDevicePixelRatio);
        axesPicture.setSize(mViewport.size());
        // a picture with an alpha channel, as the buffers are
        axesPicture.clear(Qt::transparent);
    }
    QCPPainter *picture = axesPicture.startPainting();
    picture->save();
    // cleared without the buffers' high-quality hint, which sends even a rectangle through the
    // antialiasing rasteriser
    picture->setRenderHints(picture->renderHints(), false);
    picture->setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect &area : axes) {
        picture->fillRect(area, Qt::transparent);
    }
    picture->restore();
    LayerAccess::drawOnto(picture, layer);
    delete picture;
    axesPicture.donePainting();
    painter->setClipRegion(axes);
    axesPicture.draw(painter);
}
