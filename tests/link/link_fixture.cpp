/*
 * Callbacks here receive the LinkEvents of a LinkUnderTest as their user pointer and only count or
 * copy what the link core reports. open passes all three connection callbacks and that pointer to
 * MXX_connect. handler1 and handler2 store every frame tagged with its handler number under the
 * events' mutex, because the link core may call them on another thread. close asks for a
 * disconnect only while no close event has arrived, then waits for that event.
 */
#include "link_fixture.h"

#include <QtTest>

#include "mdd_comm.h"

namespace
{

int identified(int, char *, int deviceType, void *user)
{
    LinkEvents *ev = static_cast<LinkEvents *>(user);
    ev->deviceType = deviceType;
    ++ev->identified;
    return 0;
}

void connectionError(int, char *, void *user)
{
    LinkEvents *ev = static_cast<LinkEvents *>(user);
    // Adds the close count seen at this moment, so errorAfterClose stays 0 unless an error is
    // reported after the close event.
    ev->errorAfterClose += ev->closed.load();
    ++ev->errors;
}

void closed(int, char *, void *user)
{
    ++static_cast<LinkEvents *>(user)->closed;
}

int record(int which, MXX_frame *frame, void *user)
{
    LinkEvents *ev = static_cast<LinkEvents *>(user);
    // The frame is copied as header plus payload, and the copy is made before the callback
    // returns.
    const int size = MXX_HEADER_SIZE + frame->length;
    std::lock_guard<std::mutex> guard(ev->lock);
    ev->hooked.append({which, QByteArray(reinterpret_cast<const char *>(frame), size)});
    return 0;
}

} // namespace

QVector<QPair<int, QByteArray>> LinkEvents::takeHooked()
{
    std::lock_guard<std::mutex> guard(lock);
    QVector<QPair<int, QByteArray>> out;
    // Swapping under the lock empties the shared list, so each frame is handed out only once.
    out.swap(hooked);
    return out;
}

int LinkEvents::hookedCount()
{
    std::lock_guard<std::mutex> guard(lock);
    return hooked.size();
}

int LinkUnderTest::handler1(int, char *, MXX_frame *frame, void *user)
{
    return record(1, frame, user);
}

int LinkUnderTest::handler2(int, char *, MXX_frame *frame, void *user)
{
    return record(2, frame, user);
}

LinkUnderTest::~LinkUnderTest()
{
    close();
}

bool LinkUnderTest::open(const QByteArray &connString)
{
    return MXX_connect(connString.constData(), &connId, identified, connectionError, closed, MDD_probe,
                       MDD_test_probe, &events) == 0;
}

bool LinkUnderTest::close()
{
    if (connId < 0) {
        return true;
    }
    // If the link core has already reported a close, asking for another disconnect is skipped.
    if (events.closed == 0) {
        MXX_disconnect(connId);
    }
    // the context and its user pointer stay in use until the close event
    for (int i = 0; i < 500 && events.closed == 0; ++i) {
        QTest::qWait(10);
    }
    connId = -1;
    // True only when exactly one close event has arrived.
    return events.closed == 1;
}
