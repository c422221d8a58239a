// The data stream module: announced buffers, the input and output queues,
// one acquisition thread per start, and the new-buffer event.
#pragma once

#include "event_device.h"
#include "module_base.h"
#include "pelorn/Pelorn40.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace GenICam::Client {

class CDevice;
class CBufferInfo;
class CDataStream;

// The new-buffer event has no queue of its own: it is a view of the stream's output queue.
class CDataStreamEventNewBuffer : public CEventObj {
public:
    explicit CDataStreamEventNewBuffer(CDataStream* stream) : m_stream(stream) {}

    GC_ERROR GetData(void* buffer, size_t* size, uint64_t timeoutMs) override;
    void GetInfo(EVENT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) override;
    void GetDataInfo(const void* data, size_t dataSize, EVENT_DATA_INFO_CMD command, INFO_DATATYPE* type,
                     void* buffer, size_t* size) override;
    void Flush() override;
    void Kill() override;
    void AbortWaits() override;

private:
    CDataStream* m_stream;
};

class CDataStream : public CPortWithoutRegisters {
public:
    // Opens the system library's stream; "Unable to open Stream" on failure.
    CDataStream(const std::string& streamId, CDevice* device);

    void GetPortURL(char* buffer, size_t* size) override;
    void GetPortInfo(PORT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) override;
    void GetPortURLInfo(uint32_t index, URL_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                        size_t* size) override;
    CEventObj* RegisterEvent(EVENT_TYPE type) override;
    void UnregisterEvent(EVENT_TYPE type) override;

    // A null memory makes the buffer allocate and own its memory.
    virtual CBufferInfo* AnnounceBuffer(void* memory, size_t size, void* user);
    virtual void RevokeBuffer(const void* handle, void** memory, void** user);
    virtual void QueueBuffer(const void* handle);
    virtual void FlushQueue(ACQ_QUEUE_TYPE mode);
    virtual void StartAcquisition(ACQ_START_FLAGS flags, uint64_t count);
    virtual void StopAcquisition(ACQ_STOP_FLAGS flags);
    virtual void GetInfo(STREAM_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size);
    virtual void GetBufferInfo(const void* handle, BUFFER_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                               size_t* size);
    virtual void* GetBufferID(uint32_t index);
    void GetNewBufferEventInfo(EVENT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size);
    // Single-part images without chunks: no chunk, one part.
    void GetBufferChunkData(const void* handle, SINGLE_CHUNK_DATA* chunks, size_t* count);
    uint32_t GetNumBufferParts(const void* handle);
    void GetBufferPartInfo(const void* handle, uint32_t part, BUFFER_PART_INFO_CMD command, INFO_DATATYPE* type,
                           void* buffer, size_t* size);
    CDevice* Device() const { return m_device; }
    virtual GC_ERROR WaitNewBuffer(void* buffer, size_t* size, uint64_t timeoutMs);
    virtual const std::string& GetStreamID() const { return m_id; }
    virtual std::string GetDisplayName() const { return "Stream " + m_id; }
    // Ends a wait in progress with "Wait terminated", or the next one when none is.
    virtual void KillWait();

    // Destroys the stream; waits for calls in flight on it and its buffers.
    static void Close(CDataStream* stream);
    // The rest of a close that the caller has claimed.
    static void Destroy(CDataStream* stream) { delete stream; }

    // The stream is going: every wait ends now and later ones at once.
    void AbortWaits();
    // The process is ending with the stream open: its acquisition stops and its thread is joined.
    void EndAcquisitionAtExit();

private:
    ~CDataStream() override;  // only through Close or Destroy
    // An announced buffer of this stream; the lock is held.
    CBufferInfo* AnnouncedBuffer(const void* handle) const;
    // Under the lock: the library's ring shares the memory limit with the announced buffers.
    void TellAnnouncedBytes();
    // Under the lock: hands a buffer that joined the input pool down to the
    // library, which may fill it in place; and takes every such buffer back.
    void LendLocked(CBufferInfo* buffer);
    void ReclaimAllLocked();
    // Under the lock: the library holds none of the buffers lent so far.
    void ForgetLentLocked();
    // Under the lock: the buffers lent at the start stay lent only when the
    // library's acquisition fills them in place.
    void SettleLending(bool started);
    // The acquisition thread's step for a lent buffer at the front of the input pool.
    bool GrabIntoLent(std::unique_lock<std::mutex>& lock);
    // A filled buffer goes to the output queue; the lock is given up to wake the waits.
    void Deliver(std::unique_lock<std::mutex>& lock, CBufferInfo* buffer, const pelorn::FrameInfo& frame);
    // What the library said of the image the last grab delivered.
    pelorn::FrameInfo LastFrame();
    void AcquisitionThread();
    // The acquisition thread ends on a grab result: a stream that stopped
    // while acquiring (the camera is gone) wakes every wait.
    void EndDelivery(int32_t result);
    // What a wait that got no buffer returns; the lock is held.
    GC_ERROR WaitResultWithoutBuffer() const;
    // Stops and joins the thread; the control lock is held.
    void EndThread();
    bool Acquiring();
    // A stream info of the system library into a variable of its own width.
    template <typename T>
    T StreamInfo(uint32_t id, int32_t* result = nullptr);

    uint32_t m_index = 0;
    CDevice* const m_device;
    std::string m_id;
    pelorn::PelornStream* m_stream = nullptr;

    // Every buffer's state, both queues and the flags below it.
    std::mutex m_mutex;
    std::condition_variable m_changed;  // a buffer delivered, a stop, a kill, the close
    std::vector<std::unique_ptr<CBufferInfo>> m_announced;
    uint64_t m_announcedBytes = 0;  // their sizes, and those being announced
    std::deque<CBufferInfo*> m_input;
    std::deque<CBufferInfo*> m_output;
    bool m_acquiring = false;
    bool m_closing = false;
    bool m_kill = false;
    bool m_deliveryEnded = false;  // the library's stream stopped by itself while acquiring
    // While the library may fill buffers of the input pool in place: those it took.
    bool m_lending = false;
    std::unordered_set<const CBufferInfo*> m_lent;
    // Counts the times every lent buffer was taken back. A grab that answers
    // after such a time names memory the consumer may since have freed and
    // announced again (the same address, lent anew and still to be filled):
    // its image is no longer any queued buffer's.
    uint64_t m_lendingRound = 0;

    // Serialises start, stop and close, which own the thread object.
    std::mutex m_controlMutex;
    std::thread m_thread;

    std::atomic<uint64_t> m_lost{0};
    std::atomic<uint64_t> m_delivered{0};
    std::atomic<uint32_t> m_remaining{0xFFFFFFFF};
    std::atomic<int32_t> m_lastGrab{0};
    std::atomic<bool> m_threadRunning{false};
    std::unique_ptr<CDataStreamEventNewBuffer> m_newBufferEvent;
    std::unique_ptr<CEventError> m_errorEvent;
};

CDataStream* CastToDataStream(const void* handle);

}  // namespace GenICam::Client
