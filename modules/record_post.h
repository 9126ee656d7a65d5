// Turns an unsolicited frame into a record for the user-interface thread (transport thread).
#pragma once

#include <QSharedPointer>
#include <QVariant>
#include <algorithm>
#include <cstring>

#include "mxx_device.h"
#include "mxx_frame.h"

// Copies the first sizeof(Record) payload bytes into a new, zeroed record (a shorter payload
// leaves the rest zero) and posts it to the device behind user.
template <typename Record> void MXX_post_record_copy(const MXX_frame *frame, void *user, int protocolType)
{
    auto record = QSharedPointer<Record>::create();
    const size_t n = std::min(sizeof(Record), static_cast<size_t>(MXX_frame_payload_length(frame)));
    std::memcpy(record.data(), MXX_frame_payload(frame), n);
    MXXDevice::postRecord(user, protocolType, QVariant::fromValue(record));
}
