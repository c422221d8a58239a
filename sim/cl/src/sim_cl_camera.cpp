/*
 * Simulates the serial side of a Camera Link camera. Receive cuts the host's bytes into text lines
 * and binary block requests; the answers queue in m_output until Transmit hands out those that are
 * due. Text commands work on m_store, strings keyed by word and index, while block requests read
 * m_memory. The setters arrange contents and faults such as silence, delays and refusals. Receive
 * holds m_mutex while the Handle functions, Reply and ReadMemory run, so these must not lock it.
 * The caller supplies the time, and Receive and Transmit need the same clock.
 */
#include "simcl/SimCLCamera.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace simcl {
namespace {

constexpr uint8_t kFrameStart = 0xFB;
constexpr uint8_t kFrameEnd = 0xFD;
constexpr size_t kRequestFrameSize = 10;
constexpr size_t kBlockDataSize = 128;
constexpr size_t kMaxPendingInput = 4096;
// The description archive sits one 128-byte block behind its announced address.
constexpr uint32_t kDescriptionAddress = 0x100000;
constexpr uint32_t kDescriptionHeaderSize = 0x80;

// Splits at spaces only and drops empty pieces, so a run of spaces counts as one and a blank line
// gives no words.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    size_t pos = 0;
    while ((pos = line.find_first_not_of(' ', pos)) != std::string::npos) {
        size_t end = line.find(' ', pos);
        if (end == std::string::npos) end = line.size();
        words.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

std::string Hex8(uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

}  // namespace

SimCLCamera::SimCLCamera() = default;

void SimCLCamera::SetSerialNumber(const std::string& serial) {
    std::lock_guard lock(m_mutex);
    m_serial = serial;
}
void SimCLCamera::SetModel(const std::string& model) {
    std::lock_guard lock(m_mutex);
    m_model = model;
}
void SimCLCamera::SetVersion(const std::string& version) {
    std::lock_guard lock(m_mutex);
    m_version = version;
}
void SimCLCamera::SetXmlVersion(const std::string& version) {
    std::lock_guard lock(m_mutex);
    m_xmlVersion = version;
}

// HandleLine looks up a command without an argument under the empty index. Indexes are compared as
// text, so "3" does not find "03".
void SimCLCamera::SetValue(const std::string& word, const std::string& text, const std::string& index) {
    std::lock_guard lock(m_mutex);
    m_store[{word, index}] = text;
}

// Also shows what the host wrote: after "WGAIN 00000020", RGAIN with an empty index holds
// 00000020.
std::optional<std::string> SimCLCamera::Value(const std::string& word, const std::string& index) const {
    std::lock_guard lock(m_mutex);
    auto it = m_store.find({word, index});
    if (it == m_store.end()) return std::nullopt;
    return it->second;
}

void SimCLCamera::SetDescription(const std::string& xml, bool corruptCrc) {
    const auto zip = BuildZip("camera.xml", xml, corruptCrc);
    // SetMemory takes the lock itself, so it runs before the lock below. The bytes land at
    // 0x100080 while the URL announces 00100000.
    SetMemory(kDescriptionAddress + kDescriptionHeaderSize, zip);
    std::lock_guard lock(m_mutex);
    m_zip = zip;
    m_xmlUrl = "LOCAL:camera.zip;" + Hex8(kDescriptionAddress) + ";" + Hex8(static_cast<uint32_t>(zip.size()));
}

void SimCLCamera::SetMemory(uint32_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(m_mutex);
    m_memory[address] = bytes;
}

void SimCLCamera::SetSilent(bool silent) {
    std::lock_guard lock(m_mutex);
    m_silent = silent;
}

// The reply goes out exactly as given, with no line end added, and takes precedence over the
// built-in answers to text commands. Delay and trickle still apply.
void SimCLCamera::SetReplyOverride(const std::string& word, const std::string& reply) {
    std::lock_guard lock(m_mutex);
    m_overrides[word] = reply;
}

void SimCLCamera::ClearReplyOverride(const std::string& word) {
    std::lock_guard lock(m_mutex);
    m_overrides.erase(word);
}

void SimCLCamera::SetReplyDelay(const std::string& word, uint32_t ms) {
    std::lock_guard lock(m_mutex);
    m_delays[word] = ms;
}

void SimCLCamera::SetTrickle(const std::string& word, uint32_t msPerByte) {
    std::lock_guard lock(m_mutex);
    m_trickles[word] = msPerByte;
}

// The next count reads of exactly this address are refused, after which it is served again.
void SimCLCamera::RefuseBlockReads(uint32_t address, int count) {
    std::lock_guard lock(m_mutex);
    m_refusedBlocks[address] = count;
}

// With a count of 2, two block requests are still handled and the third silences the camera, text
// commands included. The counter then stays at 0, so after SetSilent(false) the next block request
// silences it again unless a new count is set.
void SimCLCamera::FallSilentAfterBlocks(int count) {
    std::lock_guard lock(m_mutex);
    m_blocksBeforeSilence = count;
}

std::vector<std::string> SimCLCamera::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void SimCLCamera::ClearRequests() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

void SimCLCamera::Receive(const char* data, size_t size, uint64_t nowMs) {
    std::lock_guard lock(m_mutex);
    m_input.append(data, size);
    for (;;) {
        if (m_input.empty()) return;
        if (static_cast<uint8_t>(m_input[0]) == kFrameStart) {
            // An incomplete frame stays in m_input until a later call brings the rest.
            if (m_input.size() < kRequestFrameSize) return;
            const std::string frame = m_input.substr(0, kRequestFrameSize);
            m_input.erase(0, kRequestFrameSize);
            HandleBlock(frame, nowMs);
            continue;
        }
        // A frame start is recognised only at the front of the input; inside a line the same byte
        // is ordinary text.
        const size_t end = m_input.find("\r\n");
        if (end == std::string::npos) {
            // Keeps input that never brings a line end from growing without limit.
            if (m_input.size() > kMaxPendingInput) m_input.clear();
            return;
        }
        const std::string line = m_input.substr(0, end);
        m_input.erase(0, end + 2);
        HandleLine(line, nowMs);
    }
}

// Queues an answer, due after the delay set for its word. With a trickle each byte becomes its own
// chunk: at time 100 with a 50 ms delay and 10 ms per byte, three bytes fall due at 150, 160 and
// 170.
void SimCLCamera::Reply(const std::string& word, const std::string& bytes, uint64_t nowMs) {
    auto delay = m_delays.find(word);
    const uint64_t readyMs = nowMs + (delay == m_delays.end() ? 0 : delay->second);
    auto trickle = m_trickles.find(word);
    if (trickle == m_trickles.end() || trickle->second == 0) {
        m_output.push_back({readyMs, bytes});
        return;
    }
    for (size_t i = 0; i < bytes.size(); ++i) m_output.push_back({readyMs + i * trickle->second, bytes.substr(i, 1)});
}

void SimCLCamera::HandleLine(const std::string& line, uint64_t nowMs) {
    // Recorded before the silence check, so Requests also shows what went unanswered.
    m_requests.push_back(line);
    if (m_silent) return;
    const auto words = Words(line);
    const std::string word = words.empty() ? std::string() : words[0];
    if (auto it = m_overrides.find(word); it != m_overrides.end()) return Reply(word, it->second, nowMs);
    auto value = [&](const std::string& text) { Reply(word, word + " = " + text + "\r\n>OK\r\n", nowMs); };
    // The serial number is the exception among the answers: its label is SN, not the command word.
    if (word == "RSN") return Reply(word, "SN = " + m_serial + "\r\n>OK\r\n", nowMs);
    if (word == "MODEL") return value(m_model);
    if (word == "VER") return value("Version " + m_version);
    if (word == "RXMLFILE") return value(m_xmlVersion);
    if (word == "RXMLURL") {
        if (m_xmlUrl) return value(*m_xmlUrl);
        return Reply(word, "MSG_CMD_NOT_EXIST\r\n", nowMs);
    }
    const std::string index = words.size() >= 2 ? words[1] : std::string();
    // Stored values come before the write rules below, so a word and index present in the store
    // are always read.
    if (words.size() <= 2) {
        if (auto it = m_store.find({word, index}); it != m_store.end()) return value(it->second);
    }
    if (word.size() > 1 && word[0] == 'W') {
        // A write lands under the matching R word: "WGAIN 5" sets RGAIN, and "WROICFG 03 7" sets
        // RROICFG at index 03. Only the last word is kept as the value.
        if (words.size() >= 2) m_store[{"R" + word.substr(1), words.size() >= 3 ? words[1] : ""}] = words.back();
        return Reply(word, ">OK\r\n", nowMs);
    }
    if (words.size() >= 2) {
        std::string args;
        for (size_t i = 1; i < words.size(); ++i) args += (i > 1 ? " " : "") + words[i];
        // Other words with arguments set themselves: "ABC 1 2" stores "1 2", which a later "ABC"
        // reads back.
        m_store[{word, ""}] = args;
        return Reply(word, ">OK\r\n", nowMs);
    }
    Reply(word, "MSG_CMD_NOT_EXIST\r\n", nowMs);
}

// Addresses that no region covers read as zero, so a block may run past the end of the archive.
std::string SimCLCamera::ReadMemory(uint32_t address, size_t size) const {
    std::string bytes(size, '\0');
    for (const auto& [base, data] : m_memory) {
        for (size_t i = 0; i < size; ++i) {
            // Computed in 64 bits so that a block reaching past 0xFFFFFFFF does not wrap round to
            // address 0.
            const uint64_t at = static_cast<uint64_t>(address) + i;
            if (at >= base && at < base + data.size()) bytes[i] = static_cast<char>(data[at - base]);
        }
    }
    return bytes;
}

void SimCLCamera::HandleBlock(const std::string& frame, uint64_t nowMs) {
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(frame[i])); };
    // The address is big-endian: bytes 00 10 00 80 give 0x00100080.
    const uint32_t address = byte(5) << 24 | byte(6) << 16 | byte(7) << 8 | byte(8);
    m_requests.push_back("BLOCK " + Hex8(address));
    if (m_blocksBeforeSilence == 0) m_silent = true;
    if (m_blocksBeforeSilence > 0) --m_blocksBeforeSilence;
    if (m_silent) return;
    if (auto it = m_refusedBlocks.find(address); it != m_refusedBlocks.end() && it->second > 0) {
        --it->second;
        return Reply("BLOCK", std::string{static_cast<char>(kFrameStart), static_cast<char>(0x80)}, nowMs);
    }
    // A full answer is 142 bytes: 2 of header, 7 zeros, 128 of data, 4 zeros and the end byte.
    std::string reply;
    reply += static_cast<char>(kFrameStart);
    reply += static_cast<char>(0x03);
    reply += std::string(7, '\0');
    reply += ReadMemory(address, kBlockDataSize);
    reply += std::string(4, '\0');
    reply += static_cast<char>(kFrameEnd);
    Reply("BLOCK", reply, nowMs);
}

size_t SimCLCamera::Transmit(char* out, size_t max, uint64_t nowMs) {
    std::lock_guard lock(m_mutex);
    size_t written = 0;
    // Only the front chunk is examined, so a delayed answer holds back everything queued after it
    // and the order is kept.
    while (written < max && !m_output.empty() && m_output.front().readyMs <= nowMs) {
        Chunk& chunk = m_output.front();
        const size_t n = std::min(max - written, chunk.bytes.size());
        std::memcpy(out + written, chunk.bytes.data(), n);
        // What did not fit stays at the front: a 142-byte chunk with room for 100 leaves 42 for
        // the next call.
        chunk.bytes.erase(0, n);
        written += n;
        if (chunk.bytes.empty()) m_output.pop_front();
    }
    return written;
}

// The time may already have passed; nullopt means nothing is queued.
std::optional<uint64_t> SimCLCamera::NextReadyTime() const {
    std::lock_guard lock(m_mutex);
    if (m_output.empty()) return std::nullopt;
    return m_output.front().readyMs;
}

}  // namespace simcl
