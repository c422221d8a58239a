// The stream side of the simulated camera: one worker thread that sends GVSP
// blocks while acquisition runs, answers packet resend requests from the
// blocks of the last second and fires test packets.
#pragma once

#include "ombrix_sim/gev_camera.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <deque>
#include <map>
#include <netinet/in.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ombrix::sim {

class GvspStreamer {
public:
    explicit GvspStreamer(GevCamera& camera);
    ~GvspStreamer();

    // Never block: they are called while the camera's registers are locked.
    void Start();
    void Stop();
    void Resend(const uint8_t* command, size_t size);
    // Sends one test packet of the size in the packet size register, at once
    // from the calling thread; takes the register lock.
    void SendTestPacket();

    void SetHook(StreamHook hook);
    uint64_t FramesSent() const { return m_framesSent; }
    uint32_t LongestGapMs() const { return m_longestGapMs; }

private:
    struct Snapshot {
        uint32_t destination = 0;  // host order
        uint16_t port = 0;
        uint32_t packetSize = 0;
        uint32_t delayTicks = 0;
        uint32_t width = 0, height = 0, pixelFormat = 0, payloadSize = 0;
        uint32_t mode = 0, frameCount = 0;
        bool extended = false;
        size_t HeaderLength() const { return extended ? 20 : 8; }
        uint32_t PacketPayload() const;
        uint32_t Packets() const;
    };
    struct Block {
        uint64_t id = 0;
        uint64_t timestamp = 0;
        Snapshot shot;
        std::vector<uint8_t> data;
        std::chrono::steady_clock::time_point sent;
    };

    void Run();
    Snapshot TakeSnapshot() const;
    void SendBlock(Block& block);
    // False when the hook stopped the stream.
    bool SendPacket(const Block& block, uint32_t packetId, uint8_t format, bool resent);
    void Emit(std::vector<uint8_t>& datagram, const StreamPacketInfo& info, const Snapshot& shot, bool* stop);
    // What the test's hook does with a datagram (it may change it); send it as it is without one.
    SendAction AskHook(const StreamPacketInfo& info, std::vector<uint8_t>& datagram);
    static sockaddr_in Destination(uint32_t address, uint16_t port);
    void ServeResends();
    void PutHeader(std::vector<uint8_t>& d, const Block& block, uint32_t packetId, uint8_t format, bool resent) const;
    void Pause(uint32_t ticks) const;
    void SendNow(const std::vector<uint8_t>& datagram, const sockaddr_in& to);
    // Sends the delayed packets whose time has come.
    void FlushDelayed();
    std::chrono::steady_clock::time_point NextDelayed() const;

    GevCamera& m_camera;
    int m_fd = -1;
    std::thread m_thread;
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_streaming{false};
    std::atomic<uint64_t> m_framesSent{0};
    std::atomic<uint32_t> m_longestGapMs{0};
    std::chrono::steady_clock::time_point m_lastSend;  // none while the stream does not run
    std::mutex m_lock;  // resend queue, wake-up
    std::condition_variable m_wake;
    std::mutex m_hookCall;
    StreamHook m_hook;
    std::deque<std::vector<uint8_t>> m_resends;
    std::vector<uint8_t> m_packet;
    std::vector<uint8_t> m_held;  // a packet held back for reordering
    std::multimap<std::chrono::steady_clock::time_point, std::pair<std::vector<uint8_t>, sockaddr_in>> m_delayed;
    std::deque<Block> m_history;
    size_t m_historyBytes = 0;
    const Block* m_sending = nullptr;  // the block on its way, also open to resend requests
    uint64_t m_nextBlock;
    uint32_t m_framesThisRun = 0;
};

}  // namespace ombrix::sim
