/*
 * Answers queries about one announced buffer: its memory, its place in the stream's queues and the
 * image it holds. The stream changes `state` and `frame` under its lock, and GetInfo derives its
 * answers from those two and from what the constructors stored. GetPartInfo presents the same
 * image as part 0 and forwards most commands to GetInfo, so it needs that lock too. The port
 * methods answer from fixed texts and the description versions, without touching the image, and
 * both event methods refuse by throwing.
 */
#include "buffer_info.h"

#include "error_reporting.h"
#include "exceptions.h"
#include "library_info.h"

#include <cstdio>
#include <new>
#include <stdexcept>

namespace GenICam::Client {

namespace {

constexpr const char* kDescriptionFile = "TLBufferRegs.xml";
constexpr uint64_t kDescriptionAddress = 0x100;
constexpr const char* kModuleName = "TLBuffer";
// The last entry also goes to the port base in both constructors, while GetPortURLInfo hands over
// the whole array, so the two places agree on it.
constexpr int32_t kDescriptionVersions[5] = {1, 0, 1, 0, 3};

}  // namespace

// Takes `memory` unchecked: CDataStream::AnnounceBuffer chooses this constructor only for a
// non-null pointer. The cleared ownership flag keeps the destructor from freeing it.
CBufferInfo::CBufferInfo(void* memory, uint64_t size, void* user)
    : CPortWithoutRegisters(kDescriptionFile, kDescriptionAddress, kModuleName, kDescriptionVersions[4]),
      m_memory(memory),
      m_size(size),
      m_user(user),
      m_ownsMemory(false) {}

// Zeroed, so its pages are in place before the stream starts: otherwise the
// first frames at a camera's full rate wait for page faults and can be lost.
CBufferInfo::CBufferInfo(uint64_t size, void* user)
    : CPortWithoutRegisters(kDescriptionFile, kDescriptionAddress, kModuleName, kDescriptionVersions[4]),
      m_memory(size <= SIZE_MAX ? new (std::nothrow) uint8_t[size]() : nullptr),
      m_size(size),
      m_user(user),
      m_ownsMemory(true) {
    // Null stands for a failed allocation or for a size beyond SIZE_MAX. The destructor does not
    // run after this throw, but there is no memory to free, and AnnounceBuffer takes its reserved
    // bytes back.
    if (!m_memory) throw general_error("Invalid Memory Buffer");
}

CBufferInfo::~CBufferInfo() {
    // The cast restores the type used by `new uint8_t[]`, which delete[] needs.
    if (m_ownsMemory) delete[] static_cast<uint8_t*>(m_memory);
}

void* CBufferInfo::GetBase() const {
    if (!m_memory) throw general_error("Invalid Memory Buffer");
    return m_memory;
}

namespace {

constexpr uint64_t kNanosecondsPerSecond = 1000000000;

[[noreturn]] void NotImplemented(const char* what, int command) {
    throw implementation_error(FormatText("Invalid %s info command %d", what, command));
}

void CopySize(void* buffer, size_t* size, INFO_DATATYPE* type, uint64_t value) {
    CopyInfo<size_t>(buffer, size, type, INFO_DATATYPE_SIZET, static_cast<size_t>(value));
}

void CopyU64(void* buffer, size_t* size, INFO_DATATYPE* type, uint64_t value) {
    CopyInfo<uint64_t>(buffer, size, type, INFO_DATATYPE_UINT64, value);
}

}  // namespace

// Works in two stages: the first switch answers with or without an image, the second only for a
// filled buffer. An unknown command outside the image ranges is therefore refused as not
// implemented, even when the buffer is empty.
void CBufferInfo::GetInfo(BUFFER_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) const {
    // A buffer queued again, or discarded, no longer holds the image that filled it.
    const pelorn::FrameInfo* filled = frame && HasNewData() ? &*frame : nullptr;
    switch (command) {
    case BUFFER_INFO_BASE: return CopyInfo(buffer, size, type, INFO_DATATYPE_PTR, GetBase());
    case BUFFER_INFO_SIZE: return CopySize(buffer, size, type, m_size);
    case BUFFER_INFO_USER_PTR: return CopyInfo(buffer, size, type, INFO_DATATYPE_PTR, m_user);
    case BUFFER_INFO_NEW_DATA: return CopyInfoBool(buffer, size, type, HasNewData());
    // True also while the acquisition thread is filling the buffer, when it is in neither queue.
    case BUFFER_INFO_IS_QUEUED: return CopyInfoBool(buffer, size, type, IsQueued());
    case BUFFER_INFO_IS_ACQUIRING: return CopyInfoBool(buffer, size, type, false);
    case BUFFER_INFO_TLTYPE: return CopyInfoText(buffer, size, type, kTLType);
    // Answered in the first stage, so an empty or flushed buffer reports 0 rather than throwing.
    case BUFFER_INFO_SIZE_FILLED: return CopySize(buffer, size, type, filled ? filled->sizeFilled : 0);
    case BUFFER_INFO_CONTAINS_CHUNKDATA: return CopyInfoBool(buffer, size, type, false);
    default: break;
    }
    // These ranges rest on the numeric order of the GenTL enum. A command inside them without a
    // case below gets "holds no image" on an empty buffer and "not implemented" on a filled one.
    const bool describesImage = (command >= BUFFER_INFO_TIMESTAMP && command <= BUFFER_INFO_PIXELFORMAT_NAMESPACE) ||
                                (command >= BUFFER_INFO_DATA_SIZE && command <= BUFFER_INFO_DATA_LARGER_THAN_BUFFER);
    if (!describesImage) NotImplemented("buffer", static_cast<int>(command));
    // The rest describe the image in the buffer.
    if (!filled) throw not_available_error("The buffer holds no image");
    const pelorn::FrameInfo& f = *filled;
    // The unknown payload type that the stream's LastFrame falls back to is not counted as an
    // image.
    const bool image = f.payloadType == PAYLOAD_TYPE_IMAGE || f.payloadType == PAYLOAD_TYPE_CHUNK_DATA;
    switch (command) {
    case BUFFER_INFO_TIMESTAMP:
        if (!f.hasTimestamp) throw not_available_error("The camera's images carry no timestamp");
        return CopyU64(buffer, size, type, f.timestamp);
    case BUFFER_INFO_TIMESTAMP_NS:
        // A zero frequency would divide by zero below. Whole seconds and remainder are converted
        // apart, because timestamp times 10^9 overflows 64 bits past about 18.4 billion ticks.
        // Example: 2500 ticks at 1000 Hz give 2 * 10^9 plus 500 * 10^9 / 1000, which is 2500000000
        // ns.
        if (!f.hasTimestamp || f.tickFrequency == 0)
            throw not_available_error("The camera's images carry no timestamp");
        // The frequency is the camera's word: the remainder's product takes 128 bits above 18 GHz.
        return CopyU64(buffer, size, type,
                       f.timestamp / f.tickFrequency * kNanosecondsPerSecond +
                           uint64_t(static_cast<unsigned __int128>(f.timestamp % f.tickFrequency) *
                                    kNanosecondsPerSecond / f.tickFrequency));
    case BUFFER_INFO_IS_INCOMPLETE: return CopyInfoBool(buffer, size, type, f.incomplete != 0);
    case BUFFER_INFO_WIDTH: return CopySize(buffer, size, type, f.width);
    case BUFFER_INFO_HEIGHT: return CopySize(buffer, size, type, f.height);
    case BUFFER_INFO_XOFFSET: return CopySize(buffer, size, type, f.offsetX);
    case BUFFER_INFO_YOFFSET: return CopySize(buffer, size, type, f.offsetY);
    case BUFFER_INFO_XPADDING: return CopySize(buffer, size, type, f.paddingX);
    case BUFFER_INFO_YPADDING: return CopySize(buffer, size, type, f.paddingY);
    case BUFFER_INFO_FRAMEID: return CopyU64(buffer, size, type, f.frameId);
    case BUFFER_INFO_IMAGEPRESENT: return CopyInfoBool(buffer, size, type, image);
    case BUFFER_INFO_IMAGEOFFSET: return CopySize(buffer, size, type, 0);
    case BUFFER_INFO_PAYLOADTYPE: return CopySize(buffer, size, type, f.payloadType);
    case BUFFER_INFO_PIXELFORMAT: return CopyU64(buffer, size, type, f.pixelFormat);
    case BUFFER_INFO_PIXELFORMAT_NAMESPACE: return CopyU64(buffer, size, type, PIXELFORMAT_NAMESPACE_PFNC_32BIT);
    case BUFFER_INFO_DATA_SIZE: return CopySize(buffer, size, type, f.dataSize);
    // Strictly greater: 4096 bytes of data in a 4096-byte buffer fit, 5000 do not.
    case BUFFER_INFO_DATA_LARGER_THAN_BUFFER: return CopyInfoBool(buffer, size, type, f.dataSize > m_size);
    default: NotImplemented("buffer", static_cast<int>(command));
    }
}

void CBufferInfo::GetPartInfo(uint32_t part, BUFFER_PART_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                              size_t* size) const {
    // With one part only index 0 passes, and the index is checked before the command.
    if (part >= NumParts()) throw invalid_index_error(FormatText("Invalid part index %u", part));
    // Forwarding keeps GetInfo's errors as well: the width of an empty buffer throws, while its
    // data size is 0.
    auto answer = [&](BUFFER_INFO_CMD same) { GetInfo(same, type, buffer, size); };
    switch (command) {
    case BUFFER_PART_INFO_BASE: return answer(BUFFER_INFO_BASE);
    case BUFFER_PART_INFO_DATA_SIZE: return answer(BUFFER_INFO_SIZE_FILLED);
    // A constant that looks at neither the frame nor its payload type, so it is answered for an
    // empty buffer too.
    case BUFFER_PART_INFO_DATA_TYPE: return CopySize(buffer, size, type, PART_DATATYPE_2D_IMAGE);
    case BUFFER_PART_INFO_DATA_FORMAT: return answer(BUFFER_INFO_PIXELFORMAT);
    case BUFFER_PART_INFO_DATA_FORMAT_NAMESPACE: return answer(BUFFER_INFO_PIXELFORMAT_NAMESPACE);
    case BUFFER_PART_INFO_WIDTH: return answer(BUFFER_INFO_WIDTH);
    case BUFFER_PART_INFO_HEIGHT: return answer(BUFFER_INFO_HEIGHT);
    case BUFFER_PART_INFO_XOFFSET: return answer(BUFFER_INFO_XOFFSET);
    case BUFFER_PART_INFO_YOFFSET: return answer(BUFFER_INFO_YOFFSET);
    case BUFFER_PART_INFO_XPADDING: return answer(BUFFER_INFO_XPADDING);
    case BUFFER_PART_INFO_SOURCE_ID: return CopyU64(buffer, size, type, 0);
    case BUFFER_PART_INFO_DELIVERED_IMAGEHEIGHT: return answer(BUFFER_INFO_HEIGHT);
    default: NotImplemented("buffer part", static_cast<int>(command));
    }
}

void CBufferInfo::GetPortURL(char* buffer, size_t* size) {
    const std::string url = DescriptionUrl();
    // The length passed counts the terminating zero.
    CopyPortUrl<invalid_buffer_error>(buffer, size, url, url.size() + 1, true, "Invalid Buffer Size");
}

void CBufferInfo::GetPortInfo(PORT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) {
    // A refused command has written nothing, so the caller's buffer is unchanged when this throws.
    // The id is the same for every buffer and cannot tell two apart.
    if (!AnswerPortInfo(command, type, buffer, size, {"Buffer0", "TLBuffer", GetVersionText(), "BufferPort"}))
        throw implementation_error(FormatText("Invalid port info command %d", static_cast<int>(command)));
}

void CBufferInfo::GetPortURLInfo(uint32_t index, URL_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                                 size_t* size) {
    AnswerPortURLInfo<unspecified_error>(*this, index, command, type, buffer, size, kDescriptionVersions);
}

CEventObj* CBufferInfo::RegisterEvent(EVENT_TYPE type) {
    throw unspecified_error(FormatText("Event ID %ld not implemented", static_cast<long>(type)));
}

// Throws general_error where RegisterEvent throws unspecified_error, so a caller can see the two
// refusals as different errors.
void CBufferInfo::UnregisterEvent(EVENT_TYPE type) {
    throw general_error(FormatText("Event ID %ld not implemented", static_cast<long>(type)));
}

}  // namespace GenICam::Client
