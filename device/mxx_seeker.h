// Brackets all use of the transport library and lists the attached units as connection strings.
#pragma once

#include <QObject>
#include <QString>
#include <QVector>

class MXXSeeker : public QObject
{
    Q_OBJECT
public:
    // Starts the link core; throws std::runtime_error("MXX initialization failed!") when it cannot.
    explicit MXXSeeker(QObject *parent = nullptr);
    ~MXXSeeker() override;

    // Replaces list with the attached units (USB first, then FTDI serial); empty when listing fails.
    void listUSBDevices(QVector<QString> &list) const;
    // The text a listed unit is shown by: its identification, or the connection string when it has
    // none. A unit on an FTDI serial adapter identifies itself with a text beginning with "4" and is
    // opened as a serial port: connString is changed to that port's connection string.
    static QString describeUnit(QString &connString);
    void emitDeviceUSBListChanged();

signals:
    // Emitted on the transport thread when attached USB devices change.
    void deviceUSBListChanged();
};

namespace detail
{
void MXXSeekerDeviceListChanged(void *user);
}
