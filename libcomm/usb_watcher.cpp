/*
 * Tells the library user when the set of USB devices or serial ports changes. The change is seen
 * in one of two ways: by libusb hotplug events, pumped by a thread running libusb's event
 * handling, or by a thread that compares device_snapshot() strings at a fixed interval. Both paths
 * end in notify(), which runs the callback under callMutex and only while active. stop() clears
 * active first, then shuts down whichever source is running and joins the thread.
 */
#include "usb_watcher.h"

#include <chrono>
#include <libserialport.h>
#include <libusb.h>

namespace comm
{

namespace
{

// Set on the thread that is running the user callback, so inCallback() can tell that code was
// entered from inside it.
thread_local bool t_inCallback = false;

// libusb may call a hotplug function even after it was deregistered, so the function finds its
// watcher here instead of through a pointer that could be stale. One watcher exists at a time.
std::mutex g_hotplugMutex;
UsbWatcher *g_hotplugWatcher = nullptr;

int LIBUSB_CALL on_hotplug(libusb_context *, libusb_device *, libusb_hotplug_event, void *)
{
    std::lock_guard<std::mutex> lock(g_hotplugMutex);
    if (g_hotplugWatcher) {
        g_hotplugWatcher->notifyFromHotplug();
    }
    return 0;
}

} // namespace

UsbWatcher::UsbWatcher(comm_usb_changed_proc callback, void *user) : callback(callback), user(user) {}

UsbWatcher::~UsbWatcher()
{
    stop();
}

bool UsbWatcher::inCallback()
{
    return t_inCallback;
}

void UsbWatcher::notify()
{
    // Because callMutex is held across the callback, stop()'s first step waits for a running
    // callback to finish. After that step no callback starts.
    std::lock_guard<std::mutex> lock(callMutex);
    if (active && callback) {
        t_inCallback = true;
        callback(user);
        t_inCallback = false;
    }
}

void UsbWatcher::notifyFromHotplug()
{
    notify();
}

bool UsbWatcher::startHotplug(const UsbContextPtr &usb)
{
    if (!usb || !libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(g_hotplugMutex);
        g_hotplugWatcher = this;
    }
    libusb_hotplug_callback_handle handle = 0;
    const int result = libusb_hotplug_register_callback(
        usb->get(),
        static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                          LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
        static_cast<libusb_hotplug_flag>(0), LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
        LIBUSB_HOTPLUG_MATCH_ANY, on_hotplug, nullptr, &handle);
    if (result != LIBUSB_SUCCESS) {
        std::lock_guard<std::mutex> lock(g_hotplugMutex);
        g_hotplugWatcher = nullptr;
        return false;
    }
    context = usb;
    hotplugHandle = handle;
    thread = std::thread(&UsbWatcher::eventLoop, this);
    return true;
}

void UsbWatcher::eventLoop()
{
    while (!eventsStop) {
        // Each pass handles pending events for at most 200 ms, then checks eventsStop again.
        timeval slice = {0, 200000};
        libusb_handle_events_timeout_completed(context->get(), &slice, nullptr);
    }
}

void UsbWatcher::startPolling(Snapshot snapshot, int intervalMs)
{
    thread = std::thread(&UsbWatcher::pollLoop, this, std::move(snapshot), intervalMs);
}

void UsbWatcher::pollLoop(const Snapshot &snapshot, int intervalMs)
{
    std::string previous = snapshot();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(stopMutex);
            // Waiting on stopped instead of sleeping lets stop() end the wait at once. A snapshot
            // is taken only when the wait times out.
            if (stopped.wait_for(lock, std::chrono::milliseconds(intervalMs), [this] { return stopping; })) {
                return;
            }
        }
        std::string current = snapshot();
        // Only a change in the snapshot text runs the callback, so an unchanged device set stays
        // silent.
        if (current != previous) {
            previous = std::move(current);
            notify();
        }
    }
}

void UsbWatcher::stop()
{
    {
        std::lock_guard<std::mutex> lock(callMutex);
        active = false;
    }
    if (context) {
        {
            // The global pointer is cleared first, so a late on_hotplug call finds nothing.
            // Deregistering and interrupting the event handler then let the event loop see
            // eventsStop and end.
            std::lock_guard<std::mutex> lock(g_hotplugMutex);
            if (g_hotplugWatcher == this) {
                g_hotplugWatcher = nullptr;
            }
        }
        libusb_hotplug_deregister_callback(context->get(), hotplugHandle);
        eventsStop = true;
        libusb_interrupt_event_handler(context->get());
    }
    {
        std::lock_guard<std::mutex> lock(stopMutex);
        stopping = true;
    }
    stopped.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
    // The context is dropped last, so libusb can end only after the event thread has been joined.
    context.reset();
}

std::string device_snapshot(const UsbContextPtr &context)
{
    std::string text;
    if (context) {
        context->forEachDevice([&](libusb_device *device, const libusb_device_descriptor &descriptor) {
            // Each USB device adds bus:address:vendor:product and each serial port adds its name,
            // so a change to either list changes the string.
            text += std::to_string(libusb_get_bus_number(device)) + ":" +
                    std::to_string(libusb_get_device_address(device)) + ":" +
                    std::to_string(descriptor.idVendor) + ":" + std::to_string(descriptor.idProduct) + ";";
        });
    }
    sp_port **ports = nullptr;
    if (sp_list_ports(&ports) == SP_OK) {
        for (int i = 0; ports[i]; ++i) {
            text += sp_get_port_name(ports[i]);
            text += ";";
        }
        sp_free_port_list(ports);
    }
    return text;
}

} // namespace comm
