// A camera's GenICam description as the library serves it: the camera's own
// "Local:" URL is parsed, a zipped file is unpacked, and consumers then read
// the plain text from a window of the device's register space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorn {

struct LocalUrl {
    std::string file;
    uint64_t address = 0;
    uint64_t length = 0;
};

// Largest description accepted, packed or unpacked; bigger ones are refused
// before anything is allocated for them.
constexpr uint64_t kMaxDescriptionBytes = 16u << 20;
// Where the unpacked description appears in the device's register space:
// beside the device-option block, above any camera register in use.
constexpr uint64_t kDescriptionWindow = 0x10100000;

// "Local:<file>;<hex address>;<hex length>" (prefix in any case, optional 0x).
std::optional<LocalUrl> ParseLocalUrl(std::string_view url);
std::string FormatLocalUrl(const std::string& file, uint64_t address, uint64_t length);

// A text served from register space at start: the text, then zeros up to
// its next whole 32-bit word, so that consumers reading whole words reach
// its last byte. False (nothing copied) when the read leaves that span.
bool CopyFromTextWindow(std::string_view text, uint64_t start, uint64_t address, void* buffer, size_t size);

// Whether an access touches the description window at all.
bool TouchesDescriptionWindow(uint64_t address, size_t size);
// A read inside the window of a description text; 0, or -1015 past its padded end.
int32_t ReadDescriptionWindow(const std::string& text, uint64_t address, void* buffer, size_t size);

bool IsZip(const std::string& file, const std::vector<uint8_t>& data);
// The first .xml file of a zip held in memory; false with the reason when the
// archive is damaged, holds no description or unpacks beyond the size cap.
bool UnzipDescription(const std::vector<uint8_t>& zip, std::string* name, std::string* text, std::string* why);
// Whether a text is a GenICam register description at all.
bool LooksLikeDescription(std::string_view text);

}  // namespace pelorn
