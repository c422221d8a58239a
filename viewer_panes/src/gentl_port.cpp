/*
 * Fetches the XML description that a GenTL port points to and builds a GenApi node map on it. The
 * port's URL gives address and length, the text is read through the port itself, and the map loads
 * it before being connected to the port by name. A URL that cannot be used or an empty description
 * ends in a GenICam exception carrying the caller's source name.
 */
#include "viewer_panes/gentl_port.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ombrix::panes {

namespace {

constexpr size_t kUrlBuffer = 2048;

[[noreturn]] void NoDescription(const char* source, const std::string& detail = {}) {
    const std::string text = detail.empty() ? "Unable to retrieve XML" : "Unable to retrieve XML: " + detail;
    throw GenICam::AccessException(text.c_str(), source, __LINE__);
}

// Accepts an optional 0x prefix and at most 16 digits, which is what 64 bits hold, so strtoull
// cannot overflow. On failure the value is left alone.
bool ParseHex(const std::string& text, uint64_t* value) {
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.erase(0, 2);
    if (digits.empty() || digits.size() > 16 ||
        !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isxdigit(c); }))
        return false;
    *value = std::strtoull(digits.c_str(), nullptr, 16);
    return true;
}

}  // namespace

std::string ReadPortDescription(const gentl::GenTLApi& api, PORT_HANDLE port, const char* source) {
    char url[kUrlBuffer + 1] = {};
    size_t size = kUrlBuffer;
    // A failed call leaves an empty URL, which the scheme test below rejects.
    if (api.GCGetPortURL(port, url, &size) != GC_ERR_SUCCESS) url[0] = 0;
    const std::string text(url, strnlen(url, kUrlBuffer));
    // Text that fills the buffer may have been cut short, so it is refused rather than parsed.
    if (text.size() >= kUrlBuffer - 1) NoDescription(source);
    std::string scheme = text.substr(0, 6);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::toupper(c); });
    if (scheme != "LOCAL:") NoDescription(source);

    // file name;address;length, both numbers hexadecimal
    const size_t first = text.find(';', 6);
    const size_t second = first == std::string::npos ? first : text.find(';', first + 1);
    uint64_t address = 0, length = 0;
    // For example, Local:cam.xml;8000;1A4 gives address 0x8000 and a length of 420 bytes.
    if (second == std::string::npos || !ParseHex(text.substr(first + 1, second - first - 1), &address) ||
        !ParseHex(text.substr(second + 1), &length))
        NoDescription(source, "invalid URL \"" + text + "\"");
    // Tested before rounding and allocating, so a bogus length can neither wrap around nor ask for
    // a huge buffer.
    if (length > kMaxDescriptionLength)
        NoDescription(source, "description of " + std::to_string(length) + " bytes in URL \"" + text + "\" is too large");

    // Read in whole 32-bit words; what arrives decides, not the status.
    const size_t readSize = size_t((length + 3) & ~uint64_t(3));
    std::vector<char> buffer(readSize + 1, 0);
    size_t got = readSize;
    api.GCReadPort(port, address, buffer.data(), &got);
    // The reported count is clamped to the buffer, whose extra byte leaves room for the
    // terminator. The string then ends at the first zero, which drops any zero padding.
    buffer[std::min(got, readSize)] = 0;
    std::string description(buffer.data());
    if (description.empty()) NoDescription(source);
    return description;
}

std::unique_ptr<GenApi::CNodeMapRef> BuildPortNodeMap(const gentl::GenTLApi& api, CPort& port, const char* source) {
    auto map = std::make_unique<GenApi::CNodeMapRef>("Device");
    map->_LoadXMLFromString(ReadPortDescription(api, port.Handle(), source));
    char name[257] = {};
    size_t size = 256;
    INFO_DATATYPE type = 0;
    if (api.GCGetPortInfo(port.Handle(), PORT_INFO_PORTNAME, &type, name, &size) < 0)
        throw GenICam::InvalidArgumentException("Unable to get port name", source, __LINE__);
    map->_Connect(&port, name);
    return map;
}

}  // namespace ombrix::panes
