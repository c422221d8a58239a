/*
 * Reads a zip archive held in memory through minizip and extracts its first entry with an .xml
 * name. UnzipXmlEntry keeps the source on its stack; OpenZipInMemory hands its address to minizip
 * as the opaque pointer, which Open returns as the stream, so the callbacks share one read
 * position. The source and its bytes must therefore outlive the archive handle. Failures come back
 * as a reason, success as null, and the name and text are written only on success.
 */
#include "support/memory_zip.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace ombrix {
namespace {

MemoryZipSource& Source(voidpf stream) { return *static_cast<MemoryZipSource*>(stream); }

voidpf Open(voidpf opaque, const void*, int) { return opaque; }

uLong Read(voidpf, voidpf stream, void* buffer, uLong size) {
    auto& s = Source(stream);
    // Clamped, so a position past the end leaves 0 bytes instead of wrapping.
    const uint64_t left = s.size - std::min<uint64_t>(s.position, s.size);
    const uLong n = static_cast<uLong>(std::min<uint64_t>(size, left));
    if (n) std::memcpy(buffer, s.data + s.position, n);
    s.position += n;
    return n;
}

// Reports nothing written, which keeps the archive read-only.
uLong Write(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T Tell(voidpf, voidpf stream) { return Source(stream).position; }

long Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto& s = Source(stream);
    // The offset is unsigned, so from the end only 0 is accepted.
    const uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0 : origin == ZLIB_FILEFUNC_SEEK_CUR ? s.position : s.size;
    // Written so that a huge offset cannot wrap past the end.
    if (base > s.size || offset > s.size - base) return -1;
    s.position = base + offset;
    return 0;
}

int Close(voidpf, voidpf) { return 0; }
int Error(voidpf, voidpf) { return 0; }

bool NamesXml(const char* name) {
    const size_t length = std::strlen(name);
    if (length < 4) return false;
    const char* suffix = name + length - 4;
    // The casts matter: tolower is undefined for a negative char.
    return suffix[0] == '.' && std::tolower(static_cast<unsigned char>(suffix[1])) == 'x' &&
           std::tolower(static_cast<unsigned char>(suffix[2])) == 'm' &&
           std::tolower(static_cast<unsigned char>(suffix[3])) == 'l';
}

// The current entry, which announced `size` bytes, into text.
const char* ExtractCurrent(unzFile archive, uint64_t size, std::string* text) {
    if (unzOpenCurrentFile(archive) != UNZ_OK) return kXmlUnopenable;
    std::string out(static_cast<size_t>(size), '\0');
    bool exact = true;
    for (uint64_t done = 0; exact && done < out.size();) {
        // Pieces of at most 1 MiB keep the length within unsigned and the result within int.
        const int got = unzReadCurrentFile(archive, out.data() + done,
                                           static_cast<unsigned>(std::min<uint64_t>(out.size() - done, 1u << 20)));
        if (got <= 0) exact = false;
        else done += static_cast<uint64_t>(got);
    }
    // One more byte must not come: the entry's size is what it claims.
    char extra;
    if (exact && unzReadCurrentFile(archive, &extra, 1) != 0) exact = false;
    // Closing also compares the checksum, which minizip does only once the whole entry has been
    // read.
    const bool crcOk = unzCloseCurrentFile(archive) == UNZ_OK;
    if (!exact || !crcOk) return kDamagedXmlInArchive;
    *text = std::move(out);
    return nullptr;
}

}  // namespace

const char* UnzipXmlEntry(const uint8_t* zip, size_t size, uint64_t maxBytes, std::string* name, std::string* text) {
    MemoryZipSource source{zip, size};
    unzFile archive = OpenZipInMemory(source);
    if (!archive) return kDamagedZipArchive;
    const char* why = kNoXmlInArchive;
    for (int r = unzGoToFirstFile(archive); r == UNZ_OK; r = unzGoToNextFile(archive)) {
        char entry[256] = {};
        unz_file_info64 info{};
        // The last byte stays zero, since minizip does not terminate a name that fills the buffer.
        if (unzGetCurrentFileInfo64(archive, &info, entry, sizeof entry - 1, nullptr, 0, nullptr, 0) != UNZ_OK) {
            why = kDamagedZipArchive;
            break;
        }
        if (!NamesXml(entry)) continue;
        // The announced size is compared before ExtractCurrent allocates that much.
        why = info.uncompressed_size > maxBytes ? kXmlTooLarge : ExtractCurrent(archive, info.uncompressed_size, text);
        if (!why) *name = entry;
        break;
    }
    unzClose(archive);
    return why;
}

unzFile OpenZipInMemory(MemoryZipSource& source) {
    zlib_filefunc64_def functions{};
    functions.zopen64_file = Open;
    functions.zread_file = Read;
    functions.zwrite_file = Write;
    functions.ztell64_file = Tell;
    functions.zseek64_file = Seek;
    functions.zclose_file = Close;
    functions.zerror_file = Error;
    functions.opaque = &source;
    // The name is only a label, as Open ignores it.
    return unzOpen2_64("memory.zip", &functions);
}

}  // namespace ombrix
