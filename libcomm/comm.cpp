// The connection half of the C interface: start and end of the library, connections, their
// events and reply slots, and the USB change watcher.
#include "comm.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "conn_string.h"
#include "library.h"
#include "platform.h"
#include "usb_transport.h"

namespace comm
{

namespace
{

constexpr int TcpConnectTimeoutMs = 3000;
constexpr int DefaultWriteTimeoutMs = 1000;
// comm_shut waits at most this long for reader threads, then returns COMM_OK anyway.
constexpr int ShutWaitMs = 5000;
// Period of the device snapshots taken when hotplug notification cannot be started.
constexpr int PollIntervalMs = 1000;
// comm_connect clamps bufferSize into [64, 1 MiB]: 10 or 0 becomes 64, and 2000000 becomes
// 1048576.
constexpr int MinBufferSize = 64;
constexpr int MaxBufferSize = 1 << 20;

// Set on each reader thread, so a comm_shut called from inside an event procedure does not wait
// for the thread it runs on.
thread_local bool t_readerThread = false;

// Returns a shared reference taken under the lock, so the connection stays alive for the caller
// even if its reader erases it from the map meanwhile.
std::shared_ptr<Connection> find(int id)
{
    Library &lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    const auto it = lib.connections.find(id);
    return it == lib.connections.end() ? nullptr : it->second;
}

// Ftdi targets go through the serial transport, with the default settings that parse_ftdi stored.
int open_transport(const ConnTarget &target, const UsbContextPtr &usb, TransportPtr &out)
{
    switch (target.kind) {
    case ConnKind::Tcp:
        return open_tcp_transport(target.host, target.port, TcpConnectTimeoutMs, out);
    case ConnKind::Serial:
    case ConnKind::Ftdi:
        return open_serial_transport(target.serial, out);
    case ConnKind::Usb:
        return UsbTransport::open(usb, target.bus, target.address, out);
    }
    return COMM_ERR_ARG;
}

// The connection is passed by value, so it stays alive through run(). The erase callback runs just
// before the closed event, so find() and the enumeration stop seeing the id before COMM_EV_CLOSED.
void reader_main(std::shared_ptr<Connection> connection)
{
    t_readerThread = true;
    Library &lib = library();
    connection->run([&] {
        std::lock_guard<std::mutex> lock(lib.mutex);
        lib.connections.erase(connection->id());
    });
    // the transport closes here, unless a caller still holds the connection for a moment
    connection.reset();
    std::lock_guard<std::mutex> lock(lib.mutex);
    // The count drops only after this thread has released its reference, so comm_shut's wait also
    // covers that release.
    --lib.liveReaders;
    lib.readersDone.notify_all();
}

// Ids are positive, increasing and never reused within a run, also across comm_shut/comm_init.
std::atomic<int> g_nextId{1};

} // namespace

Library &library()
{
    // A function-local static is built on first use, and C++ makes that initialisation
    // thread-safe.
    static Library instance;
    return instance;
}

// Copies the context out under the lock. The result tells whether the library is initialised; usb
// can still be null when USB access was not available.
bool library_usb(UsbContextPtr &usb)
{
    Library &lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    usb = lib.usb;
    return lib.initCount > 0;
}

} // namespace comm

using namespace comm;

int comm_init(void)
{
    Library &lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    // Only the first of nested inits creates the context; later ones just count.
    if (lib.initCount++ == 0) {
        // without USB access (no usbfs, no permission) only USB is left out
        lib.usb = UsbContext::create();
    }
    return COMM_OK;
}

int comm_shut(void)
{
    // Refused while a USB change callback is running, because shutting down destroys the watcher.
    if (UsbWatcher::inCallback()) {
        return COMM_ERR_STATE;
    }
    Library &lib = library();
    std::unique_ptr<UsbWatcher> watcher;
    std::map<int, std::shared_ptr<Connection>> open;
    {
        std::lock_guard<std::mutex> lock(lib.mutex);
        if (lib.initCount == 0) {
            return COMM_ERR_INIT;
        }
        // A nested shut only counts down; the last one does the teardown.
        if (--lib.initCount > 0) {
            return COMM_OK;
        }
        // The watcher and a copy of the map are taken under the lock but stopped and closed after
        // it is released, because readers take lib.mutex in their erase callback.
        watcher = std::move(lib.watcher);
        open = lib.connections;
    }
    watcher.reset();
    for (auto &entry : open) {
        entry.second->requestClose();
    }
    // Drops this function's references before waiting, so each connection's last release can
    // happen on its reader thread.
    open.clear();
    std::unique_lock<std::mutex> lock(lib.mutex);
    // a procedure that shuts the library down cannot wait for its own thread
    const int own = t_readerThread ? 1 : 0;
    // For example, called from an event procedure while two readers are live, this waits until
    // only its own remains, or until the timeout.
    lib.readersDone.wait_for(lock, std::chrono::milliseconds(ShutWaitMs),
                             [&] { return lib.liveReaders <= own; });
    // USB connections still closing keep the libusb context alive until they are done
    lib.usb.reset();
    return COMM_OK;
}

int comm_usb_register(comm_usb_changed_proc cb, void *user)
{
    if (!cb) {
        return COMM_ERR_ARG;
    }
    UsbContextPtr usb;
    if (!library_usb(usb)) {
        return COMM_ERR_INIT;
    }
    if (UsbWatcher::inCallback()) {
        return COMM_ERR_STATE;
    }
    // The watcher is started outside the lock. When hotplug cannot start, it falls back to polling
    // snapshots every PollIntervalMs. A failure to create a thread is reported as COMM_ERR_NOMEM.
    auto watcher = std::make_unique<UsbWatcher>(cb, user);
    try {
        if (!watcher->startHotplug(usb)) {
            watcher->startPolling([usb] { return device_snapshot(usb); }, PollIntervalMs);
        }
    } catch (const std::system_error &) {
        return COMM_ERR_NOMEM;
    }
    std::unique_ptr<UsbWatcher> previous; // stopped after the lock is released
    {
        Library &lib = library();
        std::lock_guard<std::mutex> lock(lib.mutex);
        // Registering again replaces the earlier watcher; it never adds a second one.
        previous = std::move(lib.watcher);
        lib.watcher = std::move(watcher);
    }
    return COMM_OK;
}

int comm_usb_deregister(void)
{
    if (UsbWatcher::inCallback()) {
        return COMM_ERR_STATE;
    }
    std::unique_ptr<UsbWatcher> watcher;
    {
        Library &lib = library();
        std::lock_guard<std::mutex> lock(lib.mutex);
        watcher = std::move(lib.watcher);
    }
    // COMM_ERR_STATE means nothing was registered. The taken watcher is destroyed on return,
    // outside the lock.
    return watcher ? COMM_OK : COMM_ERR_STATE;
}

int comm_connect(int *id, const char *connString, comm_event_proc proc, int bufferSize, int idleMs,
                 void *user)
{
    ConnTarget target;
    // A null or malformed connection string fails parse_conn_string and is reported as
    // COMM_ERR_ARG.
    if (!id || !proc || !parse_conn_string(connString, target)) {
        return COMM_ERR_ARG;
    }
    UsbContextPtr usb;
    if (!library_usb(usb)) {
        return COMM_ERR_INIT;
    }
    TransportPtr transport;
    const int opened = open_transport(target, usb, transport);
    if (opened != COMM_OK) {
        return opened;
    }
    // Example: 100000 stays as it is, and a negative size becomes 64.
    const int size = bufferSize < MinBufferSize   ? MinBufferSize
                     : bufferSize > MaxBufferSize ? MaxBufferSize
                                                  : bufferSize;
    auto connection =
        std::make_shared<Connection>(g_nextId++, std::move(transport), proc, size, idleMs, user);
    Library &lib = library();
    {
        std::lock_guard<std::mutex> lock(lib.mutex);
        // Checked again under the lock, because comm_shut may have run since library_usb. The
        // unregistered connection is then dropped on return.
        if (lib.initCount == 0) {
            return COMM_ERR_INIT;
        }
        lib.connections[connection->id()] = connection;
        // Counted before the thread starts, so a comm_shut that races the start still waits for
        // this reader.
        ++lib.liveReaders;
    }
    *id = connection->id();
    // *id is written before the thread starts, which is why it is set before any event.
    try {
        std::thread(reader_main, connection).detach();
    } catch (const std::system_error &) {
        // The registration is undone if the thread cannot be created; *id has already been
        // written.
        std::lock_guard<std::mutex> lock(lib.mutex);
        lib.connections.erase(connection->id());
        --lib.liveReaders;
        return COMM_ERR_NOMEM;
    }
    return COMM_OK;
}

int comm_signal_connected(int id)
{
    // The state is 2 from the open to the start of the close, whatever identification finds;
    // the end of the connect phase only has to name an open connection.
    return find(id) ? COMM_OK : COMM_ERR_NOT_FOUND;
}

int comm_disconnect(int id)
{
    const auto connection = find(id);
    if (!connection) {
        return COMM_ERR_NOT_FOUND;
    }
    // Returns as soon as the close is requested; COMM_EV_CLOSED follows on the reader thread.
    connection->requestClose();
    return COMM_OK;
}

int comm_get_state(int id)
{
    const auto connection = find(id);
    // Unknown ids, including connections already closed, report COMM_STATE_NONE.
    return connection ? connection->state() : COMM_STATE_NONE;
}

int comm_data_cntr_init(int *cursor)
{
    if (!cursor) {
        return COMM_ERR_ARG;
    }
    *cursor = 0;
    return COMM_OK;
}

int comm_get_data(int *cursor, int *id, void **user)
{
    if (!cursor) {
        return 0;
    }
    Library &lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    // the cursor is the last id returned, so connections opened or closed meanwhile do no harm
    const auto it = lib.connections.upper_bound(*cursor);
    // Example: with open ids {3, 7} and cursor 0, calls return 3, then 7, then 0.
    if (it == lib.connections.end()) {
        return 0;
    }
    *cursor = it->first;
    if (id) {
        *id = it->first;
    }
    if (user) {
        *user = it->second->user();
    }
    return 1;
}

int comm_hook_response(int id, int code1, char *buf1, int cap1, int code2, char *buf2, int cap2, int code3,
                       char *buf3, int cap3)
{
    const auto connection = find(id);
    if (!connection) {
        return COMM_ERR_NOT_FOUND;
    }
    // The three argument triples are packed into arrays indexed by slot.
    const int codes[ReplySlots::Count] = {code1, code2, code3};
    char *const buffers[ReplySlots::Count] = {buf1, buf2, buf3};
    const int capacities[ReplySlots::Count] = {cap1, cap2, cap3};
    connection->replies().arm(codes, buffers, capacities);
    return COMM_OK;
}

int comm_fill_rsp_buff(int id, int code, const char *frame, int length)
{
    const auto connection = find(id);
    if (!connection) {
        return COMM_ERR_NOT_FOUND;
    }
    return connection->replies().fill(code, frame, length) ? COMM_OK : COMM_ERR_STATE;
}

int comm_wait_response(int id, int *len1, int *len2, int *len3, int timeoutMs)
{
    int lengths[ReplySlots::Count] = {0, 0, 0};
    int result = COMM_ERR_NOT_FOUND;
    // Every non-null length output is written even on failure, with zeros when the id is unknown.
    if (const auto connection = find(id)) {
        result = connection->replies().wait(lengths, timeoutMs) ? COMM_OK : COMM_ERR_TIMEOUT;
    }
    int *outs[ReplySlots::Count] = {len1, len2, len3};
    for (int i = 0; i < ReplySlots::Count; ++i) {
        if (outs[i]) {
            *outs[i] = lengths[i];
        }
    }
    return result;
}

int comm_unhook_response(int id)
{
    const auto connection = find(id);
    if (!connection) {
        return COMM_ERR_NOT_FOUND;
    }
    connection->replies().disarm();
    return COMM_OK;
}

int comm_write(int id, const char *bytes, int length, int, int timeoutMs)
{
    // Arguments are checked before the lookup, so bad ones give COMM_ERR_ARG even for an unknown
    // id. Length 0 then succeeds without touching the transport.
    if ((!bytes && length != 0) || length < 0) {
        return COMM_ERR_ARG;
    }
    const auto connection = find(id);
    if (!connection) {
        return COMM_ERR_NOT_FOUND;
    }
    if (length == 0) {
        return COMM_OK;
    }
    // The flags argument is ignored. A timeout of zero or less becomes DefaultWriteTimeoutMs.
    return connection->write(bytes, length, timeoutMs > 0 ? timeoutMs : DefaultWriteTimeoutMs);
}
