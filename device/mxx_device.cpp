#include "mxx_device.h"

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "mdd_comm.h"
#include "mxx_comm.h"
#include "mxx_wait.h"
#include "tsan_sync.h"

// The link core's user pointer for one connection. The connection calls through it on the
// transport thread until its close, and may outlive the device; the device may let go of it
// before the close arrives. Whoever lets go last frees it.
struct detail::MXXDevLink {
    std::mutex mutex;         // transport thread (handlers, callbacks) and UI thread (release) meet here
    MXXDevice *device;        // guarded by mutex; null once the device has let go
    quint64 generation;       // the device's connection number when this link was made
    std::atomic<int> refs{2}; // one for the device, one for the connection
    // Records posted and not yet delivered. The transport thread waits while there are too many
    // (the UI thread takes them, and wakes it), so a window slower than the link holds a bounded
    // number: the link itself then carries the rest, as the unit's own buffer and TCP do.
    std::atomic<int> queued{0};
    std::condition_variable drained; // with mutex
};

namespace
{

// Records held for the user-interface thread before the transport thread waits (about 4 MB of
// detector records). Each wait is short, so a reply behind the records is late by little while the
// user-interface thread is busy in a command.
const int MaxQueuedRecords = 512;
const auto QueueWait = std::chrono::milliseconds(50);

void dropLink(detail::MXXDevLink *link)
{
    if (link->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete link;
    }
}

// A connection change on its way from the transport thread to the device.
class LinkChangeEvent : public QEvent
{
public:
    LinkChangeEvent(quint64 generation, int change, int deviceType)
        : QEvent(eventType()), generation(generation), change(change), deviceType(deviceType)
    {
    }
    static QEvent::Type eventType()
    {
        static const QEvent::Type registered = QEvent::Type(QEvent::registerEventType());
        return registered;
    }
    const quint64 generation;
    const int change;
    const int deviceType;
};

// Posts the event to the device, telling the thread sanitizer about the hand-over.
void postToDevice(MXXDevice *device, QEvent *event)
{
    MXX_sync_release(device);
    QCoreApplication::postEvent(device, event);
}

void printLine(const char *what, const QString &connString)
{
    std::printf("%s %s\n", what, connString.toLocal8Bit().constData());
    std::fflush(stdout);
}

} // namespace

MXXDevice::MXXDevice(QObject *parent) : QObject(parent) {}

MXXDevice::~MXXDevice()
{
    MXX_sync_acquire(this); // posted events still queued are deleted with the device
    const int id = m_connId;
    resetConnection();
    if (id != -1) {
        MXX_disconnect(id);
    }
    m_pendingEvents.clear();
}

bool MXXDevice::connect(const QString &connString)
{
    // A new connection replaces the current one, whose close is then no longer reported by the link.
    const bool replaced = m_connId != -1;
    if (replaced) {
        MXX_disconnect(m_connId);
        resetConnection();
    }
    const QByteArray local = connString.toLocal8Bit();
    auto *link = new detail::MXXDevLink;
    link->device = this;
    link->generation = m_generation;
    int id = -1;
    if (MXX_connect(local.constData(), &id, detail::MXXDevConnected, detail::MXXDevConnectionError,
                    detail::MXXDevDisconnected, MDD_probe, MDD_test_probe, link) != 0) {
        delete link; // the link core never saw it
        if (replaced) {
            // the old connection is gone and no new one follows: whoever shows it must know
            emit disconnected();
        }
        return false;
    }
    m_link = link;
    m_connId = id;
    m_connString = connString;
    return true;
}

void MXXDevice::disconnect()
{
    if (m_connId != -1) {
        MXX_disconnect(m_connId);
    }
}

bool MXXDevice::registerProtocol(const QSharedPointer<Protocol> &protocol)
{
    if (!protocol || m_deviceType == 0) {
        return false;
    }
    for (const auto &p : m_protocols) {
        if (p == protocol) {
            return false;
        }
    }
    m_protocols.push_back(protocol);
    protocol->bind(m_connId, nullptr);
    return true;
}

void MXXDevice::postRecord(void *user, int protocolType, const QVariant &data)
{
    auto *link = static_cast<detail::MXXDevLink *>(user);
    if (!link) {
        return;
    }
    std::unique_lock<std::mutex> lock(link->mutex);
    if (!link->device) {
        return;
    }
    link->queued.fetch_add(1, std::memory_order_relaxed);
    postToDevice(link->device, new MXXDeviceEvent(protocolType, data));
    // nothing is dropped: the transport waits instead, and reads on once the window has caught up
    while (link->device && link->queued.load(std::memory_order_relaxed) > MaxQueuedRecords) {
        if (link->drained.wait_for(lock, QueueWait) == std::cv_status::timeout) {
            break;
        }
    }
}

void MXXDevice::postLinkChange(void *user, LinkChange change, int type)
{
    auto *link = static_cast<detail::MXXDevLink *>(user);
    if (!link) {
        return;
    }
    // Posted behind the records already posted, so the user-interface thread sees the
    // connection's events in the order they happened.
    std::lock_guard<std::mutex> lock(link->mutex);
    if (link->device) {
        postToDevice(link->device, new LinkChangeEvent(link->generation, int(change), type));
    }
}

void MXXDevice::onLinkChange(quint64 generation, LinkChange change, int type)
{
    if (generation != m_generation) {
        return; // from a connection the device has already let go of
    }
    switch (change) {
    case LinkChange::Identified:
        onConnected(type);
        break;
    case LinkChange::Error:
        onConnectionError();
        break;
    case LinkChange::Closed:
        onDisconnected();
        break;
    }
}

bool MXXDevice::event(QEvent *e)
{
    MXX_sync_acquire(this);
    if (e->type() == LinkChangeEvent::eventType()) {
        const auto *change = static_cast<LinkChangeEvent *>(e);
        onLinkChange(change->generation, LinkChange(change->change), change->deviceType);
        return true;
    }
    if (e->type() != MXXDeviceEvent::EventType) {
        // Foreign custom events are not ours; Qt's own (queued calls, deferred deletion) still run.
        return e->type() >= QEvent::User ? false : QObject::event(e);
    }
    m_pendingEvents.append(*static_cast<MXXDeviceEvent *>(e));
    if (m_delivering || MXXWait::idleLoopActive()) {
        return true; // delivered by the loop already running, or after the nested loop ends
    }
    m_delivering = true;
    while (!m_pendingEvents.isEmpty()) {
        MXXDeviceEvent current = m_pendingEvents.takeFirst();
        recordTaken();
        // NOLINTNEXTLINE(modernize-loop-convert): indexed, a receiver's nested event loop may empty the list
        for (size_t i = 0; i < m_protocols.size(); ++i) {
            QSharedPointer<Protocol> protocol = m_protocols[i];
            protocol->receiveData(current.data());
        }
    }
    m_delivering = false;
    return true;
}

int MXXDevice::onConnected(int type)
{
    printLine("connected", m_connString);
    m_deviceType = type;
    emit connected();
    return 0;
}

void MXXDevice::onConnectionError()
{
    printLine("connection error", m_connString);
    emit connectionError();
}

void MXXDevice::onDisconnected()
{
    printLine("disconnected", m_connString);
    resetConnection();
    emit disconnected();
}

void MXXDevice::resetConnection()
{
    // each protocol is held while it runs
    // NOLINTNEXTLINE(modernize-loop-convert): indexed, unbind() signals and a receiver may change the list
    for (size_t i = 0; i < m_protocols.size(); ++i) {
        QSharedPointer<Protocol> protocol = m_protocols[i];
        protocol->unbind();
    }
    m_protocols.clear();
    releaseLink();
    m_connString.clear();
    m_connId = -1;
    m_deviceType = 0;
}

void MXXDevice::recordTaken()
{
    if (!m_link) {
        return;
    }
    // the records of a connection let go of count no more
    if (m_link->queued.fetch_sub(1, std::memory_order_relaxed) <= MaxQueuedRecords / 2) {
        m_link->drained.notify_all();
    }
}

void MXXDevice::releaseLink()
{
    // Anything still queued for the connection let go of is ignored.
    ++m_generation;
    if (!m_link) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_link->mutex);
        m_link->device = nullptr;
    }
    m_link->drained.notify_all();
    dropLink(m_link);
    m_link = nullptr;
}

int detail::MXXDevConnected(int, char *, int deviceType, void *user)
{
    MXXDevice::postLinkChange(user, MXXDevice::LinkChange::Identified, deviceType);
    return 0;
}

void detail::MXXDevConnectionError(int, char *, void *user)
{
    MXXDevice::postLinkChange(user, MXXDevice::LinkChange::Error, 0);
}

void detail::MXXDevDisconnected(int, char *, void *user)
{
    MXXDevice::postLinkChange(user, MXXDevice::LinkChange::Closed, 0);
    // The close is the connection's last call through the link.
    if (user) {
        dropLink(static_cast<detail::MXXDevLink *>(user));
    }
}
