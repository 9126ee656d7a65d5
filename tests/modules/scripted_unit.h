// A unit written by the test: listens on a loopback TCP port, takes one client, parses its
// frames with the link core's parser and lets the test's responder answer each request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ScriptedUnit
{
public:
    // Called on the unit's thread for every request received.
    using Responder =
        std::function<void(ScriptedUnit &unit, uint16_t code, const std::vector<uint8_t> &payload)>;

    explicit ScriptedUnit(Responder responder);
    ~ScriptedUnit();

    int port() const { return m_port; }
    // Writes one frame to the client; any thread.
    void send(uint16_t code, const void *payload, size_t length, uint8_t status = 0, uint16_t value = 0);
    // Answers a serial-number request, as identification needs.
    void answerSerial(const char *serial);

private:
    void run();

    Responder m_responder;
    int m_listenFd = -1;
    int m_port = 0;
    std::mutex m_writeMutex; // the unit's thread and the test's thread both write
    int m_clientFd = -1;     // guarded by m_writeMutex
    std::thread m_thread;
};
