#include "download_dialog.h"

#include "ui_download_dialog.h"

#include "log_format.h"
#include "log_writer.h"
#include "m40_protocol.h"
#include "map_view.h"
#include "measurement.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <limits>

#include <cstring>

namespace
{
// A summary whose group spans more entries than a unit can hold is corrupt; capping the span keeps a
// bad reply from filling memory with indexes.
const qint64 MaxGroupEntries = 1 << 20;
// The progress bar repaints at once whenever its text changes, which costs more than an entry over a
// fast link: the progress and the pending events (and with them Cancel) run fifty times a second.
const qint64 EventIntervalMs = 20;
} // namespace

DownloadDialog::DownloadDialog(QWidget *parent, QSharedPointer<M40Protocol> protocol, TMapView *mapView,
                               QString exportPath)
    : QDialog(parent), ui(new Ui::DownloadDialog), protocol(std::move(protocol)), mapView(mapView),
      exportPath(std::move(exportPath))
{
    std::memset(&groupRecord, 0, sizeof groupRecord);
    ui->setupUi(this);
    ui->progressBar->setValue(0);
    ui->progressBar->setMaximum(1);
    ui->btn_start->setEnabled(false);
    // read the summary once the dialog is on screen
    QTimer::singleShot(50, this, &DownloadDialog::groupInfo);
}

DownloadDialog::~DownloadDialog() = default;

QCheckBox *DownloadDialog::groupBox(int slot) const
{
    QCheckBox *const boxes[M40_MAX_GROUPS] = {
        ui->checkBox,    ui->checkBox_2,  ui->checkBox_3,  ui->checkBox_4,  ui->checkBox_5,
        ui->checkBox_6,  ui->checkBox_7,  ui->checkBox_8,  ui->checkBox_9,  ui->checkBox_10,
        ui->checkBox_11, ui->checkBox_12, ui->checkBox_13, ui->checkBox_14, ui->checkBox_15,
        ui->checkBox_16, ui->checkBox_17, ui->checkBox_18, ui->checkBox_19, ui->checkBox_20};
    return boxes[slot];
}

void DownloadDialog::groupInfo()
{
    waitDialog = std::make_unique<QProgressDialog>();
    waitDialog->setLabelText(tr("Getting info about logs.\nPlease wait..."));
    waitDialog->setCancelButtonText(QString());
    waitDialog->setRange(0, 1);
    waitDialog->setWindowModality(Qt::WindowModal);
    waitDialog->show();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    ui->progressBar->setValue(0);
    ui->progressBar->setMaximum(0);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 90);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 90);
    std::memset(&groupRecord, 0, sizeof groupRecord);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 90);
    // a failed read leaves the summary zeroed, which reads as no groups
    protocol->getGroupInfo(groupRecord);

    for (int slot = 0; slot < M40_MAX_GROUPS; ++slot) {
        groupBox(slot)->setEnabled(false);
    }
    for (quint32 slot = 0; slot < groupRecord.groupCount && slot < M40_MAX_GROUPS; ++slot) {
        QCheckBox *box = groupBox(int(slot));
        box->setEnabled(true);
        box->setChecked(true);
        const qint64 entries = qint64(groupRecord.lastEntry[slot]) - groupRecord.firstEntry[slot] + 1;
        box->setText(tr("%1/%2/%3 %4:%5:%6 - %7 record(s)")
                         .arg(groupRecord.day[slot], 2, 10, QLatin1Char('0'))
                         .arg(groupRecord.month[slot], 2, 10, QLatin1Char('0'))
                         .arg(groupRecord.year[slot])
                         .arg(groupRecord.hour[slot], 2, 10, QLatin1Char('0'))
                         .arg(groupRecord.minute[slot], 2, 10, QLatin1Char('0'))
                         .arg(groupRecord.second[slot], 2, 10, QLatin1Char('0'))
                         .arg(entries));
    }
    waitDialog->hide();

    if (groupRecord.groupCount == 0) {
        QMessageBox::information(this, tr("No data"), tr("No data stored!"));
        reject();
    }
}

void DownloadDialog::updateStates()
{
    selectedIndexes.clear();
    for (int slot = 0; slot < M40_MAX_GROUPS; ++slot) {
        if (!groupBox(slot)->isChecked()) {
            continue;
        }
        const qint64 first = groupRecord.firstEntry[slot];
        const qint64 last = std::min<qint64>(
            {groupRecord.lastEntry[slot], first + MaxGroupEntries - 1, std::numeric_limits<int>::max()});
        for (qint64 index = first; index <= last; ++index) {
            selectedIndexes.append(int(index));
        }
    }
    ui->btn_start->setEnabled(!selectedIndexes.isEmpty());
    ui->progressBar->setMaximum(selectedIndexes.size());
}

void DownloadDialog::on_btn_start_clicked()
{
    ui->progressBar->setValue(0);
    ui->btn_start->setEnabled(false);
    // the unit's recording stays stopped afterwards
    protocol->setLogging(0);
    downloadRunning = true;

    std::unique_ptr<QFile> logFile;
    std::unique_ptr<QTextStream> logStream;
    LogWriter writer(LogFormat::download, logFile, logStream);
    // the entry is large; one buffer serves the whole run
    auto entry = std::make_unique<M40_log_spect_entry>();
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    int n = 0;
    bool writeFailed = false;
    for (int index : qAsConst(selectedIndexes)) {
        ++n;
        std::memset(entry.get(), 0, sizeof *entry);
        if (protocol->spectEntry(index, *entry)) {
            const M40_spect16d &m = entry->spect;
            const LogWriter::WriteResult result =
                writer.write(exportPath, Measurement::fromLogEntry(*entry), nullptr);
            if (result == LogWriter::WriteResult::OpenFailed) {
                QMessageBox::critical(this, tr("Error"), tr("Cannot create file to save data!"));
            }
            writeFailed = result == LogWriter::WriteResult::WriteFailed;
            if (m.gpsStatus == GpsFixStatus && mapView && !writeFailed) {
                mapView->addTrackPoint(m.latitude, m.longitude, m.gpsAltitude, m.doseRate);
            }
        }
        // lets Cancel be pressed between entries
        if (sinceEvents.hasExpired(EventIntervalMs)) {
            ui->progressBar->setValue(n);
            QCoreApplication::processEvents();
            sinceEvents.restart();
        }
        if (!downloadRunning || writeFailed) {
            break;
        }
    }
    ui->progressBar->setValue(n);
    writeFailed |= !writer.close();
    downloadRunning = false;
    if (writeFailed) {
        showUnfinished();
        return;
    }
    accept();
}

// The disk took no more (full, or the folder gone): the log ends with its last whole line, and the
// dialog stays open saying so; closing it does not count as a finished download.
void DownloadDialog::showUnfinished()
{
    ui->progressBar->setFormat(tr("Download not finished: %v/%m"));
    ui->btn_cancel->setText(tr("Close"));
    QMessageBox::critical(this, tr("Error"), tr("Cannot create file to save data!"));
}

void DownloadDialog::on_btn_cancel_clicked()
{
    reject();
}

// Cancel, Escape and the title bar's close all stop a running download after the current entry.
void DownloadDialog::reject()
{
    downloadRunning = false;
    QDialog::reject();
}

void DownloadDialog::on_checkBox_toggled(bool)
{
    updateStates();
}

void DownloadDialog::on_checkBox_2_toggled(bool)
{
    updateStates();
}

void DownloadDialog::on_checkBox_3_toggled(bool)
{
    updateStates();
}

void DownloadDialog::on_checkBox_4_toggled(bool)
{
    updateStates();
}

void DownloadDialog::on_checkBox_5_toggled(bool)
{
    updateStates();
}

void DownloadDialog::on_checkBox_6_toggled(bool)
{
    updateStates();
}

void DownloadDialog::on_checkBox_7_toggled(bool)
{
    updateStates();
}

void DownloadDialog::on_checkBox_8_toggled(bool)
{
    updateStates();
}

void DownloadDialog::on_checkBox_9_toggled(bool)
{
    updateStates();
}

void DownloadDialog::on_checkBox_10_toggled(bool)
{
    updateStates();
}

void DownloadDialog::on_checkBox_11_toggled(bool)
{
    updateStates();
}

void DownloadDialog::on_checkBox_12_toggled(bool)
{
    updateStates();
}

void DownloadDialog::on_checkBox_13_toggled(bool)
{
    updateStates();
}

void DownloadDialog::on_checkBox_14_toggled(bool)
{
    updateStates();
}

void DownloadDialog::on_checkBox_15_toggled(bool)
{
    updateStates();
}

void DownloadDialog::on_checkBox_16_toggled(bool)
{
    updateStates();
}

void DownloadDialog::on_checkBox_17_toggled(bool)
{
    updateStates();
}

void DownloadDialog::on_checkBox_18_toggled(bool)
{
    updateStates();
}

void DownloadDialog::on_checkBox_19_toggled(bool)
{
    updateStates();
}

void DownloadDialog::on_checkBox_20_toggled(bool)
{
    updateStates();
}
