// The library's system, interface and device objects and the pieces they share.
#pragma once

#include "GenTL/GenTL.h"
#include "corvid/CorvidLib.h"
#include "description.h"
#include "failure_reason.h"
#include "device_options.h"
#include "event_relay.h"
#include "gev_connection.h"
#include "interface_registers.h"
#include "pelorn/Pelorn40.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace pelorn {

// Copies a text and its terminator into a caller's buffer; -1016 when it does not fit.
int32_t CopyText(const std::string& text, void* buffer, size_t* size);
int32_t CopyValue(const void* value, size_t width, void* buffer, size_t* size);
inline int32_t Put64(uint64_t value, void* buffer, size_t* size) { return CopyValue(&value, sizeof value, buffer, size); }
inline int32_t Put32(uint32_t value, void* buffer, size_t* size) { return CopyValue(&value, sizeof value, buffer, size); }

// What a camera's info items say, the same items on every transport.
struct DeviceFacts {
    std::string version, vendor, model, serialNumber, tlType, custom1003, custom1004, userDefinedName;
    uint32_t accessStatus = DEVICE_ACCESS_STATUS_NOACCESS;
};
// Answers the info items of a camera's facts; -1 when the item is not one of them.
int32_t AnswerFactItem(const DeviceFacts& facts, int32_t item, void* buffer, size_t* size);

struct InterfaceKind {
    const char* name;
    const char* prefix;
    const char* tlType;
};
extern const InterfaceKind kInterfaceKinds[3];

// Registers, description URL and info texts common to every interface.
class InterfaceBase : public PelornInterface {
public:
    InterfaceBase(const InterfaceKind& kind, const std::string& description, ForceIpSender sender)
        : m_kind(kind), m_registers(description, std::move(sender)) {}
    virtual ~InterfaceBase() = default;

    int32_t ScanDevices(uint32_t* count, uint32_t timeoutMs) override;
    int32_t GetScannedDeviceID(uint32_t index, char* buffer, size_t* size) override;
    int32_t QueryDevice(const char* id, PelornDevice** device) override;
    int32_t ConnectDevice(const char* id, PelornDevice** device) override;
    int32_t WriteInterfaceRegisters(uint64_t address, const void* buffer, size_t* size) override;
    int32_t ReadInterfaceRegisters(uint64_t address, void* buffer, size_t* size) override;
    int32_t CloseInterface() override;

protected:
    const InterfaceKind& m_kind;
    InterfaceRegisters m_registers;
    std::atomic<uint32_t> m_droppedAnswers{0};
};

// The cameras of an interface's last scan, by ID.
template <class Entry>
class ScannedDevices {
public:
    void Replace(std::vector<Entry> entries, uint32_t* count) {
        std::lock_guard lock(m_mutex);
        m_entries = std::move(entries);
        if (count) *count = uint32_t(m_entries.size());
    }
    int32_t IdAt(uint32_t index, char* buffer, size_t* size) {
        std::lock_guard lock(m_mutex);
        if (index >= m_entries.size()) return GC_ERR_INVALID_INDEX;
        return CopyText(m_entries[index].id, buffer, size);
    }
    bool Find(const char* id, Entry* entry) {
        if (!id) return false;
        std::lock_guard lock(m_mutex);
        for (const auto& e : m_entries)
            if (e.id == id) {
                *entry = e;
                return true;
            }
        return false;
    }

private:
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

// A listed camera, for its info items only: nothing is sent to it. An Entry
// is {id, record} and tells its DeviceFacts.
template <class Entry>
class QueriedDevice final : public PelornDevice {
public:
    explicit QueriedDevice(Entry entry) : m_entry(std::move(entry)) {}
    int32_t GetNumStreams(uint32_t*) override { return GC_ERR_NOT_AVAILABLE; }
    int32_t OpenStream(uint32_t, PelornStream**) override { return GC_ERR_NOT_AVAILABLE; }
    int32_t WriteDeviceRegisters(uint64_t, const void*, size_t*) override { return GC_ERR_ACCESS_DENIED; }
    int32_t ReadDeviceRegisters(uint64_t, void*, size_t*) override { return GC_ERR_ACCESS_DENIED; }
    int32_t GetDeviceInfoItem(int32_t item, void* buffer, size_t* size) override {
        const int32_t r = AnswerFactItem(m_entry.Facts(), item, buffer, size);
        return r == -1 ? GC_ERR_NOT_AVAILABLE : r;
    }
    int32_t SetDeviceEventCallback(PelornDeviceEventCallback, void*) override { return GC_ERR_NOT_AVAILABLE; }
    int32_t CloseDevice() override {
        delete this;
        return GC_ERR_SUCCESS;
    }

    // QueryDevice of an interface: the scanned camera with that ID.
    static int32_t Query(ScannedDevices<Entry>& scanned, const char* id, PelornDevice** device) {
        Entry entry;
        if (!device || !scanned.Find(id, &entry)) return GC_ERR_INVALID_PARAMETER;
        *device = new (std::nothrow) QueriedDevice(std::move(entry));
        return *device ? GC_ERR_SUCCESS : GC_ERR_OUT_OF_MEMORY;
    }

private:
    Entry m_entry;
};

// An interface whose scan lists cameras by ID; the kind fills in the scan
// and opens a listed camera, queries are answered from the list.
template <class Entry>
class ScanningInterface : public InterfaceBase {
public:
    using InterfaceBase::InterfaceBase;
    int32_t GetScannedDeviceID(uint32_t index, char* buffer, size_t* size) override {
        return m_scanned.IdAt(index, buffer, size);
    }
    int32_t QueryDevice(const char* id, PelornDevice** device) override {
        return QueriedDevice<Entry>::Query(m_scanned, id, device);
    }
    int32_t ConnectDevice(const char* id, PelornDevice** device) final {
        ClearFailureReason();  // a refused open gives its own reason, or none
        Entry entry;
        if (!device || !m_scanned.Find(id, &entry)) return GC_ERR_INVALID_PARAMETER;
        return Connect(std::move(entry), device);
    }

protected:
    // Opens a camera of the last scan; a GenTL code, or another result of ConnectDevice.
    virtual int32_t Connect(Entry entry, PelornDevice** device) = 0;
    ScannedDevices<Entry> m_scanned;
};

// What opened cameras of every kind share: the device-option block and the
// description window in front of the camera's own registers, the info items,
// the event relay and the closing. The kind adds its streams, what its
// closing ends and the transport the options act on.
template <class Entry, class Connection>
class OpenedDevice : public PelornDevice, protected OptionTarget {
public:
    int32_t OpenStream(uint32_t index, PelornStream** stream) final {
        if (!stream || index != 0) return GC_ERR_INVALID_INDEX;  // the library serves the first stream
        return OpenFirstStream(stream);
    }
    int32_t ReadDeviceRegisters(uint64_t address, void* buffer, size_t* size) override {
        if (!size || !buffer) return GC_ERR_INVALID_PARAMETER;
        if (DeviceOptions::Covers(address, *size)) return m_options->Read(address, buffer, *size);
        if (TouchesDescriptionWindow(address, *size))
            return ReadDescriptionWindow(m_description, address, buffer, *size);
        return m_connection->Read(address, buffer, *size);
    }
    int32_t WriteDeviceRegisters(uint64_t address, const void* buffer, size_t* size) override {
        if (!size || !buffer) return GC_ERR_INVALID_PARAMETER;
        if (DeviceOptions::Covers(address, *size)) return m_options->Write(address, buffer, *size);
        if (TouchesDescriptionWindow(address, *size)) return GC_ERR_ACCESS_DENIED;
        return m_connection->Write(address, buffer, *size);
    }
    int32_t GetDeviceInfoItem(int32_t item, void* buffer, size_t* size) override {
        if (item == kItemDescriptionUrl)
            return CopyText(FormatLocalUrl(m_file, kDescriptionWindow, m_description.size()), buffer, size);
        if (item == kItemTimestampFrequency) {
            uint64_t frequency = 0;
            if (int32_t r = TimestampFrequency(&frequency); r != GC_ERR_SUCCESS) return r;
            return Put64(frequency, buffer, size);
        }
        const int32_t r = AnswerFactItem(m_entry.Facts(), item, buffer, size);
        return r == -1 ? GC_ERR_NOT_AVAILABLE : r;
    }
    int32_t SetDeviceEventCallback(PelornDeviceEventCallback callback, void* context) override {
        m_events->SetCallback(callback, context);
        return GC_ERR_SUCCESS;
    }
    int32_t CloseDevice() final {
        m_events->SetCallback(nullptr, nullptr);
        Closing();
        delete this;
        return GC_ERR_SUCCESS;
    }

protected:
    OpenedDevice(Entry entry, std::shared_ptr<Connection> connection, std::string file, std::string description,
                 OptionValues options, OptionTransport transport)
        : m_entry(std::move(entry)),
          m_connection(std::move(connection)),
          m_file(std::move(file)),
          m_description(std::move(description)),
          m_options(std::make_shared<DeviceOptions>(static_cast<OptionTarget&>(*this), options, transport)),
          m_events(std::make_shared<EventRelay>()),
          m_streaming(std::make_shared<std::atomic<int>>(0)) {}
    virtual ~OpenedDevice() = default;

    virtual int32_t OpenFirstStream(PelornStream** stream) = 0;
    // Ticks per second of the timestamps in the camera's image leaders.
    virtual int32_t TimestampFrequency(uint64_t*) { return GC_ERR_NOT_AVAILABLE; }
    // Ends what the kind runs for the camera, after the consumer's callback is gone.
    virtual void Closing() = 0;

    // Options a transport has no such setting for.
    int32_t ApplyPacketResend(bool) override { return GC_ERR_NOT_IMPLEMENTED; }
    int32_t FindMaxPacketSize(uint32_t*) override { return GC_ERR_NOT_IMPLEMENTED; }
    bool Streaming() override { return m_streaming->load() > 0; }

    const Entry m_entry;
    const std::shared_ptr<Connection> m_connection;
    const std::string m_file;
    const std::string m_description;
    const std::shared_ptr<DeviceOptions> m_options;
    const std::shared_ptr<EventRelay> m_events;
    const std::shared_ptr<std::atomic<int>> m_streaming;
};

// A camera as discovery saw it.
struct GigEDeviceEntry {
    std::string id;
    GevDeviceRecord record{};
    DeviceFacts Facts() const;
};

std::string MacTextOf(const GevDeviceRecord& record);
uint32_t AccessStatusOf(const GevDeviceRecord& record);
// The cameras of a discovery, one entry per camera (the best-placed adapter
// wins), sorted by ID.
std::vector<GigEDeviceEntry> EntriesOf(const GevDeviceList& list);
// A link that reports a speed below what GigE Vision cameras need.
bool LinkTooSlow(const std::string& adapterName);
// The camera's description, unpacked; 0, or -1002 when it cannot be had.
int32_t LoadCameraDescription(GevConnection& connection, std::string* file, std::string* text);

class GigEInterface final : public ScanningInterface<GigEDeviceEntry> {
public:
    GigEInterface();
    int32_t ScanDevices(uint32_t* count, uint32_t timeoutMs) override;

private:
    int32_t Connect(GigEDeviceEntry entry, PelornDevice** device) override;
};

class GigEDevice final : public OpenedDevice<GigEDeviceEntry, GevConnection> {
public:
    GigEDevice(GigEDeviceEntry entry, std::shared_ptr<GevConnection> connection, std::string file, std::string description);
    int32_t GetNumStreams(uint32_t* count) override;

private:
    int32_t OpenFirstStream(PelornStream** stream) override;
    void Closing() override;
    int32_t ApplyCommandParameters(uint32_t timeoutMs, uint32_t retries) override;
    int32_t ApplyPacketResend(bool on) override;
    int32_t FindMaxPacketSize(uint32_t* size) override;
    bool Connected() override { return m_connection->Connected(); }
    int32_t TimestampFrequency(uint64_t* frequency) override;
};

// Routes CorvidLib's message-channel events of a device number to its relay.
void AttachEvents(uint8_t number, std::shared_ptr<EventRelay> relay);
void DetachEvents(uint8_t number);

}  // namespace pelorn
