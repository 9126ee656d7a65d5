#pragma once

#include <functional>
#include <memory>

struct libusb_context;
struct libusb_device;
struct libusb_device_descriptor;

namespace comm
{

// The library's libusb context. Shared by listing, USB connections and the device watcher, so
// it ends only after the last of them has let go of it.
class UsbContext
{
public:
    // Null where USB cannot be used (no usbfs, no permission); USB is then left out.
    static std::shared_ptr<UsbContext> create();
    ~UsbContext();

    libusb_context *get() const { return context; }
    // Calls visit for each attached device; false when the device list cannot be read.
    bool
    forEachDevice(const std::function<void(libusb_device *, const libusb_device_descriptor &)> &visit) const;

private:
    explicit UsbContext(libusb_context *context) : context(context) {}

    libusb_context *context;
};

using UsbContextPtr = std::shared_ptr<UsbContext>;

} // namespace comm
