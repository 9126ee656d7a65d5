#pragma once

#include <condition_variable>
#include <mutex>

namespace comm
{

// The three reply slots of one connection. The caller's thread arms them and waits; the reader
// thread fills them from received frames. Both meet under mutex.
class ReplySlots
{
public:
    static constexpr int Count = 3;

    void arm(const int codes[Count], char *const buffers[Count], const int capacities[Count]);
    void disarm();
    // True when the frame went into at least one armed, still empty slot with its code.
    bool fill(int code, const char *frame, int length);
    // True when a slot holds a reply; false after timeoutMs or when the connection closed first.
    bool wait(int lengths[Count], int timeoutMs);
    // The connection is closing: release a waiter at once, nothing more will arrive.
    void close();

private:
    struct Slot {
        int code = 0;
        char *buffer = nullptr;
        int capacity = 0;
        int length = 0;
    };

    bool anyFilled() const;

    std::mutex mutex;
    std::condition_variable filled;
    Slot slots[Count];
    bool armed = false;
    bool closed = false;
};

} // namespace comm
