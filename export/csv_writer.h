// CSV: the measurement table with the position as WKT; a measurement without a fix has an empty one.
#pragma once

#include "ogr_point_writer.h"

class CsvWriter : public OgrPointWriter
{
public:
    CsvWriter()
        : OgrPointWriter({"CSV",
                          {},
                          {QStringLiteral("GEOMETRY=AS_WKT"), QStringLiteral("SEPARATOR=COMMA"),
                           QStringLiteral("STRING_QUOTING=IF_NEEDED")},
                          true,
                          false,
                          false})
    {
    }
};
