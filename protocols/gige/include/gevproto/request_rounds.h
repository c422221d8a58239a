// A request that a device left unanswered, asked again in later rounds.
//
// Each round is one whole exchange with the control channel's own time-out
// and retries; between rounds the requester pauses, so that a burst of
// losses on the link passes. A repeated write carries the same value, and
// the device answers each round as a request of its own, so every request
// may be asked again.
#pragma once

#include <chrono>
#include <thread>

namespace gevproto {

template <class Request, class Unanswered>
auto InRounds(int rounds, std::chrono::milliseconds pause, Request request, Unanswered unanswered) {
    auto result = request();
    for (int round = 1; round < rounds && unanswered(result); ++round) {
        std::this_thread::sleep_for(pause);
        result = request();
    }
    return result;
}

}  // namespace gevproto
