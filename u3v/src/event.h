// The event interface: the camera's asynchronous events, handed to the
// caller's callback from a thread of its own.
#pragma once

#include <atomic>

#include "device.h"
#include "support/event.h"
#include "thread.h"

namespace kavrel {

class U3vEvent final : public CThread {
public:
    U3vEvent(U3vDevice* device, U3vControl* control) : m_device(device), m_control(control) {}
    ~U3vEvent() override { Close(); }

    U3vStatus Open(U3V_EventCallback callback, uint32_t timeoutMs, void* user);
    void Close();
    U3vStatus Test();

private:
    void ThreadProc() override;

    U3vDevice* m_device;
    U3vControl* m_control;
    bool m_open = false;
    std::atomic<bool> m_stop{true};
    uint32_t m_timeoutMs = 200;
    uint64_t m_eirm = 0;
    uint32_t m_eirmLength = 0;
    uint32_t m_maxTransfer = 0;
    U3V_EventCallback m_callback = nullptr;
    void* m_user = nullptr;
    ombrix::ManualResetEvent m_stopEvent;
};

}  // namespace kavrel
