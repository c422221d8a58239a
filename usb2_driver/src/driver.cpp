/*
 * Takes a camera from arrival to removal and carries callers' requests to it. Arrivals and
 * removals queue up for one thread, which gives each device a name slot, reads its descriptors,
 * selects a configuration and, at the end, drains and detaches it. Callers open a started device
 * by name and get a number as handle; their control codes then run in their own thread. m_pnpMutex
 * guards the queue, and m_namesMutex guards the names and handles. The device's remove lock joins
 * both sides: removal frees nothing until every holder has let go.
 */
#include "driver.h"

#include <cstring>
#include <vector>

#include "iso_stream.h"

namespace udrv {

// Adds a single character, so the name ends in a digit for indexes 0 to 9 only: index 3 gives the
// prefix followed by "3".
std::string DeviceName(int index) { return UDRV_DEVICE_NAME_PREFIX + std::string(1, static_cast<char>('0' + index)); }

// The completion writes to locals of this frame, so the function must not return before it has
// run. The mutex is free during Submit, which lets a completion run inside that call; the wait
// then finds done already set.
NtStatus SubmitUrbSync(DeviceExtension& device, Urb& urb) {
    std::mutex mutex;
    std::condition_variable doneSignal;
    bool done = false;
    device.lower->Submit(urb, [&](Urb&) {
        std::lock_guard lock(mutex);
        done = true;
        // Signalled with the lock held, so the waiter cannot return and destroy doneSignal while
        // notify_one still uses it.
        doneSignal.notify_one();
    });
    std::unique_lock lock(mutex);
    doneSignal.wait(lock, [&] { return done; });
    // Only negative values count as failure. A success leaves an earlier lastUsbdStatus in place.
    if (urb.status < 0) {
        device.lastUsbdStatus = urb.status;
        return kUnsuccessful;
    }
    return kSuccess;
}

uint32_t GetDescriptor(DeviceExtension& device, uint8_t type, uint8_t index, uint16_t languageId, uint8_t* buffer,
                       uint32_t length) {
    if (!buffer || length == 0) return 0;
    Urb urb;
    urb.function = UrbFunction::GetDescriptorFromDevice;
    urb.transferFlags = kTransferDirectionIn | kShortTransferOk;
    urb.descriptorType = type;
    urb.descriptorIndex = index;
    urb.languageId = languageId;
    urb.buffer = buffer;
    urb.bufferLength = std::min<uint32_t>(length, 0xFFFF);  // the setup packet's length is 16 bits
    // bufferLength is read again after completion, when it holds the bytes received rather than
    // the bytes asked for.
    return SubmitUrbSync(device, urb) == kSuccess ? urb.bufferLength : 0;
}

NtStatus PipeRequest(DeviceExtension& device, UrbFunction function, uint64_t pipeHandle) {
    Urb urb;
    urb.function = function;
    urb.pipeHandle = pipeHandle;
    return SubmitUrbSync(device, urb);
}

namespace {

// The length is little-endian: bytes 0x20, 0x01 give 0x0120, or 288. The caller must pass at least
// four bytes.
uint16_t TotalLength(const std::vector<uint8_t>& configuration) {
    return static_cast<uint16_t>(configuration[2] | configuration[3] << 8);
}

// Reads configuration descriptor 0 whole; empty when it cannot be had.
std::vector<uint8_t> ReadConfiguration(DeviceExtension& device, NtStatus* status) {
    std::vector<uint8_t> header(25);
    const uint32_t got = GetDescriptor(device, 2, 0, 0, header.data(), 9);
    // A total below 9 would not even cover the header, whose later bytes StartConfigure reads.
    if (got < 9 || TotalLength(header) < 9) {
        *status = kUnsuccessful;
        return {};
    }
    const uint16_t total = TotalLength(header);
    // The sum is made in unsigned int, so even a total of 65535 does not wrap. The spare bytes are
    // cut off again before the return.
    std::vector<uint8_t> whole(total + 16u);
    // A short second read is a failure, so a parser never meets zero filling in place of
    // descriptors.
    if (GetDescriptor(device, 2, 0, 0, whole.data(), total) < total) {
        *status = kUnsuccessful;
        return {};
    }
    whole.resize(total);
    *status = kSuccess;
    return whole;
}

// Runs the start in steps and leaves at the first failure. The interface is published last, so
// requests see none until the device has accepted the configuration.
NtStatus StartConfigure(DeviceExtension& device) {
    std::vector<uint8_t> descriptor(18);
    if (GetDescriptor(device, 1, 0, 0, descriptor.data(), 18) != 18) return kUnsuccessful;
    device.deviceDescriptor = std::move(descriptor);

    NtStatus status;
    const std::vector<uint8_t> configuration = ReadConfiguration(device, &status);
    if (status != kSuccess) return status;
    const auto first = FindInterfaceDescriptor(configuration.data(), configuration.size(), -1, -1);
    if (!first) return kUnsuccessful;  // nothing to serve

    Urb urb;
    urb.function = UrbFunction::SelectConfiguration;
    urb.configurationValue = configuration[5];
    // first is a byte offset into the configuration; in an interface descriptor, byte 2 is the
    // interface number and byte 3 the alternate setting.
    urb.interfaceNumber = configuration[*first + 2];
    urb.alternateSetting = configuration[*first + 3];
    status = SubmitUrbSync(device, urb);
    if (status != kSuccess) return status;
    device.SetInterface(std::make_shared<InterfaceInformation>(
        DescribeInterface(configuration.data(), configuration.size(), *first, 0xFFFFFFFFu)));
    return kSuccess;
}

}  // namespace

// The thread is the last member declared, so the mutex, signals, queue and flags it uses exist
// before it starts.
Driver::Driver() : m_pnpThread([this] { PlugAndPlayLoop(); }) {}

Driver::~Driver() {
    {
        std::lock_guard lock(m_pnpMutex);
        m_pnpQuit = true;
    }
    m_pnpWake.notify_all();
    m_pnpThread.join();
    // The references are copied so that removal runs without m_namesMutex, which
    // HandleRemoveDevice takes itself. They also keep each record alive once its name slot is
    // cleared.
    std::vector<std::shared_ptr<DeviceExtension>> present;
    {
        std::lock_guard lock(m_namesMutex);
        for (auto& device : m_names)
            if (device) present.push_back(device);
    }
    for (auto& device : present) DispatchPnp(*device, PnpMinor::Remove);
}

// lower must not be null, because a null pointer marks an event as a removal.
void Driver::PostArrival(uintptr_t key, std::shared_ptr<LowerUsb> lower) {
    std::lock_guard lock(m_pnpMutex);
    m_pnpQueue.push_back(PnpEvent{key, std::move(lower)});
    m_pnpWake.notify_all();
}

void Driver::PostRemoval(uintptr_t key) {
    std::lock_guard lock(m_pnpMutex);
    m_pnpQueue.push_back(PnpEvent{key, nullptr});
    m_pnpWake.notify_all();
}

void Driver::WaitPlugAndPlayIdle() {
    std::unique_lock lock(m_pnpMutex);
    // An empty queue is not enough, since the loop takes an event out before handling it. Called
    // on the Plug and Play thread itself, this would wait for its own event to end.
    m_pnpIdle.wait(lock, [&] { return m_pnpQuit || (m_pnpQueue.empty() && !m_pnpBusy); });
}

void Driver::PlugAndPlayLoop() {
    std::unique_lock lock(m_pnpMutex);
    for (;;) {
        m_pnpWake.wait(lock, [&] { return m_pnpQuit || !m_pnpQueue.empty(); });
        if (m_pnpQuit) break;
        PnpEvent event = std::move(m_pnpQueue.front());
        m_pnpQueue.pop_front();
        // Set before the lock is dropped, so no waiter sees an empty queue while an event is in
        // hand. Handling without the lock lets hot-plug sources go on posting.
        m_pnpBusy = true;
        lock.unlock();
        Handle(event);
        lock.lock();
        m_pnpBusy = false;
        m_pnpIdle.notify_all();
    }
    m_pnpIdle.notify_all();
}

void Driver::Handle(PnpEvent& event) {
    if (event.lower) {
        NtStatus status;
        auto device = AddDevice(event.lower, &status);
        if (!device) {
            // No name was free. The key is not recorded, so its later removal event finds nothing
            // and is ignored.
            event.lower->Detach();
            return;
        }
        // Recorded before the start, whose result is not looked at: a camera that fails to start
        // keeps its name, is refused by Open, and can still be removed.
        m_plugged[event.key] = device;
        DispatchPnp(*device, PnpMinor::Start);
        return;
    }
    auto found = m_plugged.find(event.key);
    if (found == m_plugged.end()) return;
    DispatchPnp(*found->second, PnpMinor::Remove);
    // Erased only after the removal, because this entry may hold the last reference to the record
    // in use.
    m_plugged.erase(found);
}

std::shared_ptr<DeviceExtension> Driver::AddDevice(std::shared_ptr<LowerUsb> lower, NtStatus* status) {
    std::lock_guard lock(m_namesMutex);
    for (int index = 0; index < UDRV_MAX_DEVICES; ++index) {
        // The lowest free slot wins: with 0 and 2 taken, the new device becomes 1.
        if (m_names[index]) continue;
        m_names[index] = std::make_shared<DeviceExtension>(std::move(lower), index);
        *status = kSuccess;
        return m_names[index];
    }
    *status = UDRV_STATUS_OBJECT_NAME_COLLISION;  // what creating the last name gave
    return nullptr;
}

NtStatus Driver::DispatchPnp(DeviceExtension& device, PnpMinor minor) {
    if (!device.removeLock.Acquire()) return kDeletePending;
    NtStatus status = kSuccess;
    switch (minor) {
    case PnpMinor::Start:
        status = StartConfigure(device);
        if (status == kSuccess) device.started = true;
        break;
    case PnpMinor::Stop: {
        // De-configure while the device below is still ours to talk to; the
        // flags and the kept interface stay as they are.
        Urb urb;
        urb.function = UrbFunction::SelectConfiguration;
        urb.configurationValue = 0;
        SubmitUrbSync(device, urb);
        break;
    }
    case PnpMinor::Remove:
        HandleRemoveDevice(device);
        // Returns without Release, since ReleaseAndWait has already given back this request's
        // count.
        return kSuccess;
    }
    device.removeLock.Release();
    return status;
}

// The order matters: first refuse new requests, then tell the stream not to resubmit, then abort
// the pipes so that pending transfers end, and only then wait.
void Driver::HandleRemoveDevice(DeviceExtension& device) {
    device.removeLock.BeginRemove();
    device.streamStop = true;
    if (auto info = device.Interface())
        for (const UdrvPipeInformation& pipe : info->pipes) PipeRequest(device, UrbFunction::AbortPipe, pipe.pipeHandle);
    // With a stream running the count is 3: the device, this removal and the stream. Taking off 2
    // leaves 1, and the stream's last completion brings it to 0.
    device.removeLock.ReleaseAndWait();
    device.deviceDescriptor.clear();
    device.SetInterface(nullptr);
    {
        std::lock_guard lock(m_namesMutex);
        // This may drop the slot's reference, so the caller of DispatchPnp must hold one of its
        // own.
        if (m_names[device.index].get() == &device) m_names[device.index].reset();
    }
    device.lower->Detach();
    device.lower.reset();  // nothing reaches it any more: the lock refuses every request
}

NtStatus Driver::Open(const char* name, UDRV_HANDLE* handle) {
    if (!name || !handle) return kInvalidParameter;
    *handle = nullptr;
    std::lock_guard lock(m_namesMutex);
    for (auto& device : m_names) {
        if (!device || DeviceName(device->index) != name) continue;
        if (!device->started) return kUnsuccessful;
        // Handles run 0x10, 0x14, 0x18 and are not handed out again after Close, so a stale one
        // does not reach a newer open.
        const uintptr_t id = m_nextHandle;
        m_nextHandle += 4;
        // The handle shares ownership: the record outlives the camera's removal until the handle
        // is closed.
        m_handles[id] = device;
        *handle = reinterpret_cast<UDRV_HANDLE>(id);
        return kSuccess;
    }
    return UDRV_STATUS_OBJECT_NAME_NOT_FOUND;
}

NtStatus Driver::Close(UDRV_HANDLE handle) {
    std::lock_guard lock(m_namesMutex);
    return m_handles.erase(reinterpret_cast<uintptr_t>(handle)) ? kSuccess : UDRV_STATUS_INVALID_HANDLE;
}

NtStatus Driver::DeviceIoControl(UDRV_HANDLE handle, uint32_t code, const void* in, uint32_t inLength, void* out,
                                 uint32_t outLength, uint32_t* bytesReturned) {
    if (bytesReturned) *bytesReturned = 0;
    std::shared_ptr<DeviceExtension> device;
    {
        std::lock_guard lock(m_namesMutex);
        auto found = m_handles.find(reinterpret_cast<uintptr_t>(handle));
        if (found == m_handles.end()) return UDRV_STATUS_INVALID_HANDLE;
        // With its own reference, the request runs outside the lock, and a Close from another
        // thread cannot free the record under it.
        device = found->second;
    }
    if ((!in && inLength) || (!out && outLength)) return kInvalidParameter;
    // The input is the driver's own copy, so an output buffer that overlaps
    // it cannot change a request half-way.
    const auto* bytes = static_cast<const uint8_t*>(in);
    const std::vector<uint8_t> input(bytes, bytes + inLength);
    uint32_t information = 0;
    const NtStatus status = DispatchDeviceControl(*device, code, input.data(), inLength,
                                                  static_cast<uint8_t*>(out), outLength, &information);
    // Reported for failures too; the early returns above leave it at 0.
    if (bytesReturned) *bytesReturned = information;
    return status;
}

}  // namespace udrv
