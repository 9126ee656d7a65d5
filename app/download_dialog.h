// Downloads the log groups stored in the detector unit into the export folder: reads the unit's group
// summary, lets the user tick groups, then fetches their entries one by one.
#pragma once

#include "m40_comm.h"

#include <QDialog>
#include <QList>
#include <QSharedPointer>
#include <QString>

#include <memory>

class M40Protocol;
class QCheckBox;
class QProgressDialog;
class TMapView;

namespace Ui
{
class DownloadDialog;
}

class DownloadDialog : public QDialog
{
    Q_OBJECT

public:
    DownloadDialog(QWidget *parent, QSharedPointer<M40Protocol> protocol, TMapView *mapView,
                   QString exportPath);
    ~DownloadDialog() override;

public slots:
    void groupInfo();
    void updateStates();
    void reject() override;
    void on_btn_start_clicked();
    void on_btn_cancel_clicked();
    void on_checkBox_toggled(bool checked);
    void on_checkBox_2_toggled(bool checked);
    void on_checkBox_3_toggled(bool checked);
    void on_checkBox_4_toggled(bool checked);
    void on_checkBox_5_toggled(bool checked);
    void on_checkBox_6_toggled(bool checked);
    void on_checkBox_7_toggled(bool checked);
    void on_checkBox_8_toggled(bool checked);
    void on_checkBox_9_toggled(bool checked);
    void on_checkBox_10_toggled(bool checked);
    void on_checkBox_11_toggled(bool checked);
    void on_checkBox_12_toggled(bool checked);
    void on_checkBox_13_toggled(bool checked);
    void on_checkBox_14_toggled(bool checked);
    void on_checkBox_15_toggled(bool checked);
    void on_checkBox_16_toggled(bool checked);
    void on_checkBox_17_toggled(bool checked);
    void on_checkBox_18_toggled(bool checked);
    void on_checkBox_19_toggled(bool checked);
    void on_checkBox_20_toggled(bool checked);

private:
    // check box N of the form stands for group slot N-1
    QCheckBox *groupBox(int slot) const;
    void showUnfinished();

    std::unique_ptr<Ui::DownloadDialog> ui;
    QSharedPointer<M40Protocol> protocol;
    TMapView *mapView;
    QString exportPath;
    bool downloadRunning = false;
    std::unique_ptr<QProgressDialog> waitDialog;
    M40_log_group_info groupRecord;
    QList<int> selectedIndexes;
};
