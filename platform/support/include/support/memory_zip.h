// Reading a zip archive held in memory through minizip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <unzip.h>

namespace ombrix {

// The bytes minizip reads; must outlive the archive handle.
struct MemoryZipSource {
    const uint8_t* data;
    size_t size;
    uint64_t position = 0;
};

// Opens the archive in source; null when it is not a readable zip. Close with unzClose.
unzFile OpenZipInMemory(MemoryZipSource& source);

// Why an archive gave no description; the texts reach the user.
constexpr const char* kDamagedZipArchive = "damaged zip archive";
constexpr const char* kNoXmlInArchive = "no description file in the archive";
constexpr const char* kXmlTooLarge = "description larger than the library accepts";
constexpr const char* kXmlUnopenable = "cannot open the description inside the archive";
constexpr const char* kDamagedXmlInArchive = "damaged description inside the archive";

// The archive's first entry named "*.xml" (any case), unpacked: null, or one
// of the reasons above. An entry above maxBytes is refused before anything
// is allocated for it, and one whose bytes differ from what its header
// announces (size or CRC) is damaged.
const char* UnzipXmlEntry(const uint8_t* zip, size_t size, uint64_t maxBytes, std::string* name, std::string* text);

}  // namespace ombrix
