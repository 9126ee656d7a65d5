/*
 * Writes the measurement layer into a PostgreSQL database, as a tabular, keyed and appendable
 * OgrPointWriter with geometry column "geom", FID column "fid" and a GIST spatial index.
 */
#include "pg_writer.h"

#include <gdal_priv.h>

#include "gdal_support.h"

PgWriter::PgWriter()
    : OgrPointWriter({"PostgreSQL",
                      {},
                      {QStringLiteral("GEOMETRY_NAME=geom"), QStringLiteral("FID=fid"),
                       QStringLiteral("SPATIAL_INDEX=GIST")},
                      true,
                      true,
                      true})
{
}

// Always connects to an existing database for update and never creates anything, whether or not
// appending.
GDALDataset *PgWriter::openDataset(const ExportOptions &options, QString &error)
{
    const char *drivers[] = {"PostgreSQL", nullptr};
    auto *ds = static_cast<GDALDataset *>(GDALOpenEx(
        options.output.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, drivers, nullptr, nullptr));
    if (!ds) {
        error = QStringLiteral("%1: cannot connect: %2")
                    .arg(options.output, gdalsupport::lastError(QStringLiteral("no database answered")));
    }
    return ds;
}
