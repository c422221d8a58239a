// Base of the event and stream interfaces: one worker thread that signals its
// done event as its last action.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <thread>

#include "support/event.h"

namespace kavrel {

class CThread {
public:
    virtual ~CThread() { StopWait(); }

    void Start() {
        StopWait();
        m_done.Reset();
        m_thread = std::thread([this] {
            ThreadProc();
            m_done.Set();
        });
        // Time-critical where the process may raise it; otherwise it runs at normal priority.
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        pthread_setschedparam(m_thread.native_handle(), SCHED_FIFO, &param);
    }

    // Waits for the thread without a time limit.
    void StopWait() {
        if (m_thread.joinable()) m_thread.join();
    }

    bool Running() const { return m_thread.joinable() && !m_done.IsSet(); }

protected:
    virtual void ThreadProc() = 0;

private:
    std::thread m_thread;
    ombrix::ManualResetEvent m_done;
};

}  // namespace kavrel
