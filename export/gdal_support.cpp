/*
 * Shared GDAL helpers for the writers: one-time driver registration with a quiet error handler, a
 * shared WGS 84 reference, and feature and dataset helpers that turn GDAL failures into messages.
 * The quiet handler means GDAL's messages are not printed but stay available to lastError through
 * CPLGetLastErrorMsg.
 */
#include "gdal_support.h"

#include "export_record.h"

#include <mutex>

#include <gdal.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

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
        // Traditional GIS order keeps longitude first, matching the points the writers build with
        // x as longitude.
        s->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        return s;
    }();
    return srs;
}

} // namespace gdalsupport

bool gdalsupport::createFeature(OGRLayer *layer, OGRFeature &feature, const ExportRecord &r, QString &error)
{
    if (layer->CreateFeature(&feature) == OGRERR_NONE) {
        return true;
    }
    error = QStringLiteral("%1 line %2: %3")
                .arg(r.sourceFile)
                .arg(r.log.line)
                .arg(lastError(QStringLiteral("the output refused the measurement")));
    return false;
}

bool gdalsupport::closeDataset(GDALDataset *&dataset, const QString &what, QString &error)
{
    if (!dataset) {
        return true;
    }
    // Reset first, so only an error raised while closing counts. The pointer is nulled, so a
    // second call returns true without closing again.
    CPLErrorReset();
    GDALClose(dataset);
    dataset = nullptr;
    if (CPLGetLastErrorType() >= CE_Failure) {
        error = lastError(QStringLiteral("the %1 could not be completed").arg(what));
        return false;
    }
    return true;
}
