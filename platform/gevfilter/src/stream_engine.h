// One device's stream inside the driver: GVSP blocks reassembled into a queue
// of images that the blocking read hands out, with packet resend and statistics.
#pragma once

#include "gevfilter/gev_filter.h"
#include "gevproto/image_header.h"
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
    void Idle();  // no datagram for a while: blocks still open are handed over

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
        ImageHeader header{};
        uint32_t missing = 0;
        uint64_t id = 0;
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
    Image* m_previous = nullptr;  // waits for resent packets
    bool m_resend;
    bool m_stopped = false;
    uint32_t m_nextPacket = 1;
    uint64_t m_expected = 0;
    int m_resendSocket = -1;
    uint16_t m_requestId = 1;
    ImageHeader m_last{};
    uint32_t m_frames = 0, m_missingFrames = 0, m_lostPackets = 0;
    uint32_t m_windowFrames = 0;
    std::chrono::steady_clock::time_point m_windowStart;
};

}  // namespace gevfilter
