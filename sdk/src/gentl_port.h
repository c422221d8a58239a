// The GenApi port over a GenTL port handle: a failed access throws the bare
// GenTL status.
#pragma once

#include "GenApi/GenApi.h"
#include "gentl/gentl_api.h"

namespace framix {

class CPort : public GenApi::IPort {
public:
    CPort(const gentl::GenTLApi& gentl, PORT_HANDLE port) : m_gentl(gentl), m_port(port) {}
    void Read(void* buffer, int64_t address, int64_t length) override {
        size_t size = static_cast<size_t>(length);
        if (GC_ERROR r = m_gentl.GCReadPort(m_port, uint64_t(address), buffer, &size); r != GC_ERR_SUCCESS) throw int(r);
    }
    void Write(const void* buffer, int64_t address, int64_t length) override {
        size_t size = static_cast<size_t>(length);
        if (GC_ERROR r = m_gentl.GCWritePort(m_port, uint64_t(address), buffer, &size); r != GC_ERR_SUCCESS) throw int(r);
    }
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }

private:
    const gentl::GenTLApi& m_gentl;
    PORT_HANDLE m_port;
};

}  // namespace framix
