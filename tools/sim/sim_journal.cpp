/*
 * Turns each frame the simulator receives or sends into one compact JSON line of the journal: the
 * header fields, the payload as hex and, where the code is known, its decoded fields.
 * SimJournal::frame reads the header and picks a decoder by frame kind and code: requestFields,
 * replyFields, measurementFields, or a Field table through addFields. write then appends and
 * flushes the line. Every field is read through load, which copies bytes, so a payload needs no
 * alignment. Until open succeeds the file is null, and every writer returns without output.
 */
#include "sim_journal.h"

#include "m17_comm.h"
#include "m40_comm.h"
#include "m41_comm.h"
#include "mxx_frame.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

namespace
{

// The stored type of a field, which selects how addFields reads and prints it.
enum class T { U8, I8, U16, U32, I32, F32, F64 };

// One decodable field: its JSON key, its byte offset from the record's start and its stored type.
struct Field {
    const char *name;
    size_t offset;
    T type;
};

// clang-format off
#define M40F(name, type) Field{#name, offsetof(M40_spect16d, name), T::type}
// clang-format on
const Field kM40Fields[] = {
    M40F(measId, U32),
    M40F(groupId, U32),
    M40F(batteryMilliVolts, F32),
    M40F(batteryCapacity, F32),
    M40F(dcIn, U8),
    M40F(batteryCharging, U8),
    M40F(usbConnected, U8),
    M40F(stabilized, U8),
    M40F(measHv1, F32),
    M40F(measHv2, F32),
    M40F(hour, U8),
    M40F(minute, U8),
    M40F(second, U8),
    M40F(year, U16),
    M40F(month, U8),
    M40F(day, U8),
    M40F(gpsStatus, U8),
    M40F(latitude, F64),
    M40F(longitude, F64),
    M40F(gpsAltitude, F32),
    M40F(doseRate, F32),
    M40F(doseUnitFlag, U32),
    M40F(rfOnline, U8),
    M40F(rfRssi, I8),
    M40F(rfLqi, U8),
    M40F(temperature, F32),
    M40F(pressure, F32),
    M40F(barAltitude, F32),
    M40F(fwhm1, F32),
    M40F(fwhm2, F32),
    M40F(logging, U8),
    M40F(loggingTime, U32),
    {"spect1Time1", offsetof(M40_spect16d, spect1) + offsetof(M40_spect_block, spectrumTime1), T::U32},
    {"spect1Time2", offsetof(M40_spect16d, spect1) + offsetof(M40_spect_block, spectrumTime2), T::U32},
    {"spect2Time1", offsetof(M40_spect16d, spect2) + offsetof(M40_spect_block, spectrumTime1), T::U32},
    {"spect2Time2", offsetof(M40_spect16d, spect2) + offsetof(M40_spect_block, spectrumTime2), T::U32},
};
#undef M40F

// clang-format off
#define M41F(name, type) Field{#name, offsetof(M41_frame, name), T::type}
// clang-format on
const Field kM41Fields[] = {
    M41F(measId, U32),
    M41F(groupId, U32),
    M41F(batteryMilliVolts, F32),
    M41F(batteryCapacity, F32),
    M41F(dcIn, U8),
    M41F(batteryCharging, U8),
    M41F(usbConnected, U8),
    M41F(stabilized, U8),
    M41F(measHv1, F32),
    M41F(measHv2, F32),
    M41F(hour, U8),
    M41F(minute, U8),
    M41F(second, U8),
    M41F(year, U16),
    M41F(month, U8),
    M41F(day, U8),
    M41F(gpsStatus, U8),
    M41F(latitude, F32),
    M41F(longitude, F32),
    M41F(gpsAltitude, F32),
    M41F(doseRate, F32),
    M41F(doseUnitFlag, I32),
    M41F(rfOnline, U8),
    M41F(temperature, F32),
    M41F(pressure, F32),
    M41F(barAltitude, F32),
    M41F(fwhm1, F32),
    M41F(fwhm2, F32),
    M41F(logging, U8),
    M41F(loggingTime, U32),
    M41F(spectrumTime1, U32),
    M41F(spectrumTime2, U32),
};
#undef M41F

// Link status payload: six single bytes at offsets 0 to 5, with rssi read as signed.
const Field kStatusFields[] = {{"online", 0, T::U8}, {"rssi", 1, T::I8},     {"lqi", 2, T::U8},
                               {"chMain", 3, T::U8}, {"chBackup", 4, T::U8}, {"chLast", 5, T::U8}};

// Shared by the set-params request and the get-params reply.
const Field kParamsFields[] = {{"doseUnits", offsetof(M40_params, doseUnits), T::U32},
                               {"drCalibK", offsetof(M40_params, drCalibK), T::F32},
                               {"drCalibA", offsetof(M40_params, drCalibA), T::F32},
                               {"drCalibB", offsetof(M40_params, drCalibB), T::F32},
                               {"drCalibC", offsetof(M40_params, drCalibC), T::F32}};

// Six consecutive 32-bit signed ints, used for both the set-time request and the get-time reply.
const Field kClockFields[] = {{"year", 0, T::I32},  {"month", 4, T::I32},   {"day", 8, T::I32},
                              {"hour", 12, T::I32}, {"minute", 16, T::I32}, {"second", 20, T::I32}};

using Json = nlohmann::ordered_json; // keys stay in the order they are written

// Copies sizeof(V) bytes from any address, so fields at odd offsets in a payload are read without
// a typed pointer.
template <typename V> V load(const uint8_t *p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A number as the journal gives it: rounded to `digits` significant digits (9 tell a float apart, 17
// a double), whole numbers without a fraction, and null for infinities and not-a-number.
Json number(double v, int digits = 17)
{
    // JSON has no number for infinity or NaN.
    if (!std::isfinite(v)) {
        return nullptr;
    }
    char b[40];
    // Printing with %.*g and parsing back rounds to the precision: a float 0.1 widened to double
    // is 0.100000001490116..., and with 9 digits it becomes 0.100000001.
    std::snprintf(b, sizeof b, "%.*g", digits, v);
    const double rounded = std::strtod(b, nullptr);
    // Whole values below 1e15 are stored as integers, so 42.0 prints as 42; negative zero stays a
    // double so its sign survives.
    if (rounded == std::trunc(rounded) && std::fabs(rounded) < 1e15 &&
        !(rounded == 0.0 && std::signbit(rounded))) {
        return static_cast<int64_t>(rounded);
    }
    return rounded;
}

// Text the unit sent or received: up to n bytes or the first NUL, each byte one character
// (Latin-1), since a serial number or version may hold any byte.
Json text(const uint8_t *p, size_t n)
{
    std::string utf8;
    // Stops at a NUL before n, so a zero-padded fixed-size field yields only its text.
    for (size_t i = 0; i < n && p[i]; ++i) {
        if (p[i] < 0x80) {
            utf8 += static_cast<char>(p[i]);
        } else {
            // Bytes 0x80 to 0xFF become two UTF-8 bytes: 0xE9 gives 0xC3 0xA9.
            utf8 += static_cast<char>(0xC0 | (p[i] >> 6));
            utf8 += static_cast<char>(0x80 | (p[i] & 0x3F));
        }
    }
    return utf8;
}

// One line of the journal, every character outside ASCII escaped so any reader takes it as it is.
std::string lineOf(const Json &j)
{
    // An indent of -1 keeps the object on one line; the true argument turns on the ASCII escaping.
    return j.dump(-1, ' ', true);
}

// Lowercase, two digits per byte, high nibble first: bytes 0x3A 0x05 give "3a05".
std::string hex(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string h;
    h.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        h += digits[p[i] >> 4];
        h += digits[p[i] & 15];
    }
    return h;
}

// The fields of a record; a payload shorter than the record decodes nothing.
template <size_t N>
void addFields(Json &j, const Field (&table)[N], const uint8_t *p, size_t n, size_t recordSize)
{
    // All or nothing: below recordSize no table entry is read, so no offset reaches past the
    // payload.
    if (n < recordSize) {
        return;
    }
    for (const Field &f : table) {
        const uint8_t *q = p + f.offset;
        switch (f.type) {
        case T::U8:
            j[f.name] = q[0];
            break;
        case T::I8:
            // The byte is reinterpreted as signed, so 0xC8 is written as -56.
            j[f.name] = static_cast<int8_t>(q[0]);
            break;
        case T::U16:
            j[f.name] = load<uint16_t>(q);
            break;
        case T::U32:
            j[f.name] = load<uint32_t>(q);
            break;
        case T::I32:
            j[f.name] = load<int32_t>(q);
            break;
        case T::F32:
            j[f.name] = number(load<float>(q), 9);
            break;
        case T::F64:
            j[f.name] = number(load<double>(q));
            break;
        }
    }
}

// Sum of the M40_CHANNELS 16-bit channels of one spectrum, each read with load since the spectrum
// may sit at any address.
uint32_t countsOf(const uint16_t *spectrum)
{
    uint32_t sum = 0;
    for (int ch = 0; ch < M40_CHANNELS; ++ch) {
        sum += load<uint16_t>(reinterpret_cast<const uint8_t *>(spectrum + ch));
    }
    return sum;
}

void measurementFields(Json &j, const uint8_t *p, size_t n)
{
    addFields(j, kM40Fields, p, n, sizeof(M40_spect16d));
    // Counts follow the same full-record rule as addFields.
    if (n >= sizeof(M40_spect16d)) {
        const M40_spect16d *r = reinterpret_cast<const M40_spect16d *>(p);
        j["counts1"] = countsOf(r->spect1.spectrum);
        j["counts2"] = countsOf(r->spect2.spectrum);
    }
}

void requestFields(Json &j, uint16_t code, const uint8_t *p, size_t n)
{
    // Adds a 32-bit int only when the payload reaches offset + 4, so a short request gives only
    // the fields it holds.
    auto i32 = [&](const char *name, size_t offset) {
        if (n >= offset + 4) {
            j[name] = load<int32_t>(p + offset);
        }
    };
    switch (code) {
    case M17_CMD_SET_TIME:
        addFields(j, kClockFields, p, n, sizeof(M17_time));
        break;
    case M17_CMD_SET_SERIAL:
        j["serial"] = text(p, n);
        break;
    case M17_CMD_READ_EXT_FLASH:
    case M17_CMD_WRITE_EXT_FLASH:
        if (n >= 2) {
            j["block"] = load<int16_t>(p);
        }
        break;
    case M40_CMD_SET_PARAMS:
        addFields(j, kParamsFields, p, n, sizeof(M40_params));
        break;
    case M40_CMD_GET_SPECT_LOG_ENTRY:
        i32("log", 0);
        i32("index", 4);
        break;
    case M40_CMD_RESET_LOG:
        i32("mode", 0);
        // The float follows the 32-bit mode at offset 4, so 8 bytes are needed in all.
        if (n >= 8) {
            j["value"] = number(load<float>(p + 4), 9);
        }
        break;
    case M40_CMD_SET_HV:
    case M40_CMD_SET_GAIN:
        i32("channel", 0);
        if (n >= 8) {
            j["value"] = number(load<float>(p + 4), 9);
        }
        break;
    default:
        i32("arg", 0);
        break; // 8018 (logging), 8011, 8013, 8015, 8017, 8026, ...
    }
}

// Decodes a reply by the code of the request it answers; codes not listed add no fields.
void replyFields(Json &j, uint16_t request, const uint8_t *p, size_t n)
{
    switch (request) {
    case M17_CMD_GET_SERIAL:
        j["serial"] = text(p, n);
        break;
    case M17_CMD_GET_FW_VERSION:
        j["version"] = text(p, n);
        break;
    case M17_CMD_GET_TIME:
        addFields(j, kClockFields, p, n, sizeof(M17_time));
        break;
    case M40_CMD_GET_PARAMS:
        addFields(j, kParamsFields, p, n, sizeof(M40_params));
        break;
    case M40_CMD_GET_SPECT_LOG_ENTRY:
        // The record is decoded from offset 8, after the entry header whose first 4 bytes hold the
        // entry index.
        if (n >= sizeof(M40_log_spect_entry)) {
            j["entryIndex"] = load<uint32_t>(p);
            measurementFields(j, p + 8, n - 8);
        }
        break;
    case M40_CMD_GET_LOG_GROUP_INFO:
        if (n >= sizeof(M40_log_group_info)) {
            const M40_log_group_info *g = reinterpret_cast<const M40_log_group_info *>(p);
            // The loop also stops at M40_MAX_GROUPS, so a larger stored count never indexes past
            // the arrays.
            const uint32_t count = load<uint32_t>(p);
            j["groupCount"] = count;
            Json groups = Json::array();
            for (size_t i = 0; i < count && i < M40_MAX_GROUPS; ++i) {
                char start[64];
                // The 16-bit years and 32-bit arrays are read with load at byte offsets, and the
                // byte arrays through g; the start is formatted as YYYY-MM-DDTHH:MM:SS.
                std::snprintf(start, sizeof start, "%04u-%02u-%02uT%02u:%02u:%02u",
                              load<uint16_t>(p + 304 + 2 * i), g->month[i], g->day[i], g->hour[i],
                              g->minute[i], g->second[i]);
                Json group;
                group["groupRef"] = load<uint32_t>(p + 4 + 4 * i);
                group["firstEntry"] = load<uint32_t>(p + 84 + 4 * i);
                group["lastEntry"] = load<uint32_t>(p + 164 + 4 * i);
                group["start"] = start;
                groups.push_back(std::move(group));
            }
            j["groups"] = std::move(groups);
        }
        break;
    default:
        break;
    }
}

} // namespace

SimJournal::~SimJournal()
{
    // Null when open was never called or failed.
    if (file) {
        std::fclose(file);
    }
}

bool SimJournal::open(const std::string &path)
{
    file = std::fopen(path.c_str(), "w");
    // Taken even when the open fails; each line's t counts from here.
    startNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    return file != nullptr;
}

double SimJournal::elapsed() const
{
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    // Seconds since open: 1500000000 ns elapsed gives 1.5.
    return (now - startNs) / 1e9;
}

void SimJournal::write(const std::string &line)
{
    std::fwrite(line.data(), 1, line.size(), file);
    std::fputc('\n', file);
    // Flushing each line makes it readable at once by a process following the file.
    std::fflush(file);
}

void SimJournal::frame(const char *dir, SimFrameKind kind, const uint8_t *bytes, size_t size,
                       const char *fault)
{
    // A buffer shorter than the header is not journaled at all.
    if (!file || size < MXX_HEADER_SIZE) {
        return;
    }
    const MXX_frame *f = reinterpret_cast<const MXX_frame *>(bytes);
    const uint8_t *payload = bytes + MXX_HEADER_SIZE;
    // The payload is taken as length minus one bytes; a zero length gives an empty payload.
    const size_t n = f->length > 0 ? f->length - 1u : 0u;
    // Indexed by SimFrameKind, so its order must stay Request, Reply, Event.
    static const char *const kinds[] = {"request", "reply", "event"};
    Json j;
    j["t"] = number(elapsed(), 9);
    j["dir"] = dir;
    j["kind"] = kinds[static_cast<int>(kind)];
    j["code"] = f->code;
    j["length"] = f->length;
    j["value"] = f->value;
    j["status"] = f->status;
    if (fault) {
        j["fault"] = fault;
    }
    j["payload"] = hex(payload, n);
    // fields is always written, as an empty object when no decoder applies or the payload is
    // short.
    Json fields = Json::object();
    if (kind == SimFrameKind::Request) {
        requestFields(fields, f->code, payload, n);
    } else if (kind == SimFrameKind::Reply) {
        // Subtracting MXX_REPLY_OFFSET recovers the request code that selects the decoder.
        replyFields(fields, static_cast<uint16_t>(f->code - MXX_REPLY_OFFSET), payload, n);
    } else if (f->code == M40_EVENT_SPECT) {
        measurementFields(fields, payload, n);
    } else if (f->code == M41_EVENT_STATUS) {
        addFields(fields, kStatusFields, payload, n, sizeof(M41_status));
    } else if (f->code == M41_EVENT_FRAME) {
        addFields(fields, kM41Fields, payload, n, sizeof(M41_frame));
        if (n >= sizeof(M41_frame)) {
            fields["counts"] = countsOf(reinterpret_cast<const M41_frame *>(payload)->spectrum);
        }
    }
    j["fields"] = std::move(fields);
    write(lineOf(j));
}

// Garbage has no header, so only its byte count is logged.
void SimJournal::garbage(size_t bytes)
{
    if (file) {
        Json j;
        j["t"] = number(elapsed(), 9);
        j["dir"] = "tx";
        j["kind"] = "garbage";
        j["length"] = bytes;
        write(lineOf(j));
    }
}

void SimJournal::connection(const char *state)
{
    if (file) {
        Json j;
        j["t"] = number(elapsed(), 9);
        j["dir"] = "conn";
        j["state"] = state;
        write(lineOf(j));
    }
}
