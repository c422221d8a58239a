/*
 * Answers reads and writes on an interface's port from its XML description and a few force-IP
 * registers. A scan replaces the camera list, and selecting a camera loads its address, mask and
 * gateway into working fields. Text writes change only those fields; writing 1 to the command
 * register passes them, with the selected MAC, to the sender. Since a selection or a new scan
 * overwrites the fields, a client must select first, then write the texts, then give the command.
 * One mutex guards list, selector and fields.
 */
#include "interface_registers.h"

#include "description.h"

#include "GenTL/GenTL.h"

#include <arpa/inet.h>

#include <cstring>

namespace pelorn {
namespace {

std::string AddressText(uint32_t hostOrder) {
    in_addr a{htonl(hostOrder)};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

bool ParseAddress(const void* buffer, size_t size, uint32_t* hostOrder) {
    std::string text(static_cast<const char*>(buffer), size);
    // Cuts at the first zero, so a padded 16-byte block and a bare string both parse. On failure
    // the target keeps its old value.
    text.resize(strnlen(text.c_str(), text.size()));
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    *hostOrder = ntohl(a.s_addr);
    return true;
}

void PutU32(uint32_t v, void* buffer) { std::memcpy(buffer, &v, 4); }  // little endian, as described
uint32_t GetU32(const void* buffer) {
    uint32_t v;
    std::memcpy(&v, buffer, 4);
    return v;
}

bool Within(uint64_t address, size_t size, uint64_t start, uint64_t length) {
    // Subtracts rather than adds, so a huge address cannot wrap around. With length 16, an offset
    // of 8 allows 8 bytes but not 9.
    return address >= start && size <= length && address - start <= length - size;
}

}  // namespace

InterfaceRegisters::InterfaceRegisters(const std::string& description, ForceIpSender sender)
    : m_description(description), m_sender(std::move(sender)) {}

void InterfaceRegisters::SetDevices(std::vector<ForceIpCandidate> devices) {
    std::lock_guard lock(m_mutex);
    m_devices = std::move(devices);
    // The selection is kept by index, not by camera, so after a rescan it may mean another one.
    SelectLocked(m_selector < m_devices.size() ? m_selector : 0);
}

// The caller holds m_mutex. An index past the end, as with an empty list, loads a default
// candidate's values.
void InterfaceRegisters::SelectLocked(uint32_t index) {
    m_selector = index;
    const ForceIpCandidate none;
    const ForceIpCandidate& d = index < m_devices.size() ? m_devices[index] : none;
    m_address = d.ip;
    m_mask = d.mask;
    m_gateway = d.gateway;
}

std::string InterfaceRegisters::DescriptionUrl() const {
    const char* file = m_sender ? "GigEInterface.xml" : "Interface.xml";
    return FormatLocalUrl(file, kRegInterfaceDescription, m_description.size());
}

int32_t InterfaceRegisters::Read(uint64_t address, void* buffer, size_t size) {
    if (!buffer || size == 0) return GC_ERR_INVALID_PARAMETER;
    if (CopyFromTextWindow(m_description, kRegInterfaceDescription, address, buffer, size)) return GC_ERR_SUCCESS;
    if (!m_sender) return GC_ERR_INVALID_ADDRESS;
    std::lock_guard lock(m_mutex);
    const struct {
        uint64_t address;
        uint32_t value;
    } words[] = {{kRegDeviceSelector, m_selector}, {kRegDeviceCount, uint32_t(m_devices.size())}, {kRegForceIp, 0}};
    // The command register reads back as 0, so a client polling it sees the command as done.
    for (const auto& w : words)
        if (address == w.address && size == 4) {
            PutU32(w.value, buffer);
            return GC_ERR_SUCCESS;
        }
    const struct {
        uint64_t address;
        uint32_t value;
    } texts[] = {{kRegForceIpAddress, m_address}, {kRegForceIpSubnetMask, m_mask}, {kRegForceIpGateway, m_gateway}};
    for (const auto& t : texts)
        if (Within(address, size, t.address, kAddressTextBytes)) {
            char block[kAddressTextBytes] = {};
            const std::string text = AddressText(t.value);
            std::memcpy(block, text.data(), std::min(text.size(), sizeof block - 1));
            std::memcpy(buffer, block + (address - t.address), size);
            return GC_ERR_SUCCESS;
        }
    return GC_ERR_INVALID_ADDRESS;
}

int32_t InterfaceRegisters::Write(uint64_t address, const void* buffer, size_t size) {
    if (!buffer || size == 0) return GC_ERR_INVALID_PARAMETER;
    if (!m_sender) return GC_ERR_INVALID_ADDRESS;
    std::unique_lock lock(m_mutex);
    if (address == kRegDeviceSelector && size == 4) {
        const uint32_t index = GetU32(buffer);
        if (index >= m_devices.size()) return GC_ERR_INVALID_PARAMETER;
        SelectLocked(index);
        return GC_ERR_SUCCESS;
    }
    uint32_t* const targets[] = {&m_address, &m_mask, &m_gateway};
    const uint64_t starts[] = {kRegForceIpAddress, kRegForceIpSubnetMask, kRegForceIpGateway};
    // Unlike reads, a text write must begin at the register's first byte, though it may be
    // shorter.
    for (int i = 0; i < 3; ++i)
        if (address == starts[i] && size <= kAddressTextBytes)
            return ParseAddress(buffer, size, targets[i]) ? GC_ERR_SUCCESS : GC_ERR_INVALID_PARAMETER;
    if (address == kRegForceIp && size == 4) {
        if (GetU32(buffer) != 1) return GC_ERR_SUCCESS;
        if (m_selector >= m_devices.size()) return GC_ERR_INVALID_PARAMETER;
        // Copied under the lock, because a scan may replace the list while the sender runs.
        const ForceIpCandidate target = m_devices[m_selector];
        const uint32_t ip = m_address, mask = m_mask, gateway = m_gateway;
        lock.unlock();  // the camera may take a second to answer
        return m_sender(ip, mask, gateway, target.mac.data());
    }
    if (address == kRegDeviceCount && size == 4) return GC_ERR_ACCESS_DENIED;
    return GC_ERR_INVALID_ADDRESS;
}

}  // namespace pelorn
