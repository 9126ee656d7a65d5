#pragma once

#include "transport.h"

namespace comm
{

// A socket or terminal file descriptor (non-blocking) with a wake pipe, so a reader blocked in
// poll() can be released by another thread.
class FdTransport : public Transport
{
public:
    enum class Kind { Socket, Terminal };

    // Takes ownership of fd; null when the wake pipe cannot be made (fd is then closed).
    static TransportPtr create(int fd, Kind kind);
    ~FdTransport() override;

    int read(char *buffer, int capacity, int timeoutMs) override;
    int write(const char *bytes, int length, int timeoutMs) override;
    void wake() override;

private:
    FdTransport(int fd, Kind kind, int wakeRead, int wakeWrite);

    int fd;
    Kind kind;
    int wakeRead;
    int wakeWrite;
};

} // namespace comm
