// The two device-option descriptions, embedded in read-only data at build time.
#include "pelorn/device_options.h"

#define OMBRIX_EMBED(symbol, file)              \
    asm(".section .rodata\n"                    \
        ".balign 4\n"                           \
        ".hidden " #symbol "_begin\n"           \
        ".hidden " #symbol "_end\n"             \
        #symbol "_begin:\n"                     \
        ".incbin \"" file "\"\n"                \
        #symbol "_end:\n"                       \
        ".previous\n");                         \
    extern "C" const char symbol##_begin[];     \
    extern "C" const char symbol##_end[];

OMBRIX_EMBED(ombrix_gige_device_options, OMBRIX_GIGE_DEVICE_OPTIONS_FILE)
OMBRIX_EMBED(ombrix_u3v_device_options, OMBRIX_U3V_DEVICE_OPTIONS_FILE)

namespace pelorn {

std::string_view DeviceOptionsXml(DeviceOptionsKind kind) {
    if (kind == DeviceOptionsKind::GigEVision)
        return {ombrix_gige_device_options_begin,
                static_cast<size_t>(ombrix_gige_device_options_end - ombrix_gige_device_options_begin)};
    return {ombrix_u3v_device_options_begin,
            static_cast<size_t>(ombrix_u3v_device_options_end - ombrix_u3v_device_options_begin)};
}

}  // namespace pelorn
