/*
 * Binds the detector protocol to a connection. bind hooks the measurement event, so incoming
 * frames are copied and posted. receiveData later turns such a posted variant into the
 * spectrumData signal. The command methods each wrap one M40_ call with a waited reply and compare
 * its result with MXX_OK.
 */
#include "m40_protocol.h"

#include "mxx_comm.h"
#include "record_post.h"

M40Protocol::M40Protocol(QObject *parent) : Protocol(parent)
{
    // Done in the constructor so the shared-pointer types are registered before any record is
    // posted or queued.
    registerMetaTypes();
}

void M40Protocol::registerMetaTypes()
{
    qRegisterMetaType<QSharedPointer<M40_spect16d>>();
    qRegisterMetaType<QSharedPointer<M40_log_spect_entry>>();
    qRegisterMetaType<QSharedPointer<M40_log_group_info>>();
    qRegisterMetaType<QSharedPointer<M40_params>>();
}

void M40Protocol::bind(int connId, QThread *)
{
    // The thread argument is dropped; the base is always bound with null before the event hook is
    // installed.
    Protocol::bind(connId, nullptr);
    MXX_hook_async_event(connId, M40_EVENT_SPECT, detail::M40_event_spect);
}

int M40Protocol::type() const
{
    return M40_DEVICE_TYPE;
}

bool M40Protocol::getParams(M40_params &params)
{
    return M40_get_params(connId, &params, 1) == MXX_OK;
}

bool M40Protocol::setParams(M40_params &params)
{
    return M40_set_params(connId, &params, 1) == MXX_OK;
}

bool M40Protocol::getStatus(M40_status &status)
{
    return M40_get_status(connId, &status, 1) == MXX_OK;
}

bool M40Protocol::startMeasure(int value)
{
    return M40_start_meas(connId, value, 1) == MXX_OK;
}

bool M40Protocol::stopMeasure()
{
    return M40_stop_meas(connId, 1) == MXX_OK;
}

bool M40Protocol::setLogging(int enable)
{
    return M40_logging_enable(connId, enable, 1) == MXX_OK;
}

bool M40Protocol::setBgStab(int enable)
{
    return M40_bgstab_enable(connId, enable, 1) == MXX_OK;
}

bool M40Protocol::getLogInfo(M40_log_info &info)
{
    return M40_get_log_info(connId, &info, 1) == MXX_OK;
}

bool M40Protocol::spectEntry(int index, M40_log_spect_entry &entry)
{
    return M40_get_spect_log_entry(connId, index, &entry, 1) == MXX_OK;
}

bool M40Protocol::stabEntry(int first, int second, M40_log_stab_entry &entry)
{
    return M40_get_stab_log_entry(connId, first, second, &entry, 1) == MXX_OK;
}

bool M40Protocol::resetLog(int mode, int value)
{
    return M40_reset_log(connId, mode, value, 1) == MXX_OK;
}

bool M40Protocol::getGroupInfo(M40_log_group_info &info)
{
    return M40_get_log_group_info(connId, &info, 1) == MXX_OK;
}

bool M40Protocol::receiveData(QVariant &data)
{
    // Any other payload returns false without emitting.
    if (!data.canConvert<QSharedPointer<M40_spect16d>>()) {
        return false;
    }
    emit spectrumData(data.value<QSharedPointer<M40_spect16d>>());
    return true;
}

int detail::M40_event_spect(int, char *, MXX_frame *frame, void *user)
{
    // Always reports 0 to the hook, whatever the posting did.
    MXX_post_record_copy<M40_spect16d>(frame, user, M40_DEVICE_TYPE);
    return 0;
}
