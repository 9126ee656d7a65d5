// The output kinds by name and by file extension, and the writer of each.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

#include "export_writer.h"

namespace exportformat
{

// "gpkg", "geojson", "kml", "gpx", "csv", "n42", "tif", "pg"
QStringList names();
QString name(ExportFormat format);
// A one-line description for help texts and file choosers.
QString description(ExportFormat format);
// The usual extension with its dot (".gpkg"); empty for the database.
QString extension(ExportFormat format);
bool fromName(const QString &name, ExportFormat &format);
// From the output: a "PG:" connection string is the database, otherwise the file's extension.
bool fromOutput(const QString &output, ExportFormat &format);
std::unique_ptr<ExportWriter> createWriter(ExportFormat format);

} // namespace exportformat
