// One announced buffer of a data stream.
#pragma once

#include "module_base.h"
#include "pelorn/Pelorn40.h"

#include <cstdint>
#include <optional>

namespace GenICam::Client {

// Where an announced buffer is. Changed only under its stream's lock.
enum class BufferState {
    Announced,  // in no queue, no new data
    Queued,     // in the input queue
    Filling,    // taken by the acquisition thread, in neither queue
    Ready,      // filled, in the output queue
    Flushed,    // moved to the output queue by a flush, not filled
    Delivered,  // handed to the consumer by the new-buffer event, filled or flushed
};

class CBufferInfo : public CPortWithoutRegisters {
public:
    // Uses the caller's memory, which stays the caller's.
    CBufferInfo(void* memory, uint64_t size, void* user);
    // Allocates `size` bytes and owns them; a failed allocation throws "Invalid Memory Buffer".
    CBufferInfo(uint64_t size, void* user);
    ~CBufferInfo() override;

    void GetPortURL(char* buffer, size_t* size) override;
    void GetPortInfo(PORT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) override;
    void GetPortURLInfo(uint32_t index, URL_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                        size_t* size) override;
    CEventObj* RegisterEvent(EVENT_TYPE type) override;
    void UnregisterEvent(EVENT_TYPE type) override;

    void* GetBase() const;
    // Under the stream's lock: the marks come from the state.
    void GetInfo(BUFFER_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) const;
    // The one part of the buffer: its image, as the frame's infos describe it.
    void GetPartInfo(uint32_t part, BUFFER_PART_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                     size_t* size) const;
    uint32_t NumParts() const { return 1; }

    // Under the stream's lock: what the transport said of the image that
    // filled the buffer; none while it waits to be filled.
    std::optional<pelorn::FrameInfo> frame;

    void* Memory() const { return m_memory; }
    uint64_t Size() const { return m_size; }
    void* User() const { return m_user; }
    bool OwnsMemory() const { return m_ownsMemory; }

    BufferState state = BufferState::Announced;  // the stream's lock
    bool IsQueued() const { return state == BufferState::Queued || state == BufferState::Filling; }
    // Only an image is new data: a buffer flushed to the output queue holds none, handed out or not.
    bool HasNewData() const {
        return (state == BufferState::Ready || state == BufferState::Delivered) && frame.has_value();
    }
    bool AwaitsDelivery() const { return state == BufferState::Ready || state == BufferState::Flushed; }

private:
    void* m_memory;
    uint64_t m_size;
    void* m_user;
    bool m_ownsMemory;
};

}  // namespace GenICam::Client
