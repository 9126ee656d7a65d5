// The event that carries one record from the transport thread to the device object.
#pragma once

#include <QEvent>
#include <QVariant>

class MXXDeviceEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::Type(1001);

    MXXDeviceEvent(int protocolType, QVariant data);

    int protocolType() const { return m_protocolType; }
    QVariant &data() { return m_data; }
    const QVariant &data() const { return m_data; }

private:
    int m_protocolType; // module type that produced the record: 17 M40, 18 M41
    QVariant m_data;    // shared pointer to the record
};
