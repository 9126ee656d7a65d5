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
    void emitDeviceUSBListChanged();

signals:
    // Emitted on the transport thread when attached USB devices change.
    void deviceUSBListChanged();
};

namespace detail
{
void MXXSeekerDeviceListChanged(void *user);
}
