/*
 * Keeps the table of opened devices and the ring buffers callers supply, each behind its own lock.
 * ClaimDevice puts in a fresh record, the Find functions hand out shared pointers to it, and
 * ReleaseDevice takes it out; the record lives until the last pointer is gone.
 */
#include "device.h"

#include "filter_driver_link.h"
#include "stream_session.h"

#include <array>

namespace corvid {

GevDevice::GevDevice() = default;
GevDevice::~GevDevice() = default;

namespace {

// Lookups copy the pointer under the table lock, so the event thread keeps a
// record alive even while the caller closes that number.
std::mutex g_tableLock;
std::array<DevicePtr, 255> g_table;

std::mutex g_userBufferLock;
// 256 entries, so every uint8_t is a valid index, 0 included; the device table has 255 and is
// indexed by number - 1.
std::array<std::vector<UserBuffer>, 256> g_userBuffers;

}  // namespace

std::vector<UserBuffer> UserBuffers(uint8_t number) {
    std::lock_guard lock(g_userBufferLock);
    // Returns a copy, which the caller can go through without the lock.
    return g_userBuffers[number];
}

size_t AddUserBuffer(uint8_t number, UserBuffer buffer) {
    std::lock_guard lock(g_userBufferLock);
    g_userBuffers[number].push_back(buffer);
    return g_userBuffers[number].size();
}

void ClearUserBuffers(uint8_t number) {
    std::lock_guard lock(g_userBufferLock);
    g_userBuffers[number].clear();
}

DevicePtr FindDevice(uint8_t number) {
    if (number == 0) return nullptr;
    std::lock_guard lock(g_tableLock);
    return g_table[number - 1];
}

bool IsInUse(uint8_t number) { return FindDevice(number) != nullptr; }

// The number must not be 0, which would index before the table. A record already there is
// replaced.
DevicePtr ClaimDevice(uint8_t number) {
    auto device = std::make_shared<GevDevice>();
    device->number = number;
    std::lock_guard lock(g_tableLock);
    g_table[number - 1] = device;
    return device;
}

void ReleaseDevice(uint8_t number) {
    // Declared outside the locked block, so that if this was the last pointer, the record is
    // destroyed after the table lock is released.
    DevicePtr gone;
    {
        std::lock_guard lock(g_tableLock);
        gone.swap(g_table[number - 1]);
    }
}

bool AnyDeviceInUse() {
    std::lock_guard lock(g_tableLock);
    for (const auto& d : g_table)
        if (d) return true;
    return false;
}

DevicePtr FindDeviceByAddress(uint32_t address) {
    std::lock_guard lock(g_tableLock);
    for (const auto& d : g_table)
        if (d && d->control.deviceAddress == address) return d;
    return nullptr;
}

}  // namespace corvid
