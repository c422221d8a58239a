// The maker's USB 2.0 cameras, by vendor and product ID; the udev rule of the
// driver package names the same.
#pragma once

#include <cstdint>

namespace udrv {

struct UsbId {
    uint16_t vendor;
    uint16_t product;
};

constexpr UsbId kCameraIds[] = {{0xF0D8, 0x0200}};

}  // namespace udrv
