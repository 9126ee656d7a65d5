#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "comm.h"
#include "reply_slots.h"
#include "transport.h"

namespace comm
{

// One open connection: its transport, the reader loop that calls the event procedure, the
// reply slots and the state. The reader thread runs run(); write(), requestClose() and the
// slots are used from any thread.
class Connection
{
public:
    Connection(int id, TransportPtr transport, comm_event_proc proc, int bufferSize, int idleMs, void *user);

    int id() const { return connId; }
    void *user() const { return userData; }
    int state() const { return currentState.load(); }
    ReplySlots &replies() { return slots; }

    // Delivers kind 1, then 5 and 6 until the close, 2 on failure, and 3 last. beforeClosed runs
    // just before kind 3 (the connection leaves the list of open ones there).
    void run(const std::function<void()> &beforeClosed);
    // Ends the reader loop soon; the close follows as kind 3. Any thread, also the procedure's.
    void requestClose();
    // 0, COMM_ERR_STATE (closing), COMM_ERR_TIMEOUT or COMM_ERR_WRITE (the link is broken and
    // the reader reports kind 2).
    int write(const char *bytes, int length, int timeoutMs);

private:
    // False when the connection failed (read or write error, or -1 from the procedure).
    bool readLoop();
    int call(unsigned kind, const char *bytes, int length);

    const int connId;
    const TransportPtr transport;
    const comm_event_proc proc;
    const int bufferSize;
    const int idleMs;
    void *const userData;

    // written by any thread, read by the reader loop and comm_get_state
    std::atomic<int> currentState{COMM_STATE_CONNECTED};
    std::atomic<bool> closeRequested{false};
    std::atomic<bool> writeFailed{false};
    std::mutex writeMutex; // the caller's thread and the procedure may both write
    ReplySlots slots;
};

} // namespace comm
