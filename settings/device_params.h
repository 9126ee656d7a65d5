// The detector's parameter dialog: dose-rate unit and calibration coefficients read from the unit,
// edited in a ParamsDialog (with parameter files), written back, and the unit's clock set on request.
#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>

class M17Protocol;
class M40Protocol;

class DeviceParams : public QObject
{
    Q_OBJECT

public:
    DeviceParams(QSharedPointer<M17Protocol> m17Protocol, QSharedPointer<M40Protocol> m40Protocol);

    // Runs the whole dialog; true when the parameters were read and the dialog was accepted (even
    // if setting the clock or storing the parameters then failed, which is shown in an error box).
    bool show(const QString &product);

private:
    QSharedPointer<M17Protocol> m17Protocol;
    QSharedPointer<M40Protocol> m40Protocol;
};
