/*
 * Turns a camera's description URL and file bytes into plain text that can be read like registers.
 * ParseLocalUrl yields where the file lies, IsZip tells whether UnzipDescription has to unpack it,
 * and LooksLikeDescription checks the resulting text. ReadDescriptionWindow then serves that text
 * at kDescriptionWindow, an address FormatLocalUrl can put into a new URL. The functions share no
 * state; the caller keeps the text between reads.
 */
#include "description.h"

#include "GenTL/GenTL.h"

#include "support/memory_zip.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace pelorn {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && StartsWithNoCase(text.substr(text.size() - suffix.size()), suffix);
}

std::optional<uint64_t> ParseHex(std::string_view text) {
    if (StartsWithNoCase(text, "0x")) text.remove_prefix(2);
    // Sixteen digits fill 64 bits, so the shifts below cannot push a digit out; a bare "0x" is
    // refused as empty.
    if (text.empty() || text.size() > 16) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        value = value << 4 | static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
    }
    return value;
}


}  // namespace

std::optional<LocalUrl> ParseLocalUrl(std::string_view url) {
    if (!StartsWithNoCase(url, "Local:")) return std::nullopt;
    url.remove_prefix(6);
    const size_t first = url.find(';');
    if (first == std::string_view::npos || first == 0) return std::nullopt;
    const size_t second = url.find(';', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    std::string_view tail = url.substr(second + 1);
    // Anything after the length is dropped: "Local:cam.zip;8001000;1A2B?x=1" gives cam.zip,
    // 0x8001000 and 0x1A2B.
    if (const size_t extra = tail.find_first_of(";?"); extra != std::string_view::npos) tail = tail.substr(0, extra);
    auto address = ParseHex(url.substr(first + 1, second - first - 1));
    auto length = ParseHex(tail);
    if (!address || !length) return std::nullopt;
    return LocalUrl{std::string(url.substr(0, first)), *address, *length};
}

std::string FormatLocalUrl(const std::string& file, uint64_t address, uint64_t length) {
    char text[96];
    std::snprintf(text, sizeof text, ";%llx;%llx", static_cast<unsigned long long>(address),
                  static_cast<unsigned long long>(length));
    return "Local:" + file + text;
}

bool IsZip(const std::string& file, const std::vector<uint8_t>& data) {
    // Either sign is enough, so a zip under another name is still recognised by its first four
    // bytes.
    return EndsWithNoCase(file, ".zip") || (data.size() >= 4 && std::memcmp(data.data(), "PK\x03\x04", 4) == 0);
}

bool UnzipDescription(const std::vector<uint8_t>& zip, std::string* name, std::string* text, std::string* why) {
    const char* failure = ombrix::UnzipXmlEntry(zip.data(), zip.size(), kMaxDescriptionBytes, name, text);
    if (failure) *why = failure;
    return !failure;
}

bool LooksLikeDescription(std::string_view text) {
    const size_t end = text.find('\0');
    // Both tags have to stand before the first NUL; a text cut short fails for want of the closing
    // one.
    if (end != std::string_view::npos) text = text.substr(0, end);
    return text.find("<RegisterDescription") != std::string_view::npos &&
           text.find("</RegisterDescription>") != std::string_view::npos;
}

bool TouchesDescriptionWindow(uint64_t address, size_t size) {
    // The window spans the full size cap, 0x10100000 up to 0x11100000, however short the text is.
    return address < kDescriptionWindow + kMaxDescriptionBytes && address + size > kDescriptionWindow;
}

bool CopyFromTextWindow(std::string_view text, uint64_t start, uint64_t address, void* buffer, size_t size) {
    const uint64_t span = (uint64_t(text.size()) + 3) & ~uint64_t(3);
    // Subtracting only after the earlier tests keeps both differences from wrapping. A 10-byte
    // text has a span of 12: 4 bytes at offset 8 are served as 2 of text and 2 zeros, at offset 9
    // they are refused.
    if (address < start || size > span || address - start > span - size) return false;
    const uint64_t offset = address - start;
    const size_t fromText = offset < text.size() ? std::min<size_t>(size, text.size() - size_t(offset)) : 0;
    // The offset may lie in the padding, past the text; the minimum keeps the pointer within it
    // while nothing is copied.
    std::memcpy(buffer, text.data() + std::min<uint64_t>(offset, text.size()), fromText);
    std::memset(static_cast<uint8_t*>(buffer) + fromText, 0, size - fromText);
    return true;
}

int32_t ReadDescriptionWindow(const std::string& text, uint64_t address, void* buffer, size_t size) {
    return CopyFromTextWindow(text, kDescriptionWindow, address, buffer, size) ? GC_ERR_SUCCESS : GC_ERR_INVALID_ADDRESS;
}

}  // namespace pelorn
