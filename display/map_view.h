#pragma once

#include <QColor>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QList>
#include <QPixmap>
#include <QVector>
#include <memory>

#include "proj_handle.h"
#include "track_layer.h"
#include "track_point.h"

class FrameRedraw;
class RasterSource;
class TrackItem;

// A georeferenced raster map with the measured track coloured by dose rate, the live GPS position, the
// selected track point and the two points of a distance measurement. A JPG or PNG map is an image with a
// world file and a projection file beside it; any other raster is read through GDAL, georeferenced by the
// file itself and drawn in tiles as the view needs them. Scene coordinates are image pixels.
class TMapView : public QGraphicsView
{
    Q_OBJECT

public:
    explicit TMapView(QWidget *parent = nullptr);
    ~TMapView() override;

    void loadAll(const QString &path);
    void loadMapImage(const QString &path);
    void loadCalFile(const QString &path);
    void loadProjFile(const QString &path);
    // a raster GDAL reads, georeferenced by its own geotransform and coordinate system; all or nothing
    void loadRaster(const QString &path);
    // degrees to scene (pixel) coordinates and back; (0, 0) without a usable map projection
    void convToProj(double latitude, double longitude, double *x, double *y) const;
    void convToWorld(double x, double y, double *latitude, double *longitude) const;
    void createScene();
    void saveSettings();

    // The point is drawn at the next frame, with the others added since; a redraw repaints only the
    // places of the new points and of the moved GPS marker.
    void addTrackPoint(double latitude, double longitude, double altitude, double dose_rate);
    void clearTrack();
    int getTrackLen() const { return track.size(); }
    const QVector<TTrackPoint> &getTrack() const { return track; }
    void setColor(QList<double> thresholds, QList<QColor> colors);
    void setTrackR(double r);
    void gpsSetCoords(int valid, double latitude, double longitude);
    void setDragEnable(bool enable);
    void setSelNearest(bool nearest);
    void scaleSetPoint1(double latitude, double longitude);
    void scaleSetPoint2(double latitude, double longitude);
    void scaleClear();
    double scaleGetDistance() const;
    double scaleGetAzimuth() const;

    double getMapScale() const { return mapScale; }
    bool hasProjection() const { return latLongProj && userProj; }
    // the tiled source of a map read through GDAL, else null
    const RasterSource *rasterSource() const { return raster.get(); }

signals:
    void pointSelect(double latitude, double longitude, double altitude, double dose_rate, int found);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void drawForeground(QPainter *painter, const QRectF &rect) override;

private:
    void showError(const QString &text);
    QString projectionError() const;
    // the operation from geographic degrees to crs, longitude and easting first; null when PROJ has none
    ProjObject toCrs(const PJ *crs) const;
    bool projected(double *x, double *y, PJ_DIRECTION direction) const;
    bool syncTrackLayer();
    QRectF sceneBounds() const;
    QRectF markerRect(double latitude, double longitude) const;
    void showChanges();
    void drawMarker(QPainter *painter, double latitude, double longitude, const QColor &color) const;

    // named apart from QGraphicsView::scene(), which callers still reach
    QGraphicsScene mapScene;
    QPixmap mapPixmap;
    QGraphicsItem *mapItem = nullptr;
    // below and above the map; owned by the scene, null without a map projection
    TrackItem *trackItems[2] = {nullptr, nullptr};
    FrameRedraw *redraw;
    // where the last frame drew the GPS marker; null when it drew none
    QRectF drawnMarker;
    // the map when it is read through GDAL; mapPixmap is then null
    std::shared_ptr<RasterSource> raster;
    double pixelSizeX = 0;
    double pixelSizeY = 0;
    double worldOriginX = 0;
    double worldOriginY = 0;
    // the rotation terms of a GDAL geotransform: projected x per image row and projected y per image
    // column; a world file's rotation terms are ignored and these stay 0
    double skewX = 0;
    double skewY = 0;
    ProjContext projContext;
    ProjObject latLongProj;
    ProjObject userProj;
    // geographic degrees (longitude, latitude) to the map's easting and northing
    ProjObject toUserProj;
    double mapScale = 1.0;
    double zoomStep = 1.15;
    double fineZoomStep = 1.01;
    float minScale = 0.01f;

    QVector<TTrackPoint> track;
    // what the scene shows of track, brought up to date by createScene
    TrackLayer trackLayer;
    // bumped by clearTrack so that the next createScene starts the layer afresh
    int trackGeneration = 0;
    int layerGeneration = 0;
    double trackR = 0;
    QList<double> thresholds;
    QList<QColor> colors;
    bool dragEnable = true;
    bool selNearest = true;
    int selectedFound = 0;
    TTrackPoint selectedPoint;
    double gpsLatitude = 0;
    double gpsLongitude = 0;
    int gpsValid = 0;
    bool point1Set = false;
    bool point2Set = false;
    double point1Latitude = 0;
    double point1Longitude = 0;
    double point2Latitude = 0;
    double point2Longitude = 0;
};
