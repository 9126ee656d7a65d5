#include "sim_synthetic.h"

#include <cmath>

namespace
{

constexpr double kDeadTimeSeconds = 2e-6;                  // per counted pulse
constexpr float kResolution[SIM_DETECTORS] = {6.9f, 7.2f}; // Cs-137 FWHM of each detector, %

// International standard atmosphere: pressure (hPa) at an altitude (m)
double pressureAt(double altitude)
{
    return 1013.25 * std::pow(1.0 - 2.25577e-5 * altitude, 5.25588);
}

} // namespace

SyntheticSource::SyntheticSource(uint64_t seed) : seed(seed) {}

void SyntheticSource::measure(uint64_t index, const float gains[SIM_DETECTORS], SimMeasurement &m)
{
    SimRng rng(simMix(seed, index, 1));
    const double t = static_cast<double>(index);
    const SimTrackPoint p = track.at(t);
    const double altitude = p.ground + p.height;

    // the receiver loses the satellites now and then for a few seconds
    m.fix = simMix(seed, index / 6, 2) % 40 != 0;
    m.latitude = m.fix ? p.latitude + rng.normal() * 2e-5 : 0.0;
    m.longitude = m.fix ? p.longitude + rng.normal() * 3e-5 : 0.0;
    m.gpsAltitude = m.fix ? static_cast<float>(altitude + rng.normal() * 2.0) : 0.0f;
    // the weather moves the barometric altitude away from the true one by a few metres an hour
    const double drift = 8.0 * std::sin(t / 5400.0 + static_cast<double>(seed % 7));
    m.pressure = static_cast<float>(pressureAt(altitude + drift) + rng.normal() * 0.05);
    m.barAltitude = static_cast<float>((1.0 - std::pow(m.pressure / 1013.25, 1.0 / 5.25588)) / 2.25577e-5);
    m.temperature =
        static_cast<float>(17.0 - 0.0065 * altitude + 3.0 * std::sin(t / 7200.0) + rng.normal() * 0.1);

    const double natural = SurveyTrack::naturalDose(p.latitude, p.longitude);
    SimDoseMix mix;
    mix.potassium = 0.38 * natural;
    mix.uranium = 0.27 * natural;
    mix.thorium = 0.35 * natural;
    mix.caesium = SurveyTrack::hotspotDose(p.latitude, p.longitude) + 0.5;

    double dose = 0.0;
    for (int d = 0; d < SIM_DETECTORS; ++d) {
        const double rate = model.expectedRate(mix, gains[d], kResolution[d]);
        const double live = 1.0 / (1.0 + rate * kDeadTimeSeconds);
        m.realMs[d] = 1000;
        m.liveMs[d] = static_cast<uint32_t>(std::lround(1000.0 * live));
        model.sample(rng, mix, live, gains[d], kResolution[d], m.spectrum[d]);
        dose += SpectrumModel::doseFromCounts(m.spectrum[d], m.liveMs[d] / 1000.0);
    }
    m.doseRate = static_cast<float>(dose / SIM_DETECTORS);
}
