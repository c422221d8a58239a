// The stream's receive thread: leader, all payload reads at once, trailer.
#include <algorithm>
#include <chrono>
#include <thread>
#include <cstring>

#include "stream.h"
#include "usbk/le.h"

namespace kavrel {

using namespace usbk;

namespace {
constexpr uint32_t kLeaderMagic = 0x4C563355;   // "U3VL"
constexpr uint32_t kTrailerMagic = 0x54563355;  // "U3VT"
constexpr uint16_t kImage = 0x0001, kChunk = 0x4000, kImageExtendedChunk = 0x4001;
// Leaders and trailers are at most this long (written to the SIRM at start).
constexpr uint32_t kMaxLeaderTrailer = 1024;

// The reads of one image on their overlapped items; whatever is still under
// way is cancelled and waited for before the memory is used again.
class ImageReads {
public:
    // Borrows the device and the item list, so both must outlive this object. An index names the
    // same entry in items for Submit and Wait.
    ImageReads(U3vDevice& device, std::vector<KOVL_HANDLE>& items) : m_d(device), m_items(items) {}
    ~ImageReads() { CancelRest(); }

    // Only a read that started, at once or pending, is recorded. A read that could not start makes
    // the later Wait on its index fail with ERROR_GEN_FAILURE, which is why ThreadProc can ignore
    // the result here.
    bool Submit(size_t index, uint8_t* memory, uint32_t length) {
        bool started = m_d.api.ReadPipe(m_d.handle, m_d.entry.streamIn, memory, length, nullptr, m_items[index]) ||
                       GetLastError() == ERROR_IO_PENDING;
        if (started) m_pending.push_back(index);
        return started;
    }
    // False on a failed wait; the system error is then in error.
    bool Wait(size_t index, uint32_t timeoutMs, uint32_t& got, uint32_t& error) {
        auto it = std::find(m_pending.begin(), m_pending.end(), index);
        got = 0;
        if (it == m_pending.end()) {
            error = ERROR_GEN_FAILURE;
            return false;
        }
        // Removed before the wait because OvlK_WaitOrCancel leaves nothing under way, whether the
        // read completes or times out; CancelRest must not touch it again.
        m_pending.erase(it);
        bool ok = OvlK_WaitOrCancel(m_items[index], timeoutMs, &got);
        error = ok ? 0 : GetLastError();
        return ok;
    }
    void CancelRest() {
        // A time-out of 0 cancels at once what has not completed. The list is then emptied, so the
        // destructor may follow an explicit call without repeating it.
        for (size_t index : m_pending) OvlK_WaitOrCancel(m_items[index], 0, nullptr);
        m_pending.clear();
    }

private:
    U3vDevice& m_d;
    std::vector<KOVL_HANDLE>& m_items;
    std::vector<size_t> m_pending;
};
}  // namespace

// Each round waits for a leader, takes the oldest input buffer, submits the payload and trailer
// reads together, waits for them in order, fills the descriptor and moves the buffer to the output
// queue. An abandoned image returns its buffer to the input queue. The plan is copied once, so the
// rounds of one run share the same sizes.
void U3vStream::ThreadProc() {
    U3vDevice& d = *m_device;
    Logger& log = d.log;
    const TransferPlan plan = m_plan;
    const uint32_t t = plan.t, n = plan.n, f1 = plan.f1, f2 = plan.f2;
    // Item 0 is the leader, 1 to n the payload, then the final transfers that exist, then the
    // trailer. With n = 3, f1 set and f2 = 0 there are 6 items: final1 is 4 and the trailer 5.
    // final2 is then also 5, but goes unused because f2 is 0.
    const size_t count = size_t(n) + 2 + (f1 ? 1 : 0) + (f2 ? 1 : 0);
    const size_t final1 = n + 1, final2 = n + 1 + (f1 ? 1 : 0), trailerItem = count - 1;

    std::vector<KOVL_HANDLE> items;
    KOVL_POOL_HANDLE pool = nullptr;
    // The order matters: the leader handle is withdrawn under its mutex before the items are
    // released, so StopReceiving cannot signal a freed one. m_stopped is set before the event, so
    // a GetImage woken with an empty queue sees that no more images will come.
    auto finish = [&] {
        {
            std::lock_guard lock(m_leaderMutex);
            m_pendingLeader = nullptr;
        }
        for (KOVL_HANDLE item : items) OvlK_Release(item);
        if (pool) OvlK_Free(pool);
        m_stopped = true;
        m_imageReady.Set();
        log.Log(U3V_LOG_INFO, "U3V_Stream::ThreadProc:  This is the end.");
    };
    try {
        items.assign(count, nullptr);
    } catch (const std::bad_alloc&) {
        log.Log(U3V_LOG_ERROR, "U3V_Stream::ThreadProc: Can't allocate buffer for overlapped pool");
        items.clear();
        return finish();
    }
    if (!OvlK_Init(&pool, d.handle, static_cast<int>(count), 0)) {
        log.Log(U3V_LOG_ERROR,
                "U3V_Stream::ThreadProc: Can not initialize overlapping pool. Please specify the size of the payload "
                "transfer larger.");
        // The entries are still null here and must not reach OvlK_Release in finish.
        items.clear();
        return finish();
    }
    for (KOVL_HANDLE& item : items) {
        if (!OvlK_Acquire(&item, pool)) {
            log.Log(U3V_LOG_ERROR, "U3V_Stream::ThreadProc: Can not acquire overlapping pool");
            // Drops the entries not acquired yet, so finish releases just the handles that exist.
            std::erase(items, nullptr);
            return finish();
        }
    }
    // Room for a full transfer or the largest leader, whichever is longer; with t = 512 the
    // buffers are 1024 bytes.
    const uint32_t headLength = std::max(t, kMaxLeaderTrailer);
    std::vector<uint8_t> leader(headLength), trailer(headLength);
    uint32_t policy = 3000;
    d.api.SetPipePolicy(d.handle, d.entry.streamIn, PIPE_TRANSFER_TIMEOUT, 4, &policy);

    while (!m_stopped) {
        uint64_t bytes = 0;
        uint32_t shortCount = 0;
        {
            // Publishes the leader item so StopReceiving can wake this thread by signalling it.
            std::lock_guard lock(m_leaderMutex);
            m_pendingLeader = items[0];
        }
        d.api.FlushPipe(d.handle, d.entry.streamIn);

        // Leader.
        uint32_t got = 0, error = 0;
        {
            // The inner scope ends the leader read, by completion or cancellation, before the
            // buffer is used for another one.
            ImageReads reads(d, items);
            reads.Submit(0, leader.data(), headLength);
            // Starting the read clears its event: a stop signalled just before would be lost.
            if (m_stopped) OvlK_SetEvent(items[0]);
            if (!reads.Wait(0, timeoutMs, got, error)) {
                if (!m_stopped) log.Log(U3V_LOG_WARNING, "U3V_Stream::ThreadProc:  GetLeader OvlK_WaitOrCancel == FALSE");
                // A halted pipe or a lost device fails every read at once: clear
                // the pipe and pause rather than spin at this thread's priority.
                if (!m_stopped && error != WAIT_TIMEOUT && error != ERROR_OPERATION_ABORTED) {
                    d.api.ResetPipe(d.handle, d.entry.streamIn);
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                continue;
            }
        }
        if (got == 0) {
            if (!m_stopped)
                log.Log(U3V_LOG_WARNING, "U3V_Stream::ThreadProc:  GetLeader OvlK_WaitOrCancel nRet== %d",
                        static_cast<int>(got));
            continue;
        }
        if (m_stopped) break;
        // 20 bytes reach just past the payload type, the two bytes at offset 18, so the fixed
        // fields read below are present.
        if (got < 20 || le::Get32(leader.data()) != kLeaderMagic) {
            bool queued;
            {
                std::lock_guard lock(m_inputMutex);
                queued = !m_input.empty();
            }
            // The bad leader is skipped either way; the warning is given only when a buffer was
            // waiting for an image.
            if (queued) log.Log(U3V_LOG_WARNING, "U3V_Stream::ThreadProc:  pGenericLeader->nMagicKey != LEADER_MAGIC_KEY");
            continue;
        }
        const uint16_t payloadType = le::Get16(leader.data() + 18);
        if (payloadType != kImage && payloadType != kChunk && payloadType != kImageExtendedChunk) {
            log.Log(U3V_LOG_ERROR, "U3V_Stream::ThreadProc:  Wrong payload type %04X", payloadType);
            continue;
        }
        // Kept apart because got is overwritten by the payload waits, while the optional leader
        // fields are checked against this length later.
        const uint32_t leaderLength = got;

        // The oldest queued buffer, or the discard buffer.
        StreamBuffer* buffer = nullptr;
        {
            // Once popped, the buffer is in neither queue but still owned by m_all; Revoke refuses
            // to free it while the acquisition runs.
            std::lock_guard lock(m_inputMutex);
            if (!m_input.empty()) {
                buffer = m_input.front();
                m_input.pop_front();
            }
        }
        uint8_t* memory;
        if (buffer) {
            buffer->d.trailerStatus = 0;
            memory = reinterpret_cast<uint8_t*>(buffer->d.memory);
        } else {
            // Without a free buffer the image is still read in full, into the discard memory, so
            // that its payload is not taken for the next leader. It counts as lost unless a stop
            // is under way.
            if (!m_stopped) ++m_lost;
            log.Log(U3V_LOG_WARNING,
                    "U3V_Stream::ThreadProc: There is no image buffer available in the queue. Read image in is too "
                    "slow. Increment the ring buffer count. m_nNumImagesLostQueueUnderrun == %lld",
                    static_cast<long long>(m_lost.load()));
            memory = m_discard.data();
        }
        // Returns the buffer to the front, so it is the next one filled. Nulling the pointer makes
        // a second call harmless, and for the discard buffer there is nothing to return.
        auto giveBack = [&] {
            if (!buffer) return;
            std::lock_guard lock(m_inputMutex);
            m_input.push_front(buffer);
            buffer = nullptr;
        };

        // Reads are queued before the first wait so the pipe has a target for each part of the
        // image. They lie end to end: with t = 65536, n = 4 and f1 = 36864, the final reads start
        // at 262144 and 299008.
        ImageReads reads(d, items);
        for (uint32_t i = 0; i < n; ++i) reads.Submit(1 + i, memory + uint64_t(i) * t, t);
        if (f1) reads.Submit(final1, memory + uint64_t(n) * t, f1);
        if (f2) reads.Submit(final2, memory + uint64_t(n) * t + f1, f2);
        reads.Submit(trailerItem, trailer.data(), headLength);

        bool abandon = false, endThread = false;
        for (uint32_t i = 0; i < n && !abandon; ++i) {
            if (!reads.Wait(1 + i, timeoutMs, got, error)) {
                log.Log(U3V_LOG_ERROR, "U3V_Stream::ThreadProc:  OvlK_WaitOrCancel SIPayloadTransfer -> %08Xh", error);
                if (m_stopped) abandon = true;
                break;
            }
            // A short transfer does not drop the image. It is counted, and GetImage later reports
            // the count as U3V_E_MISSING_DATA.
            if (got != t) {
                ++shortCount;
                log.Log(U3V_LOG_ERROR, "U3V_Stream::ThreadProc:  Missing Packet %d  expected -> %d, actual -> %d",
                        static_cast<int>(i), static_cast<int>(t), static_cast<int>(got));
            }
            bytes += got;
            if (m_stopped) abandon = true;
        }
        // The second final transfer is not compared with its size because f2 may include alignment
        // padding; the check of the total length below accepts the padded and the unpadded sum.
        struct Final {
            bool present;
            size_t item;
            uint32_t size;
            bool compare;
            const char* text;
        } finals[2] = {
            {f1 != 0, final1, f1, true, "U3V_Stream::ThreadProc:  OvlK_WaitOrCancel SIPayloadFinalTransfer1 -> %08Xh"},
            {f2 != 0, final2, f2, false, "U3V_Stream::ThreadProc:  OvlK_WaitOrCancel SIPayloadFinalTransfer2 -> %08Xh"},
        };
        for (const Final& f : finals) {
            if (abandon || endThread || !f.present) continue;
            if (!reads.Wait(f.item, timeoutMs, got, error)) {
                log.Log(U3V_LOG_ERROR, f.text, error);
                // A failed final transfer ends the whole thread, not just this image; finish then
                // marks the stream stopped.
                endThread = true;
                break;
            }
            if (got == 0 && m_stopped) {
                abandon = true;
                break;
            }
            if (f.compare && got != f.size) ++shortCount;
            bytes += got;
        }
        if (endThread) {
            // The reads must be over before the buffer goes back, or a late transfer could write
            // into memory already queued for another image.
            reads.CancelRest();
            giveBack();
            break;
        }
        uint32_t trailerLength = 0;
        if (!abandon) {
            // The status field ends at byte 18, inside the 20 bytes demanded here; longer fields
            // are checked one by one below.
            if (!reads.Wait(trailerItem, timeoutMs, trailerLength, error) || trailerLength < 20 ||
                le::Get32(trailer.data()) != kTrailerMagic)
                abandon = true;
        }
        reads.CancelRest();
        if (abandon) {
            giveBack();
            continue;
        }

        const uint64_t leaderBlock = le::Get64(leader.data() + 8);
        const uint64_t trailerBlock = le::Get64(trailer.data() + 8);
        // A mismatch is only logged: the image is still delivered, under the trailer's block id.
        if (leaderBlock != trailerBlock)
            log.Log(U3V_LOG_ERROR,
                    "U3V_Stream::ThreadProc:  Leader block id != trailer block id. Expected -> %lld, actual -> %lld",
                    static_cast<long long>(leaderBlock), static_cast<long long>(trailerBlock));

        if (buffer) {
            BufferDescriptor& b = buffer->d;
            b.info.blockId = trailerBlock;
            b.info.shortTransfers = shortCount;
            b.trailerStatus = le::Get16(trailer.data() + 16);
            b.info.payloadType = payloadType;
            // The 8-byte field at offset 20 needs 28 bytes; a shorter trailer gives 0.
            b.info.validPayloadSize = trailerLength >= 28 ? le::Get64(trailer.data() + 20) : 0;
            b.chunkLayoutId = 0;
            // Fields beyond the received length read as 0 instead of bytes left from an earlier
            // leader. A 40-byte leader still gives sizeY at offset 36, but offsetX at 40 becomes
            // 0.
            auto leader32 = [&](uint32_t at) { return at + 4 <= leaderLength ? le::Get32(leader.data() + at) : 0u; };
            b.info.timestamp = leaderLength >= 28 ? le::Get64(leader.data() + 20) : 0;
            if (payloadType == kChunk) {
                // Geometry is cleared because the descriptor is reused and may hold values of an
                // earlier image.
                b.info.pixelFormat = b.info.sizeX = b.info.sizeY = b.info.offsetX = b.info.offsetY = 0;
                b.info.paddingX = 0;
                b.info.trailerSizeY = 0;
                if (trailerLength == 32)
                    b.chunkLayoutId = le::Get32(trailer.data() + 28);
                else
                    log.Log(U3V_LOG_WARNING,
                            "U3V_Stream::ThreadProc: Chunk trailer not complete. Expected -> %d, actual -> %d", 32,
                            static_cast<int>(trailerLength));
            } else {
                b.info.pixelFormat = leader32(28);
                b.info.sizeX = leader32(32);
                b.info.sizeY = leader32(36);
                b.info.offsetX = leader32(40);
                b.info.offsetY = leader32(44);
                b.info.paddingX = leaderLength >= 50 ? le::Get16(leader.data() + 48) : 0;
                b.info.trailerSizeY = trailerLength >= 32 ? le::Get32(trailer.data() + 28) : 0;
                if (payloadType == kImageExtendedChunk) {
                    if (trailerLength == 36)
                        b.chunkLayoutId = le::Get32(trailer.data() + 32);
                    else
                        log.Log(U3V_LOG_WARNING,
                                "U3V_Stream::ThreadProc: Image extended chunk trailer not complete. Expected -> %d, "
                                "actual -> %d",
                                36, static_cast<int>(trailerLength));
                }
            }
        }
        // Rounds up to the alignment: 300000 bytes at 1024 become 300032. Either total is
        // accepted, and another one is logged without dropping the image.
        const uint64_t aligned = (plan.payload + m_alignment - 1) / m_alignment * m_alignment;
        if (bytes != plan.payload && bytes != aligned)
            log.Log(U3V_LOG_ERROR,
                    "U3V_Stream::ThreadProc: Actual length %lld does not correspond to the expected length (trailer) "
                    "%lld",
                    static_cast<long long>(bytes), static_cast<long long>(plan.payload));
        // A discarded image ends here, so it counts neither as received nor towards the frame
        // limit.
        if (!buffer) continue;
        {
            // Queued before the event is set, so a woken GetImage finds the image.
            std::lock_guard lock(m_outputMutex);
            m_output.push_back(buffer);
        }
        ++m_images;
        m_imageReady.Set();
        // 0xFFFFFFFF means no limit. Reaching the limit ends this thread, but the camera's stream
        // stays enabled until AcquisitionStop clears it.
        if (m_frames != 0xFFFFFFFF && m_images >= m_frames) m_stopped = true;
    }
    finish();
}

}  // namespace kavrel
