// Waiting in tests for something another thread or process does.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace ombrix::waits {

// Asks `done` until it holds; false when the limit passed first. The limit
// only ends a test whose subject hangs: the wait is for the event, so choose
// it long enough for a loaded machine. Between asks the thread sleeps `poll`.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                      std::chrono::milliseconds poll = std::chrono::milliseconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

// The same, with `between` run before each sleep: a test whose subject needs
// the test's own thread to move (an event loop) lets it take a turn there.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                      const std::function<void()>& between,
                      std::chrono::milliseconds poll = std::chrono::milliseconds(5)) {
    return WaitUntil([&] {
        if (done()) return true;
        between();
        return false;
    }, limit, poll);
}

}  // namespace ombrix::waits
