/*
 * Lays out a back-and-forth survey pattern of 41 east-west flight lines about 500 m apart and
 * turns flight time into a position, ground elevation and height above ground. The constructor
 * builds the waypoint list once, each waypoint carrying the metres flown from the start. at() maps
 * time to a distance along that list and interpolates between the two waypoints around it. The two
 * dose functions are static and depend only on position.
 */
#include "sim_track.h"

#include <algorithm>
#include <cmath>

namespace
{

constexpr double kFirstLine = 49.560;   // latitude of the southern line
constexpr double kLineSpacing = 0.0045; // about 500 m between lines
constexpr int kLines = 41;              // up to 49.740 N
constexpr double kWest = 5.970;
constexpr double kEast = 6.230;
constexpr double kMetresPerDegLat = 110540.0;
constexpr double kPi = 3.141592653589793;

// A degree of longitude shrinks with the cosine of latitude: at 49.65 N it is about 72100 m.
double metresPerDegLon(double latitude)
{
    return 111320.0 * std::cos(latitude * kPi / 180.0);
}

// Flat approximation, with the longitude scale taken at the mean latitude of the two points.
double distanceMetres(double lat1, double lon1, double lat2, double lon2)
{
    const double dy = (lat2 - lat1) * kMetresPerDegLat;
    const double dx = (lon2 - lon1) * metresPerDegLon(0.5 * (lat1 + lat2));
    return std::sqrt(dx * dx + dy * dy);
}

} // namespace

SurveyTrack::SurveyTrack()
{
    double distance = 0.0;
    for (int k = 0; k < kLines; ++k) {
        const double lat = kFirstLine + k * kLineSpacing;
        // Even lines are flown west to east and odd lines east to west, so each line starts where
        // the last one ended and the leg between them is one line spacing long.
        const bool eastward = k % 2 == 0;
        const double ends[2] = {eastward ? kWest : kEast, eastward ? kEast : kWest};
        for (double lon : ends) {
            if (!waypoints.empty()) {
                const Waypoint &last = waypoints.back();
                distance += distanceMetres(last.latitude, last.longitude, lat, lon);
            }
            // Distance only grows, so the waypoints stay sorted by distance, which the upper_bound
            // search in at() relies on.
            waypoints.push_back({lat, lon, distance});
        }
    }
}

SimTrackPoint SurveyTrack::at(double t) const
{
    const double total = waypoints.back().distance;
    // Reflects the flown distance so the pattern is flown forward and then backward: with a
    // pattern of length T, a flight of 1.5 T lands at s = 0.5 T on the way back.
    double s = std::fmod(kSpeed * t, 2.0 * total);
    if (s > total) {
        s = 2.0 * total - s;
    }
    auto next = std::upper_bound(waypoints.begin(), waypoints.end(), s,
                                 [](double d, const Waypoint &w) { return d < w.distance; });
    // When s equals the total, no waypoint lies beyond it, so the last segment is used. next is
    // never the first waypoint, because its distance is 0 and upper_bound skips equal values.
    if (next == waypoints.end()) {
        --next;
    }
    const Waypoint &a = *(next - 1);
    const Waypoint &b = *next;
    // Guards against a segment of zero length.
    const double f = b.distance > a.distance ? (s - a.distance) / (b.distance - a.distance) : 0.0;
    SimTrackPoint p;
    p.latitude = a.latitude + f * (b.latitude - a.latitude);
    p.longitude = a.longitude + f * (b.longitude - a.longitude);
    // the pilot holds the line to within a few tens of metres
    p.latitude += 20.0 * std::sin(t / 23.0) / kMetresPerDegLat;
    p.ground = 320.0 + 70.0 * std::sin(p.longitude * 41.0) * std::cos(p.latitude * 57.0) +
               25.0 * std::sin(p.latitude * 310.0 + p.longitude * 170.0);
    p.height = 120.0 + 12.0 * std::sin(t / 37.0) + 5.0 * std::sin(t / 5.3);
    return p;
}

double SurveyTrack::naturalDose(double latitude, double longitude)
{
    // soils and rocks change slowly over kilometres
    const double a = std::sin(latitude * 95.0 + 1.3) * std::cos(longitude * 70.0 - 0.4);
    const double b = std::sin(latitude * 260.0 - longitude * 190.0);
    return 72.0 + 22.0 * a + 9.0 * b;
}

double SurveyTrack::hotspotDose(double latitude, double longitude)
{
    const double d = distanceMetres(latitude, longitude, kHotspotLatitude, kHotspotLongitude);
    constexpr double kSigma = 130.0; // m, the width seen from the survey height
    constexpr double kPeak = 4900.0; // nGy/h straight above the source at the survey height
    return kPeak * std::exp(-d * d / (2.0 * kSigma * kSigma));
}
