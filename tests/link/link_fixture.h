// An identified link-core connection to a scripted peer, with the callbacks it reported.
#pragma once

#include <QByteArray>
#include <QVector>

#include <atomic>
#include <mutex>

#include "mxx_comm.h"

struct LinkEvents {
    std::atomic<int> identified{0};
    std::atomic<int> deviceType{-1};
    std::atomic<int> errors{0};
    std::atomic<int> closed{0};
    std::atomic<int> errorAfterClose{0};

    // frames the test's hooks received: which handler, and the frame
    std::mutex lock;
    QVector<QPair<int, QByteArray>> hooked;
    QVector<QPair<int, QByteArray>> takeHooked();
    int hookedCount();
};

class LinkUnderTest
{
public:
    LinkUnderTest() = default;
    ~LinkUnderTest();
    // Opens the connection with the link core's probing and identification.
    bool open(const QByteArray &connString);
    // Asks for the close and waits (bounded) until the link core reports it.
    bool close();

    int connId = -1;
    LinkEvents events;

    // Handlers 1 and 2 record into the events of their connection's user pointer.
    static int handler1(int connId, char *context, MXX_frame *frame, void *user);
    static int handler2(int connId, char *context, MXX_frame *frame, void *user);
};
