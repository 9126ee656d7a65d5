#pragma once

#include <atomic>

#include "transport.h"
#include "usb_context.h"

struct libusb_device_handle;

namespace comm
{

// A USB device carrying the link bytes on its first bulk IN/OUT endpoint pair. Reads wait in
// short slices so that wake() and unplugging are noticed promptly.
class UsbTransport : public Transport
{
public:
    // 0, COMM_ERR_NOT_FOUND (no such device) or COMM_ERR_OPEN.
    static int open(const UsbContextPtr &context, int bus, int address, TransportPtr &out);
    ~UsbTransport() override;

    int read(char *buffer, int capacity, int timeoutMs) override;
    int write(const char *bytes, int length, int timeoutMs) override;
    void wake() override;

private:
    UsbTransport(UsbContextPtr context, libusb_device_handle *handle, int interface, unsigned char in,
                 unsigned char out, int packetSize);

    UsbContextPtr context; // outlives the handle
    libusb_device_handle *handle;
    int interface;
    unsigned char endpointIn;
    unsigned char endpointOut;
    int packetSize;
    std::atomic<bool> woken{false};
};

} // namespace comm
