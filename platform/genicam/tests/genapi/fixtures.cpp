/*
 * Stands in for a camera: a byte image that a node map reads and writes through the port
 * interface, plus helpers that wrap a few nodes into a full description and load it. Accesses
 * through Read and Write are counted and can be made to fail, while Peek and Poke reach the same
 * bytes without either. One mutex guards the image, so several threads may use a port. The map is
 * given the port's address, so the port must exist for as long as the map is used.
 */
#include "fixtures.h"

#include <cstdlib>
#include <filesystem>

namespace genapi_test {

namespace {
// Unsigned, so that a block ending at the top of the address space does not overflow.
bool Touches(int64_t at, int64_t address, int64_t length) {
    // A negative at touches nothing, which is how failures are switched off. For 4 bytes at
    // address 0, at = 2 is inside and at = 4 is not; an at below the address wraps to a huge
    // number and falls outside as well.
    return at >= 0 && static_cast<uint64_t>(at) - static_cast<uint64_t>(address) < static_cast<uint64_t>(length);
}
}  // namespace

void MemoryPort::Read(void* buffer, int64_t address, int64_t length) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Counted before the failure check, so a refused read counts too.
    ++reads;
    if (Touches(failAddress, address, length)) throw failStatus;
    auto* out = static_cast<uint8_t*>(buffer);
    for (int64_t i = 0; i < length; ++i) {
        auto it = m_bytes.find(address + i);
        out[i] = it != m_bytes.end() ? it->second : fill(address + i);
    }
}

void MemoryPort::Write(const void* buffer, int64_t address, int64_t length) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++writes;
        // Thrown before the copy, so a failed write changes no byte.
        if (Touches(failAddress, address, length)) throw failStatus;
        const auto* in = static_cast<const uint8_t*>(buffer);
        for (int64_t i = 0; i < length; ++i) m_bytes[address + i] = in[i];
    }
    // The inner block has released the mutex, which is not recursive, so the callback can call
    // Poke and Peek without deadlock.
    if (afterWrite) afterWrite(*this);
}

void MemoryPort::Poke(int64_t address, std::initializer_list<uint8_t> bytes) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (uint8_t b : bytes) m_bytes[address++] = b;
}

uint8_t MemoryPort::Peek(int64_t address) const {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_bytes.find(address);
    return it != m_bytes.end() ? it->second : fill(address);
}

uint32_t MemoryPort::PeekLE32(int64_t address) const {
    // Each Peek locks separately, so a write from another thread may fall between the bytes.
    return uint32_t(Peek(address)) | uint32_t(Peek(address + 1)) << 8 | uint32_t(Peek(address + 2)) << 16 | uint32_t(Peek(address + 3)) << 24;
}

void MemoryPort::PokeLE32(int64_t address, uint32_t v) {
    Poke(address, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

std::string Describe(const std::string& nodes) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<RegisterDescription ModelName=\"Test\" VendorName=\"Ombrix\" StandardNameSpace=\"None\" "
           "SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" "
           "MinorVersion=\"0\" SubMinorVersion=\"0\" ProductGuid=\"0\" VersionGuid=\"0\" "
           "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n"
           "<Port Name=\"Device\"/>\n" +
           nodes + "\n</RegisterDescription>\n";
}

std::unique_ptr<GenApi::CNodeMapRef> MakeMap(const std::string& nodes, MemoryPort& port) {
    auto map = std::make_unique<GenApi::CNodeMapRef>("Device");
    map->_LoadXMLFromString(Describe(nodes));
    map->_Connect(&port, "Device");
    return map;
}

std::string RealDescriptionFolder() {
    const char* source = std::getenv("OMBRIX_SOURCE_DIR");
    // Without the environment variable the path starts from the working directory.
    std::filesystem::path folder = std::filesystem::path(source ? source : ".") / ".." / "shared" / "genicam-xml";
    return std::filesystem::is_directory(folder) ? folder.string() : std::string();
}

}  // namespace genapi_test
