#include "gentl/gentl_api.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace gentl {

GenTLApi::LastError GenTLApi::ReadLastError() const {
    LastError error;
    if (!GCGetLastError) return error;
    char text[1025] = {};
    size_t size = sizeof text - 1;
    error.status = GCGetLastError(&error.code, text, &size);
    error.text.assign(text, strnlen(text, sizeof text - 1));
    return error;
}

std::unique_ptr<ProducerLibrary> ProducerLibrary::Open(const std::string& path, std::string* why) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (why) {
            const char* reason = dlerror();
            *why = reason ? reason : path + ": cannot be loaded";
        }
        return nullptr;
    }
    std::unique_ptr<ProducerLibrary> library(new ProducerLibrary(handle));
    GenTLApi& api = library->m_api;
#define GENTL_API_RESOLVE(name)                                          \
    api.name = reinterpret_cast<P##name>(dlsym(handle, #name));          \
    if (!api.name) {                                                     \
        if (why) *why = path + " lacks " #name;                          \
        return nullptr;                                                  \
    }
    GENTL_API_FUNCTIONS(GENTL_API_RESOLVE)
#undef GENTL_API_RESOLVE
    return library;
}

ProducerLibrary::~ProducerLibrary() {
    if (m_initialised) m_api.GCCloseLib();
    dlclose(m_handle);
}

GC_ERROR ProducerLibrary::Initialize() {
    if (m_initialised) return GC_ERR_SUCCESS;
    const GC_ERROR status = m_api.GCInitLib();
    m_initialised = status == GC_ERR_SUCCESS;
    return status;
}

std::vector<std::string> GenTLPathEntries() {
    std::vector<std::string> entries;
    const char* list = std::getenv("GENICAM_GENTL64_PATH");
    if (!list) return entries;
    for (const char* start = list;;) {
        const char* end = std::strchr(start, ':');
        const std::string entry = end ? std::string(start, end) : std::string(start);
        if (!entry.empty()) entries.push_back(entry);
        if (!end) break;
        start = end + 1;
    }
    return entries;
}

namespace {

bool IsFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::vector<std::string> ProducerFiles(const std::string& fileName, const std::vector<std::string>& first,
                                       const std::vector<std::string>& last) {
    std::vector<std::string> files;
    const auto inFolders = [&](const std::vector<std::string>& folders) {
        for (const std::string& folder : folders)
            if (IsFile(folder + "/" + fileName)) files.push_back(folder + "/" + fileName);
    };
    inFolders(first);
    for (const std::string& entry : GenTLPathEntries()) {
        if (IsFile(entry))
            files.push_back(entry);
        else if (IsFile(entry + "/" + fileName))
            files.push_back(entry + "/" + fileName);
    }
    inFolders(last);
    return files;
}

}  // namespace gentl
