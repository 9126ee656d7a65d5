/*
 * Hands reply frames from the reader thread to a caller waiting for them. The caller arms three
 * slots, each with a frame code and a buffer, and then waits. fill() copies a matching frame into
 * every still-empty slot with that code and signals the condition variable. close() releases the
 * waiter for good. All state is read and written under the one mutex.
 */
#include "reply_slots.h"

#include <chrono>
#include <cstring>

namespace comm
{

void ReplySlots::arm(const int codes[Count], char *const buffers[Count], const int capacities[Count])
{
    std::lock_guard<std::mutex> lock(mutex);
    for (int i = 0; i < Count; ++i) {
        // a slot without a buffer can never be filled
        const bool usable = buffers[i] && capacities[i] > 0;
        slots[i] = Slot{codes[i], usable ? buffers[i] : nullptr, usable ? capacities[i] : 0, 0};
    }
    armed = true;
}

void ReplySlots::disarm()
{
    std::lock_guard<std::mutex> lock(mutex);
    armed = false;
    for (Slot &slot : slots) {
        slot = Slot();
    }
}

bool ReplySlots::fill(int code, const char *frame, int length)
{
    if (!frame || length <= 0) {
        return false;
    }
    bool stored = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!armed) {
            return false;
        }
        for (Slot &slot : slots) {
            // Each slot takes only the first matching frame. A frame longer than the capacity is
            // cut short: a 40-byte frame in a 16-byte slot stores 16 bytes.
            if (slot.buffer && slot.code == code && slot.length == 0) {
                slot.length = length < slot.capacity ? length : slot.capacity;
                std::memcpy(slot.buffer, frame, static_cast<size_t>(slot.length));
                stored = true;
            }
        }
    }
    if (stored) {
        filled.notify_all();
    }
    return stored;
}

bool ReplySlots::anyFilled() const
{
    for (const Slot &slot : slots) {
        if (slot.length > 0) {
            return true;
        }
    }
    return false;
}

bool ReplySlots::wait(int lengths[Count], int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    // When the connection closes with nothing filled, wait() returns false, but lengths are still
    // reported for every slot.
    const bool got =
        filled.wait_until(lock, deadline, [this] { return anyFilled() || closed; }) && anyFilled();
    for (int i = 0; i < Count; ++i) {
        lengths[i] = slots[i].length;
    }
    return got;
}

void ReplySlots::close()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
    }
    filled.notify_all();
}

} // namespace comm
