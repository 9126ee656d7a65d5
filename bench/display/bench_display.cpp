#include <QApplication>
#include <QPixmap>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>
#include <cmath>

#include "map_view.h"
#include "waterfall_graph.h"

namespace
{

// A survey flight over the demo map: a slow random walk with a dose rate that drifts.
struct Flight {
    QRandomGenerator random{640};
    double latitude = 49.65;
    double longitude = 6.1;
    double doseRate = 150;

    void next(TMapView &view)
    {
        latitude = qBound(49.55, latitude + (random.generateDouble() - 0.5) * 2e-4, 49.75);
        longitude = qBound(5.95, longitude + (random.generateDouble() - 0.5) * 3e-4, 6.25);
        doseRate = qBound(50.0, doseRate + (random.generateDouble() - 0.5) * 40, 900.0);
        view.addTrackPoint(latitude, longitude, 300, doseRate);
    }
};

void prepareMap(TMapView &view, Flight &flight, int points)
{
    view.resize(900, 700);
    view.show();
    QCoreApplication::processEvents();
    view.loadAll(T640H_SOURCE_DIR "/resources/maps/luxembourg.png");
    view.setTrackR(12);
    view.setColor({200, 300, 500, 10000, 100000},
                  {QColor(255, 255, 255), QColor(255, 0, 0), QColor(128, 128, 128), QColor(230, 230, 0),
                   QColor(0, 255, 255)});
    for (int i = 0; i < points; ++i) {
        flight.next(view);
    }
    view.createScene();
}

// one full repaint of the view as the window shows it
QPixmap paintView(TMapView &view)
{
    return view.viewport()->grab();
}

// What the live data path does for each logged measurement with a fix: one point, one scene rebuild,
// and the repaint that follows.
void BM_MeasurementOnMap(benchmark::State &state)
{
    TMapView view;
    Flight flight;
    prepareMap(view, flight, int(state.range(0)));
    paintView(view);
    for (auto _ : state) {
        flight.next(view);
        view.createScene();
    }
    state.counters["points"] = view.getTrackLen();
}
BENCHMARK(BM_MeasurementOnMap)
    ->Arg(100)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

// One repaint of the whole view: zoomed out to the whole flight area, and zoomed in as when panning
// along the track.
void BM_PaintTrack(benchmark::State &state)
{
    TMapView view;
    Flight flight;
    prepareMap(view, flight, int(state.range(0)));
    const double zoom = state.range(1) / 100.0;
    view.setTransform(QTransform::fromScale(zoom, zoom));
    double x = 0;
    double y = 0;
    view.convToProj(49.65, 6.1, &x, &y);
    view.centerOn(x, y);
    for (auto _ : state) {
        benchmark::DoNotOptimize(paintView(view));
    }
}
BENCHMARK(BM_PaintTrack)
    ->Args({100, 50})
    ->Args({100000, 50})
    ->Args({100000, 100})
    ->Args({100000, 400})
    ->Unit(benchmark::kMillisecond);

// The waterfall recomputes all 1024 x 300 cells and replots for every spectrum.
void BM_RecreateGraph(benchmark::State &state)
{
    WaterfallGraph waterfall;
    waterfall.resize(400, 300);
    QRandomGenerator random(1024);
    waterfall.clearData();
    for (int row = 0; row < 300; ++row) {
        QVector<double> spectrum(1024);
        for (double &counts : spectrum) {
            counts = random.bounded(700);
        }
        waterfall.addData(spectrum, false);
    }
    for (auto _ : state) {
        waterfall.recreateGraph();
    }
}
BENCHMARK(BM_RecreateGraph)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
