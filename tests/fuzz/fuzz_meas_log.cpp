// Arbitrary bytes as a recorded group folder: the part before a line "#spect" is its "meas_log.csv",
// the rest the spectrum file of measurement 1. Every line the loader accepts goes to the real graphs
// and map as the window's loading does, and both are then drawn, so that odd numbers (not-a-number,
// infinities, huge altitudes) reach the code that plots them.
#include <QImage>

#include "fuzz_support.h"
#include "graphs_widget.h"
#include "group_reader.h"
#include "map_view.h"
#include "measurement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QDir group = [] {
        fuzz::workDir().mkpath(QStringLiteral("group00001"));
        return QDir(fuzz::workDir().filePath(QStringLiteral("group00001")));
    }();
    static GraphsWidget *graphs = [] {
        auto *g = new GraphsWidget;
        g->resize(400, 300);
        return g;
    }();
    QByteArray log;
    QByteArray spectrum;
    fuzz::split(data, size, "\n#spect\n", log, spectrum);
    fuzz::writeFile(QStringLiteral("group00001/meas_log.csv"), log);
    fuzz::writeFile(QStringLiteral("group00001/spect_000001.spc"), spectrum);

    // one map for every input, as the window has: a fresh one would open the projection database
    static TMapView &map = *[] {
        auto *view = new TMapView;
        view->resize(300, 300);
        return view;
    }();
    map.clearTrack();
    graphs->clearData();
    int lines = 0;
    const auto result = GroupReader::load(group.path(), [&](const LoadedMeasurement &m) {
        if (m.spectrum.size() != LogChannels || (m.hasTrackPoint && !m.hasGraphs)) {
            std::abort();
        }
        ++lines;
        if (m.hasGraphs) {
            graphs->addDR(m.doseRate);
            graphs->addAltitude(m.barAltitude, m.gpsAltitude);
        }
        graphs->addWaterfall(m.spectrum, false);
        if (m.hasTrackPoint) {
            map.addTrackPoint(m.latitude, m.longitude, m.altitude, m.doseRate);
        }
    });
    if ((result == GroupReader::Result::Loaded) != (lines > 0)) {
        std::abort();
    }
    if (result == GroupReader::Result::Loaded) {
        graphs->recreateWaterfall();
        map.createScene();
        graphs->grab();
        map.grab();
    }
    return 0;
}
