#include "library.h"

#include <dlfcn.h>

#include <algorithm>
#include <mutex>

#include "device_list.h"
#include "log.h"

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
