// Every export runs its work through these, so that no exception crosses the
// C boundary and every device number is checked the same way.
#pragma once

#include "device.h"

#include <new>
#include <system_error>

namespace corvid {

template <class Work>
GevStatus Guarded(Work&& work) noexcept {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return GEV_STATUS_MEMORY;
    } catch (const std::system_error&) {
        return GEV_STATUS_THREAD;
    } catch (...) {
        return GEV_STATUS_NOT_SUPPORTED;
    }
}

template <class Work>
GevStatus WithDevice(uint8_t number, Work&& work) noexcept {
    return Guarded([&]() -> GevStatus {
        DevicePtr device = FindDevice(number);
        if (!device) return GEV_STATUS_NOT_OPEN;
        return work(*device);
    });
}

}  // namespace corvid

#define CORVID_EXPORT extern "C" __attribute__((visibility("default")))
