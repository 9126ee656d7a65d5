#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "comm.h"
#include "usb_context.h"

namespace comm
{

// Tells a callback when attached devices change, on the watcher's own thread: through libusb
// hotplug where the platform has it, else by comparing a snapshot of the devices every interval.
// The callback never runs once stop() (or the destructor) has returned.
class UsbWatcher
{
public:
    using Snapshot = std::function<std::string()>;

    UsbWatcher(comm_usb_changed_proc callback, void *user);
    ~UsbWatcher();

    // Starts libusb hotplug; false when the platform lacks it (nothing is started then).
    bool startHotplug(const UsbContextPtr &context);
    void startPolling(Snapshot snapshot, int intervalMs);
    void stop();

    // True on a thread that is running a watcher's callback right now.
    static bool inCallback();
    // Called by the libusb hotplug function while this watcher is registered.
    void notifyFromHotplug();

private:
    void notify();
    void pollLoop(const Snapshot &snapshot, int intervalMs);
    void eventLoop();

    comm_usb_changed_proc callback;
    void *user;
    std::mutex callMutex; // held while the callback runs, so stop() waits for a running one
    bool active = true;
    std::mutex stopMutex;
    std::condition_variable stopped;
    bool stopping = false;
    std::atomic<bool> eventsStop{false};
    UsbContextPtr context;
    int hotplugHandle = 0;
    std::thread thread;
};

// The snapshot of the polling watcher: attached USB devices and serial ports.
std::string device_snapshot(const UsbContextPtr &context);

} // namespace comm
