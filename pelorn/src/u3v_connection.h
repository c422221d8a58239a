// One USB3 Vision camera opened through Kavrel: its device handle and
// control channel, shared by the device object and its stream and closed
// when the last of them goes. A failed transfer that a second look at the
// camera confirms marks it lost for good.
#pragma once

#include "Kavrel.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace pelorn {

class U3vConnection {
public:
    // Opens the camera of a GUID and its control channel; a GenTL code.
    static int32_t Open(const std::string& guid, std::shared_ptr<U3vConnection>* connection);
    ~U3vConnection();
    U3vConnection(const U3vConnection&) = delete;
    U3vConnection& operator=(const U3vConnection&) = delete;

    void* Device() const { return m_device; }
    void* Control() const { return m_control; }

    // Camera memory in the camera's byte order; 0 or a GenTL code, -1014 once lost.
    int32_t Read(uint64_t address, void* buffer, size_t size);
    int32_t Write(uint64_t address, const void* buffer, size_t size);
    int32_t Read64(uint64_t address, uint64_t* value);

    // Kavrel's status as a GenTL code; a transfer failure looks at the camera again.
    int32_t Code(U3vStatus status);
    // Asks the camera for a register; false once it no longer answers.
    bool Probe();
    bool Lost() const { return m_lost; }

    // The camera's streaming register map and whether it has one.
    int32_t StreamRegisterMap(uint64_t* address);

private:
    U3vConnection(void* device, void* control) : m_device(device), m_control(control) {}

    void* const m_device;
    void* const m_control;
    std::atomic<bool> m_lost{false};
};

// Kavrel keeps one device list per process and guards none of it: every
// discovery and every open of the library goes through this lock.
std::mutex& KavrelListMutex();

}  // namespace pelorn
