/*
 * Owns one libusb context: create() initialises it, the destructor ends it, and forEachDevice()
 * walks the current device list.
 */
#include "usb_context.h"

#include <libusb.h>

namespace comm
{

std::shared_ptr<UsbContext> UsbContext::create()
{
    libusb_context *context = nullptr;
    if (libusb_init(&context) != LIBUSB_SUCCESS) {
        return nullptr;
    }
    return std::shared_ptr<UsbContext>(new UsbContext(context));
}

UsbContext::~UsbContext()
{
    libusb_exit(context);
}

bool UsbContext::forEachDevice(
    const std::function<void(libusb_device *, const libusb_device_descriptor &)> &visit) const
{
    libusb_device **devices = nullptr;
    const ssize_t count = libusb_get_device_list(context, &devices);
    if (count < 0) {
        return false;
    }
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(devices[i], &descriptor) == LIBUSB_SUCCESS) {
            visit(devices[i], descriptor);
        }
    }
    // The list is freed with each device unreferenced, so visit should not keep a device pointer
    // past its call without taking its own reference.
    libusb_free_device_list(devices, 1);
    return true;
}

} // namespace comm
