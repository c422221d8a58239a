/*
 * Locates the producer's own file and the system library, and creates system objects from that
 * library. The directory found by ModulePath is also the second place LoadGetSystem searches,
 * after the file named in the environment. The first library that offers GetSystem is kept for
 * later calls, together with its optional function for failure reasons, which WithFailureReason
 * uses.
 */
#include "library_info.h"
#include "exceptions.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace GenICam::Client {

// The address of this very function leads dladdr to the shared object that contains it. The result
// is empty when that fails.
std::string ModulePath() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&ModulePath), &info) || !info.dli_fname) return {};
    // Absolute, but under the name it was loaded by (OmbrixTL40.cti is a link).
    std::string path = info.dli_fname;
    if (!path.empty() && path.front() != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
    }
    return path;
}

bool ModuleFileName(std::string& name) {
    const std::string path = ModulePath();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    name = path.substr(slash + 1);
    return true;
}

uint64_t GetFileVersion() {
    return uint64_t{OMBRIX_TL_VERSION_MAJOR} << 48 | uint64_t{OMBRIX_TL_VERSION_MINOR} << 32 |
           uint64_t{OMBRIX_TL_VERSION_BUILD} << 16 | uint64_t{OMBRIX_TL_VERSION_REVISION};
}

std::string FormatVersion(uint64_t version) {
    return std::to_string(version >> 48 & 0xFFFF) + "." + std::to_string(version >> 32 & 0xFFFF) + "." +
           std::to_string(version >> 16 & 0xFFFF) + "." + std::to_string(version & 0xFFFF);
}

namespace {

// Optional: a library without it gives no reasons.
std::atomic<PGetLastFailureReason> g_failureReason{nullptr};

// Only a success is remembered. After a failure the next call tries all candidates again, and the
// error carries the reason of the last one tried.
PGetSystem LoadGetSystem() {
    static std::mutex mutex;
    static PGetSystem getSystem = nullptr;
    std::lock_guard lock(mutex);
    if (getSystem) return getSystem;
    std::string candidates[3];
    if (const char* path = std::getenv(PELORN40_LIBRARY_ENV); path && *path) candidates[0] = path;
    const std::string self = ModulePath();
    if (const size_t slash = self.rfind('/'); slash != std::string::npos)
        candidates[1] = self.substr(0, slash + 1) + PELORN40_LIBRARY_NAME;
    candidates[2] = PELORN40_LIBRARY_NAME;
    std::string failure;
    for (const std::string& file : candidates) {
        if (file.empty()) continue;
        // RTLD_NOW makes a library with unresolved functions fail here, while another candidate
        // can still be tried.
        void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            failure = dlerror();
            continue;
        }
        getSystem = reinterpret_cast<PGetSystem>(dlsym(library, "GetSystem"));
        if (getSystem) {
            g_failureReason = reinterpret_cast<PGetLastFailureReason>(dlsym(library, "GetLastFailureReason"));
            return getSystem;
        }
        failure = "GetSystem missing in " + file;
        dlclose(library);
    }
    throw general_error("Unable to load the system library: " + failure);
}

}  // namespace

pelorn::PelornSystem* OpenSystemLibrary() {
    pelorn::PelornSystem* system = nullptr;
    LoadGetSystem()(&system);
    if (!system) throw general_error("Unable to open the system library");
    return system;
}

std::string WithFailureReason(const std::string& message) {
    const PGetLastFailureReason reason = g_failureReason;
    char text[512] = {};
    if (!reason || reason(text, sizeof text) == 0 || !text[0]) return message;
    return message + ": " + text;
}

}  // namespace GenICam::Client
