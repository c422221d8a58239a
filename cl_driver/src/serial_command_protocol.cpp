/*
 * Builds command lines, sends them over the serial port and takes status, numbers or text out of
 * the replies. An ordinary transaction runs through Exchange, which clears the buffers, drains the
 * port, writes the line and reads byte by byte until the reply is complete or the deadline passes;
 * ExchangeOk, ExchangeTokens and the token readers each add a stricter check on top. A pending
 * write stops after sending, and ContinuePending gathers its reply over one or more later calls.
 * Both paths share the channel's one pair of buffers, so another transaction started in between
 * discards a pending reply.
 */
#include "serial_command_protocol.h"

#include <algorithm>
#include <cstring>

#include "clock.h"
#include "result_codes.h"

namespace clp {
namespace {

// Finding one of these only shows that the camera has answered. Whether the answer is good is
// decided separately, by looking for ">OK".
constexpr std::string_view kReplyMarkers[] = {">OK", "<ERROR", "_ERROR", "MSG_CMD_NOT_EXIST",
                                              "MSG_DEVICE_TIMEOUT", "MSG_ACCESS_DENIED", "MSG_NOT_SUPPORTED"};
// Time limit of a one-byte read. The deadline is tested between reads, so this also limits how far
// a silent line can carry a wait past it.
constexpr uint32_t kReplyReadTimeoutMs = 10;
constexpr uint32_t kDrainReadTimeoutMs = 1;
constexpr uint32_t kConsolePauseMs = 100;
constexpr uint32_t kContinuePauseMs = 100;

// Fills the digits from the right, so bits that do not fit are dropped: 0x12345 in four digits
// gives "2345".
std::string Hex(uint32_t value, int digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text(static_cast<size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = kDigits[value & 0xF];
    return text;
}

// Copies text and its terminator into a caller's buffer of the given size.
bool CopyText(std::string_view text, char* buffer, uint32_t size) {
    // The size must cover the terminator as well. On failure nothing is written, so the caller's
    // buffer keeps its content.
    if (!buffer || text.size() + 1 > size) return false;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return true;
}

// The first `digits` characters of a token as hex; a shorter token is a bad value.
bool ParseHexPrefix(const std::string& token, size_t digits, uint32_t& value) {
    // Characters after the prefix are ignored: with eight digits, "0000001F;x" gives 31.
    return token.size() >= digits && ParseHex(token.data(), digits, value);
}

}  // namespace

bool ClassifyReply(std::string_view text) {
    for (auto marker : kReplyMarkers)
        if (text.find(marker) != std::string_view::npos) return true;
    return false;
}

std::string ReplaceAll(std::string text, std::string_view search, std::string_view replacement) {
    // An empty search text is found at every position, so the loop below would not end.
    if (search.empty()) return text;
    // The search resumes behind the inserted text, so a replacement that contains the search text
    // is not replaced again.
    for (size_t pos = text.find(search); pos != std::string::npos; pos = text.find(search, pos + replacement.size()))
        text.replace(pos, search.size(), replacement);
    return text;
}

std::vector<std::string> SplitRuns(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    size_t pos = 0;
    // Skipping to the next character that is not a separator is what prevents empty pieces: "a,,b"
    // split at the comma gives "a" and "b", so positions count only the filled fields.
    while ((pos = text.find_first_not_of(separator, pos)) != std::string_view::npos) {
        size_t end = text.find(separator, pos);
        if (end == std::string_view::npos) end = text.size();
        pieces.emplace_back(text.substr(pos, end - pos));
        pos = end;
    }
    return pieces;
}

// Only the pair CR LF becomes a blank; a lone CR or LF stays inside its token. For example, "A
// 1F\r\n>OK\r\n" gives "A", "1F" and ">OK".
std::vector<std::string> SplitReply(std::string_view reply) { return SplitRuns(ReplaceAll(std::string(reply), "\r\n", " "), ' '); }

bool ParseHex(const char* text, size_t length, uint32_t& value) {
    // Eight digits fill 32 bits; a ninth would shift the first one out. Leading zeros count
    // towards the limit.
    if (length > 8) return false;
    uint32_t result = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
        else return false;
        result = (result << 4) | digit;
    }
    // Stored only once every digit has passed, so a failed parse leaves the caller's value alone.
    value = result;
    return true;
}

uint32_t HexToU32(const char* text, size_t length) {
    uint32_t value = 0;
    return ParseHex(text, length, value) ? value : kBadHexValue;
}

std::string U32ToHex(uint32_t value) { return Hex(value, 8); }
// Only the low 16 bits are sent: an index of 0x10005 goes out as "0005".
std::string U16ToHex(uint32_t value) { return Hex(value & 0xFFFF, 4); }
std::string U8ToHex(uint32_t value) { return Hex(value & 0xFF, 2); }

// For example, the word "W" with "0005" and "0000001F" gives "W 0005 0000001F\r\n". Arguments are
// inserted unchecked, so the commands that pass on a caller's free text test it with HasLineBreak
// first.
std::string RequestLine(std::string_view word, std::initializer_list<std::string_view> args) {
    std::string line(word);
    for (auto arg : args) {
        line += ' ';
        line += arg;
    }
    line += "\r\n";
    return line;
}

// The explicit length of 3 is needed because a view built from the bare literal would end at its
// zero byte and NUL would not be searched for.
bool HasLineBreak(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

void DrainInput(ISerial* port) {
    // A zero byte is input like any other (a line break or noise delivers
    // one): stopping there would leave what follows it for the next reply.
    for (uint32_t drained = 0; drained < kDrainLimit; ++drained) {
        char byte = 0;
        // Set anew for each read, because the call takes the wanted size in this variable and
        // gives back the number of bytes read.
        uint32_t count = 1;
        port->clSerialRead(&byte, &count, kDrainReadTimeoutMs);
        if (count == 0) break;
    }
}

void CommandChannel::DrainInput(ISerial* port) {
    // The qualification selects the free function; the plain name would call this method again
    // without end.
    clp::DrainInput(port);
    std::memset(m_receive, 0, sizeof m_receive);
    m_receiveCount = 0;
}

void CommandChannel::Clear() {
    std::memset(m_receive, 0, sizeof m_receive);
    std::memset(m_send, 0, sizeof m_send);
    m_receiveCount = 0;
    m_sendSize = 0;
}

// The line must fit into m_send; Exchange and SendPendingLine check that before calling. The copy
// remains available through SentLine.
int32_t CommandChannel::SendRequest(ISerial* port, const std::string& line, uint32_t writeTimeout) {
    m_sendSize = static_cast<uint32_t>(line.size());
    std::memcpy(m_send, line.data(), line.size());
    // A separate variable, so that whatever the port stores in it does not alter m_sendSize.
    uint32_t count = m_sendSize;
    return port->clSerialWrite(m_send, &count, writeTimeout);
}

// Appends without a bounds check, so both collecting loops test for a full buffer before each
// call. A failed read and a silent line both give false, and the loops simply go on until their
// time is up.
bool CommandChannel::ReceiveByte(ISerial* port) {
    char byte = 0;
    uint32_t count = 1;
    const int32_t status = port->clSerialRead(&byte, &count, kReplyReadTimeoutMs);
    if (status != kOk || count == 0) return false;
    m_receive[m_receiveCount++] = byte;
    return true;
}

// Judged on every byte received: a zero byte must not hide the rest of a
// reply that has come.
bool CommandChannel::ReplyComplete() const {
    const std::string_view text = ReplyText();
    // The line end and the marker may come in either order. ">OK X 1F\r\n" is complete at its
    // final LF, whereas "X 1F\r\n>OK\r\n" is complete at the K; the CR LF left in the port is then
    // removed by the next transaction's drain.
    return text.size() >= 2 && text.find("\r\n") != std::string_view::npos && ClassifyReply(text);
}

// The protocol is text: a zero byte in a reply means the line garbled it, and
// no value or text is taken from it.
int32_t CommandChannel::JudgeCompleteReply() const {
    return ReplyText().find('\0') == std::string_view::npos ? kOk : kErrBadReply;
}

// The start time comes from the caller, so draining and writing use up part of the deadline. Even
// if it has already passed, one read is made before the time-out is reported.
int32_t CommandChannel::CollectReply(ISerial* port, uint64_t startMs, uint32_t deadline) {
    m_receiveCount = 0;
    for (;;) {
        // A reply that fills the buffer without completing is unusable; the
        // last byte stays zero so the buffer always reads as text.
        if (m_receiveCount >= kProtocolBufferSize - 1) return kErrBadReply;
        // The result is not needed: completeness is judged on the buffer, and a read without a
        // byte just leads to the deadline test.
        ReceiveByte(port);
        if (ReplyComplete()) return JudgeCompleteReply();
        // Checked after every read: a reply trickling in byte by byte cannot stretch it.
        if (ElapsedMs(startMs) >= deadline) return kErrTimeout;
    }
}

int32_t CommandChannel::Exchange(ISerial* port, const std::string& line, TxTiming timing) {
    // A line of exactly 256 bytes is allowed, since it is sent by its length and needs no
    // terminator.
    if (line.size() > kProtocolBufferSize) return kErrValueOutOfRange;
    Clear();
    const uint64_t start = DriverClock().NowMs();
    // Must come before the write: leftovers of an earlier reply could otherwise complete this one,
    // and draining afterwards could swallow the real answer.
    DrainInput(port);
    if (const int32_t status = SendRequest(port, line, timing.writeTimeout)) return status;
    return CollectReply(port, start, timing.deadline);
}

int32_t CommandChannel::ExchangeOk(ISerial* port, const std::string& line, TxTiming timing) {
    // Success from Exchange means only that a complete reply came. One that carries just an error
    // marker is turned into kErrBadReply below.
    if (const int32_t result = Exchange(port, line, timing)) return result;
    return ReplyText().find(">OK") != std::string_view::npos ? kOk : kErrBadReply;
}

int32_t CommandChannel::ExchangeTokens(ISerial* port, const std::string& line, TxTiming timing, size_t minTokens,
                                       std::vector<std::string>& tokens) {
    if (const int32_t result = ExchangeOk(port, line, timing)) return result;
    tokens = SplitReply(ReplyText());
    // Callers index the tokens directly after success, so minTokens has to be their highest index
    // plus one.
    return tokens.size() >= minTokens ? kOk : kErrBadReply;
}

// Returns without waiting for the reply. The success value is the nonzero kPendingWrite, so a
// caller cannot treat every nonzero result as a failure.
int32_t CommandChannel::SendPendingLine(ISerial* port, const std::string& line, uint32_t t) {
    if (line.size() > kProtocolBufferSize) return kErrValueOutOfRange;
    Clear();
    DrainInput(port);
    m_receiveCount = 0;
    if (const int32_t status = SendRequest(port, line, t >> 1)) return status;
    return kPendingWrite;
}

int32_t CommandChannel::ContinuePending(ISerial* port, bool continueWaiting, uint32_t t, bool pauseFirst) {
    // Giving up reads nothing from the port; a reply that still comes is left for the next
    // transaction's drain.
    if (!continueWaiting) return kOk;
    if (pauseFirst) DriverClock().SleepMs(kContinuePauseMs);
    const uint64_t start = DriverClock().NowMs();
    bool arrived = false;
    // The receive count is deliberately not reset here: if one call collects ">O" and the next
    // "K\r\n", the reply is complete in the second.
    for (;;) {
        if (m_receiveCount >= kProtocolBufferSize - 1) return kErrBadReply;
        if (ReceiveByte(port)) arrived = true;
        if (ReplyComplete()) break;
        // What has arrived is kept for the next continuation.
        if (ElapsedMs(start) >= t) return kPendingWrite;
    }
    // Reached when the buffer already held a complete reply from before this call. Without a new
    // byte it is not reported a second time.
    if (!arrived) return kPendingWrite;
    if (const int32_t result = JudgeCompleteReply()) return result;
    return ReplyText().find(">OK") != std::string_view::npos ? kOk : kErrBadReply;
}

int32_t CommandChannel::ReadHexToken(ISerial* port, const std::string& line, TxTiming timing, size_t tokenIndex,
                                     uint32_t* value) {
    std::vector<std::string> tokens;
    // Asking for tokenIndex + 1 tokens makes the access below valid. In ">OK X 1F\r\n", index 2
    // selects "1F" and yields 31.
    if (const int32_t result = ExchangeTokens(port, line, timing, tokenIndex + 1, tokens)) return result;
    uint32_t parsed = 0;
    // A value that is not hexadecimal is a failed read, never a stored error code.
    if (!ParseHex(tokens[tokenIndex].data(), tokens[tokenIndex].size(), parsed)) return kErrBadReply;
    *value = parsed;
    return kOk;
}

int32_t CommandChannel::ReadTextToken(ISerial* port, const std::string& line, TxTiming timing, size_t tokenIndex,
                                      char* text, uint32_t size, int32_t tooSmall, std::string* kept) {
    std::vector<std::string> tokens;
    if (const int32_t result = ExchangeTokens(port, line, timing, tokenIndex + 1, tokens)) return result;
    // Kept before the copy, so the full token is available even when the caller's buffer is too
    // small for it.
    if (kept) *kept = tokens[tokenIndex];
    return CopyText(tokens[tokenIndex], text, size) ? kOk : tooSmall;
}

int32_t CommandChannel::CmdSendRawPending(ISerial* port, std::string_view text, uint32_t t) {
    // A line break in the text would end the request early and turn the rest into a second
    // command.
    if (HasLineBreak(text)) return kErrValueOutOfRange;
    return SendPendingLine(port, RequestLine(text), t);
}

int32_t CommandChannel::CmdQueryReplyText(ISerial* port, std::string_view text, char* reply, uint32_t replySize,
                                          uint32_t t) {
    if (HasLineBreak(text)) return kErrValueOutOfRange;
    // Uses Exchange rather than ExchangeOk, so a reply with an error marker is also handed to the
    // caller as text, with result 0.
    if (const int32_t result = Exchange(port, RequestLine(text), ReadTiming(t))) return result;
    // A complete reply has at most 255 bytes, so a buffer of 256 holds any of them. The pause
    // below follows only a successful copy.
    if (!CopyText(ReplyText(), reply, replySize)) return kErrBufferTooSmall;
    DriverClock().SleepMs(kConsolePauseMs);
    return kOk;
}

int32_t CommandChannel::CmdReadHex(ISerial* port, std::string_view word, uint32_t* value, uint32_t t) {
    // With T = 1000 the write gets 750 ms and the whole exchange 1500 ms; after KeepReadsToTimeout
    // these become 500 and 1000.
    return ReadHexToken(port, RequestLine(word), ReadKind(t), 2, value);
}

int32_t CommandChannel::CmdWriteHex(ISerial* port, std::string_view word, uint32_t value, uint32_t t) {
    return ExchangeOk(port, RequestLine(word, {U32ToHex(value)}), WriteTiming(t));
}

int32_t CommandChannel::CmdReadIndexedHex(ISerial* port, std::string_view word, uint32_t index, uint32_t* value,
                                          uint32_t t) {
    // Takes ReadTiming directly, so KeepReadsToTimeout does not shorten this read.
    return ReadHexToken(port, RequestLine(word, {U16ToHex(index)}), ReadTiming(t), 2, value);
}

int32_t CommandChannel::CmdWriteIndexedHex(ISerial* port, std::string_view word, uint32_t index, uint32_t value,
                                           uint32_t t) {
    return ExchangeOk(port, RequestLine(word, {U16ToHex(index), U32ToHex(value)}), WriteTiming(t));
}

int32_t CommandChannel::CmdReadRoiConfig(ISerial* port, std::string_view word, uint32_t index, uint32_t values[6],
                                         uint32_t t) {
    std::vector<std::string> tokens;
    // The six values stand at tokens 3, 7, 11, 15, 19 and 23, which is why 24 tokens are required.
    if (const int32_t result = ExchangeTokens(port, RequestLine(word, {U8ToHex(index)}), ReadTiming(t), 24, tokens))
        return result;
    uint32_t parsed[6];
    // The first value must also be non-negative as a signed number, so 80000000 and above is
    // rejected.
    if (!ParseHexPrefix(tokens[3], 8, parsed[0]) || static_cast<int32_t>(parsed[0]) < 0) return kErrBadReply;
    for (size_t i = 1; i < 6; ++i)
        if (!ParseHexPrefix(tokens[3 + 4 * i], 8, parsed[i])) return kErrBadReply;
    // Copied only after all six have parsed; on any failure the caller's array is unchanged.
    std::copy(parsed, parsed + 6, values);
    return kOk;
}

int32_t CommandChannel::CmdWriteRoiConfig(ISerial* port, std::string_view word, const uint32_t values[6], uint32_t t) {
    // Sent as a pending write: success here is 20101, and the camera's verdict comes through
    // ContinuePending.
    return SendPendingLine(port,
                           RequestLine(word, {U32ToHex(values[0]), U32ToHex(values[1]), U32ToHex(values[2]),
                                              U32ToHex(values[3]), U32ToHex(values[4]), U32ToHex(values[5])}),
                           t);
}

int32_t CommandChannel::CmdExpectOk(ISerial* port, std::string_view word, uint32_t t) {
    return ExchangeOk(port, RequestLine(word), WriteTiming(t));
}

int32_t CommandChannel::CmdReadVersionText(ISerial* port, std::string_view word, char* text, uint32_t size,
                                           uint32_t t, std::string* kept) {
    return ReadTextToken(port, RequestLine(word), ReadKind(t), 3, text, size, kErrBufferTooSmall, kept);
}

int32_t CommandChannel::CmdReadTextToken(ISerial* port, std::string_view word, char* text, uint32_t size,
                                         uint32_t t) {
    return ReadTextToken(port, RequestLine(word), ReadKind(t), 2, text, size, kErrBufferTooSmall);
}

int32_t CommandChannel::CmdWriteText(ISerial* port, std::string_view word, std::string_view text, uint32_t t) {
    if (HasLineBreak(text)) return kErrValueOutOfRange;
    // The blank and CR LF take three bytes, so word and text together may have 253; beyond that
    // Exchange returns kErrValueOutOfRange.
    return ExchangeOk(port, RequestLine(word, {text}), WriteTiming(t));
}

int32_t CommandChannel::CmdReadModelText(ISerial* port, std::string_view word, char* text, uint32_t size,
                                         uint32_t t) {
    return ReadTextToken(port, RequestLine(word), ReadKind(t), 2, text, size, kErrBufferTooSmall);
}

int32_t CommandChannel::CmdReadIndexedPair(ISerial* port, std::string_view word, uint32_t index, uint32_t values[2]) {
    std::vector<std::string> tokens;
    if (const int32_t result = ExchangeTokens(port, RequestLine(word, {U8ToHex(index)}), kPairReadTiming, 3, tokens))
        return result;
    const std::vector<std::string> fields = SplitRuns(tokens[2], ',');
    // Empty fields vanish in the split, so a reply with one missing value is refused instead of
    // shifting the others.
    if (fields.size() != 6) return kErrBadReply;
    uint32_t parsed[2];
    // Only the last two fields are used: "1,2,3,4,0010,0020" gives 16 and 32. Both are parsed
    // before either is stored.
    if (!ParseHexPrefix(fields[4], 4, parsed[0]) || !ParseHexPrefix(fields[5], 4, parsed[1])) return kErrBadReply;
    values[0] = parsed[0];
    values[1] = parsed[1];
    return kOk;
}

int32_t CommandChannel::CmdWriteIndexedPair(ISerial* port, std::string_view word, uint32_t index,
                                            const uint32_t values[2]) {
    return ExchangeOk(port, RequestLine(word, {U8ToHex(index), U32ToHex(values[0]), U32ToHex(values[1])}),
                      kPairWriteTiming);
}

int32_t CommandChannel::CmdWriteBlock(ISerial* port, std::string_view word, uint32_t start, uint32_t count,
                                      const uint32_t* values, uint32_t t) {
    // The upper limit also bounds the line: sixteen values take 144 bytes, start and count 10 and
    // the line end 2, leaving 100 of the 256 for the word.
    if (count < 1 || count > 16) return kErrValueOutOfRange;
    std::string line(word);
    line += ' ' + U16ToHex(start) + ' ' + U16ToHex(count);
    for (uint32_t i = 0; i < count; ++i) line += ' ' + U32ToHex(values[i]);
    line += "\r\n";
    return ExchangeOk(port, line, WriteTiming(t));
}

int32_t CommandChannel::CmdSendPendingHex(ISerial* port, std::string_view word, uint32_t value, uint32_t t) {
    return SendPendingLine(port, RequestLine(word, {U32ToHex(value)}), t);
}

int32_t CommandChannel::CmdSendPending(ISerial* port, std::string_view word, uint32_t t) {
    return SendPendingLine(port, RequestLine(word), t);
}

int32_t CommandChannel::QueryXmlUrl(ISerial* port, char* text, uint32_t size) {
    // The time limits are fixed, not the caller's, and a buffer that is too small is reported as
    // kErrBadReply here rather than kErrBufferTooSmall.
    return ReadTextToken(port, RequestLine("RXMLURL"), kXmlQueryTiming, 2, text, size, kErrBadReply);
}

int32_t CommandChannel::QueryXmlFile(ISerial* port, char* text, uint32_t size) {
    return ReadTextToken(port, RequestLine("RXMLFILE"), kXmlQueryTiming, 2, text, size, kErrBadReply);
}

int32_t CommandChannel::CmdAwrWrite(ISerial* port, std::string_view word, uint32_t a, uint32_t b, uint32_t value,
                                    uint32_t t) {
    return ExchangeOk(port, RequestLine(word, {U16ToHex(a), U16ToHex(b), U32ToHex(value)}), WriteTiming(t));
}

int32_t CommandChannel::CmdArdReadLong(ISerial* port, std::string_view word, uint32_t a, uint32_t b,
                                       uint32_t* value, uint32_t t) {
    // The value is the twelfth token, so a shorter reply fails even if it holds ">OK".
    return ReadHexToken(port, RequestLine(word, {U8ToHex(a), U8ToHex(b)}), ReadTiming(t), 11, value);
}

int32_t CommandChannel::CmdArdRead(ISerial* port, std::string_view word, uint32_t a, uint32_t b, uint32_t* value,
                                   uint32_t t) {
    return ReadHexToken(port, RequestLine(word, {U8ToHex(a), U8ToHex(b)}), ReadTiming(t), 6, value);
}

int32_t CommandChannel::CmdArdReadWide(ISerial* port, std::string_view word, uint32_t a, uint32_t b,
                                       uint32_t* value, uint32_t t) {
    // Differs from CmdArdRead only in sending b with four digits, so values above 0xFF are not cut
    // to their low byte.
    return ReadHexToken(port, RequestLine(word, {U8ToHex(a), U16ToHex(b)}), ReadTiming(t), 6, value);
}

}  // namespace clp
