// The dose-rate alarm: its levels and hysteresis on their own, then in the real window fed by the
// unit simulator replaying a flight whose dose rate crosses both levels, with "alarms.csv" beside the
// log, the acknowledgement, loaded data, the settings and a machine without audio.
#include <QCheckBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QtTest>

#include "../common/unit_simulator.h"

#include "../common/file_chooser.h"
#include "app_identity.h"
#include "graphs_widget.h"
#include "m40_comm.h"
#include "main_window_probe.h"
#include "recorded_files.h"
#include "settings_dialog.h"

namespace
{

const int Wait = 20000;

// One pass of the replayed flight (it loops): calm, a warning that hovers at its level, the alarm,
// calm long enough to re-arm both levels.
const double Flight[] = {100, 100, 600, 650, 590, 620, 1200, 1100, 100, 100, 100, 100, 100, 100, 100, 100};

QString replayCsv()
{
    QString csv = "Lat_deg;Lon_deg;DosG_nGyph;Galt_m;GPSFix;Epoch_sec;spc_ch001\n";
    int i = 0;
    for (double dose : Flight) {
        csv +=
            QString("49.6%1;6.1%1;%2;400;1;%3;5\n").arg(i, 2, 10, QChar('0')).arg(dose).arg(1551776647 + i);
        ++i;
    }
    return csv;
}

AlarmSettings levels(double margin = 10)
{
    AlarmSettings a;
    a.enabled = true;
    a.warningLevel = 500;
    a.alarmLevel = 1000;
    a.rearmMarginPercent = margin;
    return a;
}

} // namespace

class TestDoseAlarm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hysteresis_data();
    void hysteresis();
    void acknowledgeAndReset();
    void liveFlight();
    void loadedDataRaiseNothing();
    void settingsRoundTrip();

private:
    QTemporaryDir dir;
};

void TestDoseAlarm::initTestCase()
{
    t640hSetIdentity();
    QSettings().clear();
}

void TestDoseAlarm::hysteresis_data()
{
    QTest::addColumn<QList<double>>("rates");
    QTest::addColumn<double>("margin");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("hovering at the level fires once")
        << QList<double>{400, 500, 480, 510, 460, 505} << 10.0 << QStringList{"warning crossed at 500"};
    QTest::newRow("re-armed after three below the margin")
        << QList<double>{600, 440, 440, 440, 600} << 10.0
        << QStringList{"warning crossed at 600", "warning cleared at 440", "warning crossed at 600"};
    QTest::newRow("a record inside the margin restarts the count")
        << QList<double>{600, 440, 440, 460, 440, 440, 600} << 10.0 << QStringList{"warning crossed at 600"};
    QTest::newRow("a wider margin") << QList<double>{600, 440, 440, 440, 600} << 20.0
                                    << QStringList{"warning crossed at 600"};
    QTest::newRow("no margin") << QList<double>{600, 499, 499, 499, 500} << 0.0
                               << QStringList{"warning crossed at 600", "warning cleared at 499",
                                              "warning crossed at 500"};
    QTest::newRow("a jump fires both") << QList<double>{100, 2000, 100, 100, 100} << 10.0
                                       << QStringList{"warning crossed at 2000", "alarm crossed at 2000",
                                                      "warning cleared at 100", "alarm cleared at 100"};
    QTest::newRow("not a number is passed over")
        << QList<double>{qQNaN(), qInf(), 100} << 10.0 << QStringList{};
}

void TestDoseAlarm::hysteresis()
{
    QFETCH(QList<double>, rates);
    QFETCH(double, margin);
    QFETCH(QStringList, events);
    DoseAlarm alarm;
    alarm.setSettings(levels(margin));
    QStringList seen;
    connect(&alarm, &DoseAlarm::crossed, [&](DoseAlarm::Level l, double r, quint32) {
        seen << QString("%1 crossed at %2").arg(DoseAlarm::levelName(l)).arg(r);
    });
    connect(&alarm, &DoseAlarm::cleared, [&](DoseAlarm::Level l, double r, quint32) {
        seen << QString("%1 cleared at %2").arg(DoseAlarm::levelName(l)).arg(r);
    });
    quint32 id = 0;
    for (double r : rates) {
        alarm.feed(r, ++id);
    }
    QCOMPARE(seen, events);
}

// Acknowledging silences until the next crossing while the level stays shown; a reset (the link
// gone) ends both; an alarm that is off never fires.
void TestDoseAlarm::acknowledgeAndReset()
{
    DoseAlarm alarm;
    alarm.feed(5000, 1);
    QCOMPARE(alarm.activeLevel(), DoseAlarm::None);
    alarm.setSettings(levels());
    alarm.feed(600, 2);
    QVERIFY(alarm.sounding());
    alarm.acknowledge();
    QVERIFY(!alarm.sounding());
    QCOMPARE(alarm.activeLevel(), DoseAlarm::Warning);
    alarm.feed(700, 3);
    QVERIFY(!alarm.sounding());
    alarm.feed(1500, 4);
    QVERIFY(alarm.sounding());
    QCOMPARE(alarm.activeLevel(), DoseAlarm::Alarm);
    alarm.reset();
    QVERIFY(!alarm.sounding());
    QCOMPARE(alarm.activeLevel(), DoseAlarm::None);
    // armed again: the same rate fires at once
    QSignalSpy crossed(&alarm, &DoseAlarm::crossed);
    alarm.feed(1500, 5);
    QCOMPARE(crossed.count(), 2);
}

// The window connected to the simulator replaying the flight twice over: each level fires once per
// pass, the indication and the Acknowledge button follow, Space acknowledges, and "alarms.csv"
// beside the log holds every event in order.
void TestDoseAlarm::liveFlight()
{
    T640H_REQUIRE_SIMULATOR();
    const QString replay = dir.filePath("flight.csv");
    {
        QFile f(replay);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(replayCsv().toLatin1());
    }
    QTemporaryDir out;
    SimulatedUnit sim;
    // slow enough that each step below happens between the records it is meant to fall between,
    // sanitizers and all
    QVERIFY(sim.start("detector", "tcp", {"--replay", replay, "--rate", "5"}));
    MainWindow w;
    w.show();
    MainWindowProbe p(w);
    p.exportPath() = out.path();
    p.alarm().setSettings(levels());
    p.connectionString() = sim.connString;
    w.OnBtnConnectClicked();
    QTRY_COMPARE_WITH_TIMEOUT(p.connState(), int(MainWindow::Connected), Wait);
    QTest::mouseClick(w.findChild<QPushButton *>("btnLogging"), Qt::LeftButton);

    auto *label = w.findChild<QLabel *>("lblAlarm");
    auto *acknowledge = w.findChild<QPushButton *>("btnAcknowledge");
    QTRY_VERIFY_WITH_TIMEOUT(label->isVisible() && p.alarm().activeLevel() == DoseAlarm::Warning, Wait);
    QVERIFY(label->text().startsWith("WARNING"));
    QVERIFY(acknowledge->isVisible());
    QVERIFY(p.alarmTone().isSounding());
    // the connection state itself is shown as always
    QCOMPARE(w.findChild<QLabel *>("lblStatus")->text(), QStringLiteral("Connected"));
    QTest::mouseClick(acknowledge, Qt::LeftButton);
    QVERIFY(!p.alarmTone().isSounding());
    QVERIFY(!acknowledge->isVisible());
    QVERIFY(label->isVisible());
    const QString screenshots = qEnvironmentVariable("T640H_SCREENSHOT_DIR");
    QTRY_VERIFY_WITH_TIMEOUT(p.alarm().activeLevel() == DoseAlarm::Alarm, Wait);
    if (!screenshots.isEmpty()) {
        w.grab().save(screenshots + "/alarm.png");
    }
    QVERIFY(label->text().startsWith("ALARM"));
    QVERIFY(p.alarmTone().isSounding());
    QTest::keyClick(&w, Qt::Key_Space);
    QVERIFY(!p.alarmTone().isSounding());
    QTRY_VERIFY_WITH_TIMEOUT(!label->isVisible(), Wait);

    // the second pass fires the warning again, then the unit stops recording
    QTRY_VERIFY_WITH_TIMEOUT(p.alarm().activeLevel() == DoseAlarm::Warning, Wait);
    const QString log = p.logFile()->fileName();
    QTest::mouseClick(w.findChild<QPushButton *>("btnLogging"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!p.logFile(), Wait);
    // a link lost while a level is active ends the tone and the indication
    sim.kill();
    QTRY_COMPARE_WITH_TIMEOUT(p.connState(), int(MainWindow::Disconnected), Wait);
    QVERIFY(!p.alarmTone().isSounding());
    QVERIFY(!label->isVisible());

    const QStringList events = lines(QFileInfo(log).path() + "/alarms.csv");
    QCOMPARE(events.value(0), QStringLiteral("Time;ID;DoseRate[nGy/hr];Level;Event"));
    QStringList kinds;
    for (const QString &line : events.mid(1)) {
        const QStringList f = line.split(';');
        QCOMPARE(f.size(), 5);
        QVERIFY(QDateTime::fromString(f[0], "dd/MM/yyyy HH:mm:ss").isValid());
        kinds << f[3] + " " + f[4] + (f[4] == "acknowledged" ? QString() : " " + f[2]);
    }
    QCOMPARE(kinds, (QStringList{"warning crossed 600", "warning acknowledged", "alarm crossed 1200",
                                 "alarm acknowledged", "warning cleared 100", "alarm cleared 100",
                                 "warning crossed 600"}));
    // the measurement numbers are those of the log's lines at those rates
    const QStringList logLines = lines(log);
    const QString crossedId = events.value(1).section(';', 1, 1);
    QVERIFY(logLines.filter(QRegularExpression("^" + crossedId + ";.*;600;")).size() == 1);
}

// Loading a recorded group whose dose rate is far above both levels raises nothing.
void TestDoseAlarm::loadedDataRaiseNothing()
{
    QTemporaryDir group;
    QFile log(group.filePath("meas_log.csv"));
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.write(
        "ID;GroupID;Date;Time;Stabilized;Latitude;Longitude;Altitude[m];DoseRate[nGy/hr];Bar. altitude\n"
        "1;7;05/03/2019;09:04:07;2;49.6;6.1;400;90000;400\n"
        "2;7;05/03/2019;09:04:08;2;49.6;6.1;400;95000;400\n");
    log.close();
    MainWindow w;
    MainWindowProbe p(w);
    p.alarm().setSettings(levels());
    QSignalSpy changed(&p.alarm(), &DoseAlarm::stateChanged);
    QTimer::singleShot(0, [&] {
        auto *chooser = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        QVERIFY(chooser);
        answerFileChooser(chooser, group.path());
    });
    w.loadDataFromFile();
    QCOMPARE(w.findChild<GraphsWidget *>("graphs")->getDrHistory().size(), 2);
    QCOMPARE(changed.count(), 0);
    QVERIFY(!w.findChild<QLabel *>("lblAlarm")->isVisible());
}

// The "Alarm" page edits the settings; they survive a restart of the window; a damaged value falls
// back to its default.
void TestDoseAlarm::settingsRoundTrip()
{
    {
        MainWindow w;
        MainWindowProbe p(w);
        QCOMPARE(p.alarm().settings().enabled, false);
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<SettingsDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            dialog->findChild<QCheckBox *>("check_alarm")->setChecked(true);
            dialog->findChild<QDoubleSpinBox *>("spinbox_warning")->setValue(250.5);
            dialog->findChild<QDoubleSpinBox *>("spinbox_alarm")->setValue(2000);
            dialog->findChild<QSpinBox *>("spinbox_margin")->setValue(15);
            const QString screenshots = qEnvironmentVariable("T640H_SCREENSHOT_DIR");
            if (!screenshots.isEmpty()) {
                dialog->findChild<QTabWidget *>("tabWidget")->setCurrentIndex(3);
                dialog->grab().save(screenshots + "/settings_alarm.png");
            }
            QTest::mouseClick(dialog->findChild<QPushButton *>("btn_ok"), Qt::LeftButton);
        });
        w.OnBtnSettingsClicked();
        QCOMPARE(p.alarm().settings().warningLevel, 250.5);
        w.close();
    }
    {
        MainWindow w;
        const AlarmSettings a = MainWindowProbe(w).alarm().settings();
        QVERIFY(a.enabled);
        QCOMPARE(a.warningLevel, 250.5);
        QCOMPARE(a.alarmLevel, 2000.0);
        QCOMPARE(a.rearmMarginPercent, 15.0);
    }
    QSettings().setValue("AlarmLevel", "loud");
    QSettings().setValue("AlarmRearmMargin", -5);
    MainWindow w;
    const AlarmSettings a = MainWindowProbe(w).alarm().settings();
    QCOMPARE(a.alarmLevel, AlarmSettings().alarmLevel);
    QCOMPARE(a.rearmMarginPercent, AlarmSettings().rearmMarginPercent);
}

QTEST_MAIN(TestDoseAlarm)
#include "tst_dose_alarm.moc"
