#include "support/memory_zip.h"

#include <algorithm>
#include <cstring>

namespace ombrix {
namespace {

MemoryZipSource& Source(voidpf stream) { return *static_cast<MemoryZipSource*>(stream); }

voidpf Open(voidpf opaque, const void*, int) { return opaque; }

uLong Read(voidpf, voidpf stream, void* buffer, uLong size) {
    auto& s = Source(stream);
    const uint64_t left = s.size - std::min<uint64_t>(s.position, s.size);
    const uLong n = static_cast<uLong>(std::min<uint64_t>(size, left));
    if (n) std::memcpy(buffer, s.data + s.position, n);
    s.position += n;
    return n;
}

uLong Write(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T Tell(voidpf, voidpf stream) { return Source(stream).position; }

long Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto& s = Source(stream);
    const uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0 : origin == ZLIB_FILEFUNC_SEEK_CUR ? s.position : s.size;
    // Written so that a huge offset cannot wrap past the end.
    if (base > s.size || offset > s.size - base) return -1;
    s.position = base + offset;
    return 0;
}

int Close(voidpf, voidpf) { return 0; }
int Error(voidpf, voidpf) { return 0; }

}  // namespace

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
    return unzOpen2_64("memory.zip", &functions);
}

}  // namespace ombrix
