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
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_cond.notify_all();
}

void DevEventEntry::CopyEventData(void* buffer, size_t* size) const {
    if (!buffer) throw unspecified_error("Invalid buffer");
    if (*size < NeededSize()) throw unspecified_error("Invalid buffer Size");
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
    if (!WaitFor(lock, m_cond, timeoutMs, [this] { return m_closing || !m_queue.empty(); }))
        return GC_ERR_SUCCESS;  // a time-out is success with nothing copied
    if (m_closing) throw abort_error("Wait terminated.");
    const Entry& entry = *m_queue.front();
    if (*size == 0) {
        *size = entry.NeededSize();
        return GC_ERR_SUCCESS;
    }
    if (*size < entry.NeededSize()) throw unspecified_error("Buffer too small");
    entry.CopyEventData(buffer, size);
    m_queue.pop_front();
    return GC_ERR_SUCCESS;
}

template class CEventQueue<DevEventEntry>;
template class CEventQueue<ErrorEventEntry>;

void CEventDevice::GetInfo(EVENT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) {
    if (!buffer) throw unspecified_error("Invalid buffer handle");
    if (!size) throw unspecified_error("Invalid Size");
    int64_t value;
    INFO_DATATYPE dataType = INFO_DATATYPE_INT32;
    size_t width = 8;
    switch (command) {
    case EVENT_EVENT_TYPE: value = EVENT_REMOTE_DEVICE; width = 4; break;
    case EVENT_NUM_IN_QUEUE: value = static_cast<int64_t>(QueueLength()); break;
    case EVENT_NUM_FIRED: value = m_fired.load(); break;
    case EVENT_SIZE_MAX:
    case EVENT_INFO_DATA_SIZE_MAX: value = 24; dataType = INFO_DATATYPE_UINT32; break;
    default: return;
    }
    if (*size < width) {
        *size = width;
        throw unspecified_error("In buffer too small");
    }
    CopyInfoValue(buffer, size, type, dataType, &value, width);  // little endian: low bytes first
}

void CEventDevice::GetDataInfo(const void* data, size_t dataSize, EVENT_DATA_INFO_CMD command, INFO_DATATYPE* type,
                               void* buffer, size_t* size) {
    if (!data || !buffer) throw unspecified_error("Invalid buffer handle");
    if (!size) throw unspecified_error("Invalid Size");
    if (dataSize < 24) throw unspecified_error("In buffer too small");
    if (command != EVENT_DATA_ID)
        throw unspecified_error(FormatText("Invalid Event Data Info ID %d", static_cast<int>(command)));
    if (*size < 4) {
        *size = 4;
        throw unspecified_error("In buffer too small");
    }
    CopyInfoValue(buffer, size, type, INFO_DATATYPE_INT32, data, 4);
}

void CEventError::GetInfo(EVENT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) {
    if (command == EVENT_NUM_IN_QUEUE) CopyInfoInt32(buffer, size, type, static_cast<int32_t>(QueueLength()));
}

void CEventError::GetDataInfo(const void*, size_t, EVENT_DATA_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
    throw unspecified_error("Invalid Parameter");
}

}  // namespace GenICam::Client
