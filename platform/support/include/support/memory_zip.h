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

// Why an archive gave no description; the texts reach the user. Callers tell
// them apart by address: inline arrays have one address in the program, two
// equal literals need not (the compiler merges them only where it chooses).
inline constexpr char kDamagedZipArchive[] = "damaged zip archive";
inline constexpr char kNoXmlInArchive[] = "no description file in the archive";
inline constexpr char kXmlTooLarge[] = "description larger than the library accepts";
inline constexpr char kXmlUnopenable[] = "cannot open the description inside the archive";
inline constexpr char kDamagedXmlInArchive[] = "damaged description inside the archive";

// The archive's first entry named "*.xml" (any case), unpacked: null, or one
// of the reasons above. An entry above maxBytes is refused before anything
// is allocated for it, and one whose bytes differ from what its header
// announces (size or CRC) is damaged.
const char* UnzipXmlEntry(const uint8_t* zip, size_t size, uint64_t maxBytes, std::string* name, std::string* text);

}  // namespace ombrix
