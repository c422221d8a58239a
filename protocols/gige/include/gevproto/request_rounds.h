// A request that a device left unanswered, asked again in later rounds, and
// the words that name a request that failed.
//
// Each round is one whole exchange with the control channel's own time-out
// and retries; between rounds the requester pauses, so that a burst of
// losses on the link passes. A repeated write carries the same value, and
// the device answers each round as a request of its own, so every request
// may be asked again. Only a request left unanswered gets another round: an
// answer, a refusal too, ends it.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

namespace gevproto {

// Three rounds of the default retries leave a request that a link losing
// one packet in five each way defeats about once in ten thousand. A device
// not heard yet gets one round fewer, so that an absent one is not waited
// for much longer than a single round would.
constexpr int kRequestRounds = 3;
constexpr int kRequestRoundsUnheard = 2;

enum class RequestKind { ReadRegister, WriteRegister, ReadMemory };

struct Request {
    RequestKind kind;
    uint32_t address;
};

// "no answer to read register 0x00000938" for a request left unanswered,
// "write register 0x00000A00, status 8006" for one the device refused.
inline std::string FailedRequestText(Request request, uint16_t status, bool unanswered) {
    static constexpr const char* kNames[] = {"read register", "write register", "read memory"};
    const char* what = kNames[int(request.kind)];
    char text[64];
    if (unanswered)
        std::snprintf(text, sizeof text, "no answer to %s 0x%08X", what, unsigned(request.address));
    else
        std::snprintf(text, sizeof text, "%s 0x%08X, status %04X", what, unsigned(request.address), unsigned(status));
    return text;
}

// The pause is one command time-out: as long as one lost answer costs.
template <class Attempt, class Unanswered>
auto InRounds(int rounds, std::chrono::milliseconds pause, Attempt attempt, Unanswered unanswered) {
    auto result = attempt();
    for (int round = 1; round < rounds && unanswered(result); ++round) {
        std::this_thread::sleep_for(pause);
        result = attempt();
    }
    return result;
}

}  // namespace gevproto
