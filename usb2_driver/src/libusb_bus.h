// Real cameras through libusb-1.0 (the kernel's usbfs): hot-plug arrival and
// removal of the maker's cameras reach the driver's Plug and Play thread, and
// URBs become libusb transfers completed on an event thread of the bus.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

#include "driver.h"

struct libusb_context;
struct libusb_device;

namespace udrv {

class LibusbBus {
public:
    explicit LibusbBus(Driver& driver);
    ~LibusbBus();  // removes its cameras from the driver first
    LibusbBus(const LibusbBus&) = delete;
    LibusbBus& operator=(const LibusbBus&) = delete;

    bool Running() const { return m_context != nullptr; }
    void Arrived(libusb_device* device);
    void Left(libusb_device* device);

private:
    Driver& m_driver;
    libusb_context* m_context = nullptr;
    int m_callbacks[2] = {0, 0};
    int m_callbackCount = 0;
    std::mutex m_mutex;
    std::set<uintptr_t> m_present;
    int m_quit = 0;
    std::thread m_events;
};

}  // namespace udrv
