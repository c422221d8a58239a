// Words in a fake camera's memory, as the descriptions of the tests lay them out.
#pragma once

#include "fake_producer.h"

#include <cstdint>

namespace ombrix::panes::test {

inline void Store64(FakePort& port, uint64_t address, uint64_t value) {
    port.Store32(address, uint32_t(value));
    port.Store32(address + 4, uint32_t(value >> 32));
}

inline uint64_t Load64(const FakePort& port, uint64_t address) {
    return port.Load32(address) | uint64_t(port.Load32(address + 4)) << 32;
}

// An option word whose register is big-endian (true) or little-endian.
inline void StoreOption(FakePort& port, uint64_t address, uint32_t value, bool bigEndianRegister) {
    port.Store32(address, bigEndianRegister ? value : __builtin_bswap32(value));
}

}  // namespace ombrix::panes::test
