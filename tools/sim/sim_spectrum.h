// Gamma spectra of a NaI detector pair: expected counts per channel for the natural series
// (K-40, uranium, thorium), Cs-137 and cosmic background, sampled with Poisson noise.
#pragma once

#include "sim_rng.h"
#include "sim_source.h"

#include <array>
#include <vector>

// Dose rates (nGy/h) of the spectral components seen by the detectors.
struct SimDoseMix {
    double potassium = 0.0;
    double uranium = 0.0;
    double thorium = 0.0;
    double caesium = 0.0;
};

class SpectrumModel
{
public:
    static constexpr double kKeVPerChannel = 3000.0 / SIM_CHANNELS; // nominal calibration, gain 1
    static constexpr double kFwhmCs = 7.0;                          // resolution at 662 keV, %

    // Samples one spectrum of liveSeconds; returns the total counts.
    uint32_t sample(SimRng &rng, const SimDoseMix &mix, double liveSeconds, float gain, float fwhmPercent,
                    uint16_t out[SIM_CHANNELS]);
    // Dose rate (nGy/h) the unit computes from spectra: energy-weighted counts at the nominal
    // calibration, the same conversion the expected spectra are built with.
    static double doseFromCounts(const uint16_t spectrum[SIM_CHANNELS], double liveSeconds);
    // Expected count rate of all components (counts per second), for the dead time.
    double expectedRate(const SimDoseMix &mix, float gain, float fwhmPercent);

private:
    struct Shapes {
        float gain = 0.0f;
        float fwhm = 0.0f;
        std::array<std::vector<double>, 5> component; // K, U, Th, Cs: per nGy/h; cosmic: per second
        double total[5] = {};
    };
    const Shapes &shapesFor(float gain, float fwhmPercent);
    std::vector<Shapes> cache; // one per detector setting in use
};
