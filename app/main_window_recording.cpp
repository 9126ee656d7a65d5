// Recording on the PC, spectrum and background files, loading recorded data and the log download.
#include "main_window.h"

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTextStream>

#include <cstdio>

#include "comm.h"
#include "download_dialog.h"
#include "export_dialog.h"
#include "graphs_widget.h"
#include "group_reader.h"
#include "log_format.h"
#include "log_writer.h"
#include "m40_protocol.h"
#include "m41_protocol.h"
#include "map_view.h"
#include "mxx_comm.h"
#include "mxx_device.h"
#include "spectrum_file.h"
#include "spectrum_saver.h"
#include "ui_main_window.h"

namespace
{

// a background is the mean of this many detector spectra; the next one finishes it
const int BgSpectra = 10;

void diagnostic(const char *line)
{
    std::puts(line);
    std::fflush(stdout);
}

} // namespace

// The checks every unit command makes first, in this order: connected, then a device type the
// command works with. A unit of another kind is disconnected once the user has seen the box.
bool MainWindow::commandAllowed(bool modemAllowed)
{
    if (MXX_get_conn_state_id(device->connId()) != COMM_STATE_CONNECTED) {
        QMessageBox::critical(this, tr("Error"), tr("Device not connected!"));
        return false;
    }
    const int type = device->type();
    if (type != M40_DEVICE_TYPE && !(modemAllowed && type == M41_DEVICE_TYPE)) {
        QMessageBox::critical(this, tr("Error"), tr("Incompatible device!"));
        device->disconnect();
        return false;
    }
    return true;
}

void MainWindow::OnBtnDownloadClicked()
{
    if (!commandAllowed(false)) {
        return;
    }
    if (exportPath.isEmpty()) {
        QMessageBox::critical(this, tr("Error"), tr("No export path defined!"));
        return;
    }
    // what the live log wrote is on the disk before the download writes beside it
    spectrumSaver->flush();
    DownloadDialog dialog(this, m40Protocol, ui->MapView, exportPath);
    if (dialog.exec() == QDialog::Accepted) {
        ui->MapView->createScene();
    }
}

void MainWindow::OnBtnLoggingClicked()
{
    if (!commandAllowed(true)) {
        return;
    }
    const bool direct = device->type() == M40_DEVICE_TYPE;
    if (unitLogging) {
        // the next measurement carries the unit's real state and corrects the button
        ui->btnLogging->setText(tr("Start logging"));
        if (direct) {
            m40Protocol->setLogging(0);
        } else {
            m41Protocol->transmitAirframe(0);
        }
        diagnostic("stop logging");
        unitLogging = 0;
    } else if (!exportPath.isEmpty()) {
        ui->btnLogging->setText(tr("Stop logging"));
        lastMeasId = -1;
        if (direct) {
            m40Protocol->setLogging(1);
        } else {
            m41Protocol->transmitAirframe(1);
        }
        diagnostic("start logging");
        unitLogging = 1;
        ui->graphs->clearData();
        ui->MapView->clearTrack();
    } else {
        QMessageBox::critical(this, tr("Export path"), tr("No export path defined!"));
    }
}

void MainWindow::saveDataLogging(const QSharedPointer<M41_frame> &frame)
{
    if (frame) {
        logMeasurement(Measurement::fromAirFrame(*frame), LogFormat::air);
    }
}

void MainWindow::saveDataLogging(const QSharedPointer<M40_spect16d> &spects)
{
    if (spects) {
        logMeasurement(Measurement::fromDetector(*spects), LogFormat::direct);
    }
}

void MainWindow::logMeasurement(const Measurement &m, const LogFormat &format)
{
    if (exportPath.isEmpty()) {
        // The unit records but the monitor has nowhere to write (it was already recording when the
        // monitor connected): the data is still shown, and the operator is told once.
        if (!exportPathWarned) {
            exportPathWarned = true;
            showDataPathBox(tr("Export path"), tr("No export path defined!"));
        }
        return;
    }
    LogWriter writer(format, logFile, logStream, spectrumSaver.get());
    const LogWriter::WriteResult result = writer.write(exportPath, m, bgValid ? &bgSpectrum : nullptr);
    if (result == LogWriter::WriteResult::OpenFailed || result == LogWriter::WriteResult::WriteFailed) {
        // every measurement retries the writing
        showDataPathBox(tr("Error"), tr("Cannot create file to save data!"));
    }
}

// A box executed here would run a nested event loop inside the record handler: newer records would be
// handled inside it and this one finished after them. The box is opened window-modal instead, and
// while one is open the data paths open no other.
void MainWindow::showDataPathBox(const QString &title, const QString &text)
{
    if (dataPathBox) {
        return;
    }
    dataPathBox = new QMessageBox(QMessageBox::Critical, title, text, QMessageBox::Ok, this);
    dataPathBox->setAttribute(Qt::WA_DeleteOnClose);
    dataPathBox->setWindowModality(Qt::WindowModal);
    dataPathBox->open();
}

void MainWindow::saveSpect(const QString &fileName, const uint16_t *counts, int channels, int64_t time1,
                           int64_t time2, float fwhm)
{
    SpectrumFile::save(fileName, counts, channels, time1, time2, fwhm);
}

void MainWindow::loadSpect(const QString &fileName, QList<int> &counts)
{
    SpectrumFile::load(fileName, counts);
}

void MainWindow::createBgFile(const QString &fileName, QVector<double> &background)
{
    SpectrumFile::saveBackground(fileName, background);
}

void MainWindow::deleteDataFromUnit()
{
    if (!commandAllowed(false)) {
        return;
    }
    if (QMessageBox::question(this, tr("Delete data"), tr("Do you want to delelte all data?"),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        return;
    }
    // both logs are erased even when the first command fails; success only when both were
    const bool spectraErased = m40Protocol->resetLog(1, 1);
    const bool stabErased = m40Protocol->resetLog(2, 1);
    if (spectraErased && stabErased) {
        QMessageBox::information(this, tr("Data"), tr("Data succesfully deleted\n"));
    } else {
        QMessageBox::critical(this, tr("Error"), tr("Cannot delete data from unit!"));
    }
}

void MainWindow::loadDataFromFile()
{
    const QString folder = QFileDialog::getExistingDirectory(
        nullptr, tr("Select directory with data"), QStringLiteral("Directory"), QFileDialog::ShowDirsOnly);
    if (folder.isEmpty()) {
        return;
    }
    // the group being logged may be the one read
    spectrumSaver->flush();
    // appended to what the displays hold; the map shows the points at its next scene rebuild
    const auto result = GroupReader::load(folder, [this](const LoadedMeasurement &m) {
        if (m.hasGraphs) {
            ui->graphs->addDR(m.doseRate);
            ui->graphs->addAltitude(m.barAltitude, m.gpsAltitude);
        }
        spectrumCounts = m.spectrum;
        ui->graphs->addWaterfall(spectrumCounts, false);
        if (m.hasTrackPoint) {
            ui->MapView->addTrackPoint(m.latitude, m.longitude, m.altitude, m.doseRate);
        }
    });
    switch (result) {
    case GroupReader::Result::Loaded:
        ui->graphs->recreateWaterfall();
        break;
    case GroupReader::Result::NoLogFile:
        QMessageBox::critical(nullptr, tr("Error"), tr("Folder does not include correct data!"));
        break;
    case GroupReader::Result::NoValidData:
        QMessageBox::warning(this, tr("Loaded Data"), tr("No valid data loaded from the file!"));
        break;
    case GroupReader::Result::Unreadable:
        break;
    }
}

// Recorded groups out to the formats crews take them on in: GIS layers, N42 spectra, a grid, a database.
void MainWindow::exportData()
{
    spectrumSaver->flush();
    ExportDialog dialog(exportPath, this);
    dialog.setTrackColors(trackThresholds, trackColors);
    dialog.exec();
}

void MainWindow::OnBtnAcquireBgClicked()
{
    if (!commandAllowed(true)) {
        return;
    }
    if (unitLogging) {
        QMessageBox::critical(this, tr("Error"), tr("Cannot acquire background while logging!"));
        return;
    }
    bgValid = false;
    bgSpectrum.fill(0.0, LogChannels);
    ui->graphs->addWaterfallBg(bgSpectrum);
    if (!bgProgress) {
        bgProgress = std::make_unique<QProgressDialog>(this);
        // The window's own setValue runs events while it is modal, and with them the next spectra
        // inside the record handler: its bar is driven directly instead.
        bgProgressBar = new QProgressBar(bgProgress.get());
        bgProgress->setBar(bgProgressBar);
        bgProgress->setAutoReset(false);
        bgProgress->setAutoClose(false);
    }
    bgProgress->setWindowModality(Qt::WindowModal);
    bgProgress->setMaximum(BgSpectra);
    bgProgressBar->setValue(0);
    bgProgress->setLabelText(tr("Acquaring background spectra. Please wait..."));
    bgProgress->show();
    bgAcquiring = true;
    bgCount = 0;
}

// One spectrum of the acquisition, handled to its end before the next: a cancel takes effect with
// the next record.
bool MainWindow::acquireBackgroundStep(const QSharedPointer<M40_spect16d> &spects)
{
    if (!bgProgress || bgProgress->wasCanceled()) {
        bgAcquiring = false;
        bgProgress.reset();
        return true;
    }
    if (bgCount == BgSpectra) {
        bgAcquiring = false;
        SpectrumFile::finishBackground(bgSpectrum, bgCount);
        ui->graphs->addWaterfallBg(bgSpectrum);
        bgValid = true;
        bgProgressBar->setValue(BgSpectra);
        bgProgress->hide();
        return true;
    }
    bgProgressBar->setValue(bgCount++);
    SpectrumFile::addToBackground(bgSpectrum, spects->spect1.spectrum, spects->spect2.spectrum);
    return true;
}
