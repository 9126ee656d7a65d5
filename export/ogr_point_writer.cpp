/*
 * Writes measurements to a point layer through any OGR vector driver chosen by the Settings of a
 * subclass. open() opens or creates the dataset, then either creates the layer with all the fields
 * or, when appending, maps the existing layer's fields by name into the fields array. write()
 * fills one reusable feature per record, in transactions of CommitEvery features when the driver
 * supports them. A keyed layer skips any measurement number already present for its group, using a
 * set loaded per group. close() commits, adds a unique key index on a layer created in this run,
 * and closes the dataset, reporting any GDAL failure.
 */
#include "ogr_point_writer.h"

#include <QFileInfo>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "gdal_support.h"

namespace
{

// These values are positions in fieldDefs and in the fields array, not indexes in the layer.
// write() always goes through fields[].
enum Field {
    MeasId,
    GroupId,
    Time,
    Stabilized,
    Latitude,
    Longitude,
    Altitude,
    DoseRate,
    DoseUnit,
    BarAltitude,
    TotalCounts,
    SpectrumTime1,
    SpectrumTime2,
    Resolution,
    GroupFolder,
    SourceFile,
    SourceLine,
    UnitSerial,
    FieldCount
};

struct FieldDef {
    const char *name;
    OGRFieldType type;
};

// Field names and types shared by creation and lookup. On an appended layer only the names are
// checked.
const FieldDef fieldDefs[FieldCount] = {
    {"meas_id", OFTInteger64},        {"group_id", OFTInteger64},     {"time", OFTDateTime},
    {"stabilized", OFTInteger},       {"latitude", OFTReal},          {"longitude", OFTReal},
    {"altitude_m", OFTReal},          {"dose_rate", OFTReal},         {"dose_unit", OFTString},
    {"bar_altitude_m", OFTReal},      {"total_counts", OFTInteger64}, {"spectrum_time1", OFTInteger64},
    {"spectrum_time2", OFTInteger64}, {"resolution", OFTReal},        {"group_folder", OFTString},
    {"source_file", OFTString},       {"source_line", OFTInteger},    {"unit_serial", OFTString},
};

// a transaction per this many features keeps the journal small and the inserts fast
constexpr qint64 CommitEvery = 20000;

// Returns null for an empty list. The caller owns the result and frees it with CSLDestroy.
char **toCsl(const QStringList &list)
{
    char **out = nullptr;
    for (const QString &s : list) {
        out = CSLAddString(out, s.toUtf8().constData());
    }
    return out;
}

// Makes an SQL identifier by doubling embedded quotes: my"layer becomes "my""layer".
QString quoted(const QString &identifier)
{
    return QLatin1Char('"') + QString(identifier).replace(QLatin1Char('"'), QLatin1String("\"\"")) +
           QLatin1Char('"');
}

} // namespace

OgrPointWriter::OgrPointWriter(Settings settings) : settings(std::move(settings))
{
    gdalsupport::init();
}

// The feature is destroyed before the dataset that owns its layer definition is closed.
OgrPointWriter::~OgrPointWriter()
{
    feature.reset();
    if (dataset) {
        GDALClose(dataset);
    }
}

QStringList OgrPointWriter::fieldNames()
{
    QStringList names;
    for (const FieldDef &f : fieldDefs) {
        names << QLatin1String(f.name);
    }
    return names;
}

// The default opens an existing file for update when appending, and otherwise replaces any file of
// that name and creates a new one with the settings' dataset options.
GDALDataset *OgrPointWriter::openDataset(const ExportOptions &options, QString &error)
{
    GDALDriver *driver = GetGDALDriverManager()->GetDriverByName(settings.driver);
    if (!driver) {
        error = QStringLiteral("GDAL has no %1 driver").arg(QLatin1String(settings.driver));
        return nullptr;
    }
    const QByteArray name = options.output.toUtf8();
    // Appending to a file that does not exist falls through and creates it.
    if (options.append && QFileInfo::exists(options.output)) {
        const char *drivers[] = {settings.driver, nullptr};
        auto *ds = static_cast<GDALDataset *>(
            GDALOpenEx(name.constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, drivers, nullptr, nullptr));
        if (!ds) {
            error = QStringLiteral("%1: cannot open to append: %2")
                        .arg(options.output,
                             gdalsupport::lastError(
                                 QStringLiteral("not a %1 file").arg(QLatin1String(settings.driver))));
        }
        return ds;
    }
    // a new export replaces an earlier file of the same name
    if (QFileInfo::exists(options.output) && !QFile::remove(options.output)) {
        error = QStringLiteral("%1: cannot replace the existing file").arg(options.output);
        return nullptr;
    }
    char **dsOptions = toCsl(settings.datasetOptions);
    GDALDataset *ds = driver->Create(name.constData(), 0, 0, 0, GDT_Unknown, dsOptions);
    CSLDestroy(dsOptions);
    if (!ds) {
        error = QStringLiteral("%1: cannot create: %2")
                    .arg(options.output, gdalsupport::lastError(QStringLiteral("unknown reason")));
    }
    return ds;
}

bool OgrPointWriter::open(const ExportOptions &options, QString &error)
{
    // Only kinds whose settings allow it may append.
    if (options.append && !settings.appendable) {
        error = QStringLiteral("--append works only with the gpkg and pg outputs");
        return false;
    }
    CPLErrorReset();
    dataset = openDataset(options, error);
    if (!dataset) {
        return false;
    }
    layerName = options.layer.isEmpty() ? QStringLiteral("measurements") : options.layer;
    // A missing layer is not an error: the reset that follows clears whatever the lookup left, so
    // later messages come from later calls.
    layer = dataset->GetLayerByName(layerName.toUtf8().constData());
    CPLErrorReset();
    if (layer) {
        if (!options.append) {
            error = QStringLiteral("%1: the layer \"%2\" exists already; --append adds to it")
                        .arg(options.output, layerName);
            return false;
        }
        // Fields are mapped by name, so an existing layer whose columns are in another order, or
        // that has extra ones, still works.
        OGRFeatureDefn *defn = layer->GetLayerDefn();
        for (int i = 0; i < FieldCount; ++i) {
            fields[i] = defn->GetFieldIndex(fieldDefs[i].name);
            if (fields[i] < 0) {
                error = QStringLiteral("%1: the layer \"%2\" has no field %3; not a measurement layer")
                            .arg(options.output, layerName, QLatin1String(fieldDefs[i].name));
                return false;
            }
        }
    } else if (!createLayer(layerName, error)) {
        error = QStringLiteral("%1: %2").arg(options.output, error);
        return false;
    }
    // NOLINTNEXTLINE(clang-analyzer-core.CallAndMessage): createLayer() returns true only with a layer
    feature.reset(OGRFeature::CreateFeature(layer->GetLayerDefn()));
    return true;
}

bool OgrPointWriter::createLayer(const QString &name, QString &error)
{
    // Marks the layer as created in this run. loadKeys() then skips the query for new groups, and
    // close() adds the key index.
    freshLayer = true;
    char **layerOptions = toCsl(settings.layerOptions);
    layer = dataset->CreateLayer(name.toUtf8().constData(), gdalsupport::wgs84(), wkbPoint, layerOptions);
    CSLDestroy(layerOptions);
    if (!layer) {
        error = gdalsupport::lastError(QStringLiteral("cannot create the layer"));
        return false;
    }
    for (int i = 0; i < FieldCount; ++i) {
        OGRFieldDefn def(fieldDefs[i].name, fieldDefs[i].type);
        // On a new layer the unit serial and dose unit columns are non-null with an empty-text
        // default.
        if (i == UnitSerial || i == DoseUnit) {
            // part of the key, so never null: an unknown serial is the empty text
            def.SetNullable(false);
            def.SetDefault("''");
        }
        if (layer->CreateField(&def) != OGRERR_NONE) {
            error = gdalsupport::lastError(
                QStringLiteral("cannot create the field %1").arg(QLatin1String(fieldDefs[i].name)));
            return false;
        }
    }
    // The indexes are read back from the layer rather than assumed, since a driver may add columns
    // of its own, such as the FID.
    OGRFeatureDefn *defn = layer->GetLayerDefn();
    for (int i = 0; i < FieldCount; ++i) {
        fields[i] = defn->GetFieldIndex(fieldDefs[i].name);
    }
    return true;
}

// Also resets the count since the last commit when no transaction is open. A failed commit still
// counts as having ended the transaction.
bool OgrPointWriter::commit(QString &error)
{
    if (inTransaction) {
        inTransaction = false;
        if (dataset->CommitTransaction() != OGRERR_NONE) {
            error = gdalsupport::lastError(QStringLiteral("the database refused the measurements"));
            return false;
        }
    }
    sinceCommit = 0;
    return true;
}

// Replaces the key set with the keys of the given group, and is called each time the record's
// group changes.
bool OgrPointWriter::loadKeys(quint32 group, QString &error)
{
    haveGroup = true;
    currentGroup = group;
    present.clear();
    // a group met for the first time in a layer this run created holds nothing yet
    const bool seen = groupsSeen.contains(group);
    groupsSeen.insert(group);
    if (freshLayer && !seen) {
        return true;
    }
    // The open transaction is committed before the query runs.
    if (!commit(error)) {
        return false;
    }
    // Reads the measurement numbers already stored for the group in rows whose unit serial is
    // empty.
    const QString sql = QStringLiteral("SELECT meas_id FROM %1 WHERE group_id = %2 AND unit_serial = ''")
                            .arg(quoted(layerName))
                            .arg(group);
    OGRLayer *result = dataset->ExecuteSQL(sql.toUtf8().constData(), nullptr, nullptr);
    if (!result) {
        error = gdalsupport::lastError(QStringLiteral("cannot read the measurements already in the layer"));
        return false;
    }
    // The result layer belongs to the dataset and is given back through ReleaseResultSet.
    for (auto &f : *result) {
        present.insert(f->GetFieldAsInteger64(0));
    }
    dataset->ReleaseResultSet(result);
    return true;
}

bool OgrPointWriter::write(const ExportRecord &r, QString &error)
{
    const LogRecord &m = r.log;
    if (settings.keyed) {
        // The key set holds one group at a time, so records that switch between groups reload it
        // on each switch.
        if (!haveGroup || m.groupId != currentGroup) {
            if (!loadKeys(m.groupId, error)) {
                return false;
            }
        }
        // A duplicate is counted and skipped but not treated as an error.
        if (present.contains(m.measId)) {
            ++duplicateCount;
            return true;
        }
        // Adding the key here also catches a repeat of the same measurement later in this run.
        present.insert(m.measId);
    }
    // A transaction is opened lazily. If StartTransaction fails, features go in without one and
    // the commit counting stays off.
    if (!inTransaction && dataset->TestCapability(ODsCTransactions)) {
        inTransaction = dataset->StartTransaction() == OGRERR_NONE;
    }
    OGRFeature &f = *feature;
    // Resetting the id lets the layer assign a new one for each insert of the reused feature.
    f.SetFID(OGRNullFID);
    f.SetField(fields[MeasId], GIntBig(m.measId));
    f.SetField(fields[GroupId], GIntBig(m.groupId));
    f.SetField(fields[Time], m.year, m.month, m.day, m.hour, m.minute, float(m.second), 100);
    f.SetField(fields[Stabilized], m.stabilized);
    f.SetField(fields[Latitude], m.latitude);
    f.SetField(fields[Longitude], m.longitude);
    f.SetField(fields[Altitude], m.altitude);
    f.SetField(fields[DoseRate], m.doseRate);
    f.SetField(fields[DoseUnit], r.doseUnit.toUtf8().constData());
    f.SetField(fields[BarAltitude], m.barAltitude);
    // Without a spectrum, or without a resolution, the fields are set to null explicitly, so no
    // value from the previous record stays on the reused feature.
    if (r.spectrum) {
        f.SetField(fields[TotalCounts], GIntBig(r.spectrum->totalCounts));
        f.SetField(fields[SpectrumTime1], GIntBig(r.spectrum->time1));
        f.SetField(fields[SpectrumTime2], GIntBig(r.spectrum->time2));
        if (r.spectrum->hasResolution) {
            f.SetField(fields[Resolution], double(r.spectrum->resolution));
        } else {
            f.SetFieldNull(fields[Resolution]);
        }
    } else {
        for (int i : {TotalCounts, SpectrumTime1, SpectrumTime2, Resolution}) {
            f.SetFieldNull(fields[i]);
        }
    }
    // the same for every line of a group: converted once per group
    if (r.sourceFile != lastSource) {
        lastSource = r.sourceFile;
        sourceUtf8 = r.sourceFile.toUtf8();
        groupUtf8 = r.group.toUtf8();
    }
    f.SetField(fields[GroupFolder], groupUtf8.constData());
    f.SetField(fields[SourceFile], sourceUtf8.constData());
    f.SetField(fields[SourceLine], int(m.line));
    f.SetField(fields[UnitSerial], r.unitSerial.toUtf8().constData());
    // Without a fix the geometry is cleared, leaving a feature with only attributes.
    if (r.hasFix()) {
        f.SetGeometryDirectly(new OGRPoint(m.longitude, m.latitude));
    } else {
        f.SetGeometryDirectly(nullptr);
    }
    if (!gdalsupport::createFeature(layer, f, r, error)) {
        return false;
    }
    // Example: 45000 features commit at 20000 and at 40000, and close() commits the last 5000.
    if (inTransaction && ++sinceCommit >= CommitEvery) {
        return commit(error);
    }
    return true;
}

bool OgrPointWriter::close(QString &error)
{
    if (!dataset) {
        return true;
    }
    // The last transaction is committed first, and an index error or a close error is reported
    // only if nothing failed before it.
    bool ok = commit(error);
    // The index is created only on a keyed layer made in this run; an appended layer keeps
    // whatever indexes it had.
    if (ok && settings.keyed && freshLayer) {
        // the key kept by the database too, so that no other writer can add a measurement twice
        const QString sql =
            QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1 ON %2 (group_id, meas_id, unit_serial)")
                .arg(quoted(layerName + QStringLiteral("_key")), quoted(layerName));
        CPLErrorReset();
        dataset->ExecuteSQL(sql.toUtf8().constData(), nullptr, nullptr);
        // ExecuteSQL gives no status for a statement like this, so success is judged by GDAL's
        // last error after the reset.
        if (CPLGetLastErrorType() >= CE_Failure) {
            error = gdalsupport::lastError(QStringLiteral("cannot create the key index"));
            ok = false;
        }
    }
    feature.reset();
    CPLErrorReset();
    // Closing can write out pending data, so an error raised during the close still fails the
    // export.
    GDALClose(dataset);
    if (CPLGetLastErrorType() >= CE_Failure && ok) {
        error = gdalsupport::lastError(QStringLiteral("the output could not be completed"));
        ok = false;
    }
    // Clearing the pointers makes a later close() return true at once.
    dataset = nullptr;
    layer = nullptr;
    return ok;
}
