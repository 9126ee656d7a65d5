#pragma once

#include <QVector>
#include <qcustomplot.h>

#include <cmath>
#include <optional>

// The waterfall's colour map. A new spectrum moves every row of the picture one place down and adds
// one row at the top, so the picture is scrolled and only the new rows are coloured, rather than
// every cell being set and the whole picture coloured again for each spectrum. The picture is a window
// onto an image twice its height: scrolling moves the window, and the picture's lines are copied only
// when the window reaches the image's end, once per picture's worth of rows. The time axis runs
// downwards, so QCPColorMap would draw a flipped copy of the whole picture each time; the painter flips
// it as it scales it onto the screen instead.
class WaterfallColorMap : public QCPColorMap
{
    Q_OBJECT

public:
    using QCPColorMap::QCPColorMap;

    // Cell value of `counts` with `fullScale` counts at full scale: [0, 1], NaN kept.
    static double cellValue(double counts, int fullScale)
    {
        return (counts < fullScale || std::isnan(counts)) ? counts / fullScale : 1.0;
    }

    // Brings a current picture up to `rows` (newest first), of which `added` are new since it was
    // made and the first `shown` are on it; rows beyond `shown` keep their colours. False when the
    // picture cannot be scrolled (it is not current, or a row is short): it is then remade from the
    // cells, which the caller must fill.
    bool scrollIn(const QVector<QVector<double>> &rows, int added, int shown, int fullScale);

    // The cells were set: the picture is made from them at the next draw, and cannot scroll till then.
    void cellsChanged() { cellsNotDrawn = true; }

    // The whole pixels the next draw on the screen covers with opaque colours, hiding whatever lies
    // below them; empty unless the current picture is drawn scaled and every colour it may hold is opaque.
    QRect coveredRect() const;

protected:
    void updateMapImage() override;
    void draw(QCPPainter *painter) override;

private:
    // Where the picture is drawn scaled and flipped on the screen; none when QCPColorMap draws it.
    std::optional<QRectF> screenTarget(const QCPPainter *painter) const;
    // the colour map's picture is the window's lines, and seat() makes it so
    bool inWindow() const;
    void seat();

    bool cellsNotDrawn = true;
    QImage tall;
    int top = 0; // the window's first line in tall
};
