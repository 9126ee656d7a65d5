// The point layer the vector kinds share: every column of the log in typed fields, the time as a UTC
// date-time, the dose rate with its unit, the spectrum's total counts and times, the group and the
// source file. Each kind (GeoPackage, GeoJSON, CSV, PostgreSQL) is this writer with its driver's
// options; the layer itself is written only through OGR.
#pragma once

#include <QSet>
#include <QStringList>

#include <memory>

#include "export_writer.h"

class GDALDataset;
class OGRLayer;
class OGRFeature;

class OgrPointWriter : public ExportWriter
{
public:
    ~OgrPointWriter() override;

    bool takesUnplaced() const override { return settings.tabular; }
    bool open(const ExportOptions &options, QString &error) override;
    bool write(const ExportRecord &r, QString &error) override;
    qint64 duplicates() const override { return duplicateCount; }
    bool close(QString &error) override;

    // field names of the layer, in order
    static QStringList fieldNames();

protected:
    struct Settings {
        const char *driver;
        QStringList datasetOptions;
        QStringList layerOptions;
        bool tabular; // keeps measurements without a fix, with an empty geometry
        bool keyed;   // group, measurement and unit serial are a key: appending never duplicates
        bool appendable;
    };
    explicit OgrPointWriter(Settings settings);

    // The dataset to write into: a new file replacing an old one, or the existing one to append to.
    virtual GDALDataset *openDataset(const ExportOptions &options, QString &error);

    Settings settings;

private:
    bool createLayer(const QString &name, QString &error);
    bool loadKeys(quint32 group, QString &error);
    bool commit(QString &error);

    GDALDataset *dataset = nullptr;
    OGRLayer *layer = nullptr;
    std::unique_ptr<OGRFeature> feature;
    QString layerName;
    bool freshLayer = false;
    bool inTransaction = false;
    qint64 sinceCommit = 0;
    // the keys of the group being written: loaded from the layer when the group is met again
    bool haveGroup = false;
    quint32 currentGroup = 0;
    QSet<qint64> present;
    QSet<quint32> groupsSeen;
    qint64 duplicateCount = 0;
    int fields[32] = {};
    QString lastSource;
    QByteArray sourceUtf8;
    QByteArray groupUtf8;
};
