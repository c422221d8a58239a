#include "xml_delivery.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "clock.h"
#include "driver_settings.h"
#include "result_codes.h"
#include "support/paths.h"
#include "support/memory_zip.h"

namespace clp {
namespace {

constexpr size_t kMaxPathLength = 511;
// Sizes read from the camera are bounded before anything is allocated.
constexpr uint32_t kMaxArchiveLength = 32u << 20;
constexpr uint32_t kMaxEntryLength = 64u << 20;
constexpr int kBlockRepeatAllowance = 3;
// Bytes one block costs on the wire (request and reply frame), bits per byte
// with start and stop bit, and what the camera may take to turn round.
constexpr uint64_t kBlockWireBytes = 10 + kBlockFrameSize;
constexpr uint64_t kBitsPerByte = 10;
constexpr uint64_t kBlockTurnaroundMs = 25;
constexpr uint32_t kRestingBaudRate = 9600;

// One block frame, request written and reply read, within T + 500 ms.
uint32_t FrameDeadline(uint32_t t) { return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{t} + 500, UINT32_MAX)); }


// "LOCAL:<name>;<address hex>;<length hex>"; false when the text has another form.
bool ParseLocation(const std::string& text, uint32_t& address, uint32_t& length) {
    address = length = 0;
    if (text.size() < 6) return false;
    std::string prefix = text.substr(0, 6);
    std::transform(prefix.begin(), prefix.end(), prefix.begin(), [](unsigned char c) { return std::toupper(c); });
    if (prefix != "LOCAL:") return false;
    const size_t first = text.find(';', 6);
    if (first == std::string::npos) return false;
    const size_t second = text.find(';', first + 1);
    if (second == std::string::npos) return false;
    const std::string addressText = text.substr(first + 1, second - first - 1);
    const std::string lengthText = text.substr(second + 1);
    try {
        address = static_cast<uint32_t>(std::stoull(addressText, nullptr, 16));
        length = static_cast<uint32_t>(std::stoull(lengthText, nullptr, 16));
    } catch (...) {
        address = length = 0;
        return false;
    }
    return true;
}

bool Deliver(const std::vector<char>& text, char* buffer, uint32_t* bufferSize) {
    const uint32_t length = static_cast<uint32_t>(text.size());
    if (!buffer || *bufferSize < length + 1) return false;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    *bufferSize = length;
    return true;
}

}  // namespace

bool DeliverDescriptionFile(const std::string& xmlIdString, char* buffer, uint32_t* bufferSize, int32_t& result) {
    if (xmlIdString.empty()) return false;
    // The name comes from camera and device-ID text: it is reduced to one safe
    // file-name component and never goes through variable expansion.
    const std::string name = ombrix::SafeFileComponent(xmlIdString.substr(0, xmlIdString.size() - 1));
    const std::string path = DescriptionFolder() + name;
    if (path.size() > kMaxPathLength) return false;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    const std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const uint32_t fileSize = static_cast<uint32_t>(raw.size());
    // The size asked for holds the text and its terminating zero, as for a
    // camera download: a host that allocates exactly that gets a C string.
    if (*bufferSize < fileSize + 1) {
        *bufferSize = fileSize + 1;
        result = kErrBufferTooSmall;
        return true;
    }
    // Line by line, each line ending in one LF.
    std::string text;
    size_t pos = 0;
    while (pos <= raw.size()) {
        size_t end = raw.find('\n', pos);
        if (end == std::string::npos) end = raw.size();
        std::string line = raw.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        text += line;
        text += '\n';
        pos = end + 1;
    }
    // At most the file's length of text, always followed by its zero.
    const size_t copied = std::min<size_t>(fileSize, text.size());
    if (buffer) {
        std::memcpy(buffer, text.data(), copied);
        buffer[copied] = '\0';
    }
    result = kOk;
    return true;
}

int32_t ReadCameraBlock(CommandChannel& channel, ISerial* port, uint8_t* dest, uint32_t address, uint32_t t) {
    uint8_t reply[kBlockFrameSize] = {};
    char request[10] = {static_cast<char>(0xFB), 0, 0, 0, static_cast<char>(0x80),
                        static_cast<char>(address >> 24), static_cast<char>(address >> 16),
                        static_cast<char>(address >> 8), static_cast<char>(address),
                        static_cast<char>(0xFD)};
    channel.DrainInput(port);
    const uint32_t frameDeadline = FrameDeadline(t);
    uint32_t count = sizeof request;
    if (const int32_t status = port->clSerialWrite(request, &count, frameDeadline >> 1)) return status;
    const uint64_t start = DriverClock().NowMs();
    uint32_t pos = 0;
    uint8_t last = 0;
    for (;;) {
        // The frame area never takes more than one frame.
        if (pos >= kBlockFrameSize) return kBadBlockFrame;
        // The whole frame shares one deadline: each read waits only for what is left of it.
        const uint32_t elapsed = ElapsedMs(start);
        if (elapsed >= frameDeadline) return kErrTimeout;
        uint32_t n = 1;
        if (const int32_t status =
                port->clSerialRead(reinterpret_cast<char*>(reply + pos), &n, frameDeadline - elapsed))
            return status;
        // A port that reports silence as an empty read ends the block instead of spinning.
        if (n == 0) return kErrTimeout;
        last = reply[pos];
        if (reply[kBlockFrameSize - 1] == 0xFD || reply[1] == 0x80) break;
        pos += n;
    }
    if (reply[0] != 0xFB || last != 0xFD || reply[1] != 0x03) return kBadBlockFrame;
    std::memcpy(dest, reply, kBlockFrameSize);
    return kOk;
}

bool UnzipFirstEntry(const std::vector<uint8_t>& archive, size_t declaredSize, size_t maxEntrySize,
                     std::vector<char>& text) {
    ombrix::MemoryZipSource source{archive.data(), std::min(declaredSize, archive.size())};
    unzFile zip = ombrix::OpenZipInMemory(source);
    if (!zip) return false;
    bool ok = false;
    unz_file_info info{};
    if (unzGoToFirstFile(zip) == UNZ_OK && unzGetCurrentFileInfo(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK &&
        info.uncompressed_size <= maxEntrySize && unzOpenCurrentFile(zip) == UNZ_OK) {
        std::vector<char> entry(info.uncompressed_size + 4096, '\0');
        const int read = unzReadCurrentFile(zip, entry.data(), static_cast<unsigned>(info.uncompressed_size));
        // Closing checks the CRC once the whole entry was read.
        const int closed = unzCloseCurrentFile(zip);
        if (read >= 0 && static_cast<uLong>(read) == info.uncompressed_size && closed == UNZ_OK) {
            entry.resize(info.uncompressed_size);
            text = std::move(entry);
            ok = true;
        }
    }
    unzClose(zip);
    return ok;
}

uint64_t DownloadBudgetMs(uint32_t length, uint32_t baudRate, uint32_t t) {
    const uint64_t blocks = length / kBlockDataSize + 1;
    const uint64_t wireMs = blocks * kBlockWireBytes * kBitsPerByte * 1000 / (baudRate ? baudRate : kRestingBaudRate);
    const uint64_t capMs = XmlDownloadCapMs();
    if (wireMs > capMs) return 0;
    return std::min<uint64_t>(capMs, 2 * wireMs + blocks * kBlockTurnaroundMs + FrameDeadline(t));
}

int32_t GetXmlDescription(CommandChannel& channel, KeptXml& kept, const std::string& xmlIdString, ISerial* port,
                          char* buffer, uint32_t* bufferSize, uint32_t t, uint32_t baudRate) {
    if (!bufferSize) return kErrBufferTooSmall;
    int32_t result = kOk;
    if (DeliverDescriptionFile(xmlIdString, buffer, bufferSize, result)) return result;

    if (kept.held) {
        const uint32_t length = static_cast<uint32_t>(kept.text.size());
        if (!buffer || *bufferSize < length + 1) {
            *bufferSize = length + 1;
            return kErrBufferTooSmall;
        }
        Deliver(kept.text, buffer, bufferSize);
        kept = KeptXml{};
        return kOk;
    }

    uint8_t block[kBlockFrameSize] = {};
    char* location = reinterpret_cast<char*>(block + kBlockDataOffset);
    if (channel.QueryXmlUrl(port, location, kBlockFrameSize - kBlockDataOffset) != kOk) {
        std::memset(block, 0, sizeof block);
        if (ReadCameraBlock(channel, port, block, kFallbackLocationAddress, t) != kOk) return kErrNoXml;
    }
    // The location is at most the 128 data bytes of a block (or the query's text).
    const std::string locationText(location, strnlen(location, kBlockFrameSize - kBlockDataOffset));
    uint32_t address = 0, length = 0;
    ParseLocation(locationText, address, length);
    if (length > kMaxArchiveLength) return kErrNoXml;
    // The camera announces the size: one it could not send within the budget is not begun.
    const uint64_t budgetMs = DownloadBudgetMs(length, baudRate, t);
    if (budgetMs == 0) return kErrTimeout;
    const uint64_t start = DriverClock().NowMs();

    std::vector<uint8_t> download(static_cast<size_t>(length) + 0x10000, 0);
    uint32_t blockAddress = address + kBlockDataSize;
    int64_t remaining = length;
    int allowance = kBlockRepeatAllowance;
    // A camera that falls silent mid-download is a time-out, not a missing description.
    const auto givenUp = [](int32_t lastFailure) { return lastFailure == kErrTimeout ? kErrTimeout : kErrNoXml; };
    while (remaining >= 0) {
        std::memset(block, 0, sizeof block);
        if (int32_t failure = ReadCameraBlock(channel, port, block, blockAddress, t)) {
            for (;;) {
                if (allowance <= 0) return givenUp(failure);
                std::memset(block, 0, sizeof block);
                failure = ReadCameraBlock(channel, port, block, blockAddress, t);
                if (failure == kOk) break;
                if (--allowance <= 0) return givenUp(failure);
            }
        }
        const size_t offset = blockAddress - address - kBlockDataSize;
        const size_t n = static_cast<size_t>(std::min<int64_t>(kBlockDataSize, remaining));
        std::memcpy(download.data() + offset, block + kBlockDataOffset, n);
        blockAddress += kBlockDataSize;
        remaining -= kBlockDataSize;
        if (remaining >= 0 && ElapsedMs(start) > budgetMs) return kErrTimeout;
    }

    std::vector<char> text;
    if (!UnzipFirstEntry(download, static_cast<size_t>(length) + 4096, kMaxEntryLength, text)) return kErrNoXml;
    kept = KeptXml{};
    const uint32_t entrySize = static_cast<uint32_t>(text.size());
    if (Deliver(text, buffer, bufferSize)) return kOk;
    kept.held = true;
    kept.text = std::move(text);
    *bufferSize = entrySize + 1;
    return kErrBufferTooSmall;
}

}  // namespace clp
