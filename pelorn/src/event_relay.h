// Hands device events to the consumer's callback on a thread of the library,
// so that a slow callback never stalls the transport that received the event.
// Once SetCallback returns, the previous callback neither runs nor is due.
#pragma once

#include "pelorn/Pelorn40.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace pelorn {

struct DeviceEvent {
    uint32_t id = 0;
    uint32_t reserved1 = 0;
    uint32_t reserved2 = 0;
    uint32_t dataLow = 0;
    uint32_t dataHigh = 0;
};

class EventRelay {
public:
    EventRelay();
    ~EventRelay();
    EventRelay(const EventRelay&) = delete;
    EventRelay& operator=(const EventRelay&) = delete;

    // Replaces the callback; pending events are dropped with the old one.
    // Waits for a delivery in progress unless called from within it.
    void SetCallback(PelornDeviceEventCallback callback, void* context);
    // Queues an event for the current callback; without one it is dropped.
    void Post(const DeviceEvent& event);

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<DeviceEvent> m_queue;
    PelornDeviceEventCallback m_callback = nullptr;
    void* m_context = nullptr;
    bool m_delivering = false;
    bool m_quit = false;
    std::thread m_thread;
};

}  // namespace pelorn
