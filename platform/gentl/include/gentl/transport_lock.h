// "TLParamsLocked": a GenICam consumer sets it to 1 before it starts a camera
// and to 0 after it stopped it, and the camera's description then keeps the
// features that shape the payload (Width, Height, PixelFormat, ...) read-only,
// so that frames stay the size the stream's buffers were made for.
#pragma once

#include "GenApi/GenApi.h"

namespace gentl {

inline constexpr const char* kTransportLockFeature = "TLParamsLocked";

// Writes the lock when the camera's description has it; a camera without it is
// left alone. GenApi exceptions and port failures reach the caller.
// `Map` is a node map or a node map reference.
template <class Map>
void SetTransportLock(const Map& camera, bool locked) {
    GenApi::CIntegerPtr lock(camera.GetNode(kTransportLockFeature));
    if (lock) lock->SetValue(locked ? 1 : 0, true);
}

}  // namespace gentl
