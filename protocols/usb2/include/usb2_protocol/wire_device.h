// A USB 2.0 device as the host sees it on the wire: control, bulk and
// isochronous transfers on its endpoints, configuration and interface
// selection, a cable that can be pulled. The driver's simulated bus stands
// on it, and the simulated camera implements it; the bus of simulated
// devices lives in a library of its own that the driver loads by name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace usb2_protocol {

enum class Outcome { Ok, Stall, Babble, Cancelled, NoDevice, Overrun };

struct SetupPacket {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
};

struct IsoPacket {
    uint32_t offset = 0;
    uint32_t length = 0;  // asked for on submission, delivered on completion
    Outcome outcome = Outcome::Ok;
};

class WireDevice {
public:
    using IsoDone = std::function<void(Outcome, std::vector<IsoPacket>&)>;
    virtual ~WireDevice() = default;

    // Endpoint 0. `data` holds setup.length bytes either way.
    virtual Outcome Control(const SetupPacket& setup, uint8_t* data, uint32_t* transferred) = 0;
    // Takes or gives back an interface; false when another host holds it.
    virtual bool Claim(uint8_t interfaceNumber) = 0;
    virtual void Release(uint8_t interfaceNumber) = 0;
    virtual Outcome SetConfiguration(uint8_t value) = 0;
    virtual Outcome SetInterface(uint8_t interfaceNumber, uint8_t alternateSetting) = 0;
    virtual Outcome Bulk(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t* transferred) = 0;
    // Queues an isochronous transfer; `done` runs once, on any thread (at
    // once when it cannot start). Buffer and packets stay the caller's until then.
    virtual void SubmitIso(uint8_t endpoint, uint8_t* data, std::vector<IsoPacket> packets, IsoDone done) = 0;
    // Ends the transfers under way on an endpoint.
    virtual void Cancel(uint8_t endpoint) = 0;
    virtual Outcome ClearHalt(uint8_t endpoint) = 0;
    virtual Outcome ResetPort() = 0;
    virtual uint32_t FrameNumber() const = 0;
    virtual bool Plugged() const = 0;
};

// Told of the devices of a bus as they arrive and leave, in order; a key
// names one device from its arrival to its removal.
class WireBusListener {
public:
    virtual ~WireBusListener() = default;
    virtual void Arrived(uintptr_t key, std::shared_ptr<WireDevice> device) = 0;
    virtual void Left(uintptr_t key) = 0;
};

// The simulated bus library's two entry points (C names, for dlsym): attach
// tells the listener of every device present and of every later change
// until detach returns.
using AttachWireBus = void (*)(WireBusListener* listener);
using DetachWireBus = void (*)(WireBusListener* listener);
constexpr const char* kAttachWireBusSymbol = "ombrix_usb2_sim_attach";
constexpr const char* kDetachWireBusSymbol = "ombrix_usb2_sim_detach";
constexpr const char* kSimulatedBusLibrary = "libombrix_sim_usb2.so";

}  // namespace usb2_protocol
