// The requests of an open, of a stream channel's opening and of an
// acquisition start: one the device leaves unanswered is asked again in
// later rounds, and the one that failed last is what a failure names.
#pragma once

#include "corvid/CorvidLib.h"
#include "gevproto/request_rounds.h"

#include <cstdint>

namespace corvid {

struct GevDevice;

class NamedRequests {
public:
    // failedLine starts the log line that names the request ending the work
    // (GEV_OPEN_FAILED_LINE and its kin).
    NamedRequests(GevDevice& device, const char* failedLine) : m_device(device), m_failedLine(failedLine) {}

    GevDevice& Device() { return m_device; }
    GevStatus ReadRegister(uint32_t address, uint32_t* value);
    GevStatus WriteRegister(uint32_t address, uint32_t value);
    GevStatus ReadMemory(uint32_t address, uint32_t size, void* data);

    // Reports the last request as the one that ended the work, and returns
    // the work's status.
    GevStatus Failed(GevStatus status);

private:
    template <class Attempt>
    GevStatus Ask(gevproto::Request request, Attempt attempt);

    GevDevice& m_device;
    const char* m_failedLine;
    gevproto::Request m_last{gevproto::RequestKind::ReadRegister, 0};
    GevStatus m_lastStatus = 0;
};

}  // namespace corvid
