#include "device_options.h"

#include "GenTL/GenTL.h"

#include <gtest/gtest.h>

#include <array>

namespace pelorn {
namespace {

struct FakeTarget : OptionTarget {
    uint32_t timeout = 0, retries = 0, found = 1400;
    int resend = -1;
    int32_t applyResult = 0, findResult = 0;
    bool connected = true, streaming = false;
    int32_t ApplyCommandParameters(uint32_t t, uint32_t r) override {
        if (applyResult == 0) timeout = t, retries = r;
        return applyResult;
    }
    int32_t ApplyPacketResend(bool on) override {
        resend = on;
        return 0;
    }
    int32_t FindMaxPacketSize(uint32_t* size) override {
        *size = found;
        return findResult;
    }
    bool Connected() override { return connected; }
    bool Streaming() override { return streaming; }
};

std::array<uint8_t, 4> ReadBytes(DeviceOptions& o, uint64_t address) {
    std::array<uint8_t, 4> b{};
    EXPECT_EQ(o.Read(address, b.data(), 4), 0) << std::hex << address;
    return b;
}

int32_t WriteValue(DeviceOptions& o, uint64_t address, std::array<uint8_t, 4> bytes) {
    return o.Write(address, bytes.data(), 4);
}

TEST(DeviceOptions, EachRegisterKeepsItsByteOrder) {
    FakeTarget target;
    OptionValues initial;
    initial.commandTimeoutMs = 0x0102;
    initial.bufferCount = 0x0105;
    DeviceOptions options(target, initial);
    EXPECT_EQ(ReadBytes(options, kOptionCommandTimeout), (std::array<uint8_t, 4>{0, 0, 1, 2}));  // big endian
    EXPECT_EQ(ReadBytes(options, kOptionBufferCount), (std::array<uint8_t, 4>{5, 1, 0, 0}));     // little endian
    EXPECT_EQ(ReadBytes(options, kOptionConnectionStatus), (std::array<uint8_t, 4>{1, 0, 0, 0}));
    target.connected = false;
    EXPECT_EQ(ReadBytes(options, kOptionConnectionStatus), (std::array<uint8_t, 4>{0, 0, 0, 0}));
    target.streaming = true;
    EXPECT_EQ(ReadBytes(options, kOptionStreamLock), (std::array<uint8_t, 4>{0, 0, 0, 1}));

    // A block read of the whole option space answers register by register.
    uint8_t block[8];
    EXPECT_EQ(options.Read(kOptionCommandTimeout, block, 8), 0);
    EXPECT_EQ(block[3], 2);
}

TEST(DeviceOptions, WritesReachTheTransportWithinTheirRanges) {
    FakeTarget target;
    DeviceOptions options(target, OptionValues{});
    EXPECT_EQ(WriteValue(options, kOptionCommandTimeout, {0, 0, 1, 0x2C}), 0);  // 300 ms
    EXPECT_EQ(target.timeout, 300u);
    EXPECT_EQ(target.retries, 3u);
    EXPECT_EQ(WriteValue(options, kOptionCommandRetries, {0, 0, 0, 5}), 0);
    EXPECT_EQ(target.retries, 5u);
    EXPECT_EQ(WriteValue(options, kOptionPacketResend, {0, 0, 0, 0}), 0);
    EXPECT_EQ(target.resend, 0);
    EXPECT_EQ(WriteValue(options, kOptionBufferCount, {16, 0, 0, 0}), 0);
    EXPECT_EQ(options.Values().bufferCount, 16u);

    struct Refused {
        uint64_t address;
        std::array<uint8_t, 4> bytes;
        int32_t code;
    } refused[] = {
        {kOptionCommandTimeout, {0, 0, 0, 99}, GC_ERR_INVALID_PARAMETER},
        {kOptionCommandRetries, {0, 0, 0, 21}, GC_ERR_INVALID_PARAMETER},
        {kOptionCommandRetries, {0, 0, 0, 0}, GC_ERR_INVALID_PARAMETER},
        {kOptionBufferCount, {3, 0, 0, 0}, GC_ERR_INVALID_PARAMETER},
        {kOptionBufferCount, {0xE9, 3, 0, 0}, GC_ERR_INVALID_PARAMETER},  // 1001
        {kOptionResendCount, {0, 0, 1, 0}, GC_ERR_INVALID_PARAMETER},
        {kOptionConnectionStatus, {0, 0, 0, 0}, GC_ERR_ACCESS_DENIED},
        {kOptionMaxPacketSize, {0, 0, 0, 0}, GC_ERR_ACCESS_DENIED},
        {kOptionStreamLock, {0, 0, 0, 0}, GC_ERR_ACCESS_DENIED},
        {0x10000028, {0, 0, 0, 0}, GC_ERR_INVALID_ADDRESS},
        {0x10000002, {0, 0, 0, 0}, GC_ERR_INVALID_ADDRESS},
    };
    for (const auto& r : refused) EXPECT_EQ(WriteValue(options, r.address, r.bytes), r.code) << std::hex << r.address;
    EXPECT_EQ(options.Values().commandRetries, 5u);  // refusals change nothing

    target.applyResult = GC_ERR_TIMEOUT;
    EXPECT_EQ(WriteValue(options, kOptionCommandTimeout, {0, 0, 2, 0}), GC_ERR_TIMEOUT);
    EXPECT_EQ(options.Values().commandTimeoutMs, 300u);
}

TEST(DeviceOptions, PacketSizeSearchStoresItsResult) {
    FakeTarget target;
    DeviceOptions options(target, OptionValues{});
    EXPECT_EQ(WriteValue(options, kOptionFindMaxPacketSize, {0, 0, 0, 0}), 0);  // the command value is 0
    EXPECT_EQ(ReadBytes(options, kOptionMaxPacketSize), (std::array<uint8_t, 4>{0, 0, 0x05, 0x78}));
    EXPECT_EQ(ReadBytes(options, kOptionFindMaxPacketSize), (std::array<uint8_t, 4>{1, 0, 0, 0}));  // done
    target.findResult = GC_ERR_TIMEOUT;
    target.found = 9000;
    EXPECT_EQ(WriteValue(options, kOptionFindMaxPacketSize, {0, 0, 0, 0}), GC_ERR_TIMEOUT);
    EXPECT_EQ(options.Values().maxPacketSize, 1400u);
}

TEST(DeviceOptions, KnowsWhichAccessesAreItsOwn) {
    EXPECT_TRUE(DeviceOptions::Covers(0x10000000, 4));
    EXPECT_TRUE(DeviceOptions::Covers(0x0FFFFFFC, 8));  // straddles the start
    EXPECT_TRUE(DeviceOptions::Covers(0x10000030, 4));
    EXPECT_FALSE(DeviceOptions::Covers(0x10000034, 4));
    EXPECT_FALSE(DeviceOptions::Covers(0x0FFFFFFC, 4));
    FakeTarget target;
    DeviceOptions options(target, OptionValues{});
    uint8_t b[8];
    EXPECT_EQ(options.Read(0x0FFFFFFC, b, 8), GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(options.Read(0x10000030, b, 8), GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(options.Read(0x10000004, b, 3), GC_ERR_INVALID_ADDRESS);
}

}  // namespace
}  // namespace pelorn
