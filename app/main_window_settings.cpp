// The settings dialog, the device parameter dialog and the distance measurement on the map.
#include "main_window.h"

void MainWindow::OnBtnSettingsClicked()
{
}

void MainWindow::OnBtnParamsClicked()
{
}

void MainWindow::OnBtnDistanceClicked()
{
}

void MainWindow::OnPointSelect(double latitude, double longitude, double altitude, double dose_rate, int found)
{
    Q_UNUSED(latitude);
    Q_UNUSED(longitude);
    Q_UNUSED(altitude);
    Q_UNUSED(dose_rate);
    Q_UNUSED(found);
}

void MainWindow::showDistDlg()
{
}
