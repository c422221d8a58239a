/*
 * Delivers images by reading the stream pipe inside each grab, with no receiving thread or queue
 * of its own. Begin sizes the staging buffer to the camera's payload and then enables the stream;
 * Fetch reads a leader, then the payload it announces, and reports the frame; End disables the
 * stream and frees the buffer. Interrupt, called from another thread, wakes a Fetch that is idling
 * and aborts one that is inside a transfer. Failed decides whether a broken read means a stop or a
 * lost frame.
 */
#include "usb2_stream.h"

#include "GenTL/GenTL.h"

#include <chrono>

namespace pelorn {
namespace {

namespace up = usb2_protocol;

// While the camera sends nothing (its acquisition not started), a grab looks again this often.
constexpr auto kIdleLook = std::chrono::milliseconds(5);

}  // namespace

int32_t Usb2Stream::PayloadBeforeStart(uint64_t* payload) {
    uint32_t value = 0;
    if (int32_t r = m_connection->ReadWord(up::kRegPayloadSize, &value); r != 0) return r;
    *payload = value;
    return GC_ERR_SUCCESS;
}

int32_t Usb2Stream::Begin(const OptionValues&, uint32_t, uint64_t* payload) {
    uint64_t size = 0;
    if (int32_t r = PayloadBeforeStart(&size); r != 0) return r;
    if (size == 0) return GC_ERR_INVALID_PARAMETER;
    try {
        // Allocated before the stream is enabled, so the camera is not left sending when memory
        // runs out. Its size is also the largest payload Fetch accepts.
        m_staging.assign(size_t(size), 0);
    } catch (...) {
        return GC_ERR_OUT_OF_MEMORY;
    }
    if (int32_t r = m_connection->WriteWord(up::kRegStreamEnable, 1); r != 0) {
        m_staging.clear();
        return r;
    }
    *payload = size;
    return GC_ERR_SUCCESS;
}

void Usb2Stream::End() {
    m_connection->WriteWord(up::kRegStreamEnable, 0);  // a lost camera stops all the same
    m_staging.clear();
    m_staging.shrink_to_fit();
}

void Usb2Stream::Interrupt() {
    {
        // The empty lock closes a gap: a grab has either yet to check for the stop, and sees it,
        // or is already waiting and gets the notification. The stop request must be set before
        // this call.
        std::lock_guard lock(m_idleMutex);
    }
    m_idle.notify_all();
    m_connection->AbortStream();
}

int64_t Usb2Stream::ReadWhole(uint8_t* into, uint32_t length) {
    uint32_t done = 0;
    while (done < length) {
        uint32_t got = 0;
        if (m_connection->ReadStream(into + done, length - done, &got) != UDRV_STATUS_SUCCESS) return -1;
        done += got;
        // An empty transfer is the camera's early end. With 1000 bytes wanted, reads of 600 and 0
        // return 600, which Fetch takes as a damaged frame.
        if (got == 0) break;
    }
    return done;
}

int32_t Usb2Stream::Failed(uint64_t frameId) {
    // Checked first because a stop aborts the transfer under way, and that failure must not be
    // counted as a lost image.
    if (StopRequested() || !m_connection->Probe()) return kGrabStopped;
    if (frameId != 0) {
        CountImage(frameId);
        Count({.packets = 0, .lostPackets = 1, .currentPackets = uint32_t(frameId), .currentLostPackets = 1,
               .missedFrames = 1});
    }
    return kGrabLost;
}

int32_t Usb2Stream::Fetch(std::unique_lock<std::mutex>&, void* memory, uint64_t size, uint32_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t leaderBytes[up::kLeaderSize];
    uint32_t got = 0;
    for (;;) {
        if (m_connection->ReadStream(leaderBytes, sizeof leaderBytes, &got) != UDRV_STATUS_SUCCESS) return Failed();
        if (got > 0) break;
        // The camera sends nothing: its acquisition has not started.
        if (StopRequested() || !m_connection->Probe()) return kGrabStopped;
        const auto now = Clock::now();
        if (timeoutMs != kGrabWaitForever && now >= deadline) return kGrabTimeout;
        std::unique_lock idle(m_idleMutex);
        // Sleeps 5 ms or until the deadline, whichever is sooner: with 3 ms left it waits 3 ms. A
        // stop ends the sleep early.
        m_idle.wait_until(idle, timeoutMs == kGrabWaitForever ? now + kIdleLook : std::min(deadline, now + kIdleLook),
                          [&] { return StopRequested(); });
    }
    up::FrameLeader leader;
    // A payload larger than the staging buffer is treated like an unreadable leader, so the reads
    // below cannot run past that buffer.
    if (!up::ParseLeader(leaderBytes, got, &leader) || leader.payloadSize > m_staging.size()) {
        ReadWhole(m_staging.data(), uint32_t(m_staging.size()));  // out of step: skip to the end of the transfer
        return Failed();
    }
    // The payload goes straight into the caller's memory when it holds it whole.
    const bool direct = memory && size >= leader.payloadSize;
    uint8_t* target = direct ? static_cast<uint8_t*>(memory) : m_staging.data();
    if (ReadWhole(target, leader.payloadSize) != int64_t(leader.payloadSize)) return Failed(leader.frameId);
    if (!direct) CopyOut(memory, size, m_staging.data());
    FrameInfo info;
    info.frameId = leader.frameId;  // the camera counts its images; its leader carries no time
    info.dataSize = leader.payloadSize;
    info.pixelFormat = leader.pixelFormat;
    info.width = leader.width;
    info.height = leader.height;
    // A frame the camera marks as bad is still noted and counted, with its bytes delivered, but
    // the grab returns kGrabLost.
    info.incomplete = leader.status != up::Status::kStatusSuccess;
    NoteFrame(info, memory ? size : 0);
    CountImage(leader.frameId);
    return leader.status == up::Status::kStatusSuccess ? kGrabFrame : kGrabLost;
}

}  // namespace pelorn
