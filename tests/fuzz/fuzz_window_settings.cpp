// Arbitrary bytes as the window's settings file (INI format), values of any type in any key: the
// window restores its state from it and puts the restored colour tables, track radius and history
// length to use on the map and the graphs, which are then fed and drawn. The map is a small white
// image that the track lies on, so the track is really drawn.
#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QSettings>

#include "fuzz_support.h"
#include "graphs_widget.h"
#include "main_window.h"
#include "map_view.h"
#include "measurement.h"

// the window grants its tests access under this name
class MainWindowProbe
{
public:
    explicit MainWindowProbe(MainWindow &window) : w(window) {}

    // what the window does with its settings when it starts
    void restore(TMapView &map)
    {
        w.RestoreState();
        map.setTrackR(w.trackR);
        map.setColor(w.trackThresholds, w.trackColors);
        map.createScene();
        w.setWaterfallGradient();
    }

private:
    MainWindow &w;
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static MainWindow *window = [] {
        fuzz::workDir();
        QCoreApplication::setOrganizationName(QStringLiteral("fuzz"));
        return new MainWindow;
    }();
    static auto *map = window->findChild<TMapView *>(QStringLiteral("MapView"));
    static auto *graphs = window->findChild<GraphsWidget *>(QStringLiteral("graphs"));
    if (!map || !graphs) {
        std::abort();
    }
    // 200 x 200 pixels of a thousandth of a degree from 131.0 E, 25.3 S: the track below runs across it
    static const bool mapLoaded = [] {
        QImage white(200, 200, QImage::Format_RGB32);
        white.fill(Qt::white);
        const QString image = fuzz::workDir().filePath(QStringLiteral("white.png"));
        if (!white.save(image, "PNG")) {
            std::abort();
        }
        fuzz::writeFile(QStringLiteral("white.pgw"), QByteArray("0.001\n0\n0\n-0.001\n131.0\n-25.3\n"));
        fuzz::writeFile(QStringLiteral("white.ppr"), QByteArray("+proj=longlat +datum=WGS84 +no_defs\n"));
        map->loadAll(image);
        return map->hasProjection();
    }();
    if (!mapLoaded) {
        std::abort();
    }
    // a new settings file name for every input: the settings store caches files it has read
    static int run = 0;
    QCoreApplication::setApplicationName(QStringLiteral("settings-%1").arg(++run));
    const QString file = QSettings().fileName();
    fuzz::workDir().mkpath(QFileInfo(file).path());
    fuzz::writeFile(fuzz::workDir().relativeFilePath(file), data, size);

    MainWindowProbe(*window).restore(*map);
    map->clearTrack();
    QVector<double> spectrum(LogChannels);
    for (int i = 0; i < 20; ++i) {
        spectrum[i * 37 % LogChannels] = i * 150;
        graphs->addDR(float(i * 40));
        graphs->addAltitude(100 + i, 120 + i);
        graphs->addWaterfall(spectrum, false);
        map->addTrackPoint(-25.34 + i * 0.001, 131.03, 500, i * 40.0);
    }
    graphs->recreateWaterfall();
    map->createScene();
    window->grab();
    QFile::remove(file);
    return 0;
}
