// The user-interface side of one connection: opens it through the link core, learns the unit's
// type, keeps the module protocols registered for it and delivers every record to them on the
// user-interface thread.
#pragma once

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVariant>
#include <vector>

#include "mxx_device_event.h"
#include "protocol.h"

namespace detail
{
struct MXXDevLink;
int MXXDevConnected(int connId, char *context, int deviceType, void *user);
void MXXDevConnectionError(int connId, char *context, void *user);
void MXXDevDisconnected(int connId, char *context, void *user);
} // namespace detail

class MXXDevice : public QObject
{
    Q_OBJECT
public:
    explicit MXXDevice(QObject *parent = nullptr);
    ~MXXDevice() override;

    // Opens the connection; identification is reported later by connected().
    bool connect(const QString &connString);
    // Asks the link core to close; the end is reported later by disconnected().
    void disconnect();

    int type() const { return m_deviceType; }
    int connId() const { return m_connId; }
    QString connString() const { return m_connString; }

    // Only once the unit is identified, and once per protocol.
    bool registerProtocol(const QSharedPointer<Protocol> &protocol);

    // Posts a record from a module event handler (any thread) to the device behind the link
    // core's user pointer; dropped once that device has let go of the connection.
    static void postRecord(void *user, int protocolType, const QVariant &data);

    bool event(QEvent *e) override;

signals:
    void connected();
    void connectionError();
    void disconnected();

public slots:
    int onConnected(int type);
    void onConnectionError();
    void onDisconnected();

private:
    friend int detail::MXXDevConnected(int, char *, int, void *);
    friend void detail::MXXDevConnectionError(int, char *, void *);
    friend void detail::MXXDevDisconnected(int, char *, void *);

    enum class LinkChange { Identified, Error, Closed };
    // Posts a connection change to the device behind the link core's user pointer (any thread);
    // dropped when the device has let go of that connection.
    static void postLinkChange(void *user, LinkChange change, int type);
    void onLinkChange(quint64 generation, LinkChange change, int type);
    // Unbinds and releases the protocols and lets go of the connection, without signalling.
    void resetConnection();
    void releaseLink();

    // All members below belong to the user-interface thread.
    int m_deviceType = 0; // 0 = not identified
    int m_connId = -1;    // -1 = no connection
    QString m_connString;
    std::vector<QSharedPointer<Protocol>> m_protocols; // in registration order
    QList<MXXDeviceEvent> m_pendingEvents;
    void recordTaken();
    bool m_delivering = false;
    detail::MXXDevLink *m_link = nullptr; // handle given to the link core as its user pointer
    quint64 m_generation = 0;             // number of the current connection
};
