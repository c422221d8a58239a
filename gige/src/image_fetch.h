// Handing finished images to the caller: by copy or in place.
#pragma once

#include "device.h"

#include <cstddef>

namespace corvid {

// The next image copied into dest of capacity bytes (at least the payload size).
GevStatus FetchCopy(GevDevice& device, GevImageHeader* header, uint8_t* dest, size_t capacity, int32_t* size);
GevStatus FetchInPlace(GevDevice& device, GevImageHeader* header, uint8_t* index);
GevStatus QueueInPlace(GevDevice& device, uint8_t index);

}  // namespace corvid
