// The description file: read through the manifest (unzipped when zipped),
// and uploaded with a manifest entry of its size and SHA-1 digest.
#include "support/memory_zip.h"
#include <openssl/sha.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "device.h"
#include "library.h"
#include "support/paths.h"
#include "usbk/le.h"

namespace kavrel {

namespace {
// Largest description file, zipped or unpacked, that the library accepts.
constexpr uint64_t kMaxXmlSize = 64ull << 20;
// Failures are counted over a whole read or upload and successes do not reset the count, so the
// fifth failure ends it even when the four before hit other blocks.
constexpr int kRetryBudget = 5;


// The archive's description entry, with the line the library has always
// written for the step that failed.
bool Unzip(const std::vector<uint8_t>& zipped, size_t zippedSize, std::vector<uint8_t>& unpacked, Logger& log) {
    std::string name, text;
    // ReadXml passes a vector with spare bytes behind the archive, so zippedSize marks where the
    // archive ends; taking the smaller length keeps the reader inside the vector.
    const char* why = ombrix::UnzipXmlEntry(zipped.data(), std::min<size_t>(zippedSize, zipped.size()), kMaxXmlSize,
                                            &name, &text);
    if (!why) {
        unpacked.assign(text.begin(), text.end());
        return true;
    }
    if (why == ombrix::kDamagedZipArchive) std::printf("mz_zip_reader_init_file() failed!\n");
    else if (why == ombrix::kDamagedXmlInArchive) std::printf("mz_zip_reader_extract_file_to_heap() failed!\n");
    else std::printf("mz_zip_reader_file_stat() failed!\n");
    log.Log(U3V_LOG_ERROR, "U3V_ReadXml: %s", why);
    return false;
}

// A description is a text that opens with a tag, after an optional byte order mark and white space.
bool LooksLikeXml(const std::vector<uint8_t>& text) {
    // With EF BB BF 0A 3C the search starts at 3, skips the line feed and finds the tag at 4.
    // Empty or all-blank text runs to the end and is refused.
    size_t at = text.size() >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF ? 3 : 0;
    while (at < text.size() && std::isspace(text[at])) ++at;
    return at < text.size() && text[at] == '<';
}
}  // namespace

// Follows the manifest address to the first entry, reads the file it describes into m_xml and
// unpacks it there if needed. The caller gets a pointer into m_xml, not a copy, so the next
// ReadXml on this control invalidates it.
U3vStatus U3vControl::ReadXml(uint8_t** data, int32_t* size, bool save) {
    U3vDevice& d = *m_device;
    auto fail = [&](U3vStatus status) {
        d.log.Log(U3V_LOG_ERROR, "U3V_ReadXml: %04X", status);
        return status;
    };
    if (!m_open) return fail(U3V_E_CONTROL_NOT_OPEN);
    uint64_t table = 0, count = 0;
    // Layout as WriteXml fills it: version at 0, flags at 4, address at 8, size at 16 and the
    // 20-byte digest at 24.
    uint8_t entry[44] = {};
    U3vStatus status = Read64(abrm::kManifestAddress, table);
    // Each read needs the address found by the one before, so the first error skips the rest and
    // is the one returned.
    if (!status) status = Read64(table, count);
    if (!status) status = ReadMem(table + 8, sizeof entry, entry);
    if (status) return fail(status);
    if (count == 0) d.log.Log(U3V_LOG_WARNING, "Manifest table count == 0, using defaut table.");
    const bool zipped = (usbk::le::Get32(entry + 4) >> 10) & 1;
    uint64_t address = usbk::le::Get64(entry + 8);
    const uint64_t fileSize = usbk::le::Get64(entry + 16);
    if (fileSize == 0) return fail(U3V_E_XML_SIZE_ZERO);
    // Checked before the allocation below, since the size comes from the camera. The limit also
    // lets the size fit the int32_t results.
    if (fileSize > kMaxXmlSize) return fail(U3V_E_XML_READ);
    d.log.Log(U3V_LOG_INFO, "Read %d bytes from xml memory %llX", static_cast<int>(fileSize),
              static_cast<unsigned long long>(address));
    // Reads are rounded up to four bytes and may run past the file's end. A 1001-byte file takes
    // three reads of 256 and one of 236, ending at 1004.
    m_xml.assign(fileSize + 256, 0);
    m_xmlZipped = zipped;

    uint64_t wanted = fileSize, position = 0;
    int failures = 0;
    while (wanted > 0) {
        uint32_t chunk = static_cast<uint32_t>((std::min<uint64_t>(wanted, 256) + 3) & ~3ull);
        // Address, position and remainder move on only after a success, so a failed chunk is read
        // again into the same place.
        if (U3vStatus chunkStatus = ReadMem(address, chunk, m_xml.data() + position)) {
            d.log.Log(U3V_LOG_ERROR, "U3V_ReadXml: %04X", chunkStatus);
            if (++failures >= kRetryBudget) return fail(U3V_E_XML_READ);
            continue;
        }
        address += chunk;
        position += chunk;
        wanted -= std::min<uint64_t>(wanted, chunk);
    }

    // Saved before unpacking, so the file holds the bytes as the camera stores them; fileSize
    // leaves out the spare tail. A file that cannot be opened does not fail the read.
    if (save) {
        std::string path = LibraryFolder() + "/" + ombrix::SafeFileComponent(d.entry.record.vendorName) + "-" +
                           ombrix::SafeFileComponent(d.entry.record.modelName) + ".xml";
        if (FILE* out = std::fopen(path.c_str(), "wb")) {
            std::fwrite(m_xml.data(), 1, fileSize, out);
            std::fclose(out);
        }
    }
    if (zipped) {
        std::vector<uint8_t> unpacked;
        if (!Unzip(m_xml, fileSize, unpacked, d.log)) return fail(U3V_E_UNZIP);
        m_xml = std::move(unpacked);
    } else {
        m_xml.resize(fileSize);
    }
    if (m_xml.empty()) return fail(U3V_E_XML_SIZE_ZERO);
    if (!LooksLikeXml(m_xml)) {
        d.log.Log(U3V_LOG_ERROR, "U3V_ReadXml: the description is not XML.");
        return fail(U3V_E_XML_READ);
    }
    d.log.Log(U3V_LOG_INFO, "Read xml memory successfully.");
    *data = m_xml.data();
    *size = static_cast<int32_t>(m_xml.size());
    return U3V_OK;
}

// Uploads the file in 512-byte blocks and writes the manifest last, so the entry is replaced only
// after all blocks were accepted.
U3vStatus U3vControl::WriteXml(const char* path, uint32_t fileAddress, uint64_t manifestAddress,
                               uint32_t fileVersion, uint16_t schema, U3V_ProgressCallback progress) {
    U3vDevice& d = *m_device;
    auto fail = [&](U3vStatus status) {
        d.log.Log(U3V_LOG_ERROR, "U3V_WriteXml: %04X", status);
        return status;
    };
    if (!m_open) return fail(U3V_E_CONTROL_NOT_OPEN);
    std::ifstream file(path, std::ios::binary);
    if (!file) return fail(U3V_E_XML_FILE_OPEN);
    file.seekg(0, std::ios::end);
    const uint64_t size = static_cast<uint64_t>(file.tellg());
    file.seekg(0);
    // Files below one block count as one block.
    const float step = 98.0f / static_cast<float>(std::max<uint64_t>(size / 512, 1));

    uint8_t block[512] = {};
    uint64_t address = fileAddress, total = 0;
    int failures = 0, attempts = 0;
    while (true) {
        // Remembered so that a refused block can be read from the file again.
        std::streampos start = file.tellg();
        std::memset(block, 0, 8);
        file.read(reinterpret_cast<char*>(block), sizeof block);
        std::streamsize got = file.gcount();
        if (got <= 0) break;
        // Counts bytes of the file, not of the writes: 600 bytes go out as two blocks, yet the
        // manifest gets 600.
        total += static_cast<uint64_t>(got);
        U3vStatus status = WriteMem(address, sizeof block, block);
        if (!status) {
            address += sizeof block;
        } else {
            total -= static_cast<uint64_t>(got);
            // A short last block leaves the stream in a failed state, in which seekg would do
            // nothing, so the state is cleared first.
            file.clear();
            file.seekg(start);
            if (++failures >= kRetryBudget) return fail(U3V_E_XML_BLOCK_WRITE);
        }
        if (progress) progress(static_cast<uint32_t>(std::floor(static_cast<float>(attempts) * step)));
        ++attempts;
        // Applies to failed attempts too; 100 blocks therefore take at least five seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    std::vector<uint8_t> whole(size);
    // The loop above ends by hitting the end of the file, so the state must be cleared before the
    // file can be read again for the digest.
    file.clear();
    file.seekg(0);
    file.read(reinterpret_cast<char*>(whole.data()), static_cast<std::streamsize>(size));
    uint8_t manifest[72] = {};
    usbk::le::Put64(manifest, 1);
    uint8_t* e = manifest + 8;
    usbk::le::Put32(e, fileVersion);
    const bool zip = std::strstr(path, "zip") || std::strstr(path, "ZIP");
    // The schema fills the upper half and bit 10 marks a zipped file, the bit ReadXml tests:
    // schema 0x0101 with zip gives 0x01010400.
    usbk::le::Put32(e + 4, (uint32_t(schema) << 16) | (zip ? 0x0400u : 0u));
    usbk::le::Put64(e + 8, fileAddress);
    usbk::le::Put64(e + 16, total);
    // The digest covers the file as stored, zipped or not, and fills bytes 32 to 51 of the
    // manifest; the last 20 stay zero.
    SHA1(whole.data(), whole.size(), e + 24);
    if (WriteMem(manifestAddress, sizeof manifest, manifest)) return fail(U3V_E_MANIFEST_WRITE);
    return U3V_OK;
}

}  // namespace kavrel
