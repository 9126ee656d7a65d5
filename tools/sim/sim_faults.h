// The faults the simulator can inject, one class each (see SimFault for where each hook acts).
#pragma once

#include "sim_fault.h"

// Frames written in small random chunks, with a pause after each so they arrive as separate reads.
class SplitFault : public SimFault
{
public:
    explicit SplitFault(SimRng &rng) : rng(rng) {}
    size_t piece(size_t want) override;
    double pauseMs() const override { return 1.0; }

private:
    SimRng &rng;
};

// Noise and false frame starts before every frame; none of it parses as a frame, and it ends
// outside any magic so that the real frame's start is seen.
class GarbageFault : public SimFault
{
public:
    explicit GarbageFault(SimRng &rng) : rng(rng) {}
    const char *frame(SimFrameKind kind, std::vector<uint8_t> &bytes, std::vector<uint8_t> &before) override;

private:
    SimRng &rng;
};

// One frame in five (the 3rd, 8th, ... of a connection) with a wrong header or payload check.
class CorruptFault : public SimFault
{
public:
    explicit CorruptFault(SimRng &rng) : rng(rng) {}
    void connected() override { framesMade = 0; }
    const char *frame(SimFrameKind kind, std::vector<uint8_t> &bytes, std::vector<uint8_t> &before) override;

private:
    SimRng &rng;
    int framesMade = 0;
};

// A busy reply (12289) before each real reply: the unit answers the first request of a code busy
// and the monitor's repeated request with the real reply.
class BusyFault : public SimFault
{
public:
    void connected() override { busyCode = -1; }
    SimReplyFate reply(uint16_t code, uint16_t timeoutMs, SimFrame &reply) override;
    const char *frame(SimFrameKind kind, std::vector<uint8_t> &bytes, std::vector<uint8_t> &before) override;

private:
    int busyCode = -1; // request last answered busy
};

// One reply in four (the 2nd, 6th, ... of a connection) never sent; the first, the probe's, never.
class DropFault : public SimFault
{
public:
    void connected() override { repliesMade = 0; }
    SimReplyFate reply(uint16_t code, uint16_t timeoutMs, SimFrame &reply) override;

private:
    int repliesMade = 0;
};

// Replies sent just inside the time-out their request carries.
class SlowFault : public SimFault
{
public:
    SimReplyFate reply(uint16_t code, uint16_t timeoutMs, SimFrame &reply) override;
};

// The connection closed after a number of records.
class HangupFault : public SimFault
{
public:
    explicit HangupFault(int records) : records(records) {}
    void connected() override { recordsSent = 0; }
    bool recordQueued() override { return ++recordsSent >= records; }

private:
    int records;
    int recordsSent = 0;
};
