// A gridded dose-rate map: a float32 GeoTIFF in the UTM zone of the survey's centre, interpolated by
// inverse distance to a power within a search radius, no-data where no measurement is near.
#pragma once

#include <QVector>

#include "export_writer.h"

class GridWriter : public ExportWriter
{
public:
    GridWriter();

    bool takesUnplaced() const override { return false; }
    bool needsSpectrum() const override { return false; }
    bool open(const ExportOptions &options, QString &error) override;
    bool write(const ExportRecord &r, QString &error) override;
    bool close(QString &error) override;

    static constexpr float NoData = -9999.0f;
    // search radius in point spacings, and the most points one cell averages
    static constexpr double RadiusSpacings = 4.0;
    static constexpr unsigned MaxPoints = 16;
    // EPSG code of the UTM zone that holds a point (north 326zz, south 327zz)
    static int utmEpsg(double longitude, double latitude);

private:
    ExportOptions options;
    QString doseUnit;
    // the grid needs every point at once: three numbers per measurement, not the measurement
    QVector<double> x;
    QVector<double> y;
    QVector<double> z;
};
