/*
 * Hands one job at a time to a worker thread while the calling thread sits in a nested event loop.
 * Run stores the job in m_job, Serve executes it outside the lock and sets m_done, and a queued
 * quit ends the loop. m_mutex guards m_job, m_done and m_stop; m_busy and m_waiting have no lock
 * and belong to the window's thread. Actions given to WhenIdle meanwhile are posted once the job
 * has ended.
 */
#include "serial_exchange.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace ombrix::clviewer {

SerialExchange::SerialExchange() : m_thread([this] { Serve(); }) {}

SerialExchange::~SerialExchange() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void SerialExchange::Serve() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // m_done keeps a finished job from running again before Run clears m_job.
        m_wake.wait(lock, [this] { return m_stop || (m_job && !m_done); });
        if (m_stop) return;
        const std::function<void()> job = m_job;
        lock.unlock();
        job();
        lock.lock();
        m_done = true;
        m_wake.notify_all();
    }
}

void SerialExchange::Run(const std::function<void()>& job) {
    // A timer served by the nested loop below can get here while a job runs.
    if (m_busy) throw RUNTIME_EXCEPTION("Another exchange with the camera is in progress");
    if (!QCoreApplication::instance()) {
        job();
        return;
    }
    m_busy = true;
    std::exception_ptr failure;
    QEventLoop loop;
    {
        std::lock_guard lock(m_mutex);
        m_done = false;
        m_job = [&] {
            try {
                job();
            } catch (...) {
                // An exception leaving the thread would end the program, so it is carried over to
                // Run's caller.
                failure = std::current_exception();
            }
            // Queued, so the quit of a job that ends before exec starts is not lost.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        };
    }
    m_wake.notify_all();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    {
        // The thread may still be inside the call that woke the loop.
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return m_done; });
        m_job = nullptr;
    }
    // Cleared before the rethrow, so a failed job leaves neither the exchange busy nor the waiting
    // actions stuck.
    m_busy = false;
    PostWaiting();
    if (failure) std::rethrow_exception(failure);
}

void SerialExchange::WhenIdle(QObject* context, std::function<void()> action) {
    if (!m_busy) return action();
    m_waiting.emplace_back(context, std::move(action));
}

// The caller of the job that just ended is still on the stack: the waiting
// actions run from the event loop, each asking again in case a job runs then.
void SerialExchange::PostWaiting() {
    // The list is emptied first; an action that finds a job running is added to the fresh one.
    for (auto& [context, action] : std::exchange(m_waiting, {})) {
        if (!context) continue;
        QMetaObject::invokeMethod(
            context.data(),
            [this, alive = std::weak_ptr<int>(m_alive), context = context, action = std::move(action)] {
                if (!alive.expired()) WhenIdle(context.data(), action);
            },
            Qt::QueuedConnection);
    }
}

void ExchangePort::Read(void* buffer, int64_t address, int64_t length) {
    m_exchange.Run([&] { m_port.Read(buffer, address, length); });
}

void ExchangePort::Write(const void* buffer, int64_t address, int64_t length) {
    m_exchange.Run([&] { m_port.Write(buffer, address, length); });
}

}  // namespace ombrix::clviewer
