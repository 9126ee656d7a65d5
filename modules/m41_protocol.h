// Protocol of the ground radio modem (device type 18): link status, relayed air frames, and the
// command passed on to the airborne unit.
#pragma once

#include <QMetaType>
#include <QSharedPointer>

#include "m41_comm.h"
#include "protocol.h"

struct MXX_frame;

Q_DECLARE_METATYPE(QSharedPointer<M41_status>)
Q_DECLARE_METATYPE(QSharedPointer<M41_frame>)

class M41Protocol : public Protocol
{
    Q_OBJECT
public:
    explicit M41Protocol(QObject *parent = nullptr);

    // Registers the shared-pointer types of the modem's records; safe from any thread.
    static void registerMetaTypes();

    void bind(int connId, QThread *thread) override;
    int type() const override;

    // Sends the value (4 bytes) to the airborne unit: 1 starts, 0 stops its logging.
    bool transmitAirframe(int value);

public slots:
    bool receiveData(QVariant &data) override;

signals:
    void statusData(QSharedPointer<M41_status> status);
    void frameData(QSharedPointer<M41_frame> frame);
};

namespace detail
{
// Copy a status or an air frame into a new record and post it to the device (transport thread).
int M41_event_status(int connId, char *context, MXX_frame *frame, void *user);
int M41_event_frame(int connId, char *context, MXX_frame *frame, void *user);
} // namespace detail
