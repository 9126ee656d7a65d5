#include "sim_spectrum.h"

#include <algorithm>
#include <cmath>

namespace
{

// Counts weighted by energy (keV) per second that one nGy/h gives; sets the count rates
// (about 1300 counts per second per detector at 60 nGy/h of natural radiation).
constexpr double kEnergyPerDose = 7500.0;
constexpr double kThreshold = 30.0;     // keV, lower discriminator
constexpr double kCosmicPerKeV = 0.004; // counts per second and keV, flat to the top channel

struct Line {
    double energy;    // keV
    double intensity; // relative
};

const std::vector<Line> kLines[4] = {
    // K-40
    {{1460.8, 1.0}},
    // uranium series (Pb-214, Bi-214)
    {{295.2, 0.19},
     {351.9, 0.37},
     {609.3, 0.46},
     {768.4, 0.05},
     {934.1, 0.03},
     {1120.3, 0.15},
     {1238.1, 0.06},
     {1377.7, 0.04},
     {1764.5, 0.15},
     {2204.2, 0.05}},
    // thorium series (Pb-212, Ac-228, Tl-208)
    {{238.6, 0.44},
     {338.3, 0.11},
     {583.2, 0.31},
     {727.3, 0.07},
     {911.2, 0.26},
     {969.0, 0.16},
     {1588.2, 0.03},
     {2614.5, 0.36}},
    // Cs-137
    {{661.7, 0.85}},
};

// Density (per keV) at energy e of one line seen by the detector: photopeak, Compton continuum
// up to the edge, and the downscattered radiation from ground and air.
double lineDensity(const Line &line, double e, double fwhmPercent)
{
    const double e0 = line.energy;
    const double peakFraction = std::clamp(0.55 * std::pow(661.7 / e0, 0.55), 0.1, 0.9);
    const double sigma = fwhmPercent / 100.0 * 661.7 * std::sqrt(e0 / 661.7) / 2.3548;
    const double z = (e - e0) / sigma;
    double d = peakFraction * std::exp(-0.5 * z * z) / (sigma * 2.5066283);
    const double edge = e0 * (1.0 - 1.0 / (1.0 + 2.0 * e0 / 511.0));
    if (e < edge + 3.0 * sigma) {
        // flat continuum with an edge blurred by the resolution
        const double fall = 0.5 * std::erfc((e - edge) / (sigma * 1.4142136));
        d += (1.0 - peakFraction) * fall / edge;
    }
    if (e < e0) {
        const double scale = 0.25 * e0 + 60.0;
        d += 1.2 * std::exp(-e / scale) / (scale * (1.0 - std::exp(-e0 / scale)));
    }
    return d * line.intensity;
}

// Detector response to energy e: the threshold cuts the lowest channels off smoothly.
double thresholdFactor(double e)
{
    return e <= kThreshold ? 0.0 : std::min(1.0, (e - kThreshold) / 20.0);
}

void buildShape(int component, float gain, float fwhm, std::vector<double> &out)
{
    out.assign(SIM_CHANNELS, 0.0);
    const double width = SpectrumModel::kKeVPerChannel / gain;
    for (int ch = 0; ch < SIM_CHANNELS; ++ch) {
        const double e = (ch + 0.5) * width;
        double d = 0.0;
        if (component < 4) {
            for (const Line &line : kLines[component]) {
                d += lineDensity(line, e, fwhm);
            }
        } else {
            d = kCosmicPerKeV * (1.0 + 4.0 * std::exp(-e / 150.0));
        }
        out[ch] = d * width * thresholdFactor(e);
    }
}

double energySum(const std::vector<double> &shape)
{
    double s = 0.0;
    for (int ch = 0; ch < SIM_CHANNELS; ++ch) {
        s += shape[ch] * (ch + 0.5) * SpectrumModel::kKeVPerChannel;
    }
    return s;
}

} // namespace

const SpectrumModel::Shapes &SpectrumModel::shapesFor(float gain, float fwhmPercent)
{
    for (const Shapes &s : cache) {
        if (s.gain == gain && s.fwhm == fwhmPercent) {
            return s;
        }
    }
    if (cache.size() >= 8) {
        cache.erase(cache.begin());
    }
    Shapes s;
    s.gain = gain;
    s.fwhm = fwhmPercent;
    std::vector<double> nominal;
    for (int c = 0; c < 5; ++c) {
        buildShape(c, gain, fwhmPercent, s.component[c]);
        if (c < 4) {
            // scaled so that one nGy/h gives kEnergyPerDose at the nominal gain: a detector with
            // another gain setting sees the same photons in other channels
            buildShape(c, 1.0f, fwhmPercent, nominal);
            const double scale = kEnergyPerDose / energySum(nominal);
            for (double &v : s.component[c]) {
                v *= scale;
            }
        }
        for (double v : s.component[c]) {
            s.total[c] += v;
        }
    }
    cache.push_back(std::move(s));
    return cache.back();
}

double SpectrumModel::expectedRate(const SimDoseMix &mix, float gain, float fwhmPercent)
{
    const Shapes &s = shapesFor(gain, fwhmPercent);
    return mix.potassium * s.total[0] + mix.uranium * s.total[1] + mix.thorium * s.total[2] +
           mix.caesium * s.total[3] + s.total[4];
}

uint32_t SpectrumModel::sample(SimRng &rng, const SimDoseMix &mix, double liveSeconds, float gain,
                               float fwhmPercent, uint16_t out[SIM_CHANNELS])
{
    const Shapes &s = shapesFor(gain, fwhmPercent);
    const double w[5] = {mix.potassium, mix.uranium, mix.thorium, mix.caesium, 1.0};
    uint32_t total = 0;
    for (int ch = 0; ch < SIM_CHANNELS; ++ch) {
        double expected = 0.0;
        for (int c = 0; c < 5; ++c) {
            expected += w[c] * s.component[c][ch];
        }
        const uint32_t n = std::min<uint32_t>(rng.poisson(expected * liveSeconds), 65535);
        out[ch] = static_cast<uint16_t>(n);
        total += n;
    }
    return total;
}

double SpectrumModel::doseFromCounts(const uint16_t spectrum[SIM_CHANNELS], double liveSeconds)
{
    if (!(liveSeconds > 0.0)) {
        return 0.0;
    }
    double s = 0.0;
    for (int ch = 0; ch < SIM_CHANNELS; ++ch) {
        s += spectrum[ch] * (ch + 0.5) * kKeVPerChannel;
    }
    return s / kEnergyPerDose / liveSeconds;
}
