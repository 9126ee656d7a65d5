// What the unit's sensors measured in one measurement, before the unit packs it into a record.
#pragma once

#include <cstdint>

#include "m40_comm.h"

enum { SIM_CHANNELS = M40_CHANNELS, SIM_DETECTORS = 2 };

struct SimMeasurement {
    bool ownTime = false; // time stamps come from the source (replay), not the unit's clock
    int64_t time = 0;     // seconds of the naive calendar (sim_clock.h), when ownTime
    bool fix = false;
    double latitude = 0.0;
    double longitude = 0.0;
    float gpsAltitude = 0.0f; // m
    float barAltitude = 0.0f; // m
    float pressure = 0.0f;    // hPa
    float temperature = 0.0f; // deg C
    float doseRate = 0.0f;    // nGy/h, before the unit's calibration
    uint16_t spectrum[SIM_DETECTORS][SIM_CHANNELS] = {};
    uint32_t realMs[SIM_DETECTORS] = {};
    uint32_t liveMs[SIM_DETECTORS] = {};
};

// A source of measurements: the synthetic survey or a recorded one.
class SimSource
{
public:
    virtual ~SimSource() = default;
    // Fills measurement number index (0 for the unit's first). gains: the detectors' gain setting.
    virtual void measure(uint64_t index, const float gains[SIM_DETECTORS], SimMeasurement &m) = 0;
};
