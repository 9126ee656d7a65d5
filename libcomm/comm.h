/* libcomm: byte connections to units (TCP bridges, FTDI/termios serial ports, USB bulk),
 * device listing, connection events on the library's own thread, and the reply wait of
 * command transactions. Plain C interface: 32-bit integers, pointers, NUL-terminated strings.
 *
 * Connection strings (< COMM_CONN_STRING_SIZE bytes):
 *   tcp:HOST:PORT                                   raw TCP byte stream
 *   serial:PATH:BAUD:DATABITS:STOPBITS:PARITY:FLOW  termios serial port or pseudo-terminal
 *   usb:BUS:ADDRESS                                 USB device, first bulk IN/OUT endpoint pair
 *   ftdi:PATH                                       FTDI adapter as listed; its port at 38400 8N1
 *
 * comm_init must come first (connecting needs it; without USB access it still succeeds and only
 * USB is left out); init and shut nest. comm_shut closes the connections still open.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* size of one slot of a device list, and the longest connection string plus its NUL */
#define COMM_CONN_STRING_SIZE 128

/* event kinds passed to the connection procedure */
enum {
    COMM_EV_OPENED = 1, /* once, first of all; return -1 to fail the connection */
    COMM_EV_ERROR = 2,  /* read or write error, or the procedure failed kind 1 or 6 */
    COMM_EV_CLOSED = 3, /* last of all; the user pointer is never used again */
    COMM_EV_DATA = 5,   /* a block of received bytes */
    COMM_EV_IDLE = 6    /* no bytes for the idle period; return -1 to fail the connection */
};

/* connection states of comm_get_state */
enum { COMM_STATE_NONE = 0, COMM_STATE_CONNECTING = 1, COMM_STATE_CONNECTED = 2, COMM_STATE_CLOSING = 3 };

/* error codes (non-zero results) */
enum {
    COMM_OK = 0,
    COMM_ERR_ARG = -2,
    COMM_ERR_NOT_FOUND = -3,
    COMM_ERR_OPEN = -4,
    COMM_ERR_WRITE = -5,
    COMM_ERR_TIMEOUT = -6,
    COMM_ERR_STATE = -7,
    COMM_ERR_NOMEM = -8,
    COMM_ERR_INIT = -9
};

typedef int (*comm_event_proc)(int connId, unsigned kind, const char *bytes, int length, void *user);
typedef void (*comm_usb_changed_proc)(void *user);

int comm_init(void);
int comm_shut(void);

/* cb(user) runs on the library's thread whenever attached USB devices change */
int comm_usb_register(comm_usb_changed_proc cb, void *user);
int comm_usb_deregister(void);

/* Lists USB devices whose (vendor, product) is (vid1, pid1) or (vid2, pid2), then the TCP
 * endpoints of the environment variable LIBCOMM_TCP_DEVICES ("HOST:PORT,HOST:PORT").
 * names: max slots of COMM_CONN_STRING_SIZE bytes; *count: slots filled. */
int comm_list_devices_usb(int flags, char *names, int max, int *count, const char *manufacturer,
                          const char *product, unsigned vid1, unsigned vid2, unsigned pid1, unsigned pid2);
/* Lists FTDI serial adapters with the given vendor and product id. Both listings also work
 * before comm_init (without USB devices then). */
int comm_list_devices_ftdi(int flags, char *names, int max, int *count, const char *manufacturer,
                           const char *product, unsigned vid, unsigned pid);

/* Readable identification of a listed device (at most COMM_CONN_STRING_SIZE bytes with the NUL).
 * FTDI adapters give a text beginning with "4": "4 PATH FTDI VID:PID S/N SERIAL". */
int comm_get_devid_string(const char *connString, char *text);
/* Serial connection string of the FTDI adapter that devid identifies. */
int comm_make_conn_string_ftdi_serial(char *out, const char *devid, int baud, int dataBits, int stopBits,
                                      int parity, int flow);

/* Opens a connection; *id is set before any event. proc runs on the connection's own thread. */
int comm_connect(int *id, const char *connString, comm_event_proc proc, int bufferSize, int idleMs,
                 void *user);
/* Ends the connect phase, successful or not (releases anyone waiting on it). The state does not
 * depend on it: it is COMM_STATE_CONNECTED from the open until the close begins. */
int comm_signal_connected(int id);
/* Asks the connection to close; the close follows as COMM_EV_CLOSED. Any thread. */
int comm_disconnect(int id);
int comm_get_state(int id);

/* Enumerates open connections: non-zero while one is returned. comm_data_cntr_init returns 0.
 * A connection leaves the enumeration just before its COMM_EV_CLOSED. */
int comm_data_cntr_init(int *cursor);
int comm_get_data(int *cursor, int *id, void **user);

/* Reply slots of a connection: three (code, buffer, capacity). */
int comm_hook_response(int id, int code1, char *buf1, int cap1, int code2, char *buf2, int cap2, int code3,
                       char *buf3, int cap3);
/* Offered every complete frame: an armed code gets the frame (header included) and wakes the waiter.
 * 0 when a slot took it, COMM_ERR_STATE when no armed empty slot has that code. */
int comm_fill_rsp_buff(int id, int code, const char *frame, int length);
/* Waits until a slot is filled or timeoutMs passes; lenK = bytes stored in slot K, 0 = none.
 * Returns 0 when a slot was filled, COMM_ERR_TIMEOUT otherwise (also at once when the connection
 * closes meanwhile). */
int comm_wait_response(int id, int *len1, int *len2, int *len3, int timeoutMs);
int comm_unhook_response(int id);

/* Writes all bytes; 0 = written, else an error code. timeoutMs <= 0 means 1000 ms. A broken
 * link (COMM_ERR_WRITE) also ends the connection with COMM_EV_ERROR and COMM_EV_CLOSED. */
int comm_write(int id, const char *bytes, int length, int flags, int timeoutMs);

#ifdef __cplusplus
}
#endif
