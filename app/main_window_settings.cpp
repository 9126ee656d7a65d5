// The settings: their persistence, the settings dialog, the device parameter dialog and the distance
// measurement on the map.
#include "main_window.h"

#include <QDir>
#include <QGeoCoordinate>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QTableWidgetItem>

#include "device_params.h"
#include "distance_dialog.h"
#include "dose_alarm.h"
#include "graphs_widget.h"
#include "map_view.h"
#include "mxx_comm.h"
#include "mxx_device.h"
#include "settings_dialog.h"
#include "ui_main_window.h"

namespace
{

// rows of "tableSelected"
enum SelectedRow { RowLatitude = 0, RowLongitude, RowAltitude, RowDoseRate, RowDistance, RowAzimuth };

QString scaleFilePath()
{
    return QDir::currentPath() + QStringLiteral("/scale_factor.ini");
}

const int MaxColorLevels = 256;
const int MaxGraphHistory = 10000;

// Reads one colour table array; `count` entries decide its length, whatever the array's own size.
void readColorTable(QSettings &settings, const QString &countKey, const QString &arrayKey,
                    QList<double> &thresholds, QList<QColor> &colors)
{
    // a damaged settings file must not stall the start: no colour table has anywhere near this many levels
    const int count = qMin(settings.value(countKey).toInt(), MaxColorLevels);
    // a negative count (a damaged file) would leave no colours at all: keep the table as it is
    if (count <= 0) {
        return;
    }
    thresholds.clear();
    colors.clear();
    settings.beginReadArray(arrayKey);
    for (int i = 0; i < count; ++i) {
        settings.setArrayIndex(i);
        thresholds.append(settings.value(QStringLiteral("Threshold")).toDouble());
        // a stored colour is taken as it is, a colour name is converted, anything else is invalid
        colors.append(settings.value(QStringLiteral("Color")).value<QColor>());
    }
    settings.endArray();
}

void writeColorTable(QSettings &settings, const QString &countKey, const QString &arrayKey,
                     const QList<double> &thresholds, const QList<QColor> &colors)
{
    settings.setValue(countKey, colors.size());
    settings.beginWriteArray(arrayKey);
    for (int i = 0; i < colors.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("Threshold"), i < thresholds.size() ? thresholds[i] : 0.0);
        settings.setValue(QStringLiteral("Color"), colors[i]);
    }
    settings.endArray();
}

} // namespace

void MainWindow::OnBtnSettingsClicked()
{
    SettingsDialog dialog(exportPath, mapPath, interfaceScale, trackR, trackThresholds, trackColors,
                          waterfallThresholds, waterfallColors, graphHistory, viaModem, this);
    dialog.setAlarm(alarm->settings());
    // the command buttons act at once, whatever the dialog's outcome
    connect(&dialog, &SettingsDialog::clearData, this, &MainWindow::clearData);
    connect(&dialog, &SettingsDialog::deleteDataFromUnit, this, &MainWindow::deleteDataFromUnit);
    connect(&dialog, &SettingsDialog::loadDataFromFile, this, &MainWindow::loadDataFromFile);
    connect(&dialog, &SettingsDialog::exportData, this, &MainWindow::exportData);
    connect(&dialog, &SettingsDialog::startMeasure, this, &MainWindow::startMeasure);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }

    if (dialog.getMapDir() != mapPath) {
        mapPath = dialog.getMapDir();
        ui->MapView->clearTrack();
        ui->MapView->loadAll(mapPath);
    }
    exportPath = dialog.getExportDir();
    interfaceScale = dialog.getScaleFactor();
    trackR = dialog.getTrackRadius();
    trackThresholds = dialog.getGpsValues();
    trackColors = dialog.getGpsColors();
    waterfallThresholds = dialog.getWaterfallValues();
    waterfallColors = dialog.getWaterfallColors();
    graphHistory = dialog.getGraphHistory();
    alarm->setSettings(dialog.getAlarm());

    ui->MapView->setTrackR(trackR);
    ui->MapView->setColor(trackThresholds, trackColors);
    ui->MapView->createScene();
    setWaterfallGradient();
    ui->graphs->setMaxHistory(graphHistory);
    // the interface scale takes effect at the next start
    SaveState();
}

void MainWindow::OnBtnParamsClicked()
{
    if (commandAllowed(false)) {
        DeviceParams params(m17Protocol, m40Protocol);
        params.show("T640H");
    }
}

void MainWindow::OnBtnDistanceClicked()
{
    showDistDlg();
}

void MainWindow::OnPointSelect(double latitude, double longitude, double altitude, double dose_rate,
                               int found)
{
    if (found) {
        // "49° 36' 0.0" N, 6° 6' 0.0" E, 300m"; without an altitude the third part is missing
        const QStringList parts = QGeoCoordinate(latitude, longitude, altitude)
                                      .toString(QGeoCoordinate::DegreesMinutesSecondsWithHemisphere)
                                      .split(",");
        for (int row = RowLatitude; row <= RowAltitude && row < parts.size(); ++row) {
            ui->tableSelected->setItem(row, 0, new QTableWidgetItem(parts[row].trimmed()));
        }
        ui->tableSelected->setItem(RowDoseRate, 0, new QTableWidgetItem(QString::number(dose_rate, 'f', 1)));
    }
    if (pointMode == DistanceDialog::Point1) {
        pointMode = 0;
        ui->MapView->scaleSetPoint1(latitude, longitude);
        showDistDlg();
    } else if (pointMode == DistanceDialog::Point2) {
        pointMode = 0;
        ui->MapView->scaleSetPoint2(latitude, longitude);
        showDistDlg();
    }
}

void MainWindow::showDistDlg()
{
    ui->tableSelected->setItem(
        RowDistance, 0,
        new QTableWidgetItem(tr("%1m").arg(QString::number(ui->MapView->scaleGetDistance(), 'f', 1))));
    ui->tableSelected->setItem(
        RowAzimuth, 0,
        new QTableWidgetItem(tr("%1deg").arg(QString::number(ui->MapView->scaleGetAzimuth(), 'f', 1))));

    DistanceDialog dialog(this);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    const int result = dialog.getResult();
    if (accepted && result == DistanceDialog::Clear) {
        ui->MapView->scaleClear();
        ui->tableSelected->setItem(RowDistance, 0, new QTableWidgetItem(tr("-")));
        ui->tableSelected->setItem(RowAzimuth, 0, new QTableWidgetItem(tr("-")));
    }
    if (accepted && (result == DistanceDialog::Point1 || result == DistanceDialog::Point2)) {
        // the next left click on the map places the point: no panning, no track point selection
        pointMode = result;
        ui->MapView->setDragEnable(false);
        ui->MapView->setSelNearest(false);
        return;
    }
    ui->MapView->setDragEnable(true);
    ui->MapView->setSelNearest(true);
}

// ---- settings persistence

void MainWindow::RestoreState()
{
    QSettings settings;
    restoreWindowGeometry(settings.value(QStringLiteral("MainWindowGeometry")).toByteArray());
    restoreState(settings.value(QStringLiteral("MainWindowState")).toByteArray(), 0);
    connectionString = settings.value(QStringLiteral("ConnectionString")).toString();
    trackR = settings.value(QStringLiteral("TrackR")).toDouble();
    exportPath = settings.value(QStringLiteral("ExportPath")).toString();
    mapPath = settings.value(QStringLiteral("MapPath")).toString();
    // the dialog offers up to 600; a longer history from an edited file is kept only as far as the
    // waterfall's cells (1024 per column) fit in memory
    graphHistory = qMin(settings.value(QStringLiteral("GraphHistory"), 300).toInt(), MaxGraphHistory);
    ui->tabInfo->setCurrentIndex(settings.value(QStringLiteral("InfoTabSheet")).toInt());
    ui->graphs->setMaxHistory(graphHistory);

    readColorTable(settings, QStringLiteral("TrackCount"), QStringLiteral("TrackColorInfo"), trackThresholds,
                   trackColors);
    readColorTable(settings, QStringLiteral("WaterfallCount"), QStringLiteral("WaterfallColorInfo"),
                   waterfallThresholds, waterfallColors);

    alarm->setSettings(AlarmSettings::read(settings));

    QSettings scale(scaleFilePath(), QSettings::IniFormat);
    interfaceScale = scale.value(QStringLiteral("ScaleFactor"), 100).toInt();
}

void MainWindow::restoreWindowGeometry(const QByteArray &saved)
{
    // Qt restores a damaged geometry as it reads it: a window millions of pixels wide, whose plots'
    // pictures alone would take gigabytes. One beyond twice the desktop is left as the window was.
    const QRect before = geometry();
    const Qt::WindowStates stateBefore = windowState();
    if (!restoreGeometry(saved)) {
        return;
    }
    const QScreen *shown = screen() ? screen() : QGuiApplication::primaryScreen();
    const QSize desktop = shown ? shown->availableVirtualGeometry().size() : QSize();
    if (desktop.isEmpty() || (width() <= 2 * desktop.width() && height() <= 2 * desktop.height())) {
        return;
    }
    setWindowState(stateBefore);
    setGeometry(before);
}

void MainWindow::SaveState()
{
    QSettings settings;
    settings.setValue(QStringLiteral("MainWindowGeometry"), saveGeometry());
    settings.setValue(QStringLiteral("MainWindowState"), saveState(0));
    settings.setValue(QStringLiteral("ConnectionString"), connectionString);
    settings.setValue(QStringLiteral("InfoTabSheet"), ui->tabInfo->currentIndex());
    settings.setValue(QStringLiteral("TrackR"), trackR);
    settings.setValue(QStringLiteral("ExportPath"), exportPath);
    settings.setValue(QStringLiteral("MapPath"), mapPath);
    settings.setValue(QStringLiteral("GraphHistory"), graphHistory);
    writeColorTable(settings, QStringLiteral("TrackCount"), QStringLiteral("TrackColorInfo"), trackThresholds,
                    trackColors);
    writeColorTable(settings, QStringLiteral("WaterfallCount"), QStringLiteral("WaterfallColorInfo"),
                    waterfallThresholds, waterfallColors);
    alarm->settings().write(settings);
    settings.sync();

    QSettings scale(scaleFilePath(), QSettings::IniFormat);
    scale.setValue(QStringLiteral("ScaleFactor"), interfaceScale);
    scale.sync();
}
