/*
 * Finds the GenTL producer library, loads it at run time and binds its functions into one table.
 * Candidate paths are tried in order, the first module with every listed function wins, and the
 * outcome is kept for the whole process.
 */
#include "gentl_api.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

namespace framix {
namespace {

constexpr const char* kProducerFile = "OmbrixTL40.cti";

// Uses this function's own address to find the binary that contains it; empty if dladdr fails.
std::string OwnFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&OwnFolder), &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The binary's own folder comes before those in GENICAM_GENTL64_PATH, so a producer beside it
// wins.
std::vector<std::string> Candidates() {
    std::vector<std::string> paths;
    if (std::string own = OwnFolder(); !own.empty()) paths.push_back(own + "/" + kProducerFile);
    if (const char* list = std::getenv("GENICAM_GENTL64_PATH")) {
        std::stringstream folders(list);
        for (std::string folder; std::getline(folders, folder, ':');)
            if (!folder.empty()) paths.push_back(folder + "/" + kProducerFile);
    }
    return paths;
}

struct Loaded {
    GenTLApi api;
    bool ok = false;
    std::string why;
};

Loaded Load() {
    Loaded loaded;
    for (const std::string& path : Candidates()) {
        // RTLD_NOW makes unresolved functions fail here, not at a later call.
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            loaded.why = dlerror();
            continue;
        }
        bool complete = true;
#define FRAMIX_GENTL_BIND(name)                                                              \
    loaded.api.name = reinterpret_cast<P##name>(dlsym(module, #name));                      \
    if (!loaded.api.name) complete = false;
        FRAMIX_GENTL_FUNCTIONS(FRAMIX_GENTL_BIND)
#undef FRAMIX_GENTL_BIND
        if (complete) {
            loaded.ok = true;  // held for the life of the process
            return loaded;
        }
        loaded.why = path + " lacks GenTL functions";
        dlclose(module);
    }
    if (loaded.why.empty()) loaded.why = std::string("no ") + kProducerFile + " found";
    return loaded;
}

}  // namespace

// Load runs once, on the first call. A failure is kept too, so changing the path afterwards has no
// effect.
const GenTLApi* Producer(std::string* why) {
    static const Loaded loaded = Load();
    if (!loaded.ok) {
        if (why) *why = loaded.why;
        return nullptr;
    }
    return &loaded.api;
}

}  // namespace framix
