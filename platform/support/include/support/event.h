// A manual-reset event: stays signalled until Reset, wakes every waiter.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ombrix {

class ManualResetEvent {
public:
    explicit ManualResetEvent(bool initiallySet = false) : m_set(initiallySet) {}

    void Set();
    void Reset();
    bool IsSet() const;
    // Waits without limit.
    void Wait();
    // Waits at most timeoutMs (measured on the steady clock); true when signalled.
    bool WaitFor(uint64_t timeoutMs);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_set;
};

}  // namespace ombrix
