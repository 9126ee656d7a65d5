// The expected texts of log values, made with the C library's own conversions, independently of the
// code under test: %g for the default real formatting, %.Nf for fixed decimals.
#pragma once

#include <QString>

#include <cstdio>

inline QString fmtG(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", v);
    return QString::fromLatin1(text);
}

inline QString fmtF(double v, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return QString::fromLatin1(text);
}
