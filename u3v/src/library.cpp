#include "library.h"

#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "device_list.h"
#include "log.h"
#include "shared_table.h"

namespace kavrel {

namespace {
// Reached from the load-time constructor, so built on first use rather than by static initialisation.
struct Folder {
    std::mutex mutex;
    std::string path;
};
Folder& TheFolder() {
    static Folder folder;
    return folder;
}

// At load: create the device list and find the folder of this library. Loaded
// under another name, the full path is kept and saving description files fails.
__attribute__((constructor)) void Attach() {
    TheDeviceList();
    Dl_info info{};
    std::string path;
    if (dladdr(reinterpret_cast<void*>(&Attach), &info) && info.dli_fname) path = info.dli_fname;
    // Like a shared data section, the device table is shared by the processes
    // that load this same library file.
    char real[PATH_MAX];
    std::string file = realpath(path.c_str(), real) ? real : path;
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char ch : file) hash = (hash ^ ch) * 1099511628211ull;
    char name[64];
    std::snprintf(name, sizeof name, "/ombrix-kavrel-devices-%016llx", static_cast<unsigned long long>(hash));
    SetSharedTableName(name);

    std::string upper = path;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    size_t at = upper.find("/LIBKAVREL.SO");
    if (at != std::string::npos) {
        path.resize(at);
    } else {
        DebugOutput("Kavrel DLL: Can't get Kavrel.dll path");
    }
    {
        std::lock_guard lock(TheFolder().mutex);
        TheFolder().path = path;
    }
    DebugOutput("DLL: %s", path.c_str());
}
}  // namespace

std::string LibraryFolder() {
    std::lock_guard lock(TheFolder().mutex);
    return TheFolder().path;
}

void SetLibraryFolder(const std::string& folder) {
    std::lock_guard lock(TheFolder().mutex);
    TheFolder().path = folder;
}

}  // namespace kavrel
