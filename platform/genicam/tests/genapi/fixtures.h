// Shared fixtures of the GenApi tests: a register image behind an IPort and
// small descriptions wrapped into a full register description.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "GenApi/GenApi.h"

namespace genapi_test {

// A sparse byte image; unset bytes read as the fill function gives them.
class MemoryPort : public GenApi::IPort {
public:
    GenApi::EAccessMode GetAccessMode() const override { return access; }
    void Read(void* buffer, int64_t address, int64_t length) override;
    void Write(const void* buffer, int64_t address, int64_t length) override;

    void Poke(int64_t address, std::initializer_list<uint8_t> bytes);
    uint8_t Peek(int64_t address) const;
    uint32_t PeekLE32(int64_t address) const;
    void PokeLE32(int64_t address, uint32_t value);

    GenApi::EAccessMode access = GenApi::RW;
    int reads = 0;
    int writes = 0;
    // When set, an access touching this address throws the int status.
    int64_t failAddress = -1;
    int failStatus = -1010;
    std::function<uint8_t(int64_t)> fill = [](int64_t) { return uint8_t{0}; };
    // When set, called after every write, outside the port's lock: a device
    // that derives registers from what was written.
    std::function<void(MemoryPort&)> afterWrite;

private:
    mutable std::mutex m_lock;
    std::map<int64_t, uint8_t> m_bytes;
};

// "<RegisterDescription ...>" + a port named Device + the given nodes.
std::string Describe(const std::string& nodes);

// A node map loaded from Describe(nodes) and connected to the port.
std::unique_ptr<GenApi::CNodeMapRef> MakeMap(const std::string& nodes, MemoryPort& port);

// Folder of the shared real camera descriptions, or empty when absent.
std::string RealDescriptionFolder();

}  // namespace genapi_test
