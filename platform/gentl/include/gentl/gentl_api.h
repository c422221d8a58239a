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
    // What a file must hold to load: every function of the table, or the ones
    // it has (the others stay null), for a consumer that says what it lacks
    // once it needs it.
    enum class Require { EveryFunction, WhatItHas };

    // Null with the reason when the file does not load (the loader's message)
    // or lacks a function of the table ("<path> lacks <function>").
    static std::unique_ptr<ProducerLibrary> Open(const std::string& path, std::string* why,
                                                 Require require = Require::EveryFunction);
    // GCCloseLib when Initialize succeeded, then the file is unloaded.
    ~ProducerLibrary();
    ProducerLibrary(const ProducerLibrary&) = delete;
    ProducerLibrary& operator=(const ProducerLibrary&) = delete;

    const GenTLApi& Api() const { return m_api; }
    const std::string& Path() const { return m_path; }

    // The first of `functions` (names of the table) the file lacks, as
    // "<path> lacks <function>"; empty when it has them all.
    std::string Lacks(const std::vector<std::string>& functions) const;

    // GCInitLib, called once for this library: later calls answer success
    // without calling it again. Its GCCloseLib comes with the destructor.
    GC_ERROR Initialize();

private:
    ProducerLibrary(void* handle, std::string path) : m_handle(handle), m_path(std::move(path)) {}

    void* m_handle;
    std::string m_path;
    std::vector<std::string> m_lacking;
    GenTLApi m_api;
    bool m_initialised = false;
};

// Every producer file GENICAM_GENTL64_PATH names, in its order: a file as it
// stands (any name), the .cti files of a folder sorted by name.
std::vector<std::string> ProducerFilesOfPath();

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
