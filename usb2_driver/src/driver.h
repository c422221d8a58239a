// The driver: device records under their names, Plug and Play on a thread of
// its own, and the open handles through which callers reach the cameras.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "device.h"

namespace udrv {

enum class PnpMinor { Start, Stop, Remove };

class Driver {
public:
    Driver();
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // Hot-plug sources report cameras by a key of their own; arrival and
    // removal run in order on the Plug and Play thread.
    void PostArrival(uintptr_t key, std::shared_ptr<LowerUsb> lower);
    void PostRemoval(uintptr_t key);
    void WaitPlugAndPlayIdle();

    // What the Plug and Play thread runs; public so tests can drive single steps.
    std::shared_ptr<DeviceExtension> AddDevice(std::shared_ptr<LowerUsb> lower, NtStatus* status);
    NtStatus DispatchPnp(DeviceExtension& device, PnpMinor minor);

    NtStatus Open(const char* name, UDRV_HANDLE* handle);
    NtStatus Close(UDRV_HANDLE handle);
    NtStatus DeviceIoControl(UDRV_HANDLE handle, uint32_t code, const void* in, uint32_t inLength, void* out,
                             uint32_t outLength, uint32_t* bytesReturned);

private:
    struct PnpEvent {
        uintptr_t key;
        std::shared_ptr<LowerUsb> lower;  // null: removal
    };
    void PlugAndPlayLoop();
    void Handle(PnpEvent& event);
    void HandleRemoveDevice(DeviceExtension& device);

    std::mutex m_namesMutex;
    std::shared_ptr<DeviceExtension> m_names[UDRV_MAX_DEVICES];
    std::map<uintptr_t, std::shared_ptr<DeviceExtension>> m_handles;
    uintptr_t m_nextHandle = 0x10;

    std::map<uintptr_t, std::shared_ptr<DeviceExtension>> m_plugged;  // Plug and Play thread only

    std::mutex m_pnpMutex;
    std::condition_variable m_pnpWake;
    std::condition_variable m_pnpIdle;
    std::deque<PnpEvent> m_pnpQueue;
    bool m_pnpBusy = false;
    bool m_pnpQuit = false;
    std::thread m_pnpThread;
};

// The control codes, served in the caller's thread. `in` is a private copy.
NtStatus DispatchDeviceControl(DeviceExtension& device, uint32_t code, const uint8_t* in, uint32_t inLength,
                               uint8_t* out, uint32_t outLength, uint32_t* information);

}  // namespace udrv
