// One camera under control through CorvidLib: its device number, control
// privilege, heartbeat and message channel. Shared by the device object and
// its streams; closing it makes every later access fail cleanly.
#pragma once

#include "corvid/CorvidLib.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>

namespace pelorn {

// A CorvidLib status other than a failed connection (GevConnection::Code
// tells that one apart) as a GenTL code.
int32_t GenTLCodeOf(GevStatus status);

class GevConnection {
public:
    // GEVInit on a free device number with control access; a CorvidLib status.
    static GevStatus Open(const GevConnectParams& params, std::shared_ptr<GevConnection>* connection);
    ~GevConnection();
    GevConnection(const GevConnection&) = delete;
    GevConnection& operator=(const GevConnection&) = delete;

    // Runs work with the device number while the connection is open; false
    // (work not run) once it is closed.
    template <class Work>
    bool With(Work&& work) {
        std::shared_lock lock(m_lock);
        if (!m_open) return false;
        work(m_number);
        return true;
    }

    // Camera memory and registers in the camera's byte order; 0 or a GenTL code.
    int32_t Read(uint64_t address, void* buffer, size_t size);
    int32_t Write(uint64_t address, const void* buffer, size_t size);
    int32_t ReadRegister(uint32_t address, uint32_t* value);

    // The heartbeat holds the control privilege.
    bool Connected();
    // The heartbeat gave up, or the connection is closed.
    bool Lost();
    int32_t Code(GevStatus status);

    // Stops everything of the device and frees its number; later calls are no-ops.
    void Close();

private:
    explicit GevConnection(uint8_t number) : m_number(number) {}
    uint8_t State();

    std::shared_mutex m_lock;
    uint8_t m_number;
    bool m_open = true;
};

}  // namespace pelorn
