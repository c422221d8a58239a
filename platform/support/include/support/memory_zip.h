// Reading a zip archive held in memory through minizip.
#pragma once

#include <cstddef>
#include <cstdint>

#include <unzip.h>

namespace ombrix {

// The bytes minizip reads; must outlive the archive handle.
struct MemoryZipSource {
    const uint8_t* data;
    size_t size;
    uint64_t position = 0;
};

// Opens the archive in source; null when it is not a readable zip. Close with unzClose.
unzFile OpenZipInMemory(MemoryZipSource& source);

}  // namespace ombrix
