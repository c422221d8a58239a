// The driver's stand-in for the USB driver library: finding an interface in a
// configuration descriptor and the interface information the stack hands back
// for a selected interface.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ombrix_usb_drv.h"

namespace udrv {

constexpr int32_t kPipeTypeIsochronous = 1;
constexpr int32_t kPipeTypeBulk = 2;
constexpr int32_t kPipeTypeInterrupt = 3;

struct InterfaceInformation {
    UdrvInterfaceInformation header{};
    std::vector<UdrvPipeInformation> pipes;
    // The record as callers receive it: header, then the pipes; Length bytes.
    std::vector<uint8_t> Bytes() const;
};

// Offset of the interface descriptor with this number and alternate setting
// (-1: any) in a configuration descriptor; nothing when there is none. Only
// the first `length` bytes are looked at.
std::optional<size_t> FindInterfaceDescriptor(const uint8_t* configuration, size_t length, int interfaceNumber,
                                              int alternateSetting);

// The information of the interface whose descriptor starts at `offset`, its
// pipes from the endpoint descriptors that follow it.
InterfaceInformation DescribeInterface(const uint8_t* configuration, size_t length, size_t offset,
                                       uint32_t maximumTransferSize);

}  // namespace udrv
