/*
 * Turns the command line into a SimOptions, returns Run, Help or Error with a message in error,
 * and supplies the help text. simParseOptions loops over getopt_long and takes each option only
 * when the word matches its full name. It converts the value by option: numbers through
 * parseUnsigned with a per-option maximum, faults through parseFault and the clock through
 * simParseDateTime. It stops at the first bad value. After the loop it rejects option combinations
 * that cannot go together.
 */
#include "sim_options.h"

#include "sim_clock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

namespace
{

// Accepts a decimal number up to max: "70000" fails for a max of 65535, and "" and "-1" fail,
// since strtoull would negate a minus sign. Trailing text such as "5x" fails through end; leading
// blanks and a plus sign still pass.
bool parseUnsigned(const char *text, unsigned long long max, unsigned long long &value)
{
    if (!text || !*text || *text == '-') {
        return false;
    }
    char *end = nullptr;
    // Cleared first so an ERANGE from this call is not confused with an earlier error.
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno || *end || v > max) {
        return false;
    }
    value = v;
    return true;
}

bool parseFault(const char *text, SimFaults &faults)
{
    // sizeof hangup - 1 is the 13-character prefix without its NUL, so "hangup-after=3" leaves "3"
    // to parse.
    static const char hangup[] = "hangup-after=";
    if (std::strncmp(text, hangup, sizeof hangup - 1) == 0) {
        unsigned long long n = 0;
        if (!parseUnsigned(text + sizeof hangup - 1, 1000000000, n) || n == 0) {
            return false;
        }
        faults.hangupAfter = static_cast<int>(n);
        return true;
    }
    struct Flag {
        const char *name;
        // Pointer to the SimFaults flag the name sets, so one loop handles every plain fault.
        bool SimFaults::*member;
    };
    static const Flag flags[] = {{"split", &SimFaults::split},     {"garbage", &SimFaults::garbage},
                                 {"corrupt", &SimFaults::corrupt}, {"busy", &SimFaults::busy},
                                 {"drop", &SimFaults::drop},       {"slow", &SimFaults::slow}};
    // Names must match exactly; an unknown one returns false and is reported as a bad value.
    for (const Flag &f : flags) {
        if (std::strcmp(text, f.name) == 0) {
            faults.*f.member = true;
            return true;
        }
    }
    return false;
}

} // namespace

SimParse simParseOptions(int argc, char **argv, SimOptions &options, std::string &error)
{
    // Codes start at 256 so long options never equal a short option character such as 'h'.
    enum {
        Mode = 256,
        Tcp,
        Pty,
        Seed,
        Rate,
        Replay,
        Groups,
        Entries,
        LogCapacity,
        Serial,
        Clock,
        Journal,
        Fault
    };
    static const option longOptions[] = {{"help", no_argument, nullptr, 'h'},
                                         {"pty", no_argument, nullptr, Pty},
                                         {"mode", required_argument, nullptr, Mode},
                                         {"tcp", required_argument, nullptr, Tcp},
                                         {"seed", required_argument, nullptr, Seed},
                                         {"rate", required_argument, nullptr, Rate},
                                         {"replay", required_argument, nullptr, Replay},
                                         {"groups", required_argument, nullptr, Groups},
                                         {"entries", required_argument, nullptr, Entries},
                                         {"log-capacity", required_argument, nullptr, LogCapacity},
                                         {"serial", required_argument, nullptr, Serial},
                                         {"clock", required_argument, nullptr, Clock},
                                         {"journal", required_argument, nullptr, Journal},
                                         {"fault", required_argument, nullptr, Fault},
                                         {nullptr, 0, nullptr, 0}};
    // Options are taken in order and only as written in full, each value in the next argument
    // ("+" stops at the first word that is no option, ":" tells a missing value apart, and no
    // messages of getopt's own); whatever getopt would accept beyond that (an abbreviation,
    // "--tcp=5", "-hh") is refused below as an unknown option. A refused word, like any word that
    // is no option, is reported as needing a value when it is the last.
    optind = 0; // a fresh start for every call
    opterr = 0;
    // Tracked apart from tcpPort because port 0 is a valid value.
    bool tcpGiven = false;
    for (;;) {
        // Index of the word this call reads: optind is 0 before the first call, which means word
        // 1.
        const int at = optind == 0 ? 1 : optind;
        int index = -1;
        const int c = getopt_long(argc, argv, "+:h", longOptions, &index);
        // The loop ends only when every word is used; a -1 before that is a non-option word,
        // refused below.
        if (c == -1 && at >= argc) {
            break;
        }
        const std::string arg = argv[at];
        // index names the long option getopt matched; comparing the word with that full name
        // catches what getopt accepted loosely.
        const bool exact = c == 'h' ? arg == "-h" || arg == "--help"
                                    : index >= 0 && arg == std::string("--") + longOptions[index].name;
        if (c == -1 || c == '?' || c == ':' || !exact) {
            error = at + 1 >= argc ? "option " + arg + " needs a value"
                                   : "unknown option " + arg + " (see --help)";
            return SimParse::Error;
        }
        const char *value = optarg;
        unsigned long long n = 0;
        bool ok = true;
        switch (c) {
        case 'h':
            return SimParse::Help;
        case Pty:
            options.pty = true;
            break;
        case Mode:
            if (std::strcmp(value, "detector") == 0) {
                options.mode = SimMode::Detector;
            } else if (std::strcmp(value, "modem") == 0) {
                options.mode = SimMode::Modem;
            } else {
                ok = false;
            }
            break;
        case Tcp:
            ok = parseUnsigned(value, 65535, n);
            options.tcpPort = static_cast<int>(n);
            tcpGiven = true;
            break;
        case Seed:
            ok = parseUnsigned(value, UINT64_MAX, n);
            options.seed = n;
            break;
        case Rate:
            if (std::strcmp(value, "max") == 0) {
                options.rateMax = true;
            } else {
                char *end = nullptr;
                // An empty value parses as 0 and fails the range; "1.5x" fails at end.
                options.rate = std::strtod(value, &end);
                ok = *end == 0 && options.rate >= 0.01 && options.rate <= 100000.0;
            }
            break;
        case Replay:
            options.replayFile = value;
            break;
        case Groups:
            ok = parseUnsigned(value, 100000, n);
            options.preloadGroups = static_cast<int>(n);
            break;
        case Entries:
            ok = parseUnsigned(value, 10000000, n);
            options.preloadEntries = static_cast<int>(n);
            break;
        case LogCapacity:
            // A capacity of 0 is refused.
            ok = parseUnsigned(value, 10000000, n) && n > 0;
            options.logCapacity = static_cast<size_t>(n);
            break;
        case Serial:
            options.serial = value;
            ok = !options.serial.empty() && options.serial.size() <= 8;
            break;
        case Clock: {
            SimDateTime t;
            ok = simParseDateTime(value, t);
            // clockGiven is set only on success; the seconds are stored either way, but a failure
            // ends parsing.
            options.clockGiven = ok;
            options.clockSeconds = simToSeconds(t);
            break;
        }
        case Journal:
            options.journalFile = value;
            break;
        case Fault:
            ok = parseFault(value, options.faults);
            break;
        }
        // The first failed value ends parsing and leaves options partly filled.
        if (!ok) {
            error = "bad value for " + arg + ": " + value;
            return SimParse::Error;
        }
    }
    // Checked after the loop, so the order of --tcp and --pty does not matter.
    if (tcpGiven && options.pty) {
        error = "choose either --tcp or --pty";
        return SimParse::Error;
    }
    // Both or neither: --groups 3 without --entries is an error, as is either given as 0 while the
    // other is positive.
    if ((options.preloadGroups > 0) != (options.preloadEntries > 0)) {
        error = "--groups and --entries go together";
        return SimParse::Error;
    }
    return SimParse::Run;
}

// The usage text shown for --help; it must be kept in step with the options parsed above.
const char *simHelpText()
{
    return R"(Usage: t640h-sim [options]

Simulates a T640H detector unit or the ground radio modem on this computer, for tests,
benchmarks, training and checking a set-up without hardware. It speaks the unit's link
protocol over a local TCP port or a pseudo-terminal, one connection at a time.

Transport (one of):
  --tcp PORT            listen on 127.0.0.1:PORT (0 picks a free port); the first line
                        printed is "PORT <n>". This is the default, with port 0.
                        A second client waits, unserved, until the first has gone.
  --pty                 open a pseudo-terminal; the first line printed is "PTY <path>".
                        Open the path as a serial port (any baud rate, 8N1).

Unit:
  --mode detector|modem detector: the detector unit on USB (device type 17, serial "E...",
                        measurement events 9000). modem: the ground radio modem (type 18,
                        serial "F...") relaying air frames (events 9002) of a simulated
                        airborne detector, and its link status (event 9001) about every 2 s.
                        Default: detector.
  --serial TEXT         serial number (at most 8 characters). Its first character is what
                        the monitor identifies the unit by. Default E6401701 / F6401801.
  --clock DATETIME      the unit's clock at start, YYYY-MM-DDTHH:MM:SS (default: the host's
                        local time). Each measurement is one second of unit time, whatever
                        the rate; 8003 sets the clock.
  --seed N              seed of every random choice (default 1): the same seed, options and
                        commands give the same records, byte for byte.
  --rate HZ|max         measurements per second while a client is connected (default 1;
                        hundreds for benchmarks); "max" sends a new one whenever the link has
                        taken the last.
  --replay FILE         send the records of a recorded airborne survey (semicolon-separated
                        CSV with decimal commas, columns Lat_deg, Lon_deg, Galt_m, GPSFix,
                        DosG_nGyph, BARsp_kPa, TMPsp_deg, Epoch_sec, ETms_msec, TL*,
                        spc_ch001...) instead of synthetic ones, looping at the end. The
                        512-channel spectra are spread over the 1024 channels of the two
                        detectors with the counts conserved; positions, dose rate, GPS
                        altitude and fix, temperature and time stamps are the recorded ones,
                        the pressure is reported in hPa and gives the barometric altitude
                        (the GPS altitude where the recorded pressure is no air pressure).
                        Measurement numbers, group and logging state still follow the unit.

The unit's log:
  --groups N --entries M  preload the log with N groups of M measurements each, recorded
                        before the start; at most the last 20 groups are kept.
  --log-capacity N      measurements the log holds (default 20000); the oldest are
                        overwritten when it is full.

Faults (repeat --fault for several):
  --fault split         frames written in small random chunks
  --fault garbage       noise bytes and false frame starts before every frame
  --fault corrupt       one frame in five (the 3rd, 8th, ...) with a wrong header or
                        payload check
  --fault busy          a busy reply (code 12289) before each real reply; the repeated
                        request gets the real reply
  --fault drop          one reply in four (the 2nd, 6th, ...) never sent
  --fault slow          replies sent just inside the time-out the request carries
  --fault hangup-after=N  close the connection after N records (over a pseudo-terminal a new
                        one is opened and its "PTY <path>" line printed)
  The monitor repeats its identification probe only when the link has been quiet for 200 ms:
  with busy (which answers the probe busy too) keep the rate below 5 per second.

Output:
  --journal FILE        one JSON line per frame received ("dir":"rx") or sent ("dir":"tx"),
                        flushed line by line: time in seconds, kind (request, reply, event),
                        code, length, value, status, payload in hex, decoded fields of
                        measurements, air frames, link status, log entries and requests,
                        and the fault applied. Connection changes are lines with "dir":"conn".
  --help                this text

Simulated content: two 1024-channel spectra (continuum, K-40, uranium and thorium series
lines, Cs-137 near a hotspot, Poisson noise), a dose rate computed from the counts (about 50
to 5000 nGy/h), survey lines over 49.55-49.75 N, 5.95-6.25 E at 40 m/s with a hotspot near
49.650 N, 6.105 E, short GPS outages, barometric altitude, battery draining and charging,
high voltages, temperature, pressure and Cs-137 resolution of about 7 %.

Commands answered: 8001 8002 8003 8007 8008 8021 8100-8105 in both modes; in detector mode
also 8009-8018 8022-8027 8201-8203; in modem mode 8018 (transmit airframe: 1 starts and 0
stops the airborne unit's logging). Any other code is refused with 12290.
Starting logging begins a new group; 8027 and 8023 serve the logged measurements.

SIGINT or SIGTERM ends the simulator cleanly.
)";
}
