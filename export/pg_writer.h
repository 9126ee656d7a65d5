// The measurement layer in a team's PostgreSQL/PostGIS database, reached by a "PG:" connection string.
// Appending never adds a measurement twice: group, measurement number and unit serial are a key, kept
// by a unique index as well.
#pragma once

#include "ogr_point_writer.h"

class PgWriter : public OgrPointWriter
{
public:
    PgWriter();

protected:
    GDALDataset *openDataset(const ExportOptions &options, QString &error) override;
};
