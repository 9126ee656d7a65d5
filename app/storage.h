// In-memory store of the detector records received directly, oldest first. It keeps the newest
// records only (an hour at one record a second by default), so a day of recording does not grow
// memory: each record is 7.7 kB.
#pragma once

#include <QObject>
#include <vector>

#include "m40_comm.h"

class Storage : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultCapacity = 3600;

    explicit Storage(QObject *parent = nullptr, int capacity = DefaultCapacity);

    // Appends a copy; once full, the oldest record makes room.
    void add(const M40_spect16d &record);
    // The records held, oldest first.
    std::vector<M40_spect16d> data() const;
    int count() const;
    int capacity() const;

private:
    std::vector<M40_spect16d> records; // ring of at most `cap` records
    size_t oldest = 0;                 // index of the oldest record once the ring is full
    size_t cap;
};
