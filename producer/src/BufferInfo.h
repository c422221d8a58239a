// One announced buffer of a data stream.
#pragma once

#include "ModuleBase.h"

#include <atomic>
#include <cstdint>

namespace GenICam::Client {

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
    void GetInfo(BUFFER_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) const;

    void* Memory() const { return m_memory; }
    uint64_t Size() const { return m_size; }
    void* User() const { return m_user; }

    // Marks; written under the stream's queue locks, read without them.
    std::atomic<bool> queued{false};
    std::atomic<bool> newData{false};
    std::atomic<bool> awaitingDelivery{false};

private:
    void* m_memory;
    uint64_t m_size;
    void* m_user;
    bool m_ownsMemory;
    uint32_t m_urlNumber = 0;
};

}  // namespace GenICam::Client
