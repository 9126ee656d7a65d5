// Arbitrary bytes as a raster map GDAL reads (a GeoTIFF by its name; GDAL goes by the content, so any
// format it knows can turn up). The map view opens it, draws itself until every tile it shows has been
// read or refused, and converts a few points; a file it cannot use is reported, never a crash or a hang.
// One view serves every input, as the window's does across loads.
#include <QCoreApplication>

#include "fuzz_support.h"
#include "map_view.h"
#include "raster_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString file = fuzz::writeFile(QStringLiteral("map.tif"), data, size);
    static TMapView &map = *[] {
        auto *view = new TMapView;
        view->resize(200, 150);
        view->show();
        return view;
    }();
    map.clearTrack();
    map.loadAll(file);
    map.addTrackPoint(49.6, 6.1, 300, 120);
    map.createScene();
    // the tiles arrive from the worker; a bounded number of passes, so that a raster GDAL reads slowly
    // costs time but never stops the run
    for (int pass = 0; pass < 200; ++pass) {
        map.viewport()->grab();
        if (!map.rasterSource() || !map.rasterSource()->isBusy()) {
            break;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    double x = 0;
    double y = 0;
    map.convToProj(49.6, 6.1, &x, &y);
    map.convToWorld(x, y, &x, &y);
    return 0;
}
