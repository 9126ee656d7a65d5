/*
 * Carries link bytes over a USB device's bulk endpoints using libusb's synchronous transfers.
 * open() finds the device by bus and address, picks an interface with a bulk IN and a bulk OUT
 * endpoint, and claims it. Each transport keeps the shared context so that libusb outlives the
 * handle. read() waits in slices of at most ReadSliceMs and checks the atomic flag set by wake()
 * between transfers.
 */
#include "usb_transport.h"

#include <algorithm>
#include <chrono>
#include <libusb.h>

#include "comm.h"

namespace comm
{

namespace
{

constexpr int ReadSliceMs = 50;

struct BulkPair {
    int interface = -1;
    unsigned char in = 0;
    unsigned char out = 0;
    int packetSize = 64;
};

// The first interface (alternate setting 0) that has both a bulk IN and a bulk OUT endpoint.
bool find_bulk_pair(libusb_device *device, BulkPair &pair)
{
    libusb_config_descriptor *config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS) {
        return false;
    }
    for (int i = 0; i < config->bNumInterfaces && pair.interface < 0; ++i) {
        if (config->interface[i].num_altsetting < 1) {
            continue;
        }
        const libusb_interface_descriptor &setting = config->interface[i].altsetting[0];
        unsigned char in = 0, out = 0;
        int packetSize = 0;
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor &endpoint = setting.endpoint[e];
            if ((endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) {
                continue;
            }
            if ((endpoint.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN) {
                if (!in) {
                    in = endpoint.bEndpointAddress;
                    packetSize = endpoint.wMaxPacketSize;
                }
            } else if (!out) {
                out = endpoint.bEndpointAddress;
            }
        }
        if (in && out) {
            // packetSize comes from the IN endpoint and falls back to 64 when that endpoint
            // reports 0.
            pair = BulkPair{setting.bInterfaceNumber, in, out, packetSize > 0 ? packetSize : 64};
        }
    }
    libusb_free_config_descriptor(config);
    return pair.interface >= 0;
}

} // namespace

int UsbTransport::open(const UsbContextPtr &context, int bus, int address, TransportPtr &out)
{
    if (!context) {
        return COMM_ERR_NOT_FOUND;
    }
    int result = COMM_ERR_NOT_FOUND;
    // Matching happens inside visit, so libusb_open runs while the device list still holds its
    // reference. Once a device matches, result leaves NOT_FOUND and later devices are skipped, so
    // a failed open reports COMM_ERR_OPEN. An unreadable list leaves NOT_FOUND.
    context->forEachDevice([&](libusb_device *device, const libusb_device_descriptor &) {
        if (result != COMM_ERR_NOT_FOUND || libusb_get_bus_number(device) != bus ||
            libusb_get_device_address(device) != address) {
            return;
        }
        result = COMM_ERR_OPEN;
        BulkPair pair;
        libusb_device_handle *handle = nullptr;
        if (!find_bulk_pair(device, pair) || libusb_open(device, &handle) != LIBUSB_SUCCESS) {
            return;
        }
        // Lets the claim succeed when a kernel driver is bound to the interface. Where detaching
        // is not supported, the call's failure is ignored and the claim is tried anyway.
        libusb_set_auto_detach_kernel_driver(handle, 1);
        if (libusb_claim_interface(handle, pair.interface) != LIBUSB_SUCCESS) {
            libusb_close(handle);
            return;
        }
        out.reset(new UsbTransport(context, handle, pair.interface, pair.in, pair.out, pair.packetSize));
        result = COMM_OK;
    });
    return result;
}

UsbTransport::UsbTransport(UsbContextPtr context, libusb_device_handle *handle, int interface,
                           unsigned char in, unsigned char out, int packetSize)
    : context(std::move(context)), handle(handle), interface(interface), endpointIn(in), endpointOut(out),
      packetSize(packetSize)
{
}

UsbTransport::~UsbTransport()
{
    // The interface is released before the handle closes. The context member is destroyed only
    // after this body runs, so libusb is still alive for both calls.
    libusb_release_interface(handle, interface);
    libusb_close(handle);
}

int UsbTransport::read(char *buffer, int capacity, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    // a bulk read shorter than the packet size overflows when the device sends a full packet
    const int size = capacity >= packetSize ? capacity - capacity % packetSize : capacity;
    // exchange() consumes the wake, so one wake() ends one read with 0, even a wake that came
    // before the read started. With a negative timeoutMs the loop runs 50 ms slices until data, a
    // wake or an error.
    while (!woken.exchange(false)) {
        int slice = ReadSliceMs;
        if (timeoutMs >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return 0;
            }
            slice = static_cast<int>(std::min<long long>(left, ReadSliceMs));
        }
        int got = 0;
        const int result = libusb_bulk_transfer(handle, endpointIn, reinterpret_cast<unsigned char *>(buffer),
                                                size, &got, static_cast<unsigned>(slice));
        // Bytes that arrived before a time-out are returned even though the transfer reported the
        // time-out.
        if (got > 0) {
            return got;
        }
        // Any other result, such as a device that has gone, marks the channel broken.
        if (result != LIBUSB_SUCCESS && result != LIBUSB_ERROR_TIMEOUT &&
            result != LIBUSB_ERROR_INTERRUPTED) {
            return COMM_ERR_STATE;
        }
    }
    return 0;
}

int UsbTransport::write(const char *bytes, int length, int timeoutMs)
{
    while (length > 0) {
        int sent = 0;
        // libusb treats a time-out of 0 as no limit
        const int result = libusb_bulk_transfer(handle, endpointOut,
                                                reinterpret_cast<unsigned char *>(const_cast<char *>(bytes)),
                                                length, &sent, static_cast<unsigned>(std::max(timeoutMs, 1)));
        bytes += sent;
        length -= sent;
        // A time-out that comes after the last bytes went out still counts as success.
        if (result == LIBUSB_ERROR_TIMEOUT) {
            return length > 0 ? COMM_ERR_TIMEOUT : COMM_OK;
        }
        if (result != LIBUSB_SUCCESS || sent == 0) {
            return COMM_ERR_WRITE;
        }
    }
    return COMM_OK;
}

void UsbTransport::wake()
{
    woken = true;
}

} // namespace comm
