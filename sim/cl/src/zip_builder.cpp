// A minimal zip writer: one deflated entry, its central directory record and
// the end record.
#include <zlib.h>

#include <stdexcept>

#include "simcl/SimCLCamera.h"

namespace simcl {
namespace {

// Zip fields are little-endian: 0x0102 is written as 02 01.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

std::vector<uint8_t> RawDeflate(const std::string& content) {
    z_stream stream{};
    // The negative window size asks for raw deflate data with no zlib header or trailer, the form
    // a zip entry holds.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound covers the worst case, so one deflate call with Z_FINISH can complete the
    // stream.
    std::vector<uint8_t> out(deflateBound(&stream, content.size()) + 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace

std::vector<uint8_t> BuildZip(const std::string& name, const std::string& content, bool corruptCrc) {
    const std::vector<uint8_t> data = RawDeflate(content);
    // The checksum covers the uncompressed content, as zip requires.
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(content.data()),
                                               static_cast<uInt>(content.size())));
    // XOR with a nonzero constant always changes the value. Both headers get the same wrong
    // checksum, so the data still inflates and only the check fails.
    if (corruptCrc) crc ^= 0x5A5A5A5A;
    const auto size = static_cast<uint32_t>(content.size());
    const auto compressed = static_cast<uint32_t>(data.size());
    std::vector<uint8_t> zip;
    Put32(zip, 0x04034b50);
    // Method 8 is deflate; 0x21 encodes month 1, day 1, since a DOS date has no month or day zero.
    Put16(zip, 20); Put16(zip, 0); Put16(zip, 8); Put16(zip, 0); Put16(zip, 0x21);
    Put32(zip, crc); Put32(zip, compressed); Put32(zip, size);
    Put16(zip, static_cast<uint32_t>(name.size())); Put16(zip, 0);
    zip.insert(zip.end(), name.begin(), name.end());
    zip.insert(zip.end(), data.begin(), data.end());
    // The local header takes 30 bytes, so for "camera.xml" this is 40 plus the compressed size.
    const auto centralOffset = static_cast<uint32_t>(zip.size());
    Put32(zip, 0x02014b50);
    Put16(zip, 20); Put16(zip, 20); Put16(zip, 0); Put16(zip, 8); Put16(zip, 0); Put16(zip, 0x21);
    Put32(zip, crc); Put32(zip, compressed); Put32(zip, size);
    Put16(zip, static_cast<uint32_t>(name.size())); Put16(zip, 0); Put16(zip, 0); Put16(zip, 0); Put16(zip, 0);
    // The second zero is the offset of the local header, which opens the archive.
    Put32(zip, 0); Put32(zip, 0);
    zip.insert(zip.end(), name.begin(), name.end());
    // Measured before the end record is added, which must not count towards it.
    const auto centralSize = static_cast<uint32_t>(zip.size()) - centralOffset;
    Put32(zip, 0x06054b50);
    Put16(zip, 0); Put16(zip, 0); Put16(zip, 1); Put16(zip, 1);
    Put32(zip, centralSize); Put32(zip, centralOffset); Put16(zip, 0);
    return zip;
}

}  // namespace simcl
