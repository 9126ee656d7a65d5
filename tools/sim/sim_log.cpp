/*
 * Keeps records in a deque whose front has absolute index base, with groups naming their entries
 * by absolute first index and count, so an index stays valid until its entry is dropped. append
 * drops the oldest entry once capacity is reached. startGroup drops whole oldest groups beyond
 * M40_MAX_GROUPS, and both advance base. The open group is groups.back().
 */
#include "sim_log.h"

#include <cstring>

SimLog::SimLog(size_t capacity) : capacity(capacity) {}

void SimLog::startGroup(uint32_t groupId)
{
    closeGroup();
    Group g{};
    g.id = groupId;
    g.first = base + static_cast<uint32_t>(entries.size());
    groups.push_back(g);
    open = true;
    while (groups.size() > M40_MAX_GROUPS) {
        // the oldest group goes with its entries
        const uint32_t end = groups.front().first + groups.front().count;
        // Removes the oldest group's entries, stopping early if the log is already empty.
        while (base < end && !entries.empty()) {
            entries.pop_front();
            ++base;
        }
        groups.pop_front();
    }
}

void SimLog::closeGroup()
{
    // open implies groups is non-empty, so back() is valid here.
    if (open && groups.back().count == 0) {
        groups.pop_back();
    }
    open = false;
}

void SimLog::append(const M40_spect16d &record)
{
    if (!open) {
        return;
    }
    if (entries.size() >= capacity) {
        dropOldestEntry();
    }
    Group &g = groups.back();
    if (g.count == 0) {
        // the group's start is the time of its first measurement
        g.first = base + static_cast<uint32_t>(entries.size());
        g.hour = record.hour;
        g.minute = record.minute;
        g.second = record.second;
        g.year = record.year;
        g.month = record.month;
        g.day = record.day;
    }
    entries.push_back(record);
    ++g.count;
}

void SimLog::dropOldestEntry()
{
    entries.pop_front();
    ++base;
    Group &oldest = groups.front();
    if (oldest.count > 0) {
        ++oldest.first;
        --oldest.count;
    }
    // An emptied oldest group goes, unless it is the open group and the only one.
    if (oldest.count == 0 && !(open && groups.size() == 1)) {
        groups.pop_front();
    }
}

void SimLog::erase()
{
    base += static_cast<uint32_t>(entries.size());
    entries.clear();
    const bool keepOpen = open;
    Group current = keepOpen ? groups.back() : Group{};
    groups.clear();
    if (keepOpen) {
        current.first = base;
        current.count = 0;
        groups.push_back(current);
    }
}

size_t SimLog::groupCount() const
{
    size_t n = 0;
    for (const Group &g : groups) {
        n += g.count > 0;
    }
    return n;
}

M40_log_group_info SimLog::groupInfo() const
{
    M40_log_group_info info;
    std::memset(&info, 0, sizeof info);
    uint32_t n = 0;
    for (const Group &g : groups) {
        if (g.count == 0) {
            continue;
        }
        info.groupRef[n] = g.id;
        info.firstEntry[n] = g.first;
        // lastEntry is inclusive: first 10 with count 3 gives 12.
        info.lastEntry[n] = g.first + g.count - 1;
        info.hour[n] = g.hour;
        info.minute[n] = g.minute;
        info.second[n] = g.second;
        info.year[n] = g.year;
        info.month[n] = g.month;
        info.day[n] = g.day;
        ++n;
    }
    info.groupCount = n;
    return info;
}

bool SimLog::entry(uint32_t index, M40_log_spect_entry &out) const
{
    // With base 100 and 5 entries, indexes 100 to 104 pass; checking index < base first keeps the
    // unsigned subtraction from wrapping.
    if (index < base || index - base >= entries.size()) {
        return false;
    }
    std::memset(out.entryHeader, 0, sizeof out.entryHeader);
    // the entry header holds the entry's index and group
    const M40_spect16d &record = entries[index - base];
    std::memcpy(out.entryHeader, &index, 4);
    std::memcpy(out.entryHeader + 4, &record.groupId, 4);
    out.spect = record;
    return true;
}
