// The journal: one JSON line per frame the unit received or sent, flushed line by line so that
// a test can read it while the simulator runs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

enum class SimFrameKind { Request, Reply, Event };

class SimJournal
{
public:
    ~SimJournal();
    bool open(const std::string &path);
    bool isOpen() const { return file != nullptr; }

    // dir "rx" (from the monitor) or "tx"; fault: the fault applied to this frame, or null.
    void frame(const char *dir, SimFrameKind kind, const uint8_t *frame, size_t size, const char *fault);
    // Bytes sent between frames by the garbage fault.
    void garbage(size_t bytes);
    // A client connected ("open") or went ("closed").
    void connection(const char *state);

private:
    void write(const std::string &line);
    double elapsed() const;

    std::FILE *file = nullptr;
    int64_t startNs = 0;
};
