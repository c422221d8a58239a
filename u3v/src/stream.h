// The stream interface: claims the streaming interface, plans how an image is
// split into USB transfers, keeps the buffers and hands out filled ones.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "device.h"
#include "support/event.h"
#include "thread.h"

namespace kavrel {

#pragma pack(push, 1)
// The buffer handle the caller sees; bytes 16 to 71 are the image information.
struct BufferDescriptor {
    uint64_t allocatedSize;
    uint64_t memory;
    U3vImageInfo info;
    uint32_t chunkLayoutId;
    uint16_t trailerStatus;
    uint16_t number;
};
#pragma pack(pop)
static_assert(sizeof(BufferDescriptor) == 80);
static_assert(sizeof(U3vImageInfo) == 56);

struct StreamBuffer {
    BufferDescriptor d{};
    uint64_t capacity = 0;  // bytes the memory holds
    std::unique_ptr<uint8_t[]> owned;
};

// How one image is split into USB transfers.
struct TransferPlan {
    uint64_t payload = 0;
    uint32_t t = 0, n = 0, f1 = 0, f2 = 0;
    uint64_t Total() const { return uint64_t(n) * t + f1 + f2; }
};
TransferPlan MakeTransferPlan(uint64_t payloadSize, uint32_t transferSize, uint32_t alignment);
// Largest payload size alignment a stream accepts: one SuperSpeed bulk packet.
constexpr uint32_t kMaxAlignmentShift = 10;

namespace sirm {
constexpr uint64_t kInfo = 0x00, kControl = 0x04, kRequiredPayload = 0x08, kMaxLeader = 0x18,
                   kTransferSize = 0x1C, kTransferCount = 0x20, kFinal1 = 0x24, kFinal2 = 0x28, kMaxTrailer = 0x2C;
}

class U3vStream final : public CThread {
public:
    U3vStream(U3vDevice* device, U3vControl* control);
    ~U3vStream() override;

    U3vStatus Open(uint32_t timeoutMs);
    U3vStatus AcquisitionStart(uint32_t frames);
    U3vStatus AcquisitionStop(uint64_t* images, uint64_t* lost);
    U3vStatus GetImage(void* out, uint32_t timeoutMs, U3vImageInfo* info);
    U3vStatus Announce(void* memory, uint32_t size, void** handle);
    U3vStatus Revoke(void* handle);
    U3vStatus Queue(void* handle);

    uint32_t transferSize = 0x10000;
    uint32_t bufferCount = 4;
    std::atomic<uint32_t> timeoutMs{100};

    const TransferPlan& Plan() const { return m_plan; }
    uint32_t Alignment() const { return m_alignment; }
    // Descriptor numbers of the input queue, front first.
    std::vector<uint16_t> InputNumbers();
    Logger& Log() { return m_device->log; }

private:
    void ThreadProc() override;
    U3vStatus EnableStream(bool enable);
    void StopReceiving();
    U3vStatus AnnounceLocked(void* memory, uint64_t size, void** handle);
    U3vStatus CheckStreamMemoryLocked(uint64_t payload, uint64_t total);
    void ReleaseAllLocked();
    void RevokeAll();

    U3vDevice* m_device;
    U3vControl* m_control;
    bool m_open = false;
    std::atomic<bool> m_stopped{true};
    uint64_t m_sirm = 0;
    uint32_t m_sirmLength = 0;
    uint32_t m_alignment = 1;
    TransferPlan m_plan;

    std::mutex m_inputMutex;   // all buffers and the input queue
    std::mutex m_outputMutex;  // the output queue
    std::vector<std::unique_ptr<StreamBuffer>> m_all;
    std::deque<StreamBuffer*> m_input;
    std::deque<StreamBuffer*> m_output;
    ombrix::ManualResetEvent m_imageReady;
    bool m_hasBuffers = false;
    bool m_internal = false;
    uint16_t m_announced = 0;
    std::vector<uint8_t> m_discard;

    std::atomic<uint32_t> m_frames{0xFFFFFFFF};
    std::atomic<uint64_t> m_images{0};
    std::atomic<uint64_t> m_lost{0};

    std::mutex m_leaderMutex;
    usbk::KOVL_HANDLE m_pendingLeader = nullptr;
};

}  // namespace kavrel
