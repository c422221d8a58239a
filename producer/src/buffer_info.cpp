#include "buffer_info.h"

#include "error_reporting.h"
#include "exceptions.h"

#include <cstdio>
#include <new>
#include <stdexcept>

namespace GenICam::Client {

CBufferInfo::CBufferInfo(void* memory, uint64_t size, void* user)
    : m_memory(memory), m_size(size), m_user(user), m_ownsMemory(false) {}

// Zeroed, so its pages are in place before the stream starts: otherwise the
// first frames at a camera's full rate wait for page faults and can be lost.
CBufferInfo::CBufferInfo(uint64_t size, void* user)
    : m_memory(size <= SIZE_MAX ? new (std::nothrow) uint8_t[size]() : nullptr),
      m_size(size),
      m_user(user),
      m_ownsMemory(true) {
    if (!m_memory) throw general_error("Invalid Memory Buffer");
}

CBufferInfo::~CBufferInfo() {
    if (m_ownsMemory) delete[] static_cast<uint8_t*>(m_memory);
}

void* CBufferInfo::GetBase() const {
    if (!m_memory) throw general_error("Invalid Memory Buffer");
    return m_memory;
}

void CBufferInfo::GetInfo(BUFFER_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) const {
    switch (command) {
    case BUFFER_INFO_BASE: return CopyInfo(buffer, size, type, INFO_DATATYPE_PTR, GetBase());
    case BUFFER_INFO_SIZE:
    case BUFFER_INFO_SIZE_FILLED: return CopyInfo(buffer, size, type, INFO_DATATYPE_SIZET, m_size);
    case BUFFER_INFO_USER_PTR: return CopyInfo(buffer, size, type, INFO_DATATYPE_PTR, m_user);
    case BUFFER_INFO_NEW_DATA: return CopyInfoBool(buffer, size, type, HasNewData());
    case BUFFER_INFO_IS_QUEUED: return CopyInfoBool(buffer, size, type, IsQueued());
    case BUFFER_INFO_IS_ACQUIRING: return CopyInfoBool(buffer, size, type, false);
    default:
        throw invalid_parameter_error(FormatText("Invalid buffer info command %d", static_cast<int>(command)));
    }
}

void CBufferInfo::GetPortURL(char* buffer, size_t* size) {
    char url[64];
    const int length = std::snprintf(url, sizeof url, "Local:TLBufferRegs.xml;%x;%x", 0x100u, m_urlNumber);
    // Without the last separator and the length digit.
    CopyPortUrl<invalid_buffer_error>(buffer, size, std::string(url, length - 2), length + 2, true,
                                      "Invalid Buffer Size");
}

void CBufferInfo::GetPortInfo(PORT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) {
    const bool refused = command == PORT_INFO_LITTLE_ENDIAN || command == PORT_INFO_BIG_ENDIAN ||
                         command == PORT_INFO_VERSION;
    if (refused || !AnswerPortInfo(command, type, buffer, size, {"Buffer0", "TLBuffer", "", "BufferPort"}))
        throw unspecified_error(FormatText("Invalid port info command %d", static_cast<int>(command)));
}

void CBufferInfo::GetPortURLInfo(uint32_t index, URL_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                                 size_t* size) {
    AnswerPortURLInfo<unspecified_error>(*this, index, command, type, buffer, size, {1, 0, 1, 0, 3});
}

CEventObj* CBufferInfo::RegisterEvent(EVENT_TYPE type) {
    throw unspecified_error(FormatText("Event ID %ld not implemented", static_cast<long>(type)));
}

void CBufferInfo::UnregisterEvent(EVENT_TYPE type) {
    throw general_error(FormatText("Event ID %ld not implemented", static_cast<long>(type)));
}

}  // namespace GenICam::Client
