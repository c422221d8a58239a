// A GenApi port over a GenTL port handle, as every GenTL consumer builds one:
// the node map reads and writes the module's registers through GCReadPort and
// GCWritePort, the producer's own when the consumer loaded it at run time. A
// failed call throws its GenTL code (GC_ERROR).
#pragma once

#include "GenApi/GenApi.h"
#include "GenTL/GenTL.h"
#include "gentl/gentl_api.h"

#include <cstdint>

namespace gentl {

// The two port functions: those linked in, or a loaded producer's.
struct PortFunctions {
    PGCReadPort read = &GCReadPort;
    PGCWritePort write = &GCWritePort;
};

class GenApiPort : public GenApi::IPort {
public:
    explicit GenApiPort(PORT_HANDLE port, PortFunctions functions = {}) : m_port(port), m_functions(functions) {}
    // Over the port functions of a loaded producer's table.
    GenApiPort(const GenTLApi& api, PORT_HANDLE port) : GenApiPort(port, {api.GCReadPort, api.GCWritePort}) {}

    void Read(void* buffer, int64_t address, int64_t length) override {
        size_t size = static_cast<size_t>(length);
        if (const GC_ERROR status = m_functions.read(m_port, static_cast<uint64_t>(address), buffer, &size))
            throw status;
    }
    void Write(const void* buffer, int64_t address, int64_t length) override {
        size_t size = static_cast<size_t>(length);
        if (const GC_ERROR status = m_functions.write(m_port, static_cast<uint64_t>(address), buffer, &size))
            throw status;
    }
    // Access limits come from the nodes alone.
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }

    PORT_HANDLE Handle() const { return m_port; }

private:
    PORT_HANDLE m_port;
    PortFunctions m_functions;
};

}  // namespace gentl
