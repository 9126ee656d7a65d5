// GeoPackage: the measurement layer in a file, appendable without duplicates.
#pragma once

#include "ogr_point_writer.h"

class GpkgWriter : public OgrPointWriter
{
public:
    GpkgWriter() : OgrPointWriter({"GPKG", {}, {QStringLiteral("SPATIAL_INDEX=YES")}, true, true, true}) {}
};
