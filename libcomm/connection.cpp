/*
 * Drives one connection on its reader thread. run() sends the opened event, then readLoop()
 * delivers data blocks and idle ticks until a close is requested or something fails, and run()
 * finishes with the error and closed events. Other threads affect the loop only through atomic
 * flags and transport->wake(), which requestClose and a failed write use to end a blocking read.
 */
#include "connection.h"

#include <chrono>
#include <vector>

namespace comm
{

Connection::Connection(int id, TransportPtr transport, comm_event_proc proc, int bufferSize, int idleMs,
                       void *user)
    : connId(id), transport(std::move(transport)), proc(proc), bufferSize(bufferSize), idleMs(idleMs),
      userData(user)
{
}

int Connection::call(unsigned kind, const char *bytes, int length)
{
    return proc(connId, kind, bytes, length, userData);
}

void Connection::run(const std::function<void()> &beforeClosed)
{
    // A -1 from the opened event skips the read loop entirely.
    const bool failed = call(COMM_EV_OPENED, nullptr, 0) == -1 || !readLoop();
    // Set before the error and closed events, so a write from those handlers gets COMM_ERR_STATE.
    currentState = COMM_STATE_CLOSING;
    if (failed) {
        call(COMM_EV_ERROR, nullptr, 0);
    }
    // The reply slots are closed before the connection leaves the list and before the closed
    // event.
    slots.close();
    beforeClosed();
    call(COMM_EV_CLOSED, nullptr, 0);
}

bool Connection::readLoop()
{
    using Clock = std::chrono::steady_clock;
    std::vector<char> buffer(static_cast<size_t>(bufferSize));
    auto idleFrom = Clock::now();
    while (!closeRequested) {
        if (writeFailed) {
            return false;
        }
        // A wait of -1 is passed when no idle period is set, so the read waits for data with no
        // timeout.
        int waitMs = -1;
        if (idleMs > 0) {
            const auto idleAt = idleFrom + std::chrono::milliseconds(idleMs);
            const auto now = Clock::now();
            if (now >= idleAt) {
                // With idleMs 500, an idle event comes after 500 ms without data, and the timer
                // restarts from the end of the call.
                if (call(COMM_EV_IDLE, nullptr, 0) == -1) {
                    return false;
                }
                idleFrom = Clock::now();
                continue;
            }
            // round up so that the idle event never comes early
            waitMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(idleAt - now).count());
        }
        const int n = transport->read(buffer.data(), bufferSize, waitMs);
        if (n < 0) {
            // a requested close may itself end the stream; that is no error
            return closeRequested.load();
        }
        // Bytes read after a close request are dropped and not delivered.
        if (n > 0 && !closeRequested) {
            call(COMM_EV_DATA, buffer.data(), n);
            idleFrom = Clock::now();
        }
    }
    return true;
}

void Connection::requestClose()
{
    int expected = COMM_STATE_CONNECTED;
    // Only CONNECTED moves to CLOSING, so a state already CLOSING stays there.
    currentState.compare_exchange_strong(expected, COMM_STATE_CLOSING);
    closeRequested = true;
    transport->wake();
}

int Connection::write(const char *bytes, int length, int timeoutMs)
{
    // Checked without the write lock; a close that begins just afterwards does not stop this
    // write.
    if (currentState != COMM_STATE_CONNECTED) {
        return COMM_ERR_STATE;
    }
    std::lock_guard<std::mutex> lock(writeMutex);
    const int result = transport->write(bytes, length, timeoutMs);
    if (result == COMM_ERR_WRITE) {
        // The writer does not end the connection itself; the reader sees writeFailed, returns
        // false and reports the error.
        writeFailed = true;
        transport->wake();
    }
    return result;
}

} // namespace comm
