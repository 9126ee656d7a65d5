// The simulated unit: the detector (M40) or the ground modem relaying an airborne detector (M41),
// both answering the system commands (M17). It keeps the state the commands change (clock,
// serial number, parameters, logging, log, high voltages, gains, flash) for the whole run.
#pragma once

#include "m40_comm.h"
#include "m41_comm.h"
#include "sim_log.h"
#include "sim_options.h"
#include "sim_source.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One frame the unit sends: a reply or an event.
struct SimFrame {
    uint16_t code = 0;
    uint16_t value = 0;
    uint8_t status = 0;
    std::vector<uint8_t> payload;
};

enum {
    SIM_STATUS_BAD_REQUEST = 1, // request payload of the wrong size
    SIM_STATUS_BAD_ARGUMENT = 2 // value out of range, or no such entry
};

class SimUnit
{
public:
    SimUnit(const SimOptions &options, SimSource &source);

    // Fills the log with groups of entries measured before the start.
    void preload(int groups, int entries);
    // Answers one request; false when the unit sends no reply (restart).
    bool handle(uint16_t code, const uint8_t *payload, size_t length, SimFrame &reply);
    // Whether measurements are running (8011/8012; always in modem mode).
    bool measuring() const { return measuringOn; }
    // Makes the next measurement: a 9000 frame (detector) or a 9002 air frame (modem).
    void measure(SimFrame &event);
    // The ground modem's radio link status (9001).
    void linkStatus(SimFrame &event) const;

private:
    M40_spect16d makeRecord();
    void setLogging(bool on);
    bool handleSystem(uint16_t code, const uint8_t *p, size_t n, SimFrame &reply);
    bool handleDetector(uint16_t code, const uint8_t *p, size_t n, SimFrame &reply);
    static void toAirFrame(const M40_spect16d &r, M41_frame &f);

    SimMode mode;
    uint64_t seed;
    SimSource &source;
    SimLog log;

    std::string serial;
    std::array<uint8_t, 4> modelRev{{1, 3, 0, 2}};
    std::map<int, std::array<uint8_t, 64>> flash; // written blocks; the rest read as erased
    int64_t clock = 0;                            // unit time of the next measurement
    uint64_t index = 0;                           // measurements made
    bool measuringOn = true;
    bool logging = false;
    uint32_t groupId = 0;     // group of the last logging run
    uint32_t loggingTime = 0; // seconds logged in this run
    bool bgStab = true;
    uint32_t sinceStabStart = 0;
    float hv[2] = {720.0f, 735.0f};
    float gain[2] = {1.0f, 1.0f};
    M40_params params;
    M40_spect16d last;         // the latest measurement (8009, 8010)
    double lastLatitude = 0.0; // where the aircraft was last seen, for the radio link
    double lastLongitude = 0.0;
};
