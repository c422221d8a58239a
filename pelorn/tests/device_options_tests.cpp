/*
 * Checks the device options twice: first as raw four-byte reads and writes, then through the
 * GenApi node maps that describe them. A fake transport sits behind DeviceOptions, so a test sets
 * the state or result it wants there and afterwards reads back what was applied. Raw bytes are
 * given in port order, which differs from one option to another. The node-map tests go through
 * CodePort, so a wrong address or byte order in a description shows up as a wrong value.
 */
#include "device_options.h"

#include "GenApi/GenApi.h"
#include "code_port.h"
#include "GenTL/GenTL.h"
#include "pelorn/device_options.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace pelorn {
namespace {

// Plays the transport: connected, streaming, found and the two results are set by a test, while
// timeout, retries and resend record what DeviceOptions applied.
struct FakeTarget : OptionTarget {
    uint32_t timeout = 0, retries = 0, found = 1400;
    // -1 means that no resend call has arrived; a call leaves 0 or 1, so comparing with 0 also
    // proves that the call was made.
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
        // The size is filled in even when the result is an error, so a caller that ignored the
        // result would pick up a bad size.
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

TEST(DeviceOptions, EachWordIsServedSwappedFromItsDeclaredOrder) {
    FakeTarget target;
    OptionValues initial;
    // Both values have two different non-zero bytes, so a wrong order cannot pass: 0x0102 comes
    // out as 2, 1, 0, 0 and 0x0105 as 0, 0, 1, 5.
    initial.commandTimeoutMs = 0x0102;
    initial.bufferCount = 0x0105;
    DeviceOptions options(target, initial);
    EXPECT_EQ(ReadBytes(options, kOptionCommandTimeout), (std::array<uint8_t, 4>{2, 1, 0, 0}));  // declared big endian
    EXPECT_EQ(ReadBytes(options, kOptionBufferCount), (std::array<uint8_t, 4>{0, 0, 1, 5}));     // declared little endian
    EXPECT_EQ(ReadBytes(options, kOptionConnectionStatus), (std::array<uint8_t, 4>{0, 0, 0, 1}));
    // The fake changes after construction: the status must be asked of the target at each read,
    // not kept from the start.
    target.connected = false;
    EXPECT_EQ(ReadBytes(options, kOptionConnectionStatus), (std::array<uint8_t, 4>{0, 0, 0, 0}));
    target.streaming = true;
    EXPECT_EQ(ReadBytes(options, kOptionStreamLock), (std::array<uint8_t, 4>{1, 0, 0, 0}));

    // A block read of the whole option space answers register by register.
    uint8_t block[8];
    EXPECT_EQ(options.Read(kOptionCommandTimeout, block, 8), 0);
    EXPECT_EQ(block[0], 2);
}

TEST(DeviceOptions, WritesReachTheTransportWithinTheirRanges) {
    FakeTarget target;
    DeviceOptions options(target, OptionValues{});
    EXPECT_EQ(WriteValue(options, kOptionCommandTimeout, {0x2C, 1, 0, 0}), 0);  // 300 ms
    EXPECT_EQ(target.timeout, 300u);
    // Only the time-out was written, yet the apply call takes both numbers, so the current retry
    // count, 3 by default, goes along.
    EXPECT_EQ(target.retries, 3u);
    EXPECT_EQ(WriteValue(options, kOptionCommandRetries, {5, 0, 0, 0}), 0);
    EXPECT_EQ(target.retries, 5u);
    EXPECT_EQ(WriteValue(options, kOptionPacketResend, {0, 0, 0, 0}), 0);
    EXPECT_EQ(target.resend, 0);
    EXPECT_EQ(WriteValue(options, kOptionBufferCount, {0, 0, 0, 16}), 0);
    EXPECT_EQ(options.Values().bufferCount, 16u);

    // Each row must be turned away with its own code: a value out of range, an option that takes
    // no writes, or an address where no register starts. 0x10000028 lies inside the option space,
    // and 0x10000002 is not a multiple of four; the resend count bytes 0, 1 make 256.
    struct Refused {
        uint64_t address;
        std::array<uint8_t, 4> bytes;
        int32_t code;
    } refused[] = {
        {kOptionCommandTimeout, {99, 0, 0, 0}, GC_ERR_INVALID_PARAMETER},
        {kOptionCommandRetries, {21, 0, 0, 0}, GC_ERR_INVALID_PARAMETER},
        {kOptionCommandRetries, {0, 0, 0, 0}, GC_ERR_INVALID_PARAMETER},
        {kOptionBufferCount, {0, 0, 0, 3}, GC_ERR_INVALID_PARAMETER},
        {kOptionBufferCount, {0, 0, 3, 0xE9}, GC_ERR_INVALID_PARAMETER},  // 1001
        {kOptionResendCount, {0, 1, 0, 0}, GC_ERR_INVALID_PARAMETER},
        {kOptionConnectionStatus, {0, 0, 0, 0}, GC_ERR_ACCESS_DENIED},
        {kOptionMaxPacketSize, {0, 0, 0, 0}, GC_ERR_ACCESS_DENIED},
        {kOptionStreamLock, {0, 0, 0, 0}, GC_ERR_ACCESS_DENIED},
        {0x10000028, {0, 0, 0, 0}, GC_ERR_INVALID_ADDRESS},
        {0x10000002, {0, 0, 0, 0}, GC_ERR_INVALID_ADDRESS},
    };
    for (const auto& r : refused) EXPECT_EQ(WriteValue(options, r.address, r.bytes), r.code) << std::hex << r.address;
    EXPECT_EQ(options.Values().commandRetries, 5u);  // refusals change nothing

    target.applyResult = GC_ERR_TIMEOUT;
    // 512 ms is in range, so the error comes from the transport; the stored time-out stays at 300
    // because a value counts only once the transport has taken it.
    EXPECT_EQ(WriteValue(options, kOptionCommandTimeout, {0, 2, 0, 0}), GC_ERR_TIMEOUT);
    EXPECT_EQ(options.Values().commandTimeoutMs, 300u);
}

TEST(DeviceOptions, PacketSizeSearchStoresItsResult) {
    FakeTarget target;
    DeviceOptions options(target, OptionValues{});
    EXPECT_EQ(WriteValue(options, kOptionFindMaxPacketSize, {0, 0, 0, 0}), 0);  // the command value is 0
    // 0x78 + 5 * 256 = 1400, the size the fake found.
    EXPECT_EQ(ReadBytes(options, kOptionMaxPacketSize), (std::array<uint8_t, 4>{0x78, 0x05, 0, 0}));
    EXPECT_EQ(ReadBytes(options, kOptionFindMaxPacketSize), (std::array<uint8_t, 4>{0, 0, 0, 1}));  // done
    target.findResult = GC_ERR_TIMEOUT;
    // The failing search still hands out 9000, which must not replace the 1400 stored before.
    target.found = 9000;
    EXPECT_EQ(WriteValue(options, kOptionFindMaxPacketSize, {0, 0, 0, 0}), GC_ERR_TIMEOUT);
    EXPECT_EQ(options.Values().maxPacketSize, 1400u);
}

// Covers asks for overlap, not containment: the option space runs from 0x10000000 up to but not
// including 0x10000034, and a partial overlap counts. Read is stricter and refuses an access that
// only partly fits.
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

// The viewers' descriptions bound over the options as a consumer binds them.
struct BoundOptions {
    // The order of these members matters: options is built on target and port on options, and the
    // map goes first on destruction, while the port it is connected to still exists.
    FakeTarget target;
    DeviceOptions options;
    CodePort<DeviceOptions> port{options};
    GenApi::CNodeMapRef map{"Device"};

    BoundOptions(DeviceOptionsKind kind, OptionValues initial)
        : options(target, initial,
                  kind == DeviceOptionsKind::GigEVision ? OptionTransport::GigEVision : OptionTransport::USB3Vision) {
        // The description has to be loaded before _Connect, which looks up the port node by name
        // in the loaded map.
        map._LoadXMLFromString(std::string(DeviceOptionsXml(kind)).c_str());
        map._Connect(&port, kDeviceOptionPortName);
    }
    template <class T>
    T& Node(const char* name) {
        // The cast yields null both for a name the description lacks and for a node of another
        // interface, and either one throws here instead of crashing the test.
        auto* node = dynamic_cast<T*>(map._GetNode(name));
        if (!node) throw std::runtime_error(std::string("no node ") + name);
        return *node;
    }
    // The second argument skips the node's cache, so the value comes from the options at each
    // call.
    int64_t Int(const char* name) { return Node<GenApi::IInteger>(name).GetValue(false, true); }
    std::string Enum(const char* name) { return Node<GenApi::IEnumeration>(name).ToString(false, true).c_str(); }
};

// No two of these numbers are equal, so a node bound to the address of another of these options
// reads a wrong value.
OptionValues DistinctValues() {
    OptionValues v;
    v.commandTimeoutMs = 250;
    v.commandRetries = 4;
    v.streamTimeoutMs = 700;
    v.resendCount = 12;
    v.bufferCount = 8;
    return v;
}

TEST(DeviceOptionDescriptions, GigEVisionReadsAndWritesTheIntendedValues) {
    BoundOptions b(DeviceOptionsKind::GigEVision, DistinctValues());
    EXPECT_EQ(b.Int("DeviceCommandTimeout"), 250);
    EXPECT_EQ(b.Int("DeviceCommandRetryNumber"), 4);
    EXPECT_EQ(b.Int("DeviceStreamTimeout"), 700);
    EXPECT_EQ(b.Int("DeviceMaxPacketResendCount"), 12);
    EXPECT_EQ(b.Enum("DeviceFilterDriverMode"), "Off");
    EXPECT_EQ(b.Enum("DeviceMissingPacketReceive"), "Off");
    EXPECT_TRUE(b.Node<GenApi::IBoolean>("DevicePacketResend").GetValue(false, true));
    EXPECT_TRUE(b.Node<GenApi::IBoolean>("DeviceConnectionStatus").GetValue(false, true));

    b.Node<GenApi::IInteger>("DeviceCommandTimeout").SetValue(3000);
    b.Node<GenApi::IInteger>("DeviceCommandRetryNumber").SetValue(7);
    // The retry write came second and applied both numbers again, so 3000 here also shows that it
    // did not bring back the old 250.
    EXPECT_EQ(b.target.timeout, 3000u);
    EXPECT_EQ(b.target.retries, 7u);
    b.Node<GenApi::IInteger>("DeviceStreamTimeout").SetValue(3000);
    b.Node<GenApi::IInteger>("DeviceMaxPacketResendCount").SetValue(127);
    b.Node<GenApi::IEnumeration>("DeviceFilterDriverMode").FromString("On");
    b.Node<GenApi::IEnumeration>("DeviceMissingPacketReceive").FromString("On");
    b.Node<GenApi::IBoolean>("DevicePacketResend").SetValue(false);
    const OptionValues v = b.options.Values();
    EXPECT_EQ(v.streamTimeoutMs, 3000u);
    EXPECT_EQ(v.resendCount, 127u);
    EXPECT_EQ(v.filterDriver, 1u);
    EXPECT_EQ(v.missingPacketDisplay, 1u);
    EXPECT_EQ(b.target.resend, 0);

    b.Node<GenApi::ICommand>("DeviceFindMaxPacketSize").Execute();
    EXPECT_TRUE(b.Node<GenApi::ICommand>("DeviceFindMaxPacketSize").IsDone());
    EXPECT_EQ(b.Node<GenApi::IInteger>("DeviceMaxPacketSize").GetValue(), 1400);  // the command invalidated it

    b.target.connected = false;
    EXPECT_FALSE(b.Node<GenApi::IBoolean>("DeviceConnectionStatus").GetValue(false, true));
}

TEST(DeviceOptionDescriptions, StreamingLocksTheStreamFeatures) {
    BoundOptions b(DeviceOptionsKind::GigEVision, DistinctValues());
    // Writable first, so that the read-only mode below can come only from the streaming flag.
    EXPECT_EQ(b.Node<GenApi::IInteger>("DeviceStreamTimeout").GetAccessMode(), GenApi::RW);
    b.target.streaming = true;
    for (const char* name : {"DeviceStreamTimeout", "DeviceFilterDriverMode", "DevicePacketResend",
                             "DeviceMaxPacketResendCount", "DeviceMissingPacketReceive"})
        EXPECT_EQ(b.map._GetNode(name)->GetAccessMode(), GenApi::RO) << name;
    EXPECT_EQ(b.Node<GenApi::IInteger>("DeviceCommandTimeout").GetAccessMode(), GenApi::RW);
}

TEST(DeviceOptionDescriptions, USB3VisionReadsAndWritesTheIntendedValues) {
    BoundOptions b(DeviceOptionsKind::USB3Vision, DistinctValues());
    EXPECT_EQ(b.Int("DeviceBufferCount"), 8);
    EXPECT_EQ(b.Int("DeviceStreamTimeout"), 700);
    EXPECT_EQ(b.Int("DeviceCommandTimeout"), 250);
    EXPECT_EQ(b.Int("DeviceCommandRetryNumber"), 4);
    EXPECT_EQ(b.Enum("DeviceMissingPacketReceive"), "Off");
    EXPECT_TRUE(b.Node<GenApi::IBoolean>("DeviceConnectionStatus").GetValue(false, true));
    b.Node<GenApi::IInteger>("DeviceBufferCount").SetValue(16);
    b.Node<GenApi::IInteger>("DeviceStreamTimeout").SetValue(3000);
    b.Node<GenApi::IInteger>("DeviceCommandTimeout").SetValue(900);
    b.Node<GenApi::IEnumeration>("DeviceMissingPacketReceive").FromString("On");
    const OptionValues v = b.options.Values();
    EXPECT_EQ(v.bufferCount, 16u);
    EXPECT_EQ(v.streamTimeoutMs, 3000u);
    EXPECT_EQ(v.commandTimeoutMs, 900u);
    EXPECT_EQ(v.missingPacketDisplay, 1u);
    EXPECT_THROW(b.Node<GenApi::IInteger>("DeviceBufferCount").SetValue(3), GenICam::GenericException);
    b.target.streaming = true;
    EXPECT_EQ(b.map._GetNode("DeviceBufferCount")->GetAccessMode(), GenApi::RO);
    b.target.connected = false;
    EXPECT_FALSE(b.Node<GenApi::IBoolean>("DeviceConnectionStatus").GetValue(false, true));
    // This description has no filter driver node at all, so the lookup gives null rather than a
    // locked node.
    EXPECT_EQ(b.map._GetNode("DeviceFilterDriverMode"), nullptr);
}

}  // namespace
}  // namespace pelorn
