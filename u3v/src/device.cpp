/*
 * Opens a camera through the driver API its list entry names, then carries memory reads and writes
 * to it as command and acknowledge packets over the control pipes. U3vDevice::Open has to succeed
 * first, because the control channel works with the handle, function table and pipe numbers it
 * stores. U3vControl::Open claims the interface and reads the limits that shape later commands.
 * ReadMem and WriteMem cut a request into pieces and hand each to Transaction, which locks the
 * channel for one command and its answer, so commands of other threads can fall between two
 * pieces.
 */
#include "device.h"

#include <cstring>

#include "shared_table.h"
#include "usbk/le.h"

namespace kavrel {

using namespace usbk;

// ---- device ----

U3vStatus U3vDevice::Open(const std::string& guid, void* driverInfo) {
    DeviceEntry* listed = TheDeviceList().Find(guid);
    if (!listed) {
        log.Log(U3V_LOG_ERROR, "No device found (%s).", guid.c_str());
        return U3V_E_NO_SUCH_GUID;
    }
    // The device works from its own copy; the listed entry is looked up again by guid in Close.
    entry = *listed;
    log.Log(U3V_LOG_INFO, "USB driver service name: %s.", entry.info.Service);
    // Init is reached only when the function table was loaded. After a failure the handle is null,
    // which Close, Reset and U3vControl::Open test for.
    if (!LibK_LoadDriverAPI(&api, entry.info.DriverID) || !api.Init(&handle, &entry.info)) {
        handle = nullptr;
        return U3V_E_DRIVER_OPEN;
    }
    libusb0 = std::strcmp(entry.info.Service, "libusb0") == 0;
    // Close takes the entry out again under the same driver condition, so the two must change
    // together.
    if (entry.info.DriverID == KUSB_DRVID_WINUSB) TheSharedTable().Enter(entry.record);
    log.Log(U3V_LOG_INFO, "Control Interface available. Out pipe -> %02X. In pipe -> %02X", entry.controlOut,
            entry.controlIn);
    if (entry.eventInterface)
        log.Log(U3V_LOG_INFO, "Event interface available. In pipe -> %02X", entry.eventIn);
    else
        log.Log(U3V_LOG_INFO, "No Device Event Interface available.");
    if (entry.streamInterface)
        log.Log(U3V_LOG_INFO, "Stream interface available. In pipe -> %02X", entry.streamIn);
    else
        log.Log(U3V_LOG_INFO, "No Device Stream Interface available.");
    log.Log(U3V_LOG_INFO, "Device U3V %s opened successfully.", guid.c_str());
    open = true;
    entry.record.inUse = 1;
    listed->record.inUse = 1;
    if (driverInfo) std::memcpy(driverInfo, &entry.info, sizeof entry.info);
    return U3V_OK;
}

// Can follow a failed Open or an earlier Close: without a handle nothing is freed, and the shared
// table is left alone unless Open ran to its end.
void U3vDevice::Close() {
    if (handle) api.Free(handle);
    handle = nullptr;
    // Cleared before the copy below, so an entry put back in the list does not show the device as
    // in use.
    entry.record.inUse = 0;
    if (DeviceEntry* listed = TheDeviceList().Find(entry.record.guid)) {
        // A discovery while this process held the device listed it from the
        // shared table, without the driver information it opens with: the
        // entry this process opened it from takes its place again.
        if (listed->fromSharedTable) *listed = entry;
        listed->record.inUse = 0;
    }
    if (open && entry.info.DriverID == KUSB_DRVID_WINUSB) TheSharedTable().Remove(entry.record.guid);
    open = false;
}

U3vStatus U3vDevice::Reset() {
    if (handle && !libusb0) UsbK_ResetDevice(handle);
    return U3V_OK;
}

// ---- control channel ----

namespace {
constexpr uint32_t kPrefix = 0x43563355;  // "U3VC"
constexpr uint16_t kReadMemCommand = 0x0800, kReadMemAck = 0x0801;
constexpr uint16_t kWriteMemCommand = 0x0802, kWriteMemAck = 0x0803, kPendingAck = 0x0805;
// Sizes the command buffer in Transaction as well as capping WritePiece, so a write piece always
// fits behind the 20-byte header.
constexpr size_t kMaxWriteData = 1024;
constexpr size_t kRememberedUnanswered = 8;
}  // namespace

// Interfaces are released only while the device still has its handle, so the channel should go
// before the device is closed. The overlapped items go back before the pool they came from is
// freed.
U3vControl::~U3vControl() {
    U3vDevice& d = *m_device;
    if (d.handle) {
        if (d.entry.streamInterface) d.api.ReleaseInterface(d.handle, d.entry.streamInterface, false);
        if (d.entry.eventInterface) d.api.ReleaseInterface(d.handle, d.entry.eventInterface, false);
        if (m_open) d.api.ReleaseInterface(d.handle, d.entry.controlInterface, false);
    }
    if (m_readItem) OvlK_Release(m_readItem);
    if (m_writeItem) OvlK_Release(m_writeItem);
    if (m_pool) OvlK_Free(m_pool);
}

U3vStatus U3vControl::Open() {
    U3vDevice& d = *m_device;
    if (!d.handle || !d.api.ClaimInterface(d.handle, d.entry.controlInterface, false)) {
        d.log.Log(U3V_LOG_ERROR, "Can't open/claiming control interface.");
        return U3V_E_CLAIM_CONTROL;
    }
    d.api.ResetPipe(d.handle, d.entry.controlOut);
    d.api.ResetPipe(d.handle, d.entry.controlIn);
    if (!OvlK_Init(&m_pool, d.handle, 2, 0) || !OvlK_Acquire(&m_readItem, m_pool) ||
        !OvlK_Acquire(&m_writeItem, m_pool)) {
        // m_open is still false here, so the destructor would not release this claim.
        d.api.ReleaseInterface(d.handle, d.entry.controlInterface, false);
        d.log.Log(U3V_LOG_ERROR, "Error open control interface.");
        return U3V_E_INTERNAL;
    }
    // Set before the reads below, since Transaction refuses to run on a channel that is not open.
    m_open = true;
    m_requestId = 0;
    uint64_t capability = 0;
    // The first failing read skips the rest. m_sbrm comes first because three of the later
    // addresses are offsets from it.
    U3vStatus status = Read64(abrm::kSbrmAddress, m_sbrm);
    if (!status) status = Read32(abrm::kMaxResponseTime, m_maxResponseTime);
    if (!status) status = Read32(m_sbrm + sbrm::kMaxCommandLength, m_maxCommandLength);
    if (!status) status = Read32(m_sbrm + sbrm::kMaxAckLength, m_maxAckLength);
    if (!status) status = Read32(m_sbrm + sbrm::kStreamChannels, m_streamChannels);
    if (!status) status = Read64(abrm::kDeviceCapability, capability);
    if (!status) {
        // Keeps bit 11 alone: a capability of 0x800 gives 1, 0x7FF gives 0.
        m_writtenLength = (capability >> 11) & 1;
        uint32_t timeout = 3000;
        d.api.SetPipePolicy(d.handle, d.entry.controlIn, PIPE_TRANSFER_TIMEOUT, 4, &timeout);
        d.api.SetPipePolicy(d.handle, d.entry.controlOut, PIPE_TRANSFER_TIMEOUT, 4, &timeout);
        d.log.Log(U3V_LOG_INFO, "Open control interface successful.");
    } else {
        d.log.Log(U3V_LOG_ERROR, "Error open control interface.");
    }
    return status;
}

// The most data one READMEM may ask for: what the acknowledge buffer holds
// after its header, and no more than the device says it can send.
uint32_t U3vControl::ReadPiece() const {
    uint32_t piece = kAckBufferSize - 12;
    // A limit of 12 or less is ignored, which also keeps the unsigned subtraction from wrapping.
    if (m_maxAckLength > 12) piece = std::min(piece, m_maxAckLength - 12);
    // Rounds down to a multiple of four: an acknowledge limit of 63 leaves 51, so 48 is asked for.
    // A result below four is kept as it is, because a piece of 0 would keep ReadMem looping
    // forever.
    return piece & ~3u ? piece & ~3u : piece;
}

uint32_t U3vControl::WritePiece() const {
    uint32_t piece = kMaxWriteData;
    // The command header takes 20 bytes, so a limit of 128 leaves 108 for data.
    if (m_maxCommandLength > 20) piece = std::min(piece, m_maxCommandLength - 20);
    return piece & ~3u ? piece & ~3u : piece;
}

U3vStatus U3vControl::ReadMem(uint64_t address, uint32_t length, void* buffer) {
    auto* out = static_cast<uint8_t*>(buffer);
    // With pieces of 52, a length of 100 becomes reads of 52 and 48. A length of 0 still sends one
    // command, then leaves by the break.
    for (uint32_t done = 0; done < length || length == 0;) {
        uint16_t piece = static_cast<uint16_t>(std::min(length - done, ReadPiece()));
        if (U3vStatus status = Transaction(false, address + done, piece, nullptr, out + done)) return status;
        done += piece;
        if (length == 0) break;
    }
    return U3V_OK;
}

U3vStatus U3vControl::WriteMem(uint64_t address, uint32_t length, const void* data) {
    auto* in = static_cast<const uint8_t*>(data);
    for (uint32_t done = 0; done < length || length == 0;) {
        uint16_t piece = static_cast<uint16_t>(std::min(length - done, WritePiece()));
        // Stops at the first failure; pieces acknowledged before it stay written in the device.
        if (U3vStatus status = Transaction(true, address + done, piece, in + done, nullptr)) return status;
        done += piece;
        if (length == 0) break;
    }
    return U3V_OK;
}

U3vStatus U3vControl::Read32(uint64_t address, uint32_t& value) {
    uint8_t b[4];
    U3vStatus status = ReadMem(address, 4, b);
    // The caller's value is left untouched when the read fails.
    if (!status) value = usbk::le::Get32(b);
    return status;
}

U3vStatus U3vControl::Read64(uint64_t address, uint64_t& value) {
    uint8_t b[8];
    U3vStatus status = ReadMem(address, 8, b);
    if (!status) value = usbk::le::Get64(b);
    return status;
}

U3vStatus U3vControl::Write32(uint64_t address, uint32_t value) {
    uint8_t b[4];
    usbk::le::Put32(b, value);
    return WriteMem(address, 4, b);
}

// Writes use `data` and reads use `out`; the other may be null. The lock also covers m_ack,
// m_readItem and the list of unanswered ids, which all calls share.
U3vStatus U3vControl::Transaction(bool write, uint64_t address, uint16_t length, const uint8_t* data,
                                  uint8_t* out) {
    std::lock_guard lock(m_mutex);
    U3vDevice& d = *m_device;
    const char* name = write ? "WriteMem" : "ReadMem";
    auto fail = [&](U3vStatus status) {
        d.log.Log(U3V_LOG_ERROR, "%s [%llX]: %04X", name, static_cast<unsigned long long>(address), status);
        return status;
    };
    if (!m_open) return fail(U3V_E_CONTROL_NOT_OPEN);

    // Wraps from 65535 to 0.
    const uint16_t id = m_requestId++;
    uint8_t command[20 + kMaxWriteData] = {};
    usbk::le::Put32(command, kPrefix);
    usbk::le::Put16(command + 4, 0x4000);
    usbk::le::Put16(command + 6, write ? kWriteMemCommand : kReadMemCommand);
    usbk::le::Put16(command + 10, id);
    usbk::le::Put64(command + 12, address);
    uint32_t commandLength;
    if (write) {
        // Counts the 8 address bytes and the data: writing 4 bytes gives 12 here and 24 bytes on
        // the pipe.
        usbk::le::Put16(command + 8, static_cast<uint16_t>(length + 8));
        std::memcpy(command + 20, data, length);
        commandLength = 20u + length;
    } else {
        // Address, two bytes left zero, and the 16-bit read length make 12.
        usbk::le::Put16(command + 8, 12);
        usbk::le::Put16(command + 22, length);
        commandLength = 24;
    }
    uint32_t written = 0;
    if (!d.api.WritePipe(d.handle, d.entry.controlOut, command, commandLength, &written, nullptr))
        return fail(U3V_W_TRANSFER_FAILED);

    const uint16_t expectedAck = write ? kWriteMemAck : kReadMemAck;
    uint32_t timeout = m_maxResponseTime;
    while (true) {
        // The whole buffer is offered, so no acknowledge can overflow it.
        uint32_t got = 0;
        // An overlapped read normally reports failure with ERROR_IO_PENDING, which means it is
        // under way.
        bool started = d.api.ReadPipe(d.handle, d.entry.controlIn, m_ack, sizeof m_ack, nullptr, m_readItem) ||
                       GetLastError() == ERROR_IO_PENDING;
        if (!started || !OvlK_WaitOrCancel(m_readItem, timeout, &got) || got < 12) {
            // Remembered so that a later call can skip this request's answer if it still arrives.
            // Beyond eight ids the oldest is forgotten.
            m_unanswered.push_back(id);
            if (m_unanswered.size() > kRememberedUnanswered) m_unanswered.pop_front();
            return fail(U3V_W_TRANSFER_FAILED);
        }
        if (usbk::le::Get32(m_ack) != kPrefix) return fail(U3V_E_ACK_PREFIX);
        const uint16_t status = usbk::le::Get16(m_ack + 4);
        const uint16_t ackCommand = usbk::le::Get16(m_ack + 6);
        const uint16_t ackLength = usbk::le::Get16(m_ack + 8);
        const uint16_t ackId = usbk::le::Get16(m_ack + 10);
        // A late answer to an earlier, timed-out request is not this one's.
        if (ackId != id && std::find(m_unanswered.begin(), m_unanswered.end(), ackId) != m_unanswered.end()) continue;
        // The device needs more time: the command is not sent again, only the wait is repeated
        // with the time it asks for. That field ends at byte 16, hence the size check; bytes F4 01
        // there mean 500 ms.
        if (ackCommand == kPendingAck && got >= 16) {
            timeout = usbk::le::Get16(m_ack + 14);
            d.log.Log(U3V_LOG_INFO, "%s [%llX]: Pending acknowledge. Wait %d msec", name,
                      static_cast<unsigned long long>(address), static_cast<int>(timeout));
            continue;
        }
        if (ackCommand != expectedAck) return fail(U3V_E_ACK_COMMAND);
        if (ackId != id) return fail(U3V_E_ACK_REQUEST_ID);
        if (status != 0) return fail(status);
        if (!write) {
            // Both the stated length and the bytes received must cover the request: a 4-byte read
            // needs at least 16 bytes. Anything beyond that is ignored.
            if (ackLength < length || got < 12u + length) return fail(U3V_W_TRANSFER_FAILED);
            std::memcpy(out, m_ack + 12, length);
        }
        return U3V_OK;
    }
}

}  // namespace kavrel
