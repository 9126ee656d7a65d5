// What the window does with each detector record and each air frame: status table, plots, gap
// filling, map track, log closing, and the bounded record store.
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QtTest>
#include <cstring>

#include "../common/on_screen.h"
#include "app_identity.h"
#include "frame_redraw.h"
#include "graphs_widget.h"
#include "m40_comm.h"
#include "m41_comm.h"
#include "main_window_probe.h"
#include "map_view.h"
#include "recorded_files.h"
#include "waterfall_graph.h"

namespace
{

// A detector record and an air frame with the same, known measurement.
template <typename Rec> void fillCommon(Rec &r)
{
    // The shared fields carry the same names in both record types, so one template fills either
    // one. gapFilling and noFix override measId, logging and gpsStatus through send(); the table
    // tests read these values back as shown text, e.g. 12000 mV as "12.00 V" and 87.46 as "87.5
    // %".
    r.measId = 123;
    r.groupId = 7;
    r.batteryMilliVolts = 12000.0f;
    r.batteryCapacity = 87.46f;
    r.dcIn = 1;
    r.batteryCharging = 0;
    r.usbConnected = 0;
    r.stabilized = 2;
    r.measHv1 = 1000.0f;
    r.measHv2 = 1001.5f;
    r.hour = 9;
    r.minute = 4;
    r.second = 7;
    r.year = 2019;
    r.month = 3;
    r.day = 5;
    r.gpsStatus = 3;
    r.latitude = 49.6111;
    r.longitude = 6.1319;
    r.gpsAltitude = 412.5f;
    r.doseRate = 123.5f;
    r.doseUnitFlag = 0;
    r.rfOnline = 1;
    r.temperature = 21.3f;
    r.pressure = 981.2f;
    r.barAltitude = 398.2f;
    r.fwhm1 = 7.1f;
    r.fwhm2 = 7.25f;
    r.logging = 1;
    r.loggingTime = 3600;
}

QSharedPointer<M40_spect16d> detectorRecord()
{
    // Zeroing the whole record first leaves every field that fillCommon does not set at 0, such as
    // all spectrum channels. summedSpectrum relies on this when it checks only the channels it
    // set.
    auto r = QSharedPointer<M40_spect16d>::create();
    std::memset(r.data(), 0, sizeof(M40_spect16d));
    fillCommon(*r);
    r->rfRssi = -75;
    r->rfLqi = 32;
    return r;
}

QSharedPointer<M41_frame> airFrame()
{
    // The air frame holds its position in single precision. So 49.6111 is shown as "49.611099",
    // where the detector record's double shows "49.611100".
    auto f = QSharedPointer<M41_frame>::create();
    std::memset(f.data(), 0, sizeof(M41_frame));
    fillCommon(*f);
    f->latitude = 49.6111f;
    f->longitude = 6.1319f;
    return f;
}

QSharedPointer<M41_status> modemStatus(std::initializer_list<uint8_t> bytes)
{
    // The list must supply at least sizeof(M41_status) bytes, because memcpy reads that many from
    // its start.
    auto s = QSharedPointer<M41_status>::create();
    std::memcpy(s.data(), bytes.begin(), sizeof(M41_status));
    return s;
}

} // namespace

class TestLivePaths : public QObject
{
    Q_OBJECT

private slots:
    // The window writes files relative to the working directory, so moving into the temporary
    // directory keeps them out of the source tree. The identity is set before the settings are
    // cleared and written.
    void initTestCase();
    // Each test gets a fresh window, so the storage, graphs, map track and log state start empty.
    void init();
    void cleanup();
    void directStatusTable();
    void airStatusTable();
    void batteryAndDoseUnit_data();
    void batteryAndDoseUnit();
    void noFix_data();
    void noFix();
    void summedSpectrum();
    void gapFilling_data();
    void gapFilling();
    void unloggedRecordClosesLog_data();
    void unloggedRecordClosesLog();
    void dataPathBoxDoesNotBlock_data();
    void dataPathBoxDoesNotBlock();
    void burstEndsOnNewest_data();
    void burstEndsOnNewest();
    void minimisedWindowLogsEverything();
    void backgroundAcquisitionTakesRecords();
    void storageKeepsNewest();

private:
    // Each row's text is read from column 0, and an empty cell becomes an empty string. A cell
    // that is not centred gets a suffix, so a wrong alignment shows up as a mismatch in the
    // compared list.
    QStringList tableTexts() const;
    // The defaults give a logged record with a GPS status of 3, which the table shows as "Fix".
    // Passing air picks OnAirCommPacket instead of OnSpectrumData.
    void send(bool air, int measId, int logging = 1, int gpsStatus = 3);

    QTemporaryDir cwd;
    std::unique_ptr<MainWindow> w;
};

void TestLivePaths::initTestCase()
{
    QVERIFY(QDir::setCurrent(cwd.path()));
    t640hSetIdentity();
    QSettings().clear();
    // enough history that gap filling is never cut by the display
    QSettings().setValue(QStringLiteral("GraphHistory"), 2000);
}

void TestLivePaths::init()
{
    w = std::make_unique<MainWindow>();
}

void TestLivePaths::cleanup()
{
    w.reset();
}

QStringList TestLivePaths::tableTexts() const
{
    auto *table = w->findChild<QTableWidget *>(QStringLiteral("tableStatus"));
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row) {
        QTableWidgetItem *item = table->item(row, 0);
        texts << (item ? item->text() : QString());
        if (item && item->textAlignment() != int(Qt::AlignCenter)) {
            texts.last() += QStringLiteral(" (not centred)");
        }
    }
    return texts;
}

void TestLivePaths::send(bool air, int measId, int logging, int gpsStatus)
{
    if (air) {
        auto f = airFrame();
        f->measId = uint32_t(measId);
        f->logging = uint8_t(logging);
        f->gpsStatus = uint8_t(gpsStatus);
        w->OnAirCommPacket(f);
    } else {
        auto r = detectorRecord();
        r->measId = uint32_t(measId);
        r->logging = uint8_t(logging);
        r->gpsStatus = uint8_t(gpsStatus);
        w->OnSpectrumData(r);
    }
}

void TestLivePaths::directStatusTable()
{
    MainWindowProbe p(*w);
    w->OnSpectrumData(detectorRecord());
    const QStringList expected{
        "09:04:07", "2",       "123.5 nGy/hr", "Fix",    "Yes", "3600 s", "123",       "7",
        "Yes / No", "-75 dBm", "32",           "0",      "0",   "0",      "49.611100", "6.131900",
        "412.5 m",  "398.2 m", "12.00 V",      "87.5 %", "No",  "Yes",    "No",        "1000.0V / 1001.5V",
        "21.3 oC",  "981.2",   "7.10% / 7.25%"};
    QCOMPARE(tableTexts(), expected);
    QCOMPARE(w->findChild<QLabel *>(QStringLiteral("lblModem"))->text(), QStringLiteral("Online"));
    QCOMPARE(w->findChild<QPushButton *>(QStringLiteral("btnLogging"))->text(),
             QStringLiteral("Stop logging"));
    // A direct record is kept in the storage; airStatusTable expects a count of 0 after an air
    // frame.
    QCOMPARE(p.storage().count(), 1);
    QCOMPARE(p.storage().data().front().measId, 123u);
}

void TestLivePaths::airStatusTable()
{
    auto *modem = w->findChild<QLabel *>(QStringLiteral("lblModem"));
    // the modem's status shows at once on the label, in the table with the next frame
    w->OnAirCommStatus(modemStatus({0x01, 0xB5, 0x20, 0x05, 0x0B, 0x07}));
    QCOMPARE(modem->text(), QStringLiteral("Online"));
    QCOMPARE(modem->styleSheet(), QStringLiteral("color:rgb(96,192,247)"));
    // Row 9 is still empty: the modem status alone fills the label and leaves the table untouched.
    QVERIFY(tableTexts().at(9).isEmpty());

    auto f = airFrame();
    // With rfOnline cleared, row 8 shows "No", where the direct record with rfOnline 1 shows "Yes
    // / No".
    f->rfOnline = 0;
    w->OnAirCommPacket(f);
    const QStringList expected{
        "09:04:07",  "2",        "123.5 nGy/hr",      "Fix",     "Yes",     "3600 s",       "123",
        "7",         "No",       "-75 dBm",           "32",      "5",       "11",           "7",
        "49.611099", "6.131900", "412.5 m",           "398.2 m", "12.00 V", "87.5 %",       "No",
        "Yes",       "No",       "1000.0V / 1001.5V", "21.3 oC", "981.2",   "7.10% / 7.25%"};
    // the air frame's position is single precision
    QCOMPARE(tableTexts(), expected);
    QCOMPARE(MainWindowProbe(*w).storage().count(), 0);

    w->OnAirCommStatus(modemStatus({0x00, 0xC4, 0x20, 0x05, 0x0B, 0x05}));
    QCOMPARE(modem->text(), QStringLiteral("Offline"));
    QCOMPARE(modem->styleSheet(), QStringLiteral("color:rgb(255,0,0)"));
}

void TestLivePaths::batteryAndDoseUnit_data()
{
    QTest::addColumn<bool>("air");
    QTest::addColumn<float>("milliVolts");
    QTest::addColumn<uint32_t>("doseFlag");
    QTest::addColumn<QString>("battery");
    QTest::addColumn<QString>("dose");
    // a direct record carries the unit of its dose rate; an air frame keeps the window's
    QTest::newRow("direct 12000 mV, nSv") << false << 12000.0f << 1u << "12.00 V"
                                          << "123.5 nSv/hr";
    QTest::newRow("direct 3700 mV, nGy") << false << 3700.0f << 0u << "3.70 V"
                                         << "123.5 nGy/hr";
    QTest::newRow("air 3700 mV, flag ignored") << true << 3700.0f << 1u << "3.70 V"
                                               << "123.5 nGy/hr";
}

void TestLivePaths::batteryAndDoseUnit()
{
    QFETCH(bool, air);
    QFETCH(float, milliVolts);
    QFETCH(uint32_t, doseFlag);
    QFETCH(QString, battery);
    QFETCH(QString, dose);
    if (air) {
        auto f = airFrame();
        f->batteryMilliVolts = milliVolts;
        f->doseUnitFlag = int32_t(doseFlag);
        w->OnAirCommPacket(f);
    } else {
        auto r = detectorRecord();
        r->batteryMilliVolts = milliVolts;
        r->doseUnitFlag = doseFlag;
        w->OnSpectrumData(r);
    }
    // Row 18 is the battery voltage and row 2 the dose rate. The air row expects nGy even though
    // its flag is 1.
    QCOMPARE(tableTexts().at(18), battery);
    QCOMPARE(tableTexts().at(2), dose);
}

void TestLivePaths::noFix_data()
{
    QTest::addColumn<bool>("air");
    QTest::newRow("direct") << false;
    QTest::newRow("air") << true;
}

void TestLivePaths::noFix()
{
    QFETCH(bool, air);
    auto *map = w->findChild<TMapView *>(QStringLiteral("MapView"));
    auto *altitude = w->findChild<QCustomPlot *>(QStringLiteral("graphAltitude"));
    QVERIFY(map && altitude);

    // A GPS status of 2 gives "No fix". The position rows 14 to 16 show "-", and no track point is
    // added even though the record is logged.
    send(air, 1, 1, 2);
    QStringList texts = tableTexts();
    QCOMPARE(texts.at(3), QStringLiteral("No fix"));
    QCOMPARE(texts.mid(14, 3), (QStringList{"-", "-", "-"}));
    QCOMPARE(map->getTrackLen(), 0);
    // the graphs still get the barometric altitude, and 0 for GPS
    QCOMPARE(altitude->graph(0)->data()->at(0)->value, 398.0);
    QCOMPARE(altitude->graph(1)->data()->at(0)->value, 0.0);

    send(air, 2, 1, 3);
    QCOMPARE(map->getTrackLen(), 1);
    QCOMPARE(altitude->graph(1)->data()->at(0)->value, 412.0);
    // a fix without logging moves the marker but adds no track point
    send(air, 3, 0, 3);
    QCOMPARE(map->getTrackLen(), 1);
}

void TestLivePaths::summedSpectrum()
{
    auto r = detectorRecord();
    r->spect1.spectrum[7] = 40000;
    r->spect2.spectrum[7] = 40000;
    r->spect1.spectrum[1023] = 1;
    w->OnSpectrumData(r);

    auto *spectrum = w->findChild<QCustomPlot *>(QStringLiteral("graphSpect"));
    auto *waterfall = w->findChild<WaterfallGraph *>(QStringLiteral("graphWaterfall"));
    QCOMPARE(spectrum->graph(0)->dataCount(), 1024);
    QCOMPARE(spectrum->graph(0)->data()->at(7)->value, 80000.0);
    QCOMPARE(spectrum->graph(0)->data()->at(1023)->value, 1.0);
    QCOMPARE(waterfall->getRows().front().at(7), 80000.0);
}

void TestLivePaths::gapFilling_data()
{
    QTest::addColumn<bool>("air");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<int>("added"); // points the second record adds to the graphs
    // "added" counts the second record's own point plus the filled numbers between. For example,
    // 20 then 23 fills 21 and 22 and adds 23, which makes 3. Going from -5 to 2 fills -4 through 1
    // and adds 2, which makes 7.
    QTest::newRow("direct 20 then 23") << false << 20 << 23 << 3;
    QTest::newRow("air 10 then 14") << true << 10 << 14 << 4;
    QTest::newRow("next number") << false << 10 << 11 << 1;
    // A repeated or lower number fills nothing and adds just its own point. A jump of 1000 is
    // expected to add 300 points, not 1000.
    QTest::newRow("same number") << true << 10 << 10 << 1;
    QTest::newRow("lower number") << false << 500 << 3 << 1;
    QTest::newRow("jump of 1000") << true << 10 << 1010 << 300;
    QTest::newRow("jump across the sign") << false << -5 << 2 << 7;
}

void TestLivePaths::gapFilling()
{
    QFETCH(bool, air);
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(int, added);
    auto *graphs = w->findChild<GraphsWidget *>(QStringLiteral("graphs"));
    auto *waterfall = w->findChild<WaterfallGraph *>(QStringLiteral("graphWaterfall"));
    const int rowsBefore = waterfall->getRows().size();

    // records while not logging add no points; the first logged one never fills
    send(air, first - 50, 0);
    QCOMPARE(graphs->getDrHistory().size(), 0);
    send(air, first);
    QCOMPARE(graphs->getDrHistory().size(), 1);
    send(air, second);
    QCOMPARE(graphs->getDrHistory().size(), 1 + added);
    // The last measurement number follows the second record even when it is equal to or lower than
    // the first.
    QCOMPARE(MainWindowProbe(*w).lastMeasId(), second);
    // one waterfall row per record, fill points or not
    QCOMPARE(waterfall->getRows().size(), rowsBefore + 2);
}

void TestLivePaths::unloggedRecordClosesLog_data()
{
    noFix_data();
}

void TestLivePaths::unloggedRecordClosesLog()
{
    QFETCH(bool, air);
    MainWindowProbe p(*w);
    // The probe's log file and stream are opened by hand, so the window starts out as if logging
    // were already running.
    p.logFile() = std::make_unique<QFile>(cwd.filePath(QStringLiteral("meas_log.csv")));
    QVERIFY(p.logFile()->open(QIODevice::WriteOnly | QIODevice::Text));
    p.logStream() = std::make_unique<QTextStream>(p.logFile().get());
    *p.logStream() << "header\n";

    send(air, 5, 1);
    // A logged record keeps the log open; the next, unlogged record must close it and switch the
    // button back.
    QVERIFY(p.logFile());
    send(air, 6, 0);
    QVERIFY(!p.logFile());
    QCOMPARE(p.unitLogging(), 0);
    QCOMPARE(w->findChild<QPushButton *>(QStringLiteral("btnLogging"))->text(),
             QStringLiteral("Start logging"));
    // what the stream held reached the file, and the stream no longer points at it
    QFile written(cwd.filePath(QStringLiteral("meas_log.csv")));
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(written.readAll().startsWith("header\n"));
    QVERIFY(!p.logStream() || !p.logStream()->device());
}

void TestLivePaths::dataPathBoxDoesNotBlock_data()
{
    QTest::addColumn<bool>("air");
    // "missing" names a folder under the temporary directory that is never created, so the file
    // cannot be made there.
    QTest::addColumn<QString>("exportFolder"); // below the test's folder; "-" for none set
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    for (const bool air : {false, true}) {
        const char *path = air ? "air link, " : "direct, ";
        QTest::addRow("%sno export folder", path) << air << "-"
                                                  << "Export path"
                                                  << "No export path defined!";
        QTest::addRow("%sexport folder missing", path) << air << "missing"
                                                       << "Error"
                                                       << "Cannot create file to save data!";
    }
}

// Logged records that cannot be written: the window keeps showing each record as it comes, one box
// tells of it without holding the records back, and writing starts once there is a folder.
void TestLivePaths::dataPathBoxDoesNotBlock()
{
    QFETCH(bool, air);
    QFETCH(QString, exportFolder);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QTemporaryDir out;
    MainWindowProbe p(*w);
    p.exportPath() = exportFolder == "-" ? QString() : out.filePath(exportFolder);
    // a box run in a nested loop would hold the first record until someone closes it
    bool closedByForce = false;
    // If a box ran its own event loop, send() would not return until this timer closed the box
    // after 5 s. closedByForce would then fail the test.
    QTimer::singleShot(5000, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            closedByForce = true;
            modal->close();
        }
    });
    for (int id = 1; id <= 3; ++id) {
        send(air, id);
        // Each record must be taken at once, even while the box is open.
        QCOMPARE(p.lastMeasId(), id);
    }
    QVERIFY(!closedByForce);
    QCOMPARE(w->findChild<GraphsWidget *>(QStringLiteral("graphs"))->getDrHistory().size(), 3);
    QList<QMessageBox *> boxes;
    for (QMessageBox *box : w->findChildren<QMessageBox *>()) {
        if (box->isVisible()) {
            boxes << box;
        }
    }
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0]->windowTitle(), title);
    QCOMPARE(boxes[0]->text(), text);
    // Records 1 to 3 arrived with nowhere to write, and none of them are saved later.
    QVERIFY(filesUnder(out.path()).isEmpty());

    boxes[0]->close();
    QVERIFY(QDir().mkpath(out.filePath("later")));
    p.exportPath() = out.filePath("later");
    // Once a writable folder is set, the next logged record opens the log. The file holds the
    // header and record 4 only: 2 lines.
    send(air, 4);
    const QStringList logs = filesUnder(out.path()).filter("meas_log.csv");
    QCOMPARE(logs.size(), 1);
    const QStringList written = lines(out.filePath(logs[0]));
    QCOMPARE(written.size(), 2);
    QVERIFY(written[1].startsWith("4;"));
}

// A burst of records into the shown window: at the next frame the table, the plots and the map show
// the newest one.
void TestLivePaths::burstEndsOnNewest_data()
{
    QTest::addColumn<QString>("styleSheet");
    QTest::newRow("plain") << QString();
    QTest::newRow("dark style sheet")
        << QStringLiteral(T640H_SOURCE_DIR "/resources/stylesheets/stylesheet_dark.qss");
}

void TestLivePaths::burstEndsOnNewest()
{
    QFETCH(QString, styleSheet);
    QFile sheet(styleSheet);
    if (!styleSheet.isEmpty()) {
        QVERIFY(sheet.open(QIODevice::ReadOnly));
    }
    // An empty path leaves the file unopened, and an empty style sheet is applied. The guard below
    // restores the plain sheet even when a check fails and returns early.
    qApp->setStyleSheet(QString::fromUtf8(sheet.isOpen() ? sheet.readAll() : QByteArray()));
    const auto plainAgain = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // Each record changes the dose rate, latitude and channel 10 with its number, so the newest
    // record (300) can be told apart in every view. Each latitude is distinct, so all 300 points
    // stay on the map track.
    for (int id = 1; id <= 300; ++id) {
        auto r = detectorRecord();
        r->measId = uint32_t(id);
        r->doseRate = float(id);
        r->latitude = 49.6 + id * 1e-4;
        r->spect1.spectrum[10] = quint16(id);
        w->OnSpectrumData(r);
    }
    // Waiting three frame periods gives the redraw at least one frame in which to show the newest
    // record.
    QTest::qWait(3 * 1000 / FrameRedraw::framesPerSecond());
    QCOMPARE(tableTexts().at(6), QStringLiteral("300"));
    auto *graphs = w->findChild<GraphsWidget *>(QStringLiteral("graphs"));
    QCOMPARE(graphs->getDrHistory().last(), 300.0);
    auto *dr = w->findChild<QCustomPlot *>(QStringLiteral("graphDR"));
    QCOMPARE(dr->graph(0)->data()->at(0)->value, 300.0); // newest at x = 0
    auto *spect = w->findChild<QCustomPlot *>(QStringLiteral("graphSpect"));
    QCOMPARE(spect->graph(0)->data()->at(10)->value, 300.0);
    auto *map = w->findChild<TMapView *>(QStringLiteral("MapView"));
    QCOMPARE(map->getTrackLen(), 300);
    // what the screen shows of the table, repainted a changed cell at a time, is the table painted whole
    QWidget *cells = w->findChild<QTableWidget *>(QStringLiteral("tableStatus"))->viewport();
    const QImage shown = onScreen(cells);
    QVERIFY(!shown.isNull());
    QCOMPARE(shown.convertToFormat(QImage::Format_RGB32),
             cells->grab().toImage().convertToFormat(QImage::Format_RGB32));
}

// Minimised, the window draws nothing but takes and writes every logged record.
void TestLivePaths::minimisedWindowLogsEverything()
{
    QTemporaryDir out;
    MainWindowProbe p(*w);
    p.exportPath() = out.path();
    w->showMinimized();
    for (int id = 1; id <= 50; ++id) {
        send(false, id);
    }
    QTest::qWait(3 * 1000 / FrameRedraw::framesPerSecond());
    // fillCommon sets group 7, so the log goes to "group00007". 51 lines are the header plus the
    // 50 records.
    const QStringList written = lines(out.filePath(QStringLiteral("group00007/meas_log.csv")));
    QCOMPARE(written.size(), 51);
    QVERIFY(written.last().startsWith(QStringLiteral("50;")));
    // The table, although not drawn while minimised, still ends on record 50.
    QCOMPARE(tableTexts().at(6), QStringLiteral("50"));
}

void TestLivePaths::backgroundAcquisitionTakesRecords()
{
    MainWindowProbe p(*w);
    // With the background acquisition on and its count at 3, the record is taken by the
    // acquisition. It reaches neither the storage, the table nor the dose-rate history.
    p.bgAcquiring() = true;
    p.bgCount() = 3;
    w->OnSpectrumData(detectorRecord());
    QCOMPARE(p.storage().count(), 0);
    QVERIFY(tableTexts().at(0).isEmpty());
    QCOMPARE(w->findChild<GraphsWidget *>(QStringLiteral("graphs"))->getDrHistory().size(), 0);
}

void TestLivePaths::storageKeepsNewest()
{
    // A capacity of 3 with five records added keeps the newest three, oldest first: 3, 4 and 5.
    // The oldest is dropped on each add past the limit.
    Storage storage(nullptr, 3);
    auto r = detectorRecord();
    for (uint32_t id = 1; id <= 5; ++id) {
        r->measId = id;
        storage.add(*r);
    }
    QCOMPARE(storage.count(), 3);
    const std::vector<M40_spect16d> held = storage.data();
    QCOMPARE(held.size(), size_t(3));
    QCOMPARE(held[0].measId, 3u);
    QCOMPARE(held[2].measId, 5u);
    // A default-constructed storage holds up to 3600 records.
    QCOMPARE(Storage().capacity(), 3600);
}

QTEST_MAIN(TestLivePaths)
#include "tst_live_paths.moc"
