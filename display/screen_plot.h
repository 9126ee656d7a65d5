#pragma once

#include <QPointer>
#include <qcustomplot.h>

#include <optional>
#include <vector>

// A plot shown on the screen, painted for a fraction of QCustomPlot's cost with the same pixels.
//
// Its background is drawn into the bottom paint buffer, under everything else, so that buffer covers the
// whole plot and reaches the screen as a copy: QCustomPlot fills the widget with the background and then
// blends each buffer over it, a pass over every pixel for the fill and each buffer. It also paints without
// QCustomPlot's high-quality antialiasing hint, meant for OpenGL, which on the raster painter sends even a
// plain rectangle through the antialiasing rasteriser. Nor is that bottom buffer cleared before each
// replot, as the background covers it whole. The buffers above it are blended only where they hold
// anything, and a layer redrawn every frame may skip its buffer and be drawn straight onto the screen.
// Its axes' grids are stamped (StampedGrid).
class ScreenPlot : public QCustomPlot
{
    Q_OBJECT

public:
    explicit ScreenPlot(QWidget *parent = nullptr);

    // The layer, made buffered, is drawn straight onto the screen at each paint rather than into its
    // buffer at each replot: a layer whose data change every frame then costs no clearing of a picture
    // the size of the plot and no blending of it. The layers below and above it keep their buffers. It
    // holds no layout: each replot hides it from the buffers, and with it whatever is laid out under it.
    void addLiveLayer(QCPLayer *layer);
    // Lays the plot out for its axes' current ranges and labels, as a replot does before it draws.
    void layOut() { updateLayout(); }
    // Where an axis draws: the margin between its side of the axis rect and the plot's edge, and the
    // ticks and line endings that reach into the axis rect; the whole plot for labels inside the rect.
    QRect axisArea(const QCPAxis *axis) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    // Where the live layers paint opaque pixels over everything: the bottom buffer is not copied there.
    virtual QRegion coveredByLiveLayers() const { return {}; }

private:
    class Background;
    friend class Background;
    class BottomBuffer;
    friend class BottomBuffer;
    // the bottom buffer is opaque: a solid background brush, and no background picture
    bool opaqueBottom() const;
    // after a replot, where each buffer above the bottom one holds anything
    void findDrawnAreas();
    void drawLive(QCPPainter *painter, QCPLayer *layer);
    void showLiveLayers(bool shown);

    // Where each buffer above the bottom one holds anything, in whole tiles, as the last replot drew
    // it: the axes' buffer over the data is clear but for the ticks along two edges and the legend,
    // and blending its clear pixels over every repainted axis rect is a pass over it for nothing. The
    // buffer of a layer of its own, redrawn between replots, has no known area and is drawn whole.
    std::vector<std::optional<QRegion>> drawnAreas;
    // whether this replot's areas are found yet
    bool areasFound = false;
    QVector<QPointer<QCPLayer>> liveLayers;
    // the picture the axes on a live layer are drawn through
    QCPPaintBufferPixmap axesPicture;
};
