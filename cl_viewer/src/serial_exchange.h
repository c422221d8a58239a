// The serial exchanges with the camera run on a thread of their own. The
// window's thread waits for each one in an event loop of its own, so it keeps
// painting and running its timers while a camera that stopped answering
// times out. Input from the person waits until the exchange ends: no click
// reaches the node map or the port in the middle of an exchange.
#pragma once

#include "GenApi/GenApi.h"

#include <QPointer>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace ombrix::clviewer {

class SerialExchange {
public:
    SerialExchange();
    ~SerialExchange();
    SerialExchange(const SerialExchange&) = delete;
    SerialExchange& operator=(const SerialExchange&) = delete;

    // Runs the job on the exchange thread and returns when it ended,
    // rethrowing what it threw. Without an application object it runs in place.
    // A job asked for while another one runs is refused with an exception.
    void Run(const std::function<void()>& job);
    // True while the window's thread waits for a job.
    bool Busy() const { return m_busy; }
    // Runs the action now when no job runs, else from the window's event loop
    // once none does (in the order asked); dropped when the context is gone.
    // Whatever may start an exchange from an event goes through here, so no
    // exchange starts while another one's caller is still in the node map.
    void WhenIdle(QObject* context, std::function<void()> action);

private:
    void Serve();
    void PostWaiting();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::function<void()> m_job;  // set by Run, cleared by the thread when the job is done
    bool m_done = false;
    bool m_stop = false;
    bool m_busy = false;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> m_waiting;
    std::shared_ptr<int> m_alive = std::make_shared<int>();  // posted actions check it before they use this
    std::thread m_thread;
};

// The node map's port: every read and write goes through the exchange thread.
class ExchangePort : public GenApi::IPort {
public:
    ExchangePort(GenApi::IPort& port, SerialExchange& exchange) : m_port(port), m_exchange(exchange) {}
    void Read(void* buffer, int64_t address, int64_t length) override;
    void Write(const void* buffer, int64_t address, int64_t length) override;
    GenApi::EAccessMode GetAccessMode() const override { return m_port.GetAccessMode(); }

private:
    GenApi::IPort& m_port;
    SerialExchange& m_exchange;
};

}  // namespace ombrix::clviewer
