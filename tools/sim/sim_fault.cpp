/*
 * Builds the chain of faults chosen in the options and passes each server hook through all of
 * them. The hooks combine in different ways. A reply stops at the first fate that is not Pass. A
 * frame goes to every fault, and the last name returned is kept. The piece size is narrowed by
 * each fault in turn, and the pause is the largest any fault asks for.
 */
#include "sim_fault.h"

#include "sim_faults.h"

#include <algorithm>

SimReplyFate SimFault::reply(uint16_t, uint16_t, SimFrame &)
{
    return {};
}

const char *SimFault::frame(SimFrameKind, std::vector<uint8_t> &, std::vector<uint8_t> &)
{
    return nullptr;
}

SimFaultChain::SimFaultChain(const SimFaults &options, uint64_t seed) : rng(simMix(seed, 0, 77))
{
    // Reply faults in this order: a busy answer comes before anything else, and a reply that is
    // dropped is not also delayed. The busy fault names its frames before corrupt may rename one.
    if (options.busy) {
        faults.emplace_back(new BusyFault);
    }
    if (options.drop) {
        faults.emplace_back(new DropFault);
    }
    if (options.slow) {
        faults.emplace_back(new SlowFault);
    }
    if (options.corrupt) {
        faults.emplace_back(new CorruptFault(rng));
    }
    if (options.garbage) {
        faults.emplace_back(new GarbageFault(rng));
    }
    if (options.split) {
        faults.emplace_back(new SplitFault(rng));
    }
    // A hangup count of 0 or less adds no hangup fault.
    if (options.hangupAfter > 0) {
        faults.emplace_back(new HangupFault(options.hangupAfter));
    }
}

void SimFaultChain::connected()
{
    for (const std::unique_ptr<SimFault> &f : faults) {
        f->connected();
    }
}

SimReplyFate SimFaultChain::reply(uint16_t code, uint16_t timeoutMs, SimFrame &reply)
{
    for (const std::unique_ptr<SimFault> &f : faults) {
        const SimReplyFate fate = f->reply(code, timeoutMs, reply);
        if (fate.kind != SimReplyFate::Pass) {
            return fate;
        }
    }
    SimReplyFate send;
    send.kind = SimReplyFate::Send;
    return send;
}

const char *SimFaultChain::frame(SimFrameKind kind, std::vector<uint8_t> &bytes, std::vector<uint8_t> &before)
{
    const char *name = nullptr;
    for (const std::unique_ptr<SimFault> &f : faults) {
        // Every fault sees the frame, even one already changed by an earlier fault.
        if (const char *n = f->frame(kind, bytes, before)) {
            name = n;
        }
    }
    return name;
}

size_t SimFaultChain::piece(size_t want)
{
    for (const std::unique_ptr<SimFault> &f : faults) {
        // Each fault receives the count already narrowed by the faults before it, so the result is
        // the smallest limit.
        want = f->piece(want);
    }
    return want;
}

double SimFaultChain::pauseMs() const
{
    double pause = 0.0;
    for (const std::unique_ptr<SimFault> &f : faults) {
        pause = std::max(pause, f->pauseMs());
    }
    return pause;
}

bool SimFaultChain::recordQueued()
{
    bool end = false;
    for (const std::unique_ptr<SimFault> &f : faults) {
        // The fault is called before the || so that every fault sees every record, even after an
        // earlier one has asked to end.
        end = f->recordQueued() || end;
    }
    return end;
}
