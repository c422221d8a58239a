/*
 * Opens a camera through Kavrel and moves its register memory in pieces the library can carry.
 * Open yields a shared object that owns the device and control handles until its destructor closes
 * them. Read and Write pass the status of each piece through Code, which turns it into a GenTL
 * code and asks Probe when a transfer failed. Once Probe gets a failed transfer too, the lost flag
 * is set and never cleared, so later reads and writes return without touching the camera.
 */
#include "u3v_connection.h"

#include "GenTL/GenTL.h"
#include "u3v_protocol/gencp_status.h"

#include <algorithm>
#include <cstdint>

namespace pelorn {
namespace {

constexpr uint64_t kRegGenCpVersion = 0x0000;
constexpr uint64_t kRegSbrmAddress = 0x01D8;
constexpr uint64_t kSbrmCapability = 0x04;
constexpr uint64_t kSbrmSirmAddress = 0x20;
constexpr uint64_t kCapabilityStream = 1;
constexpr size_t kMaxPiece = 0xFFFC;  // one Kavrel call moves at most 16 bits of length

// Whether [address, address + size) fits below 2^64: the pieces must not wrap to address 0.
bool InAddressSpace(uint64_t address, size_t size) { return size == 0 || size - 1 <= UINT64_MAX - address; }

}  // namespace

std::mutex& KavrelListMutex() {
    static std::mutex mutex;
    return mutex;
}

int32_t U3vConnection::Open(const std::string& guid, std::shared_ptr<U3vConnection>* connection) {
    void* device = nullptr;
    U3vStatus status;
    {
        // Held over both attempts and the discovery between them, so no other holder of the lock
        // can replace the list before the second open uses it.
        std::lock_guard lock(KavrelListMutex());
        status = U3V_OpenDevice(guid.c_str(), &device, nullptr, 0, nullptr);
        if (status == U3V_E_NO_SUCH_GUID) {  // the list is the library's last discovery: look again
            uint16_t count = 0;
            U3V_DiscoveryDevices(&count);
            status = U3V_OpenDevice(guid.c_str(), &device, nullptr, 0, nullptr);
        }
    }
    switch (status) {
    case U3V_OK: break;
    case U3V_E_NO_SUCH_GUID: return GC_ERR_INVALID_PARAMETER;
    case U3V_E_DRIVER_OPEN: return GC_ERR_ACCESS_DENIED;  // held by another program
    default: return GC_ERR_ERROR;
    }
    void* control = nullptr;
    status = U3V_OpenControl(device, &control);
    if (status != U3V_OK) {
        // A failed open may still have handed out a control handle; it is closed before the device
        // it belongs to.
        if (control) U3V_CloseControl(control);
        U3V_CloseDevice(device);
        return status == U3V_E_CLAIM_CONTROL ? GC_ERR_ACCESS_DENIED : GC_ERR_ERROR;
    }
    try {
        connection->reset(new U3vConnection(device, control));
    } catch (...) {
        U3V_CloseControl(control);
        U3V_CloseDevice(device);
        return GC_ERR_ERROR;
    }
    return GC_ERR_SUCCESS;
}

// The control channel goes before the device it was opened on; only closing the device takes the
// list lock.
U3vConnection::~U3vConnection() {
    U3V_CloseControl(m_control);
    std::lock_guard lock(KavrelListMutex());
    U3V_CloseDevice(m_device);
}

int32_t U3vConnection::Code(U3vStatus status) {
    switch (status) {
    case U3V_OK: return GC_ERR_SUCCESS;
    case u3v_protocol::kStatusNotImplemented: return GC_ERR_NOT_IMPLEMENTED;
    case u3v_protocol::kStatusInvalidParameter: return GC_ERR_INVALID_PARAMETER;
    case u3v_protocol::kStatusInvalidAddress:
    case u3v_protocol::kStatusBadAlignment: return GC_ERR_INVALID_ADDRESS;
    case u3v_protocol::kStatusWriteProtect:
    case u3v_protocol::kStatusAccessDenied: return GC_ERR_ACCESS_DENIED;
    // One failed transfer does not condemn the camera: if the probe gets through, the caller sees
    // an I/O error and may try again.
    case U3V_W_TRANSFER_FAILED: return Probe() ? GC_ERR_IO : GC_ERR_NOT_AVAILABLE;
    default: return GC_ERR_IO;
    }
}

bool U3vConnection::Probe() {
    if (m_lost) return false;
    uint8_t version[4];
    // Only a failed transfer counts as silence; any other status, even an error, leaves the camera
    // present. The value read is discarded.
    if (U3V_ReadMem(m_control, kRegGenCpVersion, sizeof version, version) == U3V_W_TRANSFER_FAILED) m_lost = true;
    return !m_lost;
}

int32_t U3vConnection::Read(uint64_t address, void* buffer, size_t size) {
    if (m_lost) return GC_ERR_NOT_AVAILABLE;
    if (!InAddressSpace(address, size)) return GC_ERR_INVALID_ADDRESS;
    auto* out = static_cast<uint8_t*>(buffer);
    for (size_t done = 0; done < size;) {
        // 70000 bytes go as 65532 and then 4468. The limit is a multiple of four, so later pieces
        // keep the start address's 4-byte alignment. A failure returns at once, with earlier
        // pieces already in the buffer.
        const auto piece = static_cast<uint16_t>(std::min(size - done, kMaxPiece));
        if (int32_t r = Code(U3V_ReadMem(m_control, address + done, piece, out + done)); r != 0) return r;
        done += piece;
    }
    return GC_ERR_SUCCESS;
}

int32_t U3vConnection::Write(uint64_t address, const void* buffer, size_t size) {
    if (m_lost) return GC_ERR_NOT_AVAILABLE;
    if (!InAddressSpace(address, size)) return GC_ERR_INVALID_ADDRESS;
    const auto* in = static_cast<const uint8_t*>(buffer);
    for (size_t done = 0; done < size;) {
        const auto piece = static_cast<uint16_t>(std::min(size - done, kMaxPiece));
        // Pieces written before a failure stay written in the camera; nothing is rolled back.
        if (int32_t r = Code(U3V_WriteMem(m_control, address + done, piece, in + done)); r != 0) return r;
        done += piece;
    }
    return GC_ERR_SUCCESS;
}

int32_t U3vConnection::Read64(uint64_t address, uint64_t* value) {
    uint8_t b[8];
    if (int32_t r = Read(address, b, sizeof b); r != 0) return r;
    *value = 0;
    // Starts with the highest byte, so the bytes 34 12 followed by six zeros give 0x1234 whatever
    // the host's byte order.
    for (int i = 7; i >= 0; --i) *value = *value << 8 | b[i];  // bootstrap registers are little endian
    return GC_ERR_SUCCESS;
}

int32_t U3vConnection::StreamRegisterMap(uint64_t* address) {
    uint64_t sbrm = 0, capability = 0;
    if (int32_t r = Read64(kRegSbrmAddress, &sbrm); r != 0) return r;
    if (int32_t r = Read64(sbrm + kSbrmCapability, &capability); r != 0) return r;
    // The same code as for a lost camera, so a caller that must tell the two apart also asks
    // Lost().
    if (!(capability & kCapabilityStream)) return GC_ERR_NOT_AVAILABLE;
    return Read64(sbrm + kSbrmSirmAddress, address);
}

}  // namespace pelorn
