// The monitor's single main window: command panel, live status, graphs and map, and the connection to
// one unit. Recording and file handling live in main_window_recording.cpp, the settings, parameter and
// distance handlers in main_window_settings.cpp.
#pragma once

#include <QColor>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include "alarm_settings.h"

#include <cstdint>
#include <memory>

class QCloseEvent;
class QFile;
class QMessageBox;
class QProgressBar;
class QProgressDialog;
class QShortcut;
class QTimer;
class QTextStream;

class AlarmTone;
class ConnectDialog;
class DoseAlarm;
class FrameRedraw;
class M17Protocol;
class M40Protocol;
class M41Protocol;
class MXXDevice;
class MXXSeeker;
class SpectrumSaver;
class Storage;
struct M40_spect16d;
struct M41_frame;
struct M41_status;
struct LogFormat;
struct Measurement;

namespace Ui
{
class MainWindow;
}

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // window-side connection state (connState)
    enum ConnState { Disconnected = 0, Connected = 1, ConnectionError = 2, Connecting = 3 };

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Spectrum and background files (SpectrumFile writes and reads them).
    void saveSpect(const QString &fileName, const uint16_t *counts, int channels, int64_t time1,
                   int64_t time2, float fwhm);
    void loadSpect(const QString &fileName, QList<int> &counts);
    void createBgFile(const QString &fileName, QVector<double> &background);

protected:
    void closeEvent(QCloseEvent *event) override;

public slots:
    void OnBtnDeviceClicked();
    void OnBtnDownloadClicked();
    void OnBtnConnectClicked();
    void OnBtnDisconnectClicked();
    void OnBtnLoggingClicked();
    void OnBtnSettingsClicked();
    void OnBtnDistanceClicked();
    void OnBtnQuitClicked();
    void OnBtnParamsClicked();
    void OnBtnAcquireBgClicked();
    void OnDevConnected();
    void OnDevConnectionError();
    void OnDevDisconnected();
    void OnSpectrumData(const QSharedPointer<M40_spect16d> &spects);
    void OnAirCommStatus(const QSharedPointer<M41_status> &status);
    void OnAirCommPacket(const QSharedPointer<M41_frame> &frame);
    void saveDataLogging(const QSharedPointer<M41_frame> &frame);
    void saveDataLogging(const QSharedPointer<M40_spect16d> &spects);
    void clearData();
    void deleteDataFromUnit();
    void loadDataFromFile();
    void exportData();
    void startMeasure(int mode);
    void OnPointSelect(double latitude, double longitude, double altitude, double dose_rate, int found);
    void setWaterfallGradient();

private:
    void ConnectSignals();
    void RestoreState();
    // the saved geometry, unless it is far beyond the desktop
    void restoreWindowGeometry(const QByteArray &saved);
    void SaveState();
    void UpdateStatus();

    // The steps both live data paths share (direct detector records and air frames).
    void setLoggingState(int logging);
    void plotSpectrum(const uint16_t *first, const uint16_t *second);
    void graphLoggedRecord(const Measurement &m);
    void closeLogIfOpen();
    void updateMapPosition(const Measurement &m);
    void showModemOnline(bool online);
    void fillStatusTable(const Measurement &m);
    void loadStyleSheet();

    // One step of a running background acquisition; true when the record was consumed by it.
    bool acquireBackgroundStep(const QSharedPointer<M40_spect16d> &spects);
    // Connected, and to a unit the command works with (the ground modem too when modemAllowed); a box
    // tells what is wrong otherwise.
    bool commandAllowed(bool modemAllowed);
    // Writes one logged measurement of either live path into the open log.
    void logMeasurement(const Measurement &m, const LogFormat &format);
    // Tells of a failure on a live data path without blocking it; one box at a time.
    void showDataPathBox(const QString &title, const QString &text);

    void showDistDlg();

    // The dose-rate alarm: fed by both live paths, shown beside the connection state.
    void ConnectAlarm();
    void feedAlarm(const Measurement &m);
    void showAlarm();
    void recordAlarmEvent(int level, double doseRate, quint32 measId, const char *event);

    // tests look at the window's state through a helper class of their own
    friend class MainWindowProbe;

    std::unique_ptr<Ui::MainWindow> ui;
    QSharedPointer<MXXSeeker> seeker;
    QSharedPointer<M17Protocol> m17Protocol;
    ConnectDialog *connectDialog = nullptr;
    QSharedPointer<M40Protocol> m40Protocol;
    QSharedPointer<M41Protocol> m41Protocol;
    MXXDevice *device = nullptr;
    QString connectionString;
    int connState = Disconnected;
    QString exportPath;
    QString mapPath;
    int interfaceScale = 100;
    double trackR = 0.0;
    QList<double> trackThresholds;
    QList<QColor> trackColors;
    QList<double> waterfallThresholds;
    QList<QColor> waterfallColors;
    int pointMode = 0;
    int unitLogging = 0;
    QVector<double> spectrumChannels;
    QVector<double> spectrumCounts;
    int lastMeasId = -1;
    std::unique_ptr<QFile> logFile;
    std::unique_ptr<QTextStream> logStream;
    // the live log's spectrum files, written on a thread of their own
    std::unique_ptr<SpectrumSaver> spectrumSaver;
    std::unique_ptr<Storage> storage;
    bool bgAcquiring = false;
    QVector<double> bgSpectrum;
    int bgCount = 0;
    std::unique_ptr<QProgressDialog> bgProgress;
    QProgressBar *bgProgressBar = nullptr; // owned by bgProgress
    bool bgValid = false;
    int graphHistory = 300;
    int doseUnitSv = 0;
    uint8_t airStatus[6] = {0, 0, 0, 0, 0, 0};
    bool viaModem = false;
    QPointer<QMessageBox> dataPathBox; // the open box of a live data path, if any
    bool exportPathWarned = false;     // told of the missing export folder since the unit began recording
    FrameRedraw *tableRedraw = nullptr;
    // rows of the status table whose new text is not painted yet
    QSet<int> staleStatusRows;
    DoseAlarm *alarm = nullptr;
    AlarmTone *alarmTone = nullptr;
    QShortcut *acknowledgeKey = nullptr; // Space, while the alarm sounds
    QTimer *alarmFlash = nullptr;
    bool alarmFlashOn = false;
    QString alarmFolder;      // group folder of the log the newest live measurement went into, if any
    double alarmDoseRate = 0; // newest live measurement, for an acknowledgement's line
    quint32 alarmMeasId = 0;
    bool alarmDoseSv = false;
};
