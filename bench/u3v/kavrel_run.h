// One stream run through Kavrel alone, as the reference of the receiving
// side's cost: the caller's thread waits for each image, checks its pixels
// and, with caller buffers, queues it again.
#pragma once

#include <memory>
#include <vector>

#include "Kavrel.h"
#include "stream_measure.h"

namespace u3v_bench {

// A transfer size of 0 leaves the library's own.
inline StreamResult KavrelStream(void* device, void* control, bool callerBuffers, uint32_t transferSize,
                                 size_t payload, int buffers, double seconds) {
    // The result's ok stays false until the very end, so every early return reports a failed run.
    StreamResult result;
    void* stream = nullptr;
    if (U3V_OpenStream(device, control, &stream, 1000) != U3V_OK) {
        // A failed open may still have set the handle, which is then closed here.
        if (stream) U3V_CloseStream(stream);
        return result;
    }
    if (transferSize) U3V_SetTransferSize(stream, transferSize);
    U3V_SetBufferCount(stream, static_cast<uint32_t>(buffers));
    std::vector<std::unique_ptr<uint8_t[]>> memory;
    std::vector<void*> handles;
    const size_t capacity = payload + 4096;
    if (callerBuffers) {
        for (int i = 0; i < buffers; ++i) {
            // These arrays belong to memory, and the stream only gets their addresses. They must
            // live until the handles are revoked and the stream is closed, and are freed on
            // return.
            memory.emplace_back(new uint8_t[capacity]);
            void* handle = nullptr;
            U3V_AnnounceBuffer(stream, memory.back().get(), static_cast<uint32_t>(capacity), &handle);
            handles.push_back(handle);
        }
    }
    std::vector<uint8_t> image(capacity);
    if (U3V_AcquisitionStart(stream, 0xFFFFFFFF) != U3V_OK) {
        for (void* handle : handles) U3V_RevokeBuffer(stream, handle);
        U3V_CloseStream(stream);
        return result;
    }
    // Taken once acquisition runs, so the cost of starting is left out.
    const ThreadTimes cpuStart = ReceivingThreadTimes();
    const auto start = Clock::now();
    while (Seconds(start) < seconds) {
        void* filled = nullptr;
        // With caller buffers the call stores a buffer handle in filled. Otherwise it copies the
        // pixels into image.
        void* out = callerBuffers ? static_cast<void*>(&filled) : image.data();
        U3vImageInfo info{};
        // A failed or timed-out wait counts as bad but not as an image, and the loop goes on until
        // the time is up.
        if (U3V_GetImage(stream, out, 1000, &info) != U3V_OK) {
            ++result.bad;
            continue;
        }
        // A buffer handle begins with its allocated size, then its memory address.
        const uint8_t* data = image.data();
        if (callerBuffers) {
            uint64_t address;
            std::memcpy(&address, static_cast<const uint8_t*>(filled) + 8, sizeof address);
            data = reinterpret_cast<const uint8_t*>(address);
        }
        const uint64_t block = info.blockId;
        // Only the first and last pixel are compared, which keeps the check cheap next to the
        // transfer being measured.
        if (data[0] != ombrix::sim::u3v::PayloadByte(block, 0) ||
            data[payload - 1] != ombrix::sim::u3v::PayloadByte(block, payload - 1))
            ++result.bad;
        // An image with wrong pixels counts both as bad and as an image, so its bytes enter the
        // throughput.
        ++result.images;
        // Last use of the data, as the library may refill the buffer once it is queued.
        if (callerBuffers) U3V_QueueBuffer(stream, filled);
    }
    // Read before the stop, so that teardown is not charged to the images.
    result.cpuSeconds = ReceivingCpuSince(cpuStart);
    const double elapsed = Seconds(start);
    uint64_t images = 0, lost = 0;
    U3V_AcquisitionStop(stream, &images, &lost);
    for (void* handle : handles) U3V_RevokeBuffer(stream, handle);
    U3V_CloseStream(stream);
    result.lost = lost;
    result.bytes = result.images * payload;
    result.bytesPerSecond = static_cast<double>(result.bytes) / elapsed;
    result.ok = true;
    return result;
}

}  // namespace u3v_bench
