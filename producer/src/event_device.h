// Event objects handed out by GCRegisterEvent: the queue events (remote
// device, error) and the base that the data stream's new-buffer event shares.
#pragma once

#include "GenTL/GenTL.h"
#include "module_base.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace GenICam::Client {

// Waits on `cond` until `ready` holds or `timeoutMs` has passed on the steady
// clock; an all-ones time-out waits without limit. Spurious wake-ups only
// loop. True when `ready` holds.
template <typename Ready>
bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cond, uint64_t timeoutMs, Ready ready) {
    constexpr uint64_t kLongestTimed = uint64_t{1} << 40;  // about 35 years
    if (timeoutMs == GENTL_INFINITE || timeoutMs >= kLongestTimed) {
        cond.wait(lock, ready);
        return true;
    }
    return cond.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs), ready);
}

class CEventObj {
public:
    CEventObj();
    virtual ~CEventObj();
    CEventObj(const CEventObj&) = delete;
    CEventObj& operator=(const CEventObj&) = delete;

    // 0 or a negative GenTL code; failures otherwise throw.
    virtual GC_ERROR GetData(void* buffer, size_t* size, uint64_t timeoutMs) = 0;
    virtual void GetInfo(EVENT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) = 0;
    virtual void GetDataInfo(const void* data, size_t dataSize, EVENT_DATA_INFO_CMD command, INFO_DATATYPE* type,
                             void* buffer, size_t* size) = 0;
    virtual void Flush() = 0;
    // Ends a wait under way with "Wait terminated."; with none under way, the
    // next one: a consumer kills after its stop, and its thread may be between
    // two waits then.
    virtual void Kill();
    // The owner is going: wake every waiter for good.
    virtual void AbortWaits();
    // Called by the owner before it destroys the event.
    void Retire() { RetireEventObject(this); }

    void* Handle() { return this; }

protected:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_closing = false;  // guarded by m_mutex
    bool m_kill = false;     // guarded by m_mutex; cleared by the wait it ends
};

// What EventGetInfo answers of an event, with the standard's types.
struct EventFacts {
    EVENT_TYPE eventType;
    size_t inQueue;
    uint64_t fired;
    size_t sizeMax;
    size_t dataSizeMax;
};
void AnswerEventInfo(EVENT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size,
                     const EventFacts& facts);

// One remote-device event as queued on the port's event.
struct DevEventEntry {
    uint32_t eventId = 0;
    uint32_t secondWord = 0;
    std::string text;
    uint64_t value1 = 0;
    uint64_t value2 = 0;

    size_t NeededSize() const { return text.size() + 5; }
    // The 24-byte record, cut to the caller's size; the size reported is text length + 25.
    void CopyEventData(void* buffer, size_t* size) const;
};

// No code path creates one: the error events stay empty.
struct ErrorEventEntry {
    size_t NeededSize() const { return 1; }
    void CopyEventData(void*, size_t*) const {}
};

template <typename Entry>
class CEventQueue : public CEventObj {
public:
    GC_ERROR GetData(void* buffer, size_t* size, uint64_t timeoutMs) override;
    void Flush() override {
        std::lock_guard lock(m_mutex);
        m_queue.clear();
    }
    void QueueEntry(std::shared_ptr<Entry> entry) {
        if (!m_registered) return;
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(entry));
        }
        m_cond.notify_one();
    }
    void Register() { m_registered = true; }
    void Unregister() { m_registered = false; }
    size_t QueueLength() {
        std::lock_guard lock(m_mutex);
        return m_queue.size();
    }

protected:
    virtual bool TimeoutIsSuccess() const { return false; }

private:
    std::deque<std::shared_ptr<Entry>> m_queue;
    std::atomic<bool> m_registered{false};
};

class CEventDevice : public CEventQueue<DevEventEntry> {
public:
    // The remote port's form answers a wait that times out with success and
    // the event id as INT32, which our consumers rely on; the device
    // handle's form answers as the standard has it (a time-out code, the id
    // as hexadecimal text).
    explicit CEventDevice(bool standardForm = false);
    void GetInfo(EVENT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) override;
    void GetDataInfo(const void* data, size_t dataSize, EVENT_DATA_INFO_CMD command, INFO_DATATYPE* type,
                     void* buffer, size_t* size) override;
    void FireEntry(std::shared_ptr<DevEventEntry> entry) {
        ++m_fired;
        QueueEntry(std::move(entry));
    }

protected:
    bool TimeoutIsSuccess() const override { return !m_standardForm; }

private:
    static constexpr size_t kRecordSize = 24;
    std::atomic<uint16_t> m_fired{0};
    const bool m_standardForm;
};

class CEventError : public CEventQueue<ErrorEventEntry> {
public:
    void GetInfo(EVENT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) override;
    void GetDataInfo(const void* data, size_t dataSize, EVENT_DATA_INFO_CMD command, INFO_DATATYPE* type,
                     void* buffer, size_t* size) override;
};

}  // namespace GenICam::Client
