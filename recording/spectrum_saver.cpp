/*
 * One worker thread takes spectrum jobs from a bounded queue. save, flush and the destructor meet
 * it through one mutex and one condition variable, and each change to the queue or to writing is
 * followed by notify_all.
 */
#include "spectrum_saver.h"

#include "spectrum_file.h"

#include <algorithm>

// thread is declared last, so the mutex, queue and flags exist before run starts on it.
SpectrumSaver::SpectrumSaver() : thread([this] { run(); }) {}

SpectrumSaver::~SpectrumSaver()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    thread.join();
}

void SpectrumSaver::save(const QString &fileName, const Measurement &m)
{
    Job job{fileName, {}, m.spectrumTime1, m.spectrumTime2, m.fwhm};
    // The counts are copied into the job, so m may change once save returns.
    std::copy(std::begin(m.counts), std::end(m.counts), job.counts.begin());
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return jobs.size() < MaxQueued; });
    jobs.push_back(std::move(job));
    lock.unlock();
    changed.notify_all();
}

void SpectrumSaver::flush()
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return jobs.empty() && !writing; });
}

void SpectrumSaver::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return !jobs.empty() || stopping; });
        if (jobs.empty()) {
            return; // stopping, and nothing left to write
        }
        const Job job = std::move(jobs.front());
        jobs.pop_front();
        // While the file is written outside the lock, writing stays true, so flush cannot return
        // between the pop and the end of the save.
        writing = true;
        lock.unlock();
        // Wakes a save that is waiting on a full queue, since a slot is now free.
        changed.notify_all();
        SpectrumFile::save(job.fileName, job.counts.data(), LogChannels, job.time1, job.time2, job.fwhm);
        lock.lock();
        writing = false;
        changed.notify_all();
    }
}
