// Command line of the simulator.
#pragma once

#include <cstdint>
#include <string>

enum class SimMode { Detector, Modem };

// Faults injected on request, for the reliability tests.
struct SimFaults {
    bool split = false;   // frames written in small random chunks
    bool garbage = false; // noise and false frame starts before every frame
    bool corrupt = false; // some frames with a wrong header or payload check
    bool busy = false;    // a busy reply (12289) before each real reply
    bool drop = false;    // some replies never sent
    bool slow = false;    // replies just inside the command's time-out
    int hangupAfter = 0;  // close the connection after this many records (0 = never)
};

struct SimOptions {
    SimMode mode = SimMode::Detector;
    bool pty = false;
    int tcpPort = 0;
    uint64_t seed = 1;
    double rate = 1.0;    // measurements per second
    bool rateMax = false; // as fast as the link takes them
    std::string replayFile;
    int preloadGroups = 0;
    int preloadEntries = 0;
    size_t logCapacity = 20000;
    std::string serial; // empty: the default of the mode
    bool clockGiven = false;
    int64_t clockSeconds = 0;
    std::string journalFile;
    SimFaults faults;
};

enum class SimParse { Run, Help, Error };

SimParse simParseOptions(int argc, char **argv, SimOptions &options, std::string &error);
const char *simHelpText();
