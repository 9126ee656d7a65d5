// Recording on the PC, spectrum and background files, loading recorded data and the log download.
#include "main_window.h"

void MainWindow::OnBtnDownloadClicked()
{
}

void MainWindow::OnBtnLoggingClicked()
{
}

void MainWindow::saveDataLogging(QSharedPointer<M41_frame> frame)
{
    Q_UNUSED(frame);
}

void MainWindow::saveDataLogging(QSharedPointer<M40_spect16d> spects)
{
    Q_UNUSED(spects);
}

void MainWindow::deleteDataFromUnit()
{
}

void MainWindow::loadDataFromFile()
{
}

void MainWindow::OnBtnAcquireBgClicked()
{
}

bool MainWindow::acquireBackgroundStep(const QSharedPointer<M40_spect16d> &spects)
{
    Q_UNUSED(spects);
    return false;
}
