// The status a camera puts in an acknowledge: GenCP's list, which GigE Vision
// (GVCP) and USB3 Vision (UVCP) share number for number.
#pragma once

#include <cstdint>

namespace gencp {

enum Status : uint16_t {
    kStatusSuccess = 0x0000,
    kStatusNotImplemented = 0x8001,
    kStatusInvalidParameter = 0x8002,
    kStatusInvalidAddress = 0x8003,
    kStatusWriteProtect = 0x8004,
    kStatusBadAlignment = 0x8005,
    kStatusAccessDenied = 0x8006,
    kStatusBusy = 0x8007,
};

}  // namespace gencp
