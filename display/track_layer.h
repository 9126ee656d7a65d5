#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QTransform>
#include <QVector>
#include <vector>

#include "track_point.h"

class QPainter;

// The drawn track: a copy of the track points as they stood at the last scene rebuild, with each point's
// colour, kept in the order in which one ellipse item per point would be stacked (ascending dose rate,
// earlier points below later ones on ties). Adding a point and rebuilding the scene cost the same however
// long the flight is; the ordering work is done in bulk when the track is next painted.
class TrackLayer
{
public:
    // Which part of the stack to paint: points with negative dose rate lie under the map image.
    enum class Part { BelowMap, AboveMap };

    void clear();
    void append(const TTrackPoint &point);
    // Recolours every point only when the scale or the dot size really changed; true when they did.
    bool setStyle(const QList<double> &thresholds, const QList<QColor> &colors, double trackR);

    int size() const { return dots.size(); }
    QRectF boundingRect(Part part) const;
    // what the i-th point's dot covers, its outline included
    QRectF dotBounds(int i) const;
    // Paints the part's dots within exposed; extent is the area the painted dots are kept for between
    // repaints (the item's bounds), both in scene coordinates.
    void paint(QPainter *painter, const QRectF &exposed, const QRectF &extent, Part part);

    // The radius dots are drawn with: trackR itself when it is a finite number above 0 and no larger than
    // any map, else 0, which draws no dots. The radius comes unchecked from the settings.
    static double drawnRadius(double trackR);

    // The colour a point of this dose rate takes: the colour of the first positive threshold above it,
    // else the last colour. -1 when there is no colour at all.
    static int colorIndex(const QList<double> &thresholds, const QList<QColor> &colors, double doseRate);

private:
    struct Dot {
        double x;
        double y;
        double doseRate;
        int color;
    };

    static bool belowMap(double doseRate);
    void addBounds(const Dot &dot);
    void mergePending();
    QRectF dotRect(const Dot &dot) const;
    QRectF outlineRect(const Dot &dot) const;
    void paintEllipses(QPainter *painter, const QRectF &exposed, const int *begin, const int *end);
    void paintSprites(QPainter *painter, const QRectF &exposed, const QRectF &extent, Part part,
                      const int *begin, const int *end);
    const QImage &sprite(int color, double scale);
    struct Canvas;
    void composite(Canvas &canvas, const QRect &region, const int *begin, const int *end);
    QRect spriteRect(const Dot &dot, const Canvas &canvas) const;
    int spriteSize(double scale) const;

    QVector<Dot> dots;
    // indices into dots in stacking order; pending holds those added since the last paint
    std::vector<int> order;
    std::vector<int> pending;
    QRectF belowBounds;
    QRectF aboveBounds;
    QList<double> thresholds;
    QList<QColor> colors;
    double trackR = 0; // always a drawnRadius()
    // one pre-drawn dot per colour at the view scale they were drawn for
    QVector<QImage> sprites;
    double spriteScale = 0;

    // The last picture of one part in device pixels. While the view stands still, a repaint after new
    // points only recomposes the small areas under them.
    struct Canvas {
        QImage image;
        QTransform device; // scene to canvas pixels
        QRect area;        // the canvas in device pixels
        int dots = 0;      // points it shows (the first ones added)
        int version = -1;
    };
    Canvas canvases[2];
    // bumped whenever the points or their look change other than by appending
    int version = 0;
};
