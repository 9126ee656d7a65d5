/*
 * Runs the unit simulator as a child process and connects to it through MXX_connect, collecting
 * the events it sends. SimProcess starts the program, with T640H_SIM overriding the path, and
 * reads its TCP port or pseudo-terminal from an output line. It turns that into a connection
 * string and reads back the journal written in its temporary folder. SimLink connects with that
 * string; the callbacks update its atomics from the transport thread and append events under the
 * mutex for the test thread.
 */
#include "sim_fixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QThread>
#include <QtTest>

#include "m40_comm.h"
#include "m41_comm.h"
#include "mdd_comm.h"
#include "mxx_comm.h"

namespace
{

int identifiedProc(int, char *, int type, void *user)
{
    SimLink *link = static_cast<SimLink *>(user);
    // The type is stored before identified is raised, so a waiter that sees identified nonzero
    // also reads the type.
    link->deviceType = type;
    ++link->identified;
    return 0;
}

void errorProc(int, char *, void *) {}

void closedProc(int, char *, void *user)
{
    ++static_cast<SimLink *>(user)->closed;
}

} // namespace

SimProcess::~SimProcess()
{
    // A still-running simulator is killed, with a wait of up to 3 s, so no child outlives the
    // fixture.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(3000);
    }
}

bool SimProcess::start(const QStringList &args)
{
    const QString program = qEnvironmentVariable("T640H_SIM", QStringLiteral(T640H_BINARY_DIR "/t640h-sim"));
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, args + QStringList{"--journal", dir.filePath("journal.jsonl")});
    return process.waitForStarted(5000) && readEndpoint();
}

bool SimProcess::readEndpoint()
{
    QElapsedTimer timer;
    timer.start();
    // Polls in 100 ms steps until a whole line arrives, 10 s pass or the process stops. With no
    // line, readLine returns empty and the result is false.
    while (!process.canReadLine() && timer.elapsed() < 10000 && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
    }
    const QByteArray line = process.readLine().trimmed();
    if (line.startsWith("PORT ")) {
        // "PORT 40123" gives 40123; a port that does not parse gives 0, which fails.
        tcpPort = line.mid(5).toInt();
        return tcpPort > 0;
    }
    if (line.startsWith("PTY ")) {
        ptyPath = line.mid(4);
        return !ptyPath.isEmpty();
    }
    return false;
}

bool SimProcess::stop()
{
    process.terminate();
    return process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

QByteArray SimProcess::connString() const
{
    return tcpPort > 0 ? "tcp:127.0.0.1:" + QByteArray::number(tcpPort)
                       : "serial:" + ptyPath + ":38400:8:1:0:0";
}

QVector<QJsonObject> SimProcess::journal() const
{
    QVector<QJsonObject> lines;
    QFile f(dir.filePath("journal.jsonl"));
    if (f.open(QIODevice::ReadOnly)) {
        while (!f.atEnd()) {
            const QByteArray line = f.readLine();
            // A line without a newline is left unread.
            if (line.endsWith('\n')) { // a line still being written is left for later
                lines.append(QJsonDocument::fromJson(line).object());
            }
        }
    }
    return lines;
}

SimLink::~SimLink()
{
    close();
}

bool SimLink::open(const QByteArray &connString)
{
    if (MXX_connect(connString.constData(), &connId, identifiedProc, errorProc, closedProc, MDD_probe,
                    MDD_test_probe, this) != 0) {
        return false;
    }
    // Hooked right after connecting, before the test reads any events.
    for (int code : {int(M40_EVENT_SPECT), int(M41_EVENT_STATUS), int(M41_EVENT_FRAME)}) {
        MXX_hook_async_event(connId, static_cast<unsigned short>(code), onEvent);
    }
    return true;
}

int SimLink::waitIdentified(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!identified && timer.elapsed() < timeoutMs) {
        QThread::msleep(10);
    }
    return identified ? deviceType.load() : -1;
}

void SimLink::close()
{
    if (connId < 0) {
        return;
    }
    // If the closed callback already fired, no disconnect is sent. Otherwise it waits up to 5 s
    // for that callback.
    if (!closed) {
        MXX_disconnect(connId);
        QElapsedTimer timer;
        timer.start();
        while (!closed && timer.elapsed() < 5000) {
            QThread::msleep(10);
        }
    }
    // Resetting connId makes repeated close and the destructor do nothing.
    connId = -1;
}

int SimLink::onEvent(int, char *, MXX_frame *frame, void *user)
{
    SimLink *link = static_cast<SimLink *>(user);
    std::lock_guard<std::mutex> guard(link->lock);
    // Copies the header plus `length` bytes.
    link->events.append(QByteArray(reinterpret_cast<const char *>(frame), MXX_HEADER_SIZE + frame->length));
    return 0;
}

QVector<QByteArray> SimLink::frames(int code)
{
    std::lock_guard<std::mutex> guard(lock);
    QVector<QByteArray> out;
    for (const QByteArray &f : events) {
        if (reinterpret_cast<const MXX_frame *>(f.constData())->code == code) {
            out.append(f);
        }
    }
    return out;
}

int SimLink::countLogging(int code, bool logging)
{
    // The logging flag sits at different offsets in the two record types, chosen by the event
    // code.
    const int offset =
        code == M40_EVENT_SPECT ? offsetof(M40_spect16d, logging) : offsetof(M41_frame, logging);
    int n = 0;
    for (const QByteArray &f : frames(code)) {
        n += (simPayload(f).at(offset) != 0) == logging;
    }
    return n;
}

QByteArray simPayload(const QByteArray &frame)
{
    const int length = reinterpret_cast<const MXX_frame *>(frame.constData())->length;
    // Takes length − 1 bytes after the header (length 5 gives 4 bytes); a length of 0 gives an
    // empty array.
    return length > 0 ? frame.mid(MXX_HEADER_SIZE, length - 1) : QByteArray();
}
