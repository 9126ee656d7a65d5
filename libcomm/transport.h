#pragma once

#include <memory>

namespace comm
{

// One open byte channel to a unit. read() runs on the connection's reader thread while write()
// runs on any thread (the caller serialises writes); wake() may be called from any thread.
class Transport
{
public:
    virtual ~Transport() = default;

    // Waits up to timeoutMs (negative: without limit) for bytes. Returns the number of bytes
    // read, 0 when nothing came or wake() was called, or a negative error code when the channel
    // is broken (peer closed, device gone).
    virtual int read(char *buffer, int capacity, int timeoutMs) = 0;
    // Writes all bytes within timeoutMs: 0, COMM_ERR_TIMEOUT or COMM_ERR_WRITE.
    virtual int write(const char *bytes, int length, int timeoutMs) = 0;
    // Makes a waiting (or the next) read() return promptly.
    virtual void wake() = 0;
};

using TransportPtr = std::unique_ptr<Transport>;

} // namespace comm
