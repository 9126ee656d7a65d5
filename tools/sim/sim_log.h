// The unit's measurement log: logged records in groups, as the unit keeps them in its memory.
// Entry indexes are addresses that stay valid while an entry is kept; the log holds at most
// `capacity` entries (the oldest are overwritten) and the last 20 groups, as many as the
// group summary can describe.
#pragma once

#include "m40_comm.h"

#include <cstdint>
#include <deque>

class SimLog
{
public:
    explicit SimLog(size_t capacity);

    // Logging switched on: a new, still empty group.
    void startGroup(uint32_t groupId);
    // Logging switched off; an empty group leaves no trace.
    void closeGroup();
    // Appends a record to the open group (ignored when none is open).
    void append(const M40_spect16d &record);
    // Erases every entry; an open group stays open, empty.
    void erase();

    M40_log_group_info groupInfo() const;
    bool entry(uint32_t index, M40_log_spect_entry &out) const;
    size_t entryCount() const { return entries.size(); }
    uint32_t firstIndex() const { return base; }
    size_t capacityEntries() const { return capacity; }
    size_t groupCount() const;

private:
    struct Group {
        uint32_t id;
        uint32_t first; // index of the first entry
        uint32_t count; // entries kept
        uint8_t hour, minute, second, month, day;
        uint16_t year;
    };
    void dropOldestEntry();

    size_t capacity;
    uint32_t base = 0; // index of entries.front()
    std::deque<M40_spect16d> entries;
    std::deque<Group> groups;
    bool open = false; // groups.back() takes new entries
};
