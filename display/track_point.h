#pragma once

// One measured map point.
struct TTrackPoint {
    double latitude = 0;  // degrees, WGS84
    double longitude = 0; // degrees, WGS84
    double altitude = 0;  // metres, as handed in
    double dose_rate = 0; // in the unit of the colour thresholds
    double x = 0;         // scene (map pixel) position, computed when the point is added
    double y = 0;
};
