// Replay of a recorded airborne survey: a semicolon-separated CSV with decimal commas (the
// export of the survey system), one record per second with a 512-channel spectrum.
#pragma once

#include "sim_source.h"

#include <cstdint>
#include <string>
#include <vector>

struct ReplayRecord {
    int64_t epoch = 0; // seconds since 1970, UTC
    double latitude = 0.0;
    double longitude = 0.0;
    float gpsAltitude = 0.0f; // m
    bool fix = false;
    float doseRate = 0.0f; // nGy/h
    float pressureKPa = 0.0f;
    float temperature = 0.0f;
    uint32_t realMs = 1000;
    uint32_t liveMs = 1000;
    std::vector<uint32_t> spectrum; // the recorded channels
};

// Reads every usable record; lines that cannot be read are skipped and counted.
bool simLoadReplay(const std::string &path, std::vector<ReplayRecord> &records, size_t &skipped,
                   std::string &error);

// Spreads a recorded spectrum over the channels of the two detectors, twice as many channels,
// conserving the counts: each recorded channel feeds two channels of each detector.
void simSpreadSpectrum(const std::vector<uint32_t> &recorded, uint16_t out[SIM_DETECTORS][SIM_CHANNELS]);

class ReplaySource : public SimSource
{
public:
    explicit ReplaySource(std::vector<ReplayRecord> records);
    // Record index modulo the number of records: the flight is replayed in a loop.
    void measure(uint64_t index, const float gains[SIM_DETECTORS], SimMeasurement &m) override;

private:
    std::vector<ReplayRecord> records;
};
