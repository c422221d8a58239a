// How much host memory one GigE Vision stream may commit, whatever sizes the
// camera announces, and the smallest packet payload a stream accepts.
#pragma once

#include <cstdint>

namespace gevproto {

// Environment variable holding the limit in bytes.
constexpr const char* kStreamMemoryLimitVariable = "OMBRIX_GEV_STREAM_MEMORY_LIMIT";
constexpr uint64_t kDefaultStreamMemoryLimit = uint64_t(1) << 30;

// Payload bytes per packet below which a stream is refused: packet tables
// would then outweigh the image.
constexpr uint32_t kMinPacketPayload = 64;

// The limit in force: the variable when it holds a positive number, else the default.
uint64_t StreamMemoryLimit();

}  // namespace gevproto
