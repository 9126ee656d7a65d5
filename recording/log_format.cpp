#include "log_format.h"

namespace
{

// A named field for each choice, so that a reader sees which format is which.
LogFormat live(const char *altitudeTitle, int positionDecimals, int altitudeDecimals,
               const char *altitudeSuffix, const char *spectrumPrefix)
{
    LogFormat f{};
    f.altitudeTitle = altitudeTitle;
    f.barAltitudeTitle = "Bar. altitude";
    f.signedId = true;
    f.positionDecimals = positionDecimals;
    f.altitudeDecimals = altitudeDecimals;
    f.altitudeSuffix = altitudeSuffix;
    f.spectrumPrefix = spectrumPrefix;
    f.retryFailedOpen = true;
    f.writesBackground = true;
    f.appendsToExisting = true;
    return f;
}

LogFormat downloaded()
{
    LogFormat f{};
    f.altitudeTitle = "Altitude";
    f.barAltitudeTitle = "Bar. Altitude";
    f.signedId = false;
    f.positionDecimals = 6;
    f.altitudeDecimals = 1;
    f.altitudeSuffix = "";
    f.spectrumPrefix = "spect_";
    f.retryFailedOpen = false;
    f.writesBackground = false;
    f.appendsToExisting = false;
    return f;
}

} // namespace

// the direct path writes positions and altitudes with six significant digits
const LogFormat LogFormat::direct = live("Altitude[m]", -1, -1, "", "spect1_");
const LogFormat LogFormat::air = live("Altitude[m]", 6, 1, "m", "spect_");
const LogFormat LogFormat::download = downloaded();
