// The GenTL functions the image pipeline calls, as a table of pointers: the
// viewers fill it from the producer they load, tests from a scripted fake.
#pragma once

#include "GenTL/GenTL.h"

#include <memory>
#include <string>

namespace ombrix::imaging {

struct GenTLApi {
    PGCGetLastError GCGetLastError = nullptr;
    PGCRegisterEvent GCRegisterEvent = nullptr;
    PGCUnregisterEvent GCUnregisterEvent = nullptr;
    PEventGetData EventGetData = nullptr;
    PDSAnnounceBuffer DSAnnounceBuffer = nullptr;
    PDSQueueBuffer DSQueueBuffer = nullptr;
    PDSRevokeBuffer DSRevokeBuffer = nullptr;
    PDSFlushQueue DSFlushQueue = nullptr;
    PDSStartAcquisition DSStartAcquisition = nullptr;
    PDSStopAcquisition DSStopAcquisition = nullptr;
    PDSGetBufferInfo DSGetBufferInfo = nullptr;
    PDSGetInfo DSGetInfo = nullptr;

    // The producer's last error, code and text.
    struct LastError {
        GC_ERROR code = GC_ERR_SUCCESS;
        std::string text;
    };
    LastError ReadLastError() const;
};

// A GenTL producer (.cti) loaded at run time; the table resolves into it.
class ProducerLibrary {
public:
    // Null with the reason when the file cannot be loaded or lacks a function.
    static std::unique_ptr<ProducerLibrary> Open(const std::string& path, std::string* why);
    ~ProducerLibrary();
    ProducerLibrary(const ProducerLibrary&) = delete;
    ProducerLibrary& operator=(const ProducerLibrary&) = delete;

    const GenTLApi& Api() const { return m_api; }
    // Any further export of the producer, or null.
    void* Symbol(const char* name) const;

private:
    explicit ProducerLibrary(void* handle) : m_handle(handle) {}
    void* m_handle;
    GenTLApi m_api;
};

}  // namespace ombrix::imaging
