// The register space behind an interface's port ("InterfacePort"): the
// interface's own description and, on GigE Vision, the device selector and
// the force-IP features that give a camera a temporary address by its MAC.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace pelorn {

// Register layout of the interface description.
enum InterfaceRegister : uint64_t {
    kRegDeviceSelector = 0x0100,
    kRegDeviceCount = 0x0104,
    kRegForceIpAddress = 0x0110,
    kRegForceIpSubnetMask = 0x0120,
    kRegForceIpGateway = 0x0130,
    kRegForceIp = 0x0140,
    kRegInterfaceDescription = 0x10000,
};
constexpr size_t kAddressTextBytes = 16;  // "255.255.255.255" and its terminator

struct ForceIpCandidate {
    std::array<uint8_t, 6> mac{};
    uint32_t ip = 0;       // host order
    uint32_t mask = 0;     // host order
    uint32_t gateway = 0;  // host order
};

// Sends the FORCEIP; 0 or a GenTL code.
using ForceIpSender = std::function<int32_t(uint32_t ip, uint32_t mask, uint32_t gateway, const uint8_t* mac)>;

const std::string& GigEInterfaceDescription();
const std::string& PlainInterfaceDescription();

class InterfaceRegisters {
public:
    // Without a sender the interface has no force-IP features.
    InterfaceRegisters(const std::string& description, ForceIpSender sender);

    // The devices of the last scan, in the order the selector counts them.
    void SetDevices(std::vector<ForceIpCandidate> devices);

    std::string DescriptionUrl() const;
    // 0 or a GenTL code; an access must lie within one register.
    int32_t Read(uint64_t address, void* buffer, size_t size);
    int32_t Write(uint64_t address, const void* buffer, size_t size);

private:
    void SelectLocked(uint32_t index);

    const std::string& m_description;
    ForceIpSender m_sender;
    std::mutex m_mutex;
    std::vector<ForceIpCandidate> m_devices;
    uint32_t m_selector = 0;
    uint32_t m_address = 0, m_mask = 0, m_gateway = 0;  // what the next force-IP sends
};

}  // namespace pelorn
