// Arbitrary bytes as a map's calibration: the part before a line "#proj" is the world file, the rest
// the projection file. The map view reads both beside a small image, places a few track points,
// converts both ways and draws itself; a file it cannot use is reported, never a crash or a hang. One
// view serves every input, as the window's does across loads: a fresh projection context for each
// would spend the run opening the projection database.
#include <QImage>

#include "fuzz_support.h"
#include "map_view.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString image = [] {
        const QString path = fuzz::workDir().filePath(QStringLiteral("map.png"));
        QImage(64, 48, QImage::Format_RGB32).save(path);
        return path;
    }();
    QByteArray world;
    QByteArray projection;
    fuzz::split(data, size, "\n#proj\n", world, projection);
    fuzz::writeFile(QStringLiteral("map.pgw"), world);
    fuzz::writeFile(QStringLiteral("map.ppr"), projection);

    static TMapView &map = *[] {
        auto *view = new TMapView;
        view->resize(200, 150);
        return view;
    }();
    map.clearTrack();
    map.loadAll(image);
    const double points[][2] = {{-25.34, 131.03}, {-25.35, 131.04}, {0, 0}, {89.9, -179.9}};
    for (const auto &p : points) {
        map.addTrackPoint(p[0], p[1], 500, 120);
        double x = 0;
        double y = 0;
        map.convToProj(p[0], p[1], &x, &y);
        map.convToWorld(x, y, &x, &y);
    }
    map.gpsSetCoords(1, -25.345, 131.035);
    map.scaleSetPoint1(-25.34, 131.03);
    map.scaleSetPoint2(-25.35, 131.04);
    map.scaleGetDistance();
    map.scaleGetAzimuth();
    map.createScene();
    map.grab();
    return 0;
}
