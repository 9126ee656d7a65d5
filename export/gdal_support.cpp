#include "gdal_support.h"

#include <mutex>

#include <gdal.h>
#include <ogr_spatialref.h>

namespace gdalsupport
{

void init()
{
    static std::once_flag once;
    std::call_once(once, [] {
        GDALAllRegister();
        CPLSetErrorHandler(CPLQuietErrorHandler);
    });
}

QString lastError(const QString &fallback)
{
    const QString message = QString::fromUtf8(CPLGetLastErrorMsg()).trimmed();
    return message.isEmpty() ? fallback : message;
}

OGRSpatialReference *wgs84()
{
    // built once and never changed: shared by the writers of every thread as a read-only value
    static OGRSpatialReference *srs = [] {
        auto *s = new OGRSpatialReference();
        s->importFromEPSG(4326);
        s->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        return s;
    }();
    return srs;
}

} // namespace gdalsupport
