// The GenTL functions of a producer that a consumer loads at run time, as one
// table of pointers, and the loading of a producer file (.cti) that fills it.
// A test may fill the table itself with a scripted producer.
#pragma once

#include "GenTL/GenTL.h"
#include "gentl/gentl_api_functions.h"

#include <memory>
#include <string>
#include <vector>

namespace gentl {

struct GenTLApi {
#define GENTL_API_MEMBER(name) P##name name = nullptr;
    GENTL_API_FUNCTIONS(GENTL_API_MEMBER)
#undef GENTL_API_MEMBER

    // The producer's last error: the code and text GCGetLastError wrote (0
    // and empty where it wrote none) and the status it returned.
    struct LastError {
        GC_ERROR code = GC_ERR_SUCCESS;
        std::string text;
        GC_ERROR status = GC_ERR_NOT_AVAILABLE;
    };
    LastError ReadLastError() const;
};

// A producer loaded from its file; the table resolves into it while it lives.
class ProducerLibrary {
public:
    // Null with the reason when the file does not load (the loader's message)
    // or lacks a function of the table ("<path> lacks <function>").
    static std::unique_ptr<ProducerLibrary> Open(const std::string& path, std::string* why);
    // GCCloseLib when Initialize succeeded, then the file is unloaded.
    ~ProducerLibrary();
    ProducerLibrary(const ProducerLibrary&) = delete;
    ProducerLibrary& operator=(const ProducerLibrary&) = delete;

    const GenTLApi& Api() const { return m_api; }

    // GCInitLib, called once for this library: later calls answer success
    // without calling it again. Its GCCloseLib comes with the destructor.
    GC_ERROR Initialize();

private:
    explicit ProducerLibrary(void* handle) : m_handle(handle) {}

    void* m_handle;
    GenTLApi m_api;
    bool m_initialised = false;
};

// The entries of GENICAM_GENTL64_PATH in their order (':' separated), empty
// ones left out; none when it is not set.
std::vector<std::string> GenTLPathEntries();

// Where a consumer looks for the producer file `fileName`, in order: the
// folders of `first`, each entry of GENICAM_GENTL64_PATH (a file of any name
// is the producer itself, a folder is looked into), then the folders of
// `last`. Only existing regular files are listed.
std::vector<std::string> ProducerFiles(const std::string& fileName, const std::vector<std::string>& first,
                                       const std::vector<std::string>& last);

}  // namespace gentl
