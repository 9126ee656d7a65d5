#include "mxx_seeker.h"

#include <stdexcept>
#include <vector>

#include "comm.h"
#include "mxx_comm.h"

namespace
{
constexpr int kMaxListed = 255;
constexpr int kSlotSize = 128; // one NUL-terminated connection string per slot
// FTDI serial units identify themselves with a text beginning with this character.
const QChar ftdiMark = QLatin1Char('4');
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

QString MXXSeeker::describeUnit(QString &connString)
{
    const QByteArray raw = connString.toUtf8().left(COMM_CONN_STRING_SIZE - 1);
    char text[COMM_CONN_STRING_SIZE] = {};
    if (comm_get_devid_string(raw.constData(), text) != COMM_OK) {
        text[0] = '\0';
    }
    text[COMM_CONN_STRING_SIZE - 1] = '\0';
    const QString shown = QString::fromLatin1(text);
    if (shown.startsWith(ftdiMark)) {
        char serial[COMM_CONN_STRING_SIZE] = {};
        if (comm_make_conn_string_ftdi_serial(serial, text, 38400, 8, 1, 0, 0) == COMM_OK) {
            serial[COMM_CONN_STRING_SIZE - 1] = '\0';
            connString = QString::fromLatin1(serial);
        }
    }
    // a unit without an identification text is still listed, by its connection string
    return shown.isEmpty() ? connString : shown;
}

void MXXSeeker::emitDeviceUSBListChanged()
{
    emit deviceUSBListChanged();
}

void detail::MXXSeekerDeviceListChanged(void *user)
{
    static_cast<MXXSeeker *>(user)->emitDeviceUSBListChanged();
}
