/*
 * Keeps one table of output kinds, each with its format, short name, extensions and description.
 * Every lookup by kind, name or file extension scans that table, and createWriter maps each kind
 * to its writer class.
 */
#include "export_format.h"

#include <QFileInfo>

#include "csv_writer.h"
#include "geojson_writer.h"
#include "gpkg_writer.h"
#include "gpx_writer.h"
#include "grid_writer.h"
#include "kml_writer.h"
#include "n42_writer.h"
#include "pg_writer.h"

namespace
{

struct Kind {
    ExportFormat format;
    const char *name;
    const char *extensions; // space-separated, the first is the usual one
    const char *description;
};

// The row order is the order names() returns and so the combo box order; the database row has no
// extensions, so fromOutput never matches a file to it.
const Kind kinds[] = {
    {ExportFormat::Gpkg, "gpkg", "gpkg", "GeoPackage: one point layer with every column"},
    {ExportFormat::GeoJson, "geojson", "geojson json", "GeoJSON (RFC 7946, WGS 84)"},
    {ExportFormat::Kml, "kml", "kml", "KML: points coloured by dose rate, with time stamps"},
    {ExportFormat::Gpx, "gpx", "gpx", "GPX: a track per group"},
    {ExportFormat::Csv, "csv", "csv", "CSV with WKT geometry"},
    {ExportFormat::N42, "n42", "n42 xml", "N42.42 spectra (XML)"},
    {ExportFormat::Tif, "tif", "tif tiff", "Gridded dose-rate GeoTIFF"},
    {ExportFormat::Pg, "pg", "", "PostgreSQL/PostGIS table (PG: connection string)"},
};

// A kind with no row falls back to the first row, GeoPackage, rather than failing.
const Kind &kindOf(ExportFormat format)
{
    for (const Kind &k : kinds) {
        if (k.format == format) {
            return k;
        }
    }
    return kinds[0];
}

} // namespace

namespace exportformat
{

QStringList names()
{
    QStringList list;
    for (const Kind &k : kinds) {
        list << QLatin1String(k.name);
    }
    return list;
}

QString name(ExportFormat format)
{
    return QLatin1String(kindOf(format).name);
}

QString description(ExportFormat format)
{
    return QLatin1String(kindOf(format).description);
}

QString extension(ExportFormat format)
{
    const QString all = QLatin1String(kindOf(format).extensions);
    // Only the first listed extension is used: "tif tiff" gives ".tif".
    return all.isEmpty() ? QString() : QLatin1Char('.') + all.section(QLatin1Char(' '), 0, 0);
}

bool fromName(const QString &name, ExportFormat &format)
{
    for (const Kind &k : kinds) {
        // Matching ignores letter case, so "GPKG" gives GeoPackage; the kind is left untouched
        // when no name matches.
        if (name.compare(QLatin1String(k.name), Qt::CaseInsensitive) == 0) {
            format = k.format;
            return true;
        }
    }
    return false;
}

bool fromOutput(const QString &output, ExportFormat &format)
{
    // The prefix is checked first and in any case, so a connection string containing dots is never
    // read as a file name.
    if (output.startsWith(QLatin1String("PG:"), Qt::CaseInsensitive)) {
        format = ExportFormat::Pg;
        return true;
    }
    // QFileInfo gives the text after the last dot, here lowered: "area.Tiff" gives "tiff" and so
    // the GeoTIFF kind; a name without a suffix gives no kind.
    const QString suffix = QFileInfo(output).suffix().toLower();
    if (suffix.isEmpty()) {
        return false;
    }
    for (const Kind &k : kinds) {
        // Any listed extension counts, not just the first: "json" gives GeoJSON and "xml" gives
        // N42.
        if (QString::fromLatin1(k.extensions).split(QLatin1Char(' ')).contains(suffix)) {
            format = k.format;
            return true;
        }
    }
    return false;
}

std::unique_ptr<ExportWriter> createWriter(ExportFormat format)
{
    switch (format) {
    case ExportFormat::Gpkg:
        return std::make_unique<GpkgWriter>();
    case ExportFormat::GeoJson:
        return std::make_unique<GeoJsonWriter>();
    case ExportFormat::Kml:
        return std::make_unique<KmlWriter>();
    case ExportFormat::Gpx:
        return std::make_unique<GpxWriter>();
    case ExportFormat::Csv:
        return std::make_unique<CsvWriter>();
    case ExportFormat::N42:
        return std::make_unique<N42Writer>();
    case ExportFormat::Tif:
        return std::make_unique<GridWriter>();
    case ExportFormat::Pg:
        return std::make_unique<PgWriter>();
    }
    // Reached only for a value that matches no case; the caller then gets a null writer.
    return nullptr;
}

} // namespace exportformat
