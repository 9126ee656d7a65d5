// Link core: connection contexts over libcomm, the command transaction, the event procedure with
// probing and identification, and the hook table of asynchronous event handlers.
#pragma once

#include "mxx_frame.h"

typedef int (*MXX_idle_proc)(int, int, int);
typedef void (*MXX_usb_changed_proc)(void *user);

typedef int (*MXX_identified_proc)(int connId, char *context, int deviceType, void *user);
typedef void (*MXX_conn_error_proc)(int connId, char *context, void *user);
typedef void (*MXX_closed_proc)(int connId, char *context, void *user);
typedef int (*MXX_probe_proc)(int connId, int attempt);
typedef int (*MXX_probe_test_proc)(int connId, MXX_frame *frame, int *deviceType, int attempt);
typedef int (*MXX_event_handler)(int connId, char *context, MXX_frame *frame, void *user);

// command results
enum {
    MXX_OK = 0,
    MXX_REFUSED = 1,
    MXX_CUT_REPLY = 252, // the reply was not stored whole; nothing of it reached the caller
    MXX_NO_REPLY = 255
};

enum { MXX_HOOK_SLOTS = 255, MXX_HOOK_CATCH_ALL = 0xFFFF };

int MXX_init(MXX_idle_proc idle, MXX_usb_changed_proc usbChanged, void *user);
int MXX_shut();

int MXX_connect(const char *connString, int *connId, MXX_identified_proc onIdentified,
                MXX_conn_error_proc onConnectionError, MXX_closed_proc onClosed, MXX_probe_proc probe,
                MXX_probe_test_proc probeTest, void *user);
int MXX_disconnect(int connId);
int MXX_get_conn_state_id(int connId);

// The event procedure handed to libcomm; only the low 8 bits of kind count.
int MXX_event_proc(int connId, unsigned kind, const char *bytes, int length, void *context);

int MXX_hook_async_event(int connId, unsigned short code, MXX_event_handler handler);

int MXX_send_cmd(int connId, int code, const void *request, unsigned short requestLength, void *reply,
                 int replyCapacity, int *replyLength, int *replyValue, int *replyStatus, int timeoutMs,
                 int waitReply);
int MXX_set_cmd_num_try(int connId, int tries);

// Lists attached units (USB first, then FTDI serial) into max slots of 128 bytes.
int MXX_list_usb_devices(char *names, int max, int *count);
