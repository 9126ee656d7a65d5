// Protocol of the detector unit (device type 17): its measurement records and its commands.
#pragma once

#include <QMetaType>
#include <QSharedPointer>

#include "m40_comm.h"
#include "protocol.h"

struct MXX_frame;

Q_DECLARE_METATYPE(QSharedPointer<M40_spect16d>)
Q_DECLARE_METATYPE(QSharedPointer<M40_log_spect_entry>)
Q_DECLARE_METATYPE(QSharedPointer<M40_log_group_info>)
Q_DECLARE_METATYPE(QSharedPointer<M40_params>)

class M40Protocol : public Protocol
{
    Q_OBJECT
public:
    explicit M40Protocol(QObject *parent = nullptr);

    // Registers the shared-pointer types of the detector's records; safe from any thread.
    static void registerMetaTypes();

    void bind(int connId, QThread *thread) override;
    int type() const override;

    // Each method runs its command on the bound connection, waiting for the reply; true = success.
    // A read leaves the record as it was unless the reply filled it whole.
    bool getParams(M40_params &params);
    bool setParams(M40_params &params);
    bool getStatus(M40_status &status);
    bool startMeasure(int value);
    bool stopMeasure();
    bool setLogging(int enable);
    bool setBgStab(int enable);
    bool getLogInfo(M40_log_info &info);
    bool spectEntry(int index, M40_log_spect_entry &entry);
    bool stabEntry(int first, int second, M40_log_stab_entry &entry);
    bool resetLog(int mode, int value);
    bool getGroupInfo(M40_log_group_info &info);

public slots:
    bool receiveData(QVariant &data) override;

signals:
    void spectrumData(QSharedPointer<M40_spect16d> spects);
};

namespace detail
{
// Copies a measurement frame into a new record and posts it to the device (transport thread).
int M40_event_spect(int connId, char *context, MXX_frame *frame, void *user);
} // namespace detail
