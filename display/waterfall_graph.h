#pragma once

#include "screen_plot.h"
#include <QVector>

class DataLayerReplot;
class FrameRedraw;
class WaterfallColorMap;

namespace Ui
{
class WaterfallGraph;
}

// The spectrum waterfall: one image row per spectrum, newest at the top, one column per channel.
class WaterfallGraph : public ScreenPlot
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

protected:
    QRegion coveredByLiveLayers() const override;

private:
    void fillCells() const;
    void updatePicture();

    Ui::WaterfallGraph *ui;
    FrameRedraw *redraw;
    DataLayerReplot *dataReplot;
    // rows arrived since the cells were filled; filled when read, or when the picture cannot scroll
    mutable bool cellsStale = false;
    // rows arrived since the last frame, to be scrolled into the picture at the next one
    bool pictureStale = false;
    // rows added since the picture last showed the rows
    mutable int rowsSincePicture = 0;
    // the picture's rows were coloured at the current full scale
    mutable bool pictureAtFullScale = false;
    // newest first; only the newest maxColumns are shown
    QVector<QVector<double>> rows;
    WaterfallColorMap *colorMap;
    // channels shown (the colour map's key direction)
    int maxRows = 1024;
    // spectra shown (the colour map's value direction)
    int maxColumns = 300;
    // counts at which a cell reaches full scale
    int maxChannelCounts = 500;
    QVector<double> background;
};
