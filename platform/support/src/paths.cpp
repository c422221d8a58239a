/*
 * Chooses the program data folder from the environment, turns free text into one file name and
 * creates folder chains.
 */
#include "support/paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace ombrix {
namespace {
std::string FromEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}
// A lone "/" keeps its slash.
std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}
}  // namespace

std::string ProgramDataDir() {
    // An empty variable counts as unset here and below.
    if (auto dir = FromEnv("ProgramData"); !dir.empty()) return WithoutTrailingSlash(dir);
    if (auto dir = FromEnv("XDG_STATE_HOME"); !dir.empty()) return WithoutTrailingSlash(dir);
    auto home = FromEnv("HOME");
    if (home.empty()) home = "/tmp";
    return WithoutTrailingSlash(home) + "/.local/state";
}

std::string SafeFileComponent(std::string_view text) {
    constexpr size_t kMaxLength = 200;
    std::string safe;
    // Works on bytes, so a two-byte UTF-8 letter becomes two underscores.
    for (unsigned char c : text.substr(0, kMaxLength)) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '.' || c == '-' || c == '_';
        safe += keep ? static_cast<char>(c) : '_';
    }
    // Dots pass the loop, so the two names with a meaning to the file system are caught here.
    if (safe.empty() || safe == "." || safe == "..") return "_";
    return safe;
}

bool MakeDirectories(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // Asks for the end state, because create_directories returns false for a folder that already
    // exists.
    return std::filesystem::is_directory(path, ec);
}

}  // namespace ombrix
