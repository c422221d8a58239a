// The smallest packet payload a GigE Vision stream accepts. How much memory
// a stream may commit is one rule for every transport (support/stream_memory.h).
#pragma once

#include <cstdint>

namespace gevproto {

// Payload bytes per packet below which a stream is refused: packet tables
// would then outweigh the image.
constexpr uint32_t kMinPacketPayload = 64;

}  // namespace gevproto
