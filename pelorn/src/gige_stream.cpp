#include "gige_stream.h"

#include "GenTL/GenTL.h"
#include "failure_reason.h"
#include "gevproto/block_ids.h"
#include "support/stream_memory.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <string>

namespace pelorn {
namespace {

constexpr uint32_t kRegPayloadSize = 0xA024;
constexpr uint32_t kRegStreamPacketSize = 0x0D04;
constexpr uint32_t kPacketHeaderBytes = 36;   // IP, UDP and GVSP headers of a standard packet
// CorvidLib waits for an image as long as its image wait time-out, which a
// grab sets to its own; a stop ends that wait at once. The wait has no
// "without end": a grab without end waits in long waits and looks for the
// camera between them.
constexpr uint32_t kLongWaitMs = 1000;
// The filter driver takes its wait once, at the start: a grab waits in as
// many of them as its time-out holds. The producer's grabs are this long.
constexpr uint32_t kDriverWaitMs = 100;
constexpr uint32_t kMaxRingBuffers = 255;     // CorvidLib numbers ring buffers with one byte
constexpr uint32_t kRingSlack = 64;
constexpr uint32_t kUnlimitedFrames = 0xFFFFFFFF;

// Whether an in-place fetch handed out a ring buffer (which must go back):
// a complete block, an incomplete one, or one whose leader disagreed with
// the registers. A bad block is skipped; the stream goes on.
bool HoldsBlock(GevStatus status) {
    return status == GEV_STATUS_SUCCESS || status == GEV_STATUS_INCOMPLETE_IMAGE ||
           status == GEV_STATUS_DRIVER_INVALID_REQUEST;
}

// What a start CorvidLib refused means to the user; `request` is what
// CorvidLib named as the camera's request that ended the start, if any.
std::string StartRefusal(GevStatus status, uint32_t packetSize, std::string request) {
    switch (status) {
    case GEV_STATUS_NOT_SUPPORTED:
        return "packet size of " + std::to_string(packetSize) + " bytes leaves too little room for image data";
    case GEV_STATUS_MEMORY:
        return std::string("stream memory above the limit (") + ombrix::kStreamMemoryLimitVariable + ")";
    case GEV_STATUS_WRONG_ACK: return "the camera answered a command with another acknowledge than the one asked for";
    case GEV_STATUS_SOCKET:
    case GEV_STATUS_SOCKET_OPTION: return "the stream socket cannot be opened";
    default: break;
    }
    // A request the camera refused or left unanswered says the most.
    if (!request.empty()) return request;
    if (status == GEV_STATUS_TIMEOUT) return "the camera did not answer in time";
    char text[48];
    std::snprintf(text, sizeof text, "CorvidLib status 0x%04X", unsigned(status));
    return text;
}

// GenTL's payload type for the leader's GVSP one.
uint32_t GenTLPayloadType(uint16_t gvsp) {
    switch (gvsp & 0x3FFF) {
    case 0x0001: return PAYLOAD_TYPE_IMAGE;
    case 0x0002: return PAYLOAD_TYPE_RAW_DATA;
    case 0x0003: return PAYLOAD_TYPE_FILE;
    case 0x0004: return PAYLOAD_TYPE_CHUNK_ONLY;
    case 0x0005: return PAYLOAD_TYPE_CHUNK_DATA;  // an image with chunks after it
    case 0x0006: return PAYLOAD_TYPE_JPEG;
    case 0x0007: return PAYLOAD_TYPE_JPEG2000;
    case 0x0008: return PAYLOAD_TYPE_H264;
    case 0x000A: return PAYLOAD_TYPE_MULTI_PART;
    default: return PAYLOAD_TYPE_DEVICE_SPECIFIC;
    }
}

FrameInfo FrameOf(const GevImageHeader& header, GevStatus status, uint64_t payload, uint64_t tickFrequency) {
    const bool image = header.width >= 0;
    FrameInfo info;
    info.frameId = header.blockId;
    info.timestamp = header.timestamp;
    info.tickFrequency = tickFrequency;
    info.hasTimestamp = 1;
    info.dataSize = payload;
    info.pixelFormat = header.pixelFormat;
    info.width = image ? uint32_t(header.width) : 0;
    info.height = image ? uint32_t(header.height) : 0;
    info.offsetX = header.offsetX;
    info.offsetY = header.offsetY;
    info.paddingX = header.paddingX;
    info.paddingY = header.paddingY;
    info.payloadType = GenTLPayloadType(header.payloadType);
    info.incomplete = status != GEV_STATUS_SUCCESS || header.missingPackets != 0;
    return info;
}

}  // namespace

GigEStream::GigEStream(std::shared_ptr<GevConnection> connection, std::shared_ptr<const DeviceOptions> options,
                       std::shared_ptr<std::atomic<int>> streaming)
    : StreamCore(std::move(options), std::move(streaming)), m_connection(std::move(connection)) {}

int32_t GigEStream::Begin(const OptionValues& options, uint32_t frameCount, uint64_t* payloadSize) {
    uint32_t payload = 0, packetSize = 0;
    std::string failure;
    if (int32_t r = m_connection->ReadRegisterInRounds(kRegPayloadSize, &payload, &failure); r != 0)
        return Refuse(r, failure);
    if (int32_t r = m_connection->ReadRegisterInRounds(kRegStreamPacketSize, &packetSize, &failure); r != 0)
        return Refuse(r, failure);
    if (payload == 0) return Refuse(GC_ERR_INVALID_PARAMETER, "the camera's payload size is 0");
    const uint32_t packetPayload = std::max<uint32_t>((packetSize & 0xFFFF) > kPacketHeaderBytes ? (packetSize & 0xFFFF) - kPacketHeaderBytes : 1, 1);
    const uint32_t count = std::clamp<uint32_t>(options.bufferCount, 1, kMaxRingBuffers);

    // The camera's payload decides nothing about how much memory is committed.
    if (!RingFits(count, uint64_t(payload) + kRingSlack)) return GC_ERR_OUT_OF_MEMORY;
    if (options.filterDriver && uint64_t(payload) + kRingSlack > uint64_t(INT32_MAX)) return GC_ERR_OUT_OF_MEMORY;
    std::vector<std::vector<uint8_t>> ring;
    try {
        if (!options.filterDriver) ring.assign(count, std::vector<uint8_t>(size_t(payload) + kRingSlack));
    } catch (...) {
        return GC_ERR_OUT_OF_MEMORY;
    }
    GevStatus status = GEV_STATUS_NOT_OPEN;
    bool driver = false;
    m_connection->TakeRequestFailure();  // nothing left from an earlier call
    m_connection->WithParameters([&](uint8_t n) {
        GevChannelParams channel{};
        if ((status = GEVGetChannelParameter(n, &channel)) != GEV_STATUS_SUCCESS) return;
        channel.streamPacketTimeoutMs = options.streamTimeoutMs;
        channel.resendBudget = uint8_t(options.resendCount);
        channel.imageWaitTimeoutMs = kDriverWaitMs;
        status = GEVSetChannelParameter(n, &channel);
    });
    if (status != GEV_STATUS_SUCCESS)
        return Refuse(m_connection->Code(status),
                      StartRefusal(status, packetSize & 0xFFFF, m_connection->TakeRequestFailure()));
    m_imageWaitMs = kDriverWaitMs;
    status = GEV_STATUS_NOT_OPEN;
    m_connection->With([&](uint8_t n) {
        GEVReleaseRingBuffer(n);
        // The filter driver when asked for and available; else the library's socket path.
        driver = options.filterDriver && GEVInitFilterDriver(n) == GEV_STATUS_SUCCESS;
        if (driver) {
            if ((status = GEVSetBufferCount(n, uint16_t(count))) != GEV_STATUS_SUCCESS) return;
            if ((status = GEVSetMemorySize(n, int32_t(payload + kRingSlack))) != GEV_STATUS_SUCCESS) return;
        } else {
            GEVCloseFilterDriver(n);
            for (auto& buffer : ring)
                if ((status = GEVSetRingBuffer(n, uint32_t(buffer.size()), buffer.data())) != GEV_STATUS_SUCCESS)
                    return;
        }
        if ((status = GEVOpenStreamChannel(n, 0, 0, 0)) != GEV_STATUS_SUCCESS) return;
        status = GEVAcquisitionStart(n, frameCount == kUnlimitedFrames ? 0 : frameCount);
        if (status != GEV_STATUS_SUCCESS) GEVReleaseRingBuffer(n);
    });
    if (status != GEV_STATUS_SUCCESS)
        return Refuse(m_connection->Code(status),
                      StartRefusal(status, packetSize & 0xFFFF, m_connection->TakeRequestFailure()));

    // CorvidLib writes no more than the payload it read at its start; a value
    // that still reads the same afterwards is the one it read.
    uint32_t payloadAfter = 0;
    m_directPayload =
        m_connection->ReadRegisterInRounds(kRegPayloadSize, &payloadAfter) == 0 && payloadAfter == payload ? payload : 0;
    m_ring = std::move(ring);
    m_driver = driver;
    m_packetsPerFrame = (payload + packetPayload - 1) / packetPayload;
    m_payload = payload;
    if (m_connection->ReadTickFrequency(&m_tickFrequency, true) != GC_ERR_SUCCESS) m_tickFrequency = 0;
    *payloadSize = payload;
    return GC_ERR_SUCCESS;
}

void GigEStream::End() {
    m_connection->With([&](uint8_t n) {
        GEVAcquisitionStop(n);
        GEVReleaseRingBuffer(n);
        if (m_driver) GEVCloseFilterDriver(n);
    });
    m_ring.clear();
}

// Wakes a grab waiting in CorvidLib; the stop then ends the acquisition for good.
void GigEStream::Interrupt() {
    m_connection->With([](uint8_t n) { GEVAcquisitionStop(n); });
}

bool GigEStream::SetImageWait(uint32_t waitMs) {
    if (waitMs == m_imageWaitMs) return true;
    GevStatus status = GEV_STATUS_NOT_OPEN;
    m_connection->WithParameters([&](uint8_t n) {
        GevChannelParams channel{};
        if ((status = GEVGetChannelParameter(n, &channel)) != GEV_STATUS_SUCCESS) return;
        channel.imageWaitTimeoutMs = waitMs;
        status = GEVSetChannelParameter(n, &channel);
    });
    if (status != GEV_STATUS_SUCCESS) return false;
    m_imageWaitMs = waitMs;
    return true;
}

int32_t GigEStream::Fetch(std::unique_lock<std::mutex>&, void* memory, uint64_t size, uint32_t timeoutMs) {
    const bool forever = timeoutMs == kGrabWaitForever;
    if (!m_driver && !SetImageWait(forever ? kLongWaitMs : timeoutMs)) return Lost() ? kGrabStopped : kGrabTimeout;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
    while (true) {
        GevStatus status = GEV_STATUS_NOT_OPEN;
        GevImageHeader header{};
        uint8_t index = 0;
        bool fetched = false;
        m_connection->With([&](uint8_t n) {
            if (memory && m_directPayload != 0 && size >= m_directPayload) {
                // The image is assembled straight into the caller's buffer when
                // the grab waits before it begins; else copied there once.
                status = GEVGetImageBuffer(n, &header, memory);
                if (status == GEV_STATUS_MEMORY) status = GEV_STATUS_INCOMPLETE_IMAGE;
                fetched = HoldsBlock(status);
                return;
            }
            if (m_driver) {
                // The driver copies into the library's memory, which it never overruns.
                status = GEVGetImage(n, &header);
                if (status == GEV_STATUS_MEMORY) status = GEV_STATUS_INCOMPLETE_IMAGE;  // larger than announced
                if (!HoldsBlock(status)) return;
                fetched = true;
                void* image = nullptr;
                if (GEVGetPixelPtr(n, 0, &image) == GEV_STATUS_SUCCESS) CopyOut(memory, size, image);
                return;
            }
            status = GEVGetImageRingBuffer(n, &header, &index);
            if (!HoldsBlock(status)) return;
            fetched = true;
            if (index < m_ring.size()) CopyOut(memory, size, m_ring[index].data());
            GEVQueueRingBuffer(n, index);
        });
        if (fetched) {
            NoteFrame(FrameOf(header, status, m_payload, m_tickFrequency), memory ? size : 0);
            const BlockStep step = TrackBlock(header.blockId);
            Count({.packets = m_packetsPerFrame,
                   .lostPackets = header.missingPackets,
                   .currentPackets = m_packetsPerFrame,
                   .currentLostPackets = header.missingPackets,
                   .missedFrames = step.skipped});
            return status == GEV_STATUS_SUCCESS ? kGrabFrame : kGrabLost;
        }
        // A stop or a close ends CorvidLib's wait with a time-out.
        if (status != GEV_STATUS_TIMEOUT || StopRequested() || Lost()) return kGrabStopped;
        if (!forever && std::chrono::steady_clock::now() >= deadline) return kGrabTimeout;
    }
}

int32_t GigEStream::PayloadBeforeStart(uint64_t* payload) {
    uint32_t value = 0;
    if (int32_t r = m_connection->ReadRegister(kRegPayloadSize, &value); r != 0) return r;
    *payload = value;
    return GC_ERR_SUCCESS;
}

int64_t GigEStream::BlockDistance(uint64_t from, uint64_t to) {
    return gevproto::BlockDistance(from, to, from > 0xFFFF || to > 0xFFFF);
}

void GigEStream::Closing() {
    m_connection->With([](uint8_t n) { GEVCloseStreamChannel(n); });
}

}  // namespace pelorn
