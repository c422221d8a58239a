/*
 * Lets a consumer wait for queued event records, take them out and decode them. QueueEntry adds an
 * entry and wakes a waiter; GetData waits under the same mutex, copies the front entry into the
 * caller's buffer and only then removes it. Kill and AbortWaits end waits through flags that
 * GetData tests before the queue. GetDataInfo works on the caller's copy of a record, so the byte
 * layout written by CopyEventData and the offsets read there must change together.
 */
#include "event_device.h"

#include "error_reporting.h"
#include "exceptions.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace GenICam::Client {

CEventObj::CEventObj() { RegisterEventObject(this); }

CEventObj::~CEventObj() { RetireEventObject(this); }

void CEventObj::AbortWaits() {
    {
        // Set under the lock, or a waiter that has just found nothing to do could miss the
        // notification. GetData never clears m_closing, so later waits fail too.
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_cond.notify_all();
}

void CEventObj::Kill() {
    {
        std::lock_guard lock(m_mutex);
        // The first wait to see the flag clears it; a second waiter woken with it sleeps on if the
        // queue is still empty.
        m_kill = true;
    }
    m_cond.notify_all();
}

void AnswerEventInfo(EVENT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size,
                     const EventFacts& facts) {
    switch (command) {
    case EVENT_EVENT_TYPE: return CopyInfoInt32(buffer, size, type, facts.eventType);
    case EVENT_NUM_IN_QUEUE: return CopyInfo<size_t>(buffer, size, type, INFO_DATATYPE_SIZET, facts.inQueue);
    case EVENT_NUM_FIRED: return CopyInfo<uint64_t>(buffer, size, type, INFO_DATATYPE_UINT64, facts.fired);
    case EVENT_SIZE_MAX: return CopyInfo<size_t>(buffer, size, type, INFO_DATATYPE_SIZET, facts.sizeMax);
    case EVENT_INFO_DATA_SIZE_MAX: return CopyInfo<size_t>(buffer, size, type, INFO_DATATYPE_SIZET, facts.dataSizeMax);
    default: throw implementation_error(FormatText("Invalid event info command %d", static_cast<int>(command)));
    }
}

void DevEventEntry::CopyEventData(void* buffer, size_t* size) const {
    if (!buffer) throw unspecified_error("Invalid buffer");
    if (*size < NeededSize()) throw unspecified_error("Invalid buffer Size");
    // Packed field by field: the id at 0, the second word at 4, the two 64-bit values at 8 and 16.
    uint8_t record[24];
    std::memcpy(record, &eventId, 4);
    std::memcpy(record + 4, &secondWord, 4);
    std::memcpy(record + 8, &value1, 8);
    std::memcpy(record + 16, &value2, 8);
    std::memcpy(buffer, record, std::min(*size, sizeof record));
    *size = text.size() + 25;
}

template <typename Entry>
GC_ERROR CEventQueue<Entry>::GetData(void* buffer, size_t* size, uint64_t timeoutMs) {
    if (!size) throw unspecified_error("Invalid Size");
    std::unique_lock lock(m_mutex);
    if (!WaitFor(lock, m_cond, timeoutMs, [this] { return m_closing || m_kill || !m_queue.empty(); }))
        return TimeoutIsSuccess() ? GC_ERR_SUCCESS : GC_ERR_TIMEOUT;  // success: nothing copied
    // Tested before the queue, so a kill wins over waiting entries, which stay for the next call.
    if (m_closing || m_kill) {
        m_kill = false;
        throw abort_error("Wait terminated.");
    }
    const Entry& entry = *m_queue.front();
    // A size query waits like a read but leaves the entry queued.
    if (*size == 0) {
        *size = entry.NeededSize();
        return GC_ERR_SUCCESS;
    }
    if (*size < entry.NeededSize()) throw unspecified_error("Buffer too small");
    entry.CopyEventData(buffer, size);
    // Last, since entry refers into the queue and a copy that throws must leave the record there.
    m_queue.pop_front();
    return GC_ERR_SUCCESS;
}

// The body of GetData is visible only in this file, so other files link to these instantiations; a
// new entry type needs its own line.
template class CEventQueue<DevEventEntry>;
template class CEventQueue<ErrorEventEntry>;

CEventDevice::CEventDevice(bool standardForm) : m_standardForm(standardForm) {}

void CEventDevice::GetInfo(EVENT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) {
    AnswerEventInfo(command, type, buffer, size,
                    {EVENT_REMOTE_DEVICE, QueueLength(), m_fired.load(), kRecordSize, kRecordSize});
}

void CEventDevice::GetDataInfo(const void* data, size_t dataSize, EVENT_DATA_INFO_CMD command, INFO_DATATYPE* type,
                               void* buffer, size_t* size) {
    if (!data) throw invalid_parameter_error("Invalid buffer handle");
    if (dataSize < kRecordSize) throw invalid_parameter_error("In buffer too small");
    uint32_t eventId = 0;
    std::memcpy(&eventId, data, sizeof eventId);
    switch (command) {
    case EVENT_DATA_ID:
        // An id of 156 gives the text "9C" here and the INT32 156 in the other form.
        if (m_standardForm) return CopyInfoText(buffer, size, type, FormatText("%X", eventId));
        return CopyInfoValue(buffer, size, type, INFO_DATATYPE_INT32, data, 4);
    case EVENT_DATA_VALUE:  // the event's data: its first 64-bit value
        return CopyInfoValue(buffer, size, type, INFO_DATATYPE_BUFFER, static_cast<const uint8_t*>(data) + 8, 8);
    case EVENT_DATA_NUMID: return CopyInfo<uint64_t>(buffer, size, type, INFO_DATATYPE_UINT64, eventId);
    default:
        throw implementation_error(FormatText("Invalid Event Data Info ID %d", static_cast<int>(command)));
    }
}

void CEventError::GetInfo(EVENT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) {
    // The size 1 matches ErrorEventEntry::NeededSize; no firings are counted, hence the constant
    // 0.
    AnswerEventInfo(command, type, buffer, size, {EVENT_ERROR, QueueLength(), 0, 1, 1});
}

void CEventError::GetDataInfo(const void*, size_t, EVENT_DATA_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
    throw not_available_error("The error event carries no data");
}

}  // namespace GenICam::Client
