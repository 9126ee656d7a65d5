#include "graphs_widget.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "data_layer_replot.h"
#include "dense_graph.h"
#include "frame_redraw.h"
#include "history_limit.h"
#include "measurement.h"
#include "ui_graphs_widget.h"

namespace
{

constexpr double kChannelRange = LogChannels;

void styleAxis(QCPAxis *axis, bool arrow)
{
    const QPen white(Qt::white, 1, Qt::SolidLine);
    axis->setBasePen(white);
    axis->setTickPen(white);
    axis->setSubTickPen(white);
    axis->setTickLabelColor(Qt::white);
    axis->setLabelColor(Qt::white);
    axis->grid()->setPen(QPen(QColor(140, 140, 140), 1, Qt::DotLine));
    axis->grid()->setSubGridPen(QPen(QColor(80, 80, 80), 1, Qt::DotLine));
    axis->grid()->setSubGridVisible(true);
    axis->grid()->setZeroLinePen(Qt::NoPen);
    if (arrow) {
        axis->setUpperEnding(QCPLineEnding(QCPLineEnding::esSpikeArrow, 8, 10));
    }
}

void stylePlot(QCustomPlot *plot, const QBrush &axisRectBackground, bool yArrow)
{
    styleAxis(plot->xAxis, true);
    styleAxis(plot->yAxis, yArrow);
    plot->setBackground(QBrush(QColor(80, 80, 80)));
    // lines as one polyline rather than segment by segment: the wide pens cost a fraction
    plot->setPlottingHint(QCP::phFastPolylines, true);
    // a replot marks the plot for the window's next paint instead of painting it at once: the plots
    // redrawn in one frame reach the screen in one pass
    plot->setPlottingHint(QCP::phImmediateRefresh, false);
    // the plot paints every pixel of itself: the window's styled background below it is not painted
    // first on each redraw
    plot->setAttribute(Qt::WA_OpaquePaintEvent);
    // no plot is interactive, so nothing is drawn on the overlay: without a buffer of its own, each
    // redraw clears and composes one picture instead of two
    plot->layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);
    // the fills lie under an antialiased line: their own edges need none
    plot->setNotAntialiasedElements(QCP::aeFills);
    plot->axisRect()->setBackground(axisRectBackground);
}

void setGraphLook(QCPGraph *graph, const QColor &pen, const QBrush &fill)
{
    graph->setPen(QPen(pen, 2));
    graph->setBrush(fill);
}

// The newest k samples of history, newest at x = 0: the time axis counts samples back in time.
QVector<double> newestFirst(const QVector<double> &history, int k)
{
    QVector<double> y(k);
    const int n = history.size();
    for (int i = 0; i < k; ++i) {
        y[i] = history.at(n - 1 - i);
    }
    return y;
}

QVector<double> sampleAxis(int k)
{
    QVector<double> x(k);
    for (int i = 0; i < k; ++i) {
        x[i] = i;
    }
    return x;
}

double largest(const QVector<double> &values)
{
    return *std::max_element(values.constBegin(), values.constEnd());
}

} // namespace

GraphsWidget::GraphsWidget(QWidget *parent) : QWidget(parent), ui(new Ui::GraphsWidget)
{
    ui->setupUi(this);
    // the counts' scale follows each spectrum: its axis and grid are drawn with the line, and the
    // rest of the plot again only when the scale's labels need a wider margin
    auto *spectReplot = new DataLayerReplot(ui->graphSpect, ui->graphSpect->yAxis);
    spectRedraw = new FrameRedraw(ui->graphSpect, [spectReplot] { spectReplot->replot(); });
    // the histories' axes move only when their highest value does: most frames redraw the lines alone
    auto *drReplot = new DataLayerReplot(ui->graphDR);
    auto *altitudeReplot = new DataLayerReplot(ui->graphAltitude);
    drRedraw = new FrameRedraw(ui->graphDR, [drReplot] { drReplot->replot(); });
    altitudeRedraw = new FrameRedraw(ui->graphAltitude, [altitudeReplot] { altitudeReplot->replot(); });
    preparePlots();
    clearData();
    maxHistory = 300;
}

GraphsWidget::~GraphsWidget()
{
    delete ui;
}

void GraphsWidget::preparePlots()
{
    // graphs drawn for the screen at a fraction of the painter's cost
    new DenseGraph(ui->graphSpect->xAxis, ui->graphSpect->yAxis);
    new DenseGraph(ui->graphDR->xAxis, ui->graphDR->yAxis);
    new DenseGraph(ui->graphAltitude->xAxis, ui->graphAltitude->yAxis);
    new DenseGraph(ui->graphAltitude->xAxis, ui->graphAltitude->yAxis);

    QLinearGradient axisRectGradient(0, 0, 0, 350);
    axisRectGradient.setColorAt(0, QColor(80, 80, 80));
    axisRectGradient.setColorAt(1, QColor(30, 30, 30));
    const QBrush axisRectBackground(axisRectGradient);
    stylePlot(ui->graphSpect, axisRectBackground, true);
    stylePlot(ui->graphDR, axisRectBackground, true);
    stylePlot(ui->graphWaterfall, axisRectBackground, false);
    stylePlot(ui->graphAltitude, axisRectBackground, true);

    QSharedPointer<QCPAxisTickerText> channelTicker(new QCPAxisTickerText);
    for (int tick = 100; tick <= 1000; tick += 100) {
        channelTicker->addTick(tick, QString::number(tick));
    }

    setGraphLook(ui->graphSpect->graph(0), QColor(60, 200, 90), QBrush(QColor(60, 200, 90, 60)));
    ui->graphSpect->yAxis->setLabel("counts");
    ui->graphSpect->xAxis->setLabel("channel");
    ui->graphSpect->xAxis->setTicker(channelTicker);

    setGraphLook(ui->graphDR->graph(0), QColor(60, 90, 250), QBrush(QColor(90, 90, 250, 10)));
    ui->graphDR->yAxis->setLabel("dose rate [nGy/hr]");
    ui->graphDR->xAxis->setLabel("time [s]");

    ui->graphWaterfall->yAxis->setLabel("time [s]");
    ui->graphWaterfall->xAxis->setLabel("channel");
    ui->graphWaterfall->xAxis->setTicker(channelTicker);

    QCPGraph *barometer = ui->graphAltitude->graph(0);
    setGraphLook(barometer, QColor(250, 90, 250), Qt::NoBrush);
    barometer->setName("Bar.");
    QCPGraph *gps = ui->graphAltitude->graph(1);
    setGraphLook(gps, QColor(60, 250, 250), Qt::NoBrush);
    gps->setName("GPS");
    ui->graphAltitude->yAxis->setLabel("altitude [m]");
    ui->graphAltitude->xAxis->setLabel("time [s]");
    ui->graphAltitude->legend->setVisible(true);
    ui->graphAltitude->legend->setBrush(QBrush(QColor(90, 90, 250, 10)));
    ui->graphAltitude->legend->setTextColor(Qt::white);
    ui->graphAltitude->legend->setBorderPen(Qt::NoPen);

    const int quarter = height() / 4;
    ui->splitter->setSizes({quarter, quarter, quarter, quarter});
}

void GraphsWidget::appendHistory(QVector<double> &history, double value) const
{
    history.append(value);
    const int excess = history.size() - keptHistory(maxHistory);
    if (excess > 0) {
        history.remove(0, excess);
    }
}

int GraphsWidget::shownCount(int stored) const
{
    return qBound(0, stored, maxHistory);
}

void GraphsWidget::clearData()
{
    drHistory.clear();
    barometerHistory.clear();
    gpsHistory.clear();
    ui->graphWaterfall->clearData();
    ui->graphDR->graph(0)->data()->clear();
    ui->graphSpect->graph(0)->data()->clear();
    ui->graphAltitude->graph(0)->data()->clear();
    ui->graphAltitude->graph(1)->data()->clear();
    ui->graphDR->replot();
    ui->graphSpect->replot();
    ui->graphWaterfall->replot();
    ui->graphAltitude->replot();
}

void GraphsWidget::addSpect(const QVector<double> &x, const QVector<double> &spectData)
{
    // channels ascend: nothing to sort
    ui->graphSpect->graph(0)->setData(x, spectData, true);
    if (!spectData.isEmpty()) {
        ui->graphSpect->yAxis->setRange(0, 1.05 * largest(spectData));
    }
    ui->graphSpect->xAxis->setRange(0, kChannelRange);
    // drawn at the next frame: a burst of values (a loaded group, a fast link) costs one repaint
    spectRedraw->request();
}

void GraphsWidget::addDR(float dr)
{
    appendHistory(drHistory, dr);
    const int k = shownCount(drHistory.size());
    const QVector<double> y = newestFirst(drHistory, k);
    ui->graphDR->graph(0)->setData(sampleAxis(k), y, true);
    if (k > 0) {
        ui->graphDR->yAxis->setRange(0, 1.1 * largest(y));
    }
    ui->graphDR->xAxis->setRange(0, maxHistory);
    drRedraw->request();
}

void GraphsWidget::addAltitude(int barometer, int gps)
{
    appendHistory(barometerHistory, barometer);
    appendHistory(gpsHistory, gps);
    const int k = shownCount(barometerHistory.size());
    const QVector<double> x = sampleAxis(k);
    const QVector<double> y1 = newestFirst(barometerHistory, k);
    const QVector<double> y2 = newestFirst(gpsHistory, k);
    ui->graphAltitude->graph(0)->setData(x, y1, true);
    ui->graphAltitude->graph(1)->setData(x, y2, true);
    if (k > 0) {
        ui->graphAltitude->yAxis->setRange(0, qMax(largest(y1), largest(y2)));
    }
    ui->graphAltitude->xAxis->setRange(0, maxHistory);
    altitudeRedraw->request();
}

void GraphsWidget::addWaterfall(const QVector<double> &data, bool update)
{
    ui->graphWaterfall->addData(data, update);
}

void GraphsWidget::addWaterfallBg(const QVector<double> &bg)
{
    ui->graphWaterfall->addBg(bg);
}

void GraphsWidget::setWaterfallGradient(const QCPColorGradient &gradient)
{
    ui->graphWaterfall->setGradient(gradient);
}

void GraphsWidget::setWaterfallMaximum(double max)
{
    // truncate toward zero without leaving the int range
    const double bounded = std::isnan(max) ? 0.0 : qBound<double>(INT_MIN, max, INT_MAX);
    ui->graphWaterfall->setMaxChannelCounts(static_cast<int>(bounded));
}

void GraphsWidget::recreateWaterfall()
{
    ui->graphWaterfall->recreateGraph();
}

void GraphsWidget::setMaxHistory(int history)
{
    maxHistory = history;
    ui->graphWaterfall->setMaxColumns(history);
}

void GraphsWidget::setGraphDRYLabel(const QString &label, bool refresh)
{
    ui->graphDR->yAxis->setLabel(label);
    if (refresh) {
        ui->graphDR->replot();
    }
}
