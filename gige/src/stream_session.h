// Reception of one acquisition: the ring, the packet tables and the receive
// thread that reassembles GVSP blocks into the ring.
#pragma once

#include "frame_ring.h"
#include "udp_socket.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace corvid {

struct GevDevice;

struct StreamGeometry {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixelFormat = 0;
    uint32_t bytesPerPixel = 0;
    uint32_t payloadSize = 0;
    uint32_t packetPayload = 0;  // P: payload bytes per packet
    uint32_t packets = 0;        // N
    uint32_t frameLimit = 0;     // 0: unlimited
};

struct StreamStatistics {
    std::atomic<uint32_t> frames{0};
    std::atomic<uint32_t> missingFrames{0};
    std::atomic<uint32_t> lostPackets{0};
    std::atomic<uint32_t> latePackets{0};  // of blocks already handed over: dropped
};

uint32_t BytesPerPixel(uint32_t pixelFormat);

class StreamSession {
public:
    // ring may be null (allocation failed): every block then counts as a missing frame.
    StreamSession(GevDevice& device, const StreamGeometry& geometry, std::unique_ptr<FrameRing> ring);
    ~StreamSession();

    void Start(UdpSocket& socket);
    // Waits for the thread up to waitMs, then makes it leave at its next
    // datagram or time-out and joins it. True when it ended by itself.
    bool Stop(uint32_t waitMs);

    FrameRing* Ring() { return m_ring.get(); }
    const StreamGeometry& Geometry() const { return m_geometry; }
    StreamStatistics& Statistics() { return m_statistics; }
    uint32_t PacketOffset(uint32_t k) const { return m_offsets[k]; }
    uint32_t PacketLength(uint32_t k) const { return m_lengths[k]; }

private:
    class Receiver;
    GevDevice& m_device;
    StreamGeometry m_geometry;
    std::unique_ptr<FrameRing> m_ring;
    std::vector<uint32_t> m_offsets;  // index k = 1..N
    std::vector<uint32_t> m_lengths;
    StreamStatistics m_statistics;
    std::thread m_thread;
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_abort{false};
};

}  // namespace corvid
