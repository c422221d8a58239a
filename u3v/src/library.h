// The library's own folder, found at load time; description files are saved there.
#pragma once

#include <string>

namespace kavrel {

std::string LibraryFolder();
// Tests point the folder elsewhere.
void SetLibraryFolder(const std::string& folder);

}  // namespace kavrel
