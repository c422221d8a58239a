// The UVCP control channel: transactions, pending and faulty acknowledges.
#include <chrono>
#include <cstring>

#include "sim_fixture.h"
#include "usbk/le.h"

namespace kavrel::test {
namespace {

using Control = SimCamera;
using Clock = std::chrono::steady_clock;

// The length is bounded because a text that fills all 64 bytes has no terminator.
std::string ReadText(void* control, uint64_t address) {
    char text[64] = {};
    EXPECT_EQ(U3V_ReadMem(control, address, 64, text), U3V_OK);
    return std::string(text, strnlen(text, sizeof text));
}

TEST_F(Control, ReadsAndWritesRegisters) {
    Open();
    EXPECT_EQ(ReadText(control_, 0x4), "Ombrix");
    uint32_t ms = 0;
    EXPECT_EQ(U3V_MaximumDeviceResponseTime(control_, &ms), U3V_OK);
    EXPECT_EQ(ms, 200u);
    // Six bytes, so the write is also tried with a length that is not a multiple of four. The
    // result is then read from the simulator directly, not back through the channel.
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(U3V_WriteMem(control_, 0x300000, sizeof data, data), U3V_OK);
    EXPECT_EQ(sim_->Memory(0x300000, 6), std::vector<uint8_t>(data, data + 6));
    EXPECT_FALSE(LinesWith("Open control interface successful.").empty());
}

// The camera announces 500 ms, more than its 200 ms response time, so the read succeeds only if
// the pending acknowledge extends the wait.
TEST_F(Control, PendingAcknowledgeWaitsAndSucceeds) {
    Open();
    // Drops the lines logged while opening, so the count below covers this one read.
    ClearLines();
    sim_->hooks().pendingMs = 500;
    auto start = Clock::now();
    EXPECT_EQ(ReadText(control_, 0x4), "Ombrix");
    // The lower bound is the ordinary response time rather than the full 500 ms; it shows that the
    // read outlasted it.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
    auto pending = LinesWith("Pending acknowledge");
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0], "ReadMem [4]: Pending acknowledge. Wait 500 msec");
}

// Each case spoils one transaction through its hook, then repeats the same read. The first must
// return and log the expected status, the second must succeed, so no fault may leave the channel
// out of step.
TEST_F(Control, FaultyAcknowledgesFailOnlyTheirTransaction) {
    Open();
    struct Case {
        std::atomic<int> ombrix::sim::u3v::Hooks::*hook;
        U3vStatus expected;
    } cases[] = {
        {&ombrix::sim::u3v::Hooks::wrongRequestIdOnce, U3V_E_ACK_REQUEST_ID},
        {&ombrix::sim::u3v::Hooks::wrongPrefixOnce, U3V_E_ACK_PREFIX},
        {&ombrix::sim::u3v::Hooks::wrongCommandIdOnce, U3V_E_ACK_COMMAND},
        {&ombrix::sim::u3v::Hooks::silentCommands, U3V_W_TRANSFER_FAILED},
        {&ombrix::sim::u3v::Hooks::writeOutStall, U3V_W_TRANSFER_FAILED},
        {&ombrix::sim::u3v::Hooks::failReadMems, 0x8007},  // the camera's own status passes through
    };
    for (const Case& c : cases) {
        // Clearing per case matters because two cases expect the same status and would otherwise
        // find each other's log line.
        ClearLines();
        (sim_->hooks().*c.hook) = 1;
        uint32_t value = 0;
        EXPECT_EQ(U3V_ReadMem(control_, 0x1CC, 4, &value), c.expected);
        char line[64];
        std::snprintf(line, sizeof line, "ReadMem [1CC]: %04X", c.expected);
        EXPECT_EQ(LinesWith(line).size(), 1u) << line;
        EXPECT_EQ(U3V_ReadMem(control_, 0x1CC, 4, &value), U3V_OK) << std::hex << c.expected;
        EXPECT_EQ(value, 200u);
    }
}

TEST_F(Control, LateAcknowledgeDoesNotFailTheNextTransaction) {
    Open();
    sim_->hooks().lateAckMs = 400;  // beyond the 200 ms response time
    uint32_t value = 0;
    EXPECT_EQ(U3V_ReadMem(control_, 0x1CC, 4, &value), U3V_W_TRANSFER_FAILED);
    // The read gives up before the acknowledge is sent; this pause lets the 400 ms pass, so the
    // stale answer is already there when the next read starts and has to be discarded.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ReadText(control_, 0x44), "QXU-U3V-SIM");
}

// An acknowledge of 268 bytes carries 256 of data, so 3000 bytes need at least twelve reads. The
// caller still sees one call and one unbroken block.
TEST_F(Control, LongReadsAndWritesAreSplitToFitTheAcknowledgeBuffer) {
    ombrix::sim::u3v::Config config = Config();
    config.maxAckLength = 268;   // 256 bytes of data per acknowledge
    config.maxCommandLength = 532;
    Open(config);
    std::vector<uint8_t> pattern(3000);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 13);
    EXPECT_EQ(U3V_WriteMem(control_, 0x300000, static_cast<uint16_t>(pattern.size()), pattern.data()), U3V_OK);
    EXPECT_EQ(sim_->Memory(0x300000, pattern.size()), pattern);
    // Leaves only the lengths of the read that follows in the simulator's log.
    sim_->ClearLogs();
    std::vector<uint8_t> back(pattern.size());
    EXPECT_EQ(U3V_ReadMem(control_, 0x300000, static_cast<uint16_t>(back.size()), back.data()), U3V_OK);
    EXPECT_EQ(back, pattern);
    auto lengths = sim_->ReadMemLengths();
    // Without this an empty log would let the loop below pass unchecked.
    ASSERT_FALSE(lengths.empty());
    for (uint16_t length : lengths) EXPECT_LE(length, 256);
}

// With the 12 bytes of overhead seen in the test above, 1012 bytes of data make a 1024-byte
// acknowledge; 5000 bytes then need at least five reads.
TEST_F(Control, ReadsBeyondTheAcknowledgeBufferAreSplitByDefault) {
    Open();
    sim_->ClearLogs();
    std::vector<uint8_t> back(5000);
    EXPECT_EQ(U3V_ReadMem(control_, 0x100000, static_cast<uint16_t>(back.size()), back.data()), U3V_OK);
    for (uint16_t length : sim_->ReadMemLengths()) EXPECT_LE(length, 1012);
}

// Sets the camera up step by step, because the claim has to fail between opening the device and
// opening its control channel. The handle exists afterwards, but transactions on it must be
// refused.
TEST_F(Control, ChannelWhoseOpeningFailedRefusesTransactions) {
    sim_ = ombrix::sim::u3v::AddDevice(Config());
    uint16_t count = 0;
    ASSERT_EQ(U3V_DiscoveryDevices(&count), U3V_OK);
    ASSERT_EQ(U3V_OpenDevice(Config().guid.c_str(), &device_, &LogCallback, 7, nullptr), U3V_OK);
    sim_->hooks().failClaims = 1;
    EXPECT_EQ(U3V_OpenControl(device_, &control_), U3V_E_CLAIM_CONTROL);
    ASSERT_NE(control_, nullptr);  // handed out all the same; TearDown closes it
    uint32_t value = 1;
    EXPECT_EQ(U3V_WriteMem(control_, 0x300000, 4, &value), U3V_E_CONTROL_NOT_OPEN);
    uint8_t* data = nullptr;
    int32_t size = 0;
    EXPECT_EQ(U3V_ReadXml(control_, &data, &size, 0), U3V_E_CONTROL_NOT_OPEN);
    EXPECT_EQ(LinesWith("Can't open/claiming control interface.").size(), 1u);
}

}  // namespace
}  // namespace kavrel::test
