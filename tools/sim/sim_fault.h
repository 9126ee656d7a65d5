// Faults injected between the unit and the link, for the reliability tests. Each fault is one
// SimFault; the server asks the chain of them at fixed points (a reply made, a frame queued, a
// write, a record sent) and otherwise only moves bytes.
#pragma once

#include "sim_journal.h"
#include "sim_options.h"
#include "sim_rng.h"
#include "sim_unit.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// What becomes of the unit's reply to a request.
struct SimReplyFate {
    enum Kind {
        Pass,  // left to the next fault; sent at once when no fault takes it
        Send,  // sent at once as it now is (a fault may have replaced it)
        Drop,  // never sent; the journal names it with `fault`
        Delay, // sent after delayMs
    };
    Kind kind = Pass;
    double delayMs = 0.0;
    const char *fault = nullptr;
};

// One fault. Every hook's default leaves things as they are.
class SimFault
{
public:
    virtual ~SimFault() = default;

    // A client connected: whatever the fault counts starts again.
    virtual void connected() {}
    // The unit answered request `code`, whose time-out was timeoutMs, with `reply`.
    virtual SimReplyFate reply(uint16_t code, uint16_t timeoutMs, SimFrame &reply);
    // A whole frame about to be queued for the link: the fault may spoil its bytes and put bytes
    // before it. Returns the journal's name for what it did to the frame, or null.
    virtual const char *frame(SimFrameKind kind, std::vector<uint8_t> &bytes, std::vector<uint8_t> &before);
    // How many of the `want` bytes waiting the next write may carry (1 to want).
    virtual size_t piece(size_t want) { return want; }
    // The pause after each write in ms; 0 writes on as fast as the link takes the bytes.
    virtual double pauseMs() const { return 0.0; }
    // A measurement record was queued; true when the connection is to end once the queue is out.
    virtual bool recordQueued() { return false; }
};

// The faults chosen on the command line, in the order their hooks apply, drawing on one random
// stream so that a seed gives the same faults every run.
class SimFaultChain
{
public:
    // seed: the simulator's --seed
    SimFaultChain(const SimFaults &options, uint64_t seed);

    void connected();
    // The first fate other than Pass; Send when every fault passes.
    SimReplyFate reply(uint16_t code, uint16_t timeoutMs, SimFrame &reply);
    // The name of the last fault that changed the frame, or null.
    const char *frame(SimFrameKind kind, std::vector<uint8_t> &bytes, std::vector<uint8_t> &before);
    size_t piece(size_t want);
    double pauseMs() const;
    bool recordQueued();

private:
    SimRng rng;
    std::vector<std::unique_ptr<SimFault>> faults;
};
