/*
 * Queues device events under one mutex and runs the consumer's callback on a single worker thread
 * with that mutex released. Post wakes the worker through m_wake; the worker signals the end of
 * each delivery through m_idle, which SetCallback waits on.
 */
#include "event_relay.h"

namespace pelorn {

// Bounds the queue of a callback that cannot keep up; the oldest event goes.
constexpr size_t kMaxPendingEvents = 1024;

// Run starts at once, so m_thread has to stay the last member declared: the mutex, queue and flags
// then exist before the thread uses them.
EventRelay::EventRelay() : m_thread([this] { Run(); }) {}

EventRelay::~EventRelay() {
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        m_queue.clear();
        m_callback = nullptr;
    }
    m_wake.notify_all();
    m_thread.join();  // never destroyed from its own callback: the device closes on a consumer thread
}

void EventRelay::SetCallback(PelornDeviceEventCallback callback, void* context) {
    std::unique_lock lock(m_mutex);
    if (callback != m_callback || context != m_context) m_queue.clear();
    m_callback = callback;
    m_context = context;
    if (std::this_thread::get_id() != m_thread.get_id()) m_idle.wait(lock, [this] { return !m_delivering; });
}

void EventRelay::Post(const DeviceEvent& event) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_callback || m_quit) return;
        if (m_queue.size() >= kMaxPendingEvents) m_queue.pop_front();
        m_queue.push_back(event);
    }
    m_wake.notify_one();
}

void EventRelay::Run() {
    std::unique_lock lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_quit || !m_queue.empty(); });
        if (m_quit) return;
        const DeviceEvent event = m_queue.front();
        m_queue.pop_front();
        const PelornDeviceEventCallback callback = m_callback;
        void* const context = m_context;
        if (!callback) continue;
        m_delivering = true;
        // Released so that the callback can itself call Post or SetCallback without deadlock.
        lock.unlock();
        callback(event.id, event.reserved1, event.reserved2, event.dataLow, event.dataHigh, context);
        lock.lock();
        m_delivering = false;
        m_idle.notify_all();
    }
}

}  // namespace pelorn
