// A running t640h-sim process, and a link-core connection to it through the real libcomm.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

#include <atomic>
#include <mutex>

// The simulator started with the given options plus a journal; stopped with SIGTERM.
class SimProcess
{
public:
    ~SimProcess();
    // Starts the simulator and reads its "PORT n" or "PTY path" line (bounded wait).
    bool start(const QStringList &args);
    // Reads the next "PORT"/"PTY" line: a pseudo-terminal hung up by a fault is replaced.
    bool readEndpoint();
    // Sends SIGTERM; true when the simulator ended by itself with exit code 0.
    bool stop();
    // Connection string for libcomm: tcp:127.0.0.1:n or serial:path:38400:8:1:0:0.
    QByteArray connString() const;
    int port() const { return tcpPort; }
    // The journal lines written so far.
    QVector<QJsonObject> journal() const;

    QTemporaryDir dir;

private:
    QProcess process;
    int tcpPort = -1;
    QByteArray ptyPath;
};

// One connection through MXX_connect with the unit's probing; records the events it hooks.
class SimLink
{
public:
    ~SimLink();
    // Connects and hooks 9000, 9001 and 9002 at once, so that no record escapes.
    bool open(const QByteArray &connString);
    // Waits (bounded) for identification; the device type found, or -1.
    int waitIdentified(int timeoutMs = 5000);
    void close();

    // Frames (header and payload) of one event code hooked so far.
    QVector<QByteArray> frames(int code);
    // Payloads of the 9000 or 9002 events hooked so far whose record says `logging`.
    int countLogging(int code, bool logging);

    int connId = -1;
    std::atomic<int> identified{0};
    std::atomic<int> deviceType{-1};
    std::atomic<int> closed{0};

private:
    static int onEvent(int connId, char *context, struct MXX_frame *frame, void *user);
    std::mutex lock; // the transport thread appends, the test thread reads
    QVector<QByteArray> events;
};

// The payload of a frame (header and payload).
QByteArray simPayload(const QByteArray &frame);
