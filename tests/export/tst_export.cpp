// The exporter against real files: hand-made groups of every log kind and the airborne data set
// recorded into groups, exported to each output kind and read back with GDAL/OGR, xmllint and Qt's XML
// reader; bad input reported by file and line; appending without duplicates; a PostGIS database when
// one is reachable.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <cmath>

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include "export_fixtures.h"
#include "export_format.h"
#include "export_run.h"
#include "grid_writer.h"
#include "track_colors.h"

namespace
{

// One feature as read by readLayer. x and y are set only when hasGeometry is true.
struct Feature {
    double x = 0;
    double y = 0;
    bool hasGeometry = false;
    // An unset or null field is stored as an invalid QVariant, a date-time field as a QDateTime
    // and every other field as its string form.
    QVariantMap fields;
};

// Every feature of a file's first layer (or the named one), as OGR reads it.
QVector<Feature> readLayer(const QString &name, const char *layerName = nullptr)
{
    QVector<Feature> out;
    GDALDatasetUniquePtr ds(GDALDataset::Open(name.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    if (!ds) {
        qWarning("cannot open %s", qPrintable(name));
        return out;
    }
    // Without a layer name the first layer is read. A name that does not exist gives an empty
    // result and a warning.
    OGRLayer *layer = layerName ? ds->GetLayerByName(layerName) : ds->GetLayer(0);
    if (!layer) {
        qWarning("no layer in %s", qPrintable(name));
        return out;
    }
    // Features come back in layer order, and the tests compare that order with file order.
    for (auto &f : *layer) {
        Feature r;
        const OGRGeometry *g = f->GetGeometryRef();
        // Only point geometries count. Any other or empty geometry leaves hasGeometry false.
        if (g && !g->IsEmpty() && wkbFlatten(g->getGeometryType()) == wkbPoint) {
            r.hasGeometry = true;
            r.x = g->toPoint()->getX();
            r.y = g->toPoint()->getY();
        }
        for (int i = 0; i < f->GetFieldCount(); ++i) {
            const QString key = QString::fromUtf8(f->GetFieldDefnRef(i)->GetNameRef());
            // Storing a null QVariant lets callers such as badInput check isNull for fields the
            // exporter left empty.
            if (!f->IsFieldSetAndNotNull(i)) {
                r.fields[key] = QVariant();
            } else if (f->GetFieldDefnRef(i)->GetType() == OFTDateTime) {
                int y, mo, d, h, mi, tz;
                float s;
                f->GetFieldAsDateTime(i, &y, &mo, &d, &h, &mi, &s, &tz);
                // In OGR a tz flag of 100 means UTC. Any other flag becomes local time, and
                // fractional seconds are dropped.
                QDateTime t(QDate(y, mo, d), QTime(h, mi, int(s)), tz == 100 ? Qt::UTC : Qt::LocalTime);
                r.fields[key] = t;
            } else {
                r.fields[key] = QString::fromUtf8(f->GetFieldAsString(i));
            }
        }
        out.append(r);
    }
    return out;
}

// Runs a program with stdout and stderr merged and returns everything it printed.
QString runTool(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    // After a two-minute timeout a marker text is returned and exitCode is not touched, which is
    // why callers start code at -1.
    if (!p.waitForFinished(120000)) {
        return QStringLiteral("<%1 did not finish>").arg(program);
    }
    if (exitCode) {
        *exitCode = p.exitCode();
    }
    return QString::fromUtf8(p.readAll());
}

QString schema()
{
    // The schema sits next to the shared data folder. Tests that need it skip their validation
    // when it is absent.
    return QStringLiteral(T640H_SHARED_DATA_DIR "/../schemas/n42.xsd");
}

// Three groups as the unit writes them: a direct live log (spect1_ files) with one measurement
// without a fix, an air-link live log, and a download.
struct HandMade {
    // The temporary directory is deleted with the object, so every test that builds a HandMade
    // gets fresh group folders.
    QTemporaryDir dir;
    QStringList folders;
    // Measurements are in the order direct, air, download, matching both folders and the order in
    // which the exporter reads them.
    QVector<Measurement> all; // in file order
    // This counts the measurements at (0, 0). Only measurement 2 of group 3 is one.
    int withoutFix = 0;

    HandMade()
    {
        QVector<Measurement> direct, air, download;
        // Group 3 uses the direct layout, group 4 the air layout and group 7 the download layout.
        // The expected values in the tests depend on these ids.
        direct << fixtures::measurement(3, 1, 49.195132, 16.5, 85.5f)
               << fixtures::measurement(3, 2, 0, 0, 120.0f)
               << fixtures::measurement(3, 3, 49.196, 16.501, 250.0f);
        air << fixtures::measurement(4, 10, -33.5, 151.25, 350.0f)
            << fixtures::measurement(4, 11, -33.501, 151.251, 20000.0f);
        download << fixtures::measurement(7, 123, 49.2, 16.6, 600.0f)
                 << fixtures::measurement(7, 124, 49.201, 16.601, 150000.0f);
        withoutFix = 1;
        // A failed write only logs a warning, and the test then fails on the counts it reads back.
        if (!fixtures::writeGroups(dir.path(), "direct", direct) ||
            !fixtures::writeGroups(dir.path(), "air", air) ||
            !fixtures::writeGroups(dir.path(), "download", download)) {
            qWarning("cannot write the hand-made groups");
        }
        all << direct << air << download;
        for (const char *g : {"group00003", "group00004", "group00007"}) {
            folders << dir.filePath(QLatin1String(g));
        }
    }
};

// A position as its log line holds it: the direct live log writes six significant digits, the
// others six decimals.
double logged(const Measurement &m, double degrees)
{
    // Only group 3 uses the direct layout. For example, 49.195132 becomes 49.1951 with six
    // significant digits but stays 49.195132 with six decimals.
    return m.groupId == 3 ? QString::number(degrees, 'g', 6).toDouble()
                          : QString::number(degrees, 'f', 6).toDouble();
}

ExportSummary exportTo(const QStringList &folders, ExportFormat format, const QString &output,
                       QStringList *problems = nullptr, bool append = false)
{
    ExportOptions options;
    options.format = format;
    options.output = output;
    options.append = append;
    // Problem messages are collected in the order the run reports them, and nothing is collected
    // when problems is null.
    return ExportRun::run(folders, options, nullptr, {}, [problems](const QString &m) {
        if (problems) {
            *problems << m;
        }
    });
}

} // namespace

// Each slot is one Qt Test case. A slot ending in _data supplies the rows for the slot of the same
// name.
class TestExport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void formatFromOutput_data();
    void formatFromOutput();
    void vectorKinds_data();
    void vectorKinds();
    void kmlColours_data();
    void kmlColours();
    void n42();
    void badInput();
    void appendWithoutDuplicates();
    void airborne_data();
    void airborne();
    void grid();
    void postgis();
    void commandLine();
};

void TestExport::initTestCase()
{
    // GDAL drivers must be registered before any GDALDataset::Open, both here and inside the
    // exporter.
    GDALAllRegister();
}

void TestExport::formatFromOutput_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("format"); // empty: cannot tell
    QTest::newRow("gpkg") << "a/b.gpkg"
                          << "gpkg";
    QTest::newRow("upper case") << "B.GeoJSON"
                                << "geojson";
    QTest::newRow("json") << "b.json"
                          << "geojson";
    QTest::newRow("tiff") << "map.tiff"
                          << "tif";
    QTest::newRow("xml is n42") << "s.xml"
                                << "n42";
    QTest::newRow("database") << "PG:dbname=survey"
                              << "pg";
    QTest::newRow("no extension") << "out"
                                  << "";
    QTest::newRow("unknown") << "out.shp"
                             << "";
}

void TestExport::formatFromOutput()
{
    QFETCH(QString, output);
    QFETCH(QString, format);
    // fromOutput may leave f unchanged when it cannot tell the format, so f starts with a defined
    // value.
    ExportFormat f = ExportFormat::Gpkg;
    const bool known = exportformat::fromOutput(output, f);
    // The format counts as recognised exactly when the row expects a name. An extension of .shp or
    // none at all must be rejected.
    QCOMPARE(known, !format.isEmpty());
    if (known) {
        QCOMPARE(exportformat::name(f), format);
    }
}

// Every vector kind: count, positions, times, dose rates and units as OGR reads them back.
void TestExport::vectorKinds_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("layer"); // read this layer (empty: the first)
    QTest::addColumn<bool>("keepsUnplaced");
    QTest::addColumn<QString>("timeField");
    QTest::addColumn<bool>("hasUnit"); // the dose unit is in a field
    QTest::addColumn<bool>("hasCounts");
    QTest::addColumn<QString>("prefix"); // of the dose fields, as the reader names a GPX extension

    // GeoPackage and CSV keep measurements without a fix as rows without geometry. GeoJSON, KML
    // and GPX leave them out.
    QTest::newRow("gpkg") << int(ExportFormat::Gpkg) << "out.gpkg"
                          << "" << true << "time" << true << true << "";
    QTest::newRow("geojson") << int(ExportFormat::GeoJson) << "out.geojson"
                             << "" << false << "time" << true << true << "";
    QTest::newRow("csv") << int(ExportFormat::Csv) << "out.csv"
                         << "" << true << "time" << true << true << "";
    QTest::newRow("kml") << int(ExportFormat::Kml) << "out.kml"
                         << "" << false << "timestamp" << true << false << "";
    QTest::newRow("gpx") << int(ExportFormat::Gpx) << "out.gpx"
                         << "track_points" << false << "time" << true << false << "t640h_";
}

void TestExport::vectorKinds()
{
    QFETCH(int, format);
    QFETCH(QString, file);
    QFETCH(QString, layer);
    QFETCH(bool, keepsUnplaced);
    QFETCH(QString, timeField);
    QFETCH(bool, hasUnit);
    QFETCH(bool, hasCounts);
    QFETCH(QString, prefix);

    // Each data row gets fresh groups, so the outputs of earlier rows cannot interfere.
    HandMade groups;
    const QString output = groups.dir.filePath(file);
    const ExportSummary s = exportTo(groups.folders, ExportFormat(format), output);
    QVERIFY2(!s.failed, qPrintable(s.error));
    QCOMPARE(s.read, qint64(groups.all.size()));
    QCOMPARE(s.withoutFix, qint64(groups.withoutFix));
    QCOMPARE(s.skipped, qint64(0));
    QCOMPARE(s.exitCode(), 0);

    QVector<Measurement> expected;
    for (const Measurement &m : groups.all) {
        // A zero latitude marks the unplaced measurement. For the hand-made groups this is the
        // same as position (0, 0).
        if (keepsUnplaced || m.latitude != 0) {
            expected << m;
        }
    }
    // That gives 7 written with unplaced rows kept and 6 without them.
    QCOMPARE(s.written, qint64(expected.size()));
    const QByteArray layerName = layer.toUtf8();
    const QVector<Feature> got = readLayer(output, layer.isEmpty() ? nullptr : layerName.constData());
    QCOMPARE(got.size(), expected.size());
    // Features are matched to measurements by index, which relies on the exporter keeping folder
    // and file order.
    for (int i = 0; i < got.size(); ++i) {
        const Measurement &m = expected[i];
        const Feature &f = got[i];
        QCOMPARE(f.hasGeometry, m.latitude != 0);
        if (f.hasGeometry) {
            // longitude first, WGS 84; the logs keep six decimals at most
            QVERIFY2(std::fabs(f.x - logged(m, m.longitude)) < 1e-9,
                     qPrintable(QString::number(f.x, 'f', 7)));
            QVERIFY2(std::fabs(f.y - logged(m, m.latitude)) < 1e-9, qPrintable(QString::number(f.y, 'f', 7)));
        }
        const QDateTime time = f.fields.value(timeField).toDateTime();
        // Both the value and the time spec must be UTC, so a time read back as local time fails
        // even if its fields agree.
        QCOMPARE(time, QDateTime(QDate(m.year, m.month, m.day), QTime(m.hour, m.minute, m.second), Qt::UTC));
        QCOMPARE(time.timeSpec(), Qt::UTC);
        // Exact comparison works because the hand-made dose rates, such as 85.5, come through the
        // log unchanged.
        QCOMPARE(f.fields.value(prefix + QStringLiteral("dose_rate")).toDouble(), double(m.doseRate));
        if (hasUnit) {
            // doseUnitFlag 1 in the fixtures comes out as nSv/hr.
            QCOMPARE(f.fields.value(prefix + QStringLiteral("dose_unit")).toString(),
                     QStringLiteral("nSv/hr"));
        }
        if (hasCounts) {
            qint64 total = 0;
            for (quint16 c : m.counts) {
                total += c;
            }
            QCOMPARE(f.fields.value(QStringLiteral("total_counts")).toLongLong(), total);
            QCOMPARE(f.fields.value(QStringLiteral("meas_id")).toLongLong(), qint64(m.measId));
            QCOMPARE(f.fields.value(QStringLiteral("group_id")).toLongLong(), qint64(m.groupId));
            QCOMPARE(f.fields.value(QStringLiteral("group_folder")).toString(),
                     QStringLiteral("group%1").arg(m.groupId, 5, 10, QLatin1Char('0')));
            // The source file is the group's meas_log.csv. Only the end of the path is checked,
            // because the folder is temporary.
            QVERIFY(f.fields.value(QStringLiteral("source_file"))
                        .toString()
                        .endsWith(QStringLiteral("/meas_log.csv")));
        }
    }
    if (ExportFormat(format) == ExportFormat::Gpx) {
        // a track per group: the fixed measurements of groups 3, 4 and 7
        QCOMPARE(readLayer(output, "tracks").size(), 3);
    }
}

// The placemarks take the colour of their dose rate, from the built-in table, a settings file or a
// given list; read back as KML with Qt's XML reader.
void TestExport::kmlColours_data()
{
    QTest::addColumn<QString>("source");      // defaults, settings, given
    // There are six entries because the measurement without a fix has no placemark.
    QTest::addColumn<QStringList>("colours"); // expected KML colour (aabbggrr) per fixed measurement

    // dose rates 85.5, 250, 350, 20000, 600, 150000 in file order
    QTest::newRow("built-in table") << "defaults" << QStringList{"ffffffff", "ff0000ff", "ff808080",
                                                                 "ffffff00", "ff00e6e6", "ffffff00"};
    // With thresholds 300 (green) and 0 (blue), rates 85.5 and 250 come out green and the four
    // rates from 350 up come out blue, in aabbggrr form.
    QTest::newRow("monitor settings")
        << "settings" << QStringList{"ff00ff00", "ff00ff00", "ffff0000", "ffff0000", "ffff0000", "ffff0000"};
    // The single threshold 10000 splits black and white: only 20000 and 150000 reach the second
    // colour.
    QTest::newRow("given on the command line")
        << "given" << QStringList{"ff000000", "ff000000", "ff000000", "ffffffff", "ff000000", "ffffffff"};
}

void TestExport::kmlColours()
{
    QFETCH(QString, source);
    QFETCH(QStringList, colours);

    HandMade groups;
    ExportOptions options;
    options.format = ExportFormat::Kml;
    options.output = groups.dir.filePath(QStringLiteral("c.kml"));
    if (source == QLatin1String("defaults")) {
        trackcolors::defaults(options.thresholds, options.colors);
    } else if (source == QLatin1String("settings")) {
        // the window's own keys, in a settings file of the test's own
        QSettings settings(groups.dir.filePath(QStringLiteral("monitor.conf")), QSettings::IniFormat);
        // These are the keys the monitor window stores: a count followed by an array of threshold
        // and colour pairs.
        settings.setValue(QStringLiteral("TrackCount"), 2);
        settings.beginWriteArray(QStringLiteral("TrackColorInfo"));
        settings.setArrayIndex(0);
        settings.setValue(QStringLiteral("Threshold"), 300.0);
        settings.setValue(QStringLiteral("Color"), QColor(0, 255, 0));
        settings.setArrayIndex(1);
        settings.setValue(QStringLiteral("Threshold"), 0.0);
        settings.setValue(QStringLiteral("Color"), QColor(0, 0, 255));
        settings.endArray();
        // The file is synced and then read again through a new QSettings, so the colours come from
        // the file as written.
        settings.sync();
        QSettings reread(groups.dir.filePath(QStringLiteral("monitor.conf")), QSettings::IniFormat);
        trackcolors::fromSettings(reread, options.thresholds, options.colors);
    } else {
        QString error;
        // If parse rejects the lists, QVERIFY ends the test before the export runs.
        QVERIFY(trackcolors::parse(QStringLiteral("10000"), QStringLiteral("black,#ffffff"),
                                   options.thresholds, options.colors, error));
    }
    // Options not set here keep their defaults.
    const ExportSummary s = ExportRun::run(groups.folders, options);
    QVERIFY2(!s.failed, qPrintable(s.error));

    QFile f(options.output);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&f);
    QHash<QString, QString> styleColour;
    QString styleId;
    QStringList placemarkColours;
    QStringList stamps;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) {
            continue;
        }
        // Each Style's id is remembered so that its color element can be filed under it.
        if (xml.name() == QLatin1String("Style")) {
            styleId = xml.attributes().value(QStringLiteral("id")).toString();
        } else if (xml.name() == QLatin1String("color") && !styleId.isEmpty()) {
            // The colour is attributed to the most recent Style id that was seen.
            styleColour[styleId] = xml.readElementText();
        } else if (xml.name() == QLatin1String("styleUrl")) {
            // styleUrl holds "#id", so mid(1) removes the '#'. An unknown style records "?" and
            // makes the comparison fail.
            placemarkColours << styleColour.value(xml.readElementText().mid(1), QStringLiteral("?"));
        } else if (xml.name() == QLatin1String("when")) {
            stamps << xml.readElementText();
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(placemarkColours, colours);
    // a time stamp per placemark for the time slider
    QCOMPARE(stamps.size(), colours.size());
    // The first placemark is group 3, measId 1, at 09:00:01 UTC.
    QCOMPARE(stamps.first(), QStringLiteral("2019-03-05T09:00:01Z"));
}

// One RadMeasurement per measurement in a file the N42 schema accepts, with its spectrum, times,
// dose rate and (only with a fix) position.
void TestExport::n42()
{
    HandMade groups;
    const QString output = groups.dir.filePath(QStringLiteral("s.n42"));
    // N42 writes all seven measurements, including the one without a fix, which just has no
    // position.
    const ExportSummary s = exportTo(groups.folders, ExportFormat::N42, output);
    QVERIFY2(!s.failed, qPrintable(s.error));
    QCOMPARE(s.written, qint64(groups.all.size()));

    // QSKIP ends the whole test here, so without the schema the parsing checks below do not run
    // either.
    if (!QFile::exists(schema())) {
        QSKIP("../shared/schemas/n42.xsd is absent: the N42 file is not validated");
    }
    int code = -1;
    const QString out =
        runTool(QStringLiteral("xmllint"),
                {QStringLiteral("--noout"), QStringLiteral("--schema"), schema(), output}, &code);
    // An xmllint exit code of 0 means the file passed schema validation. Its output is shown when
    // it fails.
    QVERIFY2(code == 0, qPrintable(out));

    QFile f(output);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&f);
    QStringList channels, starts, real, live, dose, latitudes;
    int measurements = 0;
    while (!xml.readNextStartElement() || true) {
        if (xml.atEnd()) {
            break;
        }
        if (!xml.isStartElement()) {
            xml.readNext();
            continue;
        }
        const auto name = xml.name();
        if (name == QLatin1String("RadMeasurement")) {
            ++measurements;
            // Each RadMeasurement starts with an empty latitude slot that a later LatitudeValue
            // fills, so measurements without a fix keep an empty entry.
            latitudes << QString();
        } else if (name == QLatin1String("ChannelData")) {
            channels << xml.readElementText();
        } else if (name == QLatin1String("StartDateTime")) {
            starts << xml.readElementText();
        } else if (name == QLatin1String("RealTimeDuration")) {
            real << xml.readElementText();
        } else if (name == QLatin1String("LiveTimeDuration")) {
            live << xml.readElementText();
        } else if (name == QLatin1String("DoseRateValue")) {
            dose << xml.readElementText();
        } else if (name == QLatin1String("LatitudeValue")) {
            latitudes.last() = xml.readElementText();
        }
    }
    QCOMPARE(measurements, groups.all.size());
    QCOMPARE(channels.size(), groups.all.size());
    for (int i = 0; i < groups.all.size(); ++i) {
        const Measurement &m = groups.all[i];
        // ChannelData holds the counts separated by spaces.
        const QStringList counts = channels[i].split(QLatin1Char(' '));
        QCOMPARE(counts.size(), int(LogChannels));
        // Only two channels are sampled. For measId 1, channel 5 holds 6 and channel 1023 holds
        // 24.
        QCOMPARE(counts[5].toInt(), int(m.counts[5]));
        QCOMPARE(counts[1023].toInt(), int(m.counts[1023]));
        QCOMPARE(starts[i],
                 QDateTime(QDate(m.year, m.month, m.day), QTime(m.hour, m.minute, m.second), Qt::UTC)
                     .toString(Qt::ISODate));
        // the file's times are milliseconds of both detectors added
        QCOMPARE(real[i], QStringLiteral("PT1.000S"));
        // Every hand-made measurement has 2000 and 1800 ms, which gives these two durations.
        QCOMPARE(live[i], QStringLiteral("PT0.900S"));
        // µSv/h
        QCOMPARE(dose[i].toDouble(), m.doseRate / 1000.0);
        // Only measurements with a fix carry a latitude.
        QCOMPARE(latitudes[i].isEmpty(), m.latitude == 0);
        if (m.latitude != 0) {
            QCOMPARE(latitudes[i].toDouble(), logged(m, m.latitude));
        }
    }
}

// A missing folder, a damaged line and a cut-short spectrum are named with file and line; everything
// else is exported and the exit code says something was skipped.
void TestExport::badInput()
{
    HandMade groups;
    const QString log = groups.folders[2] + QStringLiteral("/meas_log.csv");
    QFile f(log);
    QVERIFY(f.open(QIODevice::Append));
    f.write("125;7;05/03/2019;09:02:0x;2;49.2;16.6;412.5;600;305.25\n");
    f.write("126;7;05/03\n");
    f.close();
    // measurement 124's spectrum ends after 300 channels
    const QString spectrum = groups.folders[2] + QStringLiteral("/spect_000124.spc");
    QFile spc(spectrum);
    QVERIFY(spc.open(QIODevice::ReadOnly));
    // Only the first 302 lines are kept and written back, which truncates the spectrum file of
    // measurement 124.
    QList<QByteArray> lines = spc.readAll().split('\n').mid(0, 302);
    spc.close();
    QVERIFY(spc.open(QIODevice::WriteOnly | QIODevice::Truncate));
    spc.write(lines.join('\n') + '\n');
    spc.close();

    QStringList problems;
    QStringList folders = groups.folders;
    // A folder that does not exist goes in second, and it is reported first, before the problems
    // found in group 7.
    folders.insert(1, groups.dir.filePath(QStringLiteral("group00099")));
    const QString output = groups.dir.filePath(QStringLiteral("bad.gpkg"));
    const ExportSummary s = exportTo(folders, ExportFormat::Gpkg, output, &problems);
    QVERIFY2(!s.failed, qPrintable(s.error));
    QCOMPARE(s.exitCode(), 1);
    // Four skips: the missing folder, the short spectrum and the two bad lines. read and written
    // stay at 7, so the short spectrum's measurement is still exported and the bad lines are not
    // counted.
    QCOMPARE(s.skipped, qint64(4));
    QCOMPARE(s.read, qint64(groups.all.size()));
    QCOMPARE(s.written, qint64(groups.all.size()));
    QCOMPARE(problems.size(), 4);
    QVERIFY2(problems[0].contains(QStringLiteral("group00099")) &&
                 problems[0].contains(QStringLiteral("no such folder")),
             qPrintable(problems[0]));
    QVERIFY2(problems[1].startsWith(spectrum) &&
                 problems[1].contains(QStringLiteral("cut short after 300 of 1024")),
             qPrintable(problems[1]));
    QVERIFY2(problems[2].startsWith(log + QStringLiteral(" line 4:")) &&
                 problems[2].contains(QStringLiteral("Time")),
             qPrintable(problems[2]));
    QVERIFY2(problems[3].startsWith(log + QStringLiteral(" line 5:")), qPrintable(problems[3]));
    QVERIFY(s.line().contains(QStringLiteral("4 skipped")));

    // the measurement with the short spectrum is there, without counts
    const QVector<Feature> got = readLayer(output);
    QCOMPARE(got.size(), groups.all.size());
    // Measurement 124 is the last in file order, and its counts field is left null.
    QCOMPARE(got.last().fields.value(QStringLiteral("meas_id")).toInt(), 124);
    QVERIFY(got.last().fields.value(QStringLiteral("total_counts")).isNull());
}

// Exporting the same groups again into a GeoPackage with append leaves one row per measurement.
void TestExport::appendWithoutDuplicates()
{
    HandMade groups;
    const QString output = groups.dir.filePath(QStringLiteral("team.gpkg"));
    // Groups 3 and 4 hold 3 + 2 = 5 measurements.
    ExportSummary s = exportTo(groups.folders.mid(0, 2), ExportFormat::Gpkg, output);
    QCOMPARE(s.written, 5);
    // With append, those five are found as duplicates and only group 7's two are added.
    s = exportTo(groups.folders, ExportFormat::Gpkg, output, nullptr, true);
    QVERIFY2(!s.failed, qPrintable(s.error));
    QCOMPARE(s.duplicates, qint64(5));
    QCOMPARE(s.written, qint64(2));
    QCOMPARE(readLayer(output).size(), groups.all.size());
    // the same folder twice in one run
    s = exportTo({groups.folders[2], groups.folders[2]}, ExportFormat::Gpkg, output, nullptr, true);
    QCOMPARE(s.written, qint64(0));
    QCOMPARE(s.duplicates, qint64(4));
    QCOMPARE(readLayer(output).size(), groups.all.size());
    // without append an existing file is replaced
    s = exportTo({groups.folders[2]}, ExportFormat::Gpkg, output);
    // Without append the file is rewritten with only group 7's two rows.
    QCOMPARE(readLayer(output).size(), 2);
}

void TestExport::airborne_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("file");
    QTest::newRow("gpkg") << int(ExportFormat::Gpkg) << "air.gpkg";
    QTest::newRow("geojson") << int(ExportFormat::GeoJson) << "air.geojson";
    QTest::newRow("n42") << int(ExportFormat::N42) << "air.n42";
}

// The real survey recorded into groups as a download writes them, exported and read back.
void TestExport::airborne()
{
    QFETCH(int, format);
    QFETCH(QString, file);
    QString error;
    // Records are split into groups of 2000, the way a download writes them.
    const QVector<Measurement> data = fixtures::airborne(2000, &error);
    if (data.isEmpty()) {
        QSKIP(qPrintable(
            QStringLiteral("../shared/data is absent or unreadable (%1): airborne data set not exported")
                .arg(error)));
    }
    QTemporaryDir dir;
    QVERIFY(fixtures::writeGroups(dir.path(), "download", data));
    const QStringList folders =
        QDir(dir.path()).entryList({QStringLiteral("group*")}, QDir::Dirs, QDir::Name);
    // This is ceiling division, so 4500 records give 3 folders.
    QCOMPARE(folders.size(), int((data.size() + 1999) / 2000));
    QStringList paths;
    for (const QString &g : folders) {
        paths << dir.filePath(g);
    }
    const QString output = dir.filePath(file);
    const ExportSummary s = exportTo(paths, ExportFormat(format), output);
    QVERIFY2(!s.failed, qPrintable(s.error));
    QCOMPARE(s.read, qint64(data.size()));
    QCOMPARE(s.skipped, qint64(0));
    int fixed = 0;
    for (const Measurement &m : data) {
        fixed += m.latitude != 0 ? 1 : 0;
    }
    QCOMPARE(s.withoutFix, qint64(data.size() - fixed));

    if (ExportFormat(format) == ExportFormat::N42) {
        QCOMPARE(s.written, qint64(data.size()));
        if (!QFile::exists(schema())) {
            QSKIP("../shared/schemas/n42.xsd is absent: the N42 file is not validated");
        }
        int code = -1;
        const QString out =
            runTool(QStringLiteral("xmllint"),
                    {QStringLiteral("--noout"), QStringLiteral("--schema"), schema(), output}, &code);
        // Only the last 2000 characters are shown, to keep the failure message short.
        QVERIFY2(code == 0, qPrintable(out.right(2000)));
        const QString count = runTool(
            QStringLiteral("xmllint"),
            {QStringLiteral("--xpath"), QStringLiteral("count(//*[local-name()='RadMeasurement'])"), output});
        QCOMPARE(count.trimmed().toInt(), data.size());
        return;
    }
    const QVector<Feature> got = readLayer(output);
    const bool tabular = ExportFormat(format) == ExportFormat::Gpkg;
    // GeoPackage keeps unplaced rows, while GeoJSON drops them, so the index j advances only over
    // kept measurements.
    QCOMPARE(got.size(), tabular ? data.size() : fixed);
    int j = 0;
    for (const Measurement &m : data) {
        if (!tabular && m.latitude == 0) {
            continue;
        }
        const Feature &f = got[j++];
        QCOMPARE(f.hasGeometry, m.latitude != 0);
        if (f.hasGeometry) {
            // The log keeps six decimals, which rounds by at most 5e-7, so a tolerance of 1e-6 is
            // used instead of the 1e-9 used for the hand-made positions.
            QVERIFY(std::fabs(f.x - m.longitude) < 1e-6 && std::fabs(f.y - m.latitude) < 1e-6);
        }
        // six significant digits in the log
        QVERIFY(std::fabs(f.fields.value(QStringLiteral("dose_rate")).toDouble() - m.doseRate) <=
                std::fabs(m.doseRate) * 1e-5);
        // The airborne doseUnitFlag of 0 comes out as nGy/hr.
        QCOMPARE(f.fields.value(QStringLiteral("dose_unit")).toString(), QStringLiteral("nGy/hr"));
        QCOMPARE(f.fields.value(QStringLiteral("time")).toDateTime(),
                 QDateTime(QDate(m.year, m.month, m.day), QTime(m.hour, m.minute, m.second), Qt::UTC));
    }
}

// The gridded map of the survey: UTM zone of its centre, a cell over a measurement near its value,
// no-data far from any measurement.
void TestExport::grid()
{
    // With a group size of 100000 the first 100000 records form group00001, which is the only
    // folder gridded.
    const QVector<Measurement> data = fixtures::airborne(100000);
    if (data.isEmpty()) {
        QSKIP("../shared/data is absent: the airborne data set is not gridded");
    }
    QTemporaryDir dir;
    QVERIFY(fixtures::writeGroups(dir.path(), "download", data));
    const QString output = dir.filePath(QStringLiteral("dose.tif"));
    ExportSummary s = exportTo({dir.filePath(QStringLiteral("group00001"))}, ExportFormat::Tif, output);
    QVERIFY2(!s.failed, qPrintable(s.error));

    GDALDatasetUniquePtr ds(
        GDALDataset::Open(output.toUtf8().constData(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    QVERIFY(ds);
    QCOMPARE(ds->GetRasterBand(1)->GetRasterDataType(), GDT_Float32);
    int hasNoData = 0;
    // GetNoDataValue sets hasNoData, so both the value and the flag are checked.
    QCOMPARE(ds->GetRasterBand(1)->GetNoDataValue(&hasNoData), double(GridWriter::NoData));
    QVERIFY(hasNoData);
    // the survey lies in UTM zone 52 south
    QCOMPARE(QString::fromLatin1(ds->GetSpatialRef()->GetAuthorityCode(nullptr)), QStringLiteral("32752"));

    // gdallocationinfo reads the cell under each of a few measurements in the middle of the flight
    int near = 0, tried = 0;
    // Every 997th record from index 1000 is sampled, and records without a fix are passed over.
    for (int i = 1000; i < data.size(); i += 997) {
        const Measurement &m = data[i];
        if (m.latitude == 0) {
            continue;
        }
        ++tried;
        const QString value =
            runTool(QStringLiteral("gdallocationinfo"),
                    {QStringLiteral("-valonly"), QStringLiteral("-wgs84"), output,
                     QString::number(m.longitude, 'f', 7), QString::number(m.latitude, 'f', 7)});
        const double v = value.trimmed().toDouble();
        QVERIFY2(v != GridWriter::NoData, qPrintable(value));
        // inverse distance weighting: the measurement under the cell has the most weight
        if (std::fabs(v - m.doseRate) <= 0.25 * m.doseRate) {
            ++near;
        }
    }
    QVERIFY(tried >= 4);
    // One sample may miss, for example where other nearby measurements pull the weighted value
    // away.
    QVERIFY2(near >= tried - 1,
             qPrintable(QStringLiteral("%1 of %2 cells near their measurement").arg(near).arg(tried)));

    // a corner of the grid's box is far from the flight lines: no-data
    const QString corner =
        runTool(QStringLiteral("gdallocationinfo"),
                {QStringLiteral("-valonly"), output, QStringLiteral("0"), QStringLiteral("0")});
    QCOMPARE(corner.trimmed().toDouble(), double(GridWriter::NoData));

    // a given cell size is kept
    ExportOptions options;
    options.format = ExportFormat::Tif;
    options.output = output;
    // The same output file is overwritten with 250 m cells.
    options.cellSize = 250;
    s = ExportRun::run({dir.filePath(QStringLiteral("group00001"))}, options);
    QVERIFY2(!s.failed, qPrintable(s.error));
    GDALDatasetUniquePtr coarse(
        GDALDataset::Open(output.toUtf8().constData(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    double transform[6];
    coarse->GetGeoTransform(transform);
    QCOMPARE(transform[1], 250.0);
    // The cell height is negative because the grid is north-up.
    QCOMPARE(transform[5], -250.0);
}

// The team database: a real PostgreSQL with PostGIS named by T640H_PG ("PG:host=... dbname=...");
// exporting twice leaves one row per measurement.
void TestExport::postgis()
{
    const QString connection = qEnvironmentVariable("T640H_PG");
    if (connection.isEmpty()) {
        QSKIP("no PostgreSQL/PostGIS server: set T640H_PG to a PG: connection string (test.sh starts one)");
    }
    {
        GDALDatasetUniquePtr probe(
            GDALDataset::Open(connection.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
        if (!probe) {
            QSKIP(qPrintable(QStringLiteral("the PostgreSQL server of T640H_PG does not answer: %1")
                                 .arg(QString::fromUtf8(CPLGetLastErrorMsg()))));
        }
    }
    HandMade groups;
    ExportOptions options;
    options.format = ExportFormat::Pg;
    options.output = connection;
    // The process id keeps the table name unique when several runs share one server.
    options.layer = QStringLiteral("t640h_test_%1").arg(QCoreApplication::applicationPid());
    ExportSummary s = ExportRun::run(groups.folders, options);
    QVERIFY2(!s.failed, qPrintable(s.error));
    QCOMPARE(s.written, qint64(groups.all.size()));

    // again, with append: nothing new
    options.append = true;
    s = ExportRun::run(groups.folders, options);
    QVERIFY2(!s.failed, qPrintable(s.error));
    QCOMPARE(s.written, qint64(0));
    // The second run with append finds every row already present.
    QCOMPARE(s.duplicates, qint64(groups.all.size()));
    // without append the existing table is not touched
    options.append = false;
    s = ExportRun::run(groups.folders, options);
    // Without append an existing table makes the run fail, and the message names the --append
    // option.
    QVERIFY(s.failed);
    QVERIFY2(s.error.contains(QStringLiteral("--append")), qPrintable(s.error));

    const QByteArray layer = options.layer.toUtf8();
    const QVector<Feature> rows = readLayer(connection, layer.constData());
    QCOMPARE(rows.size(), groups.all.size());
    QSet<QString> keys;
    for (int i = 0; i < rows.size(); ++i) {
        const Feature &f = rows[i];
        keys << f.fields.value(QStringLiteral("group_id")).toString() + QLatin1Char('/') +
                    f.fields.value(QStringLiteral("meas_id")).toString();
        // Rows are matched to measurements by index, which relies on the table returning them in
        // insertion order.
        QCOMPARE(f.hasGeometry, groups.all[i].latitude != 0);
        // The hand-made measurements have no unit serial, and it reads back as an empty string.
        QCOMPARE(f.fields.value(QStringLiteral("unit_serial")).toString(), QString());
    }
    // No group/meas pair may appear twice.
    QCOMPARE(keys.size(), groups.all.size());
    // the key is the database's too
    GDALDatasetUniquePtr ds(
        GDALDataset::Open(connection.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
    QVERIFY(ds);
    OGRLayer *result =
        ds->ExecuteSQL(QStringLiteral("SELECT count(*) FROM pg_indexes WHERE tablename = '%1' AND indexdef "
                                      "LIKE 'CREATE UNIQUE INDEX%(group_id, meas_id, unit_serial)'")
                           .arg(options.layer)
                           .toUtf8()
                           .constData(),
                       nullptr, nullptr);
    QVERIFY(result);
    std::unique_ptr<OGRFeature> count(result->GetNextFeature());
    QCOMPARE(count->GetFieldAsInteger(0), 1);
    // A layer returned by ExecuteSQL must be handed back to its dataset.
    ds->ReleaseResultSet(result);
    // The test table is dropped so that later runs start clean. A check that fails earlier returns
    // first and leaves the table behind.
    for (int i = 0; i < ds->GetLayerCount(); ++i) {
        if (options.layer == QLatin1String(ds->GetLayer(i)->GetName())) {
            ds->DeleteLayer(i);
            break;
        }
    }
}

// The program: the summary line, the exit codes and the help.
void TestExport::commandLine()
{
    HandMade groups;
    const QString program = QStringLiteral(T640H_BINARY_DIR "/t640h-export");
    int code = -1;
    // Groups 3 and 7 hold 5 measurements. GeoJSON leaves out the one without a fix, so 4 are
    // written and the exit code is 0.
    QString out = runTool(program,
                          {groups.folders[0], groups.folders[2], QStringLiteral("-o"),
                           groups.dir.filePath(QStringLiteral("x.geojson"))},
                          &code);
    QCOMPARE(code, 0);
    QVERIFY2(
        out.contains(QStringLiteral("read 5 measurements, wrote 4, 1 without GPS fix (left out), 0 skipped")),
        qPrintable(out));
    // The missing folder gives exit code 1. CSV keeps group 3's unplaced measurement, so all 3 are
    // written.
    out = runTool(program,
                  {groups.dir.filePath(QStringLiteral("group00099")), groups.folders[0], QStringLiteral("-o"),
                   groups.dir.filePath(QStringLiteral("x.csv"))},
                  &code);
    QCOMPARE(code, 1);
    QVERIFY2(out.contains(QStringLiteral("group00099: no such folder")), qPrintable(out));
    QVERIFY2(out.contains(
                 QStringLiteral("read 3 measurements, wrote 3, 1 without GPS fix (kept without position)")),
             qPrintable(out));
    // An unknown extension gives exit code 2 and a message pointing to --format.
    out = runTool(program,
                  {groups.folders[0], QStringLiteral("-o"), groups.dir.filePath(QStringLiteral("x.shp"))},
                  &code);
    QCOMPARE(code, 2);
    QVERIFY2(out.contains(QStringLiteral("--format")), qPrintable(out));
    out = runTool(program, {QStringLiteral("--help")}, &code);
    QCOMPARE(code, 0);
    // The help text must name every export format and each of the options.
    for (const QString &word :
         exportformat::names() + QStringList{"--append", "--cell", "--thresholds", "--colors"}) {
        QVERIFY2(out.contains(word), qPrintable(word));
    }
}

// The test runs without a GUI application, and QColor is used only as a settings value.
QTEST_GUILESS_MAIN(TestExport)
#include "tst_export.moc"
