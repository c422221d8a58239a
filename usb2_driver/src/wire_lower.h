// The lower-USB interface over a device on the wire (a simulated camera):
// each URB becomes the transfer it stands for.
#pragma once

#include <memory>

#include "urb.h"
#include "usb2_protocol/wire_device.h"

namespace udrv {

class WireLower final : public LowerUsb {
public:
    explicit WireLower(std::shared_ptr<usb2_protocol::WireDevice> device) : m_device(std::move(device)) {}
    void Submit(Urb& urb, Completion done) override;
    NtStatus ResetPort() override;
    void Detach() override { m_device->Release(0); }

private:
    std::shared_ptr<usb2_protocol::WireDevice> m_device;
};

UsbdStatus ToUsbd(usb2_protocol::Outcome outcome);

}  // namespace udrv
