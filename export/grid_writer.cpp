/*
 * Builds a dose-rate GeoTIFF from every measurement that has a position. Open only checks the
 * options and that the output can be written, and write just collects longitude, latitude and dose
 * rate, so close does the work. It projects the points to the UTM zone of the area's centre and
 * derives the cell size from the median point spacing when none is given. It then interpolates
 * with GDAL's inverse-distance nearest-neighbour grid and writes a tiled, compressed float32 band,
 * with no-data where no point lies within the search radius.
 */
#include "grid_writer.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include "gdal_support.h"

namespace
{
// a grid of more cells than this is a cell size given far too small for the area
constexpr double MaxCells = 64.0 * 1024 * 1024;
} // namespace

GridWriter::GridWriter()
{
    gdalsupport::init();
}

int GridWriter::utmEpsg(double longitude, double latitude)
{
    // Longitude 13.4 and latitude 52.5 give floor(193.4 / 6) + 1 = 33, north, so 32633. Longitude
    // 180 would give zone 61 and is clamped to 60.
    const int zone = std::clamp(int(std::floor((longitude + 180.0) / 6.0)) + 1, 1, 60);
    return (latitude >= 0 ? 32600 : 32700) + zone;
}

bool GridWriter::open(const ExportOptions &opts, QString &error)
{
    options = opts;
    if (options.append) {
        error = QStringLiteral("--append works only with the gpkg and pg outputs");
        return false;
    }
    // Zero is allowed and means the cell comes from the point spacing; negative, NaN and infinite
    // sizes are refused.
    if (options.cellSize < 0 || !std::isfinite(options.cellSize)) {
        error = QStringLiteral("the cell size must be a number of metres above zero");
        return false;
    }
    // fail now rather than after reading every group
    QFile probe(options.output);
    const bool existed = probe.exists();
    // Append mode leaves an existing file's contents untouched, and a file created only by this
    // probe is removed again.
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Append)) {
        error = QStringLiteral("%1: cannot create: %2").arg(options.output, probe.errorString());
        return false;
    }
    probe.close();
    if (!existed) {
        probe.remove();
    }
    return true;
}

bool GridWriter::write(const ExportRecord &r, QString &)
{
    // The first record's unit is kept for the whole grid.
    if (doseUnit.isEmpty()) {
        doseUnit = r.doseUnit;
    }
    // Stored as longitude and latitude; close overwrites them in place with UTM metres.
    x.append(r.log.longitude);
    y.append(r.log.latitude);
    z.append(r.log.doseRate);
    return true;
}

bool GridWriter::close(QString &error)
{
    // Having nothing to grid is a failure, so no file is produced.
    if (x.isEmpty()) {
        error = QStringLiteral("%1: no measurement with a position to grid").arg(options.output);
        return false;
    }
    // the zone of the centre of the area, so the cells are squares in metres where the survey is
    const auto [minLon, maxLon] = std::minmax_element(x.cbegin(), x.cend());
    const auto [minLat, maxLat] = std::minmax_element(y.cbegin(), y.cend());
    const int epsg = utmEpsg((*minLon + *maxLon) / 2, (*minLat + *maxLat) / 2);
    OGRSpatialReference utm;
    utm.importFromEPSG(epsg);
    utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> toUtm(
        OGRCreateCoordinateTransformation(gdalsupport::wgs84(), &utm));
    if (!toUtm || !toUtm->Transform(x.size(), x.data(), y.data())) {
        error = gdalsupport::lastError(QStringLiteral("cannot project the positions to UTM"));
        return false;
    }

    // the point spacing: the median distance between consecutive measurements that moved
    QVector<double> steps;
    for (int i = 1; i < x.size(); ++i) {
        const double d = std::hypot(x[i] - x[i - 1], y[i] - y[i - 1]);
        // Steps of 1 cm or less come from a unit standing still and would pull the median towards
        // zero. Steps of 2, 3 and 100 m give a spacing of 3 m, the element nth_element puts at
        // index 1.
        if (d > 0.01) {
            steps.append(d);
        }
    }
    double spacing = 0;
    if (!steps.isEmpty()) {
        std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
        spacing = steps[steps.size() / 2];
    }
    // A given cell size wins, but the spacing still sets the search radius and falls back to the
    // cell when nothing moved.
    double cell = options.cellSize > 0 ? options.cellSize : spacing;
    if (!(cell > 0)) {
        cell = 10.0; // a single place measured: any cell shows it
    }
    if (!(spacing > 0)) {
        spacing = cell;
    }
    // A 3 m spacing gives a 12 m radius, beyond which a cell stays no-data.
    const double radius = RadiusSpacings * spacing;

    const auto [minX, maxX] = std::minmax_element(x.cbegin(), x.cend());
    const auto [minY, maxY] = std::minmax_element(y.cbegin(), y.cend());
    // cells centred on the outermost points, half a cell of margin
    const double left = *minX - cell / 2;
    const double top = *maxY + cell / 2;
    // Points spanning 95 m with 10 m cells give ceil(9.5) + 1 = 11 columns, from 5 m before the
    // first point to 10 m past the last.
    const double width = std::ceil((*maxX - *minX) / cell) + 1;
    const double height = std::ceil((*maxY - *minY) / cell) + 1;
    // Checked in double before the int conversion, so a tiny cell can neither overflow the count
    // nor allocate a huge buffer.
    if (width * height > MaxCells) {
        error = QStringLiteral("%1: a cell of %2 m makes %3 × %4 cells; give a larger --cell")
                    .arg(options.output)
                    .arg(cell)
                    .arg(width)
                    .arg(height);
        return false;
    }
    const int nx = int(width);
    const int ny = int(height);

    GDALGridInverseDistanceToAPowerNearestNeighborOptions grid;
    // Zeroed so that every option not set below is zero. nSizeOfStructure tells GDAL which layout
    // of the structure it is given.
    std::memset(&grid, 0, sizeof grid);
    grid.nSizeOfStructure = sizeof grid;
    grid.dfPower = 2.0;
    grid.dfRadius = radius;
    grid.dfSmoothing = 0.0;
    grid.nMaxPoints = MaxPoints;
    grid.nMinPoints = 1;
    grid.dfNoDataValue = NoData;
    std::vector<float> cells(size_t(nx) * size_t(ny));
    // the y range given top first, so the first row is the northern one as a north-up image has it
    CPLErrorReset();
    if (GDALGridCreate(GGA_InverseDistanceToAPowerNearestNeighbor, &grid, GUInt32(x.size()), x.constData(),
                       y.constData(), z.constData(), left, left + nx * cell, top, top - ny * cell,
                       GUInt32(nx), GUInt32(ny), GDT_Float32, cells.data(), nullptr, nullptr) != CE_None) {
        error = gdalsupport::lastError(QStringLiteral("the interpolation failed"));
        return false;
    }

    GDALDriver *driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (!driver) {
        error = QStringLiteral("GDAL has no GTiff driver");
        return false;
    }
    if (QFileInfo::exists(options.output)) {
        QFile::remove(options.output);
    }
    char **createOptions = nullptr;
    createOptions = CSLSetNameValue(createOptions, "COMPRESS", "DEFLATE");
    createOptions = CSLSetNameValue(createOptions, "PREDICTOR", "3");
    createOptions = CSLSetNameValue(createOptions, "TILED", "YES");
    GDALDataset *ds =
        driver->Create(options.output.toUtf8().constData(), nx, ny, 1, GDT_Float32, createOptions);
    CSLDestroy(createOptions);
    if (!ds) {
        error = QStringLiteral("%1: cannot create: %2")
                    .arg(options.output, gdalsupport::lastError(QStringLiteral("unknown reason")));
        return false;
    }
    // North-up geotransform: the origin is the top-left corner, each cell is cell metres wide, and
    // each row moves cell metres south.
    double transform[6] = {left, cell, 0, top, 0, -cell};
    ds->SetGeoTransform(transform);
    ds->SetSpatialRef(&utm);
    ds->SetMetadataItem("DOSE_RATE_UNIT", doseUnit.toUtf8().constData());
    ds->SetMetadataItem("INTERPOLATION",
                        QStringLiteral("inverse distance to power 2, search radius %1 m, at most %2 points")
                            .arg(radius, 0, 'f', 1)
                            .arg(MaxPoints)
                            .toUtf8()
                            .constData());
    GDALRasterBand *band = ds->GetRasterBand(1);
    band->SetNoDataValue(NoData);
    band->SetDescription("dose rate");
    band->SetUnitType(doseUnit.toUtf8().constData());
    bool ok = band->RasterIO(GF_Write, 0, 0, nx, ny, cells.data(), nx, ny, GDT_Float32, 0, 0) == CE_None;
    if (!ok) {
        error = gdalsupport::lastError(QStringLiteral("cannot write the grid"));
    }
    // Errors are reset so only a failure from closing is seen. It replaces the message only when
    // the raster write succeeded, keeping the first cause.
    CPLErrorReset();
    GDALClose(ds);
    if (CPLGetLastErrorType() >= CE_Failure && ok) {
        error = gdalsupport::lastError(QStringLiteral("the GeoTIFF could not be completed"));
        ok = false;
    }
    return ok;
}
