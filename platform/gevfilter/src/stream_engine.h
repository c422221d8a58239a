// One device's stream inside the driver: GVSP blocks reassembled into a queue
// of images that the blocking read hands out, with packet resend and statistics.
// A block still missing packets after its trailer waits for them, asking
// again as the receiver reads on, and holds the blocks behind it so that
// images keep their order; it is given up once the packet time-out has
// passed after its last request in what the receiver has read
// (gevproto::ResendClock), or when the stream falls silent.
#pragma once

#include "gevfilter/gev_filter.h"
#include "gevproto/block_id_judge.h"
#include "gevproto/image_header.h"
#include "gevproto/resend_clock.h"
#include "gevproto/resend_pacing.h"
#include "packet_ring.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace gevfilter {

// The image header the driver keeps: the library's 56-byte layout.
using ImageHeader = GevImageHeader;

struct StreamSettings {
    uint16_t bufferCount = 4;
    uint8_t outOfOrder = 0;
    bool resend = false;
    uint16_t testResendFirst = 0;
    uint16_t testResendCount = 1;
};

class StreamEngine {
public:
    using TimePoint = gevproto::ResendClock::TimePoint;
    // The driver learns no packet time-out from the library: the library's default.
    static constexpr std::chrono::milliseconds kPacketTimeout{200};

    StreamEngine(const StreamBlock& block, const StreamSettings& settings);
    ~StreamEngine();

    // GVSP datagrams (UDP payloads) received together, taken under one lock.
    void TakeAll(const Datagram* datagrams, size_t count);
    // A whole image, as the fake back end delivers it.
    void Deliver(const ImageHeader& header, const uint8_t* data, size_t size);
    // Blocks until an image is ready or the wait passes; 0, ETIMEDOUT or EIO (incomplete).
    // While it waits with nothing queued, the next block is assembled
    // straight into dest, which saves copying every image once more.
    int Read(uint8_t* dest, size_t size);
    // How long the receiver may wait for datagrams before it reports in:
    // shorter while blocks wait for resent packets, so that it asks again.
    std::chrono::milliseconds ReceiveWait();
    // The receiver has read all that arrived before `readUpTo`; quiet: the
    // stream sent nothing since. Blocks ask again or are given up.
    void ReadUpTo(TimePoint readUpTo, bool quiet);
    void Idle();  // no datagram for the packet time-out: blocks still open are handed over

    ImageHeader LastHeader();
    void Statistics(uint32_t* frames, uint32_t* missingFrames, uint32_t* lostPackets, uint32_t* windowFrames,
                    uint64_t* windowMs);
    void Stop();
    void SetResend(bool on);

private:
    struct Image {
        std::vector<uint8_t> own;  // empty for the reader's image
        uint8_t* memory = nullptr;
        size_t size = 0;
        std::vector<uint8_t> received;
        std::vector<uint8_t> requests;  // per packet: how often it was asked for
        ImageHeader header{};
        uint32_t missing = 0;
        uint64_t id = 0;
        TimePoint since;        // begun, or waiting since its trailer
        TimePoint lastRequest;  // its last resend request
    };
    // The destination of a waiting read: filled in place when it is the oldest block.
    struct ReaderImage {
        Image image;
        bool waiting = false;  // a read waits and nothing is queued
        bool inUse = false;    // a block is being assembled into it
        bool done = false;     // that block is finished
    };
    Image* Begin(uint64_t id);
    void Finish(Image*& image);
    void Store(Image& image, uint32_t k, const uint8_t* data, size_t size);
    void RequestResend(uint64_t id, uint32_t first, uint32_t last, bool extended);
    // Asks for the packets of [first, last] not received (again: also those
    // asked for before), in runs, each packet at most the resend budget times.
    void RequestRuns(Image& image, uint32_t first, uint32_t last, bool again);
    // A block's trailer came, or the next block began: it waits in order.
    void Close(Image*& image);
    // Hands over, in order, the waiting blocks that are complete or given up.
    void ReleaseWaiting(bool nextBlockBegan = false);
    void RepeatResends(bool quiet);
    Image* FindWaiting(uint64_t id);
    // Whether a packet of a block not open begins a new one (else it is late
    // or a stray); counts the blocks skipped.
    bool Admit(uint64_t id, bool leader, bool resent);
    // The block id begins as the current block; the one before waits.
    Image* Open(uint64_t id);
    void TakeLocked(const uint8_t* d, size_t size);
    // A read leaves before its block is finished: the block moves to an image of the engine.
    void DetachReader();

    const StreamBlock m_block;
    const uint32_t m_packets;
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<Image*> m_free;
    std::deque<Image*> m_done;
    std::vector<std::unique_ptr<Image>> m_images;
    ReaderImage m_reader;
    Image* m_current = nullptr;
    std::deque<Image*> m_waiting;  // past their trailer, oldest first
    size_t m_waitingLimit;
    gevproto::ResendClock m_read;
    bool m_extended = false;  // the stream's header form, for requests
    bool m_resend;
    bool m_stopped = false;
    gevproto::GapScan m_gaps;  // of the current block
    const uint32_t m_tolerance;
    gevproto::ResendPacing m_pacing;
    gevproto::BlockIdJudge m_judge;
    int m_resendSocket = -1;
    uint16_t m_requestId = 1;
    ImageHeader m_last{};
    uint32_t m_frames = 0, m_missingFrames = 0, m_lostPackets = 0;
    uint32_t m_windowFrames = 0;
    std::chrono::steady_clock::time_point m_windowStart;
};

}  // namespace gevfilter
