/*
 * Finds a library among those loaded into this process and reads its version from the name of the
 * real file. SystemLibraryLabel runs the steps in order: LoadedLibraryFile gives the path,
 * FileNameVersion parses its last part, and a failure of either leaves the bare label.
 */
#include "system_library_version.h"

#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace ombrix::lumora {

const char* const kSystemLibraryLabel = "Tarnis40, Version";

// Reads one to four numbers parted by dots, up to the very end of the name. "x.so.4.2" gives 4, 2,
// 0, 0, while "x.so.4." and a fifth number give none.
std::optional<std::array<unsigned, 4>> FileNameVersion(const std::string& fileName) {
    const size_t so = fileName.rfind(".so.");
    if (so == std::string::npos) return std::nullopt;
    std::array<unsigned, 4> version{};
    size_t at = so + 4, place = 0;
    for (;;) {
        if (place == version.size() || at >= fileName.size() || fileName[at] < '0' || fileName[at] > '9')
            return std::nullopt;
        unsigned long value = 0;
        // Stopping once the value passes 0xFFFF keeps a long run of digits from overflowing; the
        // largest value reached is 655359.
        while (at < fileName.size() && fileName[at] >= '0' && fileName[at] <= '9' && value <= 0xFFFF)
            value = value * 10 + unsigned(fileName[at++] - '0');
        if (value > 0xFFFF) return std::nullopt;  // each place is a 16-bit word of the file version
        version[place++] = unsigned(value);
        if (at == fileName.size()) return version;
        if (fileName[at++] != '.') return std::nullopt;
    }
}

std::string LoadedLibraryFile(const std::string& stem) {
    struct Search {
        const std::string& stem;
        std::string found;
    } search{stem, {}};
    // A return of 0 goes on to the next loaded object, 1 ends the walk at the first match.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            // The main program is listed with an empty name.
            if (!info->dlpi_name || !*info->dlpi_name) return 0;
            const std::string name = info->dlpi_name;
            if (std::filesystem::path(name).filename().string().rfind(s->stem, 0) != 0) return 0;
            std::error_code error;
            // The loader may know the library by a link with a shorter version, so the link's
            // target is taken. If it cannot be resolved, the loader's own name is kept.
            const auto real = std::filesystem::canonical(name, error);
            s->found = error ? name : real.string();
            return 1;
        },
        &search);
    return search.found;
}

std::string SystemLibraryLabel() {
    const std::string file = LoadedLibraryFile("libPelorn40.so");
    if (file.empty()) return kSystemLibraryLabel;
    const auto version = FileNameVersion(std::filesystem::path(file).filename().string());
    if (!version) return kSystemLibraryLabel;
    // The label, a space and four numbers of at most five digits need 41 characters, so 64 is
    // enough.
    char text[64];
    std::snprintf(text, sizeof text, "%s %u.%u.%u.%u", kSystemLibraryLabel, (*version)[0], (*version)[1], (*version)[2],
                  (*version)[3]);
    return text;
}

}  // namespace ombrix::lumora
