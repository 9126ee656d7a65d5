/*
 * Writes measurements that have a position to a GPX file through GDAL's GPX driver. Open replaces
 * any existing file, creates the track_points layer with three extra fields and looks up the index
 * of every field that write sets. Write fills one reused feature per measurement and starts a new
 * track number whenever the group changes. Close releases the feature before closing the dataset.
 */
#include "gpx_writer.h"

#include <QFile>
#include <QFileInfo>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "gdal_support.h"

namespace
{
// The order must match the names array in open, because fields[] is indexed by these values and
// FieldCount gives its length.
enum Field { TrackFid, TrackSegId, TrackName, Ele, Time, Name, DoseRate, DoseUnit, MeasId, FieldCount };
} // namespace

GpxWriter::GpxWriter()
{
    gdalsupport::init();
}

GpxWriter::~GpxWriter()
{
    // The feature is released before the dataset it was made for.
    feature.reset();
    if (dataset) {
        GDALClose(dataset);
    }
}

const char *GpxWriter::extensionNamespace()
{
    return "https://velmora.example/t640h/gpx/1";
}

bool GpxWriter::open(const ExportOptions &options, QString &error)
{
    if (options.append) {
        error = QStringLiteral("--append works only with the gpkg and pg outputs");
        return false;
    }
    GDALDriver *driver = GetGDALDriverManager()->GetDriverByName("GPX");
    if (!driver) {
        error = QStringLiteral("GDAL has no GPX driver");
        return false;
    }
    // The output is always replaced whole. If the old file cannot be removed, open fails instead
    // of writing over it.
    if (QFileInfo::exists(options.output) && !QFile::remove(options.output)) {
        error = QStringLiteral("%1: cannot replace the existing file").arg(options.output);
        return false;
    }
    char **dsOptions = nullptr;
    dsOptions = CSLSetNameValue(dsOptions, "GPX_USE_EXTENSIONS", "YES");
    dsOptions = CSLSetNameValue(dsOptions, "GPX_EXTENSIONS_NS", "t640h");
    dsOptions = CSLSetNameValue(dsOptions, "GPX_EXTENSIONS_NS_URL", extensionNamespace());
    dsOptions = CSLSetNameValue(dsOptions, "CREATOR", "T640H Monitor");
    CPLErrorReset();
    dataset = driver->Create(options.output.toUtf8().constData(), 0, 0, 0, GDT_Unknown, dsOptions);
    CSLDestroy(dsOptions);
    if (!dataset) {
        error = QStringLiteral("%1: cannot create: %2")
                    .arg(options.output, gdalsupport::lastError(QStringLiteral("unknown reason")));
        return false;
    }
    // the driver's "track_points" layer writes consecutive points of one track_fid as one track
    layer = dataset->CreateLayer("track_points", gdalsupport::wgs84(), wkbPoint, nullptr);
    if (!layer) {
        error = QStringLiteral("%1: %2").arg(
            options.output, gdalsupport::lastError(QStringLiteral("cannot create the track")));
        return false;
    }
    // fields the driver does not know become extensions
    for (const auto &d : {std::make_pair("dose_rate", OFTReal), std::make_pair("dose_unit", OFTString),
                          std::make_pair("meas_id", OFTInteger64)}) {
        OGRFieldDefn def(d.first, d.second);
        if (layer->CreateField(&def) != OGRERR_NONE) {
            error = gdalsupport::lastError(
                QStringLiteral("cannot create the field %1").arg(QLatin1String(d.first)));
            return false;
        }
    }
    OGRFeatureDefn *defn = layer->GetLayerDefn();
    const char *names[FieldCount] = {"track_fid", "track_seg_id", "track_name", "ele",    "time",
                                     "name",      "dose_rate",    "dose_unit",  "meas_id"};
    for (int i = 0; i < FieldCount; ++i) {
        fields[i] = defn->GetFieldIndex(names[i]);
        // A negative index means the driver's layer lacks that field, and write relies on all nine
        // indexes.
        if (fields[i] < 0) {
            error = QStringLiteral("GPX driver without the field %1").arg(QLatin1String(names[i]));
            return false;
        }
    }
    feature.reset(OGRFeature::CreateFeature(defn));
    return true;
}

bool GpxWriter::write(const ExportRecord &r, QString &error)
{
    const LogRecord &m = r.log;
    // Track starts at -1, so the first record gets 0. Groups A, A, B, A give tracks 0, 0, 1, 2,
    // because each change of group starts a new track.
    if (track < 0 || r.group != currentGroup) {
        ++track;
        currentGroup = r.group;
    }
    OGRFeature &f = *feature;
    // The feature is reused, so its FID is cleared each time for the driver to assign a new one.
    f.SetFID(OGRNullFID);
    f.SetField(fields[TrackFid], track);
    f.SetField(fields[TrackSegId], 0);
    f.SetField(fields[TrackName], r.group.toUtf8().constData());
    f.SetField(fields[Ele], m.altitude);
    // Time-zone flag 100 marks the time as UTC, matching the record's time.
    f.SetField(fields[Time], m.year, m.month, m.day, m.hour, m.minute, float(m.second), 100);
    f.SetField(fields[Name], QByteArray::number(m.measId).constData());
    f.SetField(fields[DoseRate], m.doseRate);
    f.SetField(fields[DoseUnit], r.doseUnit.toUtf8().constData());
    f.SetField(fields[MeasId], GIntBig(m.measId));
    // SetGeometryDirectly hands ownership of the point to the feature.
    f.SetGeometryDirectly(new OGRPoint(m.longitude, m.latitude));
    return gdalsupport::createFeature(layer, f, r, error);
}

bool GpxWriter::close(QString &error)
{
    feature.reset();
    return gdalsupport::closeDataset(dataset, QStringLiteral("GPX file"), error);
}
