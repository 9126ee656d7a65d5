// A large orthophoto on the map against the demo PNG, in one run:
//   - opening the map until the first full view is drawn (every tile the view needs has arrived),
//   - one pan step and one zoom step redrawn from tiles already read,
//   - resident memory while panning and zooming across the whole raster.
// The raster is a 40000 x 40000 tiled, JPEG-compressed GeoTIFF with overviews made from the demo map with
// gdal-bin; it is made once and kept in the build folder (some 3 minutes on two cores).
//
//   bench_raster_map [--file F] [--seconds S] [--runs N] [--screenshot PNG]
// With --screenshot it only saves a picture of the view over the large map with a flight's track.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextStream>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "map_view.h"
#include "raster_source.h"

namespace
{

long residentKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

QString option(const QStringList &args, const QString &name, const QString &fallback)
{
    const int at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// The large GeoTIFF: the demo map in UTM 32N, resampled to 40000 x 40000 pixels (about 1.3 m each).
bool makeLargeMap(const QString &file)
{
    if (QFileInfo::exists(file)) {
        return true;
    }
    const QString maps = T640H_SOURCE_DIR "/resources/maps/";
    QFile projection(maps + "luxembourg.ppr");
    if (!projection.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QString crs = QString::fromLatin1(projection.readLine()).trimmed();
    const QString part = file + ".part";
    std::fprintf(stderr, "making %s\n", qPrintable(file));
    // the half-made file's name says nothing of its format: GDAL is told
    if (!run("gdal_translate", {"-q",
                                "-of",
                                "GTiff",
                                "-a_srs",
                                crs,
                                "-outsize",
                                "40000",
                                "40000",
                                "-r",
                                "bilinear",
                                "-co",
                                "TILED=YES",
                                "-co",
                                "COMPRESS=JPEG",
                                "-co",
                                "PHOTOMETRIC=YCBCR",
                                "-co",
                                "BIGTIFF=IF_SAFER",
                                maps + "luxembourg.png",
                                part}) ||
        !run("gdaladdo", {"-q", "-r", "average", "--config", "COMPRESS_OVERVIEW", "JPEG", "--config",
                          "PHOTOMETRIC_OVERVIEW", "YCBCR", part})) {
        QFile::remove(part);
        return false;
    }
    return QFile::rename(part, file);
}

// Paints the view until every tile it shows has arrived; returns how many paints that took.
int drawFully(TMapView &view)
{
    int paints = 0;
    for (;;) {
        view.viewport()->grab();
        ++paints;
        if (!view.rasterSource() || !view.rasterSource()->isBusy()) {
            return paints;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
}

void wheel(TMapView &view, int delta)
{
    const QPointF at(view.viewport()->rect().center());
    QWheelEvent event(at, view.viewport()->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &event);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * v.size()))];
}

// Load, show at the opening zoom, and draw until complete; milliseconds.
double openToFullView(const QString &file)
{
    QElapsedTimer clock;
    clock.start();
    TMapView view;
    view.resize(1200, 800);
    view.loadAll(file);
    view.clearTrack();
    view.createScene();
    view.show();
    drawFully(view);
    return clock.nsecsElapsed() / 1e6;
}

// One pan step (the view moved by 40 screen pixels) and one wheel zoom step, each a full repaint with
// every tile already read; the median and 95th percentile in milliseconds.
void cachedSteps(const QString &label, const QString &file)
{
    TMapView view;
    view.resize(1200, 800);
    view.loadAll(file);
    view.createScene();
    view.show();
    QCoreApplication::processEvents();
    view.centerOn(view.sceneRect().center());
    std::vector<double> pan;
    std::vector<double> zoom;
    QElapsedTimer clock;
    for (int i = 0; i < 200; ++i) {
        const int step = i % 2 ? -40 : 40;
        view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->value() + step);
        drawFully(view); // the first passes read; from the second on, every tile is cached
        clock.start();
        view.viewport()->grab();
        if (i >= 2) {
            pan.push_back(clock.nsecsElapsed() / 1e6);
        }
    }
    for (int i = 0; i < 200; ++i) {
        wheel(view, i % 2 ? 120 : -120);
        drawFully(view);
        clock.start();
        view.viewport()->grab();
        if (i >= 2) {
            zoom.push_back(clock.nsecsElapsed() / 1e6);
        }
    }
    std::printf("%s cached pan step: median %.2f ms, p95 %.2f ms\n", qPrintable(label), median(pan),
                percentile(pan, 0.95));
    std::printf("%s cached zoom step: median %.2f ms, p95 %.2f ms\n", qPrintable(label), median(zoom),
                percentile(zoom, 0.95));
}

// Pans across the whole raster, zooming in and out, for the given time; the largest resident memory.
void panSoak(const QString &file, double seconds)
{
    const long before = residentKiB();
    TMapView view;
    view.resize(1200, 800);
    view.loadAll(file);
    view.createScene();
    view.show();
    QCoreApplication::processEvents();
    const QRectF scene = view.sceneRect();
    long highest = residentKiB();
    QElapsedTimer clock;
    clock.start();
    int steps = 0;
    int tiles = 0;
    // lines 600 scene pixels apart, swept at map scale and a wheel step out alternately
    while (clock.elapsed() < seconds * 1000) {
        const int line = steps / 60;
        const double x = scene.width() * ((steps % 60) / 60.0);
        const double y = std::fmod(line * 600.0, scene.height());
        if (steps % 60 == 0) {
            wheel(view, line % 2 ? 120 : -120);
        }
        view.centerOn(line % 2 ? scene.width() - x : x, y);
        tiles += drawFully(view);
        highest = std::max(highest, residentKiB());
        ++steps;
    }
    std::printf(
        "pan soak: %d views in %.0f s, resident memory before %ld KiB, highest %ld KiB, cache %lld KiB\n",
        steps, clock.elapsed() / 1000.0, before, highest,
        view.rasterSource() ? view.rasterSource()->cachedBytes() / 1024 : 0LL);
}

// The view as the window shows it: a survey flight's track over the large map, zoomed out.
bool screenshot(const QString &file, const QString &picture)
{
    TMapView view;
    view.resize(1000, 700);
    view.loadAll(file);
    view.setTrackR(150);
    view.setColor({200, 300, 500, 100000},
                  {QColor(0, 200, 0), QColor(255, 220, 0), QColor(255, 120, 0), Qt::red});
    for (int i = 0; i < 3000; ++i) {
        const int line = i / 300;
        const int along = i % 300;
        const double longitude = line % 2 ? 6.20 - along * 0.0004 : 6.08 + along * 0.0004;
        view.addTrackPoint(49.60 + line * 0.004, longitude, 300, 120 + 30 * line + along % 50);
    }
    view.createScene();
    view.show();
    QCoreApplication::processEvents();
    for (int i = 0; i < 20; ++i) {
        wheel(view, -120);
    }
    double x = 0;
    double y = 0;
    view.convToProj(49.62, 6.14, &x, &y);
    view.centerOn(x, y);
    drawFully(view);
    return view.viewport()->grab().save(picture);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // the benchmark's settings stay out of the user's
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    const QStringList args = app.arguments();
    const QString file = option(args, "--file", QDir::current().filePath("bench-raster-40000.tif"));
    const double seconds = option(args, "--seconds", "60").toDouble();
    const int runs = option(args, "--runs", "5").toInt();
    if (!makeLargeMap(file)) {
        std::fprintf(stderr, "could not make %s with gdal-bin\n", qPrintable(file));
        return 1;
    }
    if (args.contains("--screenshot")) {
        return screenshot(file, option(args, "--screenshot", "raster_map.png")) ? 0 : 1;
    }
    const QString png = T640H_SOURCE_DIR "/resources/maps/luxembourg.png";
    std::vector<double> raster;
    std::vector<double> demo;
    for (int i = 0; i < runs; ++i) {
        raster.push_back(openToFullView(file));
        demo.push_back(openToFullView(png));
    }
    std::printf("open to first full view, 40000 x 40000 GeoTIFF: median %.1f ms of %d\n", median(raster),
                runs);
    std::printf("open to first full view, demo PNG: median %.1f ms of %d\n", median(demo), runs);
    cachedSteps("GeoTIFF", file);
    cachedSteps("PNG", png);
    panSoak(file, seconds);
    return 0;
}
