/*
 * Turns driver calls on one USB 2.0 camera into register access and stream reads with GenTL codes.
 * Register reads and writes are cut into pieces, each one vendor request through Control, and a
 * refused piece goes to CodeOf, which asks the camera for its own reason. Register access and the
 * firmware start hold m_controlMutex; stream reads, aborts and Probe run without it. Whichever
 * call first notices that the camera has gone sets m_lost, which is not cleared again, so later
 * register calls fail at once. StartFirmware has to succeed before registers can be expected to
 * answer.
 */
#include "usb2_connection.h"

#include "GenTL/GenTL.h"
#include "usb2_protocol/camera_protocol.h"

#include <algorithm>
#include <vector>

namespace pelorn {
namespace {

namespace up = usb2_protocol;

constexpr int32_t kUsbdDeviceGone = static_cast<int32_t>(0xC0007000);

bool Gone(UDRV_STATUS status) {
    return status == UDRV_STATUS_DELETE_PENDING || status == UDRV_STATUS_INVALID_HANDLE;
}

}  // namespace

int32_t Usb2Connection::Open(const std::string& name, std::shared_ptr<Usb2Connection>* connection) {
    UDRV_HANDLE handle = nullptr;
    switch (UdrvOpen(name.c_str(), &handle)) {
    case UDRV_STATUS_SUCCESS: break;
    case UDRV_STATUS_OBJECT_NAME_NOT_FOUND: return GC_ERR_INVALID_PARAMETER;
    case UDRV_STATUS_UNSUCCESSFUL: return GC_ERR_ACCESS_DENIED;  // not configured: held by another program
    default: return GC_ERR_ERROR;
    }
    try {
        connection->reset(new Usb2Connection(handle));
    } catch (...) {
        UdrvClose(handle);
        return GC_ERR_OUT_OF_MEMORY;
    }
    return GC_ERR_SUCCESS;
}

Usb2Connection::~Usb2Connection() { UdrvClose(m_handle); }

// Callers hold m_controlMutex. The count is handed back even after a failed request, where it is 0
// unless the driver set it, so a caller has to check both status and count.
UDRV_STATUS Usb2Connection::Control(bool in, uint8_t request, uint16_t value, uint16_t index, void* data,
                                    uint32_t length, uint32_t* transferred) {
    const UdrvControlTransferRequest setup{uint8_t(in ? 1 : 0), 2 /* vendor */, 0 /* device */, 0, request, 0, value,
                                           index};
    uint32_t got = 0;
    const UDRV_STATUS status =
        UdrvDeviceIoControl(m_handle, IOCTL_UDRV_CONTROL_TRANSFER, &setup, sizeof setup, data, length, &got);
    if (transferred) *transferred = got;
    if (Gone(status)) m_lost = true;
    return status;
}

// The camera keeps one last status, so this must run under the same lock hold as the refused
// request; another exchange in between could replace the reason. Probe comes first because a
// camera that has gone cannot be asked.
int32_t Usb2Connection::CodeOf(UDRV_STATUS status) {
    if (status == UDRV_STATUS_SUCCESS) return GC_ERR_SUCCESS;
    if (m_lost || !Probe()) return GC_ERR_NOT_AVAILABLE;
    uint8_t word[2] = {};
    uint32_t got = 0;
    if (Control(true, up::kLastStatus, 0, 0, word, sizeof word, &got) != UDRV_STATUS_SUCCESS || got != 2)
        return m_lost ? GC_ERR_NOT_AVAILABLE : GC_ERR_IO;
    switch (word[0] | word[1] << 8) {
    case up::Status::kStatusNotImplemented: return GC_ERR_NOT_IMPLEMENTED;
    case up::Status::kStatusInvalidParameter: return GC_ERR_INVALID_PARAMETER;
    case up::Status::kStatusInvalidAddress:
    case up::Status::kStatusBadAlignment: return GC_ERR_INVALID_ADDRESS;
    case up::Status::kStatusWriteProtect:
    case up::Status::kStatusAccessDenied: return GC_ERR_ACCESS_DENIED;
    case up::Status::kStatusBusy: return GC_ERR_RESOURCE_IN_USE;
    default: return GC_ERR_IO;
    }
}

// Uses Control directly, since Read would take m_controlMutex a second time and deadlock.
int32_t Usb2Connection::StartFirmware() {
    std::lock_guard lock(m_controlMutex);
    uint8_t cpu = 0;
    uint32_t got = 0;
    if (Control(true, up::kFirmwareRequest, up::kCpuControl, 0, &cpu, 1, &got) != UDRV_STATUS_SUCCESS || got != 1)
        return m_lost ? GC_ERR_NOT_AVAILABLE : GC_ERR_IO;
    // A controller that already runs skips the download and goes straight to the version check, so
    // opening a camera again does not reload it.
    if (cpu & up::kCpuReset) {
        const std::vector<uint8_t> image = up::FirmwareImage();
        uint32_t none = 0;
        uint8_t run = 0;
        const uint8_t at[2] = {uint8_t(up::kCpuControl), uint8_t(up::kCpuControl >> 8)};
        // The image must be in memory before the second call writes 0 to the CPU control register,
        // which clears the reset bit and lets the controller run. The short-circuit keeps a failed
        // download from being started.
        if (UdrvDeviceIoControl(m_handle, IOCTL_UDRV_LOAD_MEMORY_BLOCKS, image.data(), uint32_t(image.size()), nullptr,
                                0, &none) != UDRV_STATUS_SUCCESS ||
            UdrvDeviceIoControl(m_handle, IOCTL_UDRV_LOAD_MEMORY_AT, at, sizeof at, &run, 1, &none) !=
                UDRV_STATUS_SUCCESS)
            return Probe() ? GC_ERR_IO : GC_ERR_NOT_AVAILABLE;
    }
    // The protocol answers once the firmware runs.
    uint8_t version[4];
    // The version number itself is not compared; four bytes arriving is the proof that the
    // firmware answers.
    if (Control(true, up::kReadRegisters, up::AddressLow(up::kRegProtocolVersion),
                up::AddressHigh(up::kRegProtocolVersion), version, sizeof version, &got) != UDRV_STATUS_SUCCESS ||
        got != sizeof version)
        return m_lost ? GC_ERR_NOT_AVAILABLE : GC_ERR_IO;
    return GC_ERR_SUCCESS;
}

int32_t Usb2Connection::Read(uint64_t address, void* buffer, size_t size) {
    if (m_lost) return GC_ERR_NOT_AVAILABLE;
    // Register addresses are 32 bits wide. A range may end exactly at 4 GiB: address 0xFFFFFFFC
    // with size 4 passes, with size 5 it is refused. The second test catches a sum that wraps
    // around 64 bits.
    if (address + size > (uint64_t(1) << 32) || address + size < address) return GC_ERR_INVALID_ADDRESS;
    std::lock_guard lock(m_controlMutex);
    auto* out = static_cast<uint8_t*>(buffer);
    // A size of 0 succeeds without a request. When a later piece fails, the earlier ones are
    // already in the caller's buffer.
    for (size_t done = 0; done < size;) {
        const auto piece = uint32_t(std::min<size_t>(size - done, up::kMaxRegisterTransfer));
        const auto at = uint32_t(address + done);
        uint32_t got = 0;
        const UDRV_STATUS status = Control(true, up::kReadRegisters, up::AddressLow(at), up::AddressHigh(at),
                                           out + done, piece, &got);
        if (status != UDRV_STATUS_SUCCESS) return CodeOf(status);
        // A short answer to a request that succeeded leaves no camera status to look up, so it is
        // a plain I/O error.
        if (got != piece) return GC_ERR_IO;
        done += piece;
    }
    return GC_ERR_SUCCESS;
}

int32_t Usb2Connection::Write(uint64_t address, const void* buffer, size_t size) {
    if (m_lost) return GC_ERR_NOT_AVAILABLE;
    if (address + size > (uint64_t(1) << 32) || address + size < address) return GC_ERR_INVALID_ADDRESS;
    std::lock_guard lock(m_controlMutex);
    const auto* in = static_cast<const uint8_t*>(buffer);
    std::vector<uint8_t> piece;
    for (size_t done = 0; done < size;) {
        // The copy is needed because Control takes a writable pointer for both directions, while
        // the caller's data is const.
        piece.assign(in + done, in + done + std::min<size_t>(size - done, up::kMaxRegisterTransfer));
        const auto at = uint32_t(address + done);
        const UDRV_STATUS status = Control(false, up::kWriteRegisters, up::AddressLow(at), up::AddressHigh(at),
                                           piece.data(), uint32_t(piece.size()), nullptr);
        // Pieces sent before the failure stay written in the camera; nothing is rolled back.
        if (status != UDRV_STATUS_SUCCESS) return CodeOf(status);
        done += piece.size();
    }
    return GC_ERR_SUCCESS;
}

// Registers are little-endian: the bytes 78 56 34 12 give 0x12345678. On failure the caller's
// value is left as it was.
int32_t Usb2Connection::ReadWord(uint32_t address, uint32_t* value) {
    uint8_t b[4];
    if (int32_t r = Read(address, b, sizeof b); r != 0) return r;
    *value = b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
    return GC_ERR_SUCCESS;
}

int32_t Usb2Connection::WriteWord(uint32_t address, uint32_t value) {
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return Write(address, b, sizeof b);
}

// Takes no control lock, so registers stay reachable while a grab waits here for image data.
UDRV_STATUS Usb2Connection::ReadStream(void* buffer, uint32_t length, uint32_t* transferred) {
    const uint32_t pipe = up::kStreamPipe;
    const UDRV_STATUS status =
        UdrvDeviceIoControl(m_handle, IOCTL_UDRV_BULK_IN, &pipe, sizeof pipe, buffer, length, transferred);
    if (Gone(status)) m_lost = true;
    return status;
}

// Lock-free as well, because it has to get through while another thread sits in ReadStream.
void Usb2Connection::AbortStream() {
    const uint32_t pipe = up::kStreamPipe;
    uint32_t none = 0;
    UdrvDeviceIoControl(m_handle, IOCTL_UDRV_PIPE_ABORT, &pipe, sizeof pipe, nullptr, 0, &none);
}

// A failed transfer of a camera that left ends in the USB status "device
// gone"; once the driver has removed it, every request is refused.
bool Usb2Connection::Probe() {
    if (m_lost) return false;
    uint32_t none = 0;
    // Two questions are needed: the empty request fails once the driver has dropped the device,
    // and the last USB status tells of a departure the driver has not acted on yet.
    if (Gone(UdrvDeviceIoControl(m_handle, IOCTL_UDRV_NOP, nullptr, 0, nullptr, 0, &none))) m_lost = true;
    uint8_t status[4] = {};
    if (!m_lost && UdrvDeviceIoControl(m_handle, IOCTL_UDRV_QUERY_LAST_USBD_STATUS, nullptr, 0, status, sizeof status,
                                       &none) == UDRV_STATUS_SUCCESS &&
        int32_t(status[0] | status[1] << 8 | status[2] << 16 | uint32_t(status[3]) << 24) == kUsbdDeviceGone)
        m_lost = true;
    return !m_lost;
}

}  // namespace pelorn
