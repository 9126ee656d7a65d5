// ANSI N42.42-2012 XML: one RadMeasurement per measurement with its 1024-channel spectrum, real and
// live time, dose rate, position and start time, all in one multi-record file. Written as a stream,
// so a survey of any length needs no more memory than one measurement.
#pragma once

#include <QFile>
#include <QXmlStreamWriter>

#include <memory>

#include "export_writer.h"

class N42Writer : public ExportWriter
{
public:
    bool takesUnplaced() const override { return true; }
    bool open(const ExportOptions &options, QString &error) override;
    bool write(const ExportRecord &r, QString &error) override;
    bool close(QString &error) override;
    qint64 leftOut() const override { return withoutSpectrum; }

    static const char *n42Namespace();
    // ids of the shared elements
    static const char *instrumentId();
    static const char *detectorId();
    // The spectrum file's two time values are milliseconds summed over the unit's two detector blocks
    // (the writers add the blocks' values): one measurement's time is half the sum.
    static double seconds(quint32 summedMilliseconds);

private:
    void writeCalibration(const float *coefficients);

    QString fileName;
    std::unique_ptr<QFile> file;
    QXmlStreamWriter xml;
    qint64 count = 0;
    qint64 withoutSpectrum = 0;
    int calibrations = 0;
    bool haveCalibration = false;
    float calibration[3] = {};
    QByteArray channels;
};
