// The interface every output kind implements: opened once, handed the measurements in file order,
// closed once. The run (ExportRun) reads the groups and decides what each writer sees.
#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include "export_record.h"

enum class ExportFormat { Gpkg, GeoJson, Kml, Gpx, Csv, N42, Tif, Pg };

struct ExportOptions {
    ExportFormat format = ExportFormat::Gpkg;
    QString output;           // a file name, or a "PG:" connection string
    QString layer;            // layer or table name; "measurements" unless given
    double cellSize = 0.0;    // grid cell in metres; 0 = from the point spacing
    QList<double> thresholds; // dose-rate levels of the colours (the window's track table)
    QList<QColor> colors;
    bool append = false;
};

class ExportWriter
{
public:
    virtual ~ExportWriter() = default;

    // The tabular kinds keep measurements without a position (empty geometry); the others never see them.
    virtual bool takesUnplaced() const = 0;
    // The spectrum is read only for the kinds that use it (total counts, channel data).
    virtual bool needsSpectrum() const { return true; }
    // False with error set when the output cannot be created.
    virtual bool open(const ExportOptions &options, QString &error) = 0;
    // False with error set when the output refused the record; the run then stops.
    virtual bool write(const ExportRecord &r, QString &error) = 0;
    // Records that were already in the output and so were not written again (append to a layer).
    virtual qint64 duplicates() const { return 0; }
    // Records the kind cannot hold and left out (an N42 measurement needs its spectrum's times).
    virtual qint64 leftOut() const { return 0; }
    // Finishes the output; false with error set when it could not be completed.
    virtual bool close(QString &error) = 0;
};
