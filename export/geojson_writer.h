// GeoJSON as RFC 7946 has it: WGS 84, longitude first; only measurements with a position.
#pragma once

#include "ogr_point_writer.h"

class GeoJsonWriter : public OgrPointWriter
{
public:
    GeoJsonWriter()
        : OgrPointWriter({"GeoJSON",
                          {},
                          {QStringLiteral("RFC7946=YES"), QStringLiteral("WRITE_BBOX=YES")},
                          false,
                          false,
                          false})
    {
    }
};
