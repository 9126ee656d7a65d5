/*
 * Checks that maps read through GDAL land where GDAL's own command-line tools put them and look
 * like the PNG map, and that bad files leave the current map in place. Every input is built with
 * gdal-bin programs run through gdal(), mostly via makeMap(), which makes each kind of file at
 * most once in the temporary directory from the demo map that initTestCase copies there.
 * initTestCase also fills demo, utm32 and commonRed, which later tests read, so it must run first.
 * Each test loads a file into a TMapView with loadAll and createScene while a ModalCatcher
 * collects message texts, then compares positions through convToProj and gdaltransform, or
 * pictures through picture().
 */
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <memory>

#include "map_fixture.h"
#include "map_view.h"
#include "modal_catcher.h"
#include "raster_source.h"

using namespace MapFixture;

// Maps read through GDAL: GeoTIFF, JPEG 2000, GeoPackage and MBTiles files made from the demo map with
// gdal-bin's own tools, the airborne survey on a GeoTIFF, every kind of band, rotated images, a large
// sparse file with overviews, and files that cannot be used.
class TestRasterMap : public QObject
{
    Q_OBJECT

private:
    // Every made file lives here for the whole run, so makeMap can reuse a file an earlier test or
    // data row has already built.
    QTemporaryDir dir;
    QImage demo;       // the demo map's pixels
    QString demoPng;   // the demo map (PNG, world file, projection file) copied into dir
    QString utm32;     // its projection file's definition
    // Stays 0 until initTestCase has counted the demo map's red values.
    int commonRed = 0; // the red value most of the demo map's pixels have: the no-data value of some rows

    QString path(const QString &name) const { return dir.filePath(name); }
    // Runs a program to completion with no timeout, feeding it input on standard input; false if
    // it does not start or ends with an error, after logging its standard error.
    static bool gdal(const QString &program, const QStringList &arguments, QByteArray *output = nullptr,
                     const QByteArray &input = QByteArray());
    bool makeMap(const QString &kind, QString *file);
    static QVector<QPointF> gdalPixels(const QString &file, const QVector<QPointF> &lonLat);
    // Scene coordinates of a geographic point. Latitude comes first here, while the QPointF lists
    // elsewhere in this file hold longitude first.
    static QPointF toScene(const TMapView &view, double latitude, double longitude)
    {
        double x = 0;
        double y = 0;
        view.convToProj(latitude, longitude, &x, &y);
        return QPointF(x, y);
    }
    // Shows the view zoomed by wheel steps (the view's own zoom, which a resize keeps) around a point.
    static void showView(TMapView &view, int wheelSteps, QPointF centre, QSize size = QSize(400, 300))
    {
        view.resize(size);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // One synthetic wheel event of 120 per step, up for positive steps and down for negative
        // ones; zero steps leaves the zoom as it is.
        for (int i = 0; i < std::abs(wheelSteps); ++i) {
            const QPointF at(view.viewport()->rect().center());
            QWheelEvent event(at, view.viewport()->mapToGlobal(at.toPoint()), QPoint(),
                              QPoint(0, wheelSteps > 0 ? 120 : -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(view.viewport(), &event);
        }
        // Centring after zooming, so the point ends up in the middle at the final scale.
        view.centerOn(centre);
    }
    static bool picture(TMapView &view, QImage *image);

private slots:
    void initTestCase();
    void conversionsAgreeWithGdaltransform_data();
    void conversionsAgreeWithGdaltransform();
    void airborneRecordsLandOnTheirPixels();
    void drawnLikeThePng_data();
    void drawnLikeThePng();
    void bandKinds_data();
    void bandKinds();
    void badFilesKeepTheMap_data();
    void badFilesKeepTheMap();
    void damagedTileIsReported();
    void largeSparseRasterReadsWhatIsShown();
};

bool TestRasterMap::gdal(const QString &program, const QStringList &arguments, QByteArray *output,
                         const QByteArray &input)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(-1)) {
        qWarning() << program << "does not start";
        return false;
    }
    // Closing the write channel gives the program end of input; gdaltransform keeps reading
    // standard input until then and would not finish otherwise.
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(-1);
    if (output) {
        *output = process.readAllStandardOutput();
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << program << arguments << process.readAllStandardError();
        return false;
    }
    return true;
}

// Pixel positions gdaltransform gives for geographic WGS84 points (longitude first) on a raster.
QVector<QPointF> TestRasterMap::gdalPixels(const QString &file, const QVector<QPointF> &lonLat)
{
    QByteArray input;
    for (const QPointF &p : lonLat) {
        // Ten decimals keep far more precision than the 1e-8 degree and 0.01 pixel tolerances the
        // callers check.
        input += QByteArray::number(p.x(), 'f', 10) + ' ' + QByteArray::number(p.y(), 'f', 10) + '\n';
    }
    QByteArray output;
    QVector<QPointF> pixels;
    // With -i, gdaltransform turns coordinates in the -t_srs system, here longitude and latitude,
    // into pixel and line on the file. A failure returns an empty list, which the callers' size
    // comparison then catches.
    if (!gdal("gdaltransform", {"-i", "-t_srs", "EPSG:4326", file}, &output, input)) {
        return pixels;
    }
    for (const QByteArray &line : output.split('\n')) {
        // Each output line is pixel, line and height separated by spaces; the trailing empty line
        // has fewer than two fields and is skipped.
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() >= 2) {
            pixels.append(QPointF(f.at(0).toDouble(), f.at(1).toDouble()));
        }
    }
    return pixels;
}

void TestRasterMap::initTestCase()
{
    QVERIFY(dir.isValid());
    QByteArray version;
    if (!gdal("gdalinfo", {"--version"}, &version)) {
        QFAIL("gdal-bin is not installed");
    }
    // T640H_SOURCE_DIR is a string literal macro, so the path is put together by literal
    // concatenation.
    const QString maps = T640H_SOURCE_DIR "/resources/maps/";
    for (const char *ext : {"png", "pgw", "ppr"}) {
        QVERIFY(QFile::copy(maps + "luxembourg." + ext, path(QString("demo.") + ext)));
    }
    demoPng = path("demo.png");
    QVERIFY(demo.load(demoPng));
    // RGB32 makes pixel() return opaque values that compare directly with grabbed viewport images.
    demo = demo.convertToFormat(QImage::Format_RGB32);
    QFile ppr(path("demo.ppr"));
    QVERIFY(ppr.open(QIODevice::ReadOnly));
    // Only the first line of the projection file is used, as the -a_srs argument of
    // gdal_translate.
    utm32 = QString::fromLatin1(ppr.readLine()).trimmed();
    QHash<int, int> reds;
    for (int y = 0; y < demo.height(); ++y) {
        for (int x = 0; x < demo.width(); ++x) {
            ++reds[qRed(demo.pixel(x, y))];
        }
    }
    // Picks the red value with the highest count; ties keep whichever value was found first.
    for (auto it = reds.cbegin(); it != reds.cend(); ++it) {
        if (it.value() > reds.value(commonRed)) {
            commonRed = it.key();
        }
    }
    // a picture without georeferencing of its own, beside no world file
    QVERIFY(QDir().mkpath(path("bare")));
    QVERIFY(QFile::copy(demoPng, path("bare/demo.png")));
}

// Makes one map file from the demo map; the name says what it is.
bool TestRasterMap::makeMap(const QString &kind, QString *file)
{
    // 256 x 256 tiles, so the viewer reads the files in blocks.
    const QStringList tiled = {"-co", "TILED=YES", "-co", "BLOCKXSIZE=256", "-co", "BLOCKYSIZE=256"};
    const QString tif = path("demo-utm32.tif");
    // The UTM 32N GeoTIFF is the source of most other kinds, so it is made first and reused once
    // it exists.
    if (!QFile::exists(tif) &&
        !gdal("gdal_translate", QStringList{"-q", "-a_srs", utm32} + tiled + QStringList{demoPng, tif})) {
        return false;
    }
    const QString bare = path("bare/demo.png");
    // Each lambda sets *file before checking whether the file exists, so the caller gets the path
    // whether the file is made now or was made earlier.
    const auto translate = [&](const QString &name, const QStringList &arguments, const QString &from) {
        *file = path(name);
        return QFile::exists(*file) ||
               gdal("gdal_translate", QStringList{"-q"} + arguments + QStringList{from, *file});
    };
    const auto warp = [&](const QString &name, const QStringList &arguments) {
        *file = path(name);
        return QFile::exists(*file) || gdal("gdalwarp", QStringList{"-q", "-r", "bilinear"} + tiled +
                                                            arguments + QStringList{tif, *file});
    };
    // The bare PNG has no georeferencing of its own, so GDAL takes position and rotation from the
    // .tfw world file written beside the GeoTIFF, and the projection from -a_srs.
    const auto rotated = [&](const QString &name, const QString &worldFile) {
        *file = path(name + ".tif");
        return translate(name + ".tif", {"-a_srs", "EPSG:32632"}, bare) &&
               writeText(path(name + ".tfw"), worldFile);
    };
    if (kind == "GeoTIFF UTM 32N") {
        *file = tif;
        return true;
    }
    if (kind == "GeoTIFF with overviews") {
        // The overview levels 2, 4 and 8 are averaged, which is why the zoomed-out comparison with
        // the PNG allows a mean difference.
        return translate("demo-ovr.tif", tiled + QStringList{"-co", "COMPRESS=DEFLATE"}, tif) &&
               gdal("gdaladdo", {"-q", "-r", "average", *file, "2", "4", "8"});
    }
    if (kind == "GeoTIFF geographic") {
        return warp("demo-4326.tif", {"-t_srs", "EPSG:4326"});
    }
    if (kind == "GeoTIFF UTM 31N, alpha") {
        // -dstalpha adds an alpha band marking the parts of the warped output that the source does
        // not cover.
        return warp("demo-32631.tif", {"-t_srs", "EPSG:32631", "-dstalpha"});
    }
    if (kind == "MBTiles") {
        return translate("demo.mbtiles", {"-of", "MBTiles"}, tif) &&
               gdal("gdaladdo", {"-q", "-r", "average", *file, "2", "4"});
    }
    if (kind == "GeoPackage") {
        return translate("demo.gpkg", {"-of", "GPKG"}, tif);
    }
    if (kind == "JPEG 2000") {
        return translate("demo.jp2", {"-of", "JP2OpenJPEG", "-co", "QUALITY=100", "-co", "REVERSIBLE=YES"},
                         tif);
    }
    if (kind == "rotated 30 degrees") {
        // World file lines are the six affine terms; 43.30 and 25 are 50 cos 30° and 50 sin 30°,
        // giving 50 m pixels turned by 30 degrees.
        return rotated("rot30", "43.30127018922193\n25\n25\n-43.30127018922193\n271336\n5520998\n");
    }
    if (kind == "rotated 90 degrees") {
        return rotated("rot90", "0\n-50\n-50\n0\n271336\n5520998\n");
    }
    // An unknown kind fails the caller's QVERIFY.
    return false;
}

void TestRasterMap::conversionsAgreeWithGdaltransform_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"GeoTIFF UTM 32N", "GeoTIFF geographic", "GeoTIFF UTM 31N, alpha", "MBTiles",
                             "GeoPackage", "JPEG 2000", "rotated 30 degrees", "rotated 90 degrees"}) {
        QTest::newRow(kind) << QString(kind);
    }
}

void TestRasterMap::conversionsAgreeWithGdaltransform()
{
    QFETCH(QString, kind);
    QString file;
    QVERIFY(makeMap(kind, &file));
    ModalCatcher errors;
    TMapView view;
    view.loadAll(file);
    view.createScene();
    QCOMPARE(errors.texts, QStringList());
    QVERIFY(view.hasProjection());
    QVERIFY(view.rasterSource());
    // The scene is the raster in pixels, one scene unit per pixel, so scene positions compare
    // directly with gdaltransform's pixel and line.
    QCOMPARE(view.sceneRect(), QRectF(QPointF(0, 0), QSizeF(view.rasterSource()->size())));

    // the simulated flights' area, 49.55-49.75 N, 5.95-6.25 E
    QVector<QPointF> lonLat;
    // A 5 x 5 grid: longitudes 5.95 to 6.25 in steps of 0.075, latitudes 49.55 to 49.75 in steps
    // of 0.05.
    for (int i = 0; i <= 4; ++i) {
        for (int j = 0; j <= 4; ++j) {
            lonLat.append(QPointF(5.95 + 0.075 * j, 49.55 + 0.05 * i));
        }
    }
    const QVector<QPointF> expected = gdalPixels(file, lonLat);
    QCOMPARE(expected.size(), lonLat.size());
    for (int i = 0; i < lonLat.size(); ++i) {
        const QPointF p = toScene(view, lonLat.at(i).y(), lonLat.at(i).x());
        const QPointF d = p - expected.at(i);
        // Scene and GDAL pixel positions must agree within a hundredth of a pixel.
        QVERIFY2(std::abs(d.x()) < 0.01 && std::abs(d.y()) < 0.01,
                 qPrintable(QString("%1: %2 %3 against %4 %5")
                                .arg(i)
                                .arg(p.x())
                                .arg(p.y())
                                .arg(expected.at(i).x())
                                .arg(expected.at(i).y())));
        double latitude = 0;
        double longitude = 0;
        // The round trip back to latitude and longitude must return the point within 1e-8 degree.
        view.convToWorld(p.x(), p.y(), &latitude, &longitude);
        QVERIFY(std::abs(latitude - lonLat.at(i).y()) < 1e-8);
        QVERIFY(std::abs(longitude - lonLat.at(i).x()) < 1e-8);
    }
}

// The survey flown near Uluru carries its positions in UTM zone 52 south beside latitude and longitude.
// On a 10 m map in that zone, as a PNG with its world file and as the GeoTIFF gdal_translate makes from
// it, every record lands on the same pixel; on the GeoTIFF it lands where its UTM position says.
void TestRasterMap::airborneRecordsLandOnTheirPixels()
{
    const QVector<AirbornePosition> records = airbornePositions();
    if (records.isEmpty()) {
        QSKIP("the airborne data set is not in ../shared/data");
    }
    QVector<QPointF> lonLat;
    QVector<QPointF> utm;
    for (const AirbornePosition &r : records) {
        lonLat.append(QPointF(r.longitude, r.latitude));
        utm.append(QPointF(r.x, r.y));
    }
    // More than 5000 records, so the comparison covers the whole flight and not a few points.
    QVERIFY(utm.size() > 5000);
    double minX = 1e300;
    double maxX = -1e300;
    double minY = 1e300;
    double maxY = -1e300;
    for (const QPointF &p : qAsConst(utm)) {
        minX = qMin(minX, p.x());
        maxX = qMax(maxX, p.x());
        minY = qMin(minY, p.y());
        maxY = qMax(maxY, p.y());
    }
    const double pixel = 10;
    // The image reaches 1000 m beyond the westmost and northmost records, plus 100 pixels on the
    // far sides; for example maxX - originX = 5000 m gives 600 pixels across.
    const double originX = std::floor(minX) - 1000;
    const double originY = std::floor(maxY) + 1000;
    const QSize size(int((maxX - originX) / pixel) + 100, int((originY - minY) / pixel) + 100);
    QVERIFY(writeImage(path("uluru.png"), size, "PNG", QColor(200, 120, 60)));
    // Pixel height is negative because rows run southward from originY.
    QVERIFY(writeText(path("uluru.pgw"), worldFile(pixel, -pixel, originX, originY)));
    const QString zone52 = "+proj=utm +zone=52 +south +datum=WGS84 +units=m +no_defs";
    QVERIFY(writeText(path("uluru.ppr"), zone52 + "\n"));
    QVERIFY(gdal("gdal_translate",
                 {"-q", "-co", "TILED=YES", "-a_srs", zone52, path("uluru.png"), path("uluru.tif")}));

    ModalCatcher errors;
    TMapView png;
    png.loadAll(path("uluru.png"));
    TMapView tif;
    tif.loadAll(path("uluru.tif"));
    QCOMPARE(errors.texts, QStringList());
    QVERIFY(tif.rasterSource());
    QCOMPARE(tif.rasterSource()->size(), size);
    // GDAL reads a world file as the centre of the corner pixel, the PNG rules as its corner: the
    // GeoTIFF's pixels are the PNG's, and every position lies half a pixel further right and down on it
    const double *t = tif.rasterSource()->geoTransform();
    QCOMPARE(t[0], originX - pixel / 2);
    QCOMPARE(t[3], originY + pixel / 2);
    double worstPng = 0;
    double worstTruth = 0;
    for (int i = 0; i < lonLat.size(); ++i) {
        const QPointF a = toScene(png, lonLat.at(i).y(), lonLat.at(i).x());
        const QPointF b = toScene(tif, lonLat.at(i).y(), lonLat.at(i).x());
        // The UTM position turned into GeoTIFF pixels with the geotransform read back from the
        // file, independently of the view's own conversion.
        const QPointF truth((utm.at(i).x() - t[0]) / t[1], (utm.at(i).y() - t[3]) / t[5]);
        // With the half-pixel shift removed, the PNG and GeoTIFF views must place each record at
        // the same pixel within 1e-6.
        worstPng = qMax(worstPng, qMax(std::abs(b.x() - a.x() - 0.5), std::abs(b.y() - a.y() - 0.5)));
        worstTruth = qMax(worstTruth, qMax(std::abs(b.x() - truth.x()), std::abs(b.y() - truth.y())));
    }
    // the published positions carry 8 decimals of a degree (about a millimetre) and 0.1 mm of UTM
    QVERIFY2(worstPng < 1e-6, qPrintable(QString::number(worstPng)));
    QVERIFY2(worstTruth < 0.002, qPrintable(QString::number(worstTruth)));
}

// The view as it shows once every tile it needs has arrived.
bool TestRasterMap::picture(TMapView &view, QImage *image)
{
    // The viewport is grabbed before the busy check, so painting has asked for its tiles before
    // the check; the first grab taken while no read is pending is the finished picture. 5000 tries
    // of at least 2 ms give up after about ten seconds.
    for (int i = 0; i < 5000; ++i) {
        *image = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // A view without a raster source, such as the PNG view, is done after its first grab.
        if (!view.rasterSource() || !view.rasterSource()->isBusy()) {
            return true;
        }
        QTest::qWait(2);
    }
    return false;
}

void TestRasterMap::drawnLikeThePng_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("wheelSteps");
    QTest::addColumn<double>("meanDifference"); // per channel, of 255
    // At map scale the tiled GeoTIFF and the JPEG 2000 file, made with reversible compression,
    // must match the PNG pixel for pixel.
    QTest::newRow("tiled GeoTIFF, map scale") << "GeoTIFF UTM 32N" << 0 << 0.0;
    QTest::newRow("overviews, zoomed in") << "GeoTIFF with overviews" << 7 << 1.0;
    QTest::newRow("overviews, zoomed out") << "GeoTIFF with overviews" << -8 << 6.0;
    QTest::newRow("JPEG 2000, map scale") << "JPEG 2000" << 0 << 0.0;
}

void TestRasterMap::drawnLikeThePng()
{
    QFETCH(QString, kind);
    QFETCH(int, wheelSteps);
    QFETCH(double, meanDifference);
    QString file;
    QVERIFY(makeMap(kind, &file));
    ModalCatcher errors;
    TMapView png;
    png.loadAll(demoPng);
    png.createScene();
    TMapView raster;
    raster.loadAll(file);
    raster.createScene();
    QCOMPARE(errors.texts, QStringList());
    QCOMPARE(raster.sceneRect(), png.sceneRect());
    // The same scene point centred in both views, so equal scene rects give pixel-aligned
    // pictures.
    const QPointF centre(600, 380);
    showView(png, wheelSteps, centre);
    showView(raster, wheelSteps, centre);

    QImage expected;
    QImage shown;
    QVERIFY(picture(png, &expected));
    QVERIFY(picture(raster, &shown));
    // Each wheel step scales by 1.15; for example -8 steps give 1.15^-8, about 0.327.
    QCOMPARE(raster.transform().m11(), std::pow(1.15, wheelSteps));
    QCOMPARE(shown.size(), expected.size());
    double total = 0;
    int differing = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb a = shown.pixel(x, y);
            const QRgb b = expected.pixel(x, y);
            const int d =
                std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
            // Per pixel, the summed channel differences over three; a pixel off by 3 in red only
            // adds 1.0.
            total += d / 3.0;
            differing += d != 0;
        }
    }
    const double mean = total / (shown.width() * shown.height());
    // Zero tolerance means an exact picture, not only a zero mean.
    if (meanDifference == 0) {
        QCOMPARE(differing, 0);
    } else {
        QVERIFY2(mean <= meanDifference, qPrintable(QString::number(mean)));
    }
}

void TestRasterMap::bandKinds_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("arguments"); // gdal_translate from the demo GeoTIFF; a VRT when "vrt"
    QTest::addColumn<int>("kind");              // 0 grey, 1 stretched, 2 palette, 3 colour with no-data
    QTest::addColumn<double>("scale");          // stretched: value = red x scale + offset
    QTest::addColumn<double>("offset");
    QTest::addColumn<bool>("noData"); // pixels of the most common red value are no data
    const QString common = QString::number(commonRed);
    QTest::newRow("grey byte") << "grey.tif" << QStringList{"-b", "1"} << 0 << 1.0 << 0.0 << false;
    // -scale maps red 0..255 onto 1000..3550, so each value is red × 10 + 1000, and the no-data
    // value is exactly the value that commonRed pixels become.
    QTest::newRow("16-bit elevation with no-data") << "elev16.tif"
                                                   << QStringList{"-b",
                                                                  "1",
                                                                  "-ot",
                                                                  "UInt16",
                                                                  "-scale",
                                                                  "0",
                                                                  "255",
                                                                  "1000",
                                                                  "3550",
                                                                  "-a_nodata",
                                                                  QString::number(commonRed * 10 + 1000)}
                                                   << 1 << 10.0 << 1000.0 << true;
    // Red 0..255 becomes -20..107.5, that is red × 0.5 - 20.
    QTest::newRow("float elevation") << "elevf.tif" << QStringList{"-b", "1",   "-ot", "Float32", "-scale",
                                                                   "0",  "255", "-20", "107.5"}
                                     << 1 << 0.5 << -20.0 << false;
    QTest::newRow("paletted") << "palette.tif" << QStringList{"vrt"} << 2 << 1.0 << 0.0 << false;
    QTest::newRow("RGB with no-data")
        << "nodata.tif" << QStringList{"-a_nodata", common} << 3 << 1.0 << 0.0 << true;
}

void TestRasterMap::bandKinds()
{
    QFETCH(QString, name);
    QFETCH(QStringList, arguments);
    QFETCH(int, kind);
    QFETCH(double, scale);
    QFETCH(double, offset);
    QFETCH(bool, noData);
    QString tif;
    QVERIFY(makeMap("GeoTIFF UTM 32N", &tif));
    // A table that differs from grey, so a palette drawn as grey values would fail.
    const auto palette = [](int i) { return qRgb(i, 255 - i, (i * 7) % 256); };
    if (arguments == QStringList{"vrt"}) {
        // a colour table GDAL carries into the GeoTIFF
        QString entries;
        for (int i = 0; i < 256; ++i) {
            const QRgb c = palette(i);
            entries += QString(R"(<Entry c1="%1" c2="%2" c3="%3" c4="255"/>)")
                           .arg(qRed(c))
                           .arg(qGreen(c))
                           .arg(qBlue(c));
        }
        QVERIFY(gdal("gdal_translate", {"-q", "-of", "VRT", "-b", "1", tif, path("palette.vrt")}));
        QFile vrt(path("palette.vrt"));
        QVERIFY(vrt.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(vrt.readAll());
        vrt.close();
        // The band's existing colour interpretation is removed so that the single Palette entry
        // inserted before the band's source is the one GDAL reads.
        text.replace(QRegularExpression("<ColorInterp>[^<]*</ColorInterp>"), "");
        text.replace("<SimpleSource>", "<ColorInterp>Palette</ColorInterp><ColorTable>" + entries +
                                           "</ColorTable><SimpleSource>");
        QVERIFY(writeText(path("palette.vrt"), text));
        // Cleared so the band is not translated a second time with the "vrt" marker.
        arguments = QStringList();
        QVERIFY(gdal("gdal_translate", {"-q", "-co", "TILED=YES", path("palette.vrt"), path(name)}));
    } else {
        QVERIFY(gdal("gdal_translate",
                     QStringList{"-q", "-co", "TILED=YES"} + arguments + QStringList{tif, path(name)}));
    }
    // the stretch runs from the lowest to the highest value that is not no data
    double low = 1e300;
    double high = -1e300;
    for (int y = 0; y < demo.height(); ++y) {
        for (int x = 0; x < demo.width(); ++x) {
            const int red = qRed(demo.pixel(x, y));
            if (!(noData && red == commonRed)) {
                low = qMin(low, red * scale + offset);
                high = qMax(high, red * scale + offset);
            }
        }
    }
    ModalCatcher errors;
    TMapView view;
    view.loadAll(path(name));
    view.createScene();
    QCOMPARE(errors.texts, QStringList());
    // the whole map at map scale
    showView(view, 0, QPoint(demo.width() / 2, demo.height() / 2), demo.size() + QSize(40, 40));
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QImage shown;
    QVERIFY(picture(view, &shown));
    const QRgb background = QColor(Qt::gray).rgb();
    int holes = 0;
    // Every third viewport pixel keeps the check fast while still covering the whole map.
    for (int y = 0; y < shown.height(); y += 3) {
        for (int x = 0; x < shown.width(); x += 3) {
            // Half a pixel is added so the sample lands inside a raster pixel rather than on its
            // edge; points outside the map are skipped.
            const QPointF scene = view.mapToScene(QPoint(x, y)) + QPointF(0.5, 0.5);
            const QPoint pixel(int(std::floor(scene.x())), int(std::floor(scene.y())));
            if (!demo.rect().contains(pixel)) {
                continue;
            }
            const QRgb source = demo.pixel(pixel);
            const int red = qRed(source);
            QRgb expected = source;
            if (noData && red == commonRed) {
                expected = background;
                ++holes;
            } else if (kind == 0) {
                expected = qRgb(red, red, red);
            } else if (kind == 1) {
                // For the float row, red 128 is 44; low is -20 and high 107.5, so (44 + 20) /
                // 127.5 × 255 rounds to 128.
                const int grey = int(std::lround((red * scale + offset - low) / (high - low) * 255));
                expected = qRgb(grey, grey, grey);
            } else if (kind == 2) {
                expected = palette(red);
            }
            const QRgb got = shown.pixel(x, y);
            // A difference of one per channel is allowed for rounding.
            QVERIFY2(std::abs(qRed(got) - qRed(expected)) <= 1 &&
                         std::abs(qGreen(got) - qGreen(expected)) <= 1 &&
                         std::abs(qBlue(got) - qBlue(expected)) <= 1,
                     qPrintable(
                         QString("at %1,%2: %3 for %4").arg(x).arg(y).arg(got, 0, 16).arg(expected, 0, 16)));
        }
    }
    // No-data pixels must actually occur when the row has no-data, and only then.
    QCOMPARE(holes > 0, noData);
}

void TestRasterMap::badFilesKeepTheMap_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message"); // the start of what the user is shown; %1 the file
    QTest::newRow("not a raster") << "text.tif"
                                  << "Could not load raster image file!\n%1\n";
    QTest::newRow("empty") << "empty.tif"
                           << "Could not load raster image file!\n%1\n";
    QTest::newRow("missing") << "missing.tif"
                             << "Could not load raster image file!\n%1\n";
    QTest::newRow("no georeferencing") << "bare.tif"
                                       << "Raster image file has no georeferencing!\n%1";
    QTest::newRow("no coordinate system") << "nocrs.tif"
                                          << "Raster image file names no coordinate system!\n%1";
    QTest::newRow("unknown coordinate system") << "badcrs.tif"
                                               << "User projection error:\n";
}

void TestRasterMap::badFilesKeepTheMap()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    const QString file = path(name);
    // Removed first so the missing case really has no file and the other cases are written fresh.
    QFile::remove(file);
    if (name == "text.tif") {
        QVERIFY(writeText(file, "II*\0 this is no image\n"));
    } else if (name == "empty.tif") {
        QVERIFY(writeText(file, ""));
    } else if (name == "bare.tif") {
        QVERIFY(gdal("gdal_translate", {"-q", path("bare/demo.png"), file}));
    } else if (name == "nocrs.tif") {
        // -a_ullr gives bounds but no coordinate system.
        QVERIFY(
            gdal("gdal_translate", {"-q", "-a_ullr", "0", "100", "100", "0", path("bare/demo.png"), file}));
    } else if (name == "badcrs.tif") {
        // a coordinate system GDAL keeps but no operation reaches from WGS84: an engineering datum
        QVERIFY(gdal(
            "gdal_translate",
            {"-q", "-a_ullr", "0", "100", "100", "0", "-a_srs",
             R"(ENGCRS["site grid",EDATUM["site"],CS[Cartesian,2],AXIS["x",east,LENGTHUNIT["metre",1]],AXIS["y",north,LENGTHUNIT["metre",1]]])",
             path("bare/demo.png"), file}));
    }
    QString good;
    QVERIFY(makeMap("GeoTIFF UTM 32N", &good));
    // The good map loads under its own catcher, so its messages, of which there must be none, are
    // kept apart from the failing load's.
    TMapView view;
    {
        ModalCatcher errors;
        view.loadAll(good);
        view.createScene();
        QCOMPARE(errors.texts, QStringList());
    }
    const RasterSource *before = view.rasterSource();
    const QPointF where = toScene(view, 49.6, 6.1);
    ModalCatcher errors;
    view.loadAll(file);
    view.createScene();
    QCOMPARE(errors.texts.size(), 1);
    // Only messages with %1 name the file; the projection error message is matched by its start
    // alone.
    const QString start = shown(message.contains("%1") ? message.arg(file) : message);
    QVERIFY2(errors.texts.at(0).startsWith(start), qPrintable(errors.texts.at(0)));
    QVERIFY(errors.texts.at(0).size() >= start.size());
    // the map shown before stays, with its coordinates
    QCOMPARE(view.rasterSource(), before);
    QCOMPARE(toScene(view, 49.6, 6.1), where);
    QCOMPARE(view.sceneRect(), QRectF(0, 0, demo.width(), demo.height()));
}

// A tile whose bytes are damaged is reported once; the rest of the map is drawn and the view goes on.
void TestRasterMap::damagedTileIsReported()
{
    QString tif;
    QVERIFY(makeMap("GeoTIFF UTM 32N", &tif));
    const QString file = path("damaged.tif");
    // DEFLATE compression, so damaged bytes make a tile fail to decode.
    QVERIFY(gdal("gdal_translate", {"-q", "-co", "TILED=YES", "-co", "COMPRESS=DEFLATE", tif, file}));
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Overwrites 5120 bytes in the middle of the file with the byte values 0 to 255 repeated;
        // the header is left intact, so loading succeeds.
        QVERIFY(f.seek(f.size() / 2));
        QByteArray garbage;
        for (int i = 0; i < 20 * 256; ++i) {
            garbage += char(i);
        }
        QVERIFY(f.write(garbage) == garbage.size());
    }
    ModalCatcher errors;
    TMapView view;
    view.loadAll(file);
    view.createScene();
    // Nothing is reported at load time; the message comes only once drawing reads the damaged
    // tile, hence the QTRY_COMPARE below.
    QCOMPARE(errors.texts, QStringList());
    view.resize(1200, 1000);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QImage image;
    QVERIFY(picture(view, &image));
    QTRY_COMPARE(errors.texts.size(), 1);
    QVERIFY2(errors.texts.at(0).startsWith(shown("Could not read raster image file!\n" + file)),
             qPrintable(errors.texts.at(0)));
    // drawing again asks for nothing more and reports nothing more
    QVERIFY(picture(view, &image));
    // A second drawing brings no new message, so the failed tile is not reported again.
    QCOMPARE(errors.texts.size(), 1);
    QVERIFY(view.hasProjection());
}

// A 20000 x 20000 pixel GeoTIFF, empty but for the demo map near one corner, with overviews: the view
// reads only the tiles it shows at the level it shows them, keeps within its cache while panning across,
// and closes while tiles are still being read.
void TestRasterMap::largeSparseRasterReadsWhatIsShown()
{
    QString tif;
    QVERIFY(makeMap("GeoTIFF UTM 32N", &tif));
    const QString file = path("large.tif");
    // 20000 pixels of 5 m east of 250000 and south of 5530000: the demo map covers about a fifth
    QVERIFY(gdal("gdalwarp",
                 {"-q", "-co", "TILED=YES", "-co", "SPARSE_OK=TRUE", "-co", "COMPRESS=DEFLATE", "-dstnodata",
                  "0", "-ts", "20000", "20000", "-te", "250000", "5430000", "350000", "5530000", tif, file}));
    // gdaladdo without levels lets GDAL choose them; the test expects eight levels in all.
    QVERIFY(gdal("gdaladdo", {"-q", "-r", "nearest", file}));
    ModalCatcher errors;
    TMapView view;
    view.loadAll(file);
    view.createScene();
    QCOMPARE(errors.texts, QStringList());
    const RasterSource *source = view.rasterSource();
    QVERIFY(source);
    QCOMPARE(source->size(), QSize(20000, 20000));
    QCOMPARE(source->levelCount(), 8);
    QCOMPARE(view.sceneRect(), QRectF(0, 0, 20000, 20000));

    // zoomed out over the demo map's area and the empty land east of it
    const QPointF lux = toScene(view, 49.65, 6.1);
    QVERIFY2(QRectF(0, 0, 20000, 20000).contains(lux),
             qPrintable(QString("%1 %2").arg(lux.x()).arg(lux.y())));
    // 1.15^-25 is about 0.0304; the map point sits 3000 scene pixels left of centre, about 91
    // viewport pixels.
    showView(view, -25, lux + QPointF(3000, 0)); // a zoom of 0.030
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QImage image;
    QVERIFY(picture(view, &image));
    QCOMPARE(source->levelFor(view.transform().m11()), 5);
    // a handful of level-5 tiles and the one tile of the whole raster
    QVERIFY2(source->cachedBytes() <= qint64(12) * 256 * 1024,
             qPrintable(QString::number(source->cachedBytes())));
    const QPoint onMap = view.mapFromScene(lux);
    const QRgb mapColour = image.pixel(onMap);
    QVERIFY(mapColour != QColor(Qt::gray).rgb());
    // 9000 pixels, 45 km, east of the map point and 6000 right of centre, about 182 viewport
    // pixels at this zoom, so inside the 400-pixel-wide view.
    const QPoint empty = view.mapFromScene(lux + QPointF(9000, 0));
    QVERIFY(image.rect().contains(empty));
    QCOMPARE(image.pixel(empty), QColor(Qt::gray).rgb());

    // across the whole raster at map scale: the cache stays within its bound
    view.setTransform(QTransform());
    // 40 diagonal steps of 500 pixels from (200, 150) to (19700, 19650), waiting for every picture
    // to finish.
    for (int step = 0; step < 40; ++step) {
        view.centerOn(500 * step + 200, 500 * step + 150);
        QVERIFY(picture(view, &image));
    }
    QVERIFY2(source->cachedBytes() <= qint64(96) * 1024 * 1024,
             qPrintable(QString::number(source->cachedBytes())));

    // closing the map with reads queued waits for the worker only as long as one read
    view.setTransform(QTransform::fromScale(0.6, 0.6));
    view.centerOn(10000, 10000);
    // One grab at scale 0.6 queues many full-resolution reads, so the source is still busy when
    // the view is destroyed at the end of the test.
    view.viewport()->grab();
    QVERIFY(source->isBusy());
}

QTEST_MAIN(TestRasterMap)
#include "tst_raster_map.moc"
