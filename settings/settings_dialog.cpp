/*
 * Edits the export folder, map file, track radius, scale, graph history, alarm levels and two
 * threshold-and-colour tables, and keeps the results in members. A ColorTable ties a table widget
 * to the matching value and colour lists, which it changes in place; spots() and waterfall() build
 * one on each call. The scale and history spin boxes and the table edits write to the members at
 * once, while the text fields and alarm settings are copied only when OK is pressed. The data
 * buttons only emit signals for the owner to handle.
 */
#include "settings_dialog.h"
#include "ui_settings_dialog.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QTableWidgetItem>
#include <cmath>
#include <limits>

namespace
{

// Thresholds come from the settings file as any double; the tables edit them as int. NaN becomes 0,
// anything beyond the int range its nearest end.
int clampToInt(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    if (value <= double(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    if (value >= double(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    // Inside the range the fraction is cut toward zero: 12.7 gives 12 and -12.7 gives -12.
    return int(value);
}

} // namespace

SettingsDialog::SettingsDialog(const QString &exportDir, const QString &mapDir, int scaleFactor,
                               double trackRadius, const QList<double> &gpsValues,
                               const QList<QColor> &gpsColors, const QList<double> &waterfallValues,
                               const QList<QColor> &waterfallColors, int graphHistory, bool viaModem,
                               QWidget *parent)
    : QDialog(parent), ui(new Ui::SettingsDialog), exportDir(exportDir), mapDir(mapDir),
      scaleFactor(scaleFactor), trackRadius(trackRadius), graphHistory(graphHistory), gpsValues(gpsValues),
      gpsColors(gpsColors), waterfallValues(waterfallValues), waterfallColors(waterfallColors)
{
    ui->setupUi(this);
    ui->edit_export->setText(exportDir);
    ui->edit_map->setText(mapDir);
    ui->edit_radius->setText(QString::number(trackRadius));
    ui->spinbox_scale->setValue(scaleFactor);
    ui->spinbox_history->setValue(graphHistory);
    fillTable(spots());
    fillTable(waterfall());
    // a measurement is started on the detector itself, never through the ground modem
    ui->btnStartMeasure->setEnabled(!viaModem);
    // Shows a default-constructed AlarmSettings; the caller replaces it through setAlarm.
    setAlarm(AlarmSettings());
}

SettingsDialog::~SettingsDialog() = default;

SettingsDialog::ColorTable SettingsDialog::spots()
{
    // 50000 is the highest value the last spot threshold may take in editCell.
    return {ui->tableSpots, gpsValues, gpsColors, 50000};
}

SettingsDialog::ColorTable SettingsDialog::waterfall()
{
    // 5000 is the highest value the last waterfall threshold may take in editCell.
    return {ui->tableWaterfall, waterfallValues, waterfallColors, 5000};
}

void SettingsDialog::showRow(const ColorTable &t, int row)
{
    // QList::value returns 0 or an invalid QColor for a row the list does not have.
    auto *value = new QTableWidgetItem(QString::number(t.values.value(row)));
    value->setTextAlignment(Qt::AlignCenter);
    t.table->setItem(row, 0, value);
    auto *color = new QTableWidgetItem();
    color->setBackground(QBrush(t.colors.value(row)));
    t.table->setItem(row, 1, color);
}

void SettingsDialog::fillTable(const ColorTable &t)
{
    // The row count follows the colour list, so a value list that is shorter shows 0 in its extra
    // rows.
    t.table->setRowCount(t.colors.size());
    for (int row = 0; row < t.colors.size(); ++row) {
        showRow(t, row);
    }
}

void SettingsDialog::addRow(const ColorTable &t)
{
    // A new row starts one above the last threshold, so 1200 gives 1201, or 1 for an empty list,
    // with a black colour.
    const double last = t.values.isEmpty() ? 0.0 : t.values.last();
    t.values.append(clampToInt(last + 1));
    t.colors.append(Qt::black);
    const int row = t.table->rowCount();
    t.table->setRowCount(row + 1);
    showRow(t, row);
}

void SettingsDialog::removeRow(const ColorTable &t)
{
    // At least two rows always remain; removal drops the last row from the table and from both
    // lists.
    if (t.table->rowCount() <= 2) {
        return;
    }
    t.table->setRowCount(t.table->rowCount() - 1);
    t.values.removeLast();
    t.colors.removeLast();
}

// The value stays between its neighbours, so the thresholds remain strictly ascending; a value
// outside those bounds is brought into them by the input box.
void SettingsDialog::editCell(const ColorTable &t, int row, int column)
{
    if (row < 0 || row >= t.values.size() || row >= t.colors.size()) {
        return;
    }
    if (column == 0) {
        // With values {100, 500, 900}, row 1 may take 101 to 899; row 0 starts from 0, and the
        // last row is capped by lastUpperBound.
        const int lower = row > 0 ? clampToInt(t.values[row - 1] + 1) : 0;
        const int upper = row + 1 < t.values.size() ? clampToInt(t.values[row + 1] - 1) : t.lastUpperBound;
        bool ok = false;
        const int value = QInputDialog::getInt(this, tr("Enter value"), tr("Count value:"),
                                               clampToInt(t.values[row]), lower, upper, 1, &ok);
        if (ok) {
            t.values[row] = value;
            t.table->item(row, 0)->setText(QString::number(value));
        }
    } else if (column == 1) {
        // QColorDialog returns an invalid colour on cancel, which leaves the colour unchanged.
        const QColor color = QColorDialog::getColor(t.colors[row], this, tr("Choose a color"));
        if (color.isValid()) {
            t.colors[row] = color;
            t.table->item(row, 1)->setBackground(QBrush(color));
        }
    }
}

void SettingsDialog::on_btn_export_clicked()
{
    // A cancelled dialog returns an empty string, which keeps the current text.
    const QString dir = QFileDialog::getExistingDirectory(
        this, tr("Open Directory"), exportDir, QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (!dir.isEmpty()) {
        ui->edit_export->setText(dir);
    }
}

void SettingsDialog::on_btn_map_clicked()
{
    // JPG and PNG maps with their world files, and the rasters the map reads through GDAL
    const QString file = QFileDialog::getOpenFileName(
        this, tr("Open Directory"), mapDir,
        tr("Maps (*.jpg *.png *.tif *.tiff *.jp2 *.gpkg *.mbtiles *.vrt *.img *.ecw *.sid);;"
           "Images (*.jpg *.png);;GeoTIFF (*.tif *.tiff);;Tile caches (*.mbtiles *.gpkg);;All files (*.*)"));
    if (!file.isEmpty()) {
        ui->edit_map->setText(file);
    }
}

void SettingsDialog::on_btn_ok_clicked()
{
    // Text that is not a number becomes a radius of 0.
    trackRadius = ui->edit_radius->text().toDouble();
    exportDir = ui->edit_export->text();
    mapDir = ui->edit_map->text();
    alarm.enabled = ui->check_alarm->isChecked();
    alarm.warningLevel = ui->spinbox_warning->value();
    alarm.alarmLevel = ui->spinbox_alarm->value();
    alarm.rearmMarginPercent = ui->spinbox_margin->value();
    accept();
}

void SettingsDialog::setAlarm(const AlarmSettings &settings)
{
    alarm = settings;
    ui->check_alarm->setChecked(alarm.enabled);
    ui->spinbox_warning->setValue(alarm.warningLevel);
    ui->spinbox_alarm->setValue(alarm.alarmLevel);
    ui->spinbox_margin->setValue(int(alarm.rearmMarginPercent));
}

void SettingsDialog::on_btn_cancel_clicked()
{
    reject();
}

void SettingsDialog::on_spinbox_scale_valueChanged(int value)
{
    // Written immediately, so a later Cancel does not undo it.
    scaleFactor = value;
}

void SettingsDialog::on_spinbox_history_valueChanged(int value)
{
    graphHistory = value;
}

void SettingsDialog::on_btnLoadData_clicked()
{
    emit loadDataFromFile();
}

void SettingsDialog::on_btnExportData_clicked()
{
    emit exportData();
}

void SettingsDialog::on_btnClearData_clicked()
{
    emit clearData();
}

void SettingsDialog::on_btnDeleteData_clicked()
{
    emit deleteDataFromUnit();
}

void SettingsDialog::on_btnStartMeasure_clicked()
{
    emit startMeasure(9999);
}

void SettingsDialog::on_btn_spots_add_clicked()
{
    addRow(spots());
}

void SettingsDialog::on_btn_spots_delete_clicked()
{
    removeRow(spots());
}

void SettingsDialog::on_btn_add_waterfall_row_clicked()
{
    addRow(waterfall());
}

void SettingsDialog::on_btn_remove_waterfall_row_clicked()
{
    removeRow(waterfall());
}

void SettingsDialog::on_tableSpots_cellActivated(int row, int column)
{
    editCell(spots(), row, column);
}

void SettingsDialog::on_tableWaterfall_cellActivated(int row, int column)
{
    // the waterfall's first stop is its zero point and stays as it is
    if (row == 0) {
        return;
    }
    editCell(waterfall(), row, column);
}
