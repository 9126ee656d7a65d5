/*
 * Tests loading map sets into TMapView, converting between degrees and scene pixels, error
 * reporting and wheel zoom. initTestCase writes images, world files and projection files into a
 * temporary folder that every test then reads, and some tests add files of their own. Each test
 * builds a fresh view, and a ModalCatcher records the texts of any message boxes so a test can
 * require exactly the expected errors or none. The mapping comes from a world file (pixel size and
 * origin) together with a projection file, and either loadAll or loadCalFile plus loadProjFile
 * supplies both.
 */
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

#include "map_fixture.h"
#include "map_view.h"
#include "modal_catcher.h"

using namespace MapFixture;

// Loading map file sets, the conversions between degrees and map pixels, and zooming.
class TestMapView : public QObject
{
    Q_OBJECT

private:
    // Shared by every test and row, so a file written by one row is still there for the next
    // unless it is removed.
    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.filePath(name); }
    static QPointF toScene(const TMapView &view, double latitude, double longitude)
    {
        // Both start at 0, so if convToProj leaves them unset the result reads as (0, 0), which
        // loadFailures relies on.
        double x = 0;
        double y = 0;
        view.convToProj(latitude, longitude, &x, &y);
        return QPointF(x, y);
    }
    static void wheel(TMapView &view, int delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The event is sent synchronously at the viewport centre, and its vertical angle delta of
        // 120 is one notch of a standard mouse wheel.
        const QPointF at(view.viewport()->rect().center());
        QWheelEvent event(at, view.viewport()->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, delta),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.viewport(), &event);
    }

private slots:
    void initTestCase();
    void mapFileNaming_data();
    void mapFileNaming();
    void worldFileExample();
    void badWorldFileKeepsCalibration_data();
    void badWorldFileKeepsCalibration();
    void loadFailures();
    void demoMapRoundTripCoversSimulatorArea();
    void airborneRecordsLandOnTheirPixels();
    void wheelZoom();
};

void TestMapView::initTestCase()
{
    QVERIFY(dir.isValid());
    // one base name, every kind of image: only the suffix decides which side files belong to it
    QVERIFY(writeImage(path("area.JPG"), QSize(30, 20), "JPG"));
    QVERIFY(writeImage(path("area.png"), QSize(40, 30), "PNG"));
    QVERIFY(writeImage(path("area.jpeg"), QSize(50, 50), "JPG"));
    QVERIFY(writeImage(path("area.old.jpg"), QSize(60, 60), "JPG"));
    // With 2 degrees per pixel and origin (0, 0), the point 10 E, 10 S lands on scene (10 / 2, -10
    // / -2) = (5, 5) for area.JPG; the png's 4 degree pixels give (2.5, 2.5).
    QVERIFY(writeText(path("area.jgw"), worldFile(2, -2, 0, 0)));
    // The extra line must not stop the JPG set from loading, as the upper-case row checks with no
    // error.
    QVERIFY(writeText(path("area.jpr"), kLongLat + "\nignored second line\n"));
    QVERIFY(writeText(path("area.pgw"), worldFile(4, -4, 0, 0)));
    QVERIFY(writeText(path("area.ppr"), kLongLat + "\n"));
}

void TestMapView::mapFileNaming_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSizeF>("sceneSize");
    QTest::addColumn<QPointF>("scenePoint"); // of 10 E, 10 S
    QTest::newRow("upper-case JPG") << "area.JPG" << QSizeF(30, 20) << QPointF(5, 5);
    QTest::newRow("png") << "area.png" << QSizeF(40, 30) << QPointF(2.5, 2.5);
    // These rows expect nothing loaded: an empty scene, conversions that stay at the origin, and
    // no message box.
    QTest::newRow("jpeg is not a map") << "area.jpeg" << QSizeF(0, 0) << QPointF(0, 0);
    QTest::newRow("two dots") << "area.old.jpg" << QSizeF(0, 0) << QPointF(0, 0);
    QTest::newRow("no suffix") << "area" << QSizeF(0, 0) << QPointF(0, 0);
}

void TestMapView::mapFileNaming()
{
    QFETCH(QString, file);
    QFETCH(QSizeF, sceneSize);
    QFETCH(QPointF, scenePoint);
    ModalCatcher errors;
    TMapView view;
    view.loadAll(path(file));
    view.createScene();
    QCOMPARE(errors.texts, QStringList());
    QCOMPARE(view.sceneRect().size(), sceneSize);
    // Latitude -10, longitude 10 is the point 10 E, 10 S named in the column.
    QCOMPARE(toScene(view, -10, 10), scenePoint);
}

void TestMapView::worldFileExample()
{
    // a geographic map projection passes degrees through unchanged, so these are the projected
    // coordinates (110, 290) of the world-file example
    ModalCatcher errors;
    QVERIFY(writeText(path("example.pgw"), worldFile(2, -2, 100, 300)));
    QVERIFY(writeText(path("example.ppr"), kLongLat));
    TMapView view;
    view.loadCalFile(path("example.pgw"));
    view.loadProjFile(path("example.ppr"));
    // Scene (5, 5) maps to x = 100 + 5 * 2 = 110 and y = 300 + 5 * -2 = 290; the call takes
    // latitude first, so 290 comes before 110.
    QCOMPARE(toScene(view, 290, 110), QPointF(5, 5));
    double latitude = 0;
    double longitude = 0;
    view.convToWorld(5, 5, &latitude, &longitude);
    QCOMPARE(latitude, 290.0);
    QCOMPARE(longitude, 110.0);
    QCOMPARE(errors.texts, QStringList());
}

void TestMapView::badWorldFileKeepsCalibration_data()
{
    QTest::addColumn<QString>("content");
    // Each row damages the file a different way: a line short, a zero pixel size, text instead of
    // numbers, empty, or absent.
    QTest::newRow("five lines") << "3\n0\n0\n-3\n50\n";
    QTest::newRow("zero x pixel size") << "0\n0\n0\n-3\n50\n60\n";
    QTest::newRow("zero y pixel size") << "3\n0\n0\n0\n50\n60\n";
    QTest::newRow("not numbers") << "a\nb\nc\nd\ne\nf\n";
    QTest::newRow("empty") << "";
    QTest::newRow("missing") << QString();
}

void TestMapView::badWorldFileKeepsCalibration()
{
    QFETCH(QString, content);
    const QString bad = path("bad.pgw");
    // Removal is needed because the folder is shared: without it the "missing" row would find the
    // previous row's file.
    QFile::remove(bad);
    if (!content.isNull()) {
        QVERIFY(writeText(bad, content));
    }
    QVERIFY(writeText(path("good.pgw"), worldFile(2, -2, 100, 300)));
    QVERIFY(writeText(path("good.ppr"), kLongLat));
    ModalCatcher errors;
    TMapView view;
    view.loadCalFile(path("good.pgw"));
    view.loadProjFile(path("good.ppr"));
    // The good calibration is loaded first, so the check below proves a failed load leaves the
    // earlier mapping in place and reports exactly one message.
    view.loadCalFile(bad);
    QCOMPARE(errors.texts, QStringList({shown("Could not load calibration file!\n" + bad)}));
    QCOMPARE(toScene(view, 290, 110), QPointF(5, 5));
}

void TestMapView::loadFailures()
{
    QVERIFY(writeText(path("utm.ppr"), kUtm32));
    // 50 m pixels with the corner at 260000 E, 5565000 N; 49.6 N, 6.1 E must fall south-east of
    // that corner to give positive scene coordinates.
    QVERIFY(writeText(path("utm.pgw"), worldFile(50, -50, 260000, 5565000)));
    QVERIFY(writeText(path("broken.ppr"), "+proj=nonsense +zone=32\n"));
    ModalCatcher errors;
    TMapView view;
    view.loadCalFile(path("utm.pgw"));
    view.loadProjFile(path("utm.ppr"));
    const QPointF before = toScene(view, 49.6, 6.1);
    QVERIFY(before.x() > 0 && before.y() > 0);

    // a missing projection file keeps the projection we had
    view.loadProjFile(path("missing.ppr"));
    QCOMPARE(errors.texts.value(0), shown("Could not load calibration file!\n" + path("missing.ppr")));
    QCOMPARE(toScene(view, 49.6, 6.1), before);

    view.loadMapImage(path("missing.png"));
    // The missing image adds the second message, after the projection file's.
    QCOMPARE(errors.texts.value(1), shown("Could not load raster image file!\n" + path("missing.png")));

    // a definition PROJ rejects leaves the map without projection: no conversions, no track
    view.loadProjFile(path("broken.ppr"));
    // Exactly three messages so far, so the broken definition raised a single one.
    QCOMPARE(errors.texts.size(), 3);
    QVERIFY(errors.texts.at(2).startsWith(shown("User projection error:\n")));
    QVERIFY(errors.texts.at(2).size() > shown("User projection error:\n").size());
    QVERIFY(!view.hasProjection());
    QCOMPARE(toScene(view, 49.6, 6.1), QPointF(0, 0));
    view.setTrackR(10);
    view.setColor({100}, {Qt::red});
    view.addTrackPoint(49.6, 6.1, 300, 50);
    view.createScene();
    // The track point was added and the scene rebuilt, yet no dot item appears, and the point's x
    // stays 0.
    QCOMPARE(view.scene()->items().size(), 1); // the map image alone
    QCOMPARE(view.getTrack().at(0).x, 0.0);
}

void TestMapView::demoMapRoundTripCoversSimulatorArea()
{
    ModalCatcher errors;
    TMapView view;
    view.loadAll(T640H_SOURCE_DIR "/resources/maps/luxembourg.png");
    view.createScene();
    QCOMPARE(errors.texts, QStringList());
    QVERIFY(view.hasProjection());
    const QRectF map = view.sceneRect();
    // The demo map must be larger than 500 pixels on each side.
    QVERIFY(map.width() > 500 && map.height() > 500);
    // the simulated flights stay within 49.55-49.75 N, 5.95-6.25 E
    for (double latitude : {49.55, 49.75}) {
        for (double longitude : {5.95, 6.25}) {
            const QPointF p = toScene(view, latitude, longitude);
            QVERIFY2(map.contains(p), qPrintable(QString("%1 %2").arg(p.x()).arg(p.y())));
            double backLatitude = 0;
            double backLongitude = 0;
            view.convToWorld(p.x(), p.y(), &backLatitude, &backLongitude);
            // A round trip through scene pixels must return each corner within 1e-9 degrees.
            QVERIFY(std::abs(backLatitude - latitude) < 1e-9);
            QVERIFY(std::abs(backLongitude - longitude) < 1e-9);
        }
    }
    // north is up and east is right
    QVERIFY(toScene(view, 49.75, 6.1).y() < toScene(view, 49.55, 6.1).y());
    QVERIFY(toScene(view, 49.6, 6.25).x() > toScene(view, 49.6, 5.95).x());
}

void TestMapView::airborneRecordsLandOnTheirPixels()
{
    const QVector<AirbornePosition> records = airbornePositions();
    if (records.isEmpty()) {
        // Without the external data set the test is skipped rather than failed.
        QSKIP("the airborne data set is not in ../shared/data");
    }
    QVERIFY(records.size() > 5000);
    // Sentinels that any real easting or northing replaces on the first record.
    double minX = 1e300;
    double maxY = -1e300;
    for (const AirbornePosition &r : qAsConst(records)) {
        minX = qMin(minX, r.x);
        maxY = qMax(maxY, r.y);
    }

    // a 10 m map in UTM zone 52 south whose corner lies a little north-west of the survey
    const double pixel = 10;
    // The corner lies 1000 m, that is 100 pixels, west of the smallest easting and north of the
    // largest northing, so every record gets positive scene coordinates.
    const double originX = std::floor(minX) - 1000;
    const double originY = std::floor(maxY) + 1000;
    QVERIFY(writeText(path("uluru.pgw"), worldFile(pixel, -pixel, originX, originY)));
    QVERIFY(writeText(path("uluru.ppr"), "+proj=utm +zone=52 +south +datum=WGS84 +units=m +no_defs\n"));
    ModalCatcher errors;
    TMapView view;
    view.loadCalFile(path("uluru.pgw"));
    view.loadProjFile(path("uluru.ppr"));
    QCOMPARE(errors.texts, QStringList());

    // the published positions carry 8 decimals of a degree (about a millimetre) and 0.1 mm of UTM
    const double tolerance = 0.002;
    // 0.002 pixel is 2 cm on 10 m pixels; records that close to a pixel edge are left out of the
    // same-pixel count, because rounding of the published values could put them on either side.
    const auto onEdge = [tolerance](double v) { return std::abs(v - std::round(v)) < tolerance; };
    int otherPixel = 0;
    double worst = 0;
    for (const AirbornePosition &r : qAsConst(records)) {
        const QPointF p = toScene(view, r.latitude, r.longitude);
        // Northing is divided by the negative pixel size because scene y grows southward.
        const QPointF truth((r.x - originX) / pixel, (r.y - originY) / -pixel);
        worst = qMax(worst, qMax(std::abs(p.x() - truth.x()), std::abs(p.y() - truth.y())));
        if (!onEdge(truth.x()) && !onEdge(truth.y())) {
            otherPixel +=
                std::floor(p.x()) != std::floor(truth.x()) || std::floor(p.y()) != std::floor(truth.y());
        }
    }
    QVERIFY2(worst < tolerance, qPrintable(QString("worst offset %1 pixel").arg(worst)));
    QCOMPARE(otherPixel, 0);
}

void TestMapView::wheelZoom()
{
    TMapView view;
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (int i = 0; i < 10; ++i) {
        wheel(view, -120);
    }
    // Ten notches down give 1.15^-10, about 0.247, applied equally to both axes.
    QVERIFY(std::abs(view.getMapScale() - std::pow(1.15, -10)) < 1e-12);
    QVERIFY(std::abs(view.transform().m11() - std::pow(1.15, -10)) < 1e-12);
    QCOMPARE(view.transform().m22(), view.transform().m11());
    for (int i = 0; i < 40; ++i) {
        wheel(view, -120);
    }
    // Forty more notches would reach about 0.0009, but the scale stops at 0.01; the comparison is
    // done in float because that bound equals 0.01f.
    QCOMPARE(float(view.getMapScale()), 0.01f);
    // With Ctrl held, one notch up multiplies the scale by 1.01 instead of 1.15.
    wheel(view, 120, Qt::ControlModifier);
    QVERIFY(std::abs(view.getMapScale() - double(0.01f) * 1.01) < 1e-12);
    wheel(view, 0); // a touchpad's start-of-scroll event moves nothing
    QVERIFY(std::abs(view.getMapScale() - double(0.01f) * 1.01) < 1e-12);
}

QTEST_MAIN(TestMapView)
#include "tst_map_view.moc"
