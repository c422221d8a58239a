// A GenApi port over an object whose Read and Write return 0 or a code: a
// code becomes the exception a consumer's port throws.
#pragma once

#include "GenApi/GenApi.h"

#include <cstddef>
#include <cstdint>

namespace pelorn {

template <class Target>
class CodePort : public GenApi::IPort {
public:
    explicit CodePort(Target& target) : m_target(target) {}
    void Read(void* buffer, int64_t address, int64_t length) override {
        if (int32_t r = m_target.Read(uint64_t(address), buffer, size_t(length)); r != 0) throw r;
    }
    void Write(const void* buffer, int64_t address, int64_t length) override {
        if (int32_t r = m_target.Write(uint64_t(address), buffer, size_t(length)); r != 0) throw r;
    }
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }

private:
    Target& m_target;
};

}  // namespace pelorn
