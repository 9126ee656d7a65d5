// Base of the module protocols: bound to one connection while the device is identified, it turns
// the records that the device delivers into the module's signals.
#pragma once

#include <QObject>
#include <QVariant>

class QThread;

class Protocol : public QObject
{
    Q_OBJECT
public:
    explicit Protocol(QObject *parent = nullptr);

    // Module protocols call the base first and then hook their event codes.
    virtual void bind(int connId, QThread *thread);
    virtual void unbind();
    virtual int type() const = 0;

    bool isBound() const;
    // Closes the bound connection; false when not bound or the link core refuses.
    bool disconnectDevice();

public slots:
    // Emits the module's signal when the record is one of its own; the base recognises nothing.
    virtual bool receiveData(QVariant &data);

signals:
    void bindStateChanged(bool is_bound);

protected:
    int connId = -1; // -1 = not bound
};
