// How much host memory one image stream may commit, whatever size the camera
// asks for: the buffers announced on the stream and the system library's own
// ring together, on every transport. The producer refuses an announcement
// past it, the system library a start, and the consumers a camera before
// they allocate anything.
#pragma once

#include <cstdint>
#include <string>

namespace ombrix {

// Environment variable holding the limit in bytes. The earlier name, from
// when only GigE Vision streams had a limit, counts when this one is unset.
constexpr const char* kStreamMemoryLimitVariable = "OMBRIX_STREAM_MEMORY_LIMIT";
constexpr const char* kEarlierStreamMemoryLimitVariable = "OMBRIX_GEV_STREAM_MEMORY_LIMIT";
constexpr uint64_t kDefaultStreamMemoryLimit = uint64_t(1) << 30;

// The limit in force: the variable when it holds a positive number, else the default.
uint64_t StreamMemoryLimit();

// Whether `count` more blocks of `size` bytes on top of `committed` bytes
// stay within the limit; no product or sum wraps.
bool FitsStreamMemory(uint64_t committed, uint64_t count, uint64_t size);

// What a consumer says when it refuses a camera whose frames of `size`
// bytes, `count` at a time, would pass the limit.
std::string StreamMemoryRefusal(uint64_t count, uint64_t size);

}  // namespace ombrix
