// The status a USB3 Vision camera puts in a GenCP acknowledge.
#pragma once

#include <cstdint>

namespace u3v_protocol {

enum GenCpStatus : uint16_t {
    kStatusSuccess = 0x0000,
    kStatusNotImplemented = 0x8001,
    kStatusInvalidParameter = 0x8002,
    kStatusInvalidAddress = 0x8003,
    kStatusWriteProtect = 0x8004,
    kStatusBadAlignment = 0x8005,
    kStatusAccessDenied = 0x8006,
    kStatusBusy = 0x8007,
};

}  // namespace u3v_protocol
