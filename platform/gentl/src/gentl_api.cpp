/*
 * Loads a producer file at run time, resolves its functions into a table of pointers, and finds
 * producer files through GENICAM_GENTL64_PATH. Open fills the table and the list of missing names;
 * Initialize then sets the flag that tells the destructor whether GCCloseLib is due, which has to
 * run before the file is unloaded. The search functions stand apart from loading: they only return
 * paths, which a caller can pass to Open.
 */
#include "gentl/gentl_api.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <cstring>

namespace gentl {

GenTLApi::LastError GenTLApi::ReadLastError() const {
    LastError error;
    if (!GCGetLastError) return error;
    char text[1025] = {};
    size_t size = sizeof text - 1;
    error.status = GCGetLastError(&error.code, text, &size);
    // The buffer starts zeroed and the producer is offered 1024 of its 1025 bytes, so a call that
    // writes nothing gives an empty text, and one that fills all 1024 without a terminator is
    // still read within bounds.
    error.text.assign(text, strnlen(text, sizeof text - 1));
    return error;
}

std::unique_ptr<ProducerLibrary> ProducerLibrary::Open(const std::string& path, std::string* why, Require require) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (why) {
            // The loader names the file only when the file itself is at fault,
            // not a library it needs.
            const char* error = dlerror();
            const std::string reason = error ? error : "cannot be loaded";
            *why = reason.find(path) == std::string::npos ? path + ": " + reason : reason;
        }
        return nullptr;
    }
    // From here the object owns the handle, so the early return below unloads the file through the
    // destructor; GCCloseLib is not called then, as m_initialised is still false.
    std::unique_ptr<ProducerLibrary> library(new ProducerLibrary(handle, path));
    GenTLApi& api = library->m_api;
#define GENTL_API_RESOLVE(name)                                          \
    api.name = reinterpret_cast<P##name>(dlsym(handle, #name));          \
    if (!api.name) library->m_lacking.push_back(#name);
    GENTL_API_FUNCTIONS(GENTL_API_RESOLVE)
#undef GENTL_API_RESOLVE
    if (require == Require::EveryFunction && !library->m_lacking.empty()) {
        // m_lacking follows the order of GENTL_API_FUNCTIONS, so front() is the first missing
        // function in that order.
        if (why) *why = path + " lacks " + library->m_lacking.front();
        return nullptr;
    }
    return library;
}

ProducerLibrary::~ProducerLibrary() {
    if (m_initialised && m_api.GCCloseLib) m_api.GCCloseLib();
    dlclose(m_handle);
}

std::string ProducerLibrary::Lacks(const std::vector<std::string>& functions) const {
    for (const std::string& name : functions)
        if (std::find(m_lacking.begin(), m_lacking.end(), name) != m_lacking.end()) return m_path + " lacks " + name;
    return {};
}

GC_ERROR ProducerLibrary::Initialize() {
    if (m_initialised) return GC_ERR_SUCCESS;
    if (!m_api.GCInitLib) return GC_ERR_NOT_IMPLEMENTED;
    const GC_ERROR status = m_api.GCInitLib();
    // A failed GCInitLib leaves the flag false: the next call tries again, and the destructor
    // skips GCCloseLib.
    m_initialised = status == GC_ERR_SUCCESS;
    return status;
}

std::vector<std::string> GenTLPathEntries() {
    std::vector<std::string> entries;
    const char* list = std::getenv("GENICAM_GENTL64_PATH");
    if (!list) return entries;
    // ":/a::/b" splits into an empty piece, /a, another empty one and /b; the last has no ':'
    // after it and ends the loop.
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

std::vector<std::string> ProducerFilesOfPath() {
    std::vector<std::string> files;
    for (const std::string& entry : GenTLPathEntries()) {
        if (IsFile(entry)) {
            files.push_back(entry);
            continue;
        }
        std::error_code error;
        std::vector<std::string> inFolder;
        // An entry that cannot be opened as a folder sets the error code instead of throwing, and
        // adds nothing.
        for (std::filesystem::directory_iterator item(entry, error), end; !error && item != end; item.increment(error))
            if (item->path().extension() == ".cti" && IsFile(item->path().string())) inFolder.push_back(item->path().string());
        std::sort(inFolder.begin(), inFolder.end());
        files.insert(files.end(), inFolder.begin(), inFolder.end());
    }
    return files;
}

std::vector<std::string> ProducerFiles(const std::string& fileName, const std::vector<std::string>& first,
                                       const std::vector<std::string>& last) {
    std::vector<std::string> files;
    const auto inFolders = [&](const std::vector<std::string>& folders) {
        for (const std::string& folder : folders)
            if (IsFile(folder + "/" + fileName)) files.push_back(folder + "/" + fileName);
    };
    inFolders(first);
    for (const std::string& entry : GenTLPathEntries()) {
        // An entry that is itself a file is taken whatever fileName says.
        if (IsFile(entry))
            files.push_back(entry);
        else if (IsFile(entry + "/" + fileName))
            files.push_back(entry + "/" + fileName);
    }
    inFolders(last);
    return files;
}

}  // namespace gentl
