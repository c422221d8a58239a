#include "stream_session.h"

#include "gevproto/gev_wire.h"
#include "gevproto/block_id_judge.h"
#include "gevproto/block_ids.h"
#include "gevproto/gvsp.h"
#include "gevproto/resend_clock.h"
#include "gevproto/resend_pacing.h"
#include "device.h"
#include "gvcp.h"
#include "report.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>

namespace corvid {

using namespace gevproto;

namespace {

bool IsSizedPayload(uint16_t type) {
    return type == kPayloadChunk || type == kPayloadExtendedChunk || type == 0x000A || type == 0x400A;
}

}  // namespace

uint32_t BytesPerPixel(uint32_t pixelFormat) {
    const uint32_t bits = (pixelFormat >> 16) & 0xFF;
    if (bits >= 9 && bits <= 15) return 2;
    return (pixelFormat >> 19) & 0x1F;
}

// The reassembly state of one running acquisition; lives on the receive thread.
//
// Blocks pass through: current (being filled) -> pending (its trailer came, or
// the next block began) -> handed to the reader. Pending blocks leave in block
// order: one that still expects resent packets holds the complete ones behind
// it until its packets arrive or the stream packet time-out passes, so that a
// camera starting its next block before the resent packets arrive loses
// nothing. The early block holds packets of the next block that came before
// its leader (resend off).
class StreamSession::Receiver {
public:
    Receiver(StreamSession& session)
        : m_s(session), m_device(session.m_device), m_g(session.m_geometry), m_ring(session.m_ring.get()) {
        const bool v2 = m_device.facts.versionMajor >= 2;
        m_headerLength = v2 ? 20 : 8;
        m_blockMask = v2 ? ~uint64_t(0) : 0xFFFF;
        const size_t count = m_ring ? m_ring->Count() : 1;
        m_pendingLimit = count > 2 ? count - 2 : 1;
        // A block whose leader never came (the stream's first one included)
        // is what the acquisition set up, not a header of zeros.
        m_leaderCopy.width = int32_t(m_g.width);
        m_leaderCopy.height = int32_t(m_g.height);
        m_leaderCopy.pixelFormat = m_g.pixelFormat;
        m_leaderCopy.payloadType = kPayloadImage;
    }

    void Run(UdpSocket& socket) {
        // UDP GRO, where the system has it, joins a run of the camera's
        // datagrams into one: the system's cost per datagram goes, and the
        // run still lands in place. Until a message comes joined, the
        // datagrams are received in batches as without it.
        const size_t datagramBytes = size_t(m_g.packetPayload) + 100;
        std::optional<DatagramBatch> batch;
        batch.emplace(kBatchDatagrams, datagramBytes, socket.SetCoalescing(true));
        size_t unjoined = 0;
        auto& stopped = m_device.stream.stopped;
        auto lastDatagram = std::chrono::steady_clock::now();
        while (!m_s.m_abort.load()) {
            // While blocks wait for resent packets the wait is cut into resend
            // intervals, so that a stream that fell quiet still asks again;
            // while a fetch offers its buffer, into short slices, so that a
            // fetch giving up gets it back soon.
            const auto timeout = std::chrono::milliseconds(m_device.stream.settings.packetTimeoutMs.load());
            const bool waiting = m_device.stream.settings.packetResend.load() && AnyMissing();
            auto slice = waiting ? std::min(timeout, ResendInterval()) : timeout;
            if (m_ring && m_ring->OfferPending()) {
                TakeUpOffer();
                slice = std::min(slice, kOfferSlice);
            }
            PlaceExpected(*batch);
            const auto asked = std::chrono::steady_clock::now();
            const int got = batch->Receive(socket, uint32_t(slice.count()));
            if (got <= 0) {
                if (got == 0) m_read.Emptied(asked);
                if (got == 0 && std::chrono::steady_clock::now() - lastDatagram < timeout && !stopped.load() &&
                    (waiting || slice < timeout)) {
                    if (waiting) {
                        RepeatResends(true);
                        ReleaseInOrder();
                    }
                    continue;
                }
                HandOverAll();
                if (stopped.load()) break;
                continue;
            }
            lastDatagram = std::chrono::steady_clock::now();
            if (HandleBatch(*batch, got)) break;
            // All that came before the call has been read.
            const bool drained = batch->Drained();
            if (drained) m_read.Emptied(asked);
            if (batch->Coalesced()) {
                // A link that joins nothing (no GRO on its way) is read in batches again.
                unjoined = batch->JoinedMessages() ? 0 : unjoined + size_t(got);
                if (unjoined >= kUnjoinedLimit) {
                    socket.SetCoalescing(false);
                    batch.emplace(kBatchDatagrams, datagramBytes, false);
                }
            }
            // A thin batch means the thread keeps pace with the wire: letting
            // the socket gather datagrams for a moment saves a wake-up per
            // packet, which costs more than the packet itself.
            if (drained && size_t(got) < kBatchDatagrams / 4) std::this_thread::sleep_for(kGatherTime);
        }
        socket.SetCoalescing(false);
        HandOverAll();
        if (m_ring && m_early) m_ring->ReturnUnused(m_early);
        m_early = nullptr;
        if (m_ring) m_ring->WriterDone(MoveReceivedFn());
    }

private:
    static constexpr size_t kBatchDatagrams = 128;
    // Datagrams received one at a time, none joined, before batches take over.
    static constexpr size_t kUnjoinedLimit = 1024;
    static constexpr std::chrono::microseconds kGatherTime{1000};
    static constexpr std::chrono::milliseconds kOfferSlice{10};

    // A fetch waiting with nothing ready offers its buffer: the block being
    // received moves into it when it is the oldest one outstanding (what came
    // of it so far is copied once), and its remaining packets land there
    // directly. A fetch that gives up takes its buffer back here, between receptions.
    void TakeUpOffer() {
        const FrameRing::MoveContent move = MoveReceivedFn();
        m_ring->LetGoIfAsked(move);
        if (m_current && m_pending.empty() && !m_early) m_ring->AdoptOffered(m_current, move);
    }

    FrameRing::MoveContent MoveReceivedFn() const {
        return [this](const FrameBuffer& b, const uint8_t* from, uint8_t* to) { MoveReceived(b, from, to); };
    }

    // Copies the packets a block holds, run by run of received ones.
    void MoveReceived(const FrameBuffer& b, const uint8_t* from, uint8_t* to) const {
        const size_t limit = std::min<size_t>(b.capacity, m_g.payloadSize);
        for (uint32_t k = 1; k <= m_g.packets;) {
            if (b.packetFlags[k] != 1) {
                ++k;
                continue;
            }
            uint32_t last = k;
            while (last < m_g.packets && b.packetFlags[last + 1] == 1) ++last;
            const size_t begin = m_s.m_offsets[k];
            const size_t end = std::min<size_t>(size_t(m_s.m_offsets[last]) + m_s.m_lengths[last], limit);
            if (begin < end) std::memcpy(to + begin, from + begin, end - begin);
            k = last + 1;
        }
    }

    // The packets expected next of the current block are received straight
    // into their place in its buffer; only packets that arrive otherwise are copied.
    void PlaceExpected(DatagramBatch& batch) {
        batch.ClearPlacement();
        m_placedCount = 0;
        if (!m_formatSeen || !m_current) return;
        FrameBuffer& b = *m_current;
        uint32_t k = m_nextPacket;
        size_t i = 0;
        for (; i < batch.Count() && k >= 1 && k <= m_g.packets; ++i, ++k) {
            const uint32_t offset = m_s.m_offsets[k], length = m_s.m_lengths[k];
            if (b.packetFlags[k] != 0 || size_t(offset) + length > b.capacity ||
                !batch.Place(i, m_headerLength, b.memory + offset, length))
                break;
        }
        m_placedBlock = m_currentBlock;
        m_placedFirst = m_nextPacket;
        m_placedCount = i;
    }

    // Whether datagram i is the payload packet that was expected where it landed.
    bool LandedAsPlaced(const DatagramBatch& batch, int i) const {
        const uint8_t* d = batch.Data(i);
        if (batch.Size(i) < m_headerLength || batch.Sender(i) != m_device.control.deviceAddress) return false;
        if (bool(d[4] & kGvspExtendedIdFlag) != (m_headerLength == kGvspHeaderExtended)) return false;
        GvspPacket packet;
        return ParseGvsp(d, batch.Size(i), &packet) &&
               (packet.status == kGvspStatusNormal || packet.status == kGvspStatusResent) &&
               (packet.format == kGvspPayload || packet.format == kGvspPayloadH264) &&
               packet.blockId == m_placedBlock && packet.packetId == m_placedFirst + uint32_t(i);
    }

    // True when the thread must end.
    bool HandleBatch(DatagramBatch& batch, int count) {
        // Every datagram that landed elsewhere than expected is made whole
        // before any is handled: handling one may write where another lies.
        if (m_placedCount)
            for (int i = 0; i < count; ++i)
                if (!batch.Placed(i) || !LandedAsPlaced(batch, i)) batch.Gather(i);
        for (int i = 0; i < count; ++i) {
            if (m_device.stream.stopped.load() && (!m_current || m_current->oversizeReported)) return true;
            // Only the device's own stream counts.
            if (batch.Size(i) < kHeaderSize || batch.Sender(i) != m_device.control.deviceAddress) continue;
            if (Handle(batch.Data(i), batch.Size(i), batch.Placed(i))) return true;
        }
        return false;
    }

    struct Pending {
        FrameBuffer* buffer;
        int summary;       // the resend summary named when it leaves complete
        bool closed;       // leaves as it is, without waiting
        std::chrono::steady_clock::time_point since;
    };

    // True when the thread must end (frame limit reached). placed: where the
    // payload of a packet received in place lies; else it follows the header.
    bool Handle(const uint8_t* d, size_t size, const uint8_t* placed) {
        GvspPacket packet;
        if (!ParseGvsp(d, size, &packet)) return false;
        if (packet.status != kGvspStatusNormal && packet.status != kGvspStatusResent) return false;
        const bool extended = packet.extended;
        if (!m_formatSeen) {
            m_formatSeen = true;
            const bool v2 = m_device.facts.versionMajor >= 2;
            m_headerLength = extended ? 20 : 8;
            m_blockMask = extended ? ~uint64_t(0) : 0xFFFF;
            if (extended != v2)
                ReportIf(m_device, GEV_LOG_STREAM_WARNING,
                         "[WARNING] - Version mismatch. GEV Version: %d, GVSP Version (Extended ID): %d",
                         m_device.facts.versionMajor, extended ? 1 : 0);
        }
        if (size < m_headerLength) return false;
        const uint64_t block = packet.blockId;
        m_packetResent = packet.status == kGvspStatusResent;
        const uint8_t* payload = placed ? placed : d + m_headerLength;
        const size_t payloadBytes = size - m_headerLength;
        switch (packet.format) {
            case kGvspLeader: OnLeader(block, payload, payloadBytes); break;
            case kGvspTrailer: OnTrailer(block, payload, payloadBytes); break;
            case kGvspPayload:
            case kGvspPayloadH264: OnPayload(block, packet.packetId, payload, payloadBytes, size); break;
            default: return false;
        }
        RepeatResends();
        ReleaseInOrder();
        if (LimitReached()) {
            m_device.stream.stopped = true;
            return true;
        }
        return false;
    }

    FrameBuffer* TakeBlock() {
        FrameBuffer* b = m_ring ? m_ring->GetForWrite(40) : nullptr;
        auto& stats = m_s.m_statistics;
        if (!b) {
            ++stats.frames;
            ++stats.missingFrames;
            ReportIf(m_device, GEV_LOG_STREAM_WARNING, "[WARNING] - Can't get buffer for writing. Read too slow");
            return nullptr;
        }
        const uint32_t overruns = m_ring->Overruns();
        if (overruns != m_overruns) {  // the reader fell behind and lost its oldest image
            stats.missingFrames += overruns - m_overruns;
            m_overruns = overruns;
        }
        b->missing = b->needed = m_g.packets;
        std::fill(b->packetFlags.begin(), b->packetFlags.end(), 0);
        b->status = 0;
        b->header = GevImageHeader{};
        b->requested = b->requestedReceived = 0;
        b->budgetUsed = 0;
        b->oversizeReported = false;
        b->nonImage = false;
        b->overflow = false;
        b->trailerSeen = false;
        b->leaderSeen = false;
        std::fill(b->requestCounts.begin(), b->requestCounts.end(), 0);
        b->trailerHeight = m_g.height;
        return b;
    }

    // Hands a block to the reader without counting it.
    void HandOver(FrameBuffer* b) {
        if (!b) return;
        if (b->overflow && !b->missing) b->missing = 1;
        if (b->missing) b->status = GEV_STATUS_INCOMPLETE_IMAGE;
        b->header.missingPackets = b->missing;
        m_ring->ReleaseWrite(b);
    }

    void HandOverAll() {
        for (auto& p : m_pending) HandOver(p.buffer);
        m_pending.clear();
        HandOver(m_current);
        m_current = nullptr;
    }

    void Finalise(FrameBuffer* b, int summary) {
        if (b->overflow && !b->missing) b->missing = 1;  // what did not fit is missing, whatever the trailer says
        if (b->missing) b->status = GEV_STATUS_INCOMPLETE_IMAGE;
        else if (b->status == GEV_STATUS_INCOMPLETE_IMAGE) b->status = 0;
        ++m_s.m_statistics.frames;
        m_s.m_statistics.lostPackets += b->missing;
        if (summary && (b->requested || b->requestedReceived))
            ReportIf(m_device, GEV_LOG_INFO,
                     "[INFO] - Packet resend (%d) [BlockID %lld] -> requested: %d, received: %d packets", summary,
                     static_cast<long long>(b->header.blockId), b->requested, b->requestedReceived);
        b->header.missingPackets = b->missing;
        // The session is over before the reader sees its last frame, so that a
        // start right after that fetch begins a new one.
        if (LimitReached()) m_device.stream.stopped = true;
        m_ring->ReleaseWrite(b);
    }

    bool LimitReached() const { return m_g.frameLimit != 0 && m_s.m_statistics.frames.load() >= m_g.frameLimit; }

    // Queues a block to leave in order; closed ones leave as they are.
    void Enqueue(FrameBuffer*& b, int summary, bool closed) {
        if (!b) return;
        m_pending.push_back({b, summary, closed || b->missing == 0, std::chrono::steady_clock::now()});
        b = nullptr;
        while (m_pending.size() > m_pendingLimit) {  // the ring needs its buffers back
            Finalise(m_pending.front().buffer, 6);
            m_pending.pop_front();
        }
    }

    void CloseAllPending() {
        for (auto& p : m_pending) p.closed = true;
    }

    // A block missing packets waits the stream packet time-out after its
    // last request, as far as the receiver has read (gevproto::ResendClock).
    void ReleaseInOrder() {
        if (m_pending.empty()) return;
        const auto timeout = std::chrono::milliseconds(m_device.stream.settings.packetTimeoutMs.load());
        while (!m_pending.empty()) {
            Pending& p = m_pending.front();
            if (!p.closed && p.buffer->missing && !m_read.Passed(std::max(p.since, p.buffer->lastRequest), timeout))
                break;
            Finalise(p.buffer, p.buffer->missing ? 6 : p.summary);
            m_pending.pop_front();
        }
    }

    Pending* FindPending(uint64_t block) {
        for (auto& p : m_pending)
            if (p.buffer->header.blockId == block) return &p;
        return nullptr;
    }

    bool Extended() const { return m_blockMask != 0xFFFF; }

    // Whether a packet of a block not open begins a new one; else it is
    // dropped: late (its block was handed over: reordered, delayed or resent)
    // or a stray whose id does not fit the stream. Blocks skipped are counted.
    bool AdmitNewBlock(uint64_t block, bool leader) {
        using Verdict = gevproto::BlockIdJudge::Verdict;
        auto judged = m_judge.Judge(block, Extended(), leader, m_packetResent);
        if (judged.verdict == Verdict::Known) judged = m_judge.Unplaced(block, leader, m_packetResent);
        if (judged.verdict == Verdict::Known || judged.verdict == Verdict::Stray) {
            DropLate();
            return false;
        }
        if (judged.verdict == Verdict::Restart)
            ReportIf(m_device, GEV_LOG_STREAM_WARNING, "[WARNING] - Block ID restarted at %lld",
                     static_cast<long long>(block));
        CountMissingFrames(block, judged.skipped, judged.verdict == Verdict::Ahead);
        return true;
    }

    void DropLate() { ++m_s.m_statistics.latePackets; }

    // skipped blocks before block never came; inSequence: they are the ids just before it.
    void CountMissingFrames(uint64_t block, uint64_t skipped, bool inSequence) {
        if (skipped == 0) return;
        auto& stats = m_s.m_statistics;
        const uint32_t d = uint32_t(std::min<uint64_t>(skipped, UINT32_MAX));
        stats.frames += d;
        stats.missingFrames += d;
        stats.lostPackets += d * m_g.packets;
        if (!inSequence) return;
        const uint64_t first = block - skipped;
        if (d < 2)
            ReportIf(m_device, GEV_LOG_STREAM_ERROR, "[ERROR] - Missing frame: %lld", static_cast<long long>(first));
        else
            ReportIf(m_device, GEV_LOG_STREAM_ERROR, "[ERROR] - Missing frames: %lld -> %lld",
                     static_cast<long long>(first), static_cast<long long>(block - 1));
    }

    // An early block older than the new block waits with the pending ones; else it becomes current.
    void AdoptEarly(uint64_t block) {
        if (!m_early) return;
        if (block < m_early->header.blockId) Enqueue(m_early, 0, false);
        else m_current = m_early;
        m_early = nullptr;
    }

    void CheckTimestamp(uint64_t timestamp) {
        if (m_lastTimestamp != 0 && timestamp <= m_lastTimestamp)
            ReportIf(m_device, GEV_LOG_STREAM_WARNING,
                     "[WARNING] - Current image timestamp is smaller or equal as last one");
        m_lastTimestamp = timestamp;
    }

    // The block of this id already opened by its packets, or null.
    FrameBuffer* OpenedBlock(uint64_t block) {
        if (m_current && block == m_currentBlock) return m_current;
        if (Pending* pending = FindPending(block)) return pending->buffer;
        if (m_early && m_early->header.blockId == block) return m_early;
        return nullptr;
    }

    void OnLeader(uint64_t block, const uint8_t* p, size_t bytes) {
        if (bytes < 12) return;
        // A leader that came after packets of its block (a reordering link)
        // gives that block its header, which else would be the previous
        // leader's copy; a second leader changes nothing.
        if (FrameBuffer* opened = OpenedBlock(block)) {
            if (!opened->leaderSeen) TakeLeader(*opened, block, p, bytes, opened == m_current);
            return;
        }
        if (!AdmitNewBlock(block, true)) return;
        m_currentBlock = block;
        Enqueue(m_current, 0, false);
        AdoptEarly(block);
        if (!m_current) m_current = TakeBlock();
        if (!m_current) return;
        FrameBuffer& b = *m_current;
        TakeLeader(b, block, p, bytes, true);
        b.requested = b.requestedReceived = 0;
        b.budgetUsed = 0;
        b.oversizeReported = false;
        m_nextPacket = 1;
        m_gaps.Reset();
    }

    // The leader's header fields for block b; newest: b is the current block,
    // whose header becomes the copy for blocks without a leader.
    void TakeLeader(FrameBuffer& b, uint64_t block, const uint8_t* p, size_t bytes, bool newest) {
        Leader leader;
        ParseLeader(p, bytes, &leader);
        const uint16_t type = leader.payloadType;
        GevImageHeader& h = b.header;
        // A block no longer current had its trailer, or its successor began.
        const bool trailerCame = &b != m_current;
        const uint32_t trailerHeight = b.trailerHeight;
        if (leader.image) {
            ApplyLeader(leader, &h);
            b.trailerHeight = uint32_t(h.height);
            CheckHeader(b, block, "Width", "%d", uint32_t(h.width), m_g.width, [&](uint32_t v) { h.width = int32_t(v); });
            CheckHeader(b, block, "Height", "%d", uint32_t(h.height), m_g.height,
                        [&](uint32_t v) { h.height = int32_t(v); b.trailerHeight = v; });
            CheckHeader(b, block, "Pixelformat", "0x%08X", h.pixelFormat, m_g.pixelFormat,
                        [&](uint32_t v) { h.pixelFormat = v; });
            if (b.status == GEV_STATUS_DRIVER_INVALID_REQUEST) h.paddingX = h.paddingY = 0;
            // A trailer that came first keeps the height it stated.
            if (trailerCame) b.trailerHeight = std::min(b.trailerHeight, trailerHeight);
            b.nonImage = false;
            if (newest) m_sizedPayload = false;
        } else {
            h = GevImageHeader{};
            b.missing = 0;
            b.nonImage = true;
            if (type == kPayloadRaw && bytes >= 20) {
                h.width = -1;
                h.height = int32_t(leader.rawPayloadSize);
            } else if (IsSizedPayload(type)) {
                h.width = -1;
                h.height = int32_t(m_g.payloadSize);
                if (newest) m_sizedPayload = true;
            }
        }
        h.blockId = block;
        h.timestamp = leader.timestamp;
        h.payloadType = type;
        b.leaderSeen = true;
        if (!newest) return;
        CheckTimestamp(h.timestamp);
        m_leaderCopy = h;
        // What a whole block of this kind misses before its packets come; not
        // b's count, which a leader that came late (or an early block) has lowered.
        m_leaderMissing = b.nonImage ? 0 : m_g.packets;
        m_leaderNonImage = b.nonImage;
    }

    template <class Set>
    void CheckHeader(FrameBuffer& b, uint64_t block, const char* what, const char* form, uint32_t actual,
                     uint32_t expected, Set set) {
        if (actual == expected) return;
        b.status = GEV_STATUS_DRIVER_INVALID_REQUEST;
        if (m_device.report.detailMask.load() & GEV_LOG_STREAM_ERROR) {
            char format[160];
            std::snprintf(format, sizeof format, "[ERROR] - Stream header wrong (%%lld): %s expected -> %s, actual -> %s",
                          what, form, form);
            char line[256];
            std::snprintf(line, sizeof line, format, static_cast<long long>(block), expected, actual);
            Report(m_device, "%s", line);
        }
        set(expected);
    }

    void ApplyTrailer(FrameBuffer& b, const uint8_t* p, size_t bytes) {
        if (bytes < 4) return;
        const uint16_t type = Get16(p + 2);
        if (IsImagePayload(type) && bytes >= 8) {
            const uint32_t sizeY = Get32(p + 4);
            // A height of 0 or above the leader's is no statement about the frame.
            if (sizeY != 0 && sizeY <= uint32_t(std::max(b.header.height, 0))) {
                b.trailerHeight = sizeY;
                if (sizeY != uint32_t(b.header.height)) {
                    // A shorter frame needs only the packets of its lines.
                    CountNeeded(b, sizeY);
                    m_sizeCheck = false;
                }
            }
            if (type == kPayloadImageChunk && bytes >= 16) {
                b.header.chunkDataPayloadLength = Get32(p + 8);
                b.header.chunkLayoutId = Get32(p + 12);
            }
        } else if ((type == kPayloadChunk || type == kPayloadExtendedChunk) && bytes >= 8) {
            const uint32_t length = Get32(p + 4);
            b.header.height = int32_t(std::min(length, m_g.payloadSize));
            if (type == kPayloadChunk) b.header.chunkDataPayloadLength = length;
        }
    }

    void CountNeeded(FrameBuffer& b, uint32_t lines) {
        const uint64_t stride = uint64_t(std::max(b.header.width, 0)) * BytesPerPixel(b.header.pixelFormat) +
                                b.header.paddingX;
        // A leader's width and height are the camera's word: their product may wrap.
        const uint64_t bytes = stride > m_g.payloadSize / lines ? m_g.payloadSize : stride * lines;
        const uint64_t P = std::max<uint32_t>(m_g.packetPayload, 1);
        b.needed = uint32_t(std::min<uint64_t>((bytes + P - 1) / P, m_g.packets));
        b.missing = 0;
        for (uint32_t k = 1; k <= b.needed; ++k) b.missing += b.packetFlags[k] != 1;
    }

    void OnTrailer(uint64_t block, const uint8_t* p, size_t bytes) {
        if (m_current && block == m_currentBlock) {
            m_sizeCheck = true;
            if (m_current->missing && m_device.stream.settings.packetResend.load() && !m_current->outOfOrder)
                TrailerResendScan(*m_current);
            ApplyTrailer(*m_current, p, bytes);
            Enqueue(m_current, m_current->requested ? 7 : 0, false);
        } else if (Pending* pending = FindPending(block)) {
            FrameBuffer& b = *pending->buffer;
            if (b.missing && m_device.stream.settings.packetResend.load() && !b.trailerSeen) TrailerResendScan(b);
            if (!b.missing) ApplyTrailer(b, p, bytes);
            pending->summary = 3;
        } else if (m_early && m_early->header.blockId == block && !m_early->missing) {
            ApplyTrailer(*m_early, p, bytes);
            Enqueue(m_early, 5, true);
        }
    }

    // Asks again for the packets of [first, last] that have not arrived (and,
    // with again, those already asked for), in runs of consecutive packets;
    // each packet at most the resend budget times.
    void RequestRuns(FrameBuffer& b, uint32_t first, uint32_t last, bool again) {
        const uint32_t budget = m_device.stream.settings.resendBudget.load();
        uint32_t runStart = 0;
        auto flush = [&](uint32_t runEnd) {
            if (runStart == 0) return;
            if (SendPacketResend(m_device, 0, b.header.blockId, runStart, runEnd) == 0) {
                for (uint32_t k = runStart; k <= runEnd; ++k) {
                    b.packetFlags[k] = 2;
                    ++b.requestCounts[k];
                }
                const uint32_t count = runEnd - runStart + 1;
                b.requested += count;
                b.budgetUsed = uint8_t(std::min<uint32_t>(255, b.budgetUsed + count));
            } else {
                ReportIf(m_device, GEV_LOG_STREAM_ERROR, "[ERROR] - Can't send packet resend command");
            }
            runStart = 0;
        };
        for (uint32_t k = first; k <= last; ++k) {
            const bool wanted = (b.packetFlags[k] == 0 || (again && b.packetFlags[k] == 2)) &&
                                b.requestCounts[k] < budget && m_s.m_offsets[k] < b.capacity;
            if (wanted && runStart == 0) runStart = k;
            if (!wanted) flush(k - 1);
        }
        flush(last);
        b.lastRequest = std::chrono::steady_clock::now();
    }

    void RequestMissing(FrameBuffer& b, bool again) {
        if (b.missing && m_g.packets) RequestRuns(b, 1, m_g.packets, again);
    }

    // The last packets may still be on their way behind the trailer, as far
    // as the link reorders: they are asked for once the resend interval
    // passed, and so is a run of missing packets that reaches into them, whole.
    void TrailerResendScan(FrameBuffer& b) {
        b.trailerSeen = true;
        const uint32_t window = ReorderWindow();
        if (!b.missing || m_g.packets <= window) return;
        // Nothing comes after the last packet: a run up to it is whole.
        const uint32_t upTo = gevproto::ResendPacing::AskUpTo(
            0, m_g.packets - window, [&](uint32_t k) { return k > m_g.packets || b.packetFlags[k] == 1; });
        if (upTo > 0) RequestRuns(b, 1, upTo, false);
    }

    // Blocks waiting for packets ask again once the resend interval passed
    // without them (all that came within it read), as long as each packet's
    // budget lasts. The current block joins them once the stream fell quiet (quiet).
    void RepeatResends(bool quiet = false) {
        if (!m_device.stream.settings.packetResend.load() || (m_pending.empty() && !quiet)) return;
        const auto interval = ResendInterval();
        for (auto& p : m_pending) {
            FrameBuffer& b = *p.buffer;
            if (!b.missing || p.closed) continue;
            const auto last = std::max(b.lastRequest, p.since);
            if (m_read.Passed(last, interval)) RequestMissing(b, true);
        }
        if (quiet && m_current && m_current->missing && m_read.Passed(m_current->lastRequest, interval))
            RequestMissing(*m_current, true);
    }

    bool AnyMissing() const {
        if (m_current && m_current->missing) return true;
        for (const auto& p : m_pending)
            if (p.buffer->missing && !p.closed) return true;
        return false;
    }

    std::chrono::milliseconds ResendInterval() const {
        return m_pacing.RepeatInterval(m_device.stream.settings.packetTimeoutMs.load());
    }

    uint32_t ReorderWindow() const {
        return m_pacing.ReorderPackets(m_device.stream.settings.outOfOrderTolerance.load());
    }

    void Store(FrameBuffer& b, uint32_t k, const uint8_t* data, size_t bytes) {
        if (b.packetFlags[k] == 1) return;  // a duplicate changes nothing
        // Never beyond the table length, the datagram, the payload size or the buffer.
        const uint32_t offset = m_s.m_offsets[k];
        size_t length = std::min<size_t>(bytes, m_s.m_lengths[k]);
        length = offset < m_g.payloadSize ? std::min<size_t>(length, m_g.payloadSize - offset) : 0;
        if (offset + length > b.capacity) {
            // The block is larger than its buffer: the packet stays missing.
            b.overflow = true;
            return;
        }
        if (b.missing && k <= b.needed) --b.missing;
        if (m_device.stream.settings.packetResend.load() && b.packetFlags[k] == 2) {
            ++b.requestedReceived;
            m_pacing.Answered(std::chrono::steady_clock::now() - b.lastRequest);
        }
        b.packetFlags[k] = 1;
        if (data != b.memory + offset) std::memcpy(b.memory + offset, data, length);  // else received in place
    }

    void OnPayload(uint64_t block, uint32_t k, const uint8_t* data, size_t bytes, size_t datagram) {
        if (k == 0) return;
        if (k > m_g.packets) {
            if (m_current && !m_current->oversizeReported) {
                m_current->oversizeReported = true;
                ReportIf(m_device, GEV_LOG_STREAM_WARNING,
                         "[WARNING] - [BlockID %lld] Packet number is larger than maximum (%d > %d)",
                         static_cast<long long>(m_currentBlock), k, m_g.packets);
            }
            return;
        }
        const bool resend = m_device.stream.settings.packetResend.load();
        if (k != m_g.packets && m_sizeCheck && !m_sizedPayload && bytes != m_g.packetPayload) {
            ReportIf(m_device, GEV_LOG_STREAM_ERROR,
                     "[ERROR] -  [BlockID %lld] Packet size is not equal as the stream channel packet size (SCPS). "
                     "%d -> %d, %d",
                     static_cast<long long>(block), int(datagram), m_g.packetPayload, k);
            m_sizeCheck = false;
        }
        if (block == ((m_currentBlock + 1) & m_blockMask) && !resend && m_current) {
            if (!m_early) {
                m_judge.Judge(block, Extended(), false, m_packetResent);  // the next block: always ahead
                CloseAllPending();
                Enqueue(m_current, 0, false);
                m_early = TakeBlock();
                if (!m_early) {
                    ReportIf(m_device, GEV_LOG_STREAM_WARNING,
                             "[WARNING] - Can't get buffer for writing (1). Read too slow");
                    return;
                }
                m_early->header = m_leaderCopy;
                m_early->header.blockId = block;
                m_early->missing = m_leaderNonImage ? 0 : m_g.packets;
                m_early->nonImage = m_leaderNonImage;
            }
            if (m_early->header.blockId == block) {
                Store(*m_early, k, data, bytes);
                return;
            }
        }
        if (!m_current || block != m_currentBlock) {
            if (Pending* pending = FindPending(block)) {
                Store(*pending->buffer, k, data, bytes);
                if (!pending->buffer->missing) pending->summary = 2;
                return;
            }
            if (block == m_currentBlock) return DropLate();  // handed over
            if (!AdmitNewBlock(block, false)) return;
            // A block without a leader.
            m_currentBlock = block;
            Enqueue(m_current, 0, false);
            AdoptEarly(block);
            if (!m_current) m_current = TakeBlock();
            if (!m_current) return;
            m_current->header = m_leaderCopy;
            m_current->header.blockId = block;
            m_current->header.timestamp = ++m_leaderCopy.timestamp;
            CheckTimestamp(m_current->header.timestamp);
            m_current->missing = m_leaderNonImage ? 0 : m_leaderMissing ? m_leaderMissing : m_g.packets;
            m_current->nonImage = m_leaderNonImage;
            m_current->trailerHeight = m_current->header.height > 0 ? uint32_t(m_current->header.height) : m_g.height;
            m_current->requested = m_current->requestedReceived = 0;
            m_current->budgetUsed = 0;
            m_nextPacket = 1;
            m_gaps.Reset();
        }
        if (!m_current) return;
        FrameBuffer& b = *m_current;
        if (resend) {
            // A packet sent once that comes behind later ones was reordered on
            // the way, whether or not it was asked for meanwhile.
            if (!m_packetResent && m_gaps.Behind(k) && b.packetFlags[k] != 1) m_pacing.Reordered(m_gaps.Behind(k));
            if (b.packetFlags[k] != 0) {
                Store(b, k, data, bytes);
                return;
            }
            const uint32_t tolerance = m_device.stream.settings.outOfOrderTolerance.load();
            const uint32_t first = m_device.stream.settings.testResendFirst.load();
            const uint32_t count = m_device.stream.settings.testResendCount.load();
            if (first != 0 && k >= first && k < first + count) {
                ++b.budgetUsed;
                ++b.requested;
                b.packetFlags[k] = 2;
                if (k == first + count - 1) {
                    if (SendPacketResend(m_device, 0, b.header.blockId, first, first + count - 1) != 0)
                        ReportIf(m_device, GEV_LOG_STREAM_ERROR, "[ERROR] - Can't send packet resend command");
                    // The answers' time is learnt from it: a time of an earlier block would read as days.
                    b.lastRequest = std::chrono::steady_clock::now();
                }
                m_nextPacket = k + 1;
                return;
            }
            if (k + tolerance < m_nextPacket) {
                ReportIf(m_device, GEV_LOG_STREAM_WARNING, "[WARNING] - Packets out of order");
                b.outOfOrder = true;
            }
            m_gaps.Came(k);
            const auto due = m_gaps.Due(ReorderWindow(), [&](uint32_t n) { return n == k || b.packetFlags[n] == 1; });
            if (due.Any()) RequestRuns(b, due.first, due.last, false);
        }
        m_nextPacket = k + 1;
        Store(b, k, data, bytes);
    }

    StreamSession& m_s;
    GevDevice& m_device;
    const StreamGeometry& m_g;
    FrameRing* m_ring;
    FrameBuffer* m_current = nullptr;
    FrameBuffer* m_early = nullptr;
    std::deque<Pending> m_pending;
    size_t m_pendingLimit = 1;
    uint64_t m_currentBlock = 0;
    gevproto::BlockIdJudge m_judge;
    bool m_packetResent = false;  // the packet being handled answers a resend request
    uint64_t m_lastTimestamp = 0;
    GevImageHeader m_leaderCopy{};
    uint32_t m_leaderMissing = 0;
    bool m_leaderNonImage = false;
    uint32_t m_nextPacket = 1;
    gevproto::GapScan m_gaps;  // of the current block
    gevproto::ResendPacing m_pacing;
    uint32_t m_overruns = 0;
    size_t m_headerLength = 8;
    uint64_t m_blockMask = 0xFFFF;
    bool m_formatSeen = false;
    bool m_sizeCheck = false;  // off until the first trailer
    bool m_sizedPayload = false;
    // The packets placed for the batch being received: m_placedCount of block
    // m_placedBlock from packet m_placedFirst on.
    uint64_t m_placedBlock = 0;
    uint32_t m_placedFirst = 0;
    size_t m_placedCount = 0;
    ResendClock m_read;
};

StreamSession::StreamSession(GevDevice& device, const StreamGeometry& geometry, std::unique_ptr<FrameRing> ring)
    : m_device(device), m_geometry(geometry), m_ring(std::move(ring)) {
    const uint32_t n = geometry.packets;
    m_offsets.assign(size_t(n) + 1, 0);
    m_lengths.assign(size_t(n) + 1, 0);
    for (uint32_t k = 1; k <= n; ++k) {
        m_offsets[k] = (k - 1) * geometry.packetPayload;
        m_lengths[k] = k < n ? geometry.packetPayload : geometry.payloadSize - (n - 1) * geometry.packetPayload;
    }
}

StreamSession::~StreamSession() { Stop(0); }

void StreamSession::Start(UdpSocket& socket) {
    m_finished = false;
    m_abort = false;
    m_thread = std::thread([this, &socket] {
        Receiver receiver(*this);
        receiver.Run(socket);
        m_finished = true;
    });
}

bool StreamSession::Stop(uint32_t waitMs) {
    if (!m_thread.joinable()) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!m_finished.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool byItself = m_finished.load();
    m_abort = true;
    m_thread.join();
    return byItself;
}

}  // namespace corvid
