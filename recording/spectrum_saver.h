#pragma once

#include "measurement.h"

#include <QString>

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// Writes live spectrum files on a thread of its own, in the order they were handed in, so that taking a
// record does not wait for a file to be created, written and closed. A spectrum file the live path
// cannot write is passed over, as before; the log line, which does report its failures, is still
// written by the caller.
class SpectrumSaver
{
public:
    SpectrumSaver();
    // Writes every file still queued, then stops.
    ~SpectrumSaver();
    SpectrumSaver(const SpectrumSaver &) = delete;
    SpectrumSaver &operator=(const SpectrumSaver &) = delete;

    // Queues m's spectrum file. While MaxQueued files wait, the caller waits too: a disk slower than
    // the records holds the records back instead of the queue growing.
    void save(const QString &fileName, const Measurement &m);
    // Returns once every file queued so far is written (or passed over).
    void flush();

    static constexpr size_t MaxQueued = 32;

private:
    struct Job {
        QString fileName;
        std::array<quint16, LogChannels> counts;
        qint64 time1;
        qint64 time2;
        float fwhm;
    };
    void run();

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;
    // a job taken off the queue and not yet written
    bool writing = false;
    bool stopping = false;
    std::thread thread;
};
