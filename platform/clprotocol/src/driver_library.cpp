/*
 * Finds protocol drivers in one folder, loads them on demand and turns their error codes into
 * exceptions. LoadDriver checks a name against the folder listing, binds the driver's functions,
 * initialises it and stores it in a process-wide map. Later calls for that name return the stored
 * entry, so references to it stay valid. Calls into a loaded driver are serialised by the caller
 * through the entry's own lock.
 */
#include "driver_library.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "GenICam/GCBase.h"

namespace CLProtocol::detail {
namespace {

// Held for the whole of LoadDriver, so two threads asking for the same driver cannot load and
// initialise it twice.
std::mutex g_driversMutex;
std::map<std::string, std::unique_ptr<DriverLibrary>> g_drivers;

bool IsPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

template <typename T>
void Bind(void* handle, const char* name, T& function, const std::string& fileName) {
    // T is deduced from the struct member, so each function gets the type declared for it.
    function = reinterpret_cast<T>(dlsym(handle, name));
    if (!function)
        throw RUNTIME_EXCEPTION("CLProtocol error %d:'The function %s is not found in %s'", kClpErrFunctionNotFound, name,
                                fileName.c_str());
}

}  // namespace

std::string DriverDirectory() {
    // A variable that is set but empty counts as unset.
    if (const char* configured = std::getenv("OMBRIX_CLPROTOCOL_DRIVER_DIR"); configured && *configured) {
        std::string dir = configured;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        // "/opt/cl//" becomes "/opt/cl", while "/" alone is kept.
        return dir;
    }
    Dl_info info{};
    // Asks the dynamic linker which file holds this very function.
    if (dladdr(reinterpret_cast<void*>(&DriverDirectory), &info) && info.dli_fname) {
        std::string self = info.dli_fname;
        const size_t slash = self.rfind('/');
        // "/usr/lib/libhost.so" gives "/usr/lib/CLProtocol"; a bare file name gives
        // "./CLProtocol".
        return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/CLProtocol";
    }
    return "CLProtocol";
}

std::vector<std::string> DriverFileNames() {
    std::vector<std::string> names;
    const std::string dir = DriverDirectory();
    DIR* folder = opendir(dir.c_str());
    // A missing or unreadable folder means no drivers, not an error.
    if (!folder) return names;
    while (dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        // The length test also drops a file called just ".so".
        if (name.size() <= 3 || name.compare(name.size() - 3, 3, ".so") != 0) continue;
        struct stat info {};
        // stat follows links, so a link to a regular file is listed.
        if (stat((dir + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.push_back(name);
    }
    closedir(folder);
    // readdir promises no order; sorting keeps the listing stable.
    std::sort(names.begin(), names.end());
    return names;
}

const DriverLibrary& LoadDriver(const std::string& fileName) {
    std::lock_guard lock(g_driversMutex);
    if (auto it = g_drivers.find(fileName); it != g_drivers.end()) return *it->second;
    // Only a file of the configured folder is ever loaded: the name comes from
    // a device ID, so it must be a bare name that the folder listing holds.
    const auto names = DriverFileNames();
    if (!IsPlainFileName(fileName) || std::find(names.begin(), names.end(), fileName) == names.end())
        throw RUNTIME_EXCEPTION("CLProtocol error %d:'No driver %s in the driver folder'", kClpErrLoadLibrary, fileName.c_str());
    const std::string path = DriverDirectory() + "/" + fileName;
    // RTLD_NOW makes unresolved symbols fail here rather than in a later call. RTLD_LOCAL keeps
    // the equally named functions of different drivers apart.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw RUNTIME_EXCEPTION("CLProtocol error %d:'Could not load %s'", kClpErrLoadLibrary, fileName.c_str());
    auto driver = std::make_unique<DriverLibrary>();
    driver->fileName = fileName;
    driver->handle = handle;
    try {
        Bind(handle, "clpInitLib", driver->clpInitLib, fileName);
        Bind(handle, "clpCloseLib", driver->clpCloseLib, fileName);
        Bind(handle, "clpGetShortDeviceIDTemplates", driver->clpGetShortDeviceIDTemplates, fileName);
        Bind(handle, "clpProbeDevice", driver->clpProbeDevice, fileName);
        Bind(handle, "clpGetXMLIDs", driver->clpGetXMLIDs, fileName);
        Bind(handle, "clpGetXMLDescription", driver->clpGetXMLDescription, fileName);
        Bind(handle, "clpReadRegister", driver->clpReadRegister, fileName);
        Bind(handle, "clpWriteRegister", driver->clpWriteRegister, fileName);
        Bind(handle, "clpContinueWriteRegister", driver->clpContinueWriteRegister, fileName);
        Bind(handle, "clpGetErrorText", driver->clpGetErrorText, fileName);
        Bind(handle, "clpDisconnect", driver->clpDisconnect, fileName);
        Bind(handle, "clpGetCLProtocolVersion", driver->clpGetCLProtocolVersion, fileName);
        Bind(handle, "clpGetParam", driver->clpGetParam, fileName);
        Bind(handle, "clpSetParam", driver->clpSetParam, fileName);
        Bind(handle, "clpIsParamSupported", driver->clpIsParamSupported, fileName);
    } catch (...) {
        // Nothing has entered the map yet, so a later call starts afresh.
        dlclose(handle);
        throw;
    }
    // Runs once per loaded driver, before another thread can obtain it.
    driver->clpInitLib(nullptr, 800);
    // The map takes over the pointer, not the object, so this reference survives the move.
    auto& loaded = *driver;
    g_drivers.emplace(fileName, std::move(driver));
    return loaded;
}

void ThrowDriverError(const DriverLibrary& driver, int32_t code) {
    // If the driver has no text for the code, the message still carries the number.
    char text[512] = {};
    uint32_t size = sizeof text;
    // Called with the driver's call lock held.
    if (driver.clpGetErrorText(code, text, &size) != kClpSuccess) text[0] = '\0';
    if (code == kClpErrTimeout) throw TIMEOUT_EXCEPTION("CLProtocol error %d:'%s'", code, text);
    throw RUNTIME_EXCEPTION("CLProtocol error %d:'%s'", code, text);
}

}  // namespace CLProtocol::detail
