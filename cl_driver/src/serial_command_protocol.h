// The line-oriented ASCII command protocol spoken with the cameras over the
// host's serial port: request lines, reply collection and classification,
// tokens, hexadecimal conversions, and the command transactions built on them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "CLProtocol/ISerial.h"
#include "result_codes.h"

namespace clp {

using CLProtocol::ISerial;

constexpr uint32_t kProtocolBufferSize = 256;
// Value stored by a failed hexadecimal conversion: the bit pattern of the bad-reply code.
constexpr uint32_t kBadHexValue = static_cast<uint32_t>(kErrBadReply);

// Write time-out and reply deadline of one transaction, in milliseconds.
struct TxTiming {
    uint32_t writeTimeout;
    uint32_t deadline;
};
inline TxTiming ReadTiming(uint32_t t) { return {(t + 500u) >> 1, t + 500u}; }
inline TxTiming WriteTiming(uint32_t t) { return {t >> 1, t}; }
constexpr TxTiming kXmlQueryTiming{450, 900};
constexpr TxTiming kPairReadTiming{450, 900};
constexpr TxTiming kPairWriteTiming{2000, 2000};

// True when the text holds one of the seven reply markers.
bool ClassifyReply(std::string_view text);
std::string ReplaceAll(std::string text, std::string_view search, std::string_view replacement);
// The maximal runs of characters other than the separator; no empty pieces.
std::vector<std::string> SplitRuns(std::string_view text, char separator);
// Tokens of a reply: CR LF counts as a blank, runs of blanks separate.
std::vector<std::string> SplitReply(std::string_view reply);
// Hexadecimal digits of text[0..length) into value; false for any other
// character or more than eight digits. An empty text gives 0.
bool ParseHex(const char* text, size_t length, uint32_t& value);
// As ParseHex, with kBadHexValue for a text that is not hexadecimal.
uint32_t HexToU32(const char* text, size_t length);
std::string U32ToHex(uint32_t value);
std::string U16ToHex(uint32_t value);
std::string U8ToHex(uint32_t value);
// Request line: the command word, each argument after one blank, CR LF.
std::string RequestLine(std::string_view word, std::initializer_list<std::string_view> args = {});
// True when a command text holds CR, LF or NUL and so would change the line.
bool HasLineBreak(std::string_view text);

// As much as a tty's input queue holds: one drain empties whatever waits in
// the port, yet a camera that never stops sending cannot hold it for ever.
constexpr uint32_t kDrainLimit = 4096;
// Discards pending input, zero bytes included: reads of one byte, 1 ms each,
// until one brings nothing or kDrainLimit bytes have gone.
void DrainInput(ISerial* port);

// One device's protocol state: the buffers of the current transaction.
class CommandChannel {
public:
    // Every byte of the reply received so far.
    std::string_view ReplyText() const { return {m_receive, m_receiveCount}; }
    uint32_t ReceiveCount() const { return m_receiveCount; }
    std::string_view SentLine() const { return {m_send, m_sendSize}; }

    void DrainInput(ISerial* port);

    // The common frame: clear, drain, write the line, collect a complete reply.
    // 0, -10004, -10010 (reply overflowed the buffer or holds a zero byte),
    // -20108 (line too long) or the write status.
    int32_t Exchange(ISerial* port, const std::string& line, TxTiming timing);
    // Exchange and require ">OK".
    int32_t ExchangeOk(ISerial* port, const std::string& line, TxTiming timing);
    // ExchangeOk and require at least minTokens tokens.
    int32_t ExchangeTokens(ISerial* port, const std::string& line, TxTiming timing, size_t minTokens,
                           std::vector<std::string>& tokens);
    // Pending-write protocol: clear, drain, write with T / 2; 20101 after a good write.
    int32_t SendPendingLine(ISerial* port, const std::string& line, uint32_t t);
    // Collects the reply of a pending write (the host's continuation call).
    int32_t ContinuePending(ISerial* port, bool continueWaiting, uint32_t t, bool pauseFirst = true);
    // Reading transactions wait T + 500 ms unless told to keep to T.
    void KeepReadsToTimeout() { m_extendReads = false; }

    // Command transactions. T is the caller's serial time-out.
    int32_t CmdSendRawPending(ISerial* port, std::string_view text, uint32_t t);
    int32_t CmdQueryReplyText(ISerial* port, std::string_view text, char* reply, uint32_t replySize, uint32_t t);
    int32_t CmdReadHex(ISerial* port, std::string_view word, uint32_t* value, uint32_t t);
    int32_t CmdWriteHex(ISerial* port, std::string_view word, uint32_t value, uint32_t t);
    int32_t CmdReadIndexedHex(ISerial* port, std::string_view word, uint32_t index, uint32_t* value, uint32_t t);
    int32_t CmdWriteIndexedHex(ISerial* port, std::string_view word, uint32_t index, uint32_t value, uint32_t t);
    int32_t CmdReadRoiConfig(ISerial* port, std::string_view word, uint32_t index, uint32_t values[6], uint32_t t);
    int32_t CmdWriteRoiConfig(ISerial* port, std::string_view word, const uint32_t values[6], uint32_t t);
    int32_t CmdExpectOk(ISerial* port, std::string_view word, uint32_t t);
    int32_t CmdReadVersionText(ISerial* port, std::string_view word, char* text, uint32_t size, uint32_t t,
                               std::string* kept);
    int32_t CmdReadTextToken(ISerial* port, std::string_view word, char* text, uint32_t size, uint32_t t);
    int32_t CmdWriteText(ISerial* port, std::string_view word, std::string_view text, uint32_t t);
    int32_t CmdReadModelText(ISerial* port, std::string_view word, char* text, uint32_t size, uint32_t t);
    int32_t CmdReadIndexedPair(ISerial* port, std::string_view word, uint32_t index, uint32_t values[2]);
    int32_t CmdWriteIndexedPair(ISerial* port, std::string_view word, uint32_t index, const uint32_t values[2]);
    int32_t CmdWriteBlock(ISerial* port, std::string_view word, uint32_t start, uint32_t count,
                          const uint32_t* values, uint32_t t);
    int32_t CmdSendPendingHex(ISerial* port, std::string_view word, uint32_t value, uint32_t t);
    int32_t CmdSendPending(ISerial* port, std::string_view word, uint32_t t);
    int32_t QueryXmlUrl(ISerial* port, char* text, uint32_t size);
    int32_t QueryXmlFile(ISerial* port, char* text, uint32_t size);
    int32_t CmdAwrWrite(ISerial* port, std::string_view word, uint32_t a, uint32_t b, uint32_t value, uint32_t t);
    int32_t CmdArdReadLong(ISerial* port, std::string_view word, uint32_t a, uint32_t b, uint32_t* value, uint32_t t);
    int32_t CmdArdRead(ISerial* port, std::string_view word, uint32_t a, uint32_t b, uint32_t* value, uint32_t t);
    int32_t CmdArdReadWide(ISerial* port, std::string_view word, uint32_t a, uint32_t b, uint32_t* value, uint32_t t);

private:
    void Clear();
    int32_t SendRequest(ISerial* port, const std::string& line, uint32_t writeTimeout);
    int32_t CollectReply(ISerial* port, uint64_t startMs, uint32_t deadline);
    bool ReceiveByte(ISerial* port);
    bool ReplyComplete() const;
    int32_t JudgeCompleteReply() const;
    TxTiming ReadKind(uint32_t t) const { return m_extendReads ? ReadTiming(t) : WriteTiming(t); }
    int32_t ReadHexToken(ISerial* port, const std::string& line, TxTiming timing, size_t tokenIndex, uint32_t* value);
    int32_t ReadTextToken(ISerial* port, const std::string& line, TxTiming timing, size_t tokenIndex, char* text,
                          uint32_t size, int32_t tooSmall, std::string* kept = nullptr);

    char m_receive[kProtocolBufferSize] = {};
    char m_send[kProtocolBufferSize] = {};
    uint32_t m_receiveCount = 0;
    uint32_t m_sendSize = 0;
    bool m_extendReads = true;
};

}  // namespace clp
