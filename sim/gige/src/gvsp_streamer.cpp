/*
 * Streams simulated camera images as GVSP packets over UDP from one worker thread. For each frame
 * Run copies the registers into a Snapshot, fills a Block and hands it to SendBlock, which sends
 * leader, payload and trailer through SendPacket and Emit, where the test hook decides each
 * packet's fate. Sent blocks go into a history from which ServeResends answers. Other threads only
 * set atomic flags, queue requests under m_lock or swap the hook under m_hookCall. The packet
 * buffer, held packet, delayed packets and history belong to the worker and have no lock.
 */
#include "gvsp_streamer.h"

#include "gevproto/gev_wire.h"
#include "gevproto/gvsp.h"
#include "ombrix_sim/polarisation_mosaic.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

namespace ombrix::sim {

using namespace gevproto;
using Clock = std::chrono::steady_clock;

namespace {

// Blocks kept for resend requests: those of the last second, as a camera
// with a frame memory holds them, but at least 16 and, beyond those, at most
// 64 MiB of image data.
constexpr size_t kHistoryBlocks = 16;
constexpr auto kHistoryAge = std::chrono::seconds(1);
constexpr size_t kHistoryBytes = size_t(64) << 20;
// 20 bytes of IPv4 header and 8 of UDP: the packet size register counts them, the datagram given
// to sendto does not.
constexpr uint32_t kIpUdpHeaders = 28;

// The steady clock keeps block timestamps from running backwards when the wall clock is set.
uint64_t NowTicks() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

// The ramp repeats every 256 bytes: one period is written and the rest copied
// in doubling runs. Written byte by byte, a large frame took an instrumented
// (sanitizer) build longer than a receiver's packet time-out, during which
// the camera answered no resend request.
void FillPattern(std::vector<uint8_t>& data, uint64_t blockId, const std::optional<sensor::Levels>& levels) {
    const size_t period = std::min<size_t>(data.size(), 256);
    for (size_t i = 0; i < period; ++i) data[i] = PatternByte(blockId, i);
    // Levels go on the first period only; the copies below carry them through the rest of the
    // image.
    if (levels) sensor::ApplyLevels(*levels, data.data(), period);
    for (size_t done = period; done < data.size();) {
        // A run is never longer than what is already written, so source and target cannot overlap.
        // For 1000 bytes the filled length goes 256, 512, 1000, the last run being cut to 488.
        const size_t run = std::min(done, data.size() - done);
        std::memcpy(data.data() + done, data.data(), run);
        done += run;
    }
}

}  // namespace

// A packet size of 1500 leaves 1464 bytes of image with the 8-byte header and 1452 with the
// 20-byte one. A size with no room for data gives 0 instead of wrapping around.
uint32_t GvspStreamer::Snapshot::PacketPayload() const {
    const uint32_t overhead = kIpUdpHeaders + uint32_t(HeaderLength());
    return packetSize > overhead ? packetSize - overhead : 0;
}

// Rounds up, so a shorter last packet counts: 307200 bytes at 1464 per packet make 210. The result
// 0 tells Run that nothing can be sent.
uint32_t GvspStreamer::Snapshot::Packets() const {
    const uint32_t p = PacketPayload();
    return p ? (payloadSize + p - 1) / p : 0;
}

GvspStreamer::GvspStreamer(GevCamera& camera) : m_camera(camera), m_nextBlock(camera.Config().firstBlockId) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd >= 0) {
        // Packets larger than the link's MTU are not sent, as on a real link with do-not-fragment.
        int mode = IP_PMTUDISC_DO;
        ::setsockopt(m_fd, IPPROTO_IP, IP_MTU_DISCOVER, &mode, sizeof mode);
        int bytes = 8 << 20;
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    }
    // Started in the body because m_thread is declared before the flags, lock and queues that Run
    // uses; all of them must be constructed first.
    m_thread = std::thread([this] { Run(); });
}

GvspStreamer::~GvspStreamer() {
    m_quit = true;
    m_wake.notify_all();
    // Joined before the socket is closed, since the worker sends until it ends. Run tests m_quit
    // between blocks, so this can wait for the rest of a block and its packet delays.
    if (m_thread.joinable()) m_thread.join();
    if (m_fd >= 0) ::close(m_fd);
}

void GvspStreamer::Start() {
    m_streaming = true;
    m_wake.notify_all();
}

// The worker looks at the flag between blocks: a block already on its way still goes out whole.
void GvspStreamer::Stop() { m_streaming = false; }

void GvspStreamer::Resend(const uint8_t* command, size_t size) {
    {
        std::lock_guard lock(m_lock);
        // Copied, because the worker parses the command later, when the caller's buffer may be
        // gone.
        m_resends.emplace_back(command, command + size);
    }
    m_wake.notify_all();
}

void GvspStreamer::SetHook(StreamHook hook) {
    // The mutex is not recursive, so a hook must not call SetHook itself.
    std::lock_guard call(m_hookCall);
    m_hook = std::move(hook);
}

// Each block keeps its own copy of these values. A register changed later affects new blocks only,
// and a resend still cuts the old block into the same packets.
GvspStreamer::Snapshot GvspStreamer::TakeSnapshot() const {
    Snapshot s;
    s.destination = m_camera.Register(kRegStreamDestination);
    s.port = uint16_t(m_camera.Register(kRegStreamPort));
    s.packetSize = m_camera.Register(kRegStreamPacketSize) & 0xFFFF;
    s.delayTicks = m_camera.Register(kRegStreamPacketDelay);
    s.width = m_camera.Register(kRegWidth);
    s.height = m_camera.Register(kRegHeight);
    s.pixelFormat = m_camera.Register(kRegPixelFormat);
    s.payloadSize = m_camera.Register(kRegPayloadSize);
    s.mode = m_camera.Register(kRegAcquisitionMode);
    s.frameCount = m_camera.Register(kRegAcquisitionFrameCount);
    s.extended = m_camera.Config().extendedIds;
    return s;
}

void GvspStreamer::Run() {
    auto nextFrame = Clock::now();
    bool wasStreaming = false;
    while (!m_quit.load()) {
        FlushDelayed();
        // Served in every pass, also while stopped, so that a receiver can still recover packets
        // of the last blocks after acquisition has ended.
        ServeResends();
        if (!m_streaming.load()) {
            wasStreaming = false;
            std::unique_lock lock(m_lock);
            // NextDelayed is the farthest time point when nothing is delayed, so the 5 ms cap
            // bounds the sleep. It also limits what a notification costs that arrives just before
            // the wait begins.
            m_wake.wait_until(lock, std::min(NextDelayed(), Clock::now() + std::chrono::milliseconds(5)));
            continue;
        }
        if (!wasStreaming) {
            wasStreaming = true;
            // Forgets the last send of the previous run, or the pause between two runs would count
            // as a gap in the stream.
            m_lastSend = {};
            m_framesThisRun = 0;
            nextFrame = Clock::now();
        }
        // A rate of 0 turns pacing off. At 30 frames per second the period is 33.3 ms: a frame up
        // to 0.1 ms late keeps the planned grid, a later one starts a new grid from about now.
        const double rate = m_camera.Config().frameRate;
        if (rate > 0 && Clock::now() < nextFrame) {
            std::unique_lock lock(m_lock);
            m_wake.wait_until(lock, std::min({nextFrame, NextDelayed(), Clock::now() + std::chrono::milliseconds(5)}));
            continue;
        }
        // A camera that fell behind keeps its frame period instead of bursting to catch up.
        if (rate > 0) nextFrame = std::max(nextFrame, Clock::now() - std::chrono::microseconds(100)) +
                                  std::chrono::nanoseconds(int64_t(1e9 / rate));
        Snapshot shot = TakeSnapshot();
        // No receiver is set or no data fits a packet. No block id is used up, and the short sleep
        // keeps the loop from spinning when the rate is 0.
        if (shot.port == 0 || shot.destination == 0 || shot.Packets() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        // Reuse the memory of the oldest history entry that is let go for the new block.
        Block block;
        // Leaves at most 15 old entries when they are over age or over the byte limit, so the new
        // block makes 16. At 30 frames per second small images keep about 30 blocks, those of the
        // last second.
        while (m_history.size() >= kHistoryBlocks &&
               (m_history.front().sent < Clock::now() - kHistoryAge || m_historyBytes > kHistoryBytes)) {
            m_historyBytes -= m_history.front().data.size();
            block = std::move(m_history.front());
            m_history.pop_front();
        }
        block.id = m_nextBlock;
        block.timestamp = NowTicks();
        block.shot = shot;
        block.data.resize(shot.payloadSize);
        const std::optional<sensor::Levels> levels = sensor::LevelsFor(m_camera.NextFrameExposure());
        if (m_camera.Config().polarisationMosaic) {
            FillPolarisationMosaic(block.data, shot.width, shot.height, shot.pixelFormat);
            if (levels) sensor::ApplyLevels(*levels, block.data.data(), block.data.size());
        } else {
            FillPattern(block.data, block.id, levels);
        }
        const uint64_t mask = shot.extended ? ~uint64_t(0) : 0xFFFF;
        m_nextBlock = (m_nextBlock + 1) & mask;
        // Id 0 is left to test packets. With 16-bit ids 65535 is followed by 0 after masking and
        // so by 1.
        if (m_nextBlock == 0) m_nextBlock = 1;
        // The block is not in the history yet; this pointer lets ServeResends find it between its
        // own packets. It must be cleared before the block is moved away below.
        m_sending = &block;
        SendBlock(block);
        m_sending = nullptr;
        block.sent = Clock::now();
        // Counted before the move, which takes the data out of block.
        m_historyBytes += block.data.size();
        m_history.push_back(std::move(block));
        ++m_framesSent;
        ++m_framesThisRun;
        const bool single = shot.mode == 2 && m_framesThisRun >= 1;
        // With a frame count of 3 the run ends after the third block. Clearing the control
        // register below lets a reader see that acquisition has ended by itself.
        const bool multi = shot.mode == 3 && m_framesThisRun >= shot.frameCount;
        if (single || multi) {
            m_streaming = false;
            m_camera.SetRegister(kRegAcquisitionControl, 0);
        }
    }
}

void GvspStreamer::PutHeader(std::vector<uint8_t>& d, const Block& block, uint32_t packetId, uint8_t format,
                             bool resent) const {
    // The buffer still holds the previous packet; assign cuts it to the header length and zeroes
    // it, so fields not written here are 0.
    d.assign(block.shot.HeaderLength(), 0);
    Put16(d.data(), resent ? 0x0100 : 0x0000);
    if (block.shot.extended) {
        d[4] = uint8_t(kGvspExtendedIdFlag | format);
        Put64(d.data() + 8, block.id);
        Put32(d.data() + 16, packetId);
    } else {
        Put16(d.data() + 2, uint16_t(block.id));
        // The packet id has 24 bits here and Put32 also writes the byte above them, so the format
        // must be stored after it.
        Put32(d.data() + 4, packetId & 0xFFFFFF);
        d[4] = format;
    }
}

void GvspStreamer::Emit(std::vector<uint8_t>& datagram, const StreamPacketInfo& info, const Snapshot& shot,
                        bool* stop) {
    // The hook comes first, as it may change the datagram. Overdue packets then leave before this
    // one.
    const SendAction action = AskHook(info, datagram);
    FlushDelayed();
    if (m_camera.SendsLost()) return;
    const sockaddr_in to = Destination(shot.destination, shot.port);
    const auto due = Clock::now() + std::chrono::milliseconds(action.delayMs);
    auto send = [&](const std::vector<uint8_t>& d) {
        // The copy is needed because the datagram is the shared packet buffer. Packets due at the
        // same time keep their order in the multimap.
        if (action.delayMs > 0) m_delayed.emplace(due, std::make_pair(d, to));
        else SendNow(d, to);
    };
    switch (action.kind) {
        case SendAction::StopStream:
            m_streaming = false;
            *stop = true;
            return;
        case SendAction::Drop:
            return;
        case SendAction::Reorder:
            // One packet can be held. If packet 4 is held, 5 goes out first and 4 follows it. A
            // second Reorder while the slot is taken sends its packet normally and leaves the held
            // one waiting.
            if (m_held.empty()) {
                m_held = datagram;
                return;
            }
            break;
        default:
            break;
    }
    send(datagram);
    if (action.kind == SendAction::Duplicate) send(datagram);
    if (!m_held.empty() && action.kind != SendAction::Reorder) {
        SendNow(m_held, to);
        m_held.clear();
    }
}

void GvspStreamer::SendNow(const std::vector<uint8_t>& d, const sockaddr_in& to) {
    const auto now = Clock::now();
    // Gaps count only within a run and include the wait between frames. The worker alone writes
    // the maximum, so a separate load and store suffice.
    if (m_streaming.load() && m_lastSend != Clock::time_point{}) {
        const auto gap = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now - m_lastSend).count());
        if (gap > m_longestGapMs.load()) m_longestGapMs = gap;
    }
    m_lastSend = now;
    ::sendto(m_fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void GvspStreamer::FlushDelayed() {
    const auto now = Clock::now();
    // Entries are sorted by due time, so the first one in the future ends the loop. While sends
    // are lost, due packets are discarded, not kept for later.
    while (!m_delayed.empty() && m_delayed.begin()->first <= now) {
        if (!m_camera.SendsLost()) SendNow(m_delayed.begin()->second.first, m_delayed.begin()->second.second);
        m_delayed.erase(m_delayed.begin());
    }
}

Clock::time_point GvspStreamer::NextDelayed() const {
    return m_delayed.empty() ? Clock::time_point::max() : m_delayed.begin()->first;
}

bool GvspStreamer::SendPacket(const Block& block, uint32_t packetId, uint8_t format, bool resent) {
    const Snapshot& shot = block.shot;
    std::vector<uint8_t>& d = m_packet;  // one buffer for every packet: no allocation per packet
    PutHeader(d, block, packetId, format, resent);
    const size_t at = d.size();
    if (format == kGvspLeader) {
        // The last 12 bytes, the image offsets and paddings, stay 0.
        d.resize(at + 36, 0);
        Put16(d.data() + at + 2, 0x0001);
        Put64(d.data() + at + 4, block.timestamp);
        Put32(d.data() + at + 12, shot.pixelFormat);
        Put32(d.data() + at + 16, shot.width);
        Put32(d.data() + at + 20, shot.height);
    } else if (format == kGvspTrailer) {
        d.resize(at + 8, 0);
        Put16(d.data() + at + 2, 0x0001);
        Put32(d.data() + at + 4, shot.height);
    } else {
        const uint32_t p = shot.PacketPayload();
        // Packet 0 is the leader, so image data starts with packet 1. In the 307200-byte example
        // packet 210 starts at 305976 and carries the last 1224 bytes.
        const size_t offset = size_t(packetId - 1) * p;
        if (offset >= block.data.size()) return true;
        const size_t length = std::min<size_t>(p, block.data.size() - offset);
        d.insert(d.end(), block.data.begin() + long(offset), block.data.begin() + long(offset + length));
    }
    bool stop = false;
    Emit(d, {block.id, packetId, format, resent}, shot, &stop);
    return !stop;
}

void GvspStreamer::SendBlock(Block& block) {
    const uint32_t packets = block.shot.Packets();
    if (!SendPacket(block, 0, kGvspLeader, false)) return;
    for (uint32_t k = 1; k <= packets; ++k) {
        Pause(block.shot.delayTicks);
        if (!SendPacket(block, k, kGvspPayload, false)) return;
        // Every eighth packet, so that a request need not wait for the end of a large block. The
        // resends overwrite m_packet, which is free again once SendPacket has returned.
        if ((k & 7) == 0) ServeResends();
    }
    SendPacket(block, packets + 1, kGvspTrailer, false);
    if (!m_held.empty()) {  // nothing followed the held packet: send it last
        std::vector<uint8_t> held;
        held.swap(m_held);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(block.shot.destination);
        to.sin_port = htons(block.shot.port);
        ::sendto(m_fd, held.data(), held.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
}

void GvspStreamer::ServeResends() {
    std::deque<std::vector<uint8_t>> requests;
    {
        std::lock_guard lock(m_lock);
        // Taking the whole queue at once keeps the lock short; Resend is not held up while packets
        // are sent.
        requests.swap(m_resends);
    }
    for (const auto& r : requests) {
        PacketResendRequest request;
        if (!ParsePacketResend(r.data(), r.size(), &request)) continue;
        const uint64_t id = request.blockId;
        const uint32_t first = request.first, last = request.last;
        std::vector<const Block*> candidates;
        for (const Block& block : m_history) candidates.push_back(&block);
        if (m_sending) candidates.push_back(m_sending);
        for (const Block* candidate : candidates) {
            const Block& block = *candidate;
            // Requests for a block without extended ids are matched on 16 bits. An id found
            // nowhere gets no answer.
            if ((block.shot.extended ? block.id : (block.id & 0xFFFF)) != id) continue;
            const uint32_t packets = block.shot.Packets();
            // Only payload packets are resent: a request for 0 to 1000 of a 210-packet block sends
            // 1 to 210, without leader and trailer.
            for (uint32_t k = std::max(first, 1u); k <= std::min(last, packets); ++k)
                SendPacket(block, k, kGvspPayload, true);
        }
    }
}

void GvspStreamer::SendTestPacket() {
    const uint32_t size = m_camera.Register(kRegStreamPacketSize) & 0xFFFF;
    uint32_t destination = m_camera.Register(kRegStreamDestination);
    const uint16_t port = uint16_t(m_camera.Register(kRegStreamPort));
    if (port == 0 || destination == 0 || size <= kIpUdpHeaders + 8) return;
    // A buffer of its own, because this runs on the caller's thread and m_packet belongs to the
    // worker. The check above leaves at least one byte of test data after the 8-byte header.
    std::vector<uint8_t> d(size - kIpUdpHeaders, 0);
    d[4] = kGvspPayload;  // block id 0 marks the test packet
    TestDataSequence sequence;
    for (size_t i = 8; i < d.size(); ++i) d[i] = sequence.Next();
    // Only the hook's changes and drops apply: the stream thread's delays and
    // reordering are its own, and so is SendNow's account of gaps in the stream.
    if (AskHook({0, 0, 0, false}, d).kind == SendAction::Drop || m_camera.SendsLost()) return;
    const sockaddr_in to = Destination(destination, port);
    ::sendto(m_fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

SendAction GvspStreamer::AskHook(const StreamPacketInfo& info, std::vector<uint8_t>& datagram) {
    // Held while the hook runs, so that replacing a hook waits for the call in progress.
    std::lock_guard call(m_hookCall);
    return m_hook ? m_hook(info, datagram) : SendAction{};
}

sockaddr_in GvspStreamer::Destination(uint32_t address, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(port);
    return to;
}

void GvspStreamer::Pause(uint32_t ticks) const {
    if (ticks == 0) return;
    const uint64_t tickFrequency = m_camera.Config().tickFrequency;
    // The product fits 64 bits for any 32-bit tick count. At a tick frequency of 125 MHz, 1000
    // ticks give 8000 ns.
    const uint64_t nanoseconds = tickFrequency ? uint64_t(ticks) * 1000000000ull / tickFrequency : 0;
    timespec t{time_t(nanoseconds / 1000000000ull), long(nanoseconds % 1000000000ull)};
    nanosleep(&t, nullptr);
}

}  // namespace ombrix::sim
