// The window's settings, parameter and distance handlers, in-process with the real map view,
// graphs panel and dialogs.
#include <QGraphicsView>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>

#include <cmath>

#include "app_identity.h"
#include "graphs_widget.h"
#include "main_window_probe.h"
#include "map_view.h"
#include "modal_script.h"

namespace
{

// The map image from the source tree. initTestCase skips every test when it is absent, because
// settingsApplied and distanceMeasurement load it.
const QString demoMap = QStringLiteral(T640H_SOURCE_DIR "/resources/maps/luxembourg.png");

// Looks a child up by object name and ends the whole run through qFatal when none exists. A
// renamed widget then fails loudly instead of handing the caller a null pointer.
template <typename T> T *child(QObject *parent, const char *name)
{
    T *widget = parent->findChild<T *>(QString::fromLatin1(name));
    if (!widget) {
        qFatal("no widget %s", name);
    }
    return widget;
}

// Text of column 0 in the given row of tableSelected, or an empty string when that cell has no
// item. A compare against "-" therefore tells a cleared row from a missing one.
QString selected(MainWindow &w, int row)
{
    QTableWidgetItem *item = child<QTableWidget>(&w, "tableSelected")->item(row, 0);
    return item ? item->text() : QString();
}

// Builds a ModalScript handler that presses the named button of the dialog it receives. Only the
// pointer is captured, so the name must outlive the handler, as the string literals used here do.
ModalScript::Handler click(const char *button)
{
    return [button](QDialog *d) { child<QPushButton>(d, button)->click(); };
}

} // namespace

class TestWindowSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void settingsApplied_data();
    void settingsApplied();
    void cancelAfterClearData();
    void selectedPoint_data();
    void selectedPoint();
    void distanceMeasurement();
    void parametersButton_data();
    void parametersButton();

private:
    // Working folder made current in initTestCase. scale_factor.ini is written there, and
    // settingsApplied reads it back by path.
    QTemporaryDir cwd;
};

void TestWindowSettings::initTestCase()
{
    // The folder must be current before any MainWindow exists, since the scale file is checked at
    // cwd's path.
    QVERIFY(cwd.isValid());
    QVERIFY(QDir::setCurrent(cwd.path())); // scale_factor.ini goes here
    t640hSetIdentity();
    if (!QFile::exists(demoMap)) {
        QSKIP("the demo map is missing");
    }
}

void TestWindowSettings::init()
{
    // Runs before every test function and every data row, so saved TrackR, MapPath or thresholds
    // never leak from one case into the next. cancelAfterClearData relies on this to find no
    // TrackR.
    QSettings().clear();
}

void TestWindowSettings::settingsApplied_data()
{
    QTest::addColumn<QString>("exportDir");
    QTest::addColumn<QString>("map");
    QTest::addColumn<bool>("mapChanged");
    QTest::newRow("export folder only") << "/data/elsewhere"
                                        << "" << false;
    // Setting a map replaces the map. That drops the track point added below and gives the view a
    // projection; changing only the export folder does neither.
    QTest::newRow("map file") << "" << demoMap << true;
}

void TestWindowSettings::settingsApplied()
{
    QFETCH(QString, exportDir);
    QFETCH(QString, map);
    QFETCH(bool, mapChanged);

    MainWindow w;
    MainWindowProbe p(w);
    auto *view = child<TMapView>(&w, "MapView");
    // The track length tells whether applying reloaded the map. It stays 1 when only the export
    // folder changed and becomes 0 when the map changed.
    view->addTrackPoint(49.6, 6.1, 300, 100);
    ModalScript script({[&](QDialog *d) {
        child<QLineEdit>(d, "edit_export")->setText(exportDir);
        child<QLineEdit>(d, "edit_map")->setText(map);
        child<QLineEdit>(d, "edit_radius")->setText("7.5");
        child<QSpinBox>(d, "spinbox_history")->setValue(120);
        child<QSpinBox>(d, "spinbox_scale")->setValue(150);
        // A fresh window has five thresholds (cancelAfterClearData counts five). One add gives the
        // six saved as TrackCount, with 100001 as the new last value.
        child<QPushButton>(d, "btn_spots_add")->click();
        child<QPushButton>(d, "btn_ok")->click();
    }});
    w.OnBtnSettingsClicked();

    // ModalScript records each dialog it handled as class and title. Exactly one entry means
    // pressing OK opened no message box.
    QCOMPARE(script.seen, QStringList{"SettingsDialog: Settings"});
    QCOMPARE(view->getTrackLen(), mapChanged ? 0 : 1);
    QCOMPARE(view->hasProjection(), mapChanged);
    QCOMPARE(p.mapPath(), map);
    QCOMPARE(p.exportPath(), exportDir);
    QCOMPARE(p.trackR(), 7.5);
    QCOMPARE(p.graphHistory(), 120);
    QCOMPARE(p.interfaceScale(), 150);
    QCOMPARE(p.trackThresholds().last(), 100001.0);
    QCOMPARE(child<GraphsWidget>(&w, "graphs")->getMaxHistory(), 120);
    // saved at once
    QSettings settings;
    QCOMPARE(settings.value("ExportPath").toString(), exportDir);
    QCOMPARE(settings.value("MapPath").toString(), map);
    QCOMPARE(settings.value("TrackR").toDouble(), 7.5);
    QCOMPARE(settings.value("TrackCount").toInt(), 6);
    // The interface scale goes to the ini file in the working folder, not into the default
    // QSettings store.
    QCOMPARE(QSettings(cwd.filePath("scale_factor.ini"), QSettings::IniFormat).value("ScaleFactor").toInt(),
             150);
}

void TestWindowSettings::cancelAfterClearData()
{
    MainWindow w;
    MainWindowProbe p(w);
    auto *view = child<TMapView>(&w, "MapView");
    view->addTrackPoint(49.6, 6.1, 300, 100);
    ModalScript script({[&](QDialog *d) {
        child<QPushButton>(d, "btnClearData")->click();
        child<QLineEdit>(d, "edit_radius")->setText("7.5");
        child<QLineEdit>(d, "edit_map")->setText(demoMap);
        child<QSpinBox>(d, "spinbox_history")->setValue(120);
        child<QPushButton>(d, "btn_spots_delete")->click();
        child<QPushButton>(d, "btn_cancel")->click();
    }});
    w.OnBtnSettingsClicked();

    QCOMPARE(script.seen.size(), 1);
    QCOMPARE(view->getTrackLen(), 0); // the command acted at once
    // Zero radius, no map, history 300 and five thresholds are a fresh window's values. Each one
    // shows that Cancel discarded the matching edit, although the data had already been cleared.
    QCOMPARE(p.trackR(), 0.0);
    QCOMPARE(p.mapPath(), QString());
    QCOMPARE(p.graphHistory(), 300);
    QCOMPARE(p.trackThresholds().size(), 5);
    QVERIFY(!view->hasProjection());
    QVERIFY(!QSettings().contains("TrackR"));
}

void TestWindowSettings::selectedPoint_data()
{
    QTest::addColumn<double>("altitude");
    QTest::addColumn<int>("found");
    QTest::addColumn<QStringList>("rows");
    // 49.6 and 6.1 print as 49° 36' and 6° 6' (0.6 × 60 = 36, 0.1 × 60 = 6). 123.456 is shown with
    // one decimal as 123.5, and a NaN altitude shows as "-".
    QTest::newRow("track point") << 300.0 << 1
                                 << QStringList{"49\u00b0 36' 0.0\" N", "6\u00b0 6' 0.0\" E", "300m",
                                                "123.5"};
    QTest::newRow("no altitude") << double(NAN) << 1
                                 << QStringList{"49\u00b0 36' 0.0\" N", "6\u00b0 6' 0.0\" E", "-", "123.5"};
    // With found == 0 every row reads "-", whatever coordinates are passed.
    QTest::newRow("nothing found") << 300.0 << 0 << QStringList{"-", "-", "-", "-"};
}

void TestWindowSettings::selectedPoint()
{
    QFETCH(double, altitude);
    QFETCH(int, found);
    QFETCH(QStringList, rows);
    MainWindow w;
    w.OnPointSelect(49.6, 6.1, altitude, 123.456, found);
    for (int row = 0; row < rows.size(); ++row) {
        QCOMPARE(selected(w, row), rows[row]);
    }
    // Row 4 stays "-" in every case, since no distance was measured.
    QCOMPARE(selected(w, 4), QString("-"));
}

// Both points picked at one place on the map; while a pick waits for its click, the click neither
// pans the map nor selects the track point under it.
void TestWindowSettings::distanceMeasurement()
{
    MainWindow w;
    // Mouse clicks need an exposed window, so the window is shown and the test waits for exposure.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *view = child<TMapView>(&w, "MapView");
    view->loadAll(demoMap);
    view->setTrackR(20);
    view->createScene();
    // The viewport centre is converted to world coordinates, so the track point is placed exactly
    // under the position the clicks below use.
    const QPoint at = view->viewport()->rect().center();
    const QPointF scene = view->mapToScene(at);
    double latitude = 0, longitude = 0;
    view->convToWorld(scene.x(), scene.y(), &latitude, &longitude);
    view->addTrackPoint(latitude, longitude, 250, 55);
    view->createScene();
    // Rebuilding the scene must not scroll the view; otherwise `at` would no longer land on the
    // track point.
    QCOMPARE(view->mapToScene(at), scene);

    QStringList during;
    // Records rows 3, 4 and 5 and whether the view is in NoDrag at the moment a dialog opens.
    const auto note = [&](QDialog *) {
        during << QString("%1|%2|%3|%4")
                      .arg(selected(w, 3), selected(w, 4), selected(w, 5))
                      .arg(view->dragMode() == QGraphicsView::NoDrag ? "still" : "pans");
    };
    // Handlers run in order for successive dialogs. The first picks Point 1, the next two note the
    // state then pick Point 2 or Exit, and the fourth, reached by the second OnBtnDistanceClicked,
    // notes the state then presses Clear.
    ModalScript script({click("btn_point1"),
                        [&](QDialog *d) {
                            note(d);
                            click("btn_point2")(d);
                        },
                        [&](QDialog *d) {
                            note(d);
                            click("btn_exit")(d);
                        },
                        [&](QDialog *d) {
                            note(d);
                            click("btn_clear")(d);
                        }});
    w.OnBtnDistanceClicked();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    // Both picks at one place give 0.0m and 0.0deg. Row 3 stays "-" because the click did not
    // select the track point, and the view stayed in NoDrag.
    QCOMPARE(during, (QStringList{"-|0.0m|0.0deg|still", "-|0.0m|0.0deg|still"}));
    QCOMPARE(view->scaleGetDistance(), 0.0);

    // after "Exit" a click selects the track point again and may pan
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(view->dragMode(), QGraphicsView::ScrollHandDrag);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
    // The release selects the point added above: row 3 shows its 55 as "55.0" and row 2 its
    // altitude 250 as "250m".
    QCOMPARE(selected(w, 3), QString("55.0"));
    QCOMPARE(selected(w, 2), QString("250m"));

    // "Clear" empties the distance rows
    w.OnBtnDistanceClicked();
    QCOMPARE(script.seen.size(), 4);
    // The fourth dialog opened with the track point still selected and the earlier 0.0m
    // measurement still shown; Clear then reset both distance rows.
    QCOMPARE(during.last(), QString("55.0|0.0m|0.0deg|still"));
    QCOMPARE(selected(w, 4), QString("-"));
    QCOMPARE(selected(w, 5), QString("-"));
}

void TestWindowSettings::parametersButton_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("stores");
    // Only the detector row opens ParamsDialog. With that dialog accepted, exactly one frame with
    // code 8202 reaches the unit; the other rows show an error and send nothing.
    QTest::newRow("not connected") << ""
                                   << "QMessageBox: Error: Device not connected!" << 0;
    QTest::newRow("ground modem") << "modem"
                                  << "QMessageBox: Error: Incompatible device!" << 0;
    QTest::newRow("detector") << "detector"
                              << "ParamsDialog: Params" << 1;
}

void TestWindowSettings::parametersButton()
{
    QFETCH(QString, mode);
    QFETCH(QString, shown);
    QFETCH(int, stores);

    // Declared before the window, so the window is destroyed first and the unit outlives it.
    SimulatedUnit unit;
    MainWindow w;
    MainWindowProbe p(w);
    if (!mode.isEmpty()) {
        QVERIFY2(unit.start(mode, "tcp"), "the unit simulator did not start");
        p.connectionString() = unit.connString;
        w.OnBtnConnectClicked();
        // Waits up to 5 s for the connection to come up.
        QTRY_COMPARE_WITH_TIMEOUT(p.connState(), int(MainWindow::Connected), 5000);
    }
    ModalScript script({ModalScript::accept()});
    w.OnBtnParamsClicked();
    QCOMPARE(script.seen, QStringList{shown});

    int stored = 0;
    for (const QJsonObject &frame : readJournal(unit.journal)) {
        // Counts frames the simulator journaled as received with code 8202.
        stored += frame.value("dir").toString() == "rx" && frame.value("code").toInt() == 8202;
    }
    QCOMPARE(stored, stores);
    if (mode == "modem") {
        // An incompatible modem ends up disconnected; the test waits up to 5 s for that.
        QTRY_COMPARE_WITH_TIMEOUT(p.connState(), int(MainWindow::Disconnected), 5000);
    }
}

QTEST_MAIN(TestWindowSettings)
#include "tst_window_settings.moc"
