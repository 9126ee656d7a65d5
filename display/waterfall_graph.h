#pragma once

#include <QVector>
#include <qcustomplot.h>

class FrameRedraw;

namespace Ui
{
class WaterfallGraph;
}

// The spectrum waterfall: one image row per spectrum, newest at the top, one column per channel.
class WaterfallGraph : public QCustomPlot
{
    Q_OBJECT

public:
    explicit WaterfallGraph(QWidget *parent = nullptr);
    ~WaterfallGraph() override;

public slots:
    void addData(const QVector<double> &row, bool update);
    void clearData();
    void recreateGraph();
    void setGradient(const QCPColorGradient &gradient);
    void setMaxChannelCounts(int counts);
    void setMaxColumns(int columns);
    void setMaxRows(int channels);
    void addBg(const QVector<double> &bg);

public:
    // the cells are made current when read
    QCPColorMap *getColorMap() const;
    const QVector<QVector<double>> &getRows() const { return rows; }
    const QVector<double> &getBackground() const { return background; }
    int getMaxColumns() const { return maxColumns; }

private:
    void fillCells() const;

    Ui::WaterfallGraph *ui;
    FrameRedraw *redraw;
    // rows arrived since the cells were filled; filled at the next frame (or when read)
    mutable bool cellsStale = false;
    // newest first; only the newest maxColumns are shown
    QVector<QVector<double>> rows;
    QCPColorMap *colorMap;
    // channels shown (the colour map's key direction)
    int maxRows = 1024;
    // spectra shown (the colour map's value direction)
    int maxColumns = 300;
    // counts at which a cell reaches full scale
    int maxChannelCounts = 500;
    QVector<double> background;
};
