// What every GDAL/OGR user of this library needs: the drivers registered once, and GDAL's last
// error as text.
#pragma once

#include <QString>

class OGRSpatialReference;

namespace gdalsupport
{

// Registers GDAL's drivers once per process; GDAL's own messages are kept for lastError(), not printed.
void init();
// GDAL's last error message, or fallback when GDAL gave none.
QString lastError(const QString &fallback);
// WGS 84 with longitude first, as every output here writes its coordinates.
OGRSpatialReference *wgs84();

} // namespace gdalsupport
