// GVCP exchanges of an opened device: registers, memory, packet resend.
#pragma once

#include "device.h"

namespace corvid {

constexpr uint8_t kMaxReadRegisters = 134;
constexpr uint8_t kMaxWritePairs = 67;
constexpr uint32_t kMemoryChunk = 536;

// The id of the next command: 1 to 65535, never 0.
uint16_t TakeRequestId(GevDevice& device);

// Register and memory access with the checks of the exports (connection
// state, monitor mode, capability) but without the device-number check.
GevStatus ReadRegisters(GevDevice& device, uint32_t address, uint8_t count, uint32_t* values);
GevStatus WriteRegisters(GevDevice& device, uint32_t address, uint8_t count, const uint32_t* values);
GevStatus ReadRegister(GevDevice& device, uint32_t address, uint32_t* value);
GevStatus WriteRegister(GevDevice& device, uint32_t address, uint32_t value);
GevStatus ReadMemory(GevDevice& device, uint32_t address, uint32_t size, void* data);
GevStatus WriteMemory(GevDevice& device, uint32_t address, uint32_t size, const void* data);
GevStatus SendPacketResend(GevDevice& device, uint16_t channel, uint64_t blockId, uint32_t first, uint32_t last);

}  // namespace corvid
