// One camera's device record: what the driver keeps from arrival to removal.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "urb.h"
#include "usbd.h"

namespace udrv {

class IsoStream;

// Counts the requests inside the device; a removal refuses new ones and waits
// for those admitted to leave. Starts at 1, the device's own count.
class RemoveLock {
public:
    bool Acquire() {
        std::lock_guard lock(m_mutex);
        if (m_removing) return false;
        ++m_pending;
        return true;
    }
    void Release() {
        std::lock_guard lock(m_mutex);
        if (--m_pending == 0) m_empty.notify_all();
    }
    void BeginRemove() {
        std::lock_guard lock(m_mutex);
        m_removing = true;
    }
    bool Removing() const {
        std::lock_guard lock(m_mutex);
        return m_removing;
    }
    // Gives back the removal's own request and the initial count, then waits
    // until every admitted request has left.
    void ReleaseAndWait() {
        std::unique_lock lock(m_mutex);
        m_pending -= 2;
        m_empty.wait(lock, [&] { return m_pending <= 0; });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_empty;
    int m_pending = 1;
    bool m_removing = false;
};

struct DeviceExtension {
    explicit DeviceExtension(std::shared_ptr<LowerUsb> lowerDevice, int nameIndex)
        : lower(std::move(lowerDevice)), index(nameIndex) {}

    std::shared_ptr<LowerUsb> lower;
    const int index;
    std::atomic<bool> started{false};
    std::atomic<int32_t> lastUsbdStatus{0};
    std::atomic<bool> streamStop{false};
    RemoveLock removeLock;

    std::vector<uint8_t> deviceDescriptor;  // written by START and removal only

    // Readers take a snapshot: a new alternate setting never frees what a
    // running request still reads.
    std::shared_ptr<const InterfaceInformation> Interface() const {
        std::lock_guard lock(m_mutex);
        return m_interface;
    }
    void SetInterface(std::shared_ptr<const InterfaceInformation> info) {
        std::lock_guard lock(m_mutex);
        m_interface = std::move(info);
    }

    std::shared_ptr<IsoStream> Stream() const {
        std::lock_guard lock(m_mutex);
        return m_stream;
    }
    // Installs a stream unless one still runs or winds down.
    bool InstallStream(std::shared_ptr<IsoStream> stream) {
        std::lock_guard lock(m_mutex);
        if (m_stream) return false;
        m_stream = std::move(stream);
        return true;
    }
    void ClearStream(const IsoStream* stream) {
        std::lock_guard lock(m_mutex);
        if (m_stream.get() == stream) m_stream.reset();
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const InterfaceInformation> m_interface;
    std::shared_ptr<IsoStream> m_stream;
};

std::string DeviceName(int index);

// Submits a URB and waits for it without a time-out. A failed URB leaves its
// status as the device's last USBD status and gives STATUS_UNSUCCESSFUL.
NtStatus SubmitUrbSync(DeviceExtension& device, Urb& urb);

// Reads a descriptor; the bytes that came back, 0 after any failure.
uint32_t GetDescriptor(DeviceExtension& device, uint8_t type, uint8_t index, uint16_t languageId, uint8_t* buffer,
                       uint32_t length);

NtStatus PipeRequest(DeviceExtension& device, UrbFunction function, uint64_t pipeHandle);

}  // namespace udrv
