// Pictures of the window connected to the simulated unit after some logged records, and of the
// connect dialog listing it; kept in the build folder (artifacts/) to be looked at.
#include <QListWidget>
#include <QPushButton>
#include <QResource>
#include <QSettings>
#include <QTableWidget>
#include <QtTest>

#include "../common/unit_simulator.h"

#include "app_identity.h"
#include "connect_dialog.h"
#include "main_window_probe.h"
#include "map_view.h"
#include "mxx_seeker.h"

// Each run starts from a fresh working folder, cleared settings and a registered resource file,
// then drives one real MainWindow against the simulated unit and saves its pictures under
// artifacts.
class TestScreenshot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void connectedWindow();

private:
    // Becomes the current directory, so files the window writes relative to it land in a folder
    // that QTemporaryDir removes when the test object is destroyed.
    QTemporaryDir cwd;
    QTemporaryDir exportDir;
    QDir artifacts{QStringLiteral(T640H_BINARY_DIR "/artifacts")};
};

void TestScreenshot::initTestCase()
{
    T640H_REQUIRE_SIMULATOR();
    QVERIFY(QDir::setCurrent(cwd.path()));
    t640hSetIdentity();
    QVERIFY(QResource::registerResource(QStringLiteral(T640H_BINARY_DIR "/data/res.dat")));
    QVERIFY(artifacts.mkpath(QStringLiteral(".")));
    QSettings settings;
    // Clearing first drops values left by earlier runs, so only the four values set below differ
    // from the defaults.
    settings.clear();
    settings.setValue(QStringLiteral("MapPath"),
                      QStringLiteral(T640H_SOURCE_DIR "/resources/maps/luxembourg.png"));
    settings.setValue(QStringLiteral("ExportPath"), exportDir.path());
    settings.setValue(QStringLiteral("TrackR"), 8.0);
    settings.setValue(QStringLiteral("GraphHistory"), 120);
}

void TestScreenshot::connectedWindow()
{
    SimulatedUnit sim;
    QVERIFY(sim.start(
        QStringLiteral("detector"), QStringLiteral("tcp"),
        {QStringLiteral("--rate"), QStringLiteral("25"), QStringLiteral("--seed"), QStringLiteral("7")}));
    qputenv("LIBCOMM_TCP_DEVICES", sim.connString.mid(4).toLatin1());

    MainWindow w;
    MainWindowProbe p(w);
    w.resize(1500, 950);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // the dialog as a new user meets it: the simulated unit listed
    p.seeker()->emitDeviceUSBListChanged();
    auto *list = p.connectDialog()->findChild<QListWidget *>(QStringLiteral("listUSB"));
    // QTRY_COMPARE keeps processing events until the list holds exactly the one unit named by the
    // environment variable.
    QTRY_COMPARE(list->count(), 1);
    list->setCurrentRow(0);
    p.connectDialog()->show();
    QVERIFY(p.connectDialog()->grab().save(artifacts.filePath(QStringLiteral("connect_dialog.png"))));
    p.connectDialog()->hide();

    // The connection string is written through the probe instead of being picked in the dialog,
    // which was only shown for the picture.
    p.connectionString() = sim.connString;
    w.findChild<QPushButton *>(QStringLiteral("btnConnect"))->click();
    // The logging button is used as the sign that the link is up; the wait can take up to 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(w.findChild<QPushButton *>(QStringLiteral("btnLogging"))->isEnabled(), 10000);
    w.findChild<QPushButton *>(QStringLiteral("btnLogging"))->click();
    auto *map = w.findChild<TMapView *>(QStringLiteral("MapView"));
    // Up to 20 s is allowed for the map track to reach 60 points, so the picture shows a drawn
    // track.
    QTRY_VERIFY_WITH_TIMEOUT(map->getTrackLen() >= 60, 20000);

    const QString shot = artifacts.filePath(QStringLiteral("main_window.png"));
    QVERIFY(w.grab().save(shot));
    qInfo("screenshot: %s", qPrintable(shot));
    w.findChild<QPushButton *>(QStringLiteral("btnLogging"))->click();
}

QTEST_MAIN(TestScreenshot)
#include "tst_screenshot.moc"
