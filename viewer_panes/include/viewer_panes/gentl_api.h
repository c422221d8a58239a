// The GenTL producer as the panes reach it: a table of its C functions, so
// that a scripted producer can stand in for the real one in tests.
#pragma once

#include "GenTL/GenTL.h"

#include <memory>
#include <string>

namespace ombrix::panes {

#define OMBRIX_PANES_GENTL_FUNCTIONS(X)                                                                     \
    X(GCGetLastError) X(GCInitLib) X(GCCloseLib) X(GCReadPort) X(GCWritePort) X(GCGetPortURL)               \
    X(GCGetPortInfo) X(TLOpen) X(TLClose) X(TLGetNumInterfaces) X(TLGetInterfaceID) X(TLOpenInterface)      \
    X(TLUpdateInterfaceList) X(IFClose) X(IFGetInfo) X(IFGetNumDevices) X(IFGetDeviceID)                    \
    X(IFUpdateDeviceList) X(IFGetDeviceInfo) X(IFOpenDevice) X(DevGetPort) X(DevClose)

struct GenTLApi {
#define OMBRIX_PANES_DECLARE(name) P##name name = nullptr;
    OMBRIX_PANES_GENTL_FUNCTIONS(OMBRIX_PANES_DECLARE)
#undef OMBRIX_PANES_DECLARE
};

// A producer library loaded from its file (a .cti); keeps it loaded while it lives.
class LoadedProducer {
public:
    // Null with the reason when the file does not load or lacks a function.
    static std::unique_ptr<LoadedProducer> Load(const std::string& path, std::string* why);
    ~LoadedProducer();
    LoadedProducer(const LoadedProducer&) = delete;
    LoadedProducer& operator=(const LoadedProducer&) = delete;

    const GenTLApi& Api() const { return m_api; }

private:
    LoadedProducer() = default;
    void* m_library = nullptr;
    GenTLApi m_api;
};

}  // namespace ombrix::panes
