// Edits copies of the main window's user settings (export folder, map, track dot size, interface
// scale, graph history, the two colour tables); its command buttons act at once through signals.
#pragma once

#include <QColor>
#include <QDialog>
#include <QList>
#include <QString>

#include <memory>

#include "alarm_settings.h"

class QTableWidget;

namespace Ui
{
class SettingsDialog;
}

class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    SettingsDialog(const QString &exportDir, const QString &mapDir, int scaleFactor, double trackRadius,
                   const QList<double> &gpsValues, const QList<QColor> &gpsColors,
                   const QList<double> &waterfallValues, const QList<QColor> &waterfallColors,
                   int graphHistory, bool viaModem, QWidget *parent = nullptr);
    ~SettingsDialog() override;

    QString getExportDir() const { return exportDir; }
    QString getMapDir() const { return mapDir; }
    int getScaleFactor() const { return scaleFactor; }
    double getTrackRadius() const { return trackRadius; }
    int getGraphHistory() const { return graphHistory; }
    QList<double> getGpsValues() const { return gpsValues; }
    QList<QColor> getGpsColors() const { return gpsColors; }
    QList<double> getWaterfallValues() const { return waterfallValues; }
    QList<QColor> getWaterfallColors() const { return waterfallColors; }

    // The "Alarm" page.
    void setAlarm(const AlarmSettings &alarm);
    AlarmSettings getAlarm() const { return alarm; }

signals:
    void clearData();
    void deleteDataFromUnit();
    void loadDataFromFile();
    void exportData();
    void startMeasure(int time);

private slots:
    void on_btn_export_clicked();
    void on_btn_map_clicked();
    void on_btn_ok_clicked();
    void on_btn_cancel_clicked();
    void on_spinbox_scale_valueChanged(int value);
    void on_spinbox_history_valueChanged(int value);
    void on_btnLoadData_clicked();
    void on_btnExportData_clicked();
    void on_btnClearData_clicked();
    void on_btnDeleteData_clicked();
    void on_btnStartMeasure_clicked();
    void on_btn_spots_add_clicked();
    void on_btn_spots_delete_clicked();
    void on_btn_add_waterfall_row_clicked();
    void on_btn_remove_waterfall_row_clicked();
    void on_tableSpots_cellActivated(int row, int column);
    void on_tableWaterfall_cellActivated(int row, int column);

private:
    // One colour table: its widget and the two lists it shows, row i = value i and colour i.
    struct ColorTable {
        QTableWidget *table;
        QList<double> &values;
        QList<QColor> &colors;
        int lastUpperBound; // for the value of the last row
    };
    ColorTable spots();
    ColorTable waterfall();
    static void showRow(const ColorTable &t, int row);
    static void fillTable(const ColorTable &t);
    static void addRow(const ColorTable &t);
    static void removeRow(const ColorTable &t);
    void editCell(const ColorTable &t, int row, int column);

    std::unique_ptr<Ui::SettingsDialog> ui;
    QString exportDir;
    QString mapDir;
    int scaleFactor;
    double trackRadius;
    int graphHistory;
    QList<double> gpsValues;
    QList<QColor> gpsColors;
    QList<double> waterfallValues;
    QList<QColor> waterfallColors;
    AlarmSettings alarm;
};
