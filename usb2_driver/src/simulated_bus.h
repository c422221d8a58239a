// The simulated bus (OMBRIX_USB2_BACKEND=sim): the simulator library beside
// this one, loaded by name, reports its cameras; they reach the driver's Plug
// and Play thread like hot-plugged real ones.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>

#include "driver.h"
#include "usb2_protocol/wire_device.h"

namespace udrv {

// Whether the environment asks for the simulated bus.
bool SimulatedBackendChosen();

class SimulatedBus final : public usb2_protocol::WireBusListener {
public:
    explicit SimulatedBus(Driver& driver);
    ~SimulatedBus() override;  // removes its cameras from the driver first
    SimulatedBus(const SimulatedBus&) = delete;
    SimulatedBus& operator=(const SimulatedBus&) = delete;

    // Each returns once the driver has dealt with the change (never call
    // them from the Plug and Play thread).
    void Arrived(uintptr_t key, std::shared_ptr<usb2_protocol::WireDevice> device) override;
    void Left(uintptr_t key) override;

private:
    Driver& m_driver;
    usb2_protocol::DetachWireBus m_detach = nullptr;
    std::mutex m_mutex;
    std::set<uintptr_t> m_present;
};

}  // namespace udrv
