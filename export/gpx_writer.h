// GPX through OGR: a track per group, each point with its elevation and time, the dose rate and its
// unit in the point's extensions.
#pragma once

#include <memory>

#include "export_writer.h"

class GDALDataset;
class OGRLayer;
class OGRFeature;

class GpxWriter : public ExportWriter
{
public:
    GpxWriter();
    ~GpxWriter() override;

    bool takesUnplaced() const override { return false; }
    bool needsSpectrum() const override { return false; }
    bool open(const ExportOptions &options, QString &error) override;
    bool write(const ExportRecord &r, QString &error) override;
    bool close(QString &error) override;

    // namespace of the extension elements
    static const char *extensionNamespace();

private:
    GDALDataset *dataset = nullptr;
    OGRLayer *layer = nullptr;
    std::unique_ptr<OGRFeature> feature;
    QString currentGroup;
    int track = -1;
    int fields[16] = {};
};
