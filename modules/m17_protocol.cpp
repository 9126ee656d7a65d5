/*
 * Adapts the system commands to Qt types. Each method calls one M17_ function on the bound
 * connection, waiting for the reply except for restart. The MXX_OK check becomes a bool, or an
 * empty string for texts. Buffers are sized and zeroed here so the C layer's texts come back
 * terminated and its records start from zero.
 */
#include "m17_protocol.h"

#include <cstring>

#include "mxx_comm.h"

M17Protocol::M17Protocol(QObject *parent) : Protocol(parent) {}

int M17Protocol::type() const
{
    return M17_PROTOCOL_TYPE;
}

QString M17Protocol::getFWVersion() const
{
    // Nine zeroed bytes: the command zeroes and fills only the first 8, so the last one stays a
    // terminator for fromLatin1.
    char text[M17_FW_VERSION_LENGTH + 1] = {};
    if (M17_get_fw_version(connId, text, 1) != MXX_OK) {
        return QString();
    }
    return QString::fromLatin1(text);
}

QString M17Protocol::getSerial() const
{
    char text[M17_SERIAL_BUFFER] = {};
    if (M17_get_serial(connId, text, 1) != MXX_OK) {
        return QString();
    }
    return QString::fromLatin1(text);
}

bool M17Protocol::setSerial(const QString &serial) const
{
    char text[M17_SERIAL_LENGTH] = {};
    // Truncates UTF-8 bytes, not characters; "AB12" copies 4 bytes and leaves the other 4 zero.
    const QByteArray utf8 = serial.toUtf8().left(M17_SERIAL_LENGTH);
    std::memcpy(text, utf8.constData(), static_cast<size_t>(utf8.size()));
    return M17_set_serial(connId, text, 1) == MXX_OK;
}

bool M17Protocol::getTime(QDateTime &time) const
{
    // On failure the function returns before time is touched, so the zeroed record is never turned
    // into a date.
    M17_time clock = {};
    if (M17_get_time(connId, &clock, 1) != MXX_OK) {
        return false;
    }
    time.setDate(QDate(clock.year, clock.month, clock.day));
    time.setTime(QTime(clock.hour, clock.minute, clock.second));
    return true;
}

bool M17Protocol::setTime(const QDateTime &time) const
{
    const QDate d = time.date();
    const QTime t = time.time();
    const M17_time clock = {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()};
    return M17_set_time(connId, &clock, 1) == MXX_OK;
}

bool M17Protocol::getModelRev(Revision &revision) const
{
    return M17_get_model_rev(connId, revision.bytes, 1) == MXX_OK;
}

bool M17Protocol::setModelRev(const Revision &revision) const
{
    int32_t value = 0;
    std::memcpy(&value, revision.bytes, sizeof(value)); // the bytes travel in their own order
    return M17_set_model_rev(connId, value, 1) == MXX_OK;
}

bool M17Protocol::eraseExtFlash(int &value) const
{
    return M17_erase_ext_flash(connId, &value, 1) == MXX_OK;
}

bool M17Protocol::readExtFlash(short block, unsigned char *data) const
{
    return M17_read_ext_flash(connId, block, data, 1) == MXX_OK;
}

bool M17Protocol::writeExtFlash(short block, const unsigned char *data, unsigned int length) const
{
    // Lengths above MXX_MAX_REQUEST_PAYLOAD are refused here, so the int cast cannot go negative.
    // Lengths within 2 bytes of that limit are refused by M17_write_ext_flash instead, which also
    // yields false.
    if (length > static_cast<unsigned int>(MXX_MAX_REQUEST_PAYLOAD)) {
        return false;
    }
    return M17_write_ext_flash(connId, block, data, static_cast<int>(length), 1) == MXX_OK;
}

bool M17Protocol::flashFW(bool flag, unsigned int number) const
{
    return M17_flash_FW(connId, flag ? 1 : 0, static_cast<int>(number), 1) == MXX_OK;
}

bool M17Protocol::restart() const
{
    return M17_restart(connId) == MXX_OK;
}
