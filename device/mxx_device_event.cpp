/*
 * Builds the event for one record, moving the given data into it.
 */
#include "mxx_device_event.h"

#include <utility>

MXXDeviceEvent::MXXDeviceEvent(int protocolType, QVariant data)
    : QEvent(EventType), m_protocolType(protocolType), m_data(std::move(data))
{
}
