#include "producer_file.h"

#include <dlfcn.h>

#include <vector>

namespace framix {
namespace {

constexpr const char* kProducerFile = "OmbrixTL40.cti";

std::string OwnFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&OwnFolder), &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The producer beside this library first, as installed; then where GenTL
// consumers look.
std::vector<std::string> Candidates() {
    const std::string own = OwnFolder();
    return gentl::ProducerFiles(kProducerFile, own.empty() ? std::vector<std::string>{} : std::vector{own}, {});
}

struct Loaded {
    const gentl::ProducerLibrary* library = nullptr;
    std::string why;
};

Loaded Load() {
    Loaded loaded;
    for (const std::string& path : Candidates()) {
        // Held for the life of the process: the SDK never closes the producer.
        if (auto library = gentl::ProducerLibrary::Open(path, &loaded.why)) {
            loaded.library = library.release();
            return loaded;
        }
    }
    if (loaded.why.empty()) loaded.why = std::string("no ") + kProducerFile + " found";
    return loaded;
}

}  // namespace

const gentl::GenTLApi* Producer(std::string* why) {
    static const Loaded loaded = Load();
    if (!loaded.library) {
        if (why) *why = loaded.why;
        return nullptr;
    }
    return &loaded.library->Api();
}

}  // namespace framix
