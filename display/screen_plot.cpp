#include "screen_plot.h"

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
        if (plot->opaqueBottom() && !painter->modes().testFlag(QCPPainter::pmVectorized)) {
            painter->fillRect(plot->viewport(), plot->mBackgroundBrush);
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

ScreenPlot::ScreenPlot(QWidget *parent) : QCustomPlot(parent)
{
    new Background(this);
    mPaintBuffers.prepend(QSharedPointer<QCPAbstractPaintBuffer>(new BottomBuffer(this)));
}

bool ScreenPlot::opaqueBottom() const
{
    return mBackgroundBrush.style() == Qt::SolidPattern && mBackgroundBrush.isOpaque() &&
           mBackgroundPixmap.isNull() && !mPaintBuffers.isEmpty();
}

void ScreenPlot::paintEvent(QPaintEvent *event)
{
    if (!opaqueBottom()) {
        QCustomPlot::paintEvent(event);
        return;
    }
    QCPPainter painter(this);
    if (!painter.isActive()) {
        return;
    }
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    mPaintBuffers.constFirst()->draw(&painter);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    for (int i = 1; i < mPaintBuffers.size(); ++i) {
        mPaintBuffers.at(i)->draw(&painter);
    }
}
