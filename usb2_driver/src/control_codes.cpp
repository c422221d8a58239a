// The control codes: one handler per code, found through a table.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "driver.h"
#include "iso_stream.h"
#include "le.h"

namespace udrv {

namespace {

// Carries out the control codes that a caller sends to an open camera. DispatchDeviceControl takes
// the device's remove lock, looks the code up in a table and passes its handler a Call holding the
// device and both raw buffers. Handlers check the buffer lengths, pick the request fields out by
// byte offset, and then submit a URB, hand over to the isochronous stream functions or answer from
// the device's state. The byte count travels back in the Call's information field. Handlers that
// name a pipe depend on the interface currently stored in the device, which selecting an alternate
// setting replaces.
constexpr uint32_t kMemoryLimit = 0x10000;  // the camera's 16-bit address space
constexpr uint8_t kFirmwareRequest = 0xA0;

// The out buffer is not only for results: bulk output, control transfers to the camera and
// LoadMemoryAt read their data from it. A handler that reports no count leaves information at 0.
struct Call {
    DeviceExtension& device;
    const uint8_t* in;
    uint32_t inLength;
    uint8_t* out;
    uint32_t outLength;
    uint32_t information = 0;
};

// Writes into the camera's memory by vendor request 0xA0, in blocks of
// blockSize bytes from `address` on; the first failed block ends it.
NtStatus WriteMemory(DeviceExtension& device, uint32_t address, const uint8_t* data, uint32_t length,
                     uint32_t blockSize) {
    // The sum is taken in 64 bits so that a large length cannot wrap past the check. It also keeps
    // the 16-bit cast of the block address below lossless: 64 bytes at 0xFFC0 just fit, 65 are
    // refused.
    if (address + static_cast<uint64_t>(length) > kMemoryLimit) return kInvalidParameter;
    std::vector<uint8_t> block;
    for (uint32_t offset = 0; offset < length; offset += blockSize) {
        const uint32_t size = std::min(blockSize, length - offset);
        // The caller's data is const, so the URB gets a writable copy of each block. With 1000
        // bytes and a block size of 512 the blocks are 512 and 488 bytes.
        block.assign(data + offset, data + offset + size);
        Urb urb;
        urb.function = UrbFunction::VendorDevice;
        urb.request = kFirmwareRequest;
        urb.value = static_cast<uint16_t>(address + offset);
        urb.buffer = block.data();
        urb.bufferLength = size;
        const NtStatus status = SubmitUrbSync(device, urb);
        if (status != kSuccess) return status;
    }
    return kSuccess;
}

// The pipe pointer leads into info, so both must be kept together: the shared pointer keeps the
// pipe valid even if another call stores a new interface meanwhile.
struct PipeChoice {
    std::shared_ptr<const InterfaceInformation> info;
    const UdrvPipeInformation* pipe = nullptr;
};

// The pipe named by the 4-byte pipe number of the input.
NtStatus ChoosePipe(const Call& call, PipeChoice* choice) {
    if (call.inLength < 4) return kInvalidParameter;
    choice->info = call.device.Interface();
    // A missing interface and a bad pipe number give different statuses, and PipeAbort relies on
    // telling them apart.
    if (!choice->info) return kUnsuccessful;
    const uint32_t number = ReadLe32(call.in);
    if (number >= choice->info->pipes.size()) return kInvalidParameter;
    choice->pipe = &choice->info->pipes[number];
    return kSuccess;
}

NtStatus QueryInterface(Call& call) {
    const auto info = call.device.Interface();
    // Without an interface the call succeeds with a count of 0, so callers must look at the count
    // before reading the buffer.
    if (!info) return kSuccess;
    const std::vector<uint8_t> bytes = info->Bytes();
    if (call.outLength < bytes.size()) return kInvalidParameter;
    std::memcpy(call.out, bytes.data(), bytes.size());
    call.information = static_cast<uint32_t>(bytes.size());
    return kSuccess;
}

NtStatus QueryDeviceDescriptor(Call& call) {
    if (call.outLength < 18) return kInvalidParameter;
    // Descriptor type 1 is the device descriptor, whose fixed size is 18 bytes. Success is
    // returned whatever the count, so the count tells whether anything arrived.
    call.information = GetDescriptor(call.device, 1, 0, 0, call.out, 18);
    return kSuccess;
}

NtStatus QueryConfigDescriptor(Call& call) {
    call.information = GetDescriptor(call.device, 2, 0, 0, call.out, call.outLength);
    return kSuccess;
}

NtStatus QueryStringDescriptor(Call& call) {
    if (call.inLength != 4 || call.outLength == 0) return kInvalidParameter;
    // Byte 0 is the string index and bytes 2 and 3 the language; byte 1 is ignored. The input 02
    // 00 09 04 asks for string 2 in language 0x0409.
    call.information = GetDescriptor(call.device, 3, call.in[0], ReadLe16(call.in + 2), call.out, call.outLength);
    return call.information ? kSuccess : kUnsuccessful;
}

NtStatus VendorControl(Call& call) {
    if (call.inLength < 10) return kInvalidParameter;
    const uint16_t length = ReadLe16(call.in + 6);
    const bool toHost = call.in[8] != 0;
    Urb urb;
    urb.function = UrbFunction::VendorDevice;
    urb.request = call.in[0];
    urb.value = ReadLe16(call.in + 2);
    urb.index = ReadLe16(call.in + 4);
    urb.bufferLength = length;
    std::vector<uint8_t> sent;
    if (toHost) {
        if (length > call.outLength) return kInvalidParameter;
        urb.transferFlags = kTransferDirectionIn;
        urb.buffer = call.out;
    } else {
        // The caller's bytes start at the record's data byte.
        if (9u + length > call.inLength && length > 0) return kInvalidParameter;
        // The data starts at offset 9 of the packed 10-byte record, so sending 4 bytes needs an
        // input of at least 13.
        sent.assign(call.in + 9, call.in + 9 + length);
        urb.buffer = sent.data();
    }
    if (length == 0) urb.buffer = nullptr;
    // The status is dropped here, so the caller sees success even when the transfer fails.
    SubmitUrbSync(call.device, urb);
    if (toHost) call.information = urb.bufferLength;
    return kSuccess;
}

NtStatus Nop(Call&) { return kSuccess; }

NtStatus LoadMemoryBlocks(Call& call) { return WriteMemory(call.device, 0, call.in, call.inLength, 512); }

// The input holds only the 2-byte start address; the bytes to load come from the output buffer.
NtStatus LoadMemoryAt(Call& call) {
    if (call.inLength != 2) return kInvalidParameter;
    return WriteMemory(call.device, ReadLe16(call.in), call.out, call.outLength, 64);
}

NtStatus PortReset(Call& call) {
    call.device.lower->ResetPort();
    return kSuccess;
}

NtStatus PipeReset(Call& call) {
    PipeChoice choice;
    const NtStatus status = ChoosePipe(call, &choice);
    return status == kSuccess ? PipeRequest(call.device, UrbFunction::ResetPipe, choice.pipe->pipeHandle) : status;
}

NtStatus PipeAbort(Call& call) {
    PipeChoice choice;
    const NtStatus status = ChoosePipe(call, &choice);
    if (status == kUnsuccessful) return kSuccess;  // no interface: nothing to abort
    if (status != kSuccess) return status;
    PipeRequest(call.device, UrbFunction::AbortPipe, choice.pipe->pipeHandle);
    return kSuccess;
}

// Selects an alternate setting of an interface and keeps its new pipes.
NtStatus SelectAltSetting(DeviceExtension& device, uint8_t interfaceNumber, uint8_t alternateSetting) {
    std::vector<uint8_t> configuration(265);
    uint32_t got = GetDescriptor(device, 2, 0, 0, configuration.data(), static_cast<uint32_t>(configuration.size()));
    if (got < 9) return kUnsuccessful;
    const uint16_t total = ReadLe16(configuration.data() + 2);
    if (total < 9) return kUnsuccessful;
    // Bytes 2 and 3 of the configuration descriptor give its total length. A total of 120 is
    // covered by the first read of 265 bytes, while a total of 300 needs a second read at full
    // size.
    if (total > configuration.size()) {
        configuration.assign(total, 0);
        got = GetDescriptor(device, 2, 0, 0, configuration.data(), total);
    }
    // The functions below are given total as the length to parse, so a shorter read must not reach
    // them.
    if (got < total) return kUnsuccessful;
    const auto found = FindInterfaceDescriptor(configuration.data(), total, interfaceNumber, alternateSetting);
    if (!found) return kUnsuccessful;
    Urb urb;
    urb.function = UrbFunction::SelectInterface;
    urb.interfaceNumber = interfaceNumber;
    urb.alternateSetting = alternateSetting;
    const NtStatus status = SubmitUrbSync(device, urb);
    // The stored pipes change only once the camera has accepted the setting. A new object is
    // stored, so a handler still holding the old one is undisturbed.
    if (status == kSuccess)
        device.SetInterface(
            std::make_shared<InterfaceInformation>(DescribeInterface(configuration.data(), total, *found, 0xFFFFFFFFu)));
    return status;
}

NtStatus SelectAltSettingCode(Call& call) {
    if (call.inLength < 2) return kInvalidParameter;
    SelectAltSetting(call.device, call.in[0], call.in[1]);
    return kSuccess;  // the last USBD status tells a failure
}

NtStatus BulkTransfer(Call& call) {
    PipeChoice choice;
    NtStatus status = ChoosePipe(call, &choice);
    if (status != kSuccess) return status;
    const UdrvPipeInformation& pipe = *choice.pipe;
    if (pipe.pipeType != kPipeTypeBulk && pipe.pipeType != kPipeTypeInterrupt) return kInvalidParameter;
    if (pipe.pipeHandle == 0) return kUnsuccessful;
    if (call.outLength > pipe.maximumTransferSize) return kInvalidParameter;
    Urb urb;
    urb.function = UrbFunction::BulkOrInterruptTransfer;
    urb.pipeHandle = pipe.pipeHandle;
    // Both bulk codes end up here, and the endpoint address, not the code, decides the direction:
    // 0x82 reads, 0x02 writes. A transfer shorter than asked is accepted, which is why the count
    // is taken from the URB afterwards.
    urb.transferFlags = (pipe.endpointAddress & 0x80 ? kTransferDirectionIn : 0) | kShortTransferOk;
    urb.buffer = call.out;
    urb.bufferLength = call.outLength;
    status = SubmitUrbSync(call.device, urb);
    if (status == kSuccess) call.information = urb.bufferLength;
    return status;
}

NtStatus QueryFrameNumber(Call& call) {
    if (call.outLength < 4) return kInvalidParameter;
    Urb urb;
    urb.function = UrbFunction::GetCurrentFrameNumber;
    if (SubmitUrbSync(call.device, urb) != kSuccess || urb.frameNumber == 0) return kUnsuccessful;
    WriteLe32(call.out, urb.frameNumber);
    call.information = 4;
    return kSuccess;
}

NtStatus ControlTransfer(Call& call) {
    if (call.inLength != 10) return kInvalidParameter;
    static constexpr UrbFunction kByKey[] = {
        UrbFunction::ClassDevice,  UrbFunction::ClassInterface,  UrbFunction::ClassEndpoint,  UrbFunction::ClassOther,
        UrbFunction::VendorDevice, UrbFunction::VendorInterface, UrbFunction::VendorEndpoint, UrbFunction::VendorOther,
    };
    // The type and recipient form one key: class gives 4 to 7, vendor 8 to 11. Vendor to an
    // interface is 2 * 4 + 1 = 9, which selects entry 5, VendorInterface.
    const unsigned key = (call.in[1] << 2) | call.in[2];
    if (key < 4 || key > 11) return kInvalidParameter;
    if (call.outLength > 0xFFFF) return kInvalidParameter;  // a setup packet's length is 16 bits
    Urb urb;
    urb.function = kByKey[key - 4];
    urb.transferFlags = (call.in[0] ? kTransferDirectionIn : 0) | kShortTransferOk;
    urb.request = call.in[4];
    urb.value = ReadLe16(call.in + 6);
    urb.index = ReadLe16(call.in + 8);
    urb.buffer = call.outLength ? call.out : nullptr;
    urb.bufferLength = call.outLength;
    const NtStatus status = SubmitUrbSync(call.device, urb);
    if (status == kSuccess) call.information = urb.bufferLength;
    return status;
}

NtStatus QueryLastUsbdStatus(Call& call) {
    // A short buffer gives kUnsuccessful here and in QueryVersion, where most other handlers
    // return kInvalidParameter.
    if (call.outLength < 4) return kUnsuccessful;
    WriteLe32(call.out, static_cast<uint32_t>(call.device.lastUsbdStatus.load()));
    call.information = 4;
    return kSuccess;
}

NtStatus QueryVersion(Call& call) {
    if (call.outLength < 6) return kUnsuccessful;
    WriteLe16(call.out, 1);
    WriteLe16(call.out + 2, 1);
    WriteLe16(call.out + 4, 0);
    call.information = 6;
    return kSuccess;
}

// IsoTransfer is given no place for a count, so information stays 0 for both isochronous codes,
// unlike StreamReadCode.
NtStatus IsoTransferCode(Call& call) {
    return IsoTransfer(call.device, call.in, call.inLength, call.out, call.outLength);
}

NtStatus StreamStart(Call& call) { return StartIsoStream(call.device, call.in, call.inLength); }

NtStatus StreamStop(Call& call) {
    // Only raises the flag and returns at once, without waiting for the stream to end.
    call.device.streamStop = true;
    return kSuccess;
}

NtStatus StreamReadCode(Call& call) {
    return StreamRead(call.device, call.in, call.inLength, call.out, call.outLength, &call.information);
}

NtStatus SetFeature(Call& call) {
    if (call.inLength != 4) return kInvalidParameter;
    Urb urb;
    urb.function = UrbFunction::SetFeatureToDevice;
    urb.featureSelector = ReadLe16(call.in);
    urb.index = ReadLe16(call.in + 2);
    return SubmitUrbSync(call.device, urb);
}

struct ControlCode {
    uint32_t code;
    NtStatus (*handler)(Call&);
};

constexpr ControlCode kControlCodes[] = {
    {IOCTL_UDRV_QUERY_INTERFACE, QueryInterface},
    {IOCTL_UDRV_QUERY_DEVICE_DESC, QueryDeviceDescriptor},
    {IOCTL_UDRV_QUERY_CONFIG_DESC, QueryConfigDescriptor},
    {IOCTL_UDRV_VENDOR_CONTROL, VendorControl},
    {IOCTL_UDRV_NOP, Nop},
    {IOCTL_UDRV_LOAD_MEMORY_BLOCKS, LoadMemoryBlocks},
    {IOCTL_UDRV_PORT_RESET, PortReset},
    {IOCTL_UDRV_PIPE_RESET, PipeReset},
    {IOCTL_UDRV_PIPE_ABORT, PipeAbort},
    {IOCTL_UDRV_SELECT_ALT_SETTING, SelectAltSettingCode},
    {IOCTL_UDRV_QUERY_STRING_DESC, QueryStringDescriptor},
    {IOCTL_UDRV_BULK_IN, BulkTransfer},
    {IOCTL_UDRV_BULK_OUT, BulkTransfer},
    {IOCTL_UDRV_QUERY_FRAME_NUMBER, QueryFrameNumber},
    {IOCTL_UDRV_CONTROL_TRANSFER, ControlTransfer},
    {IOCTL_UDRV_QUERY_LAST_USBD_STATUS, QueryLastUsbdStatus},
    {IOCTL_UDRV_ISO_IN, IsoTransferCode},
    {IOCTL_UDRV_ISO_OUT, IsoTransferCode},
    {IOCTL_UDRV_LOAD_MEMORY_AT, LoadMemoryAt},
    {IOCTL_UDRV_QUERY_VERSION, QueryVersion},
    {IOCTL_UDRV_STREAM_START, StreamStart},
    {IOCTL_UDRV_STREAM_STOP, StreamStop},
    {IOCTL_UDRV_STREAM_READ, StreamReadCode},
    {IOCTL_UDRV_DEVICE_SET_FEATURE, SetFeature},
};
// Adding or removing a code means changing this number too, which catches an entry lost by
// accident.
static_assert(std::size(kControlCodes) == 24);

}  // namespace

NtStatus DispatchDeviceControl(DeviceExtension& device, uint32_t code, const uint8_t* in, uint32_t inLength,
                               uint8_t* out, uint32_t outLength, uint32_t* information) {
    *information = 0;
    // Once the lock is refused no handler runs, and the caller gets kDeletePending with a count of
    // 0. Otherwise it is held until the handler has returned.
    if (!device.removeLock.Acquire()) return kDeletePending;
    Call call{device, in, inLength, out, outLength};
    // This status stands when no entry matches. The loop does not stop at a match, so each code
    // may appear in the table only once or two handlers would run.
    NtStatus status = kInvalidParameter;
    for (const ControlCode& entry : kControlCodes)
        if (entry.code == code) status = entry.handler(call);
    device.removeLock.Release();
    *information = status == kInvalidParameter ? 0 : call.information;
    // The count is forced to 0 only for kInvalidParameter; with other failures it is whatever the
    // handler had set.
    return status;
}

}  // namespace udrv
