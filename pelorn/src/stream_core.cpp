/*
 * Runs the acquisition life cycle that transports plug into. A start asks the transport's Begin
 * for the payload size and clears the statistics; a grab passes the ring lock to the transport's
 * fetch, which reports back through Count or CountImage. The lock serialises start, stop and
 * fetch, while a stop raises its flag before taking it. The infos are read without the lock,
 * mostly from atomics.
 */
#include "stream_core.h"

#include "failure_reason.h"
#include "objects.h"

#include "GenTL/GenTL.h"
#include "support/stream_memory.h"

#include <algorithm>
#include <cstring>

namespace pelorn {

int32_t StreamCore::StartStream(uint32_t, uint32_t frameCount) {
    ClearFailureReason();
    std::lock_guard lock(m_ringMutex);
    // Ends a running acquisition first, so Begin finds the stream stopped and the device's
    // streaming count isn't raised twice.
    StopLocked();
    if (Lost()) return GC_ERR_NOT_AVAILABLE;
    uint64_t payload = 0;
    // A failed Begin leaves the stream stopped and the previous acquisition's figures readable,
    // since nothing is reset before this point.
    if (int32_t r = Begin(m_options->Values(), frameCount, &payload); r != GC_ERR_SUCCESS) return r;
    m_payloadSize = payload;
    m_totalPackets = 0;
    m_lostPackets = 0;
    m_currentPackets = 0;
    m_currentLostPackets = 0;
    m_missedFrames = 0;
    m_lastBlockId = 0;
    m_lastFrame = {};
    // Clears the flag an earlier StopStream left set; otherwise Grabbable would refuse every grab
    // of the new acquisition.
    m_stopRequested = false;
    m_started = true;
    ++*m_streaming;
    return GC_ERR_SUCCESS;
}

// Needs the ring lock held. The m_started test makes repeated stops harmless: End and the
// decrement run once per successful start.
void StreamCore::StopLocked() {
    if (!m_started) return;
    m_started = false;
    End();  // a lost camera's stream stops all the same
    --*m_streaming;
}

int32_t StreamCore::StopStream(uint32_t) {
    // Set before the wake-up and before the lock: a grab may hold the lock while it waits, and
    // once woken it must find Grabbable false.
    m_stopRequested = true;
    if (m_started) Interrupt();  // a waiting grab gives the ring up
    std::lock_guard lock(m_ringMutex);
    StopLocked();
    return GC_ERR_SUCCESS;
}

int32_t StreamCore::GrabFrame(void* memory, uint64_t size, uint32_t timeoutMs) {
    // The lock goes to Fetch by reference, so a transport can release it while waiting and retake
    // it.
    std::unique_lock lock(m_ringMutex);
    if (!Grabbable()) return kGrabStopped;
    return Fetch(lock, memory, size, timeoutMs);
}

int32_t StreamCore::GrabLent(void** memory, uint32_t timeoutMs) {
    std::unique_lock lock(m_ringMutex);
    if (!memory || !Grabbable()) return kGrabStopped;
    return FetchLent(lock, memory, timeoutMs);
}

void StreamCore::CopyOut(void* memory, uint64_t size, const void* image) const {
    if (memory && image) std::memcpy(memory, image, size_t(std::min<uint64_t>(size, m_payloadSize)));
}

// With dataSize 1000 and a buffer of 800, sizeFilled becomes 800 and incomplete 1. When the image
// fits, the transport's own incomplete flag stays as it was.
void StreamCore::NoteFrame(FrameInfo info, uint64_t size) {
    info.sizeFilled = std::min(size, info.dataSize);
    if (info.sizeFilled < info.dataSize) info.incomplete = 1;
    m_lastFrame = info;
}

// From block 10 to block 13 the distance is 3, which gives advanced 3 and skipped 2. Zero in
// m_lastBlockId means no block seen yet, so the first one has nothing to be measured against.
BlockStep StreamCore::TrackBlock(uint64_t blockId) {
    if (m_lastBlockId == 0) {
        m_lastBlockId = blockId;
        return {};
    }
    const int64_t distance = BlockDistance(m_lastBlockId, blockId);
    if (distance <= 0 && distance >= -kReorderedBlocks) return {};  // delivered out of order: it skipped nothing
    m_lastBlockId = blockId;
    // Any other jump is a camera that began counting anew (the transport
    // follows only a restart it is sure of): what it skipped is not known from
    // the ids, and a wrapped distance is no count of frames.
    if (distance <= 0 || distance > kPlausibleSkip) return {1, 0};
    return {uint64_t(distance), uint64_t(distance - 1)};
}

void StreamCore::CountImage(uint64_t blockId) {
    const BlockStep step = TrackBlock(blockId);
    // A first or late block has advanced 0 but still counts as one packet. Otherwise the total
    // grows by the ids passed, lost ones included: 10 to 13 adds 3 packets and 2 lost.
    Count({.packets = step.advanced ? step.advanced : 1,
           .lostPackets = step.skipped,
           .currentPackets = uint32_t(blockId),
           .currentLostPackets = 0,
           .missedFrames = step.skipped});
}

void StreamCore::Count(const BlockFigures& figures) {
    m_totalPackets += figures.packets;
    m_lostPackets += figures.lostPackets;
    m_currentPackets = figures.currentPackets;
    m_currentLostPackets = figures.currentLostPackets;
    m_missedFrames += figures.missedFrames;
}

int32_t StreamCore::SetStreamParameter(uint32_t id, const void* value, size_t size) {
    if (id == kStreamParameterAnnouncedBytes && value && size == sizeof(uint64_t)) {
        uint64_t bytes = 0;
        std::memcpy(&bytes, value, sizeof bytes);
        m_announcedBytes = bytes;
        return GC_ERR_SUCCESS;
    }
    // The grab time-out comes with every grab; the parameter is taken and not needed.
    if (id != kStreamParameterGrabTimeout || !value || size < 4) return GC_ERR_INVALID_PARAMETER;
    return GC_ERR_SUCCESS;
}

bool StreamCore::RingFits(uint64_t count, uint64_t size) const {
    if (ombrix::FitsStreamMemory(m_announcedBytes, count, size)) return true;
    Refuse(GC_ERR_OUT_OF_MEMORY, ombrix::StreamMemoryRefusal(count, size));
    return false;
}

int32_t StreamCore::PayloadBeforeStart(uint64_t* payload) {
    *payload = m_payloadSize;
    return GC_ERR_SUCCESS;
}

int32_t StreamCore::GetStreamInfo(uint32_t id, void* buffer, size_t* size) {
    switch (id) {
    case kStreamStarted: return Put64(m_started ? 1 : 0, buffer, size);
    case kStreamFrameReady: return Put32(1, buffer, size);  // a grab answers at once or waits by itself
    case kStreamPayloadSize: {
        uint64_t payload = m_payloadSize;
        // Once started, the size Begin reported stands; before that the transport may know a newer
        // one.
        if (!m_started)
            if (int32_t r = PayloadBeforeStart(&payload); r != GC_ERR_SUCCESS) return r;
        return Put64(payload, buffer, size);
    }
    case kStreamTotalPackets: return Put64(m_totalPackets, buffer, size);
    case kStreamLostPackets: return Put64(m_lostPackets, buffer, size);
    case kStreamCurrentPackets: return Put32(m_currentPackets, buffer, size);
    case kStreamCurrentLostPackets: return Put32(m_currentLostPackets, buffer, size);
    case kStreamUnderrun: return Put64(m_missedFrames, buffer, size);
    case kStreamFillsInPlace: return Put32(FillsInPlace() ? 1 : 0, buffer, size);
    case kStreamLastFrame:
        if (!size) return GC_ERR_INVALID_PARAMETER;
        if (!buffer || *size < sizeof(FrameInfo)) {
            *size = sizeof(FrameInfo);
            return GC_ERR_BUFFER_TOO_SMALL;
        }
        std::memcpy(buffer, &m_lastFrame, sizeof(FrameInfo));
        *size = sizeof(FrameInfo);
        return GC_ERR_SUCCESS;
    default: return GC_ERR_INVALID_PARAMETER;
    }
}

int32_t StreamCore::CloseStream() {
    // Stop and Closing come before the delete because both reach virtual methods of the transport,
    // whose part of the object is already gone when the base destructor runs.
    StopStream(0);
    Closing();
    delete this;
    return GC_ERR_SUCCESS;
}

}  // namespace pelorn
