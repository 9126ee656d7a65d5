// Synthetic measurements of the survey flight, a pure function of the seed and the measurement
// number: the same seed gives the same records.
#pragma once

#include "sim_source.h"
#include "sim_spectrum.h"
#include "sim_track.h"

#include <cstdint>

class SyntheticSource : public SimSource
{
public:
    explicit SyntheticSource(uint64_t seed);
    void measure(uint64_t index, const float gains[SIM_DETECTORS], SimMeasurement &m) override;

private:
    uint64_t seed;
    SurveyTrack track;
    SpectrumModel model;
};
