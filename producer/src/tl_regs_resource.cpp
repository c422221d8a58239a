// The transport-layer register description, embedded in the library's
// read-only data at build time.
#include "tl_regs_resource.h"

asm(".section .rodata\n"
    ".balign 4\n"
    ".hidden ombrix_tlregs_begin\n"
    ".hidden ombrix_tlregs_end\n"
    "ombrix_tlregs_begin:\n"
    ".incbin \"" OMBRIX_TLREGS_FILE "\"\n"
    "ombrix_tlregs_end:\n"
    ".previous\n");

extern "C" const char ombrix_tlregs_begin[];
extern "C" const char ombrix_tlregs_end[];

namespace GenICam::Client {

std::string_view TLRegsDescription() {
    return {ombrix_tlregs_begin, static_cast<size_t>(ombrix_tlregs_end - ombrix_tlregs_begin)};
}

}  // namespace GenICam::Client
