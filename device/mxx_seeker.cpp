#include "mxx_seeker.h"

#include <stdexcept>
#include <vector>

#include "mxx_comm.h"

namespace
{
constexpr int kMaxListed = 255;
constexpr int kSlotSize = 128; // one NUL-terminated connection string per slot
} // namespace

MXXSeeker::MXXSeeker(QObject *parent) : QObject(parent)
{
    if (MXX_init(nullptr, detail::MXXSeekerDeviceListChanged, this) != 0) {
        MXX_shut(); // the transport library may have started before the failure
        throw std::runtime_error("MXX initialization failed!");
    }
}

MXXSeeker::~MXXSeeker()
{
    MXX_shut();
}

void MXXSeeker::listUSBDevices(QVector<QString> &list) const
{
    list.clear();
    std::vector<char> names(size_t(kMaxListed) * kSlotSize, 0);
    int count = 0;
    if (MXX_list_usb_devices(names.data(), kMaxListed, &count) != 0 || count <= 0) {
        return;
    }
    for (int i = 0; i < count && i < kMaxListed; ++i) {
        const char *slot = names.data() + size_t(i) * kSlotSize;
        list.append(QString::fromLatin1(slot, int(qstrnlen(slot, kSlotSize))));
    }
}

void MXXSeeker::emitDeviceUSBListChanged()
{
    emit deviceUSBListChanged();
}

void detail::MXXSeekerDeviceListChanged(void *user)
{
    static_cast<MXXSeeker *>(user)->emitDeviceUSBListChanged();
}
