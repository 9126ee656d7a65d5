#include "main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSettings>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTextStream>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <utility>

#include "alarm_log.h"
#include "alarm_tone.h"
#include "connect_dialog.h"
#include "dose_alarm.h"
#include "frame_redraw.h"
#include "graphs_widget.h"
#include "log_format.h"
#include "m17_protocol.h"
#include "m40_protocol.h"
#include "m41_protocol.h"
#include "map_view.h"
#include "measurement.h"
#include "mxx_device.h"
#include "mxx_seeker.h"
#include "opaque_background.h"
#include "spectrum_saver.h"
#include "status_texts.h"
#include "storage.h"
#include "ui_main_window.h"

namespace
{

const char *const styleConnected = "color:rgb(96,192,247)";
const char *const styleOffline = "color:rgb(255,0,0)";
const char *const styleRed = "color:red";
const char *const styleYellow = "color:yellow";

// a jump in measurement numbers fills at most this many points minus one
constexpr int maxGapFill = 300;

// Short diagnostic lines; nothing depends on them.
void diagnostic(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

} // namespace

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    seeker = QSharedPointer<MXXSeeker>::create();
    device = new MXXDevice(this);
    connectDialog = new ConnectDialog(seeker, this);
    storage = std::make_unique<Storage>();
    spectrumSaver = std::make_unique<SpectrumSaver>();
    alarm = new DoseAlarm(this);
    alarmTone = new AlarmTone(this);

    ui->setupUi(this);
    ui->menubar->hide();
    // The menu bar watches every event of its window for Alt-key navigation, asking the style each
    // time, and the window takes one event per record: hidden and empty, it has nothing to navigate.
    removeEventFilter(ui->menubar);
    // the table paints its own background, so its changed cells do not repaint the widgets behind it
    new OpaqueBackground(ui->tableStatus->viewport());
    // the status table's changed cells are painted at the screen's pace, as the map and the plots paint
    // themselves
    tableRedraw = new FrameRedraw(ui->tableStatus, [this] {
        for (const int row : std::exchange(staleStatusRows, {})) {
            ui->tableStatus->viewport()->update(
                ui->tableStatus->visualItemRect(ui->tableStatus->item(row, 0)));
        }
    });
    loadStyleSheet();

    trackThresholds = {200, 300, 500, 10000, 100000};
    trackColors = {QColor(255, 255, 255), QColor(255, 0, 0), QColor(128, 128, 128), QColor(230, 230, 0),
                   QColor(0, 255, 255)};
    waterfallThresholds = {0, 20, 50, 100, 500};
    waterfallColors = {QColor(0, 0, 0), QColor(128, 128, 128), QColor(150, 20, 150), QColor(250, 120, 150),
                       QColor(255, 0, 0)};

    // protocols are registered with the device only once the connected unit is identified
    m17Protocol = QSharedPointer<M17Protocol>::create();
    m40Protocol = QSharedPointer<M40Protocol>::create();
    m41Protocol = QSharedPointer<M41Protocol>::create();

    ConnectSignals();
    ConnectAlarm();
    RestoreState();

    const struct {
        QPushButton *button;
        const char *icon;
    } icons[] = {
        {ui->btnDevice, ":/icons/device.png"},         {ui->btnConnect, ":/icons/connect.png"},
        {ui->btnDisconnect, ":/icons/disconnect.png"}, {ui->btnLogging, ":/icons/logging.png"},
        {ui->btnDownload, ":/icons/download.png"},     {ui->btnAcqBg, ":/icons/acq_bg.png"},
        {ui->btnDistance, ":/icons/distance.png"},     {ui->btnParams, ":/icons/params.png"},
        {ui->btnSettings, ":/icons/settings.png"},     {ui->btnQuit, ":/icons/quit.png"},
    };
    for (const auto &entry : icons) {
        entry.button->setIcon(QIcon(QString::fromLatin1(entry.icon)));
    }
    ui->btnAcqBg->hide();

    pointMode = 0;
    UpdateStatus();

    ui->MapView->loadAll(mapPath);
    ui->MapView->clearTrack();
    ui->MapView->setTrackR(trackR);
    ui->MapView->setColor(trackThresholds, trackColors);
    ui->MapView->createScene();

    for (int row = 0; row < ui->tableSelected->rowCount(); ++row) {
        auto *item = new QTableWidgetItem(tr("-"));
        item->setTextAlignment(Qt::AlignCenter);
        ui->tableSelected->setItem(row, 0, item);
        if (QTableWidgetItem *label = ui->tableSelected->verticalHeaderItem(row)) {
            label->setTextAlignment(Qt::AlignCenter);
        }
    }

    bgSpectrum.clear();
    bgCount = 0;
    bgValid = false;
    setWaterfallGradient();

    std::memset(airStatus, 0, sizeof airStatus);
    device->disconnect();
    ui->btnConnect->setEnabled(true);
    ui->btnDisconnect->setEnabled(false);
    ui->btnDistance->hide();
}

MainWindow::~MainWindow()
{
    // The device and the dialog go before the seeker: the seeker shuts the transport library down.
    delete connectDialog;
    delete device;
    m40Protocol.reset();
    m41Protocol.reset();
    m17Protocol.reset();
    seeker.reset();
}

void MainWindow::loadStyleSheet()
{
    QFile file(QStringLiteral(":/stylesheets/stylesheet_dark.qss"));
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    const QByteArray bytes = file.readAll();
    // Latin-1 up to the first NUL byte
    qApp->setStyleSheet(QString::fromLatin1(bytes.constData()));
    file.close();
}

void MainWindow::ConnectSignals()
{
    connect(ui->btnDevice, &QPushButton::clicked, this, &MainWindow::OnBtnDeviceClicked);
    connect(ui->btnConnect, &QPushButton::clicked, this, &MainWindow::OnBtnConnectClicked);
    connect(ui->btnDisconnect, &QPushButton::clicked, this, &MainWindow::OnBtnDisconnectClicked);
    connect(ui->btnDownload, &QPushButton::clicked, this, &MainWindow::OnBtnDownloadClicked);
    connect(ui->btnDistance, &QPushButton::clicked, this, &MainWindow::OnBtnDistanceClicked);
    connect(ui->btnSettings, &QPushButton::clicked, this, &MainWindow::OnBtnSettingsClicked);
    connect(ui->btnQuit, &QPushButton::clicked, this, &MainWindow::OnBtnQuitClicked);
    connect(ui->btnLogging, &QPushButton::clicked, this, &MainWindow::OnBtnLoggingClicked);
    connect(ui->btnParams, &QPushButton::clicked, this, &MainWindow::OnBtnParamsClicked);
    connect(ui->btnAcqBg, &QPushButton::clicked, this, &MainWindow::OnBtnAcquireBgClicked);
    connect(ui->MapView, &TMapView::pointSelect, this, &MainWindow::OnPointSelect);

    // queued: the slots always run later on the user-interface thread, never inside the emitter
    connect(device, &MXXDevice::connected, this, &MainWindow::OnDevConnected, Qt::QueuedConnection);
    connect(device, &MXXDevice::disconnected, this, &MainWindow::OnDevDisconnected, Qt::QueuedConnection);
    connect(device, &MXXDevice::connectionError, this, &MainWindow::OnDevConnectionError,
            Qt::QueuedConnection);
    connect(m40Protocol.data(), &M40Protocol::spectrumData, this, &MainWindow::OnSpectrumData,
            Qt::QueuedConnection);
    connect(m41Protocol.data(), &M41Protocol::statusData, this, &MainWindow::OnAirCommStatus,
            Qt::QueuedConnection);
    connect(m41Protocol.data(), &M41Protocol::frameData, this, &MainWindow::OnAirCommPacket,
            Qt::QueuedConnection);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    SaveState();
    event->accept();
}

void MainWindow::OnBtnQuitClicked()
{
    close();
}

void MainWindow::setWaterfallGradient()
{
    // the settings always pair the lists and end with the largest, positive threshold; anything
    // else would put stops at infinite positions, so the current gradient stays
    const int stops = std::min(waterfallThresholds.size(), waterfallColors.size());
    if (stops == 0 || waterfallThresholds.last() <= 0) {
        return;
    }
    const double max = waterfallThresholds.last();
    QCPColorGradient gradient;
    gradient.clearColorStops();
    for (int i = 0; i < stops; ++i) {
        gradient.setColorStopAt(waterfallThresholds[i] * (1.0 / max), waterfallColors[i]);
    }
    gradient.setColorInterpolation(QCPColorGradient::ciHSV);
    ui->graphs->setWaterfallGradient(gradient);
    ui->graphs->setWaterfallMaximum(max);
}

// ---- connection handling

void MainWindow::OnBtnDeviceClicked()
{
    if (connectDialog->execute()) {
        connectionString = connectDialog->connectionString();
    }
}

void MainWindow::OnBtnConnectClicked()
{
    if (device->connect(connectionString)) {
        connState = Connecting;
    } else {
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("Device connection create error!"));
        connState = ConnectionError;
    }
    UpdateStatus();
}

void MainWindow::OnBtnDisconnectClicked()
{
    device->disconnect();
    viaModem = false;
}

void MainWindow::OnDevConnected()
{
    connState = Connected;
    device->registerProtocol(m17Protocol);
    const int type = device->type();
    diagnostic(QStringLiteral("devConnected :%1 M41:%2").arg(type).arg(int(M41_DEVICE_TYPE)));
    if (type == M40_DEVICE_TYPE) {
        device->registerProtocol(m40Protocol);
        viaModem = false;
        M40_params params{};
        m40Protocol->getParams(params);
        const bool sv = params.doseUnits != 0;
        ui->graphs->setGraphDRYLabel(
            sv ? QStringLiteral("dose rate[nSv/hr]") : QStringLiteral("dose rate[nGy/hr]"), true);
        doseUnitSv = sv ? 1 : 0;
        diagnostic(QStringLiteral("Connected via USB"));
    }
    if (type == M41_DEVICE_TYPE) {
        device->registerProtocol(m41Protocol);
        viaModem = true;
        diagnostic(QStringLiteral("Connected via Modem"));
    }
    UpdateStatus();
}

void MainWindow::OnDevConnectionError()
{
    connState = ConnectionError;
    ui->lblStatus->setText(tr("Connection error!"));
    ui->lblStatus->setStyleSheet(QLatin1String(styleRed));
    ui->btnConnect->setEnabled(true);
    ui->btnDisconnect->setEnabled(false);
}

void MainWindow::OnDevDisconnected()
{
    connState = Disconnected;
    // a modem that dropped by itself must not keep "Download" and "Parameters" disabled
    viaModem = false;
    // no live dose rate any more: the tone ends, the connection state is shown as always
    alarm->reset();
    std::memset(airStatus, 0, sizeof airStatus);
    UpdateStatus();
}

void MainWindow::UpdateStatus()
{
    switch (connState) {
    case Disconnected:
        ui->lblStatus->setText(tr("Disconnected"));
        ui->lblStatus->setStyleSheet(QLatin1String(styleRed));
        ui->btnConnect->setEnabled(true);
        ui->btnDisconnect->setEnabled(false);
        ui->btnLogging->setEnabled(false);
        ui->lblModem->setText(tr("Offline"));
        ui->lblModem->setStyleSheet(QLatin1String(styleOffline));
        ui->MapView->gpsSetCoords(0, 0.0, 0.0);
        break;
    case Connected:
        ui->lblStatus->setText(tr("Connected"));
        ui->lblStatus->setStyleSheet(QLatin1String(styleConnected));
        ui->btnConnect->setEnabled(false);
        ui->btnDisconnect->setEnabled(true);
        ui->btnLogging->setEnabled(true);
        ui->btnDownload->setEnabled(!viaModem);
        ui->btnParams->setEnabled(!viaModem);
        break;
    case ConnectionError:
        ui->lblStatus->setText(tr("Connection error!"));
        ui->lblStatus->setStyleSheet(QLatin1String(styleRed));
        ui->btnConnect->setEnabled(true);
        ui->btnDisconnect->setEnabled(false);
        break;
    case Connecting:
        ui->lblStatus->setText(tr("Connecting..."));
        ui->lblStatus->setStyleSheet(QLatin1String(styleYellow));
        ui->btnConnect->setEnabled(false);
        ui->btnDisconnect->setEnabled(false);
        break;
    default:
        break;
    }
}

void MainWindow::clearData()
{
    ui->graphs->clearData();
    ui->MapView->clearTrack();
}

void MainWindow::startMeasure(int mode)
{
    if (!viaModem) {
        m40Protocol->startMeasure(mode);
    }
}

// ---- the two live data paths

void MainWindow::OnSpectrumData(const QSharedPointer<M40_spect16d> &spects)
{
    if (!spects) {
        return;
    }
    if (bgAcquiring && bgCount <= 10) {
        acquireBackgroundStep(spects);
        return;
    }
    const M40_spect16d &rec = *spects;
    const Measurement m = Measurement::fromDetector(rec);
    setLoggingState(rec.logging);
    storage->add(rec);
    plotSpectrum(rec.spect1.spectrum, rec.spect2.spectrum);
    if (rec.logging) {
        graphLoggedRecord(m);
        logMeasurement(m, LogFormat::direct);
    } else {
        closeLogIfOpen();
    }
    feedAlarm(m);
    updateMapPosition(m);
    showModemOnline(rec.rfOnline != 0);
    doseUnitSv = rec.doseUnitFlag != 0 ? 1 : 0;
    fillStatusTable(m);
}

void MainWindow::OnAirCommStatus(const QSharedPointer<M41_status> &status)
{
    if (!status) {
        return;
    }
    static_assert(sizeof airStatus == sizeof(M41_status), "the modem status is kept byte for byte");
    std::memcpy(airStatus, status.data(), sizeof airStatus);
    showModemOnline(status->online != 0);
}

void MainWindow::OnAirCommPacket(const QSharedPointer<M41_frame> &frame)
{
    if (!frame) {
        return;
    }
    const M41_frame &f = *frame;
    const Measurement m = Measurement::fromAirFrame(f);
    setLoggingState(f.logging);
    plotSpectrum(f.spectrum, nullptr);
    if (f.logging) {
        graphLoggedRecord(m);
        logMeasurement(m, LogFormat::air);
    } else {
        closeLogIfOpen();
    }
    feedAlarm(m);
    updateMapPosition(m);
    fillStatusTable(m);
}

void MainWindow::setLoggingState(int logging)
{
    unitLogging = logging;
    ui->btnLogging->setText(logging ? tr("Stop logging") : tr("Start logging"));
}

void MainWindow::plotSpectrum(const uint16_t *first, const uint16_t *second)
{
    if (spectrumChannels.size() != LogChannels) {
        spectrumChannels.resize(LogChannels);
        std::iota(spectrumChannels.begin(), spectrumChannels.end(), 0.0);
    }
    // written in place, or into a copy of its own while the waterfall keeps the last one; the sum
    // of two detectors may exceed 16 bits
    spectrumCounts.resize(LogChannels);
    double *counts = spectrumCounts.data();
    for (int i = 0; i < LogChannels; ++i) {
        counts[i] = double(first[i]) + (second ? double(second[i]) : 0.0);
    }
    ui->graphs->addSpect(spectrumChannels, spectrumCounts);
}

void MainWindow::graphLoggedRecord(const Measurement &r)
{
    const int barometer = wholeMetres(r.barAltitude);
    const int gps = r.hasFix() ? wholeMetres(r.gpsAltitude) : 0;
    if (lastMeasId != -1) {
        // each missed measurement number takes one point; a lower number (the unit restarted its
        // numbering) fills nothing
        const int32_t n = std::min<int32_t>(int32_t(r.measId - uint32_t(lastMeasId)), maxGapFill);
        for (int32_t i = 1; i < n; ++i) {
            ui->graphs->addDR(r.doseRate);
            ui->graphs->addAltitude(barometer, gps);
        }
    }
    lastMeasId = int(r.measId);
    ui->graphs->addDR(r.doseRate);
    ui->graphs->addAltitude(barometer, gps);
    ui->graphs->addWaterfall(spectrumCounts, true);
}

void MainWindow::closeLogIfOpen()
{
    exportPathWarned = false;
    // a log that ends has all its spectrum files on the disk
    spectrumSaver->flush();
    if (logFile && logFile->isOpen()) {
        // the stream stays for the next log, but must not keep pointing at the file it outlives
        if (logStream) {
            logStream->setDevice(nullptr);
        }
        logFile->close();
        logFile.reset();
    }
}

void MainWindow::updateMapPosition(const Measurement &r)
{
    ui->MapView->gpsSetCoords(r.hasFix() ? 1 : 0, r.latitude, r.longitude);
    if (r.hasFix() && unitLogging) {
        ui->MapView->addTrackPoint(r.latitude, r.longitude, r.gpsAltitude, r.doseRate);
    }
}

void MainWindow::showModemOnline(bool online)
{
    ui->lblModem->setText(online ? tr("Online") : tr("Offline"));
    // a style sheet set again restyles the label even when it is the same
    const QString style = QLatin1String(online ? styleConnected : styleOffline);
    if (ui->lblModem->styleSheet() != style) {
        ui->lblModem->setStyleSheet(style);
    }
}

void MainWindow::fillStatusTable(const Measurement &r)
{
    const QStringList texts = liveStatusTexts(r, doseUnitSv != 0, airStatus);
    QTableWidget *table = ui->tableStatus;
    for (int row = 0; row < texts.size() && row < table->rowCount(); ++row) {
        // updated in place: a new item per row and record would relayout the table each time
        QTableWidgetItem *item = table->item(row, 0);
        if (!item) {
            item = new QTableWidgetItem(texts[row]);
            item->setTextAlignment(Qt::AlignCenter);
            table->setItem(row, 0, item);
        } else if (item->text() != texts[row]) {
            // The text is taken at once but quietly, and its cell is painted with the next frame: a
            // record a millisecond does not repaint the table a thousand times a second.
            const QSignalBlocker quiet(table->model());
            item->setText(texts[row]);
            staleStatusRows.insert(row);
            tableRedraw->request();
        }
    }
}

// ---- the dose-rate alarm

void MainWindow::ConnectAlarm()
{
    connect(alarm, &DoseAlarm::stateChanged, this, &MainWindow::showAlarm);
    connect(alarm, &DoseAlarm::crossed, this,
            [this](DoseAlarm::Level level, double doseRate, quint32 measId) {
                recordAlarmEvent(level, doseRate, measId, "crossed");
            });
    connect(alarm, &DoseAlarm::cleared, this,
            [this](DoseAlarm::Level level, double doseRate, quint32 measId) {
                recordAlarmEvent(level, doseRate, measId, "cleared");
            });
    connect(alarm, &DoseAlarm::acknowledged, this, [this](DoseAlarm::Level level) {
        recordAlarmEvent(level, alarmDoseRate, alarmMeasId, "acknowledged");
    });
    connect(ui->btnAcknowledge, &QPushButton::clicked, alarm, &DoseAlarm::acknowledge);
    acknowledgeKey = new QShortcut(QKeySequence(Qt::Key_Space), this);
    acknowledgeKey->setEnabled(false);
    connect(acknowledgeKey, &QShortcut::activated, alarm, &DoseAlarm::acknowledge);
    alarmFlash = new QTimer(this);
    alarmFlash->setInterval(500);
    connect(alarmFlash, &QTimer::timeout, this, [this] {
        alarmFlashOn = !alarmFlashOn;
        showAlarm();
    });
}

void MainWindow::feedAlarm(const Measurement &m)
{
    // events are written beside the log while the unit records
    alarmFolder =
        m.logging && logFile && logFile->isOpen() ? QFileInfo(logFile->fileName()).path() : QString();
    alarmDoseRate = m.doseRate;
    alarmMeasId = m.measId;
    alarmDoseSv = m.doseUnitFlag != 0;
    alarm->feed(m.doseRate, m.measId);
}

void MainWindow::showAlarm()
{
    const DoseAlarm::Level level = alarm->activeLevel();
    ui->lblAlarm->setVisible(level != DoseAlarm::None);
    ui->btnAcknowledge->setVisible(alarm->sounding());
    acknowledgeKey->setEnabled(alarm->sounding());
    alarmTone->setSounding(alarm->sounding());
    if (level == DoseAlarm::None) {
        alarmFlash->stop();
        alarmFlashOn = false;
        return;
    }
    if (!alarmFlash->isActive()) {
        alarmFlashOn = true;
        alarmFlash->start();
    }
    const bool isAlarm = level == DoseAlarm::Alarm;
    const AlarmSettings &s = alarm->settings();
    ui->lblAlarm->setText(
        (isAlarm ? tr("ALARM\ndose rate above %1 %2") : tr("WARNING\ndose rate above %1 %2"))
            .arg(isAlarm ? s.alarmLevel : s.warningLevel)
            .arg(alarmDoseSv ? tr("nSv/hr") : tr("nGy/hr")));
    // the level's colour, flashing against the window's own background
    const char *colour = isAlarm ? "rgb(230,0,0)" : "rgb(240,200,0)";
    ui->lblAlarm->setStyleSheet(
        alarmFlashOn ? QStringLiteral("background-color:%1;color:black").arg(QLatin1String(colour))
                     : QStringLiteral("color:%1").arg(QLatin1String(colour)));
}

void MainWindow::recordAlarmEvent(int level, double doseRate, quint32 measId, const char *event)
{
    if (alarmFolder.isEmpty()) {
        return;
    }
    AlarmEvent e;
    e.time = QDateTime::currentDateTime();
    e.measId = measId;
    e.doseRate = doseRate;
    e.doseUnitSv = alarmDoseSv;
    e.level = DoseAlarm::levelName(DoseAlarm::Level(level));
    e.event = QLatin1String(event);
    // the log itself reports a folder that cannot be written
    appendAlarmEvent(alarmFolder, e);
}
