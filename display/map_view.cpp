#include "map_view.h"

#include <QErrorMessage>
#include <QFile>
#include <QFileInfo>
#include <QGeoCoordinate>
#include <QGraphicsPixmapItem>
#include <QLineF>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QSettings>
#include <QTouchEvent>
#include <QWheelEvent>
#include <cmath>
#include <utility>

#include "frame_redraw.h"
#include "raster_item.h"
#include "raster_source.h"
#include "track_item.h"

namespace
{

const char *const kLatLongDefinition = "+proj=latlong +ellps=WGS84 +datum=WGS84 +no_defs";
constexpr int kWorldFileLines = 6;
constexpr int kCrossHalf = 20;
// screen pixels a marker's widest pen reaches beyond its line
constexpr double kPenReach = 4;
// more changed places than this in one frame repaint the whole view
constexpr int kMaxRepaintedPlaces = 64;

// A PROJ string of the classic form ("+proj=utm +zone=32 ...") describes a coordinate system only with
// +type=crs; without it the current API reads it as a bare conversion. WKT and authority codes are
// coordinate systems as they stand.
ProjObject createCrs(PJ_CONTEXT *context, const QString &definition)
{
    const QByteArray text = definition.trimmed().toUtf8();
    ProjObject crs(proj_create(context, text.constData()));
    if (crs && proj_is_crs(crs.get())) {
        return crs;
    }
    if (!text.contains("type=crs")) {
        crs.reset(proj_create(context, (text + " +type=crs").constData()));
        if (crs && proj_is_crs(crs.get())) {
            return crs;
        }
    }
    return ProjObject();
}

// Suffixes the JPG and PNG rules have always turned away; such files still load nothing.
bool imageNamedOtherwise(const QFileInfo &info)
{
    const QString last = info.suffix().toUpper();
    return last.isEmpty() || last == "JPG" || last == "PNG" || last == "JPEG";
}

// Scene coordinates are drawn as whole numbers; keep far-off markers inside the int range.
int drawCoord(double v)
{
    return static_cast<int>(qBound(-1.0e9, v, 1.0e9));
}

} // namespace

TMapView::TMapView(QWidget *parent) : QGraphicsView(parent), projContext(proj_context_create())
{
    mapScene.setBackgroundBrush(QBrush(Qt::gray, Qt::SolidPattern));
    mapScene.setStickyFocus(true);
    // the scene holds the map image and two track items; a spatial index would only cost time
    mapScene.setItemIndexMethod(QGraphicsScene::NoIndex);
    setScene(&mapScene);
    setMouseTracking(true);
    // a new position or new track points repaint only the places they change, and the scene's solid
    // background covers every pixel of them: the widgets below the view are not painted first
    setViewportUpdateMode(QGraphicsView::MinimalViewportUpdate);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setResizeAnchor(QGraphicsView::AnchorViewCenter);
    setRenderHint(QPainter::SmoothPixmapTransform);
    setDragMode(QGraphicsView::NoDrag);
    redraw = new FrameRedraw(this, [this] { showChanges(); });

    // errors reach the user through the dialogs below, not through PROJ's log
    proj_log_level(projContext.get(), PJ_LOG_NONE);
    latLongProj = createCrs(projContext.get(), kLatLongDefinition);
    if (!latLongProj) {
        showError(QStringLiteral("LatLong projection error:") + projectionError());
    }
}

TMapView::~TMapView()
{
    saveSettings();
}

void TMapView::showError(const QString &text)
{
    QErrorMessage dialog(this);
    // modal from the moment it appears: showMessage already shows it
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.showMessage(text);
    dialog.exec();
}

QString TMapView::projectionError() const
{
    const int error = proj_context_errno(projContext.get());
    const char *text = error ? proj_context_errno_string(projContext.get(), error) : nullptr;
    return text ? QString::fromUtf8(text) : QStringLiteral("not a coordinate reference system");
}

void TMapView::loadAll(const QString &path)
{
    const QFileInfo info(path);
    const QString suffix = info.completeSuffix().toUpper();
    QString worldExt;
    QString projExt;
    if (suffix == "PNG") {
        worldExt = ".pgw";
        projExt = ".ppr";
    } else if (suffix == "JPG") {
        worldExt = ".jgw";
        projExt = ".jpr";
    } else {
        if (!imageNamedOtherwise(info)) {
            loadRaster(info.absoluteFilePath());
        }
        return;
    }
    const QString base = info.absolutePath() + "/" + info.baseName();
    loadMapImage(base + "." + info.completeSuffix());
    loadCalFile(base + worldExt);
    loadProjFile(base + projExt);
}

void TMapView::loadMapImage(const QString &path)
{
    QImage image;
    if (!image.load(path)) {
        showError("Could not load raster image file!\n" + path);
        return;
    }
    mapPixmap = QPixmap::fromImage(image);
    raster.reset();
    // a world file gives no rotation
    skewX = 0;
    skewY = 0;
}

void TMapView::loadCalFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        showError("Could not load calibration file!\n" + path);
        return;
    }
    double values[kWorldFileLines] = {};
    int lines = 0;
    while (!file.atEnd() && lines < kWorldFileLines) {
        QByteArray line = file.readLine();
        const int nul = line.indexOf('\0');
        if (nul >= 0) {
            line.truncate(nul);
        }
        values[lines++] = QString::fromLocal8Bit(line).trimmed().toDouble();
    }
    file.close();
    // a short file or a zero pixel size cannot place the map; keep the calibration we had
    const bool usable = lines == kWorldFileLines && values[0] != 0 && values[3] != 0 &&
                        std::isfinite(values[0]) && std::isfinite(values[3]) && std::isfinite(values[4]) &&
                        std::isfinite(values[5]);
    if (!usable) {
        showError("Could not load calibration file!\n" + path);
        return;
    }
    pixelSizeX = values[0];
    pixelSizeY = values[3];
    worldOriginX = values[4];
    worldOriginY = values[5];
    skewX = 0;
    skewY = 0;
}

void TMapView::loadProjFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        showError("Could not load calibration file!\n" + path);
        return;
    }
    const QString definition = QString::fromLocal8Bit(file.readLine());
    file.close();
    toUserProj.reset();
    userProj = createCrs(projContext.get(), definition);
    if (userProj && latLongProj) {
        toUserProj = toCrs(userProj.get());
        if (!toUserProj) {
            userProj.reset();
        }
    }
    if (!userProj) {
        showError("User projection error:\n" + projectionError());
    }
}

ProjObject TMapView::toCrs(const PJ *crs) const
{
    ProjObject operation(
        proj_create_crs_to_crs_from_pj(projContext.get(), latLongProj.get(), crs, nullptr, nullptr));
    // longitude first and easting first, whatever axis order the definitions declare
    if (!operation) {
        return ProjObject();
    }
    return ProjObject(proj_normalize_for_visualization(projContext.get(), operation.get()));
}

void TMapView::loadRaster(const QString &path)
{
    QString error;
    std::shared_ptr<RasterSource> source = RasterSource::open(path, &error);
    if (!source) {
        showError(error);
        return;
    }
    if (!source->hasGeoTransform()) {
        showError("Raster image file has no georeferencing!\n" + path);
        return;
    }
    const double *t = source->geoTransform();
    const double determinant = t[1] * t[5] - t[2] * t[4];
    bool finite = true;
    for (int i = 0; i < 6; ++i) {
        finite = finite && std::isfinite(t[i]);
    }
    if (!finite || !std::isfinite(determinant) || determinant == 0) {
        showError("Raster image file has an unusable georeferencing!\n" + path);
        return;
    }
    if (source->crsDefinition().isEmpty()) {
        showError("Raster image file names no coordinate system!\n" + path);
        return;
    }
    ProjObject crs = createCrs(projContext.get(), source->crsDefinition());
    ProjObject operation = crs && latLongProj ? toCrs(crs.get()) : ProjObject();
    if (!operation) {
        showError("User projection error:\n" + projectionError());
        return;
    }
    // everything checked: the new map replaces the old one as a whole
    // queued: the message box runs its own event loop, which must not run inside the source's delivery
    connect(source.get(), &RasterSource::readFailed, this, &TMapView::showError, Qt::QueuedConnection);
    raster = std::move(source);
    mapPixmap = QPixmap();
    worldOriginX = t[0];
    pixelSizeX = t[1];
    skewX = t[2];
    worldOriginY = t[3];
    skewY = t[4];
    pixelSizeY = t[5];
    userProj = std::move(crs);
    toUserProj = std::move(operation);
}

bool TMapView::projected(double *x, double *y, PJ_DIRECTION direction) const
{
    if (!toUserProj || pixelSizeX * pixelSizeY - skewX * skewY == 0) {
        return false;
    }
    const PJ_COORD out = proj_trans(toUserProj.get(), direction, proj_coord(*x, *y, 0, 0));
    if (!std::isfinite(out.xy.x) || !std::isfinite(out.xy.y)) {
        return false;
    }
    *x = out.xy.x;
    *y = out.xy.y;
    return true;
}

void TMapView::convToProj(double latitude, double longitude, double *x, double *y) const
{
    double easting = longitude;
    double northing = latitude;
    if (!projected(&easting, &northing, PJ_FWD)) {
        *x = 0;
        *y = 0;
        return;
    }
    if (skewX == 0 && skewY == 0) {
        *x = (easting - worldOriginX) / pixelSizeX;
        *y = (northing - worldOriginY) / pixelSizeY;
    } else {
        // a rotated image: the inverse of the geotransform's affine part
        const double dx = easting - worldOriginX;
        const double dy = northing - worldOriginY;
        const double determinant = pixelSizeX * pixelSizeY - skewX * skewY;
        *x = (pixelSizeY * dx - skewX * dy) / determinant;
        *y = (pixelSizeX * dy - skewY * dx) / determinant;
    }
    // an extreme world file can put a point beyond any scene Qt can draw (it divides by zero laying
    // out the scroll bars): such a point is treated as one the map cannot place
    const double kFarthest = 1e9;
    if (!(std::fabs(*x) < kFarthest && std::fabs(*y) < kFarthest)) {
        *x = 0;
        *y = 0;
    }
}

void TMapView::convToWorld(double x, double y, double *latitude, double *longitude) const
{
    double lon = x * pixelSizeX + worldOriginX;
    double lat = y * pixelSizeY + worldOriginY;
    if (skewX != 0 || skewY != 0) {
        lon += y * skewX;
        lat += x * skewY;
    }
    if (!projected(&lon, &lat, PJ_INV)) {
        *latitude = 0;
        *longitude = 0;
        return;
    }
    *latitude = lat;
    *longitude = lon;
}

// Brings the drawn layer up to the track: false when it had to start afresh (the track was cleared or
// the dots' look changed), true when it only took the points added since.
bool TMapView::syncTrackLayer()
{
    bool kept = true;
    if (layerGeneration != trackGeneration) {
        trackLayer.clear();
        layerGeneration = trackGeneration;
        kept = false;
    }
    if (trackLayer.setStyle(thresholds, colors, trackR)) {
        kept = false;
    }
    for (int i = trackLayer.size(); i < track.size(); ++i) {
        trackLayer.append(track.at(i));
    }
    return kept;
}

// The map and the drawn track, as the scene's items would bound them.
QRectF TMapView::sceneBounds() const
{
    QRectF bounds = mapItem ? mapItem->sceneBoundingRect() : QRectF();
    if (trackItems[0]) {
        bounds |= trackLayer.boundingRect(TrackLayer::Part::BelowMap);
        bounds |= trackLayer.boundingRect(TrackLayer::Part::AboveMap);
    }
    return bounds;
}

void TMapView::createScene()
{
    mapScene.clear();
    trackItems[0] = trackItems[1] = nullptr;
    if (raster) {
        mapItem = new RasterItem(raster);
        mapScene.addItem(mapItem);
    } else {
        mapItem = mapScene.addPixmap(mapPixmap);
    }
    syncTrackLayer();
    if (hasProjection()) {
        trackItems[0] = new TrackItem(&trackLayer, TrackLayer::Part::BelowMap);
        trackItems[1] = new TrackItem(&trackLayer, TrackLayer::Part::AboveMap);
        mapScene.addItem(trackItems[0]);
        mapScene.addItem(trackItems[1]);
    }
    setSceneRect(sceneBounds());
}

// One frame's changes: the new track points and the GPS marker's old and new places are repainted; a
// cleared or restyled track rebuilds the scene.
void TMapView::showChanges()
{
    // the marker where the last frame drew it and where it is now
    QVector<QRectF> changed{drawnMarker};
    drawnMarker = gpsValid ? markerRect(gpsLatitude, gpsLongitude) : QRectF();
    changed.append(drawnMarker);
    const int shown = trackLayer.size();
    if (!syncTrackLayer() || (hasProjection() && !trackItems[0])) {
        createScene();
        mapScene.update();
        return;
    }
    if (trackItems[0]) {
        for (TrackItem *item : trackItems) {
            item->fitLayer();
        }
        for (int i = shown; i < trackLayer.size(); ++i) {
            changed.append(trackLayer.dotBounds(i));
        }
    }
    const QRectF bounds = sceneBounds();
    if (bounds != sceneRect()) {
        setSceneRect(bounds);
    }
    if (changed.size() > kMaxRepaintedPlaces) {
        mapScene.update();
        return;
    }
    // the markers' cosmetic pens reach a few screen pixels beyond their scene coordinates
    const double scale = transform().m11();
    const double margin = scale > 0 ? kPenReach / scale : 0;
    for (const QRectF &r : qAsConst(changed)) {
        // a null rectangle would ask for the whole scene
        if (!r.isNull()) {
            mapScene.update(r.adjusted(-margin, -margin, margin, margin));
        }
    }
}

void TMapView::saveSettings()
{
    QSettings settings;
    settings.beginGroup("Map");
    settings.setValue("ScaleFactor", mapScale);
    settings.endGroup();
}

void TMapView::addTrackPoint(double latitude, double longitude, double altitude, double dose_rate)
{
    TTrackPoint point;
    point.latitude = latitude;
    point.longitude = longitude;
    point.altitude = altitude;
    point.dose_rate = dose_rate;
    convToProj(latitude, longitude, &point.x, &point.y);
    track.append(point);
    redraw->request();
}

void TMapView::clearTrack()
{
    track.clear();
    ++trackGeneration;
    dragEnable = true;
    point1Set = false;
    point2Set = false;
    selectedFound = 0;
}

void TMapView::setColor(QList<double> newThresholds, QList<QColor> newColors)
{
    thresholds = std::move(newThresholds);
    colors = std::move(newColors);
}

void TMapView::setTrackR(double r)
{
    // a point is selected only within the radius its dot is drawn with
    trackR = TrackLayer::drawnRadius(r);
}

void TMapView::gpsSetCoords(int valid, double latitude, double longitude)
{
    if (latitude == gpsLatitude && longitude == gpsLongitude && valid == gpsValid) {
        return;
    }
    gpsValid = valid;
    gpsLatitude = latitude;
    gpsLongitude = longitude;
    redraw->request();
}

// Where the marker's cross lies in the scene, without its pens' width.
QRectF TMapView::markerRect(double latitude, double longitude) const
{
    double x = 0;
    double y = 0;
    convToProj(latitude, longitude, &x, &y);
    return QRectF(drawCoord(x) - kCrossHalf, drawCoord(y) - kCrossHalf, 2 * kCrossHalf, 2 * kCrossHalf);
}

void TMapView::setDragEnable(bool enable)
{
    dragEnable = enable;
}

void TMapView::setSelNearest(bool nearest)
{
    selNearest = nearest;
}

void TMapView::scaleSetPoint1(double latitude, double longitude)
{
    point1Latitude = latitude;
    point1Longitude = longitude;
    point1Set = true;
    mapScene.update();
}

void TMapView::scaleSetPoint2(double latitude, double longitude)
{
    point2Latitude = latitude;
    point2Longitude = longitude;
    point2Set = true;
    mapScene.update();
}

void TMapView::scaleClear()
{
    point1Set = false;
    point2Set = false;
}

double TMapView::scaleGetDistance() const
{
    if (!point1Set || !point2Set) {
        return 0;
    }
    return QGeoCoordinate(point1Latitude, point1Longitude)
        .distanceTo(QGeoCoordinate(point2Latitude, point2Longitude));
}

double TMapView::scaleGetAzimuth() const
{
    if (!point1Set || !point2Set) {
        return 0;
    }
    return QGeoCoordinate(point1Latitude, point1Longitude)
        .azimuthTo(QGeoCoordinate(point2Latitude, point2Longitude));
}

void TMapView::mousePressEvent(QMouseEvent *event)
{
    const QPointF sp = mapToScene(event->localPos().toPoint());
    if (event->button() == Qt::LeftButton) {
        if (dragEnable) {
            setDragMode(QGraphicsView::ScrollHandDrag);
        }
        double latitude = 0;
        double longitude = 0;
        convToWorld(sp.x(), sp.y(), &latitude, &longitude);
        if (selNearest) {
            const double ix = std::trunc(sp.x());
            const double iy = std::trunc(sp.y());
            // whole-pixel distances, computed in double so that far-off points cannot overflow
            double best = 999999.0;
            for (const TTrackPoint &point : qAsConst(track)) {
                const double dx = std::trunc(ix - point.x);
                const double dy = std::trunc(iy - point.y);
                const double d2 = dx * dx + dy * dy;
                if (d2 < best) {
                    if (d2 < trackR * trackR) {
                        selectedPoint = point;
                        selectedFound = 1;
                    }
                    best = d2;
                }
            }
            emit pointSelect(selectedPoint.latitude, selectedPoint.longitude, selectedPoint.altitude,
                             selectedPoint.dose_rate, selectedFound);
        } else {
            emit pointSelect(latitude, longitude, 0, 0, 0);
        }
    }
    if (selectedFound) {
        mapScene.update();
    }
    QGraphicsView::mousePressEvent(event);
}

void TMapView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        setDragMode(QGraphicsView::NoDrag);
    }
    QGraphicsView::mouseReleaseEvent(event);
}

void TMapView::mouseMoveEvent(QMouseEvent *event)
{
    QGraphicsView::mouseMoveEvent(event);
}

void TMapView::wheelEvent(QWheelEvent *event)
{
    const QPoint angle = event->angleDelta();
    const int delta = angle.y() != 0 ? angle.y() : angle.x();
    // touchpads send wheel events without movement at the start and end of a scroll; they zoom nothing
    if (delta == 0) {
        event->accept();
        return;
    }
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    const double step = (event->modifiers() & Qt::ControlModifier) ? fineZoomStep : zoomStep;
    if (delta > 0) {
        mapScale *= step;
    } else {
        mapScale /= step;
    }
    if (mapScale < minScale) {
        mapScale = minScale;
    }
    setTransform(QTransform::fromScale(mapScale, mapScale));
    event->accept();
}

void TMapView::resizeEvent(QResizeEvent *event)
{
    const QSize old = event->oldSize();
    if (old.width() == -1 || old.height() == -1) {
        return;
    }
    // keep the area shown before the resize in the middle of the view, at the same zoom
    QPointF topLeft = mapToScene(QPoint(0, 0));
    QPointF bottomRight = mapToScene(QPoint(old.width(), old.height()));
    const QRectF bounds = sceneRect();
    topLeft.setX(qMax(0.0, topLeft.x()));
    topLeft.setY(qMax(0.0, topLeft.y()));
    bottomRight.setX(qMin(bounds.width(), bottomRight.x()));
    bottomRight.setY(qMin(bounds.height(), bottomRight.y()));
    const QPoint tl = topLeft.toPoint();
    const QPoint br = bottomRight.toPoint();
    fitInView(QRect(tl.x(), tl.y(), br.x() - tl.x() + 1, br.y() - tl.y() + 1), Qt::KeepAspectRatio);
    setTransform(QTransform::fromScale(mapScale, mapScale));
    event->accept();
}

bool TMapView::viewportEvent(QEvent *event)
{
    setTransformationAnchor(QGraphicsView::AnchorViewCenter);
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
        const auto *touch = static_cast<QTouchEvent *>(event);
        const QList<QTouchEvent::TouchPoint> points = touch->touchPoints();
        if (points.count() == 2) {
            const auto start =
                static_cast<float>(QLineF(points.at(0).startPos(), points.at(1).startPos()).length());
            const auto now = static_cast<float>(QLineF(points.at(0).pos(), points.at(1).pos()).length());
            // two fingers that started on one spot give no ratio to zoom by
            if (start > 0) {
                const float factor = now / start * static_cast<float>(mapScale);
                const float scale = qMax(minScale, factor);
                if (touch->touchPointStates() & Qt::TouchPointReleased) {
                    mapScale = scale;
                }
                setTransform(QTransform::fromScale(scale, scale));
            }
        }
        return true;
    }
    default:
        return QGraphicsView::viewportEvent(event);
    }
}

void TMapView::drawMarker(QPainter *painter, double latitude, double longitude, const QColor &color) const
{
    double x = 0;
    double y = 0;
    convToProj(latitude, longitude, &x, &y);
    const int ix = drawCoord(x);
    const int iy = drawCoord(y);
    for (const QPen &pen : {QPen(QColor(120, 120, 120), 5), QPen(color, 3)}) {
        QPen cosmetic(pen);
        cosmetic.setCosmetic(true);
        painter->setPen(cosmetic);
        painter->drawLine(ix - kCrossHalf, iy, ix + kCrossHalf, iy);
        painter->drawLine(ix, iy - kCrossHalf, ix, iy + kCrossHalf);
    }
}

void TMapView::drawForeground(QPainter *painter, const QRectF &rect)
{
    painter->save();
    if (point1Set && point2Set) {
        double x1 = 0;
        double y1 = 0;
        double x2 = 0;
        double y2 = 0;
        convToProj(point1Latitude, point1Longitude, &x1, &y1);
        convToProj(point2Latitude, point2Longitude, &x2, &y2);
        painter->setRenderHint(QPainter::Antialiasing, true);
        for (const QPen &pen : {QPen(QColor(120, 120, 120), 5), QPen(QColor(255, 0, 0), 3)}) {
            QPen cosmetic(pen);
            cosmetic.setCosmetic(true);
            painter->setPen(cosmetic);
            painter->drawLine(drawCoord(x1), drawCoord(y1), drawCoord(x2), drawCoord(y2));
        }
        painter->setRenderHint(QPainter::Antialiasing, false);
    }
    const QColor pointColor(220, 0, 0);
    if (point1Set) {
        drawMarker(painter, point1Latitude, point1Longitude, pointColor);
    }
    if (point2Set) {
        drawMarker(painter, point2Latitude, point2Longitude, pointColor);
    }
    if (selectedFound) {
        drawMarker(painter, selectedPoint.latitude, selectedPoint.longitude, QColor(240, 220, 20));
    }
    if (gpsValid) {
        drawMarker(painter, gpsLatitude, gpsLongitude, QColor(0, 240, 220));
    }
    painter->restore();
    QGraphicsView::drawForeground(painter, rect);
}
