/*
 * Keeps the bound connection number (-1 when unbound), signals each bind and unbind, and closes
 * that connection through the link core.
 */
#include "protocol.h"

#include "mxx_comm.h"

Protocol::Protocol(QObject *parent) : QObject(parent) {}

void Protocol::bind(int connId, QThread *)
{
    this->connId = connId;
    emit bindStateChanged(true);
}

void Protocol::unbind()
{
    connId = -1;
    emit bindStateChanged(false);
}

bool Protocol::isBound() const
{
    return connId != -1;
}

bool Protocol::disconnectDevice()
{
    // When unbound, the link core is never called.
    return isBound() && MXX_disconnect(connId) == 0;
}

bool Protocol::receiveData(QVariant &)
{
    return false;
}
