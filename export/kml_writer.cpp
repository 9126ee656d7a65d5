/*
 * Writes measurements as point placemarks into a KML file through the OGR LIBKML driver. open()
 * must succeed first: it replaces any earlier file, puts one shared style per colour level into
 * the dataset's style table, and creates the point layer and a single reusable feature. Each
 * write() fills that feature, links it to the style of its dose-rate level and hands it to the
 * layer. close() releases the feature and closes the dataset through the shared GDAL helpers.
 */
#include "kml_writer.h"

#include <QFile>
#include <QFileInfo>

#include <gdal_priv.h>
#include <ogr_featurestyle.h>
#include <ogrsf_frmts.h>

#include "gdal_support.h"
#include "track_colors.h"

namespace
{

// Each enumerator is also the field's index in the layer, because open() creates the fields of
// fieldDefs in this same order on a new layer; write() passes these values directly to SetField.
enum Field { Name, Description, Timestamp, MeasId, GroupId, DoseRate, DoseUnit, Altitude, FieldCount };

// LIBKML takes "name", "description" and "timestamp" for the placemark's own elements
const struct {
    const char *name;
    OGRFieldType type;
} fieldDefs[FieldCount] = {
    {"name", OFTString},       {"description", OFTString}, {"timestamp", OFTDateTime},
    {"meas_id", OFTInteger64}, {"group_id", OFTInteger64}, {"dose_rate", OFTReal},
    {"dose_unit", OFTString},  {"altitude_m", OFTReal},
};

} // namespace

KmlWriter::KmlWriter()
{
    gdalsupport::init();
}

// The feature is destroyed before the dataset that owns its layer definition is closed.
KmlWriter::~KmlWriter()
{
    feature.reset();
    if (dataset) {
        GDALClose(dataset);
    }
}

// Maps a colour index to the style-table key, for example 2 to "level2"; write() prefixes it with
// '@' to refer to that shared style.
QString KmlWriter::styleName(int level)
{
    return QStringLiteral("level%1").arg(level);
}

bool KmlWriter::open(const ExportOptions &options, QString &error)
{
    if (options.append) {
        error = QStringLiteral("--append works only with the gpkg and pg outputs");
        return false;
    }
    // The thresholds and colours are kept so that write() can work out each record's colour level.
    thresholds = options.thresholds;
    colors = options.colors;
    if (colors.isEmpty()) {
        trackcolors::defaults(thresholds, colors);
    }
    GDALDriver *driver = GetGDALDriverManager()->GetDriverByName("LIBKML");
    if (!driver) {
        error = QStringLiteral("GDAL has no LIBKML driver");
        return false;
    }
    // A file that cannot be removed stops the export here, before any dataset is created.
    if (QFileInfo::exists(options.output) && !QFile::remove(options.output)) {
        error = QStringLiteral("%1: cannot replace the existing file").arg(options.output);
        return false;
    }
    // Clears any earlier GDAL error so that a failed Create reports its own reason.
    CPLErrorReset();
    dataset = driver->Create(options.output.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr);
    if (!dataset) {
        error = QStringLiteral("%1: cannot create: %2")
                    .arg(options.output, gdalsupport::lastError(QStringLiteral("unknown reason")));
        return false;
    }
    // one shared style per colour level, referred to by each placemark
    OGRStyleTable styles;
    // Style i belongs to colour level i. A colour that is not valid is written as black.
    for (int i = 0; i < colors.size(); ++i) {
        const QColor c = colors.at(i).isValid() ? colors.at(i) : QColor(Qt::black);
        // Each channel becomes two lowercase hex digits in red, green, blue, alpha order: opaque
        // red gives c:#ff0000ff.
        const QString style =
            QStringLiteral("SYMBOL(id:\"http://maps.google.com/mapfiles/kml/shapes/placemark_circle.png\","
                           "c:#%1%2%3%4,s:0.8)")
                .arg(c.red(), 2, 16, QLatin1Char('0'))
                .arg(c.green(), 2, 16, QLatin1Char('0'))
                .arg(c.blue(), 2, 16, QLatin1Char('0'))
                .arg(c.alpha(), 2, 16, QLatin1Char('0'));
        styles.AddStyle(styleName(i).toUtf8().constData(), style.toUtf8().constData());
    }
    // The style table has to be on the dataset before the layer and its placemarks are created, so
    // that the placemarks can refer to it by name.
    dataset->SetStyleTable(&styles);
    const QString name = options.layer.isEmpty() ? QStringLiteral("measurements") : options.layer;
    layer = dataset->CreateLayer(name.toUtf8().constData(), gdalsupport::wgs84(), wkbPoint, nullptr);
    if (!layer) {
        error = QStringLiteral("%1: %2").arg(
            options.output, gdalsupport::lastError(QStringLiteral("cannot create the layer")));
        return false;
    }
    // Any field that fails aborts open(), and the layer is left without the rest of its fields.
    for (const auto &d : fieldDefs) {
        OGRFieldDefn def(d.name, d.type);
        if (layer->CreateField(&def) != OGRERR_NONE) {
            error = gdalsupport::lastError(
                QStringLiteral("cannot create the field %1").arg(QLatin1String(d.name)));
            return false;
        }
    }
    // One feature is reused for every record. write() depends on it existing, so it may only be
    // called after open() has returned true.
    feature.reset(OGRFeature::CreateFeature(layer->GetLayerDefn()));
    return true;
}

bool KmlWriter::write(const ExportRecord &r, QString &error)
{
    const LogRecord &m = r.log;
    OGRFeature &f = *feature;
    // Resetting the id lets the layer assign a new one, so the reused feature is never taken for
    // an update of the previous placemark.
    f.SetFID(OGRNullFID);
    f.SetField(Name, QStringLiteral("%1 #%2").arg(r.group).arg(m.measId).toUtf8().constData());
    f.SetField(Description, QStringLiteral("%1 %2 at %3 m, %4")
                                .arg(m.doseRate)
                                .arg(r.doseUnit)
                                .arg(m.altitude)
                                .arg(r.time.toString(Qt::ISODate))
                                .toUtf8()
                                .constData());
    // The last argument, 100, marks the date-time as UTC in OGR's time zone flag.
    f.SetField(Timestamp, m.year, m.month, m.day, m.hour, m.minute, float(m.second), 100);
    f.SetField(MeasId, GIntBig(m.measId));
    f.SetField(GroupId, GIntBig(m.groupId));
    f.SetField(DoseRate, m.doseRate);
    f.SetField(DoseUnit, r.doseUnit.toUtf8().constData());
    f.SetField(Altitude, m.altitude);
    f.SetGeometryDirectly(new OGRPoint(m.longitude, m.latitude));
    // A negative level means the dose rate has no colour: the style string is then cleared, so no
    // style from an earlier record stays on the reused feature.
    const int level = trackcolors::colorIndex(thresholds, colors, m.doseRate);
    f.SetStyleString(level < 0 ? nullptr : ('@' + styleName(level)).toUtf8().constData());
    return gdalsupport::createFeature(layer, f, r, error);
}

bool KmlWriter::close(QString &error)
{
    // The feature is released before the dataset goes to the shared close helper.
    feature.reset();
    return gdalsupport::closeDataset(dataset, QStringLiteral("KML file"), error);
}
