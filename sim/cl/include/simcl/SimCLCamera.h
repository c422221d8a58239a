// A simulated Camera Link camera speaking the maker's ASCII command protocol
// and the binary block read of camera memory. Time is passed in by the
// transport, so the same camera serves a virtual clock and a real pty.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace simcl {

class SimCLCamera {
public:
    SimCLCamera();

    // Identity: the 12-character serial number (characters 2-5 are the model code).
    void SetSerialNumber(const std::string& serial);
    void SetModel(const std::string& model);
    void SetVersion(const std::string& version);
    void SetXmlVersion(const std::string& version);

    // Store keyed by command word and index argument ("" without one). A read
    // request "<word> [index]" with a stored text is answered
    // "<word> = <text>\r\n>OK\r\n"; a write "W<name> [index] value" stores its
    // last argument for "R<name>".
    void SetValue(const std::string& word, const std::string& text, const std::string& index = "");
    std::optional<std::string> Value(const std::string& word, const std::string& index = "") const;

    // The zipped description in camera memory, announced by RXMLURL.
    void SetDescription(const std::string& xml, bool corruptCrc = false);
    const std::vector<uint8_t>& DescriptionZip() const { return m_zip; }
    void SetMemory(uint32_t address, const std::vector<uint8_t>& bytes);
    void SetXmlUrl(const std::optional<std::string>& url) { m_xmlUrl = url; }

    // Hooks.
    void SetSilent(bool silent);
    // Exact reply bytes for a command word (markers, short, over-long or bad replies).
    void SetReplyOverride(const std::string& word, const std::string& reply);
    void ClearReplyOverride(const std::string& word);
    // Replies to this word come after a delay (pending writes).
    void SetReplyDelay(const std::string& word, uint32_t ms);
    // Each byte of a reply to this word ("BLOCK" for block reads) comes this
    // many milliseconds after the one before (0: all at once).
    void SetTrickle(const std::string& word, uint32_t msPerByte);
    // The next n block reads at this address are refused (0x80 frames).
    void RefuseBlockReads(uint32_t address, int count);
    // The camera answers this many more block reads, then falls silent as if
    // unplugged (-1: never).
    void FallSilentAfterBlocks(int count);

    // Every request line (without CR LF); block reads as "BLOCK <address hex>".
    std::vector<std::string> Requests() const;
    void ClearRequests();

    // Transport side: bytes from the host and bytes ready for it.
    void Receive(const char* data, size_t size, uint64_t nowMs);
    size_t Transmit(char* out, size_t max, uint64_t nowMs);
    // Time of the earliest queued byte, if any.
    std::optional<uint64_t> NextReadyTime() const;

private:
    struct Chunk {
        uint64_t readyMs;
        std::string bytes;
    };
    void HandleLine(const std::string& line, uint64_t nowMs);
    void HandleBlock(const std::string& frame, uint64_t nowMs);
    void Reply(const std::string& word, const std::string& bytes, uint64_t nowMs);
    std::string ReadMemory(uint32_t address, size_t size) const;

    mutable std::mutex m_mutex;
    std::string m_serial = "X2318ABCDEFG";
    std::string m_model = "RZ-107";
    std::string m_version = "1.0.3";
    std::string m_xmlVersion = "1.0.0";
    std::optional<std::string> m_xmlUrl;
    std::map<std::pair<std::string, std::string>, std::string> m_store;
    std::map<uint32_t, std::vector<uint8_t>> m_memory;
    std::vector<uint8_t> m_zip;
    bool m_silent = false;
    std::map<std::string, std::string> m_overrides;
    std::map<std::string, uint32_t> m_delays;
    std::map<std::string, uint32_t> m_trickles;
    std::map<uint32_t, int> m_refusedBlocks;
    int m_blocksBeforeSilence = -1;
    std::vector<std::string> m_requests;
    std::string m_input;
    std::deque<Chunk> m_output;
};

// A zip archive with one deflated entry.
std::vector<uint8_t> BuildZip(const std::string& name, const std::string& content, bool corruptCrc = false);

}  // namespace simcl
