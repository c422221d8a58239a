// The About box's line on the system library: its version read from the
// library the producer actually loaded, not from where it might be installed.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace ombrix::lumora {

extern const char* const kSystemLibraryLabel;  // "Tarnis40, Version"

// The version a shared library's file name carries after ".so."
// ("libPelorn40.so.4.0.2.1"); missing places count as 0, none when the name
// carries no version or a part is not a number.
std::optional<std::array<unsigned, 4>> FileNameVersion(const std::string& fileName);

// The file of the loaded library whose name starts with `stem` ("libPelorn40.so"),
// symbolic links resolved; empty when none is loaded.
std::string LoadedLibraryFile(const std::string& stem);

// "Tarnis40, Version a.b.c.d" for the loaded Pelorn40, or "Tarnis40, Version"
// when it is not loaded or its file carries no version.
std::string SystemLibraryLabel();

}  // namespace ombrix::lumora
