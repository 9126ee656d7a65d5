#include <QApplication>
#include <QPixmap>
#include <QRandomGenerator>
#include <QScrollBar>
#include <benchmark/benchmark.h>
#include <cmath>

#include "frame_redraw.h"
#include "graphs_widget.h"
#include "map_view.h"
#include "waterfall_graph.h"

namespace
{

// A survey flight over the demo map: east-west lines about 50 m between points, 100 m apart, over
// 49.55-49.75 N, 5.95-6.25 E, with a dose rate that drifts.
struct Flight {
    QRandomGenerator random{640};
    int index = 0;
    double doseRate = 150;

    void next(TMapView &view)
    {
        const int perLine = 430;
        const int line = index / perLine % 220;
        const int along = index % perLine;
        ++index;
        const double latitude = 49.55 + line * 0.0009;
        const double longitude = line % 2 ? 6.25 - along * 0.0007 : 5.95 + along * 0.0007;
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

// What the live data path does for each logged measurement with a fix: one point and one scene
// rebuild (second argument 0), plus the repaint of the view that follows (1).
void BM_MeasurementOnMap(benchmark::State &state)
{
    TMapView view;
    Flight flight;
    prepareMap(view, flight, int(state.range(0)));
    const bool repaint = state.range(1) != 0;
    paintView(view);
    for ([[maybe_unused]] auto _ : state) {
        flight.next(view);
        view.createScene();
        if (repaint) {
            benchmark::DoNotOptimize(paintView(view));
        }
    }
    state.counters["points"] = view.getTrackLen();
}
BENCHMARK(BM_MeasurementOnMap)
    ->Args({100, 0})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({100, 1})
    ->Args({100000, 1})
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

// Point the view at the middle of the flight area at a zoom given in percent.
void aim(TMapView &view, double zoom)
{
    view.setTransform(QTransform::fromScale(zoom, zoom));
    double x = 0;
    double y = 0;
    view.convToProj(49.65, 6.1, &x, &y);
    view.centerOn(x, y);
}

// One repaint while panning by a pixel, zoomed out over the whole flight area (50 %), at map scale
// (100 %) and zoomed in (400 %).
void BM_PanTrack(benchmark::State &state)
{
    TMapView view;
    Flight flight;
    prepareMap(view, flight, int(state.range(0)));
    aim(view, state.range(1) / 100.0);
    QScrollBar *scroll = view.horizontalScrollBar();
    int step = 1;
    for ([[maybe_unused]] auto _ : state) {
        scroll->setValue(scroll->value() + step);
        step = -step;
        benchmark::DoNotOptimize(paintView(view));
    }
}
BENCHMARK(BM_PanTrack)
    ->Args({100, 100})
    ->Args({100000, 50})
    ->Args({100000, 100})
    ->Args({100000, 400})
    ->Unit(benchmark::kMillisecond);

// One repaint after a wheel step (a new scale: every dot is drawn again).
void BM_ZoomTrack(benchmark::State &state)
{
    TMapView view;
    Flight flight;
    prepareMap(view, flight, int(state.range(0)));
    const double zoom = state.range(1) / 100.0;
    bool in = true;
    for ([[maybe_unused]] auto _ : state) {
        aim(view, in ? zoom * 1.15 : zoom);
        in = !in;
        benchmark::DoNotOptimize(paintView(view));
    }
}
BENCHMARK(BM_ZoomTrack)
    ->Args({100, 100})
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
    for ([[maybe_unused]] auto _ : state) {
        waterfall.recreateGraph();
    }
}
BENCHMARK(BM_RecreateGraph)->Unit(benchmark::kMillisecond);

// The live plots at the size of a full-screen window: one measurement into each plot, then the frame
// that redraws them and the window's paint that shows them. The CPU time is the frame's cost.
void BM_LivePlotsFrame(benchmark::State &state)
{
    GraphsWidget graphs;
    // the waterfall's colours set, as the window sets them when it starts
    graphs.setWaterfallGradient(QCPColorGradient(QCPColorGradient::gpSpectrum));
    graphs.resize(900, 860);
    graphs.show();
    QWidget *spectrum = graphs.findChild<QWidget *>(QStringLiteral("graphSpect"));
    struct Paints : QObject {
        int count = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            count += event->type() == QEvent::Paint;
            return false;
        }
    } paints;
    spectrum->installEventFilter(&paints);
    // frames as fast as the records: a frame for each
    FrameRedraw::setFramesPerSecond(1000);
    QRandomGenerator random(1024);
    QVector<double> channels(1024);
    QVector<double> counts(1024);
    for (int c = 0; c < 1024; ++c) {
        channels[c] = c;
    }
    double doseRate = 150;
    for ([[maybe_unused]] auto _ : state) {
        // a spectrum of counts falling off with the channel, its peak height changing
        const double peak = 400 + random.bounded(200);
        for (int c = 0; c < 1024; ++c) {
            counts[c] = std::floor(peak * std::exp(-c / 180.0) + random.bounded(20));
        }
        doseRate = qBound(50.0, doseRate + (random.generateDouble() - 0.5) * 40, 900.0);
        graphs.addSpect(channels, counts);
        graphs.addDR(float(doseRate));
        graphs.addAltitude(300 + random.bounded(5), 305);
        graphs.addWaterfall(counts, true);
        const int painted = paints.count;
        while (paints.count == painted) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
    FrameRedraw::setFramesPerSecond(FrameRedraw::DefaultFramesPerSecond);
}
BENCHMARK(BM_LivePlotsFrame)
    ->Iterations(600)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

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
