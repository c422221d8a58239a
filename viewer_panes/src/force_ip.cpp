/*
 * Checks the three addresses of a forced IP configuration while they are still text. Each must
 * parse as a dotted quad, the mask must also have an unbroken run of leading ones, and the first
 * failure comes back as a message; an empty string means all three passed.
 */
#include "viewer_panes/force_ip.h"

#include <cctype>

namespace ombrix::panes {

std::optional<uint32_t> ParseDottedQuad(const std::string& text) {
    uint32_t address = 0;
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return std::nullopt;
            ++at;
        }
        size_t digits = 0;
        uint32_t value = 0;
        // Three digits at most keep value below 1000; a fourth digit is left over and fails the
        // dot or end test.
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && digits < 3) {
            value = value * 10 + uint32_t(text[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || value > 255) return std::nullopt;
        address = address << 8 | value;
    }
    if (at != text.size()) return std::nullopt;
    return address;
}

bool IsContiguousMask(uint32_t mask) {
    const uint32_t inverted = ~mask;
    return mask != 0 && (inverted & (inverted + 1)) == 0;
}

std::string CheckForceIpAddresses(const ForceIpAddresses& addresses) {
    if (!ParseDottedQuad(addresses.address)) return "The IP address \"" + addresses.address + "\" is not valid.";
    const auto mask = ParseDottedQuad(addresses.subnetMask);
    if (!mask || !IsContiguousMask(*mask)) return "The subnet mask \"" + addresses.subnetMask + "\" is not valid.";
    if (!ParseDottedQuad(addresses.gateway)) return "The gateway \"" + addresses.gateway + "\" is not valid.";
    return {};
}

}  // namespace ombrix::panes
