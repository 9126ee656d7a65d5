// KML through OGR: a placemark per measurement with a position, coloured by its dose rate with the
// track's levels and colours, and a time stamp so a globe viewer's time slider can play the flight.
#pragma once

#include <memory>

#include "export_writer.h"

class GDALDataset;
class OGRLayer;
class OGRFeature;

class KmlWriter : public ExportWriter
{
public:
    KmlWriter();
    ~KmlWriter() override;

    bool takesUnplaced() const override { return false; }
    bool needsSpectrum() const override { return false; }
    bool open(const ExportOptions &options, QString &error) override;
    bool write(const ExportRecord &r, QString &error) override;
    bool close(QString &error) override;

    // the style name of colour level i
    static QString styleName(int level);

private:
    GDALDataset *dataset = nullptr;
    OGRLayer *layer = nullptr;
    std::unique_ptr<OGRFeature> feature;
    QList<double> thresholds;
    QList<QColor> colors;
};
