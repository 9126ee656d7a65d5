/*
 * Connects the modem link to the Qt side. bind hooks the two asynchronous events, whose callbacks
 * copy each frame into a new shared record and post it with the device type. receiveData later
 * turns the posted QVariant back into a statusData or frameData signal, and transmitAirframe sends
 * commands the other way.
 */
#include "m41_protocol.h"

#include "mxx_comm.h"
#include "record_post.h"

M41Protocol::M41Protocol(QObject *parent) : Protocol(parent)
{
    registerMetaTypes();
}

void M41Protocol::registerMetaTypes()
{
    qRegisterMetaType<QSharedPointer<M41_status>>();
    qRegisterMetaType<QSharedPointer<M41_frame>>();
}

void M41Protocol::bind(int connId, QThread *)
{
    Protocol::bind(connId, nullptr);
    MXX_hook_async_event(connId, M41_EVENT_STATUS, detail::M41_event_status);
    MXX_hook_async_event(connId, M41_EVENT_FRAME, detail::M41_event_frame);
}

int M41Protocol::type() const
{
    return M41_DEVICE_TYPE;
}

bool M41Protocol::transmitAirframe(int value)
{
    const int32_t v = value;
    // The value is narrowed to a 32-bit copy so the payload is 4 bytes; the call succeeds only
    // when the link core reports MXX_OK.
    return M41_transmit_airframe(connId, &v, sizeof(v), 1) == MXX_OK;
}

bool M41Protocol::receiveData(QVariant &data)
{
    if (data.canConvert<QSharedPointer<M41_status>>()) {
        emit statusData(data.value<QSharedPointer<M41_status>>());
        return true;
    }
    if (data.canConvert<QSharedPointer<M41_frame>>()) {
        emit frameData(data.value<QSharedPointer<M41_frame>>());
        return true;
    }
    // A payload of neither record type is not handled here, and false says so.
    return false;
}

int detail::M41_event_status(int, char *, MXX_frame *frame, void *user)
{
    MXX_post_record_copy<M41_status>(frame, user, M41_DEVICE_TYPE);
    return 0;
}

int detail::M41_event_frame(int, char *, MXX_frame *frame, void *user)
{
    MXX_post_record_copy<M41_frame>(frame, user, M41_DEVICE_TYPE);
    return 0;
}
