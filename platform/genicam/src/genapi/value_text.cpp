/*
 * Converts integers, floats, Booleans and byte blocks to text and back. The parsers trim
 * surrounding white space, must consume all of the remaining text, and report failure by returning
 * false rather than by throwing. The scalar parsers assign their output only on success, so a
 * caller's value survives bad input.
 */
#include "value_text.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <algorithm>

namespace GenApi {

namespace {

std::string Trim(const std::string& text) {
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = text.find_last_not_of(" \t\r\n");
    return text.substr(b, e - b + 1);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits "a<sep>b<sep>..." into exactly count numbers of the given base.
bool ParseGroups(const std::string& text, char separator, size_t count, int base, uint64_t limit, uint64_t& packed) {
    packed = 0;
    size_t pos = 0;
    for (size_t i = 0; i < count; ++i) {
        size_t end = text.find(separator, pos);
        // A separator must follow each group but the last: "1.2.3.4.5" fails at the fourth group
        // because another dot is still found.
        if ((end == std::string::npos) != (i == count - 1)) return false;
        std::string part = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // Three digits at most keep v far from overflow before the limit is checked; an empty
        // group, as in "1..2.3", is refused.
        if (part.empty() || part.size() > 3) return false;
        uint64_t v = 0;
        for (char c : part) {
            int d = HexDigit(c);
            if (d < 0 || d >= base) return false;
            v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        }
        if (v > limit) return false;
        packed = (packed << 8) | v;
        pos = end + 1;
    }
    return true;
}

}  // namespace

std::string IntegerToText(int64_t value, ERepresentation representation) {
    char buffer[64];
    // The unsigned view gives negative values their two's complement digits, so -1 prints as
    // 0xFFFFFFFFFFFFFFFF. The IPv4 form shows only the low 32 bits and the MAC form only the low
    // 48.
    uint64_t u = static_cast<uint64_t>(value);
    switch (representation) {
        case HexNumber:
            std::snprintf(buffer, sizeof buffer, "0x%" PRIX64, u);
            break;
        case IPV4Address:
            std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", unsigned((u >> 24) & 0xFF), unsigned((u >> 16) & 0xFF),
                          unsigned((u >> 8) & 0xFF), unsigned(u & 0xFF));
            break;
        case MACAddress:
            std::snprintf(buffer, sizeof buffer, "%02X:%02X:%02X:%02X:%02X:%02X", unsigned((u >> 40) & 0xFF),
                          unsigned((u >> 32) & 0xFF), unsigned((u >> 24) & 0xFF), unsigned((u >> 16) & 0xFF),
                          unsigned((u >> 8) & 0xFF), unsigned(u & 0xFF));
            break;
        default:
            std::snprintf(buffer, sizeof buffer, "%" PRId64, value);
            break;
    }
    return buffer;
}

bool TextToInteger(const std::string& raw, int64_t& value) {
    std::string text = Trim(raw);
    if (text.empty()) return false;
    uint64_t packed = 0;
    // Text that has the right number of dots but bad groups falls through to the decimal parser,
    // which then stops at a dot and refuses it.
    if (std::count(text.begin(), text.end(), '.') == 3 && ParseGroups(text, '.', 4, 10, 255, packed)) {
        value = static_cast<int64_t>(packed);
        return true;
    }
    if (std::count(text.begin(), text.end(), ':') == 5 && ParseGroups(text, ':', 6, 16, 255, packed)) {
        value = static_cast<int64_t>(packed);
        return true;
    }
    errno = 0;
    char* end = nullptr;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // Parsing as unsigned accepts all 64 bits, so 0xFFFFFFFFFFFFFFFF reads back as -1,
        // matching IntegerToText.
        unsigned long long u = std::strtoull(text.c_str() + 2, &end, 16);
        if (errno || *end || end == text.c_str() + 2) return false;
        value = static_cast<int64_t>(u);
        return true;
    }
    // Base 10 is fixed, so a leading zero does not mean octal: "010" is ten.
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno || *end || end == text.c_str()) return false;
    value = v;
    return true;
}

std::string FloatToText(double value, EDisplayNotation notation, int64_t precision) {
    // An unusable precision falls back to 6. The cap of 30 also bounds the length: the largest
    // double in fixed notation takes 309 digits, a point, 30 decimals and a sign, which fits the
    // buffer.
    if (precision < 0 || precision > 30) precision = 6;
    const char* format = notation == fnFixed ? "%.*f" : notation == fnScientific ? "%.*e" : "%.*g";
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, format, static_cast<int>(precision), value);
    return buffer;
}

bool TextToFloat(const std::string& raw, double& value) {
    std::string text = Trim(raw);
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (*end || end == text.c_str()) return false;
    value = v;
    return true;
}

bool TextToBoolean(const std::string& raw, bool& value) {
    std::string text = Trim(raw);
    if (text == "1" || strcasecmp(text.c_str(), "true") == 0) { value = true; return true; }
    if (text == "0" || strcasecmp(text.c_str(), "false") == 0) { value = false; return true; }
    return false;
}

std::string BytesToText(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    return text;
}

bool TextToBytes(const std::string& raw, std::vector<uint8_t>& bytes) {
    std::string text = Trim(raw);
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = text.substr(2);
    // The caller sizes bytes beforehand, and that size is the capacity: three bytes take at most
    // six digits. Shorter text leaves the remaining elements as they were passed in.
    if (text.size() % 2 || text.size() / 2 > bytes.size()) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        // Bytes before a bad digit are already overwritten when this returns false.
        if (hi < 0 || lo < 0) return false;
        bytes[i / 2] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
}

}  // namespace GenApi
