// The seam of the USB layer: what a back end provides behind the
// libusbK-shaped calls. The libusb back end is the layer's own; a simulator
// registers the simulated one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <mutex>
#include <vector>

#include "usbk.h"

// The layer is a shared library with hidden symbols; what this header
// declares is its interface.
#pragma GCC visibility push(default)

namespace usbk {

class Connection;

// One overlapped item. A back end completes it exactly once per submitted read.
struct KOVL_ITEM {
    KOVL_POOL* pool = nullptr;
    bool acquired = false;

    std::mutex mutex;
    std::condition_variable cond;
    bool pending = false;    // a read is under way
    bool signalled = false;  // completed, or woken by OvlK_SetEvent
    uint32_t error = 0;
    uint32_t transferred = 0;
    Connection* connection = nullptr;  // who to ask for a cancel

    // Called by the back end when the read ends (any thread).
    void Complete(uint32_t errorCode, uint32_t count);
};

class Connection {
public:
    virtual ~Connection() = default;
    virtual bool GetDescriptor(uint8_t type, uint8_t index, uint16_t languageId, uint8_t* buffer, uint32_t size,
                               uint32_t* length) = 0;
    virtual bool ControlTransfer(const WINUSB_SETUP_PACKET& setup, uint8_t* buffer, uint32_t size, uint32_t* length) = 0;
    virtual bool ClaimInterface(uint8_t number) = 0;
    virtual bool ReleaseInterface(uint8_t number) = 0;
    virtual bool ResetPipe(uint8_t pipe) = 0;
    virtual bool FlushPipe(uint8_t pipe) = 0;
    virtual bool Write(uint8_t pipe, const uint8_t* buffer, uint32_t length, uint32_t* transferred,
                       uint32_t timeoutMs) = 0;
    // Starts a read that ends with item->Complete; false (with the error set) when it could not start.
    virtual bool SubmitRead(uint8_t pipe, uint8_t* buffer, uint32_t length, uint32_t timeoutMs, KOVL_ITEM* item) = 0;
    // Asks for the read on the item to end soon; it still completes through Complete.
    virtual void CancelRead(KOVL_ITEM* item) = 0;
    virtual bool ResetDevice() = 0;
};

class BackendImpl {
public:
    virtual ~BackendImpl() = default;
    virtual bool Enumerate(std::vector<KLST_DEVINFO>& devices) = 0;
    virtual std::unique_ptr<Connection> Open(const KLST_DEVINFO& info) = 0;  // null with the error set
    // Names the bus behind this back end (see CurrentBusName); empty for the machine's own USB.
    virtual std::string BusName() { return {}; }
};

BackendImpl& LibusbBackend();

// Puts a simulated bus behind the layer; the simulator calls it once as it
// loads. When the simulated back end is selected and nothing registered, the
// layer loads the simulator library beside it; without one the simulated bus
// lists no device.
void RegisterSimulatedBackend(BackendImpl* backend);

}  // namespace usbk

#pragma GCC visibility pop
