// What every GDAL/OGR user of this library needs: the drivers registered once, and GDAL's last
// error as text.
#pragma once

#include <QString>

class GDALDataset;
class OGRFeature;
class OGRLayer;
class OGRSpatialReference;
struct ExportRecord;

namespace gdalsupport
{

// Registers GDAL's drivers once per process; GDAL's own messages are kept for lastError(), not printed.
void init();
// GDAL's last error message, or fallback when GDAL gave none.
QString lastError(const QString &fallback);
// WGS 84 with longitude first, as every output here writes its coordinates.
OGRSpatialReference *wgs84();
// Adds the measurement's feature to the layer; false with the file and line it came from when the
// output refuses it.
bool createFeature(OGRLayer *layer, OGRFeature &feature, const ExportRecord &r, QString &error);
// Closes the output (null is nothing to do); false, naming what could not be completed, when GDAL
// failed to finish the file.
bool closeDataset(GDALDataset *&dataset, const QString &what, QString &error);

} // namespace gdalsupport
