/*
 * Carries a URB to its completion in one of two ways: what libusb offers as a blocking call
 * finishes inline on the submitting thread, while control, bulk and isochronous transfers wait in
 * m_pending until libusb calls Completed. Every camera the bus reports gets its own LibusbLower,
 * which opens the device on first use and closes it in Detach. Submitting, cancelling, completing
 * and detaching share m_pending under one mutex. Detach relies on libusb events still being
 * handled, so the bus stops its event thread only after the driver has dealt with the removals.
 */
#include "libusb_bus.h"

#include <libusb.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "camera_ids.h"

namespace udrv {

namespace {

// Maps the result of a libusb call that failed or finished at once. Errors without a case of their
// own, such as a timeout or a busy device, become kDevNotResponding.
UsbdStatus FromLibusb(int error) {
    switch (error) {
    case LIBUSB_SUCCESS: return usbd::kSuccess;
    case LIBUSB_ERROR_NO_DEVICE: return usbd::kDeviceGone;
    case LIBUSB_ERROR_PIPE: return usbd::kStallPid;
    case LIBUSB_ERROR_OVERFLOW: return usbd::kBufferOverrun;
    case LIBUSB_ERROR_NOT_SUPPORTED: return usbd::kNotSupported;
    case LIBUSB_ERROR_INVALID_PARAM: return usbd::kInvalidParameter;
    default: return usbd::kDevNotResponding;
    }
}

UsbdStatus FromTransferStatus(int status) {
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return usbd::kSuccess;
    case LIBUSB_TRANSFER_CANCELLED: return usbd::kCanceled;
    case LIBUSB_TRANSFER_NO_DEVICE: return usbd::kDeviceGone;
    case LIBUSB_TRANSFER_STALL: return usbd::kStallPid;
    case LIBUSB_TRANSFER_OVERFLOW: return usbd::kBufferOverrun;
    default: return usbd::kDevNotResponding;
    }
}

class LibusbLower final : public LowerUsb {
public:
    // The reference taken here keeps the libusb_device valid after the bus has freed its device
    // list or the camera has been unplugged; the destructor gives it back.
    explicit LibusbLower(libusb_device* device) : m_device(libusb_ref_device(device)) {}
    ~LibusbLower() override {
        Detach();
        libusb_unref_device(m_device);
    }

    void Submit(Urb& urb, Completion done) override {
        libusb_device_handle* handle = Handle();
        // Handle() gives null when the device cannot be opened and also after Detach has closed
        // it, so a late request still gets its completion.
        if (!handle) return Finish(urb, done, usbd::kDevNotResponding);
        uint8_t requestType = 0;
        switch (urb.function) {
        case UrbFunction::GetDescriptorFromDevice:
            // A standard GET_DESCRIPTOR: the type goes in the high byte of wValue and the index in
            // the low byte, so type 2 with index 0 is sent as 0x0200.
            return SubmitControl(urb, std::move(done), handle, 0x80, 6,
                                 static_cast<uint16_t>(urb.descriptorType << 8 | urb.descriptorIndex), urb.languageId);
        case UrbFunction::SetFeatureToDevice:
            return SubmitControl(urb, std::move(done), handle, 0x00, 3, urb.featureSelector, urb.index);
        case UrbFunction::SelectConfiguration: return Finish(urb, done, SelectConfiguration(handle, urb));
        case UrbFunction::SelectInterface:
            return Finish(urb, done, FromLibusb(libusb_set_interface_alt_setting(handle, urb.interfaceNumber,
                                                                                 urb.alternateSetting)));
        case UrbFunction::ResetPipe:
            return Finish(urb, done, FromLibusb(libusb_clear_halt(handle, EndpointOf(urb.pipeHandle))));
        // Only asks for cancellation and does not wait: the abort itself succeeds at once, and the
        // cancelled transfers complete later through Completed with their own status.
        case UrbFunction::AbortPipe: CancelEndpoint(EndpointOf(urb.pipeHandle)); return Finish(urb, done, usbd::kSuccess);
        case UrbFunction::GetCurrentFrameNumber: return Finish(urb, done, usbd::kNotSupported);  // usbfs has none
        case UrbFunction::BulkOrInterruptTransfer:
        case UrbFunction::IsochTransfer: return SubmitPipe(urb, std::move(done), handle);
        default:
            if (SetupRequestType(urb, &requestType))
                return SubmitControl(urb, std::move(done), handle, requestType, urb.request, urb.value, urb.index);
            return Finish(urb, done, usbd::kInvalidParameter);
        }
    }

    NtStatus ResetPort() override {
        libusb_device_handle* handle = Handle();
        return handle && libusb_reset_device(handle) == 0 ? kSuccess : kUnsuccessful;
    }

    // Cancels what is in flight, waits until the last completion has returned, and only then
    // releases the interface and closes the handle the transfers were using. Calling it from
    // within a completion would wait forever, since that transfer's entry is erased only after its
    // completion returns.
    void Detach() override {
        std::unique_lock lock(m_mutex);
        for (auto& [transfer, pending] : m_pending) libusb_cancel_transfer(transfer);
        // The wait gives up the mutex, which Completed needs to take entries out of the map.
        m_idle.wait(lock, [&] { return m_pending.empty(); });
        if (!m_handle) return;
        if (m_claimed >= 0) libusb_release_interface(m_handle, m_claimed);
        libusb_close(m_handle);
        m_handle = nullptr;
        m_closed = true;
    }

private:
    // What must outlive Submit while libusb owns the transfer. It is held by unique_ptr, so
    // passing it on to Start and into the map leaves the control bytes at the address libusb was
    // given.
    struct Pending {
        Urb* urb;
        Completion done;
        std::vector<uint8_t> control;  // setup packet and data stage
    };

    libusb_device_handle* Handle() {
        std::lock_guard lock(m_mutex);
        // Opens on first use; m_closed keeps a request that arrives after Detach from opening the
        // device again. With auto-detach on, claiming an interface takes it from a kernel driver
        // and releasing it hands it back.
        if (!m_handle && !m_closed && libusb_open(m_device, &m_handle) == 0)
            libusb_set_auto_detach_kernel_driver(m_handle, 1);
        return m_handle;
    }

    // Completes a URB on the calling thread. A negative status means nothing was moved, so the
    // length is set to zero; a success leaves it as it was. The URB is not touched after done,
    // which may reuse it.
    static void Finish(Urb& urb, const Completion& done, UsbdStatus status) {
        urb.status = status;
        if (status < 0) urb.bufferLength = 0;
        done(urb);
    }

    UsbdStatus SelectConfiguration(libusb_device_handle* handle, const Urb& urb) {
        std::lock_guard lock(m_mutex);
        // The old claim goes first, because the configuration cannot be changed while an interface
        // is claimed.
        if (m_claimed >= 0) libusb_release_interface(handle, m_claimed);
        m_claimed = -1;
        if (urb.configurationValue == 0) return usbd::kSuccess;  // de-configured
        int current = 0;
        // Setting the configuration that is already active would make the device reset its state,
        // so the call is made only when the value differs or cannot be read.
        if (libusb_get_configuration(handle, &current) == 0 && current != urb.configurationValue) {
            const int error = libusb_set_configuration(handle, urb.configurationValue);
            if (error) return FromLibusb(error);
        }
        const int error = libusb_claim_interface(handle, urb.interfaceNumber);
        if (error) return FromLibusb(error);
        m_claimed = urb.interfaceNumber;
        if (urb.alternateSetting) return FromLibusb(libusb_set_interface_alt_setting(handle, m_claimed, urb.alternateSetting));
        return usbd::kSuccess;
    }

    // Builds setup packet and data stage in one buffer, as libusb wants them. Outgoing data is
    // copied in here; incoming data is copied back to the URB's buffer in Completed.
    void SubmitControl(Urb& urb, Completion done, libusb_device_handle* handle, uint8_t requestType, uint8_t request, uint16_t value,
                       uint16_t index) {
        // The setup packet's length field has 16 bits: 65535 bytes still fit, while 65536 would be
        // sent as 0.
        if (urb.bufferLength > 0xFFFF) return Finish(urb, done, usbd::kInvalidParameter);
        auto pending = std::make_unique<Pending>(Pending{&urb, std::move(done), {}});
        pending->control.resize(LIBUSB_CONTROL_SETUP_SIZE + urb.bufferLength);
        libusb_fill_control_setup(pending->control.data(), requestType, request, value, index,
                                  static_cast<uint16_t>(urb.bufferLength));
        if (!(requestType & 0x80) && urb.bufferLength)
            std::memcpy(pending->control.data() + LIBUSB_CONTROL_SETUP_SIZE, urb.buffer, urb.bufferLength);
        libusb_transfer* transfer = libusb_alloc_transfer(0);
        // A timeout of 0 means none: the transfer ends by completing, failing or being cancelled.
        libusb_fill_control_transfer(transfer, handle, pending->control.data(), &LibusbLower::Completed, this, 0);
        Start(transfer, std::move(pending));
    }

    void SubmitPipe(Urb& urb, Completion done, libusb_device_handle* handle) {
        auto pending = std::make_unique<Pending>(Pending{&urb, std::move(done), {}});
        const uint8_t endpoint = EndpointOf(urb.pipeHandle);
        const int packets = static_cast<int>(urb.packets.size());
        libusb_transfer* transfer = libusb_alloc_transfer(packets);
        if (urb.function == UrbFunction::IsochTransfer) {
            libusb_fill_iso_transfer(transfer, handle, endpoint, urb.buffer, static_cast<int>(urb.bufferLength), packets,
                                     &LibusbLower::Completed, this, 0);
            // libusb lays the packets out back to back by these lengths: with 1024 bytes each,
            // packet 2 begins at byte 2048 of the buffer.
            for (int k = 0; k < packets; ++k) transfer->iso_packet_desc[k].length = urb.packets[k].length;
        } else {
            libusb_fill_bulk_transfer(transfer, handle, endpoint, urb.buffer, static_cast<int>(urb.bufferLength),
                                      &LibusbLower::Completed, this, 0);
        }
        Start(transfer, std::move(pending));
    }

    void Start(libusb_transfer* transfer, std::unique_ptr<Pending> pending) {
        Urb& urb = *pending->urb;
        // Both are taken out first because a failed submit erases the Pending that holds them, and
        // Finish still needs them.
        Completion done = pending->done;
        int error;
        {
            std::lock_guard lock(m_mutex);
            transfer->user_data = this;
            // Entered before the submit and under the same lock, so Completed finds the entry
            // however soon the transfer ends, and a cancel never meets a transfer not yet
            // submitted.
            m_pending[transfer] = std::move(pending);
            error = libusb_submit_transfer(transfer);
            if (error) m_pending.erase(transfer);
        }
        if (error) {
            libusb_free_transfer(transfer);
            Finish(urb, done, FromLibusb(error));
        }
    }

    void CancelEndpoint(uint8_t endpoint) {
        std::lock_guard lock(m_mutex);
        for (auto& [transfer, pending] : m_pending)
            if (transfer->endpoint == endpoint) libusb_cancel_transfer(transfer);
    }

    // Called by libusb from whichever thread handles its events. Writes the result into the URB,
    // then runs the completion without holding the mutex, so that the completion may submit again.
    static void LIBUSB_CALL Completed(libusb_transfer* transfer) {
        auto* self = static_cast<LibusbLower*>(transfer->user_data);
        std::unique_ptr<Pending> pending;
        {
            std::lock_guard lock(self->m_mutex);
            // Moving the value out leaves an empty entry under the key, which keeps m_pending from
            // being empty, and so Detach waiting, until the completion has returned.
            pending = std::move(self->m_pending[transfer]);
        }
        Urb& urb = *pending->urb;
        urb.status = FromTransferStatus(transfer->status);
        urb.bufferLength = static_cast<uint32_t>(transfer->actual_length);
        // Bit 7 of the request type marks a read. The actual length of a control transfer does not
        // count the setup packet, so it is the size of the data alone.
        if (transfer->type == LIBUSB_TRANSFER_TYPE_CONTROL && (pending->control[0] & 0x80))
            std::memcpy(urb.buffer, pending->control.data() + LIBUSB_CONTROL_SETUP_SIZE, urb.bufferLength);
        if (transfer->type == LIBUSB_TRANSFER_TYPE_ISOCHRONOUS) {
            // For isochronous transfers libusb reports lengths per packet only, so the total is
            // summed here: packets of 512, 0 and 300 bytes give 812. Each packet also keeps its
            // own status.
            urb.bufferLength = 0;
            for (size_t k = 0; k < urb.packets.size(); ++k) {
                const libusb_iso_packet_descriptor& packet = transfer->iso_packet_desc[k];
                urb.packets[k].length = packet.actual_length;
                urb.packets[k].status = FromTransferStatus(packet.status);
                urb.bufferLength += packet.actual_length;
            }
        }
        if (urb.status < 0 && transfer->type != LIBUSB_TRANSFER_TYPE_ISOCHRONOUS) urb.bufferLength = 0;
        pending->done(urb);
        libusb_free_transfer(transfer);
        std::lock_guard lock(self->m_mutex);
        self->m_pending.erase(transfer);
        if (self->m_pending.empty()) self->m_idle.notify_all();
    }

    libusb_device* m_device;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    libusb_device_handle* m_handle = nullptr;
    bool m_closed = false;
    int m_claimed = -1;
    std::map<libusb_transfer*, std::unique_ptr<Pending>> m_pending;
};

bool IsCamera(libusb_device* device) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != 0) return false;
    for (const UsbId& id : kCameraIds)
        if (descriptor.idVendor == id.vendor && descriptor.idProduct == id.product) return true;
    return false;
}

// Runs on the event thread, or inside the registration call for cameras already plugged in.
// Returning 0 keeps the callback registered.
int LIBUSB_CALL HotplugEvent(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* bus) {
    if (!IsCamera(device)) return 0;
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)
        static_cast<LibusbBus*>(bus)->Arrived(device);
    else
        static_cast<LibusbBus*>(bus)->Left(device);
    return 0;
}

}  // namespace

LibusbBus::LibusbBus(Driver& driver) : m_driver(driver) {
    if (libusb_init(&m_context) != 0) {
        m_context = nullptr;  // no USB here: no cameras
        return;
    }
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
        for (const UsbId& id : kCameraIds) {
            if (m_callbackCount == static_cast<int>(std::size(m_callbacks))) break;
            // The enumerate flag reports cameras already attached during this call, so no separate
            // scan is needed on this branch.
            libusb_hotplug_register_callback(
                m_context,
                static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                LIBUSB_HOTPLUG_ENUMERATE, id.vendor, id.product, LIBUSB_HOTPLUG_MATCH_ANY, HotplugEvent, this,
                &m_callbacks[m_callbackCount++]);
        }
    } else {
        // Without hot-plug support the devices are listed once, so only cameras present at this
        // moment are found. Freeing the list drops its references, and the LibusbLower objects
        // keep their own.
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(m_context, &list);
        for (ssize_t i = 0; i < count; ++i)
            if (IsCamera(list[i])) Arrived(list[i]);
        if (count >= 0) libusb_free_device_list(list, 1);
    }
    m_events = std::thread([this] {
        while (!__atomic_load_n(&m_quit, __ATOMIC_ACQUIRE)) libusb_handle_events_completed(m_context, &m_quit);
    });
}

// The order matters: no new events, then removals posted and dealt with, then the event thread
// stopped and joined, and the context released last.
LibusbBus::~LibusbBus() {
    if (!m_context) return;
    for (int i = 0; i < m_callbackCount; ++i) libusb_hotplug_deregister_callback(m_context, m_callbacks[i]);
    {
        std::lock_guard lock(m_mutex);
        for (uintptr_t key : m_present) m_driver.PostRemoval(key);
        m_present.clear();
    }
    m_driver.WaitPlugAndPlayIdle();  // the event thread still completes what the removals cancel
    __atomic_store_n(&m_quit, 1, __ATOMIC_RELEASE);
    // Wakes the thread if it is blocked waiting for events, so that it sees m_quit.
    libusb_interrupt_event_handler(m_context);
    m_events.join();
    libusb_exit(m_context);
}

void LibusbBus::Arrived(libusb_device* device) {
    std::lock_guard lock(m_mutex);
    // The device's address serves as the key. A device already present is not posted twice, and
    // posting under the lock keeps the driver's queue in the same order as the changes to
    // m_present.
    const auto key = reinterpret_cast<uintptr_t>(device);
    if (!m_present.insert(key).second) return;
    m_driver.PostArrival(key, std::make_shared<LibusbLower>(device));
}

void LibusbBus::Left(libusb_device* device) {
    std::lock_guard lock(m_mutex);
    const auto key = reinterpret_cast<uintptr_t>(device);
    if (m_present.erase(key)) m_driver.PostRemoval(key);
}

}  // namespace udrv
