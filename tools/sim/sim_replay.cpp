/*
 * Loads a recorded survey export into ReplayRecord values and turns each record into a simulated
 * measurement. simLoadReplay reads the header, finds the named columns and the run of spectrum
 * columns with findColumns, then parses each later line with splitFields and readRecord, skipping
 * and counting lines that do not fit. ReplaySource keeps the loaded records and, on each measure
 * call, copies one of them into a SimMeasurement. It derives a barometric altitude where the
 * pressure allows one and spreads the spectrum over both detectors with simSpreadSpectrum.
 */
#include "sim_replay.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace
{

// Strips every byte at or below space from both ends, which also removes the carriage return a
// CRLF line keeps after getline.
std::string trimmed(const std::string &s)
{
    size_t b = 0;
    size_t e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') {
        ++b;
    }
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') {
        --e;
    }
    return s.substr(b, e - b);
}

// Splits on every semicolon with no quoting, so "a;;b" gives three fields with an empty middle
// one, and an empty line gives a single empty field.
void splitFields(const std::string &line, std::vector<std::string> &fields)
{
    fields.clear();
    size_t start = 0;
    for (;;) {
        const size_t end = line.find(';', start);
        fields.push_back(trimmed(line.substr(start, end == std::string::npos ? end : end - start)));
        if (end == std::string::npos) {
            return;
        }
        start = end + 1;
    }
}

// A number with a decimal comma or point; false for empty or trailing text.
bool toNumber(const std::string &text, double &value)
{
    // Text of 64 bytes or more would not fit the buffer with its terminator, so it is refused
    // rather than cut short.
    if (text.empty() || text.size() > 63) {
        return false;
    }
    char buffer[64];
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    std::replace(buffer, buffer + text.size(), ',', '.');
    char *end = nullptr;
    value = std::strtod(buffer, &end);
    // strtod must consume the whole text: "1,5" becomes 1.5, while "12 m" stops at the space and
    // is refused, as are infinities and NaN.
    return *end == 0 && std::isfinite(value);
}

// Column indexes into a split line, -1 when absent; the spectrum fills channels consecutive
// columns starting at firstChannel.
struct Columns {
    int latitude = -1, longitude = -1, altitude = -1, fix = -1, dose = -1, pressure = -1, temperature = -1,
        epoch = -1, realTime = -1, firstChannel = -1, channels = 0;
    std::vector<int> liveTimes;
};

bool findColumns(const std::vector<std::string> &header, Columns &c, std::string &error)
{
    const struct {
        const char *name;
        int *index;
        bool required;
    } wanted[] = {{"Lat_deg", &c.latitude, true},
                  {"Lon_deg", &c.longitude, true},
                  {"DosG_nGyph", &c.dose, true},
                  {"Galt_m", &c.altitude, false},
                  {"GPSFix", &c.fix, false},
                  {"BARsp_kPa", &c.pressure, false},
                  {"TMPsp_deg", &c.temperature, false},
                  {"Epoch_sec", &c.epoch, false},
                  {"ETms_msec", &c.realTime, false}};
    for (const auto &w : wanted) {
        const auto it = std::find(header.begin(), header.end(), w.name);
        if (it != header.end()) {
            *w.index = static_cast<int>(it - header.begin());
        } else if (w.required) {
            error = std::string("column ") + w.name + " missing";
            return false;
        }
    }
    for (size_t i = 0; i < header.size(); ++i) {
        const std::string &h = header[i];
        // live time of each crystal in microseconds: TL<serial>_<unit>
        if (h.size() > 3 && h.compare(0, 2, "TL") == 0 && std::isdigit(static_cast<unsigned char>(h[2]))) {
            c.liveTimes.push_back(static_cast<int>(i));
        }
        // Only the name of the next expected channel is accepted, and only in the column right
        // after the previous one, so a gap or a reordering ends the count there.
        char name[24];
        std::snprintf(name, sizeof name, "spc_ch%03d", c.channels + 1);
        if (h == name && (c.channels == 0 || c.firstChannel + c.channels == static_cast<int>(i))) {
            if (c.channels == 0) {
                c.firstChannel = static_cast<int>(i);
            }
            ++c.channels;
        }
    }
    // At most half of SIM_CHANNELS recorded channels are allowed, since each one is spread over
    // two channels of each detector.
    if (c.channels == 0 || c.channels > SIM_CHANNELS / 2) {
        error = "no spectrum columns spc_ch001... (at most 512)";
        return false;
    }
    return true;
}

// Indexes f without bounds checks, so the caller must pass as many fields as the header had.
// Latitude, longitude, dose rate and every spectrum value are required; other columns fall back to
// defaults when absent or unreadable.
bool readRecord(const std::vector<std::string> &f, const Columns &c, ReplayRecord &r)
{
    double v = 0.0;
    auto optional = [&](int column, double fallback) {
        return column >= 0 && toNumber(f[static_cast<size_t>(column)], v) ? v : fallback;
    };
    if (!toNumber(f[c.latitude], r.latitude) || !toNumber(f[c.longitude], v)) {
        return false;
    }
    r.longitude = v;
    if (!toNumber(f[c.dose], v)) {
        return false;
    }
    r.doseRate = static_cast<float>(v);
    r.gpsAltitude = static_cast<float>(optional(c.altitude, 0.0));
    // A file without a GPSFix column counts as fixed, but coordinates beyond ±90 or ±180 clear the
    // fix either way.
    r.fix = optional(c.fix, 1.0) > 0.0 && std::fabs(r.latitude) <= 90.0 && std::fabs(r.longitude) <= 180.0;
    r.pressureKPa = static_cast<float>(optional(c.pressure, 0.0));
    r.temperature = static_cast<float>(optional(c.temperature, 0.0));
    r.epoch = static_cast<int64_t>(optional(c.epoch, 0.0));
    const double real = optional(c.realTime, 1000.0);
    r.realMs = real > 0.0 && real < 1e9 ? static_cast<uint32_t>(std::lround(real)) : 1000;
    double live = 0.0;
    int lives = 0;
    for (int column : c.liveTimes) {
        if (toNumber(f[static_cast<size_t>(column)], v) && v > 0.0) {
            live += v;
            ++lives;
        }
    }
    // Mean of the positive live-time columns, from microseconds to milliseconds, capped at the
    // real time: 950000 and 970000 give 960 ms. With no usable column, live time equals real time.
    r.liveMs = lives ? static_cast<uint32_t>(std::min(std::lround(live / lives / 1000.0), long(r.realMs)))
                     : r.realMs;
    r.spectrum.resize(static_cast<size_t>(c.channels));
    for (int ch = 0; ch < c.channels; ++ch) {
        // One unreadable or out-of-range count rejects the whole record.
        if (!toNumber(f[static_cast<size_t>(c.firstChannel) + static_cast<size_t>(ch)], v) || v < 0.0 ||
            v > 4e9) {
            return false;
        }
        r.spectrum[static_cast<size_t>(ch)] = static_cast<uint32_t>(std::lround(v));
    }
    return true;
}

} // namespace

bool simLoadReplay(const std::string &path, std::vector<ReplayRecord> &records, size_t &skipped,
                   std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::string line;
    if (!std::getline(in, line)) {
        error = path + " is empty";
        return false;
    }
    // a byte-order mark may precede the header
    if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        line.erase(0, 3);
    }
    std::vector<std::string> fields;
    splitFields(line, fields);
    Columns columns;
    if (!findColumns(fields, columns, error)) {
        error = path + ": " + error;
        return false;
    }
    // Every data line must have the header's field count; any other count is skipped and counted.
    const size_t width = fields.size();
    records.clear();
    skipped = 0;
    while (std::getline(in, line)) {
        splitFields(line, fields);
        // Blank lines are ignored and not counted as skipped.
        if (fields.size() == 1 && fields[0].empty()) {
            continue;
        }
        ReplayRecord r;
        if (fields.size() != width || !readRecord(fields, columns, r)) {
            ++skipped;
            continue;
        }
        records.push_back(std::move(r));
    }
    if (records.empty()) {
        error = path + " holds no readable record";
        return false;
    }
    return true;
}

void simSpreadSpectrum(const std::vector<uint32_t> &recorded, uint16_t out[SIM_DETECTORS][SIM_CHANNELS])
{
    std::memset(out, 0, sizeof(uint16_t) * SIM_DETECTORS * SIM_CHANNELS);
    const size_t n = std::min<size_t>(recorded.size(), SIM_CHANNELS / 2);
    for (size_t c = 0; c < n; ++c) {
        // four cells per recorded channel; the remainder goes round so no cell is favoured
        const uint32_t counts = recorded[c];
        for (uint32_t k = 0; k < 4; ++k) {
            // Cell n is detector n / 2, channel 2c + n % 2. For c = 1 and 7 counts, the shares 2,
            // 2, 2, 1 go to cells 1, 2, 3, 0, so detector 0 channel 2 gets 1, and the other three
            // slots get 2 each. A share above 65535 is capped.
            const uint32_t cell = (k + static_cast<uint32_t>(c)) % 4;
            const uint32_t share = counts / 4 + (k < counts % 4 ? 1 : 0);
            uint16_t &slot = out[cell / 2][2 * c + cell % 2];
            slot = static_cast<uint16_t>(std::min<uint32_t>(share, 65535));
        }
    }
}

ReplaySource::ReplaySource(std::vector<ReplayRecord> records) : records(std::move(records)) {}

// Precondition: records is non-empty, since the index is taken modulo its size; simLoadReplay
// succeeds only with at least one record.
void ReplaySource::measure(uint64_t index, const float *, SimMeasurement &m)
{
    const ReplayRecord &r = records[index % records.size()];
    m.ownTime = true;
    m.time = r.epoch; // the calendar seconds count from 1970 as the epoch does
    m.fix = r.fix;
    m.latitude = r.latitude;
    m.longitude = r.longitude;
    m.gpsAltitude = r.gpsAltitude;
    // Ten times kPa gives hPa, the unit the range test and the altitude formula use.
    m.pressure = r.pressureKPa * 10.0f;
    // The recorded pressure is not always an atmospheric one (the demo survey's sensor reads
    // about 1 kPa); then the barometric altitude falls back to the GPS altitude.
    if (m.pressure > 300.0f && m.pressure < 1100.0f) {
        // Standard-atmosphere height from pressure: 1013.25 hPa gives 0 m, and lower pressures
        // give greater heights.
        m.barAltitude =
            static_cast<float>((1.0 - std::pow(m.pressure / 1013.25, 1.0 / 5.25588)) / 2.25577e-5);
    } else {
        m.barAltitude = r.gpsAltitude;
    }
    m.temperature = r.temperature;
    m.doseRate = r.doseRate;
    simSpreadSpectrum(r.spectrum, m.spectrum);
    for (int d = 0; d < SIM_DETECTORS; ++d) {
        m.realMs[d] = r.realMs;
        m.liveMs[d] = r.liveMs;
    }
}
