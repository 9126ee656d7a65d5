// A unit stand-in at the far end of a real libcomm connection: a TCP listener on loopback or the
// master side of a pseudo-terminal. It parses the requests it receives and answers each with the
// bytes the test's script returns.
#pragma once

#include <QByteArray>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "mxx_frame.h"

class ScriptedPeer
{
public:
    enum Transport { Tcp, Pty };

    struct Request {
        uint16_t code;
        uint16_t value;
        QByteArray payload;
    };
    // Runs on the peer's thread for each request; returns the bytes to send back (may be empty).
    using Script = std::function<QByteArray(const Request &request)>;

    ScriptedPeer(Transport transport, Script script);
    ~ScriptedPeer();

    // The libcomm connection string of this peer; empty when it could not be set up.
    QByteArray connString() const { return conn; }

    QVector<Request> requests() const;
    int count(uint16_t code) const;
    // Bytes received so far, frames or not.
    qint64 bytesReceived() const { return receivedBytes; }
    // Sends bytes unasked (events).
    void send(const QByteArray &bytes);
    // Closes the far end of the link and waits until it is closed.
    void closeLink();

    static QByteArray frame(uint16_t code, const QByteArray &payload, uint16_t value = 0, uint8_t status = 0);

private:
    void run();
    static void onFrame(void *user, const MXX_frame *frame, int frameLength);

    Script script;
    QByteArray conn;
    int listenFd = -1;
    int dataFd = -1;
    bool isPty = false;
    MXX_parser parser;

    mutable std::mutex lock; // the test's thread and the peer's thread meet here
    std::condition_variable closedCond;
    QVector<Request> received;
    bool linkClosed = false;
    std::atomic<qint64> receivedBytes{0};
    std::atomic<bool> closeWanted{false};
    std::atomic<bool> stopWanted{false};
    std::thread worker;
};
