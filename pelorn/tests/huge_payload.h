// A camera that asks for a huge payload, met as a GenTL consumer meets it:
// buffers of the payload are announced until one is refused, then the stream
// is started. What the process committed on the way is measured.
#pragma once

#include "GenTL/GenTL.h"
#include "support/stream_memory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace pelorn::test {

// The memory limit these tests run under: one 256 MiB buffer fits, two do not.
constexpr const char* kHugePayloadLimit = "314572800";  // 300 MiB
constexpr uint64_t kHugePayloadLimitBytes = 314572800;

inline uint64_t ResidentBytes() {
    unsigned long long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    if (std::fscanf(statm, "%llu %llu", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
    return uint64_t(resident) * uint64_t(sysconf(_SC_PAGESIZE));
}

struct HugePayloadOutcome {
    int announced = 0;
    GC_ERROR refusal = GC_ERR_SUCCESS;
    std::string refusalText;
    GC_ERROR start = GC_ERR_SUCCESS;
    std::string startText;
    uint64_t residentGrowth = 0;
};

inline std::string LastGenTLErrorText() {
    GC_ERROR code = 0;
    char text[1024] = {};
    size_t size = sizeof text;
    GCGetLastError(&code, text, &size);
    return text;
}

// Announces up to `wanted` producer-allocated buffers of `payload` bytes on
// the device's first stream, starts it, and gives everything back.
inline HugePayloadOutcome AnnounceAndStart(DEV_HANDLE device, uint64_t payload, int wanted = 8) {
    HugePayloadOutcome outcome;
    setenv(ombrix::kStreamMemoryLimitVariable, kHugePayloadLimit, 1);
    const uint64_t before = ResidentBytes();
    DS_HANDLE stream = nullptr;
    EXPECT_EQ(DevOpenDataStream(device, "DS0", &stream), GC_ERR_SUCCESS);
    std::vector<BUFFER_HANDLE> buffers;
    for (int i = 0; i < wanted && stream; ++i) {
        BUFFER_HANDLE buffer = nullptr;
        outcome.refusal = DSAllocAndAnnounceBuffer(stream, size_t(payload), nullptr, &buffer);
        if (outcome.refusal != GC_ERR_SUCCESS) {
            outcome.refusalText = LastGenTLErrorText();
            break;
        }
        buffers.push_back(buffer);
        EXPECT_EQ(DSQueueBuffer(stream, buffer), GC_ERR_SUCCESS);
    }
    outcome.announced = int(buffers.size());
    outcome.start = stream ? DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) : GC_ERR_ERROR;
    if (outcome.start != GC_ERR_SUCCESS) outcome.startText = LastGenTLErrorText();
    const uint64_t after = ResidentBytes();
    outcome.residentGrowth = after > before ? after - before : 0;
    if (stream) {
        if (outcome.start == GC_ERR_SUCCESS) DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT);
        DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD);
        for (BUFFER_HANDLE buffer : buffers) DSRevokeBuffer(stream, buffer, nullptr, nullptr);
        DSClose(stream);
    }
    unsetenv(ombrix::kStreamMemoryLimitVariable);
    return outcome;
}

// A payload of 256 MiB gets one buffer; one near 4 GiB none. Either way the
// start is refused (the library's ring would pass the limit beside the
// buffers) and the process commits no more than the limit.
inline void ExpectHugePayloadsRefused(const std::function<void(uint64_t payload)>& setPayload, DEV_HANDLE device) {
    struct Case {
        uint64_t payload;
        int announced;
    };
    for (const Case c : {Case{256u << 20, 1}, Case{0xFFFFFFF0u, 0}}) {
        setPayload(c.payload);
        const HugePayloadOutcome outcome = AnnounceAndStart(device, c.payload);
        EXPECT_EQ(outcome.announced, c.announced) << c.payload;
        EXPECT_EQ(outcome.refusal, GC_ERR_ERROR) << c.payload;
        EXPECT_EQ(outcome.refusalText, "Invalid Memory Buffer") << c.payload;
        EXPECT_EQ(outcome.start, GC_ERR_ERROR) << c.payload;
        // The library's ring, or Kavrel's discard buffer, beside the buffers would pass the limit.
        EXPECT_EQ(outcome.startText.rfind("Unable to start acquisition: The camera's frames of ", 0), 0u)
            << outcome.startText;
        EXPECT_NE(outcome.startText.find(std::string("bytes one stream may hold (") +
                                         ombrix::kStreamMemoryLimitVariable + ")."),
                  std::string::npos)
            << outcome.startText;
#ifndef __SANITIZE_THREAD__  // (ThreadSanitizer shadows every byte touched with four more of its own.)
        EXPECT_LE(outcome.residentGrowth, kHugePayloadLimitBytes) << c.payload;
#endif
    }
}

}  // namespace pelorn::test
