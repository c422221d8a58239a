// The command protocol: request lines, reply completion, time-outs, tokens,
// hexadecimal conversions and the pending-write continuation.
#include <cstring>
#include <functional>

#include "driver_fixture.h"
#include "result_codes.h"
#include "serial_command_protocol.h"

namespace {

using clp::CommandChannel;

// Both digit cases count, an empty text is 0, and a prefix, a leading blank or a ninth digit
// spoils the whole text. The other direction pads with zeros to the width of the type, so 0x3C
// becomes 003C.
TEST(Hex, ConversionsBothWays) {
    struct Case {
        const char* text;
        uint32_t value;
    } good[] = {{"1A2B", 0x1A2B}, {"1a2b", 0x1A2B}, {"", 0}, {"FFFFFFFF", 0xFFFFFFFF}, {"0", 0}};
    for (const auto& c : good) EXPECT_EQ(clp::HexToU32(c.text, std::strlen(c.text)), c.value) << c.text;
    for (const char* bad : {"12G4", "0x12", " 1", "123456789"})
        EXPECT_EQ(clp::HexToU32(bad, std::strlen(bad)), clp::kBadHexValue) << bad;
    EXPECT_EQ(clp::U16ToHex(0x3C), "003C");
    EXPECT_EQ(clp::U8ToHex(0xF), "0F");
    EXPECT_EQ(clp::U32ToHex(0xFFFFFFFF), "FFFFFFFF");
}

// A CR LF pair and a blank separate, and a run of them counts as one separator, so a reply ending
// in CR LF has no empty last token. A tab or a lone CR does not separate.
TEST(Tokens, SeparatorRunsMakeNoEmptyTokens) {
    EXPECT_EQ(clp::SplitReply("ONE\r\n TWO"), (std::vector<std::string>{"ONE", "TWO"}));
    EXPECT_EQ(clp::SplitReply("A = 1\r\n>OK\r\n"), (std::vector<std::string>{"A", "=", "1", ">OK"}));
    EXPECT_EQ(clp::SplitReply("A\tB\rC"), (std::vector<std::string>{"A\tB\rC"}));
}

// GoogleTest builds the fixture anew for each test, so the channel starts without a sent line, a
// reply or a pending write left by another test.
class TransportTest : public DriverTest {
protected:
    CommandChannel channel;
};

TEST_F(TransportTest, IndexedHexWriteSendsExactLine) {
    EXPECT_EQ(channel.CmdWriteIndexedHex(&port, "C", 0x12, 5, 1000), 0);
    EXPECT_EQ(channel.SentLine(), "C 0012 00000005\r\n");
    EXPECT_EQ(camera.Requests(), std::vector<std::string>{"C 0012 00000005"});
}

// Three tokens stand ahead of the values: 16 values make 19 tokens and one value makes 4. A count
// of 17 has to be refused before the values are read, because the array ends after 16.
TEST_F(TransportTest, BlockWriteArgumentCounts) {
    uint32_t values[16] = {};
    EXPECT_EQ(channel.CmdWriteBlock(&port, "C", 0, 16, values, 1000), 0);
    EXPECT_EQ(clp::SplitReply(channel.SentLine()).size(), 19u);
    EXPECT_EQ(channel.CmdWriteBlock(&port, "C", 0, 1, values, 1000), 0);
    EXPECT_EQ(clp::SplitReply(channel.SentLine()).size(), 4u);
    EXPECT_EQ(channel.CmdWriteBlock(&port, "C", 0, 17, values, 1000), clp::kErrValueOutOfRange);
}

// Times are taken on the test's clock. A write gives up after its time-out, a read 500 ms later
// than that (1000 gives 1500), and the URL query, which takes no time-out argument, after 900 ms.
TEST_F(TransportTest, SilentCameraDeadlines) {
    camera.SetSilent(true);
    uint32_t value = 0;
    char text[256];
    struct Case {
        const char* what;
        std::function<int32_t()> run;
        uint64_t deadline;
    } cases[] = {
        {"read", [&] { return channel.CmdReadHex(&port, "RGAIN", &value, 1000); }, 1500},
        {"write", [&] { return channel.CmdWriteHex(&port, "WGAIN", 1, 1000); }, 1000},
        {"xml url", [&] { return channel.QueryXmlUrl(&port, text, sizeof text); }, 900},
        {"xml url, long serial time-out", [&] { return channel.QueryXmlUrl(&port, text, sizeof text); }, 900},
    };
    for (const auto& c : cases) {
        const uint64_t start = clock.now;
        EXPECT_EQ(c.run(), -10004) << c.what;
        EXPECT_GE(clock.now - start, c.deadline) << c.what;
        EXPECT_LT(clock.now - start, c.deadline + 12) << c.what;
    }
}

TEST_F(TransportTest, ATricklingReplyCannotStretchTheDeadline) {
    // One byte every 9 ms: each read brings a byte, the whole reply needs about 1.9 s.
    const std::string slowReply = std::string(200, 'A') + "\r\n>OK\r\n";
    for (const char* word : {"WGAIN", "RGAIN", "WFLIPMODE"}) camera.SetReplyOverride(word, slowReply);
    // This reply has 17 + 100 + 7 = 124 bytes, about 1.1 s at 9 ms each, well past the 300 ms
    // given to the probe.
    camera.SetReplyOverride("RSN", "SN = X2318ABCDEFG" + std::string(100, ' ') + "\r\n>OK\r\n");
    for (const char* word : {"WGAIN", "RGAIN", "WFLIPMODE", "RSN"}) camera.SetTrickle(word, 9);
    uint32_t value = 0;
    char id[512] = {};
    uint32_t size = sizeof id;
    uint32_t cookie = 0;
    struct Case {
        const char* what;
        std::function<int32_t()> run;
        int32_t result;
        // The time-out is 300 in each case: the write and the probe stop there, the read at 300 +
        // 500 = 800 and the continuation at 300 + 100 = 400.
        uint64_t deadline;
    } cases[] = {
        {"write", [&] { return channel.CmdWriteHex(&port, "WGAIN", 1, 300); }, -10004, 300},
        {"read", [&] { return channel.CmdReadHex(&port, "RGAIN", &value, 300); }, -10004, 800},
        {"pending write continuation",
         [&] {
             // The send leaves the write pending on the channel. The continuation then runs out of
             // time with 20101, still pending, and not with the -10004 of the other cases.
             channel.CmdSendPendingHex(&port, "WFLIPMODE", 1, 300);
             return channel.ContinuePending(&port, true, 300);
         },
         20101, 400},
        {"probe", [&] { return clpProbeDevice(&port, "A#B#Ombrix#BasicCL", id, &size, &cookie, 300); }, -10004, 300},
    };
    for (const auto& c : cases) {
        const uint64_t start = clock.now;
        EXPECT_EQ(c.run(), c.result) << c.what;
        EXPECT_GE(clock.now - start, c.deadline) << c.what;
        EXPECT_LT(clock.now - start, c.deadline + 20) << c.what;
        clock.now += 5000;  // the rest of the reply goes by
        // Has to follow the clock step: 5000 ms is longer than the slowest reply here takes, so
        // the whole remainder can be thrown away.
        channel.DrainInput(&port);
    }
}

TEST_F(TransportTest, ReplyCompletion) {
    uint32_t value = 0;
    // ">OK" without a line end never completes.
    camera.SetReplyOverride("RGAIN", "GAIN = 1 >OK");
    EXPECT_EQ(channel.CmdReadHex(&port, "RGAIN", &value, 1000), -10004);
    // A refusal marker ends the wait at once.
    camera.SetReplyOverride("RGAIN", "\r\nMSG_ACCESS_DENIED");
    const uint64_t start = clock.now;
    EXPECT_EQ(channel.CmdReadHex(&port, "RGAIN", &value, 1000), -10010);
    EXPECT_LT(clock.now - start, 100u);
}

// A zero byte (a line break or noise on the wire) neither hides a reply that
// has come nor slips into what is taken from it: every kind of transaction
// refuses such a reply at once, well before its deadline.
TEST_F(TransportTest, RepliesHoldingZeroBytesAreRefusedAtOnce) {
    using namespace std::string_literals;
    constexpr uint32_t kLongTimeout = 60000;
    // This 7 and the text below are marks that a refused reply must not overwrite; they are
    // checked once, after the loop.
    uint32_t value = 7;
    char text[256] = "untouched";
    const struct {
        const char* what;
        const char* word;
        // An s literal keeps its length past a zero byte, where a plain C string would end. One
        // reply is split after its zero because \02 would be read as a single octal escape.
        std::string reply;
        std::function<int32_t()> run;
    } cases[] = {
        {"read, zero after the value", "RGAIN", "RGAIN = 1\0\r\n>OK\r\n"s,
         [&] { return channel.CmdReadHex(&port, "RGAIN", &value, kLongTimeout); }},
        {"read, zero inside the value", "RGAIN", "RGAIN = 1\0" "2\r\n>OK\r\n"s,
         [&] { return channel.CmdReadHex(&port, "RGAIN", &value, kLongTimeout); }},
        {"read, zero before the reply", "RGAIN", "\0RGAIN = 12\r\n>OK\r\n"s,
         [&] { return channel.CmdReadHex(&port, "RGAIN", &value, kLongTimeout); }},
        {"write", "WGAIN", "\0>OK\r\n"s, [&] { return channel.CmdWriteHex(&port, "WGAIN", 1, kLongTimeout); }},
        {"text read", "VER", "VER = Version 1.0\0.3\r\n>OK\r\n"s,
         [&] { return channel.CmdReadVersionText(&port, "VER", text, sizeof text, kLongTimeout, nullptr); }},
        {"xml url query", "RXMLURL", "RXMLURL = LOCAL:a.zip\0;0;10\r\n>OK\r\n"s,
         [&] { return channel.QueryXmlUrl(&port, text, sizeof text); }},
        {"console query", "FOO", "MSG_CMD_NOT_EXIST\0\r\n"s,
         [&] { return channel.CmdQueryReplyText(&port, "FOO", text, sizeof text, kLongTimeout); }},
        {"pending write continuation", "WFLIPMODE", ">OK\0\r\n"s,
         [&] {
             channel.CmdSendPendingHex(&port, "WFLIPMODE", 1, kLongTimeout);
             return channel.ContinuePending(&port, true, kLongTimeout);
         }},
    };
    for (const auto& c : cases) {
        camera.SetReplyOverride(c.word, c.reply);
        // Not -10004: the reply was seen complete, long before a minute had passed.
        EXPECT_EQ(c.run(), -10010) << c.what;
        camera.ClearReplyOverride(c.word);
    }
    EXPECT_EQ(value, 7u);
    EXPECT_STREQ(text, "untouched");
}

TEST_F(TransportTest, ReadValuesAndBadValues) {
    uint32_t value = 7;
    camera.SetValue("RGAIN", "1A2B");
    EXPECT_EQ(channel.CmdReadHex(&port, "RGAIN", &value, 1000), 0);
    EXPECT_EQ(value, 0x1A2Bu);
    // A value that is not hexadecimal is an error, and nothing is stored.
    camera.SetValue("RGAIN", "12XZ");
    // The read above stored 0x1A2B, so the mark is set again.
    value = 7;
    EXPECT_EQ(channel.CmdReadHex(&port, "RGAIN", &value, 1000), -10010);
    EXPECT_EQ(value, 7u);
    camera.SetReplyOverride("RGAIN", "GAIN\r\n>OK\r\n");
    EXPECT_EQ(channel.CmdReadHex(&port, "RGAIN", &value, 1000), -10010);
}

// 600 bytes with neither a line end nor a prompt give -10010, not a time-out, and the count
// received stays below the buffer size. Requests that are too long are refused before anything
// goes out.
TEST_F(TransportTest, OversizedRequestsAndRepliesAreBounded) {
    uint32_t value = 0;
    camera.SetReplyOverride("RGAIN", std::string(600, 'A'));
    EXPECT_EQ(channel.CmdReadHex(&port, "RGAIN", &value, 1000), -10010);
    EXPECT_LT(channel.ReceiveCount(), clp::kProtocolBufferSize);

    camera.ClearRequests();
    EXPECT_EQ(channel.CmdSendRawPending(&port, std::string(300, 'B'), 1000), clp::kErrValueOutOfRange);
    EXPECT_EQ(channel.CmdWriteText(&port, "WPRISMSN", std::string(260, 'C'), 1000), clp::kErrValueOutOfRange);
    EXPECT_TRUE(camera.Requests().empty());
}

TEST_F(TransportTest, CommandTextsWithLineBreaksAreRefused) {
    char reply[256];
    // The explicit length 8 keeps the zero byte and the SU behind it; without it the text would
    // end at RGAIN. In the first text the CR LF would end the request early and put SU X on the
    // wire as a second one.
    for (const std::string& text : std::vector<std::string>{"RGAIN\r\nSU X", std::string("RGAIN\0SU", 8), "A\nB", "A\rB"}) {
        EXPECT_EQ(channel.CmdSendRawPending(&port, text, 1000), clp::kErrValueOutOfRange);
        EXPECT_EQ(channel.CmdQueryReplyText(&port, text, reply, sizeof reply, 1000), clp::kErrValueOutOfRange);
    }
    EXPECT_TRUE(camera.Requests().empty());
}

// A pending send returns 20101 and reads nothing, so its reply is still to come. A leftover prompt
// that was not drained would complete the next read before its own reply arrived.
TEST_F(TransportTest, PendingInputIsDrainedBeforeTheRequest) {
    EXPECT_EQ(channel.CmdSendPendingHex(&port, "WTAPCFG", 2, 1000), 20101);
    EXPECT_EQ(channel.ReceiveCount(), 0u);
    // The pending ">OK" is never collected; the next read must not see it.
    camera.SetValue("RGAIN", "10");
    uint32_t value = 0;
    EXPECT_EQ(channel.CmdReadHex(&port, "RGAIN", &value, 1000), 0);
    EXPECT_EQ(channel.ReplyText(), "RGAIN = 10\r\n>OK");
}

TEST_F(TransportTest, AStaleReplyLedByZeroBytesIsDrainedWhole) {
    // Each reply leaves the rest of a garbled second one behind its prompt.
    camera.SetReplyOverride("RGAIN", "RGAIN = 00000010\r\n>OK" + std::string(300, '\0') + "RGAIN = 00000099\r\n>OK\r\n");
    // The first pass starts with clean input, the others behind the leftovers of the pass before:
    // 300 zero bytes and a second value. A drain that stopped at the zeros could let 0x99 in.
    for (int i = 0; i < 3; ++i) {
        uint32_t value = 0;
        EXPECT_EQ(channel.CmdReadHex(&port, "RGAIN", &value, 1000), 0) << i;
        EXPECT_EQ(value, 0x10u) << i;
    }
}

TEST_F(TransportTest, PendingWriteContinuation) {
    camera.SetReplyDelay("WFLIPMODE", 1500);
    EXPECT_EQ(channel.CmdSendPendingHex(&port, "WFLIPMODE", 1, 1000), 20101);
    // With false the call returns 0 and leaves the write pending, as the next call shows.
    EXPECT_EQ(channel.ContinuePending(&port, false, 1000), 0);
    const uint64_t start = clock.now;
    // The reply is due 1500 ms after the send. This call waits 1000 + 100 = 1100 ms and reports
    // 20101; the next one has about 400 ms left to wait and returns 0.
    EXPECT_EQ(channel.ContinuePending(&port, true, 1000), 20101);
    EXPECT_GE(clock.now - start, 1100u);
    EXPECT_EQ(channel.ContinuePending(&port, true, 1000), 0);

    camera.SetReplyDelay("WFLIPMODE", 0);
    camera.SetReplyOverride("WFLIPMODE", "<ERROR\r\n");
    EXPECT_EQ(channel.CmdSendPendingHex(&port, "WFLIPMODE", 1, 1000), 20101);
    EXPECT_EQ(channel.ContinuePending(&port, true, 1000), -10010);
}

// The port's own code comes back unchanged, so a failed write is not mistaken for a time-out or
// for 20101.
TEST_F(TransportTest, WriteFailureIsPassedOn) {
    port.SetWriteStatus(-12345);
    uint32_t value = 0;
    EXPECT_EQ(channel.CmdReadHex(&port, "RGAIN", &value, 1000), -12345);
    EXPECT_EQ(channel.CmdSendPending(&port, "BLACKCAL", 1000), -12345);
}

TEST_F(TransportTest, RecordAndPairTransactions) {
    // Counting words from 0, value n stands at word 4n + 1: roi[2] is word 9, 00000010. The first
    // eight digits are used, so 000001DFAB gives 0x1DF. A value of FFFFFFFF or one with seven
    // digits makes the whole reply bad.
    uint32_t roi[6] = {};
    camera.SetValue("RROICFG", "I 00000001 X Y Z 00000001 X Y Z 00000010 X Y Z 0000028F X Y Z 00000000 X Y Z 000001DFAB",
                    "01");
    EXPECT_EQ(channel.CmdReadRoiConfig(&port, "RROICFG", 1, roi, 1000), 0);
    EXPECT_EQ(roi[2], 0x10u);
    EXPECT_EQ(roi[3], 0x28Fu);
    EXPECT_EQ(roi[5], 0x1DFu);
    camera.SetValue("RROICFG", "I FFFFFFFF X Y Z 00000001 X Y Z 00000010 X Y Z 0000028F X Y Z 00000000 X Y Z 000001DF",
                    "01");
    EXPECT_EQ(channel.CmdReadRoiConfig(&port, "RROICFG", 1, roi, 1000), -10010);
    camera.SetValue("RROICFG", "I 0000001 X Y Z 00000001 X Y Z 00000010 X Y Z 0000028F X Y Z 00000000 X Y Z 000001DF",
                    "01");
    EXPECT_EQ(channel.CmdReadRoiConfig(&port, "RROICFG", 1, roi, 1000), -10010);

    uint32_t pair[2] = {};
    camera.SetValue("RLUTDATA", "a,b,,c,d,0012x,0034", "00");
    EXPECT_EQ(channel.CmdReadIndexedPair(&port, "RLUTDATA", 0, pair), 0);
    EXPECT_EQ(pair[0], 0x12u);
    EXPECT_EQ(pair[1], 0x34u);
    camera.SetValue("RLUTDATA", "a,b,c,d,0012", "00");
    EXPECT_EQ(channel.CmdReadIndexedPair(&port, "RLUTDATA", 0, pair), -10010);
}

// A console query treats a refusal as an answer: it returns 0 and the text with its CR LF. It
// takes at least 100 ms, where the refused read in ReplyCompletion takes less.
TEST_F(TransportTest, ConsoleQueryHandsBackRefusals) {
    camera.SetReplyOverride("FOO", "MSG_CMD_NOT_EXIST\r\n");
    char reply[256] = {};
    uint64_t start = clock.now;
    EXPECT_EQ(channel.CmdQueryReplyText(&port, "FOO", reply, sizeof reply, 1000), 0);
    EXPECT_STREQ(reply, "MSG_CMD_NOT_EXIST\r\n");
    EXPECT_GE(clock.now - start, 100u);
    char tiny[4] = {};
    // The text has 19 characters and needs 20 bytes with its terminator; a 4-byte buffer gives an
    // error.
    EXPECT_EQ(channel.CmdQueryReplyText(&port, "FOO", tiny, sizeof tiny, 1000), clp::kErrBufferTooSmall);
}

}  // namespace
