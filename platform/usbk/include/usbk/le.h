// Little-endian field access for USB packets and register values.
#pragma once

#include <cstdint>
#include <cstring>

namespace usbk::le {

// Builds the value byte by byte, lowest address first, so p needs no alignment and the host's byte
// order does not matter: bytes 34 12 give 0x1234. The caller must provide sizeof(T) readable
// bytes.
template <typename T>
inline T Get(const uint8_t* p) {
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
    return value;
}

template <typename T>
inline void Put(uint8_t* p, T value) {
    // Widening to 64 bits first keeps each shift within the type's width for every field size used
    // here.
    for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}

inline uint16_t Get16(const uint8_t* p) { return Get<uint16_t>(p); }
inline uint32_t Get32(const uint8_t* p) { return Get<uint32_t>(p); }
inline uint64_t Get64(const uint8_t* p) { return Get<uint64_t>(p); }
inline void Put16(uint8_t* p, uint16_t v) { Put(p, v); }
inline void Put32(uint8_t* p, uint32_t v) { Put(p, v); }
inline void Put64(uint8_t* p, uint64_t v) { Put(p, v); }

}  // namespace usbk::le
