// System protocol, registered for every identified unit: serial number, firmware, clock, model
// revision, external flash and restart.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>

#include "m17_comm.h"
#include "protocol.h"

class M17Protocol : public Protocol
{
    Q_OBJECT
public:
    // The four bytes of the model revision, in the order of the reply.
    struct Revision {
        uint8_t bytes[4];
    };

    explicit M17Protocol(QObject *parent = nullptr);

    int type() const override;

    // Texts are empty on failure.
    QString getFWVersion() const;
    QString getSerial() const;
    // The first 8 bytes of the UTF-8 form, padded with zero bytes.
    bool setSerial(const QString &serial) const;
    // Leaves the argument as it was when the clock could not be read.
    bool getTime(QDateTime &time) const;
    bool setTime(const QDateTime &time) const;
    bool getModelRev(Revision &revision) const;
    bool setModelRev(const Revision &revision) const;
    bool eraseExtFlash(int &value) const;
    // block holds 64 bytes.
    bool readExtFlash(short block, unsigned char *data) const;
    bool writeExtFlash(short block, const unsigned char *data, unsigned int length) const;
    bool flashFW(bool flag, unsigned int number) const;
    // True as soon as the frame is written; the unit's answer is not awaited.
    bool restart() const;
};
