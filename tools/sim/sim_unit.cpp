/*
 * Plays the unit's side of the command protocol. makeRecord takes one measurement from the
 * SimSource and adds the unit's own state: battery, HV, clock time, dose calibration and logging
 * counters. It hands the record to the log and keeps it as last. measure sends that record as a
 * detector event or, in modem mode, as a radio frame that sums both detectors. handle tries the
 * system commands, then the detector commands (detector mode only), then the modem's relay
 * command, and refuses anything else. Commands and records share clock, index, groupId, logging,
 * hv, gain and params, so each record reflects the settings made before it.
 */
#include "sim_unit.h"

#include "m17_comm.h"
#include "mxx_frame.h"
#include "sim_clock.h"
#include "sim_rng.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

// Null-terminated; GET_FW_VERSION sends only the characters before the terminator.
const char kFirmware[8] = {'4', '.', '1', '2', '.', '0', '7', 0};
// Applied only when params.doseUnits is non-zero.
constexpr double kSievertPerGray = 1.2; // ambient dose equivalent per air kerma, natural spectra
// After stabilisation is enabled, this many records report stabilised as 1 before it turns to 2.
constexpr int kStabilisingMeasurements = 12;
constexpr double kStationLatitude = 49.600; // the ground modem's antenna
constexpr double kStationLongitude = 6.000;

// Copies bytes, so a value can be read at any payload offset regardless of its alignment.
template <typename T> T readAt(const uint8_t *p, size_t offset)
{
    T v;
    std::memcpy(&v, p + offset, sizeof v);
    return v;
}

// The payload is the record's raw bytes in host layout.
template <typename T> void setPayload(SimFrame &f, const T &record)
{
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&record);
    f.payload.assign(b, b + sizeof record);
}

// A failed request answers with a status and no payload.
void fail(SimFrame &reply, uint8_t status)
{
    reply.status = status;
    reply.payload.clear();
}

// Battery over a five-hour cycle: four hours draining from 100 % to 20 %, then an hour charging
// on external power.
void battery(uint64_t t, float &milliVolts, float &capacity, bool &dcIn, bool &charging)
{
    // Cycle of 18000 s. At phase 7200, c = 100 - 40 = 60 %, giving 11960 mV. At phase 16200, c =
    // 20 + 40 = 60 % while charging, giving 11960 + 350 = 12310 mV.
    const uint64_t phase = t % 18000;
    dcIn = phase >= 14400;
    charging = dcIn;
    const double c = dcIn ? 20.0 + 80.0 * (phase - 14400) / 3600.0 : 100.0 - 80.0 * phase / 14400.0;
    capacity = static_cast<float>(c);
    milliVolts = static_cast<float>(11000.0 + 16.0 * c + (charging ? 350.0 : 0.0));
}

} // namespace

SimUnit::SimUnit(const SimOptions &options, SimSource &source)
    : mode(options.mode), seed(options.seed), source(source), log(options.logCapacity)
{
    serial = options.serial.empty() ? (mode == SimMode::Detector ? "E6401701" : "F6401801") : options.serial;
    // clock counts seconds of the naive calendar and advances one second per record.
    clock = options.clockGiven ? options.clockSeconds : simHostLocalSeconds();
    std::memset(&params, 0, sizeof params);
    // the reserved block carries the unit's own settings, which the monitor writes back untouched
    for (size_t i = 0; i < sizeof params.reserved; ++i) {
        // Filled from simMix of the seed and the byte index, so the block depends only on the
        // seed.
        params.reserved[i] = static_cast<uint8_t>(simMix(seed, i, 9));
    }
    // The default calibration leaves the dose unchanged: 1 * (0 * d * d + 1 * d + 0) = d, reported
    // in grays because doseUnits is 0.
    params.doseUnits = 0;
    params.drCalibK = 1.0f;
    params.drCalibA = 0.0f;
    params.drCalibB = 1.0f;
    params.drCalibC = 0.0f;
    std::memset(&last, 0, sizeof last);
}

void SimUnit::preload(int groups, int entries)
{
    // the groups were recorded before the start, a minute apart
    clock -= static_cast<int64_t>(groups) * (entries + 60);
    for (int g = 0; g < groups; ++g) {
        setLogging(true);
        for (int e = 0; e < entries; ++e) {
            makeRecord();
        }
        setLogging(false);
        clock += 60;
    }
}

void SimUnit::setLogging(bool on)
{
    // Repeating the current state does nothing, so a group is not opened again or closed twice.
    if (on == logging) {
        return;
    }
    logging = on;
    if (on) {
        // Each start opens a group with the next id and restarts the count of logged records.
        ++groupId;
        loggingTime = 0;
        log.startGroup(groupId);
    } else {
        log.closeGroup();
    }
}

M40_spect16d SimUnit::makeRecord()
{
    SimMeasurement m;
    // index counts every record, logged or not. The gain array is passed so the source's spectra
    // follow the gain settings.
    source.measure(index, gain, m);
    // Uses its own random stream (tag 3), separate from the one the synthetic source seeds with
    // tag 1.
    SimRng rng(simMix(seed, index, 3));

    M40_spect16d r;
    std::memset(&r, 0, sizeof r);
    r.measId = static_cast<uint32_t>(index + 1);
    r.groupId = groupId;
    bool dcIn = false;
    bool charging = false;
    // seed % 5 shifts the battery cycle by a multiple of 3000 s, so different seeds start at
    // different charge levels.
    battery(index + (seed % 5) * 3000, r.batteryMilliVolts, r.batteryCapacity, dcIn, charging);
    r.dcIn = dcIn;
    r.batteryCharging = charging;
    r.usbConnected = mode == SimMode::Detector;
    // 0 while stabilisation is off, 1 for the first 12 records after it is set, and 2 after that.
    r.stabilized = !bgStab ? 0 : sinceStabStart < kStabilisingMeasurements ? 1 : 2;
    ++sinceStabStart;
    r.measHv1 = static_cast<float>(hv[0] + 0.2 * rng.normal());
    r.measHv2 = static_cast<float>(hv[1] + 0.2 * rng.normal());

    // A replay source brings its own time stamps; otherwise the unit's clock is used.
    const SimDateTime t = simFromSeconds(m.ownTime ? m.time : clock);
    r.hour = static_cast<uint8_t>(t.hour);
    r.minute = static_cast<uint8_t>(t.minute);
    r.second = static_cast<uint8_t>(t.second);
    r.year = static_cast<uint16_t>(t.year);
    r.month = static_cast<uint8_t>(t.month);
    r.day = static_cast<uint8_t>(t.day);

    // Without a fix the status is 1, and the source's coordinates are then 0.
    r.gpsStatus = m.fix ? M40_GPS_FIX : 1;
    r.latitude = m.latitude;
    r.longitude = m.longitude;
    r.gpsAltitude = m.gpsAltitude;
    if (m.fix) {
        // Only positions with a fix are kept, for the radio distance in linkStatus.
        lastLatitude = m.latitude;
        lastLongitude = m.longitude;
    }

    const double d = m.doseRate;
    // Example: d = 60 with K = 1, A = 0, B = 1 and C = 0 gives 60. With doseUnits set, 60 * 1.2
    // gives 72.
    double reported = params.drCalibK * (params.drCalibA * d * d + params.drCalibB * d + params.drCalibC);
    if (params.doseUnits != 0) {
        reported *= kSievertPerGray;
    }
    r.doseRate = static_cast<float>(reported);
    r.doseUnitFlag = params.doseUnits;
    r.temperature = m.temperature;
    r.pressure = m.pressure;
    r.barAltitude = m.barAltitude;
    r.fwhm1 = static_cast<float>(6.9 + 0.04 * rng.normal());
    r.fwhm2 = static_cast<float>(7.2 + 0.04 * rng.normal());

    if (logging) {
        // loggingTime counts the logged records of the current group, so the first one carries 1.
        ++loggingTime;
    }
    r.logging = logging;
    r.loggingTime = loggingTime;

    M40_spect_block *blocks[2] = {&r.spect1, &r.spect2};
    for (int k = 0; k < 2; ++k) {
        std::memcpy(blocks[k]->spectrum, m.spectrum[k], sizeof blocks[k]->spectrum);
        blocks[k]->spectrumTime1 = m.realMs[k];
        blocks[k]->spectrumTime2 = m.liveMs[k];
    }

    // Every record goes to the log, whether logging is on or off.
    log.append(r);
    // index and clock advance together, so consecutive records are one second apart.
    ++index;
    ++clock;
    last = r;
    return r;
}

void SimUnit::toAirFrame(const M40_spect16d &r, M41_frame &f)
{
    std::memset(&f, 0, sizeof f);
    // the first 69 bytes (up to the GPS status) are laid out alike
    std::memcpy(&f, &r, offsetof(M41_frame, reserved69));
    f.latitude = static_cast<float>(r.latitude);
    f.longitude = static_cast<float>(r.longitude);
    f.gpsAltitude = r.gpsAltitude;
    f.doseRate = r.doseRate;
    f.doseUnitFlag = static_cast<int32_t>(r.doseUnitFlag);
    f.rfOnline = 1; // it came over the radio
    f.temperature = r.temperature;
    f.pressure = r.pressure;
    f.barAltitude = r.barAltitude;
    f.fwhm1 = r.fwhm1;
    f.fwhm2 = r.fwhm2;
    f.logging = r.logging;
    f.loggingTime = r.loggingTime;
    // one spectrum goes over the air: the sum of both detectors
    f.spectrumTime1 = r.spect1.spectrumTime1 + r.spect2.spectrumTime1;
    f.spectrumTime2 = r.spect1.spectrumTime2 + r.spect2.spectrumTime2;
    for (int ch = 0; ch < SIM_CHANNELS; ++ch) {
        f.spectrum[ch] =
            static_cast<uint16_t>(std::min(r.spect1.spectrum[ch] + r.spect2.spectrum[ch], 65535));
    }
}

void SimUnit::measure(SimFrame &event)
{
    // Each event makes a new record, so events drive the measurement sequence and the clock.
    const M40_spect16d r = makeRecord();
    event.value = 0;
    event.status = 0;
    if (mode == SimMode::Detector) {
        event.code = M40_EVENT_SPECT;
        setPayload(event, r);
    } else {
        M41_frame f;
        toAirFrame(r, f);
        event.code = M41_EVENT_FRAME;
        setPayload(event, f);
    }
}

void SimUnit::linkStatus(SimFrame &event) const
{
    // Kilometres north and east of the station, from the last position with a fix.
    const double dy = (lastLatitude - kStationLatitude) * 110.54;
    const double dx = (lastLongitude - kStationLongitude) * 111.32 * std::cos(kStationLatitude * 0.01745329);
    const double km = std::sqrt(dx * dx + dy * dy);
    // At 10 km, rssi = -48 - 20 * log10(10.3), about -68.3, sent as -68, with lqi (31.7 * 4)
    // truncated to 126. Within about 0.2 km the result rises above -40 and is clamped.
    const double rssi = std::clamp(-48.0 - 20.0 * std::log10(km + 0.3), -100.0, -40.0);
    M41_status s;
    s.online = 1;
    s.rssi = static_cast<int8_t>(std::lround(rssi));
    s.lqi = static_cast<uint8_t>(std::clamp((rssi + 100.0) * 4.0, 0.0, 255.0));
    s.chMain = 5;
    s.chBackup = 11;
    // far out the modems hop to the backup channel
    s.chLast = rssi < -80.0 ? s.chBackup : s.chMain;
    event.code = M41_EVENT_STATUS;
    event.value = 0;
    event.status = 0;
    setPayload(event, s);
}

bool SimUnit::handle(uint16_t code, const uint8_t *payload, size_t length, SimFrame &reply)
{
    // The reply carries the request's code plus the offset, unless the request is refused below.
    reply.code = static_cast<uint16_t>(code + MXX_REPLY_OFFSET);
    reply.value = 0;
    reply.status = 0;
    reply.payload.clear();
    if (code == M17_CMD_RESTART) {
        // the unit reboots without answering; logging does not survive it
        setLogging(false);
        // Returning false sends no reply.
        return false;
    }
    // System commands are handled first in both modes.
    if (handleSystem(code, payload, length, reply)) {
        return true;
    }
    if (mode == SimMode::Detector && handleDetector(code, payload, length, reply)) {
        return true;
    }
    if (mode == SimMode::Modem && code == M41_CMD_TRANSMIT_AIRFRAME && length >= 1) {
        // relayed to the airborne unit: its logging follows the value
        setLogging(length >= 4 ? readAt<int32_t>(payload, 0) != 0 : payload[0] != 0);
        return true;
    }
    // Unknown codes, and codes for the other mode, still get a reply, with the refused code.
    reply.code = MXX_CODE_REFUSED;
    return true;
}

bool SimUnit::handleSystem(uint16_t code, const uint8_t *p, size_t n, SimFrame &reply)
{
    switch (code) {
    case M17_CMD_GET_FW_VERSION:
        reply.payload.assign(kFirmware, kFirmware + std::strlen(kFirmware));
        return true;
    case M17_CMD_GET_TIME: {
        const SimDateTime t = simFromSeconds(clock);
        const M17_time rec{t.year, t.month, t.day, t.hour, t.minute, t.second};
        setPayload(reply, rec);
        return true;
    }
    case M17_CMD_SET_TIME: {
        // The payload must be exactly one M17_time.
        if (n != sizeof(M17_time)) {
            fail(reply, SIM_STATUS_BAD_REQUEST);
            return true;
        }
        const M17_time rec = readAt<M17_time>(p, 0);
        const SimDateTime t{rec.year, rec.month, rec.day, rec.hour, rec.minute, rec.second};
        // An invalid date leaves the clock unchanged.
        if (!simValidDateTime(t)) {
            fail(reply, SIM_STATUS_BAD_ARGUMENT);
        } else {
            clock = simToSeconds(t);
        }
        return true;
    }
    case M17_CMD_GET_SERIAL:
        reply.payload.assign(serial.begin(), serial.end());
        return true;
    case M17_CMD_GET_MODEL_REV:
        reply.payload.assign(modelRev.begin(), modelRev.end());
        return true;
    case M17_CMD_ERASE_EXT_FLASH:
        flash.clear();
        return true;
    case M17_CMD_READ_EXT_FLASH: {
        if (n != 2) {
            fail(reply, SIM_STATUS_BAD_REQUEST);
            return true;
        }
        // A block that was never written reads back as erased bytes (0xFF).
        const auto it = flash.find(readAt<int16_t>(p, 0));
        reply.payload.assign(M17_FLASH_BLOCK_SIZE, 0xFF);
        if (it != flash.end()) {
            std::copy(it->second.begin(), it->second.end(), reply.payload.begin());
        }
        return true;
    }
    case M17_CMD_WRITE_EXT_FLASH: {
        // The payload is a 2-byte block number followed by at most one block of data. Shorter data
        // overwrites only the start of the block; the rest keeps its old bytes or 0xFF.
        if (n < 2 || n > 2 + M17_FLASH_BLOCK_SIZE) {
            fail(reply, SIM_STATUS_BAD_REQUEST);
            return true;
        }
        const int block = readAt<int16_t>(p, 0);
        auto it = flash.find(block);
        if (it == flash.end()) {
            std::array<uint8_t, 64> erased;
            erased.fill(0xFF);
            it = flash.emplace(block, erased).first;
        }
        std::copy(p + 2, p + n, it->second.begin());
        return true;
    }
    case M17_CMD_FLASH_FW:
        // Any 8-byte payload is accepted, and nothing else is done with it.
        if (n != 8) {
            fail(reply, SIM_STATUS_BAD_REQUEST);
        }
        return true;
    case M17_CMD_SET_SERIAL:
        if (n != M17_SERIAL_LENGTH) {
            fail(reply, SIM_STATUS_BAD_REQUEST);
        } else {
            // The serial ends at the first null byte within the payload.
            serial.assign(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), n));
        }
        return true;
    case M17_CMD_SET_MODEL_REV:
        if (n != modelRev.size()) {
            fail(reply, SIM_STATUS_BAD_REQUEST);
        } else {
            std::copy(p, p + n, modelRev.begin());
        }
        return true;
    default:
        return false;
    }
}

bool SimUnit::handleDetector(uint16_t code, const uint8_t *p, size_t n, SimFrame &reply)
{
    // requests carrying one i32 argument; the detector channel arguments are 0 and 1
    const bool oneInt = n == 4;
    // arg is read whenever there are at least 4 bytes, and is 0 otherwise.
    const int32_t arg = n >= 4 ? readAt<int32_t>(p, 0) : 0;
    const bool channelOk = arg == 0 || arg == 1;
    switch (code) {
    case M40_CMD_GET_SPECT_ID:
        setPayload(reply, last.measId);
        return true;
    case M40_CMD_GET_SPECT:
        // A wrong payload length gives BAD_REQUEST; the right length with a channel other than 0
        // or 1 gives BAD_ARGUMENT.
        if (!oneInt || !channelOk) {
            fail(reply, oneInt ? SIM_STATUS_BAD_ARGUMENT : SIM_STATUS_BAD_REQUEST);
        } else {
            setPayload(reply, arg == 0 ? last.spect1 : last.spect2);
        }
        return true;
    case M40_CMD_START_MEAS:
    case M40_CMD_STOP_MEAS:
        // START needs one int32 argument; STOP accepts any payload.
        if (code == M40_CMD_START_MEAS && !oneInt) {
            fail(reply, SIM_STATUS_BAD_REQUEST);
        } else {
            measuringOn = code == M40_CMD_START_MEAS;
        }
        return true;
    case M40_CMD_GET_HV:
    case M40_CMD_GET_GAIN:
        if (!oneInt || !channelOk) {
            fail(reply, oneInt ? SIM_STATUS_BAD_ARGUMENT : SIM_STATUS_BAD_REQUEST);
        } else {
            setPayload(reply, code == M40_CMD_GET_HV ? hv[arg] : gain[arg]);
        }
        return true;
    case M40_CMD_SET_HV:
    case M40_CMD_SET_GAIN: {
        // The payload is an int32 channel followed by a float value. The allowed range is 0 to
        // 1500 for HV and 0.5 to 2 for gain.
        const float v = n == 8 ? readAt<float>(p, 4) : 0.0f;
        const bool hvCmd = code == M40_CMD_SET_HV;
        const bool inRange = hvCmd ? v >= 0.0f && v <= 1500.0f : v >= 0.5f && v <= 2.0f;
        if (n != 8 || !channelOk || !inRange) {
            fail(reply, n != 8 ? SIM_STATUS_BAD_REQUEST : SIM_STATUS_BAD_ARGUMENT);
        } else {
            (hvCmd ? hv : gain)[arg] = v;
        }
        return true;
    }
    case M40_CMD_BGSTAB_ENABLE:
        if (!oneInt) {
            fail(reply, SIM_STATUS_BAD_REQUEST);
        } else {
            bgStab = arg != 0;
            // Restarts the 12-record count whether stabilisation is enabled or disabled.
            sinceStabStart = 0;
        }
        return true;
    case M40_CMD_LOGGING_ENABLE:
        if (!oneInt) {
            fail(reply, SIM_STATUS_BAD_REQUEST);
        } else {
            setLogging(arg != 0);
        }
        return true;
    case M40_CMD_GET_LOG_INFO: {
        // groups, entries, capacity, first entry index, logging
        const uint32_t info[5] = {static_cast<uint32_t>(log.groupCount()),
                                  static_cast<uint32_t>(log.entryCount()),
                                  static_cast<uint32_t>(log.capacityEntries()), log.firstIndex(), logging};
        M40_log_info rec;
        std::memcpy(rec.data, info, sizeof rec.data);
        setPayload(reply, rec);
        return true;
    }
    case M40_CMD_GET_SPECT_LOG_ENTRY: {
        M40_log_spect_entry entry;
        if (n != 8) {
            fail(reply, SIM_STATUS_BAD_REQUEST);
        } else if (readAt<uint32_t>(p, 0) != 0 || !log.entry(readAt<uint32_t>(p, 4), entry)) {
            fail(reply, SIM_STATUS_BAD_ARGUMENT);
        } else {
            setPayload(reply, entry);
        }
        return true;
    }
    case M40_CMD_GET_STAB_LOG_ENTRY:
        // the stabilisation log is kept empty
        fail(reply, n == 8 ? SIM_STATUS_BAD_ARGUMENT : SIM_STATUS_BAD_REQUEST);
        return true;
    case M40_CMD_RESET_LOG:
        // (1, 1.0) erases the measurement log, (2, 1.0) the stabilisation log
        if (n != 8) {
            fail(reply, SIM_STATUS_BAD_REQUEST);
        } else if ((arg != 1 && arg != 2) || readAt<float>(p, 4) != 1.0f) {
            fail(reply, SIM_STATUS_BAD_ARGUMENT);
        } else if (arg == 1) {
            log.erase();
        }
        return true;
    case M40_CMD_LOOPBACK:
        // Replies with arg bytes counting 0, 1, 2 and so on, wrapping after 255 through the uint8
        // cast.
        if (!oneInt || arg < 0 || arg > MXX_MAX_REQUEST_PAYLOAD) {
            fail(reply, oneInt ? SIM_STATUS_BAD_ARGUMENT : SIM_STATUS_BAD_REQUEST);
        } else {
            reply.payload.resize(static_cast<size_t>(arg));
            for (size_t i = 0; i < reply.payload.size(); ++i) {
                reply.payload[i] = static_cast<uint8_t>(i);
            }
        }
        return true;
    case M40_CMD_GET_LOG_GROUP_INFO:
        setPayload(reply, log.groupInfo());
        return true;
    case M40_CMD_GET_PARAMS:
        setPayload(reply, params);
        return true;
    case M40_CMD_SET_PARAMS: {
        if (n != sizeof(M40_params)) {
            fail(reply, SIM_STATUS_BAD_REQUEST);
            return true;
        }
        const M40_params next = readAt<M40_params>(p, 0);
        // Only the four calibration coefficients are checked; all other fields, including the
        // reserved block, are stored as sent.
        if (!std::isfinite(next.drCalibK) || !std::isfinite(next.drCalibA) || !std::isfinite(next.drCalibB) ||
            !std::isfinite(next.drCalibC)) {
            fail(reply, SIM_STATUS_BAD_ARGUMENT);
        } else {
            params = next;
        }
        return true;
    }
    case M40_CMD_GET_STATUS: {
        // measurement number, measuring, logging, stabilisation, then HV and gain of both channels
        M40_status rec;
        std::memset(&rec, 0, sizeof rec);
        // Each flag is stored as a u32 of 0 or 1.
        const uint32_t head[4] = {last.measId, measuringOn, logging, bgStab};
        const float settings[4] = {hv[0], hv[1], gain[0], gain[1]};
        std::memcpy(rec.data, head, sizeof head);
        std::memcpy(rec.data + sizeof head, settings, sizeof settings);
        setPayload(reply, rec);
        return true;
    }
    default:
        return false;
    }
}
