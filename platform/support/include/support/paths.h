// Where the suite keeps logs and caches, and how device text becomes part of a path.
#pragma once

#include <string>
#include <string_view>

namespace ombrix {

// The "ProgramData" folder: that environment variable when set and not empty,
// else $XDG_STATE_HOME, else ~/.local/state. No trailing '/'.
std::string ProgramDataDir();

// Reduces text supplied by a device or a user (serial, model, ID) to one safe
// file-name component: letters, digits, '.', '-' and '_' are kept, any other
// byte becomes '_'; "", "." and ".." become "_"; at most 200 bytes.
std::string SafeFileComponent(std::string_view text);

// Creates a folder and its parents. Returns false when it does not exist afterwards.
bool MakeDirectories(const std::string& path);

}  // namespace ombrix
