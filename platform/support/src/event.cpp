/*
 * Keeps a flag under a mutex with a condition variable, so a Set lets all waiters through and
 * lasts until Reset.
 */
#include "support/event.h"

namespace ombrix {

void ManualResetEvent::Set() {
    {
        std::lock_guard lock(m_mutex);
        m_set = true;
    }
    m_cond.notify_all();
}

void ManualResetEvent::Reset() {
    std::lock_guard lock(m_mutex);
    m_set = false;
}

bool ManualResetEvent::IsSet() const {
    std::lock_guard lock(m_mutex);
    return m_set;
}

void ManualResetEvent::Wait() {
    std::unique_lock lock(m_mutex);
    m_cond.wait(lock, [this] { return m_set; });
}

bool ManualResetEvent::WaitFor(uint64_t timeoutMs) {
    std::unique_lock lock(m_mutex);
    // Fixed once, so a spurious wakeup does not lengthen the wait; 0 only tests the flag.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return m_cond.wait_until(lock, deadline, [this] { return m_set; });
}

}  // namespace ombrix
