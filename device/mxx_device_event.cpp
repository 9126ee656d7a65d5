#include "mxx_device_event.h"

MXXDeviceEvent::MXXDeviceEvent(int protocolType, const QVariant &data)
    : QEvent(EventType), m_protocolType(protocolType), m_data(data)
{
}
