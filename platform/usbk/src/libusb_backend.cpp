// The libusb-1.0 back end for real devices. Completions arrive on an event
// thread of its own; reads go through a transfer window that keeps the bytes
// in flight below the kernel's usbfs memory limit.
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "usbk/backend.h"
#include "transfer_window.h"

namespace usbk {

namespace {

// Several libusb codes fold into one here: a device that may not be opened for lack of rights
// reports ERROR_BUSY just like one claimed elsewhere, and codes without a case, such as a stalled
// pipe, become ERROR_GEN_FAILURE.
uint32_t MapError(int code) {
    switch (code) {
    case LIBUSB_ERROR_TIMEOUT: return ERROR_SEM_TIMEOUT;
    case LIBUSB_ERROR_NO_DEVICE: return ERROR_DEVICE_NOT_CONNECTED;
    case LIBUSB_ERROR_BUSY:
    case LIBUSB_ERROR_ACCESS: return ERROR_BUSY;
    case LIBUSB_ERROR_NO_MEM: return ERROR_NOT_ENOUGH_MEMORY;
    case LIBUSB_ERROR_INVALID_PARAM: return ERROR_INVALID_PARAMETER;
    default: return ERROR_GEN_FAILURE;
    }
}

// The counterpart of MapError for transfers that did reach the bus. A cancelled one becomes
// ERROR_OPERATION_ABORTED; stall, overflow and other bus errors share ERROR_GEN_FAILURE.
uint32_t MapStatus(libusb_transfer_status status) {
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return 0;
    case LIBUSB_TRANSFER_TIMED_OUT: return ERROR_SEM_TIMEOUT;
    case LIBUSB_TRANSFER_CANCELLED: return ERROR_OPERATION_ABORTED;
    case LIBUSB_TRANSFER_NO_DEVICE: return ERROR_DEVICE_NOT_CONNECTED;
    default: return ERROR_GEN_FAILURE;
    }
}

bool Fail(uint32_t error) {
    SetLastError(error);
    return false;
}

// Half of the kernel's limit for memory of transfers in flight, shared by
// every program on the machine; 0 there means no limit.
size_t WindowBytes() {
    std::ifstream file("/sys/module/usbcore/parameters/usbfs_memory_mb");
    // Used when the file cannot be opened.
    long megabytes = 16;
    if (file) file >> megabytes;
    if (megabytes <= 0) return size_t(64) << 20;
    // Shifting by 19 rather than 20 turns megabytes into half as many bytes: 16 gives 8 MiB. The
    // floor of 1 MiB takes effect for a limit of 1, which would otherwise give 512 KiB.
    return std::max<size_t>(size_t(megabytes) << 19, 1 << 20);
}

// Owns the one libusb context of the process and the thread that drives its events. It is built on
// first use; when libusb_init fails, ctx() stays null and no thread runs, so callers must check
// it.
class Context {
public:
    static Context& Get() {
        static Context context;
        return context;
    }
    libusb_context* ctx() const { return m_ctx; }

    ~Context() {
        // Without a context no thread was started, and joining it would throw.
        if (!m_ctx) return;
        m_stop = true;
        // Wakes the event thread so that it sees m_stop at once. The join must come before
        // libusb_exit, because the thread uses the context until its loop ends.
        libusb_interrupt_event_handler(m_ctx);
        m_events.join();
        libusb_exit(m_ctx);
    }

private:
    Context() {
        if (libusb_init(&m_ctx) != 0) {
            m_ctx = nullptr;
            return;
        }
        // Asynchronous transfers complete only while some thread handles events, so reads depend
        // on this loop. The time-out of 100 ms bounds how long a turn can go without looking at
        // m_stop.
        m_events = std::thread([this] {
            while (!m_stop) {
                timeval tv{0, 100000};
                libusb_handle_events_timeout_completed(m_ctx, &tv, nullptr);
            }
        });
    }
    libusb_context* m_ctx = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_events;
};

// Fills the record without opening the device. InstanceID is built from the port path and so
// survives a replug into the same port, while DevicePath carries the address, which changes.
void DescribeDevice(libusb_device* device, const libusb_device_descriptor& d, KLST_DEVINFO& info) {
    info = KLST_DEVINFO{};
    info.Vid = d.idVendor;
    info.Pid = d.idProduct;
    info.DriverID = KUSB_DRVID_LIBUSBK;
    info.BusNumber = libusb_get_bus_number(device);
    info.DeviceAddress = libusb_get_device_address(device);
    std::snprintf(info.Service, sizeof info.Service, "usbfs");
    uint8_t ports[8];
    int depth = libusb_get_port_numbers(device, ports, 8);
    std::string path = std::to_string(info.BusNumber) + "-";
    // Joins the port numbers with dots: bus 1 with ports 4 and 2 gives 1-4.2. A depth of zero or a
    // negative error code adds nothing and leaves 1-.
    for (int i = 0; i < depth; ++i) path += (i ? "." : "") + std::to_string(ports[i]);
    std::snprintf(info.InstanceID, sizeof info.InstanceID, "USB\\VID_%04X&PID_%04X\\%s", d.idVendor, d.idProduct,
                  path.c_str());
    std::snprintf(info.DevicePath, sizeof info.DevicePath, "/dev/bus/usb/%03d/%03d", info.BusNumber,
                  info.DeviceAddress);
}

// One open device. m_mutex guards the window and the transfer map; the window calls back into
// SubmitPiece and CancelPiece with that mutex already held, so these must not lock it again.
// Completing a read takes the item's mutex while m_mutex is held, so no caller may enter
// SubmitRead or CancelRead holding an item's mutex.
class LibusbConnection final : public Connection, private TransferWindow::Bus {
public:
    explicit LibusbConnection(libusb_device_handle* handle) : m_handle(handle), m_window(*this, WindowBytes()) {}

    ~LibusbConnection() override {
        std::unique_lock lock(m_mutex);
        m_window.CancelAll();
        // Waiting gives up m_mutex, which Done needs to report the cancelled pieces. The handle
        // may be closed only after the last of them, since transfers in flight still refer to it
        // and to this object.
        m_idle.wait(lock, [&] { return m_window.Idle(); });
        lock.unlock();
        for (uint8_t number : m_claimed) libusb_release_interface(m_handle, number);
        libusb_close(m_handle);
    }

    bool GetDescriptor(uint8_t type, uint8_t index, uint16_t lang, uint8_t* buffer, uint32_t size,
                       uint32_t* length) override {
        // String descriptors take their own call because libusb_get_descriptor has no language
        // parameter; for other types lang is ignored.
        int got = type == LIBUSB_DT_STRING
                      ? libusb_get_string_descriptor(m_handle, index, lang, buffer, static_cast<int>(size))
                      : libusb_get_descriptor(m_handle, type, index, buffer, static_cast<int>(size));
        if (got < 0) return Fail(MapError(got));
        *length = static_cast<uint32_t>(got);
        return true;
    }
    bool ControlTransfer(const WINUSB_SETUP_PACKET& s, uint8_t* buffer, uint32_t size, uint32_t* length) override {
        // The smaller of the two lengths goes to the device, so a setup packet asking for 64 bytes
        // with a buffer of 18 transfers at most 18. The transfer is given up after 5000 ms,
        // whatever the pipe policies say.
        int got = libusb_control_transfer(m_handle, s.RequestType, s.Request, s.Value, s.Index, buffer,
                                          static_cast<uint16_t>(std::min<uint32_t>(size, s.Length)), 5000);
        if (got < 0) return Fail(MapError(got));
        *length = static_cast<uint32_t>(got);
        return true;
    }
    bool ClaimInterface(uint8_t number) override {
        int rc = libusb_claim_interface(m_handle, number);
        if (rc != 0) return Fail(MapError(rc));
        // Recorded only after a successful claim, because the destructor releases what is in this
        // set.
        std::lock_guard lock(m_mutex);
        m_claimed.insert(number);
        return true;
    }
    bool ReleaseInterface(uint8_t number) override {
        {
            // Forgotten before the release is tried, so the destructor does not try again even if
            // this one fails.
            std::lock_guard lock(m_mutex);
            m_claimed.erase(number);
        }
        int rc = libusb_release_interface(m_handle, number);
        return rc == 0 ? true : Fail(MapError(rc));
    }
    bool ResetPipe(uint8_t pipe) override {
        int rc = libusb_clear_halt(m_handle, pipe);
        return rc == 0 ? true : Fail(MapError(rc));
    }
    bool FlushPipe(uint8_t) override { return true; }  // usbfs keeps no data of its own
    bool Write(uint8_t pipe, const uint8_t* buffer, uint32_t length, uint32_t* transferred,
               uint32_t timeoutMs) override {
        // Starts at zero and is passed on even when the transfer fails, so a write that timed out
        // half way still reports the bytes that went out.
        int count = 0;
        int rc = libusb_bulk_transfer(m_handle, pipe, const_cast<uint8_t*>(buffer), static_cast<int>(length), &count,
                                      timeoutMs);
        *transferred = static_cast<uint32_t>(count);
        return rc == 0 ? true : Fail(MapError(rc));
    }
    bool SubmitRead(uint8_t pipe, uint8_t* buffer, uint32_t length, uint32_t timeoutMs, KOVL_ITEM* item) override {
        // Add may complete this read, or others, on the calling thread before it returns, for
        // instance when submission fails.
        std::lock_guard lock(m_mutex);
        m_window.Add(item, pipe, buffer, length, timeoutMs);  // a read the kernel refuses completes with its error
        return true;
    }
    void CancelRead(KOVL_ITEM* item) override {
        // A read that is still waiting completes inside this call; one with a piece in flight
        // completes later, from Done. An item with no queued read is ignored.
        std::lock_guard lock(m_mutex);
        m_window.Cancel(item);
    }
    bool ResetDevice() override {
        int rc = libusb_reset_device(m_handle);
        return rc == 0 ? true : Fail(MapError(rc));
    }

private:
    // Travels in the transfer's user_data to lead Done back to the connection and the read. It is
    // freed by Done, or by SubmitPiece when the submission fails and Done will not run.
    struct Pending {
        LibusbConnection* self;
        const void* tag;
    };

    // Runs under m_mutex. The time-out applies to this piece alone, so a read sent in three pieces
    // may take up to three times as long.
    uint32_t SubmitPiece(uint8_t pipe, uint8_t* data, uint32_t length, uint32_t timeoutMs, const void* tag) override {
        libusb_transfer* transfer = libusb_alloc_transfer(0);
        if (!transfer) return ERROR_NOT_ENOUGH_MEMORY;
        libusb_fill_bulk_transfer(transfer, m_handle, pipe, data, static_cast<int>(length), &LibusbConnection::Done,
                                  new Pending{this, tag}, timeoutMs);
        int rc = libusb_submit_transfer(transfer);
        if (rc != 0) {
            delete static_cast<Pending*>(transfer->user_data);
            libusb_free_transfer(transfer);
            return MapError(rc);
        }
        // Recording the transfer after its submission is early enough: Done waits for m_mutex,
        // which the caller still holds.
        m_transfers[tag] = transfer;
        return 0;
    }
    void CancelPiece(const void* tag) override {
        auto found = m_transfers.find(tag);
        // Only requests the cancellation; the outcome, which may still be a normal completion,
        // arrives through Done.
        if (found != m_transfers.end()) libusb_cancel_transfer(found->second);
    }

    // Called by libusb on the thread that handles events, which may also be one inside a
    // synchronous libusb call. What is needed from the transfer is copied out before it is freed.
    static void LIBUSB_CALL Done(libusb_transfer* transfer) {
        auto* pending = static_cast<Pending*>(transfer->user_data);
        LibusbConnection* self = pending->self;
        const void* tag = pending->tag;
        delete pending;
        const uint32_t actual = static_cast<uint32_t>(transfer->actual_length);
        const uint32_t error = MapStatus(transfer->status);
        std::lock_guard lock(self->m_mutex);
        // Freed only once out of the map: a cancel finds it there under the same lock.
        self->m_transfers.erase(tag);
        libusb_free_transfer(transfer);
        // The tag has to be out of the map by now: this call may submit the next piece of the same
        // read under the same tag, and erasing afterwards would lose the new transfer.
        self->m_window.PieceDone(tag, actual, error);
        // Tested after PieceDone, which may have put more pieces on the bus.
        if (self->m_window.Idle()) self->m_idle.notify_all();
    }

    libusb_device_handle* m_handle;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    TransferWindow m_window;
    // Transfers in flight by tag; a read has at most one piece out, so its tag is unique here.
    std::map<const void*, libusb_transfer*> m_transfers;
    std::set<uint8_t> m_claimed;
};

class LibusbBackendImpl final : public BackendImpl {
public:
    bool Enumerate(std::vector<KLST_DEVINFO>& devices) override {
        libusb_context* ctx = Context::Get().ctx();
        if (!ctx) return Fail(ERROR_DEVICE_NOT_CONNECTED);
        libusb_device** list = nullptr;
        ssize_t count = libusb_get_device_list(ctx, &list);
        if (count < 0) return Fail(MapError(static_cast<int>(count)));
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor d;
            // A device whose descriptor cannot be read is left out and does not fail the list.
            if (libusb_get_device_descriptor(list[i], &d) != 0) continue;
            KLST_DEVINFO info;
            DescribeDevice(list[i], d, info);
            devices.push_back(info);
        }
        // The 1 also drops the list's reference to each device.
        libusb_free_device_list(list, 1);
        return true;
    }

    // Finds the device by bus number and address alone. One replugged since it was listed normally
    // has a new address, so its old record no longer matches and yields
    // ERROR_DEVICE_NOT_CONNECTED.
    std::unique_ptr<Connection> Open(const KLST_DEVINFO& wanted) override {
        libusb_context* ctx = Context::Get().ctx();
        if (!ctx) {
            SetLastError(ERROR_DEVICE_NOT_CONNECTED);
            return nullptr;
        }
        libusb_device** list = nullptr;
        ssize_t count = libusb_get_device_list(ctx, &list);
        libusb_device_handle* handle = nullptr;
        // Stands when nothing matches and also when the list could not be fetched, as the loop
        // then does not run.
        int rc = LIBUSB_ERROR_NO_DEVICE;
        for (ssize_t i = 0; i < count; ++i) {
            if (libusb_get_bus_number(list[i]) == wanted.BusNumber &&
                libusb_get_device_address(list[i]) == wanted.DeviceAddress) {
                rc = libusb_open(list[i], &handle);
                break;
            }
        }
        // The list can go before the handle is used, because an open handle keeps its own
        // reference to the device.
        if (count >= 0) libusb_free_device_list(list, 1);
        if (rc != 0) {
            SetLastError(MapError(rc));
            return nullptr;
        }
        // Lets libusb detach a kernel driver when an interface is claimed and attach it again on
        // release. The result is ignored, as not every platform supports this.
        libusb_set_auto_detach_kernel_driver(handle, 1);
        return std::make_unique<LibusbConnection>(handle);
    }
};

}  // namespace

BackendImpl& LibusbBackend() {
    static LibusbBackendImpl backend;
    return backend;
}

}  // namespace usbk
