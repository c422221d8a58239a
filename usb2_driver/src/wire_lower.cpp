/*
 * Carries out each URB as a call on the wire device and stores the result in the URB before
 * passing it to its completion. Submit picks the call by the URB's function, and ToUsbd turns the
 * device's outcome into the status callers read. An isochronous transfer hands its completion to
 * the device, while the other functions complete before Submit returns.
 */
#include "wire_lower.h"

namespace udrv {

using usb2_protocol::Outcome;

UsbdStatus ToUsbd(Outcome outcome) {
    switch (outcome) {
    case Outcome::Ok: return usbd::kSuccess;
    case Outcome::Stall: return usbd::kStallPid;
    case Outcome::Babble: return usbd::kBabbleDetected;
    case Outcome::Cancelled: return usbd::kCanceled;
    case Outcome::NoDevice: return usbd::kDeviceGone;
    case Outcome::Overrun: return usbd::kBufferOverrun;
    }
    return usbd::kDevNotResponding;
}

void WireLower::Submit(Urb& urb, Completion done) {
    usb2_protocol::WireDevice& camera = *m_device;
    // The reference captures hold only while Submit runs, so the isochronous callback cannot use
    // this. A negative status means failure, and the byte count then becomes 0 even if part of the
    // data moved.
    auto finish = [&](Outcome outcome) {
        urb.status = ToUsbd(outcome);
        if (urb.status < 0) urb.bufferLength = 0;
        done(urb);
    };
    auto control = [&](uint8_t requestType, uint8_t request, uint16_t value, uint16_t index) {
        uint32_t moved = 0;
        const Outcome outcome =
            camera.Control({requestType, request, value, index, static_cast<uint16_t>(urb.bufferLength)}, urb.buffer,
                           &moved);
        // The count moved replaces the requested length before finish runs, because finish may
        // still set it to 0.
        urb.bufferLength = moved;
        finish(outcome);
    };
    uint8_t requestType = 0;
    switch (urb.function) {
    case UrbFunction::GetDescriptorFromDevice:
        return control(0x80, 6, static_cast<uint16_t>(urb.descriptorType << 8 | urb.descriptorIndex), urb.languageId);
    case UrbFunction::SetFeatureToDevice: return control(0x00, 3, urb.featureSelector, urb.index);
    case UrbFunction::SelectConfiguration:
        if (urb.configurationValue == 0) {
            camera.Release(0);
            return finish(camera.SetConfiguration(0));
        }
        // The claim comes before the configuration request, so a refused claim completes the URB
        // with nothing configured.
        if (!camera.Claim(urb.interfaceNumber)) {  // held elsewhere
            urb.status = usbd::kDevNotResponding;
            return done(urb);
        }
        return finish(camera.SetConfiguration(urb.configurationValue));
    case UrbFunction::SelectInterface: return finish(camera.SetInterface(urb.interfaceNumber, urb.alternateSetting));
    case UrbFunction::ResetPipe: return finish(camera.ClearHalt(EndpointOf(urb.pipeHandle)));
    case UrbFunction::AbortPipe:
        camera.Cancel(EndpointOf(urb.pipeHandle));
        return finish(Outcome::Ok);
    case UrbFunction::GetCurrentFrameNumber:
        urb.frameNumber = camera.FrameNumber();
        return finish(camera.Plugged() ? Outcome::Ok : Outcome::NoDevice);
    case UrbFunction::BulkOrInterruptTransfer: {
        uint32_t moved = 0;
        const Outcome outcome = camera.Bulk(EndpointOf(urb.pipeHandle), urb.buffer, urb.bufferLength, &moved);
        urb.bufferLength = moved;
        return finish(outcome);
    }
    case UrbFunction::IsochTransfer: {
        std::vector<usb2_protocol::IsoPacket> packets;
        for (const UdrvIsoPacketDescriptor& packet : urb.packets) packets.push_back({packet.offset, packet.length});
        Urb* target = &urb;
        // The callback holds the URB by pointer, so the URB must live until its completion runs.
        // The completion is moved into the callback and must not be used here afterwards.
        camera.SubmitIso(EndpointOf(urb.pipeHandle), urb.buffer, std::move(packets),
                         [target, done = std::move(done)](Outcome outcome, std::vector<usb2_protocol::IsoPacket>& result) {
                             // The total is rebuilt from the packets: results of 64, 0 and 64
                             // bytes give 128. Unlike in finish, a failed outcome keeps this
                             // count.
                             target->bufferLength = 0;
                             for (size_t k = 0; k < result.size(); ++k) {
                                 target->packets[k].length = result[k].length;
                                 target->packets[k].status = ToUsbd(result[k].outcome);
                                 target->bufferLength += result[k].length;
                             }
                             target->status = ToUsbd(outcome);
                             done(*target);
                         });
        return;
    }
    default:
        // A function that yields no setup request type ends as a stall without reaching the
        // device.
        if (SetupRequestType(urb, &requestType)) return control(requestType, urb.request, urb.value, urb.index);
        return finish(Outcome::Stall);
    }
}

NtStatus WireLower::ResetPort() { return m_device->ResetPort() == Outcome::Ok ? kSuccess : kUnsuccessful; }

}  // namespace udrv
