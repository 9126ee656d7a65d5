#pragma once

#include <QVector>
#include <QWidget>
#include <qcustomplot.h>

class FrameRedraw;

namespace Ui
{
class GraphsWidget;
}

// The live plots: dose-rate history, latest spectrum, spectrum waterfall and altitude history, stacked in
// a splitter. The window pushes one measurement at a time; every update redraws its plot.
class GraphsWidget : public QWidget
{
    Q_OBJECT

public:
    explicit GraphsWidget(QWidget *parent = nullptr);
    ~GraphsWidget() override;

    int getMaxHistory() const { return maxHistory; }
    const QVector<double> &getDrHistory() const { return drHistory; }

public slots:
    void clearData();
    void addSpect(const QVector<double> &x, const QVector<double> &spectData);
    void addDR(float dr);
    void addAltitude(int barometer, int gps);
    void addWaterfall(const QVector<double> &data, bool update);
    void addWaterfallBg(const QVector<double> &bg);
    void setWaterfallGradient(const QCPColorGradient &gradient);
    void setWaterfallMaximum(double max);
    void recreateWaterfall();
    void setMaxHistory(int history);
    void setGraphDRYLabel(const QString &label, bool refresh);

private:
    void preparePlots();
    void appendHistory(QVector<double> &history, double value) const;
    int shownCount(int stored) const;

    Ui::GraphsWidget *ui;
    // each plot redrawn at most once per frame
    FrameRedraw *spectRedraw;
    FrameRedraw *drRedraw;
    FrameRedraw *altitudeRedraw;
    // oldest first; trimmed to keptHistory(maxHistory) so memory stays bounded
    QVector<double> drHistory;
    QVector<double> barometerHistory;
    QVector<double> gpsHistory;
    // newest samples shown on the time axes
    int maxHistory = 300;
};
