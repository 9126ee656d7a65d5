// The synthetic survey: flight lines over the demo area, the ground below them and the
// radiation field (natural background and one Cs-137 hotspot).
#pragma once

#include <vector>

struct SimTrackPoint {
    double latitude = 0.0;
    double longitude = 0.0;
    double ground = 0.0; // ground elevation, m above sea level
    double height = 0.0; // height above ground, m
};

class SurveyTrack
{
public:
    static constexpr double kSpeed = 40.0; // m/s, a survey aircraft's ground speed
    static constexpr double kHotspotLatitude = 49.650;
    static constexpr double kHotspotLongitude = 6.105;

    SurveyTrack();
    // Where the aircraft is after flying for t seconds; the pattern is flown back and forth.
    SimTrackPoint at(double t) const;
    // Natural dose rate (nGy/h) over the ground at this place.
    static double naturalDose(double latitude, double longitude);
    // Cs-137 dose rate (nGy/h) from the hotspot seen from the survey height at this place.
    static double hotspotDose(double latitude, double longitude);

private:
    struct Waypoint {
        double latitude;
        double longitude;
        double distance; // m flown from the start of the pattern
    };
    std::vector<Waypoint> waypoints;
};
