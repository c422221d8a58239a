/*
 * Assembles images from stream packets and passes them to blocking readers in block order. A block
 * starts as the current one, moves to the waiting list when its trailer or the next block comes,
 * and is finished once complete or given up; Read then collects it. The receiving thread drives
 * this through TakeAll, ReadUpTo and Idle, which also ask the device again for missing packets.
 * One lock guards the shared state, and the helpers that do not take it rely on their caller
 * holding it. When nothing older is outstanding, packets go straight into the reader's own buffer.
 */
#include "stream_engine.h"

#include "gevproto/gvsp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace gevfilter {

using namespace gevproto;

// The packet count is rounded up: 10000 bytes in packets of 1440 make 7, the last one partly
// filled.
StreamEngine::StreamEngine(const StreamBlock& block, const StreamSettings& settings)
    : m_block(block),
      m_packets(block.packetPayload ? (block.payloadSize + block.packetPayload - 1) / block.packetPayload : 0),
      m_resend(block.resend != 0),
      m_tolerance(settings.outOfOrder) {
    // At least two images exist whatever was set. A count of 8 lets 6 blocks wait for late
    // packets, a count of 2 lets 1 wait.
    const uint16_t count = std::max<uint16_t>(settings.bufferCount, 2);
    // Two images stay for the block under way and the reader.
    m_waitingLimit = count > 2 ? count - 2u : 1u;
    for (uint16_t i = 0; i < count; ++i) {
        auto image = std::make_unique<Image>();
        image->own.assign(block.payloadSize, 0);
        image->memory = image->own.data();
        image->size = image->own.size();
        // Packet numbers start at 1, so slot 0 stays unused and a packet's number is its index.
        image->received.assign(size_t(m_packets) + 1, 0);
        image->requests.assign(size_t(m_packets) + 1, 0);
        // m_images owns the images, and the other lists and m_current only borrow them. A pooled
        // image is in one place at a time: free, current, waiting, done, or held by Read during
        // its copy.
        m_free.push_back(image.get());
        m_images.push_back(std::move(image));
    }
    // The reader's image has no pixel memory of its own; Read lends it the caller's buffer for the
    // length of one call.
    m_reader.image.received.assign(size_t(m_packets) + 1, 0);
    m_reader.image.requests.assign(size_t(m_packets) + 1, 0);
    m_resendSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    m_windowStart = std::chrono::steady_clock::now();
}

StreamEngine::~StreamEngine() {
    if (m_resendSocket >= 0) close(m_resendSocket);
}

// Picks memory for a new block: the waiting reader's buffer, else a free image, else the oldest
// finished one. Returns null if there is none, and the block is then counted as missing.
StreamEngine::Image* StreamEngine::Begin(uint64_t id) {
    Image* image = nullptr;
    // Only the oldest block outstanding may go straight to the reader, so that images keep their order.
    if (m_reader.waiting && !m_reader.inUse && !m_reader.done && m_done.empty() && !m_current && m_waiting.empty()) {
        image = &m_reader.image;
        m_reader.inUse = true;
    } else if (!m_free.empty()) {
        image = m_free.front();
        m_free.pop_front();
    } else if (!m_done.empty()) {  // the reader is behind: its oldest image is lost
        image = m_done.front();
        m_done.pop_front();
        // Only this counter rises, because Finish already counted the frame. The branch below
        // raises both, as its block will never get to Finish.
        ++m_missingFrames;
    } else {
        ++m_frames;
        ++m_missingFrames;
        return nullptr;
    }
    image->id = id;
    image->missing = m_packets;
    image->header = ImageHeader{};
    image->header.blockId = id;
    // Images are reused, so the marks of the previous block must go, or Store would take new
    // packets for duplicates.
    std::fill(image->received.begin(), image->received.end(), 0);
    std::fill(image->requests.begin(), image->requests.end(), 0);
    image->since = image->lastRequest = gevproto::ResendClock::Clock::now();
    m_gaps.Reset();
    return image;
}

// Ends a block and clears the caller's pointer. A block in the reader's buffer only sets a flag;
// any other joins the done queue. A waiting block must be off its list before this call, since
// nothing here removes it.
void StreamEngine::Finish(Image*& image) {
    if (!image) return;
    ++m_frames;
    m_lostPackets += image->missing;
    image->header.missingPackets = image->missing;
    if (image == &m_reader.image) {
        m_reader.inUse = false;
        m_reader.done = true;
    } else {
        m_done.push_back(image);
    }
    ++m_windowFrames;
    image = nullptr;
    // Wakes all readers, because the one filling in place and those after queued images wait for
    // different things.
    m_ready.notify_all();
}

// Packet 0, numbers past the end and duplicates are ignored, so missing drops once per packet and
// cannot fall below zero.
void StreamEngine::Store(Image& image, uint32_t k, const uint8_t* data, size_t size) {
    if (k == 0 || k > m_packets || image.received[k]) return;
    // The time since the block's last request feeds the pacing of later ones.
    if (image.requests[k]) m_pacing.Answered(gevproto::ResendClock::Clock::now() - image.lastRequest);
    image.received[k] = 1;
    --image.missing;
    // With 1440 bytes a packet, packet 3 starts at byte 2880.
    const size_t offset = size_t(k - 1) * m_block.packetPayload;
    // The reader's buffer may be shorter than the payload. A packet beyond its end counts as
    // received but is not stored, and one across the end is cut.
    if (offset >= image.size) return;
    std::memcpy(image.memory + offset, data, std::min(size, image.size - offset));
}

void StreamEngine::RequestResend(uint64_t id, uint32_t first, uint32_t last, bool extended) {
    uint8_t command[kPacketResendMaxBytes];
    const size_t size = BuildPacketResend(command, extended, m_requestId, 0, id, first, last);
    // Request numbers run from 65535 back to 1 and skip 0.
    m_requestId = uint16_t(m_requestId == 0xFFFF ? 1 : m_requestId + 1);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = m_block.deviceAddress;
    to.sin_port = htons(kGvcpPort);
    // The result is not looked at; a request that got lost is made up for by RepeatResends while
    // the budget lasts.
    sendto(m_resendSocket, command, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// Joins neighbouring missing packets into one request each: with 3, 4 and 6 missing it asks for 3
// to 4 and for 6. Without again it leaves out packets asked for before; with it they are repeated
// until each has used up the resend budget.
void StreamEngine::RequestRuns(Image& image, uint32_t first, uint32_t last, bool again) {
    bool asked = false;
    uint32_t runStart = 0;
    auto flush = [&](uint32_t runEnd) {
        // 0 can stand for no open run because packet numbers start at 1.
        if (runStart == 0) return;
        RequestResend(image.id, runStart, runEnd, m_extended);
        for (uint32_t k = runStart; k <= runEnd; ++k) ++image.requests[k];
        asked = true;
        runStart = 0;
    };
    for (uint32_t k = first; k <= last && k <= m_packets; ++k) {
        const bool wanted = !image.received[k] && (again || image.requests[k] == 0) &&
                            image.requests[k] < m_block.resendBudget;
        if (wanted && runStart == 0) runStart = k;
        if (!wanted) flush(k - 1);
    }
    flush(std::min(last, m_packets));
    // Moved only if something was sent; otherwise repeated calls would keep putting off the
    // block's timeout.
    if (asked) image.lastRequest = gevproto::ResendClock::Clock::now();
}

void StreamEngine::Close(Image*& image) {
    if (!image) return;
    // The last packets may still be on their way behind the trailer: they
    // are asked for once the resend interval passed, and so is a run of
    // missing packets that reaches into them, whole.
    const uint32_t window = m_pacing.ReorderPackets(m_tolerance);
    // With 100 packets and a window of 8, the limit passed on is 92. A block no longer than the
    // window asks for nothing here and is left to RepeatResends.
    if (image->missing && m_resend && m_packets > window) {
        // Nothing comes after the last packet: a run up to it is whole.
        const Image& closing = *image;
        const uint32_t upTo = gevproto::ResendPacing::AskUpTo(
            0, m_packets - window, [&](uint32_t k) { return k > m_packets || closing.received[k]; });
        if (upTo > 0) RequestRuns(*image, 1, upTo, false);
    }
    // The timeout of a waiting block runs from its closing, not from its first packet.
    image->since = gevproto::ResendClock::Clock::now();
    m_waiting.push_back(image);
    image = nullptr;
    while (m_waiting.size() > m_waitingLimit) {  // the images are needed for the blocks to come
        Image* oldest = m_waiting.front();
        m_waiting.pop_front();
        Finish(oldest);
    }
    ReleaseWaiting();
}

// Works from the front only, so a complete block stays behind an older incomplete one and images
// keep their order. With resend on, the timeout is measured against how far the socket has been
// read, so packets still unread there are not taken for lost.
void StreamEngine::ReleaseWaiting(bool nextBlockBegan) {
    while (!m_waiting.empty()) {
        Image* image = m_waiting.front();
        // Without resend a block waits for late packets until the next block begins.
        if (image->missing && !(m_resend ? m_read.Passed(std::max(image->since, image->lastRequest), kPacketTimeout)
                                         : nextBlockBegan))
            break;
        m_waiting.pop_front();
        Finish(image);
    }
}

void StreamEngine::RepeatResends(bool quiet) {
    if (!m_resend) return;
    const auto interval = m_pacing.RepeatInterval(uint32_t(kPacketTimeout.count()));
    for (Image* image : m_waiting)
        if (image->missing && m_read.Passed(std::max(image->since, image->lastRequest), interval))
            RequestRuns(*image, 1, m_packets, true);
    // The current block joins them once the stream fell quiet.
    if (quiet && m_current && m_current->missing && m_read.Passed(m_current->lastRequest, interval))
        RequestRuns(*m_current, 1, m_packets, true);
}

StreamEngine::Image* StreamEngine::FindWaiting(uint64_t id) {
    for (Image* image : m_waiting)
        if (image->id == id) return image;
    return nullptr;
}

// Repeats and releases run once after the whole batch, when late packets in it have already been
// placed.
void StreamEngine::TakeAll(const Datagram* datagrams, size_t count) {
    std::lock_guard lock(m_lock);
    for (size_t i = 0; i < count; ++i) TakeLocked(datagrams[i].data, datagrams[i].size);
    RepeatResends(false);
    ReleaseWaiting();
}

// Sorts one packet into its block and needs the lock held. Packets that do not parse, or whose
// status is neither normal nor resent, are dropped.
void StreamEngine::TakeLocked(const uint8_t* d, size_t size) {
    GvspPacket packet;
    if (!ParseGvsp(d, size, &packet)) return;
    if (packet.status != kGvspStatusNormal && packet.status != kGvspStatusResent) return;
    const bool extended = packet.extended;
    // Kept because resend requests and the judging of block numbers have to use the device's own
    // format.
    m_extended = extended;
    const size_t header = extended ? kGvspHeaderExtended : kGvspHeaderStandard;
    const uint64_t id = packet.blockId;
    const uint32_t k = packet.packetId;
    const uint8_t* p = d + header;
    const size_t bytes = size - header;
    const bool resent = packet.status == kGvspStatusResent;
    switch (packet.format) {
        case kGvspLeader: {
            Image* image = m_current && m_current->id == id ? m_current : FindWaiting(id);
            // A leader after packets of its block (a reordering link) gives it its header.
            if (!image && Admit(id, true, resent)) image = Open(id);
            Leader leader;
            if (image && ParseLeader(p, bytes, &leader) && leader.image) {
                ImageHeader& h = image->header;
                h.payloadType = leader.payloadType;
                h.timestamp = leader.timestamp;
                ApplyLeader(leader, &h);
            }
            break;
        }
        case kGvspPayload:
        case kGvspPayloadH264: {
            Image* waiting = m_current && m_current->id == id ? nullptr : FindWaiting(id);
            // A late packet fills its closed block in place and leaves the current one alone;
            // TakeAll releases the block afterwards if that completed it.
            if (waiting) {
                Store(*waiting, k, p, bytes);
                break;
            }
            // A block whose leader was lost opens with its first packet that came.
            if ((!m_current || m_current->id != id) && Admit(id, false, resent)) Open(id);
            // Checked again because the block may have been refused, or opened without finding an
            // image.
            if (m_current && m_current->id == id) {
                // A packet sent once that comes behind later ones was reordered
                // on the way, whether or not it was asked for meanwhile.
                if (!resent && m_gaps.Behind(k) && !m_current->received[k]) m_pacing.Reordered(m_gaps.Behind(k));
                Store(*m_current, k, p, bytes);
                // Came must follow the Behind test above, which compares with the packets seen
                // before this one. The cap keeps a number past the end from looking like a gap.
                m_gaps.Came(std::min(k, m_packets));
                if (m_resend) {
                    const Image& image = *m_current;
                    const auto due = m_gaps.Due(m_pacing.ReorderPackets(m_tolerance),
                                                [&](uint32_t n) { return image.received[n] != 0; });
                    if (due.Any()) RequestRuns(*m_current, due.first, due.last, false);
                }
            }
            break;
        }
        case kGvspTrailer:
            // A trailer for any other block changes nothing: a waiting block is closed already,
            // and an unseen one is not opened by its trailer.
            if (m_current && m_current->id == id) Close(m_current);
            break;
        default:
            break;
    }
}

// Decides whether a block without an image may be opened; a verdict of Known gets a second look
// through Unplaced. Blocks skipped in between count as missing with all their packets: 2 skipped
// blocks of 700 packets add 1400 lost ones.
bool StreamEngine::Admit(uint64_t id, bool leader, bool resent) {
    using Verdict = gevproto::BlockIdJudge::Verdict;
    auto judged = m_judge.Judge(id, m_extended, leader, resent);
    if (judged.verdict == Verdict::Known) judged = m_judge.Unplaced(id, leader, resent);
    if (judged.verdict == Verdict::Known || judged.verdict == Verdict::Stray) return false;
    const uint32_t skipped = uint32_t(std::min<uint64_t>(judged.skipped, UINT32_MAX));
    m_frames += skipped;
    m_missingFrames += skipped;
    m_lostPackets += skipped * m_packets;
    return true;
}

// The old block is closed and the waiting ones released before Begin, so that their images can be
// used again and the reader's buffer may be chosen. Without resend this finishes every waiting
// block, complete or not.
StreamEngine::Image* StreamEngine::Open(uint64_t id) {
    // A block whose trailer was lost waits like one whose trailer came.
    Close(m_current);
    ReleaseWaiting(true);
    m_current = Begin(id);
    if (m_current) {
        // Until its leader comes, the block is what the acquisition set up.
        ImageHeader& h = m_current->header;
        h.width = int32_t(m_block.width);
        h.height = int32_t(m_block.height);
        h.pixelFormat = m_block.pixelFormat;
        h.payloadType = kPayloadImage;
    }
    return m_current;
}

// Takes a whole image past the packet handling, but through the same Begin and Finish, so queueing
// and counters behave as for a received one.
void StreamEngine::Deliver(const ImageHeader& header, const uint8_t* data, size_t size) {
    std::lock_guard lock(m_lock);
    Image* image = Begin(header.blockId);
    if (!image) return;
    image->header = header;
    std::memcpy(image->memory, data, std::min(size, image->size));
    // Set before Finish, which writes the count back into the header and adds it to the lost
    // packets.
    image->missing = header.missingPackets;
    Finish(image);
}

// Shortens the receive wait to the repeat interval while an incomplete block may need asking
// again; otherwise the full packet timeout will do.
std::chrono::milliseconds StreamEngine::ReceiveWait() {
    std::lock_guard lock(m_lock);
    bool waiting = m_current && m_current->missing;
    for (const Image* image : m_waiting) waiting = waiting || image->missing;
    return m_resend && waiting ? m_pacing.RepeatInterval(uint32_t(kPacketTimeout.count())) : kPacketTimeout;
}

void StreamEngine::ReadUpTo(TimePoint readUpTo, bool quiet) {
    std::lock_guard lock(m_lock);
    // The new moment comes first, as both calls below measure against it. Repeating before
    // releasing gives a block just asked for a fresh timeout.
    m_read.Emptied(readUpTo);
    RepeatResends(quiet);
    ReleaseWaiting();
}

// Gives up on all open blocks, the waiting ones first because they are older than the current one.
void StreamEngine::Idle() {
    std::lock_guard lock(m_lock);
    while (!m_waiting.empty()) {
        Image* image = m_waiting.front();
        m_waiting.pop_front();
        Finish(image);
    }
    Finish(m_current);
}

int StreamEngine::Read(uint8_t* dest, size_t size) {
    std::unique_lock lock(m_lock);
    // One read at a time fills in place; a second one meanwhile only takes queued images.
    const bool inPlace = m_reader.image.memory == nullptr;
    if (inPlace) {
        m_reader.image.memory = dest;
        m_reader.image.size = std::min<size_t>(size, m_block.payloadSize);
        m_reader.waiting = true;
    }
    // Stopping ends the wait as well. Images already queued are still returned then; with none
    // left the result is ETIMEDOUT, as after a plain timeout.
    m_ready.wait_for(lock, std::chrono::milliseconds(m_block.imageWaitMs),
                     [&] { return !m_done.empty() || (inPlace && m_reader.done) || m_stopped; });
    if (inPlace) {
        m_reader.waiting = false;
        const bool filled = m_reader.done;
        m_reader.done = false;
        // Has to happen while the buffer is still set, since the unfinished block is copied out of
        // it. After the return the buffer belongs to the caller again.
        if (m_reader.inUse) DetachReader();
        m_reader.image.memory = nullptr;
        if (filled) {
            m_last = m_reader.image.header;
            // EIO still delivers: the image is in the buffer and its header is kept, but packets
            // are missing.
            return m_reader.image.missing != 0 ? EIO : 0;
        }
    }
    if (m_done.empty()) return ETIMEDOUT;
    Image* image = m_done.front();
    m_done.pop_front();
    // Held by no list, the image is the reader's alone while it is copied.
    lock.unlock();
    std::memcpy(dest, image->memory, std::min(size, image->size));
    lock.lock();
    m_last = image->header;
    const bool incomplete = image->missing != 0;
    // Freed only after the copy; in the free list Begin could hand it to a new block while it was
    // being read.
    m_free.push_back(image);
    return incomplete ? EIO : 0;
}

// Moves an unfinished block from the reader's buffer to a pooled image when Read has to return,
// and puts that image in the same place, current or waiting, so later packets go on filling it.
void StreamEngine::DetachReader() {
    Image* reader = &m_reader.image;
    m_reader.inUse = false;
    const auto waiting = std::find(m_waiting.begin(), m_waiting.end(), reader);
    Image** slot = m_current == reader ? &m_current : waiting != m_waiting.end() ? &*waiting : nullptr;
    if (!slot) return;
    if (m_free.empty()) {  // nowhere to keep it: the block is lost
        ++m_frames;
        ++m_missingFrames;
        if (waiting != m_waiting.end()) {
            m_waiting.erase(waiting);
            // The erased block may have been holding back complete ones behind it.
            ReleaseWaiting();
        } else {
            m_current = nullptr;
        }
        return;
    }
    Image* image = m_free.front();
    m_free.pop_front();
    std::memcpy(image->memory, reader->memory, std::min(image->size, reader->size));
    // Marks, request counts and times move along, so nothing received is taken twice and the
    // timeouts run on.
    image->received = reader->received;
    image->requests = reader->requests;
    image->header = reader->header;
    image->missing = reader->missing;
    image->id = reader->id;
    image->since = reader->since;
    image->lastRequest = reader->lastRequest;
    *slot = image;
}

ImageHeader StreamEngine::LastHeader() {
    std::lock_guard lock(m_lock);
    return m_last;
}

void StreamEngine::Statistics(uint32_t* frames, uint32_t* missingFrames, uint32_t* lostPackets,
                              uint32_t* windowFrames, uint64_t* windowMs) {
    std::lock_guard lock(m_lock);
    *frames = m_frames;
    *missingFrames = m_missingFrames;
    *lostPackets = m_lostPackets;
    *windowFrames = m_windowFrames;
    const auto now = std::chrono::steady_clock::now();
    *windowMs = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now - m_windowStart).count());
    // A reading restarts the window only once it has lasted a second: one at 400 ms leaves it
    // running, one at 1200 ms reports it and begins anew. The other counters keep adding up.
    if (*windowMs >= 1000) {
        m_windowStart = now;
        m_windowFrames = 0;
    }
}

void StreamEngine::Stop() {
    std::lock_guard lock(m_lock);
    // Start makes a new engine instead of clearing this flag, so later reads on this one no longer
    // block.
    m_stopped = true;
    m_ready.notify_all();
}

void StreamEngine::SetResend(bool on) {
    std::lock_guard lock(m_lock);
    m_resend = on;
}

}  // namespace gevfilter
