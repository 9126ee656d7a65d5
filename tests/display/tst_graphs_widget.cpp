#include <QDir>
#include <QSplitter>
#include <QtTest>
#include <cmath>
#include <numeric>

#include "../common/on_screen.h"
#include "data_layer_replot.h"
#include "dense_graph.h"
#include "frame_redraw.h"
#include "graphs_widget.h"
#include "screen_plot.h"
#include "waterfall_color_map.h"
#include "waterfall_graph.h"

// The graphs panel, driven as the live data paths drive it, checked through its plots.
class TestGraphsWidget : public QObject
{
    Q_OBJECT

private:
    static QCustomPlot *plot(GraphsWidget &g, const char *name) { return g.findChild<QCustomPlot *>(name); }
    // (x, y) pairs of one graph, in key order
    static QVector<QPointF> points(QCPGraph *graph)
    {
        QVector<QPointF> out;
        for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it) {
            out << QPointF(it->key, it->value);
        }
        return out;
    }

private slots:
    void layoutAndStyle();
    void doseRateHistory_data();
    void doseRateHistory();
    void historyLengthChangesKeepOlderSamples();
    void rangesAndHeadroom();
    void clearDataStartsAfresh();
    void historiesStayBounded();
    void envelopeFillCoversTheOutline_data();
    void envelopeFillCoversTheOutline();
    void denseLineCoversTheWidePen_data();
    void denseLineCoversTheWidePen();
    void denseLineRedrawnAsDrawnAfresh();
    void dataLayerReplotMatchesFullReplot_data();
    void dataLayerReplotMatchesFullReplot();
    void screenPlotPaintsAsQCustomPlot_data();
    void screenPlotPaintsAsQCustomPlot();
    void waterfallDrawsAsQCPColorMap_data();
    void waterfallDrawsAsQCPColorMap();
    void waterfallScrollsAsItRecolours_data();
    void waterfallScrollsAsItRecolours();
    void screenshotWithSimulatedSpectra();
};

void TestGraphsWidget::layoutAndStyle()
{
    GraphsWidget g;
    const QStringList order = {"graphDR", "graphSpect", "graphWaterfall", "graphAltitude"};
    auto *splitter = g.findChild<QSplitter *>("splitter");
    QVERIFY(splitter);
    QCOMPARE(splitter->orientation(), Qt::Vertical);
    QCOMPARE(splitter->count(), 4);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(splitter->widget(i)->objectName(), order.at(i));
    }
    QVERIFY(qobject_cast<WaterfallGraph *>(splitter->widget(2)));

    QCustomPlot *altitude = plot(g, "graphAltitude");
    QCOMPARE(altitude->graphCount(), 2);
    QCOMPARE(altitude->graph(0)->name(), QString("Bar."));
    QCOMPARE(altitude->graph(1)->name(), QString("GPS"));
    QVERIFY(altitude->legend->visible());
    QCOMPARE(plot(g, "graphDR")->yAxis->label(), QString("dose rate [nGy/hr]"));
    QCOMPARE(plot(g, "graphDR")->graph(0)->pen(), QPen(QColor(60, 90, 250), 2));

    // one channel ticker, shared by the spectrum and the waterfall: 100 .. 1000, nothing at 0
    QCustomPlot *spect = plot(g, "graphSpect");
    auto ticker = spect->xAxis->ticker().dynamicCast<QCPAxisTickerText>();
    QVERIFY(ticker);
    QCOMPARE(ticker->ticks().keys(), QList<double>({100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}));
    QCOMPARE(ticker->ticks().value(1000), QString("1000"));
    QCOMPARE(plot(g, "graphWaterfall")->xAxis->ticker(), spect->xAxis->ticker());
    QCOMPARE(plot(g, "graphWaterfall")->yAxis->upperEnding().style(), QCPLineEnding::esNone);
    QCOMPARE(spect->yAxis->upperEnding().style(), QCPLineEnding::esSpikeArrow);

    g.setGraphDRYLabel("dose rate [nSv/hr]", true);
    QCOMPARE(plot(g, "graphDR")->yAxis->label(), QString("dose rate [nSv/hr]"));
}

void TestGraphsWidget::doseRateHistory_data()
{
    QTest::addColumn<int>("added");
    QTest::addColumn<int>("history");
    QTest::newRow("more than shown") << 500 << 300;
    QTest::newRow("fewer than shown") << 40 << 300;
    QTest::newRow("longest history") << 700 << 600;
}

void TestGraphsWidget::doseRateHistory()
{
    QFETCH(int, added);
    QFETCH(int, history);
    GraphsWidget g;
    g.setMaxHistory(history);
    for (int i = 0; i < added; ++i) {
        g.addDR(float(i + 1));
    }
    const QVector<QPointF> shown = points(plot(g, "graphDR")->graph(0));
    QCOMPARE(shown.size(), qMin(added, history));
    // newest at x = 0, counting back in time
    for (int i = 0; i < shown.size(); ++i) {
        QCOMPARE(shown.at(i), QPointF(i, added - i));
    }
    QCOMPARE(plot(g, "graphDR")->xAxis->range(), QCPRange(0, history));
    QCOMPARE(g.getDrHistory().size(), qMin(added, 600));
}

void TestGraphsWidget::historyLengthChangesKeepOlderSamples()
{
    GraphsWidget g;
    for (int i = 0; i < 500; ++i) {
        g.addDR(float(i));
        g.addAltitude(i, 2 * i);
    }
    g.setMaxHistory(100);
    QCOMPARE(points(plot(g, "graphDR")->graph(0)).size(), 300); // nothing redrawn until the next sample
    g.addDR(500);
    QCOMPARE(points(plot(g, "graphDR")->graph(0)).size(), 100);
    g.setMaxHistory(400);
    g.addDR(501);
    g.addAltitude(500, 1000);
    const QVector<QPointF> dr = points(plot(g, "graphDR")->graph(0));
    QCOMPARE(dr.size(), 400);
    QCOMPARE(dr.last(), QPointF(399, 102));
    const QVector<QPointF> gps = points(plot(g, "graphAltitude")->graph(1));
    QCOMPARE(gps.size(), 400);
    QCOMPARE(gps.last(), QPointF(399, 2 * 101));
    QCOMPARE(g.findChild<WaterfallGraph *>("graphWaterfall")->getMaxColumns(), 400);
}

void TestGraphsWidget::rangesAndHeadroom()
{
    GraphsWidget g;
    // all-zero values: QCustomPlot rejects [0, 0] and the range stays
    const QCPRange drBefore = plot(g, "graphDR")->yAxis->range();
    const QCPRange altBefore = plot(g, "graphAltitude")->yAxis->range();
    g.addDR(0);
    g.addAltitude(0, 0);
    QCOMPARE(plot(g, "graphDR")->yAxis->range(), drBefore);
    QCOMPARE(plot(g, "graphAltitude")->yAxis->range(), altBefore);

    g.addDR(200);
    QCOMPARE(plot(g, "graphDR")->yAxis->range().lower, 0.0);
    QCOMPARE(plot(g, "graphDR")->yAxis->range().upper, 220.0);
    g.addAltitude(350, 412);
    g.addAltitude(300, 20);
    QCOMPARE(plot(g, "graphAltitude")->yAxis->range(), QCPRange(0, 412));

    QVector<double> x(1024);
    QVector<double> counts(1024, 10);
    for (int i = 0; i < 1024; ++i) {
        x[i] = i;
    }
    counts[300] = 2000;
    g.addSpect(x, counts);
    QCOMPARE(plot(g, "graphSpect")->yAxis->range().lower, 0.0);
    QCOMPARE(plot(g, "graphSpect")->yAxis->range().upper, 2100.0);
    QCOMPARE(plot(g, "graphSpect")->xAxis->range(), QCPRange(0, 1024));
    QCOMPARE(plot(g, "graphSpect")->graph(0)->data()->size(), 1024);
}

void TestGraphsWidget::clearDataStartsAfresh()
{
    GraphsWidget g;
    for (int i = 0; i < 50; ++i) {
        g.addDR(5);
        g.addAltitude(1, 2);
        g.addWaterfall(QVector<double>(1024, 250), true);
    }
    g.clearData();
    QVERIFY(g.getDrHistory().isEmpty());
    QCOMPARE(plot(g, "graphAltitude")->graph(0)->data()->size(), 0);
    QCOMPARE(g.findChild<WaterfallGraph *>()->getColorMap()->data()->cell(10, 0), 0.0);
    g.addDR(7);
    QCOMPARE(points(plot(g, "graphDR")->graph(0)), QVector<QPointF>({QPointF(0, 7)}));
}

void TestGraphsWidget::historiesStayBounded()
{
    GraphsWidget g;
    g.setMaxHistory(600);
    for (int i = 0; i < 1500; ++i) {
        g.addDR(float(i));
        g.addAltitude(i, i);
    }
    QCOMPARE(g.getDrHistory().size(), 600);
    const QVector<QPointF> shown = points(plot(g, "graphAltitude")->graph(0));
    QCOMPARE(shown.size(), 600);
    QCOMPARE(shown.first(), QPointF(0, 1499));
    QCOMPARE(shown.last(), QPointF(599, 900));
}

// A noisy spectrum on a narrow plot, filled as its outline and as its envelope: the envelope fills
// every pixel the outline does (and the gaps its zigzags leave), once, and reaches no farther from the
// base than the line itself in the same or a neighbouring pixel column; above its base or below it.
void TestGraphsWidget::envelopeFillCoversTheOutline_data()
{
    QTest::addColumn<double>("sign");
    QTest::newRow("above the base") << 1.0;
    QTest::newRow("below the base") << -1.0;
}

void TestGraphsWidget::envelopeFillCoversTheOutline()
{
    QFETCH(double, sign);
    QVector<double> x(1024), y(1024);
    uint32_t noise = 7;
    for (int c = 0; c < 1024; ++c) {
        noise = noise * 1664525u + 1013904223u;
        x[c] = c;
        y[c] = sign * (300 * std::exp(-c / 150.0) + (noise >> 27));
    }
    // half-transparent: a pixel filled twice is darker than one filled once
    const QColor fill(0, 0, 0, 128);
    const auto filled = [&](QCPGraph *(*make)(QCustomPlot &), bool line = false) {
        QCustomPlot plot;
        plot.resize(300, 200);
        QCPGraph *g = make(plot);
        g->setPen(line ? QPen(Qt::black, 0) : QPen(Qt::NoPen));
        g->setBrush(line ? QBrush() : QBrush(fill));
        g->setData(x, y, true);
        plot.xAxis->setRange(0, 1024);
        plot.yAxis->setRange(sign > 0 ? QCPRange(0, 340) : QCPRange(-340, 0));
        // nothing else in the axis rect: no ticks, no grid
        plot.xAxis->setVisible(false);
        plot.yAxis->setVisible(false);
        plot.setNotAntialiasedElements(QCP::aeAll);
        plot.replot();
        return plot.toPixmap(300, 200).toImage();
    };
    const QImage outline = filled([](QCustomPlot &p) { return p.addGraph(); });
    const QImage line = filled([](QCustomPlot &p) { return p.addGraph(); }, true);
    const QImage envelope =
        filled([](QCustomPlot &p) -> QCPGraph * { return new DenseGraph(p.xAxis, p.yAxis); });
    const int filledOnce = qGray(QColor(127, 127, 127).rgb());
    const auto isFill = [](const QImage &image, int col, int row) {
        return qGray(image.pixel(col, row)) < 200;
    };
    // the rows from the far edge towards the base
    const auto farthest = [&](const QImage &image, int col) {
        for (int i = 0; i < image.height(); ++i) {
            if (isFill(image, col, sign > 0 ? i : image.height() - 1 - i)) {
                return i;
            }
        }
        return image.height();
    };
    int filledColumns = 0;
    for (int col = 1; col + 1 < outline.width(); ++col) {
        for (int row = 0; row < outline.height(); ++row) {
            QVERIFY2(!isFill(outline, col, row) || isFill(envelope, col, row),
                     qPrintable(QString("(%1, %2) left unfilled").arg(col).arg(row)));
            QVERIFY2(!isFill(envelope, col, row) ||
                         std::abs(qGray(envelope.pixel(col, row)) - filledOnce) <= 1,
                     qPrintable(QString("(%1, %2) filled more than once").arg(col).arg(row)));
        }
        const int reach = std::min({farthest(line, col - 1), farthest(line, col), farthest(line, col + 1)});
        QVERIFY2(farthest(envelope, col) >= reach - 1, qPrintable(QString("column %1 overfilled").arg(col)));
        filledColumns += farthest(outline, col) < outline.height();
    }
    QVERIFY(filledColumns > 200);
}

// The line two pixels wide as the graph draws it for the screen: every pixel the wide pen mostly
// covers is painted, and nothing is painted more than a pixel away from what the wide pen touches.
void TestGraphsWidget::denseLineCoversTheWidePen_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<int>("points");
    // 1024 points over 300 pixels are drawn as the pixels under the pen, 200 as thin lines
    const char *shapes[] = {"flat", "steep", "diagonal", "noisy spectrum"};
    for (int points : {1024, 200}) {
        for (int shape = 0; shape < 4; ++shape) {
            QTest::addRow("%s, %d points", shapes[shape], points) << shape << points;
        }
    }
}

void TestGraphsWidget::denseLineCoversTheWidePen()
{
    QFETCH(int, shape);
    QFETCH(int, points);
    QVector<double> x(points), y(points);
    uint32_t noise = 11;
    for (int i = 0; i < points; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double c = i * 1024.0 / points;
        x[i] = c;
        const double values[] = {150 + c / 100.0, 20 + c / 3.5, 20 + c / 3.5 * 0.3,
                                 250 * std::exp(-c / 150.0) + (noise >> 27)};
        y[i] = values[shape];
    }
    const auto drawn = [&](QCPGraph *(*make)(QCustomPlot &)) {
        QCustomPlot plot;
        plot.resize(300, 300);
        plot.axisRect()->setAutoMargins(QCP::msNone);
        plot.axisRect()->setMargins(QMargins());
        for (QCPAxis *axis : {plot.xAxis, plot.yAxis}) {
            axis->setVisible(false);
            axis->grid()->setVisible(false);
        }
        QCPGraph *g = make(plot);
        g->setPen(QPen(Qt::black, 2));
        g->setData(x, y, true);
        plot.xAxis->setRange(0, 1024);
        plot.yAxis->setRange(0, 300);
        // the wide pen as the plots draw it on the screen: a line a segment, each with square caps
        plot.setPlottingHint(QCP::phFastPolylines, true);
        plot.replot();
        return plot.grab().toImage();
    };
    const QImage wide = drawn([](QCustomPlot &p) { return p.addGraph(); });
    const QImage dense = drawn([](QCustomPlot &p) -> QCPGraph * { return new DenseGraph(p.xAxis, p.yAxis); });
    // some pixel of the image at most columns and rows away from (col, row), darker than gray
    const auto near = [](const QImage &image, int col, int row, int columns, int rows, int gray) {
        for (int r = std::max(0, row - rows); r <= std::min(image.height() - 1, row + rows); ++r) {
            for (int c = std::max(0, col - columns); c <= std::min(image.width() - 1, col + columns); ++c) {
                if (qGray(image.pixel(c, r)) < gray) {
                    return true;
                }
            }
        }
        return false;
    };
    int covered = 0;
    for (int row = 0; row < wide.height(); ++row) {
        for (int col = 0; col < wide.width(); ++col) {
            const bool core = qGray(wide.pixel(col, row)) < 64;
            covered += core;
            // in its own column, where the wide pen's antialiased edge, drawn over, darkens a pixel
            // the pen half covers
            QVERIFY2(!core || near(dense, col, row, 0, 1, 160),
                     qPrintable(QString("(%1, %2) left out").arg(col).arg(row)));
            QVERIFY2(qGray(dense.pixel(col, row)) > 200 || near(wide, col, row, 1, 1, 250),
                     qPrintable(QString("(%1, %2) painted off the line").arg(col).arg(row)));
        }
    }
    QVERIFY(covered > 300);
}

// A dense line drawn over the one before it leaves nothing of it: the picture is the one a plot that
// never showed the first line draws.
void TestGraphsWidget::denseLineRedrawnAsDrawnAfresh()
{
    const auto spectrum = [](double height) {
        QVector<double> y(1024);
        uint32_t noise = 5;
        for (int c = 0; c < 1024; ++c) {
            noise = noise * 1664525u + 1013904223u;
            y[c] = height * std::exp(-c / 150.0) + (noise >> 27);
        }
        return y;
    };
    QVector<double> x(1024);
    std::iota(x.begin(), x.end(), 0.0);
    const auto shown = [&](const QVector<QVector<double>> &lines) {
        QCustomPlot plot;
        plot.resize(300, 200);
        auto *graph = new DenseGraph(plot.xAxis, plot.yAxis);
        graph->setPen(QPen(Qt::black, 2));
        plot.xAxis->setRange(0, 1024);
        plot.yAxis->setRange(0, 400);
        QImage picture;
        for (const QVector<double> &y : lines) {
            graph->setData(x, y, true);
            picture = plot.toPixmap(300, 200).toImage();
        }
        return picture;
    };
    // a taller line first, then a lower one
    QCOMPARE(shown({spectrum(350), spectrum(120)}), shown({spectrum(120)}));
}

// A redraw of the data alone shows what a full replot shows; a moved range or a new axis label draws
// the axes again. A scale axis, drawn with the data, shows its new range as a full replot does, and
// labels that need a wider margin lay the plot out again.
void TestGraphsWidget::dataLayerReplotMatchesFullReplot_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<bool>("scale");
    QTest::newRow("data only") << 0 << false;
    QTest::newRow("range moved") << 1 << false;
    QTest::newRow("label changed") << 2 << false;
    QTest::newRow("scale moved") << 1 << true;
    QTest::newRow("scale's labels wider") << 3 << true;
    QTest::newRow("key range moved beside a scale") << 4 << true;
}

void TestGraphsWidget::dataLayerReplotMatchesFullReplot()
{
    QFETCH(int, change);
    QFETCH(bool, scale);
    // a plot in a window, as the window's plots are: a redraw repaints only what it marks
    QWidget window;
    window.resize(300, 200);
    ScreenPlot plot(&window);
    plot.resize(300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    DataLayerReplot layered(&plot, scale ? plot.yAxis : nullptr);
    QCPGraph *graph = plot.addGraph();
    graph->setPen(QPen(Qt::black, 2));
    graph->setData({0, 1, 2}, {1, 3, 2});
    plot.xAxis->setRange(0, 2);
    plot.yAxis->setRange(0, 4);
    // what the window shows of the plot: its backing store, as the repaints left it
    const auto shownNow = [&plot] {
        QCoreApplication::processEvents();
        return onScreen(&plot).convertToFormat(QImage::Format_RGB32);
    };
    layered.replot();
    const QImage before = shownNow();
    // the line reaches the top of the axis rect, where the wide pen is drawn over its edge
    graph->setData({0, 1, 2}, {2, 4, 3});
    if (change == 1) {
        plot.yAxis->setRange(0, 8);
    } else if (change == 2) {
        plot.yAxis->setLabel(QStringLiteral("counts"));
    } else if (change == 3) {
        plot.yAxis->setRange(0, 80000);
    } else if (change == 4) {
        plot.xAxis->setRange(0, 3);
    }
    layered.replot();
    const QImage shown = shownNow();
    QVERIFY(!shown.isNull());
    QVERIFY(shown != before);
    plot.replot();
    before.save("/tmp/t_before.png");
    shown.save("/tmp/t_shown.png");
    plot.grab().save("/tmp/t_full.png");
    QCOMPARE(shown, plot.grab().toImage().convertToFormat(QImage::Format_RGB32));
}

// The screen's plot, its background in its bottom buffer and the buffers above blended only where
// they hold anything, shows the pixels QCustomPlot shows, through a full replot and a redraw of the
// data alone: the data in a buffer of their own, or drawn straight onto the screen as QCustomPlot
// draws them over the axis rect's background when they share its buffer, with or without a scale
// axis drawn at paint as the data's range changes.
void TestGraphsWidget::screenPlotPaintsAsQCustomPlot_data()
{
    QTest::addColumn<bool>("live");
    QTest::addColumn<bool>("scale");
    QTest::newRow("data buffered") << false << false;
    QTest::newRow("data drawn at paint") << true << false;
    QTest::newRow("data and scale drawn at paint") << true << true;
}

void TestGraphsWidget::screenPlotPaintsAsQCustomPlot()
{
    QFETCH(bool, live);
    QFETCH(bool, scale);
    QCustomPlot reference;
    ScreenPlot screen;
    DataLayerReplot *layered = live ? new DataLayerReplot(&screen, scale ? screen.yAxis : nullptr) : nullptr;
    QVector<QImage> shown;
    for (QCustomPlot *plot : {&reference, static_cast<QCustomPlot *>(&screen)}) {
        plot->resize(320, 200);
        plot->setBackground(QBrush(QColor(80, 80, 80)));
        QLinearGradient gradient(0, 0, 0, 200);
        gradient.setColorAt(0, QColor(80, 80, 80));
        gradient.setColorAt(1, QColor(30, 30, 30));
        plot->axisRect()->setBackground(QBrush(gradient));
        plot->xAxis->setLabel(QStringLiteral("time [s]"));
        // a grid and sub-grid of dotted lines, and an arrow, as the window's plots have
        for (QCPAxis *axis : {plot->xAxis, plot->yAxis}) {
            axis->setBasePen(QPen(Qt::white));
            axis->setTickLabelColor(Qt::white);
            axis->grid()->setPen(QPen(QColor(140, 140, 140), 1, Qt::DotLine));
            axis->grid()->setSubGridPen(QPen(QColor(80, 80, 80), 1, Qt::DotLine));
            axis->grid()->setSubGridVisible(true);
            axis->setUpperEnding(QCPLineEnding(QCPLineEnding::esSpikeArrow, 8, 10));
        }
        // the axes in a buffer of their own over the data
        plot->layer(live ? QStringLiteral("axes") : QStringLiteral("main"))->setMode(QCPLayer::lmBuffered);
        // over the data, the buffer above them holds the ticks along two edges and the legend
        plot->legend->setVisible(true);
        plot->legend->setBrush(QColor(90, 90, 250, 10));
        QCPGraph *graph = plot->addGraph();
        graph->setPen(QPen(Qt::cyan, 2));
        graph->setBrush(QColor(90, 90, 250, 40));
        for (int i = 0; i < 50; ++i) {
            graph->addData(i, 40 + 30 * std::sin(i / 5.0));
        }
        plot->xAxis->setRange(0, 60);
        plot->yAxis->setRange(0, 100);
        plot->show();
        QVERIFY(QTest::qWaitForWindowExposed(plot));
        plot->replot();
        shown << plot->grab().toImage();
        graph->addData(50, 95);
        if (scale) {
            plot->yAxis->setRange(0, 120);
        }
        if (plot == &screen && layered) {
            layered->replot();
        } else if (scale) {
            plot->replot();
        } else {
            // the whole plot, where the data share a buffer
            plot->layer(QStringLiteral("main"))->replot();
        }
        shown << plot->grab().toImage();
    }
    QCOMPARE(shown.at(2), shown.at(0));
    QCOMPARE(shown.at(3), shown.at(1));
    QVERIFY(shown.at(1) != shown.at(0));
}

void TestGraphsWidget::waterfallDrawsAsQCPColorMap_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("height");
    QTest::newRow("few rows, stretched") << 30 << 300;
    QTest::newRow("many rows, shrunk") << 300 << 140;
}

// The waterfall's colour map, its time axis running down, shows the pixels QCPColorMap shows.
void TestGraphsWidget::waterfallDrawsAsQCPColorMap()
{
    QFETCH(int, rows);
    QFETCH(int, height);
    QVector<QImage> shown;
    for (const bool waterfall : {false, true}) {
        QCustomPlot plot;
        plot.resize(420, height);
        QCPColorMap *map = waterfall ? new WaterfallColorMap(plot.xAxis, plot.yAxis)
                                     : new QCPColorMap(plot.xAxis, plot.yAxis);
        map->setGradient(QCPColorGradient(QCPColorGradient::gpJet));
        map->setInterpolate(false);
        map->data()->setSize(1024, rows);
        map->data()->setRange(QCPRange(0, 1024), QCPRange(0, rows));
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < 1024; ++c) {
                map->data()->setCell(c, r, ((r * 37 + c * 11) % 260) / 260.0);
            }
        }
        map->setDataRange(QCPRange(0, 1));
        plot.xAxis->setRange(0, 1024);
        plot.yAxis->setRange(0, rows);
        plot.yAxis->setRangeReversed(true);
        plot.replot();
        shown << plot.toPixmap(420, height).toImage();
    }
    QCOMPARE(shown.at(1), shown.at(0));
}

void TestGraphsWidget::waterfallScrollsAsItRecolours_data()
{
    QTest::addColumn<int>("burst");
    QTest::addColumn<int>("spectra");
    QTest::addColumn<bool>("fullScaleChanged");
    QTest::addColumn<int>("columns");
    QTest::newRow("a frame per spectrum, filling up") << 1 << 20 << false << 300;
    QTest::newRow("bursts, past the shown spectra") << 13 << 320 << false << 300;
    QTest::newRow("burst as long as the waterfall") << 300 << 700 << false << 300;
    QTest::newRow("full scale changed midway") << 5 << 60 << true << 300;
    QTest::newRow("history lengthened, fewer spectra than lines") << 7 << 80 << false << 400;
}

// The picture a live waterfall shows, built frame after frame from the spectra that arrived, is
// the one the waterfall makes from all its rows at once.
void TestGraphsWidget::waterfallScrollsAsItRecolours()
{
    QFETCH(int, burst);
    QFETCH(int, spectra);
    QFETCH(bool, fullScaleChanged);
    QFETCH(int, columns);
    WaterfallGraph w;
    w.resize(500, 400);
    w.clearData();
    w.setMaxColumns(columns);
    w.setGradient(QCPColorGradient(QCPColorGradient::gpJet));
    w.setMaxChannelCounts(200);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    for (int m = 0; m < spectra; ++m) {
        QVector<double> row(1024);
        for (int c = 0; c < row.size(); ++c) {
            row[c] = (m * 37 + c * 11) % 260;
        }
        row[m % 1024] = std::nan("");
        w.addData(row, true);
        if (fullScaleChanged && m == spectra / 2) {
            w.setMaxChannelCounts(150);
        }
        if (m % burst == burst - 1) {
            QTest::qWait(2 * 1000 / FrameRedraw::framesPerSecond());
        }
    }
    QTest::qWait(2 * 1000 / FrameRedraw::framesPerSecond());
    const QImage live = w.grab().toImage();
    // and what the frames left on the screen, where the picture covers what lies below it
    QCOMPARE(onScreen(&w).convertToFormat(QImage::Format_RGB32), live.convertToFormat(QImage::Format_RGB32));
    w.recreateGraph();
    QTest::qWait(2 * 1000 / FrameRedraw::framesPerSecond());
    const QImage whole = w.grab().toImage();
    QCOMPARE(live, whole);
}

void TestGraphsWidget::screenshotWithSimulatedSpectra()
{
    GraphsWidget g;
    g.resize(500, 900);
    g.show();
    QVERIFY(QTest::qWaitForWindowExposed(&g));
    // the window's default waterfall scale: stops at 0, 20, 50, 100, 500 counts
    QCPColorGradient gradient;
    gradient.clearColorStops();
    const QList<double> stops = {0, 20, 50, 100, 500};
    const QList<QColor> colors = {QColor(0, 0, 0), QColor(128, 128, 128), QColor(150, 20, 150),
                                  QColor(250, 120, 150), QColor(255, 0, 0)};
    for (int i = 0; i < stops.size(); ++i) {
        gradient.setColorStopAt(stops.at(i) / 500, colors.at(i));
    }
    gradient.setColorInterpolation(QCPColorGradient::ciHSV);
    g.setWaterfallGradient(gradient);
    g.setWaterfallMaximum(500);

    // a continuum with Cs-137 and K-40 peaks whose strength drifts along a flight
    QVector<double> x(1024);
    for (int i = 0; i < 1024; ++i) {
        x[i] = i;
    }
    const auto countsAt = [](int m, int c) {
        const double hot = 1 + 3 * std::exp(-std::pow((m - 200) / 25.0, 2));
        return 400 * std::exp(-c / 90.0) + 6 + hot * 60 * std::exp(-std::pow((c - 220) / 9.0, 2)) +
               25 * std::exp(-std::pow((c - 490) / 14.0, 2));
    };
    const int flight = 320;
    for (int m = 0; m < flight; ++m) {
        QVector<double> counts(1024);
        for (int c = 0; c < 1024; ++c) {
            counts[c] = countsAt(m, c);
        }
        g.addSpect(x, counts);
        g.addDR(float(60 * (1 + 3 * std::exp(-std::pow((m - 200) / 25.0, 2))) + (m % 7)));
        g.addAltitude(120 + m / 4, 125 + m / 4);
        g.addWaterfall(counts, false);
    }
    g.recreateWaterfall();
    QTest::qWait(3 * 1000 / FrameRedraw::framesPerSecond()); // the next frame draws what arrived

    // the Cs-137 peak over the hot spot, and the flat far end of the same spectrum; the newest
    // spectrum is the waterfall's first row
    auto *waterfall = g.findChild<WaterfallGraph *>();
    const QImage shown = waterfall->grab().toImage();
    const int row = flight - 1 - 200;
    // well up the scale and near its bottom: colours far apart
    QVERIFY(QColor(gradient.color(countsAt(200, 220) / 500, QCPRange(0, 1.7))).red() > 200);
    QVERIFY(QColor(gradient.color(countsAt(200, 900) / 500, QCPRange(0, 1.7))).red() < 50);
    for (int channel : {220, 900}) {
        double key = 0;
        double value = 0;
        waterfall->getColorMap()->data()->cellToCoord(channel, row, &key, &value);
        const QPoint at(int(waterfall->xAxis->coordToPixel(key)), int(waterfall->yAxis->coordToPixel(value)));
        const QColor expected(gradient.color(countsAt(200, channel) / 500, QCPRange(0, 1.7)));
        const QColor pixel = shown.pixelColor(at * shown.devicePixelRatio());
        QVERIFY2(
            std::abs(pixel.red() - expected.red()) <= 8 && std::abs(pixel.green() - expected.green()) <= 8 &&
                std::abs(pixel.blue() - expected.blue()) <= 8,
            qPrintable(
                QString("channel %1: %2 instead of %3").arg(channel).arg(pixel.name(), expected.name())));
    }

    const QString folder = qEnvironmentVariable("T640H_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(g.grab().save(QDir(folder).filePath("graphs_panel.png")));
    }
}

QTEST_MAIN(TestGraphsWidget)
#include "tst_graphs_widget.moc"
