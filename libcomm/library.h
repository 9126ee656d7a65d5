#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "connection.h"
#include "usb_context.h"
#include "usb_watcher.h"

namespace comm
{

// What the library holds between comm_init and comm_shut. Every public function meets here
// under mutex; nothing calls an event procedure or a USB callback while holding it.
struct Library {
    std::mutex mutex;
    int initCount = 0;
    UsbContextPtr usb; // null without USB access
    std::map<int, std::shared_ptr<Connection>> connections;
    int liveReaders = 0;
    std::condition_variable readersDone;
    std::unique_ptr<UsbWatcher> watcher;
};

Library &library();
// True while initialised; usb receives the libusb context (null without USB access).
bool library_usb(UsbContextPtr &usb);

} // namespace comm
