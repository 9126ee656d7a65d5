#include "waterfall_graph.h"

#include <cmath>

#include "data_layer_replot.h"
#include "frame_redraw.h"
#include "history_limit.h"
#include "measurement.h"
#include "ui_waterfall_graph.h"
#include "waterfall_color_map.h"

namespace
{
constexpr int kChannels = LogChannels;
// cells lie in [0, 1] but the colour map spans [0, 1.7], so the top of the gradient is never reached
const QCPRange kDataRange(0, 1.7);

// NaN cells take the lowest colour instead of an undefined gradient index
QCPColorGradient withNanHandling(QCPColorGradient gradient)
{
    gradient.setNanHandling(QCPColorGradient::nhLowestColor);
    return gradient;
}
} // namespace

WaterfallGraph::WaterfallGraph(QWidget *parent)
    : ScreenPlot(parent), ui(new Ui::WaterfallGraph), background(kChannels, 1.0)
{
    ui->setupUi(this);
    // one new row per record, one picture per frame: the rows that arrived are scrolled into it
    redraw = new FrameRedraw(this, [this] { updatePicture(); });
    // the axes stand still while rows scroll in: a new picture redraws the colour map alone
    dataReplot = new DataLayerReplot(this);
    colorMap = new WaterfallColorMap(xAxis, yAxis);
    colorMap->data()->setSize(kChannels, maxColumns);
    colorMap->setGradient(withNanHandling(QCPColorGradient::gpSpectrum));
    xAxis->setRange(0, kChannels);
    yAxis->setRange(0, maxColumns);
    yAxis->setRangeReversed(true);
}

WaterfallGraph::~WaterfallGraph()
{
    delete ui;
}

QRegion WaterfallGraph::coveredByLiveLayers() const
{
    // the picture of opaque colours hides the axis rect's background and grid
    return colorMap->coveredRect();
}

void WaterfallGraph::addData(const QVector<double> &row, bool update)
{
    rows.prepend(row);
    const int kept = keptHistory(maxColumns);
    if (rows.size() > kept) {
        rows.resize(kept);
    }
    ++rowsSincePicture;
    if (update) {
        cellsStale = true;
        pictureStale = true;
        redraw->request();
    }
}

void WaterfallGraph::updatePicture()
{
    const int shown = qMin(maxColumns, rows.size());
    const bool scrolled = pictureStale && pictureAtFullScale &&
                          colorMap->scrollIn(rows, rowsSincePicture, shown, maxChannelCounts);
    if (scrolled) {
        rowsSincePicture = 0;
    } else if (cellsStale) {
        fillCells(); // the colour map makes its picture from the cells
    }
    pictureStale = false;
    dataReplot->replot();
}

QCPColorMap *WaterfallGraph::getColorMap() const
{
    if (cellsStale) {
        fillCells();
    }
    return colorMap;
}

void WaterfallGraph::clearData()
{
    rows = QVector<QVector<double>>(maxColumns, QVector<double>(kChannels, 0.0));
    recreateGraph();
}

void WaterfallGraph::recreateGraph()
{
    fillCells();
    pictureStale = false;
    redraw->request();
}

void WaterfallGraph::fillCells() const
{
    cellsStale = false;
    pictureAtFullScale = true;
    rowsSincePicture = 0;
    colorMap->cellsChanged();
    QCPColorMapData *data = colorMap->data();
    data->setRange(QCPRange(0, maxRows), QCPRange(0, maxColumns));
    const int shown = qMin(maxColumns, rows.size());
    for (int i = 0; i < shown; ++i) {
        const QVector<double> &row = rows.at(i);
        const int channels = qMin(maxRows, row.size());
        for (int j = 0; j < channels; ++j) {
            data->setCell(j, i, WaterfallColorMap::cellValue(row.at(j), maxChannelCounts));
        }
    }
    colorMap->setDataRange(kDataRange);
    // the axes' ranges follow the cells (a const reader may make them current)
    const_cast<WaterfallGraph *>(this)->rescaleAxes(false);
}

void WaterfallGraph::setGradient(const QCPColorGradient &gradient)
{
    // the colour map colours its whole picture again, from cells that must be current
    if (cellsStale) {
        fillCells();
    }
    colorMap->setGradient(withNanHandling(gradient));
    colorMap->setInterpolate(false);
}

void WaterfallGraph::setMaxChannelCounts(int counts)
{
    maxChannelCounts = counts;
    pictureAtFullScale = false;
}

void WaterfallGraph::setMaxColumns(int columns)
{
    maxColumns = qMax(1, columns);
    yAxis->setRange(0, maxColumns);
    colorMap->data()->setSize(maxRows, maxColumns);
    colorMap->cellsChanged();
}

void WaterfallGraph::setMaxRows(int channels)
{
    maxRows = qMax(1, channels);
    xAxis->setRange(0, maxRows);
}

void WaterfallGraph::addBg(const QVector<double> &bg)
{
    const int n = qMin(kChannels, bg.size());
    for (int i = 0; i < n; ++i) {
        background[i] = qMax(1.0, bg.at(i));
    }
}
