// The narrow lower-USB interface the driver core is written against: request
// blocks (URBs) in the shape the driver builds them, handed to a back end that
// completes each one exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ombrix_usb_drv.h"

namespace udrv {

using NtStatus = int32_t;
constexpr NtStatus kSuccess = UDRV_STATUS_SUCCESS;
constexpr NtStatus kUnsuccessful = UDRV_STATUS_UNSUCCESSFUL;
constexpr NtStatus kInvalidParameter = UDRV_STATUS_INVALID_PARAMETER;
constexpr NtStatus kNoMemory = UDRV_STATUS_NO_MEMORY;
constexpr NtStatus kDeletePending = UDRV_STATUS_DELETE_PENDING;
constexpr NtStatus kInsufficientResources = UDRV_STATUS_INSUFFICIENT_RESOURCES;

// Status of a URB and of each isochronous packet, as the USB stack reports it.
using UsbdStatus = int32_t;
namespace usbd {
constexpr UsbdStatus kSuccess = 0;
constexpr UsbdStatus kStallPid = static_cast<int32_t>(0xC0000004);
constexpr UsbdStatus kDevNotResponding = static_cast<int32_t>(0xC0000005);
constexpr UsbdStatus kDataOverrun = static_cast<int32_t>(0xC0000008);
constexpr UsbdStatus kBufferOverrun = static_cast<int32_t>(0xC000000C);
constexpr UsbdStatus kInvalidParameter = static_cast<int32_t>(0x80000300);
constexpr UsbdStatus kNotSupported = static_cast<int32_t>(0xC0000E00);
constexpr UsbdStatus kDeviceGone = static_cast<int32_t>(0xC0007000);
constexpr UsbdStatus kBabbleDetected = static_cast<int32_t>(0xC0000012);
constexpr UsbdStatus kCanceled = static_cast<int32_t>(0xC0010000);
}  // namespace usbd

enum class UrbFunction {
    SelectConfiguration,  // configurationValue 0: de-configure
    SelectInterface,
    AbortPipe,
    ResetPipe,  // synchronous reset that also clears a stall
    GetCurrentFrameNumber,
    GetDescriptorFromDevice,
    SetFeatureToDevice,
    ClassDevice, ClassInterface, ClassEndpoint, ClassOther,
    VendorDevice, VendorInterface, VendorEndpoint, VendorOther,
    BulkOrInterruptTransfer,
    IsochTransfer,
};

constexpr uint32_t kTransferDirectionIn = 1;
constexpr uint32_t kShortTransferOk = 2;
constexpr uint32_t kStartIsoTransferAsap = 4;

// Pipe handles are the endpoint address marked so that none is null.
constexpr uint64_t kPipeHandleMark = 0x5542'0000'0000'0000ull;
inline uint64_t PipeHandleOf(uint8_t endpointAddress) { return kPipeHandleMark | endpointAddress; }
inline uint8_t EndpointOf(uint64_t pipeHandle) { return static_cast<uint8_t>(pipeHandle); }

struct Urb {
    UrbFunction function = UrbFunction::VendorDevice;
    UsbdStatus status = usbd::kSuccess;
    uint32_t transferFlags = 0;

    // Control requests and descriptor reads.
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint8_t descriptorType = 0;
    uint8_t descriptorIndex = 0;
    uint16_t languageId = 0;
    uint16_t featureSelector = 0;

    // Configuration and interface selection.
    uint8_t configurationValue = 0;
    uint8_t interfaceNumber = 0;
    uint8_t alternateSetting = 0;

    // Data stages and pipe transfers.
    uint64_t pipeHandle = 0;
    uint8_t* buffer = nullptr;
    uint32_t bufferLength = 0;  // asked for; on completion, moved

    // Isochronous transfers: packet k asks for packets[k].length bytes at
    // buffer + packets[k].offset; on completion, length and status are the
    // packet's result.
    std::vector<UdrvIsoPacketDescriptor> packets;
    uint32_t startFrame = 0;

    uint32_t frameNumber = 0;
};

// bmRequestType of a class or vendor request URB; false for other URBs.
bool SetupRequestType(const Urb& urb, uint8_t* requestType);

// A USB device below the driver. Completions may run on any thread, and
// inline when a request cannot start.
class LowerUsb {
public:
    using Completion = std::function<void(Urb&)>;
    virtual ~LowerUsb() = default;
    virtual void Submit(Urb& urb, Completion done) = 0;
    virtual NtStatus ResetPort() = 0;
    // The device is gone from the driver; every transfer has ended.
    virtual void Detach() {}
};

}  // namespace udrv
