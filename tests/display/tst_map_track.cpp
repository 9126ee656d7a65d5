#include <QGeoCoordinate>
#include <QPainter>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <limits>

#include "../common/on_screen.h"
#include "frame_redraw.h"
#include "map_fixture.h"
#include "map_view.h"
#include "modal_catcher.h"

using namespace MapFixture;

Q_DECLARE_METATYPE(QList<double>)
Q_DECLARE_METATYPE(QList<QColor>)

// The track, the markers and the point selection, checked on a white test map where one pixel is a
// thousandth of a degree (so a scene position is easy to place), and on the demo map.
class TestMapTrack : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;

    // the white map: 200 x 200 pixels from 6.0 E, 49.7 N
    void loadWhiteMap(TMapView &view)
    {
        view.loadAll(dir.filePath("white.png"));
        view.setTrackR(10);
        view.createScene();
    }
    static void addAt(TMapView &view, QPointF scene, double doseRate, double altitude = 0)
    {
        view.addTrackPoint(49.7 - scene.y() * 0.001, 6.0 + scene.x() * 0.001, altitude, doseRate);
    }
    static QImage render(TMapView &view)
    {
        QImage image(200, 200, QImage::Format_ARGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        view.scene()->render(&painter, QRectF(0, 0, 200, 200), QRectF(0, 0, 200, 200));
        return image;
    }
    // a track colour drawn with alpha 200 over what lies below
    static QColor over(const QColor &top, const QColor &below)
    {
        const auto mix = [](int t, int b) { return qRound((t * 200 + b * 55) / 255.0); };
        return QColor(mix(top.red(), below.red()), mix(top.green(), below.green()),
                      mix(top.blue(), below.blue()));
    }
    static bool near(const QColor &a, const QColor &b)
    {
        return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
               std::abs(a.blue() - b.blue()) <= 3;
    }
    static void click(TMapView &view, QPointF scene)
    {
        const QPoint at = view.mapFromScene(scene);
        QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }

private slots:
    void initTestCase();
    void trackColours_data();
    void trackColours();
    void stackingAndRebuild();
    void unusableRadiusDrawsNoDots_data();
    void unusableRadiusDrawsNoDots();
    void repaintAfterNewPointsMatchesFullPaint();
    void selection();
    void markers();
    void gpsRepaintRule_data();
    void gpsRepaintRule();
    void distanceAndAzimuth_data();
    void distanceAndAzimuth();
    void screenshotOfDemoMapWithTrack();
};

void TestMapTrack::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(writeImage(dir.filePath("white.png"), QSize(200, 200), "PNG"));
    QVERIFY(writeText(dir.filePath("white.pgw"), worldFile(0.001, -0.001, 6.0, 49.7)));
    QVERIFY(writeText(dir.filePath("white.ppr"), kLongLat));
}

void TestMapTrack::trackColours_data()
{
    QTest::addColumn<QList<double>>("thresholds");
    QTest::addColumn<QList<QColor>>("colors");
    QTest::addColumn<double>("doseRate");
    QTest::addColumn<QColor>("expected"); // invalid: nothing drawn

    const QList<double> scale = {100, 500, 0};
    const QList<QColor> greenYellowRed = {Qt::green, Qt::yellow, Qt::red};
    QTest::newRow("below the first threshold") << scale << greenYellowRed << 50.0 << QColor(Qt::green);
    QTest::newRow("on a threshold") << scale << greenYellowRed << 100.0 << QColor(Qt::yellow);
    QTest::newRow("between thresholds") << scale << greenYellowRed << 300.0 << QColor(Qt::yellow);
    QTest::newRow("zero threshold skipped") << scale << greenYellowRed << 700.0 << QColor(Qt::red);
    QTest::newRow("fewer colours than thresholds")
        << QList<double>{100, 500, 1000} << QList<QColor>{Qt::green, Qt::yellow} << 700.0
        << QColor(Qt::yellow);
    QTest::newRow("no thresholds") << QList<double>{} << QList<QColor>{Qt::blue} << 5.0 << QColor(Qt::blue);
    QTest::newRow("no colours") << QList<double>{100} << QList<QColor>{} << 5.0 << QColor();
}

void TestMapTrack::trackColours()
{
    QFETCH(QList<double>, thresholds);
    QFETCH(QList<QColor>, colors);
    QFETCH(double, doseRate);
    QFETCH(QColor, expected);
    TMapView view;
    loadWhiteMap(view);
    view.setColor(thresholds, colors);
    addAt(view, QPointF(50.5, 60.5), doseRate);
    view.createScene();
    const QColor centre = render(view).pixelColor(50, 60);
    const QColor want = expected.isValid() ? over(expected, Qt::white) : QColor(Qt::white);
    QVERIFY2(near(centre, want), qPrintable(centre.name() + " instead of " + want.name()));
}

void TestMapTrack::stackingAndRebuild()
{
    TMapView view;
    loadWhiteMap(view);
    view.setColor({100, 500}, {Qt::green, Qt::blue, Qt::red});
    addAt(view, QPointF(30.5, 30.5), 600);  // red, added first but the higher dose rate
    addAt(view, QPointF(33.5, 30.5), 50);   // green, overlaps it
    addAt(view, QPointF(150.5, 150.5), -5); // below zero: under the map image
    view.createScene();
    QImage image = render(view);
    QVERIFY(near(image.pixelColor(32, 30), over(Qt::red, over(Qt::green, Qt::white))));
    QVERIFY(near(image.pixelColor(150, 150), Qt::white));

    // a point shows only once the scene is rebuilt, in the colours set by then
    addAt(view, QPointF(100.5, 100.5), 300);
    QVERIFY(near(render(view).pixelColor(100, 100), Qt::white));
    view.setColor({1000}, {Qt::blue, Qt::magenta});
    view.createScene();
    image = render(view);
    QVERIFY(near(image.pixelColor(100, 100), over(Qt::blue, Qt::white)));
    QVERIFY(near(image.pixelColor(27, 30), over(Qt::blue, Qt::white)));

    // a cleared track stays drawn until the next rebuild, which starts afresh
    view.clearTrack();
    QCOMPARE(view.getTrackLen(), 0);
    QVERIFY(!near(render(view).pixelColor(100, 100), Qt::white));
    addAt(view, QPointF(60.5, 60.5), 50);
    view.createScene();
    image = render(view);
    QVERIFY(near(image.pixelColor(100, 100), Qt::white));
    QVERIFY(near(image.pixelColor(60, 60), over(Qt::blue, Qt::white)));
    QCOMPARE(view.sceneRect(), QRectF(0, 0, 200, 200));
}

void TestMapTrack::unusableRadiusDrawsNoDots_data()
{
    QTest::addColumn<double>("radius");
    QTest::addColumn<bool>("dots");
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("10 draws dots") << 10.0 << true;
    QTest::newRow("zero") << 0.0 << false;
    QTest::newRow("small negative") << -1.5 << false;
    QTest::newRow("negative") << -5.0 << false;
    QTest::newRow("huge negative") << -1e300 << false;
    QTest::newRow("NaN") << std::nan("") << false;
    QTest::newRow("infinite") << inf << false;
    QTest::newRow("minus infinite") << -inf << false;
    QTest::newRow("huge") << 1e300 << false;
}

// A radius from a damaged settings file draws no dots and selects no point; the view keeps working.
void TestMapTrack::unusableRadiusDrawsNoDots()
{
    QFETCH(double, radius);
    QFETCH(bool, dots);
    TMapView view;
    loadWhiteMap(view);
    view.setTrackR(radius);
    view.setColor({100}, {Qt::blue, Qt::red});
    const QVector<QPointF> placed = {QPointF(50.5, 60.5), QPointF(90.5, 60.5), QPointF(150.5, 40.5)};
    for (const QPointF &at : placed) {
        addAt(view, at, 50);
    }
    addAt(view, QPointF(100.5, 100.5), -5); // under the map image
    view.createScene();
    QCOMPARE(view.sceneRect(), QRectF(0, 0, 200, 200));

    const QImage scene = render(view);
    int coloured = 0;
    for (int y = 0; y < scene.height(); ++y) {
        for (int x = 0; x < scene.width(); ++x) {
            coloured += near(scene.pixelColor(x, y), Qt::white) ? 0 : 1;
        }
    }
    QCOMPARE(coloured > 0, dots);
    for (const QPointF &at : placed) {
        QCOMPARE(near(scene.pixelColor(at.toPoint()), over(Qt::blue, Qt::white)), dots);
    }

    // the view itself, zoomed in far enough that dots of a usable size are drawn as ellipses
    view.resize(300, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setTransform(QTransform::fromScale(40, 40));
    view.centerOn(placed.first());
    const QImage shown = view.viewport()->grab().toImage();
    const QPoint centre = view.mapFromScene(placed.first());
    QCOMPARE(near(shown.pixelColor(centre), over(Qt::blue, Qt::white)), dots);
    QCOMPARE(near(shown.pixelColor(centre), Qt::white), !dots);

    // a click on a point selects it only when the point is drawn
    QSignalSpy selected(&view, &TMapView::pointSelect);
    click(view, placed.first());
    QCOMPARE(selected.count(), 1);
    QCOMPARE(selected.first().at(4).toInt(), dots ? 1 : 0);
}

void TestMapTrack::repaintAfterNewPointsMatchesFullPaint()
{
    // a shown view that has drawn its track repaints only the places of new points and of the moved
    // GPS marker, frame by frame; what it shows must be the picture a view drawing everything at once
    // makes
    TMapView growing;
    TMapView whole;
    QRandomGenerator random(7);
    QVector<QPair<QPointF, double>> points;
    for (int i = 0; i < 400; ++i) {
        points.append({QPointF(random.bounded(200.0), random.bounded(200.0)), random.bounded(750.0) - 50});
    }
    for (TMapView *view : {&growing, &whole}) {
        loadWhiteMap(*view);
        view->setColor({100, 300, 500}, {Qt::green, Qt::yellow, Qt::red, Qt::blue});
        view->resize(260, 260);
    }
    for (int i = 0; i < 380; ++i) {
        addAt(growing, points.at(i).first, points.at(i).second);
    }
    growing.createScene();
    growing.show();
    QVERIFY(QTest::qWaitForWindowExposed(&growing));
    const int frame = 1000 / FrameRedraw::framesPerSecond();
    for (int i = 380; i < 400; ++i) {
        addAt(growing, points.at(i).first, points.at(i).second);
        // the marker moves elsewhere than the new points
        const QPointF gps = points.at(i - 200).first;
        growing.gpsSetCoords(1, 49.7 - gps.y() * 0.001, 6.0 + gps.x() * 0.001);
        QTest::qWait(i % 3 ? 0 : frame);
    }
    QTest::qWait(3 * frame);
    for (const auto &point : qAsConst(points)) {
        addAt(whole, point.first, point.second);
    }
    const QPointF gps = points.at(399 - 200).first;
    whole.gpsSetCoords(1, 49.7 - gps.y() * 0.001, 6.0 + gps.x() * 0.001);
    whole.createScene();
    whole.show();
    QVERIFY(QTest::qWaitForWindowExposed(&whole));
    QTest::qWait(3 * frame);
    QCOMPARE(onScreen(growing.viewport()), onScreen(whole.viewport()));
}

void TestMapTrack::selection()
{
    ModalCatcher errors;
    TMapView view;
    loadWhiteMap(view);
    view.resize(300, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy selected(&view, &TMapView::pointSelect);

    // nothing selected yet: a click reports an empty selection
    click(view, QPointF(100, 100));
    QCOMPARE(selected.count(), 1);
    QCOMPARE(selected.takeFirst(), QVariantList({0.0, 0.0, 0.0, 0.0, 0}));

    // two points 9 whole pixels either side of the click: the one added first wins
    const QPointF sp = view.mapToScene(view.mapFromScene(QPointF(100, 100)));
    const double ix = std::trunc(sp.x());
    const double iy = std::trunc(sp.y());
    addAt(view, QPointF(ix - 9.5, iy + 0.5), 11, 111);
    addAt(view, QPointF(ix + 9.5, iy + 0.5), 22, 222);
    view.createScene();
    const TTrackPoint first = view.getTrack().at(0);
    click(view, QPointF(100, 100));
    QCOMPARE(selected.count(), 1);
    QCOMPARE(selected.takeFirst(), QVariantList({first.latitude, first.longitude, 111.0, 11.0, 1}));

    // a press starts hand-drag panning, the release ends it
    const QPoint far = view.mapFromScene(QPointF(180, 180));
    QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, far);
    QCOMPARE(view.dragMode(), QGraphicsView::ScrollHandDrag);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, far);
    QCOMPARE(view.dragMode(), QGraphicsView::NoDrag);
    // that click reached no point: the earlier selection is reported again
    QCOMPARE(selected.takeFirst(), QVariantList({first.latitude, first.longitude, 111.0, 11.0, 1}));

    // picking a measurement point: the click reports its own position and neither pans nor selects
    view.setDragEnable(false);
    view.setSelNearest(false);
    const QPoint at = view.mapFromScene(QPointF(50, 40));
    QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(view.dragMode(), QGraphicsView::NoDrag);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    const QPointF clicked = view.mapToScene(at);
    const QVariantList reported = selected.takeFirst();
    QVERIFY(std::abs(reported.at(0).toDouble() - (49.7 - clicked.y() * 0.001)) < 1e-9);
    QVERIFY(std::abs(reported.at(1).toDouble() - (6.0 + clicked.x() * 0.001)) < 1e-9);
    QCOMPARE(reported.mid(2), QVariantList({0.0, 0.0, 0}));
    QCOMPARE(errors.texts, QStringList());
}

void TestMapTrack::markers()
{
    TMapView view;
    loadWhiteMap(view);
    view.resize(300, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // the viewport pixel that covers a scene position
    const auto pixelAt = [&view](QPointF scene) {
        const QPointF at = view.viewportTransform().map(scene);
        return view.viewport()->grab().toImage().pixelColor(int(std::floor(at.x())), int(std::floor(at.y())));
    };
    view.gpsSetCoords(1, 49.7 - 0.0805, 6.0 + 0.1205);
    QVERIFY(near(pixelAt(QPointF(120.5, 80.5)), QColor(0, 240, 220)));
    QVERIFY(near(pixelAt(QPointF(120.5, 80.5 + 15)), QColor(0, 240, 220)));
    view.gpsSetCoords(0, 49.7 - 0.0805, 6.0 + 0.1205);
    QVERIFY(near(pixelAt(QPointF(120.5, 80.5)), Qt::white));

    // the measurement line runs between the two points
    view.scaleSetPoint1(49.7 - 0.0505, 6.0 + 0.0205);
    view.scaleSetPoint2(49.7 - 0.0505, 6.0 + 0.1805);
    QVERIFY(near(pixelAt(QPointF(100.5, 50.5)), QColor(255, 0, 0)));
    QVERIFY(near(pixelAt(QPointF(20.5, 50.5 + 15)), QColor(220, 0, 0)));
    view.scaleClear();
    view.scene()->update();
    QVERIFY(near(pixelAt(QPointF(100.5, 50.5)), Qt::white));
}

void TestMapTrack::gpsRepaintRule_data()
{
    QTest::addColumn<int>("valid");
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<bool>("repaint");
    QTest::newRow("unchanged") << 1 << 49.6 << 6.1 << false;
    QTest::newRow("validity only") << 0 << 49.6 << 6.1 << true;
    QTest::newRow("latitude") << 1 << 49.61 << 6.1 << true;
    QTest::newRow("longitude") << 1 << 49.6 << 6.11 << true;
}

// A moved marker repaints its old and new places with the next frame, not the whole map; an unchanged
// position repaints nothing.
void TestMapTrack::gpsRepaintRule()
{
    QFETCH(int, valid);
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(bool, repaint);
    qRegisterMetaType<QList<QRectF>>();
    TMapView view;
    loadWhiteMap(view);
    view.resize(300, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const int frames = 3 * 1000 / FrameRedraw::framesPerSecond();
    view.gpsSetCoords(1, 49.6, 6.1); // scene (100, 100) on the white map
    QTest::qWait(frames);
    QSignalSpy changed(view.scene(), &QGraphicsScene::changed);
    view.gpsSetCoords(valid, latitude, longitude);
    QTest::qWait(frames);
    QCOMPARE(changed.count(), repaint ? 1 : 0);
    if (repaint) {
        QRectF repainted;
        for (const QRectF &r : changed.first().first().value<QList<QRectF>>()) {
            repainted |= r;
        }
        QVERIFY2(repainted.contains(QPointF(100, 100)) && repainted.width() < 100 && repainted.height() < 100,
                 qPrintable(QStringLiteral("%1 %2 %3 %4")
                                .arg(repainted.x())
                                .arg(repainted.y())
                                .arg(repainted.width())
                                .arg(repainted.height())));
    }
}

void TestMapTrack::distanceAndAzimuth_data()
{
    QTest::addColumn<int>("placed");     // how many of the two points are placed
    QTest::addColumn<QPointF>("point2"); // latitude, longitude; point 1 is at 49.6 N, 6.1 E
    QTest::addColumn<double>("distance");
    QTest::addColumn<double>("azimuth");
    const double arc = 6371007.2 * M_PI / 180; // metres per degree on the mean sphere
    QTest::newRow("same place") << 2 << QPointF(49.6, 6.1) << 0.0 << 0.0;
    QTest::newRow("north") << 2 << QPointF(49.7, 6.1) << 0.1 * arc << 0.0;
    QTest::newRow("south") << 2 << QPointF(49.5, 6.1) << 0.1 * arc << 180.0;
    QTest::newRow("second point missing") << 1 << QPointF(49.7, 6.1) << 0.0 << 0.0;
}

void TestMapTrack::distanceAndAzimuth()
{
    QFETCH(int, placed);
    QFETCH(QPointF, point2);
    QFETCH(double, distance);
    QFETCH(double, azimuth);
    TMapView view; // no map: the points are kept in degrees all the same
    view.scaleSetPoint1(49.6, 6.1);
    if (placed == 2) {
        view.scaleSetPoint2(point2.x(), point2.y());
    }
    QVERIFY2(std::abs(view.scaleGetDistance() - distance) < 0.5,
             qPrintable(QString::number(view.scaleGetDistance())));
    QVERIFY(std::abs(view.scaleGetAzimuth() - azimuth) < 1e-6);
    view.clearTrack();
    QCOMPARE(view.scaleGetDistance(), 0.0);
}

// The demo map with a survey over a hot spot, as the window shows it: the track in the colours of the
// window's default scale, the selected point, the GPS position and a distance line. The picture is
// saved when T640H_SCREENSHOT_DIR names a folder.
void TestMapTrack::screenshotOfDemoMapWithTrack()
{
    ModalCatcher errors;
    TMapView view;
    view.resize(900, 700);
    view.loadAll(T640H_SOURCE_DIR "/resources/maps/luxembourg.png");
    view.setTrackR(14);
    // the window's default track scale
    const QList<double> thresholds = {200, 300, 500, 10000, 100000};
    const QList<QColor> colors = {QColor(255, 255, 255), QColor(255, 0, 0), QColor(128, 128, 128),
                                  QColor(230, 230, 0), QColor(0, 255, 255)};
    view.setColor(thresholds, colors);
    // survey lines over southern Luxembourg with a hot spot near 49.65 N, 6.1 E
    for (int line = 0; line < 9; ++line) {
        const double latitude = 49.56 + line * 0.022;
        for (int i = 0; i <= 120; ++i) {
            const double longitude = line % 2 ? 6.24 - i * 0.0024 : 5.96 + i * 0.0024;
            const double d = std::hypot((latitude - 49.65) * 111, (longitude - 6.1) * 72);
            view.addTrackPoint(latitude, longitude, 300, 120 + 650 * std::exp(-d * d / 12));
        }
    }
    view.createScene();
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    double x = 0;
    double y = 0;
    view.convToProj(49.65, 6.1, &x, &y);
    view.centerOn(x, y);
    view.gpsSetCoords(1, 49.736, 6.02);
    view.scaleSetPoint1(49.58, 5.99);
    view.scaleSetPoint2(49.70, 6.20);
    QSignalSpy selected(&view, &TMapView::pointSelect);
    click(view, QPointF(x, y));
    QCOMPARE(errors.texts, QStringList());

    // the click picks a point of the hot spot
    QCOMPARE(selected.count(), 1);
    const QVariantList picked = selected.first();
    QCOMPARE(picked.at(4).toInt(), 1);
    QVERIFY2(picked.at(3).toDouble() > 700, qPrintable(picked.at(3).toString()));

    const QImage shown = view.viewport()->grab().toImage();
    const auto pixelAt = [&](double latitude, double longitude) {
        double px = 0;
        double py = 0;
        view.convToProj(latitude, longitude, &px, &py);
        return shown.pixelColor(view.mapFromScene(QPointF(px, py)) * shown.devicePixelRatio());
    };
    QVERIFY(near(pixelAt(picked.at(0).toDouble(), picked.at(1).toDouble()), QColor(240, 220, 20)));
    QVERIFY(near(pixelAt(49.736, 6.02), QColor(0, 240, 220)));
    // a point on the line south of the hot spot, clear of the markers and the distance line, under
    // dots of its own colour so dense that the map no longer shows through
    const TTrackPoint *south = nullptr;
    for (const TTrackPoint &point : view.getTrack()) {
        if (std::abs(point.latitude - 49.626) < 1e-9 &&
            (!south || std::abs(point.longitude - 6.1) < std::abs(south->longitude - 6.1))) {
            south = &point;
        }
    }
    QVERIFY(south);
    const int colour = TrackLayer::colorIndex(thresholds, colors, south->dose_rate);
    QCOMPARE(colour, 2);
    QVERIFY(near(pixelAt(south->latitude, south->longitude), colors.at(colour)));

    const QString folder = qEnvironmentVariable("T640H_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(view.grab().save(QDir(folder).filePath("map_track.png")));
    }
}

QTEST_MAIN(TestMapTrack)
#include "tst_map_track.moc"
