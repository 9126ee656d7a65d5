#include "storage.h"

#include <algorithm>

Storage::Storage(QObject *parent, int capacity) : QObject(parent), cap(size_t(std::max(capacity, 1)))
{
    // the ring never moves its records: growing it would copy every one held so far (the pages are
    // taken only as records fill them)
    records.reserve(cap);
}

void Storage::add(const M40_spect16d &record)
{
    if (records.size() < cap) {
        records.push_back(record);
        return;
    }
    records[oldest] = record;
    oldest = (oldest + 1) % cap;
}

std::vector<M40_spect16d> Storage::data() const
{
    std::vector<M40_spect16d> ordered;
    ordered.reserve(records.size());
    ordered.insert(ordered.end(), records.begin() + long(oldest), records.end());
    ordered.insert(ordered.end(), records.begin(), records.begin() + long(oldest));
    return ordered;
}

int Storage::count() const
{
    return int(records.size());
}

int Storage::capacity() const
{
    return int(cap);
}
