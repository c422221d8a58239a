// The requests an open makes: one the device leaves unanswered is asked
// again in later rounds, and the one that failed last is what a failed open
// names.
#pragma once

#include "corvid/CorvidLib.h"

#include <cstdint>

namespace corvid {

struct GevDevice;

class OpenRequests {
public:
    explicit OpenRequests(GevDevice& device) : m_device(device) {}

    GevDevice& Device() { return m_device; }
    GevStatus ReadRegister(uint32_t address, uint32_t* value);
    GevStatus WriteRegister(uint32_t address, uint32_t value);
    GevStatus ReadMemory(uint32_t address, uint32_t size, void* data);

    // Reports the last request as the one that ended the open, and returns
    // the open's status.
    GevStatus Failed(GevStatus openStatus);

private:
    enum class Kind { ReadRegister, WriteRegister, ReadMemory };
    template <class Request>
    GevStatus Ask(Kind kind, uint32_t address, Request request);

    GevDevice& m_device;
    Kind m_lastKind = Kind::ReadRegister;
    uint32_t m_lastAddress = 0;
    GevStatus m_lastStatus = 0;
};

}  // namespace corvid
