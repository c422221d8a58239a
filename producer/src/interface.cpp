/*
 * Serves one interface of the producer: it scans for cameras, keeps their records sorted by ID,
 * opens and closes devices, and answers information and port queries with the help of the system
 * library's interface object. UpdateDeviceList fills the list of records that GetDeviceID,
 * OpenDevice and GetDeviceInfo read, while OpenDevice adds to a second list of open devices and
 * DeviceClosed takes from it. One mutex guards both lists and stays held during a scan or a
 * connect, so calls that need a list wait for those. A close claims the module, waits for calls in
 * flight, closes the devices and only then deletes the interface.
 */
#include "interface.h"

#include "device.h"
#include "gentl/custom_info.h"
#include "error_reporting.h"
#include "exceptions.h"
#include "library_info.h"
#include "tl.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace GenICam::Client {
namespace {

// The length is capped at the capacity, so a buffer filled to its end without a terminating zero
// is not read past.
std::string TextOf(const char* buffer, size_t capacity) { return std::string(buffer, strnlen(buffer, capacity)); }

// Positive results of the interface's registers are the library's own successes.
constexpr PortResultRules kInterfaceRules{true, true};

}  // namespace

// Only the prefix is stored in upper case. The name keeps its spelling for the ID and the display
// name, so "eth0" shows as "Interface : eth0", and Matches has to convert it for each comparison.
CInterfaceInfo::CInterfaceInfo(const std::string& prefix, const std::string& name, const std::string& tlType)
    : m_prefix(ToUpper(prefix)), m_name(name), m_displayName("Interface : " + name), m_tlType(tlType) {}

void CInterfaceInfo::GetInfo(INTERFACE_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) const {
    switch (command) {
    case INTERFACE_INFO_ID: return CopyInfoText(buffer, size, type, GetID());
    case INTERFACE_INFO_DISPLAYNAME: return CopyInfoText(buffer, size, type, m_displayName);
    case INTERFACE_INFO_TLTYPE: return CopyInfoText(buffer, size, type, m_tlType);
    default: throw implementation_error(FormatText("Invalid InterfaceInfoID %d", static_cast<int>(command)));
    }
}

// With prefix "AB" and name "eth0", the request "ab::ETH0::x" has its separator at 2, so the
// prefix compares equal and the name is the part from 4 up to the next "::", which matches; the
// rest is ignored. "eth0" and "::eth0" match too, because a missing or empty prefix is not
// compared.
bool CInterfaceInfo::Matches(const std::string& requestedId) const {
    size_t nameStart = 0;
    const size_t separator = requestedId.find("::");
    if (separator != std::string::npos) {
        if (separator > 0 && ToUpper(requestedId.substr(0, separator)) != m_prefix) return false;
        nameStart = separator + 2;
    }
    const size_t nameEnd = requestedId.find("::", nameStart);
    const std::string name = requestedId.substr(nameStart, nameEnd == std::string::npos ? nameEnd : nameEnd - nameStart);
    // A request such as "AB::" has no name left and throws instead of returning false. A wrong
    // prefix has already returned false by then, whatever follows it.
    if (name.empty()) throw unspecified_error("Invalid Device Name");
    return ToUpper(name) == ToUpper(m_name);
}

CInterface::CInterface(std::shared_ptr<CInterfaceInfo> info, CTL* tl, pelorn::PelornInterface* iface)
    : m_info(std::move(info)), m_tl(tl), m_iface(iface) {}

// The base class destructor runs after this body and removes the handle from the module table, so
// a second closer waiting in AwaitClaim goes on only once the library's interface has been closed.
CInterface::~CInterface() {
    m_tl->InterfaceClosed(this);
    m_iface->CloseInterface();
}

// When two threads close the same interface, the first claim is ours and goes on to Destroy. The
// other one must not touch the object after its wait, since it may be deleted by then.
void CInterface::Close(CInterface* iface) {
    const ModuleClaim claim = ClaimModule(iface);
    AwaitClaim(claim);
    if (claim.ours) Destroy(iface);
}

// The open devices are claimed under the lock but closed after it is released. DeviceClosed takes
// the same non-recursive mutex, so a device reporting its end while the lock was held here would
// deadlock.
void CInterface::Destroy(CInterface* iface) {
    std::vector<std::pair<CDevice*, ModuleClaim>> devices;
    {
        std::lock_guard lock(iface->m_mutex);
        devices = ClaimAll(iface->m_openDevices);
        iface->m_devices.clear();
    }
    // The devices were built with a pointer to this interface, so they have to go before it does.
    CloseClaimed(devices, &CDevice::Destroy);
    delete iface;
}

uint32_t CInterface::GetNumDevices() {
    std::lock_guard lock(m_mutex);
    return static_cast<uint32_t>(m_devices.size());
}

// The index is a position in the list sorted by ID. An update may shift it, so an index is good
// only until the next update.
std::string CInterface::GetDeviceID(uint32_t index) {
    std::lock_guard lock(m_mutex);
    if (index >= m_devices.size())
        throw unspecified_error(FormatText(" Invalid Device Index %d", static_cast<int>(index)));
    return m_devices[index]->GetID();
}

// The device object from QueryDevice is held just long enough to read its items and is closed at
// the end. An item that cannot be read gives an empty text, and a failed status query keeps the
// record's initial value, so such a camera is still listed.
std::shared_ptr<CDeviceInfo> CInterface::ReadDeviceRecord(const std::string& id) {
    auto record = std::make_shared<CDeviceInfo>();
    record->id = id;
    pelorn::PelornDevice* device = nullptr;
    m_iface->QueryDevice(id.c_str(), &device);
    if (!device) return record;  // listed with empty texts
    auto text = [device](int32_t item) {
        char buffer[512] = {};
        // Holding back one byte of the zeroed buffer leaves room for a terminating zero.
        size_t size = sizeof buffer - 1;
        if (device->GetDeviceInfoItem(item, buffer, &size) != 0) return std::string();
        return TextOf(buffer, sizeof buffer);
    };
    record->vendor = text(pelorn::kItemVendor);
    record->model = text(pelorn::kItemModel);
    record->serialNumber = text(pelorn::kItemSerialNumber);
    record->tlType = text(pelorn::kItemTLType);
    uint32_t status = 0;
    size_t statusSize = sizeof status;
    if (device->GetDeviceInfoItem(pelorn::kItemAccessStatus, &status, &statusSize) == 0) record->accessStatus = status;
    record->version = text(pelorn::kItemVersion);
    record->userDefinedName = text(pelorn::kItemUserDefinedName);
    record->custom1004 = text(pelorn::kItemCustom1004);
    record->custom1003 = text(pelorn::kItemCustom1003);
    device->CloseDevice();
    return record;
}

void CInterface::UpdateDeviceList(bool8_t* changed, uint64_t timeoutMs) {
    std::lock_guard lock(m_mutex);
    UpdateDeviceListLocked(changed, timeoutMs);
}

// The caller must hold m_mutex; OpenDevice calls this directly because it already does. With A and
// B listed before and B and C found now, B is taken from the new records, C stays over as new and
// A as gone, so the list becomes B, C and changed is 1.
void CInterface::UpdateDeviceListLocked(bool8_t* changed, uint64_t timeoutMs) {
    // Set before the scan, so an update that finds no camera also counts as listed and OpenDevice
    // does not scan again.
    m_listed = true;
    uint32_t count = 0;
    m_iface->ScanDevices(&count, static_cast<uint32_t>(timeoutMs));
    // Read right after the scan so that the count belongs to it. A failed read stores 0 instead of
    // keeping the count of an earlier scan.
    size_t droppedSize = sizeof m_droppedAnswers;
    if (m_iface->ReadInterfaceRegisters(pelorn::kInterfaceDroppedAnswers, &m_droppedAnswers, &droppedSize) != 0)
        m_droppedAnswers = 0;
    std::vector<std::shared_ptr<CDeviceInfo>> fresh;
    for (uint32_t index = 0; index < count; ++index) {
        char id[2048] = {};
        size_t size = sizeof id - 1;
        // An entry whose ID cannot be read is skipped, so the list may be shorter than count.
        if (m_iface->GetScannedDeviceID(index, id, &size) != 0) continue;
        fresh.push_back(ReadDeviceRecord(TextOf(id, sizeof id)));
    }

    if (changed) *changed = 0;
    std::vector<std::shared_ptr<CDeviceInfo>> old;
    old.swap(m_devices);
    for (auto it = old.begin(); it != old.end();) {
        auto partner = std::find_if(fresh.begin(), fresh.end(), [&](const auto& r) { return r->id == (*it)->id; });
        if (partner == fresh.end()) {
            ++it;
            continue;
        }
        // For a camera present before and after, only a different access status counts as a
        // change. Other new texts are taken over without setting the flag.
        if (changed && (*partner)->accessStatus != (*it)->accessStatus) *changed = 1;
        m_devices.push_back(*partner);
        // Each new record is paired at most once, so an ID listed twice in both scans pairs up
        // twice and reports no change.
        fresh.erase(partner);
        it = old.erase(it);
    }
    if (!fresh.empty()) {
        if (changed) *changed = 1;
        m_devices.insert(m_devices.end(), fresh.begin(), fresh.end());
    }
    if (!old.empty() && changed) *changed = 1;
    // Sorting makes the indexes independent of the order in which cameras answered.
    std::stable_sort(m_devices.begin(), m_devices.end(), [](const auto& a, const auto& b) { return a->id < b->id; });
}

// The dropped count is rewritten by each update and needs the lock; the other commands read the
// interface's info, which has no setters.
void CInterface::GetInfo(INTERFACE_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) {
    if (command != gentl::kInterfaceInfoDroppedAnswers) return m_info->GetInfo(command, type, buffer, size);
    std::lock_guard lock(m_mutex);
    CopyInfo<uint32_t>(buffer, size, type, INFO_DATATYPE_UINT32, m_droppedAnswers);
}

// Only the pointer leaves the open list. The record in m_devices stays, so the camera can be found
// and opened again, and an ID that is not open is ignored.
void CInterface::DeviceClosed(const std::string& deviceId) {
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_openDevices.begin(), m_openDevices.end(),
                           [&](CDevice* d) { return d->GetInfoRecord()->id == deviceId; });
    if (it != m_openDevices.end()) m_openDevices.erase(it);
}

// The lock is held from the check for an open device to the entry in m_openDevices, so two threads
// cannot both open the same camera through this handle. A std::exception from the lookup leaves as
// unspecified_error with its text kept.
CDevice* CInterface::OpenDevice(const std::string& requestedName, DEVICE_ACCESS_FLAGS flags) {
    std::lock_guard lock(m_mutex);
    std::shared_ptr<CDeviceInfo> record;
    try {
        for (CDevice* open : m_openDevices)
            if (open->GetInfoRecord()->Matches(requestedName)) throw resource_in_use_error("Device already open");
        auto find = [&] {
            return std::find_if(m_devices.begin(), m_devices.end(),
                                [&](const auto& r) { return r->Matches(requestedName); });
        };
        auto entry = find();
        // A consumer may have listed the cameras through an earlier handle of
        // this interface: this one lists them once before it refuses an ID.
        if (entry == m_devices.end() && !m_listed) {
            UpdateDeviceListLocked(nullptr, kOpenListTimeoutMs);
            // The update has rebuilt m_devices, so the earlier iterator is no longer valid and the
            // search is repeated.
            entry = find();
        }
        if (entry == m_devices.end()) throw unspecified_error("Device not available");
        // The device gets a copy of its own, which later updates of the list do not replace.
        record = std::make_shared<CDeviceInfo>(**entry);
    } catch (const std::exception& e) {
        throw unspecified_error(e.what());
    }
    const std::string& id = record->id;
    pelorn::PelornDevice* device = nullptr;
    const int32_t result = m_iface->ConnectDevice(id.c_str(), &device);
    // The exception is stored first and thrown after the switch, so one place closes a device
    // object that came along with an error code.
    std::exception_ptr failure;
    switch (result) {
    case pelorn::kResultUnsupportedLinkSpeed:
        failure = std::make_exception_ptr(general_error(FormatText("Not supported this link speed.(%s)", id.c_str())));
        break;
    case GC_ERR_INVALID_PARAMETER:
        failure = std::make_exception_ptr(invalid_parameter_error(FormatText("Invalid Parameter error.(%s)", id.c_str())));
        break;
    case GC_ERR_ACCESS_DENIED:
        failure = std::make_exception_ptr(general_error(FormatText("already opened device.(%s).", id.c_str())));
        break;
    case GC_ERR_NOT_INITIALIZED:
        // The reason is fetched before CloseDevice makes another call into the library on this
        // thread.
        failure = std::make_exception_ptr(general_error(WithFailureReason(FormatText("XML schema error.(%s)", id.c_str()))));
        break;
    case GC_ERR_ERROR:
        failure = std::make_exception_ptr(general_error(WithFailureReason(FormatText("Unable to open device %s", id.c_str()))));
        break;
    default: break;
    }
    if (failure) {
        if (device) device->CloseDevice();
        std::rethrow_exception(failure);
    }
    // Any other result is success, but only an object can be opened.
    if (!device) throw general_error(FormatText("Unable to open device %s", id.c_str()));
    CDevice* opened = nullptr;
    try {
        opened = new CDevice(m_tl, this, id, record, device, flags);
    } catch (const general_error&) {
        // No CDevice exists to own the library's device when the constructor throws, so it is
        // closed here. This handler must precede the general one, which would change the error
        // type.
        device->CloseDevice();
        throw;
    } catch (const std::exception& e) {
        device->CloseDevice();
        throw unspecified_error(e.what());
    }
    m_openDevices.push_back(opened);
    return opened;
}

// An open device's own record is preferred, so a camera that has dropped out of the list can still
// be described while it is open. The access status is the exception and needs a listed entry.
void CInterface::GetDeviceInfo(const std::string& requestedName, DEVICE_INFO_CMD command, INFO_DATATYPE* type,
                               void* buffer, size_t* size) {
    if (!size) throw unspecified_error(" Invalid Pointer");
    std::lock_guard lock(m_mutex);
    std::shared_ptr<CDeviceInfo> record;
    bool open = false;
    for (CDevice* device : m_openDevices)
        if (device->GetInfoRecord()->Matches(requestedName)) {
            record = device->GetInfoRecord();
            open = true;
        }
    auto listed = std::find_if(m_devices.begin(), m_devices.end(),
                               [&](const auto& r) { return r->Matches(requestedName); });
    if (!record && listed != m_devices.end()) record = *listed;
    if (!record) throw general_error("Unable to find device " + requestedName);

    switch (command) {
    case DEVICE_INFO_ID: return CopyInfoText(buffer, size, type, record->id);
    case DEVICE_INFO_VENDOR: return CopyInfoText(buffer, size, type, record->vendor);
    case DEVICE_INFO_MODEL: return CopyInfoText(buffer, size, type, record->model);
    case DEVICE_INFO_TLTYPE: return CopyInfoText(buffer, size, type, record->tlType);
    case DEVICE_INFO_DISPLAYNAME: return CopyInfoText(buffer, size, type, record->GetDisplayName());
    case DEVICE_INFO_ACCESS_STATUS: {
        if (listed == m_devices.end() || (*listed)->accessStatus == 0)
            throw general_error("Error retrieving device status ( wrong name ) ");
        // A camera open through this handle is reported as not accessible, whatever status the
        // last scan gave it.
        const auto status = open ? DEVICE_ACCESS_STATUS_NOACCESS : static_cast<int32_t>((*listed)->accessStatus);
        return CopyInfoInt32(buffer, size, type, status);
    }
    case DEVICE_INFO_USER_DEFINED_NAME:
    // The custom commands repeat standard ones by offset: +0 the user-defined name, +1 the serial
    // number, +2 the version. The offsets +3 and +4 have no standard twin here.
    case DEVICE_INFO_CUSTOM_ID: return CopyInfoText(buffer, size, type, record->userDefinedName);
    case DEVICE_INFO_SERIAL_NUMBER:
    case DEVICE_INFO_CUSTOM_ID + 1: return CopyInfoText(buffer, size, type, record->serialNumber);
    case DEVICE_INFO_VERSION:
    case DEVICE_INFO_CUSTOM_ID + 2: return CopyInfoText(buffer, size, type, record->version);
    case DEVICE_INFO_CUSTOM_ID + 3: return CopyInfoText(buffer, size, type, record->custom1003);
    case DEVICE_INFO_CUSTOM_ID + 4: return CopyInfoText(buffer, size, type, record->custom1004);
    case DEVICE_INFO_TIMESTAMP_FREQUENCY: throw not_available_error("Known once the device is open");
    default: throw implementation_error(FormatText("Invalid Device info Id %d", static_cast<int>(command)));
    }
}

// The size pointer is read at once and must not be null. A null buffer is let through only with a
// size of zero.
void CInterface::Read(uint64_t address, void* buffer, size_t* size) {
    if (!buffer && *size) throw unspecified_error("Invalid buffer");
    JudgePortResult(m_iface->ReadInterfaceRegisters(address, buffer, size), address, false, kInterfaceRules);
}

void CInterface::Write(uint64_t address, const void* buffer, size_t* size) {
    if (!buffer && *size) throw unspecified_error("Invalid buffer");
    JudgePortResult(m_iface->WriteInterfaceRegisters(address, buffer, size), address, true, kInterfaceRules);
}

// The library serves the URL from a register address of its own. Unlike in Read, a positive result
// is not a success here.
void CInterface::GetPortURL(char* buffer, size_t* size) {
    if (!buffer) throw unspecified_error("Invalid buffer");
    if (!size) throw unspecified_error("Invalid Size");
    if (m_iface->ReadInterfaceRegisters(pelorn::kInterfaceDescriptionUrl, buffer, size) != 0)
        throw unspecified_error("Buffer too small");
}

void CInterface::GetPortInfo(PORT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) {
    if (!AnswerPortInfo(command, type, buffer, size, {m_info->GetID(), "TLInterface", GetVersionText(), "InterfacePort"}))
        throw implementation_error(FormatText("Invalid port info command %d", static_cast<int>(command)));
}

void CInterface::GetPortURLInfo(uint32_t index, URL_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                                size_t* size) {
    AnswerPortURLInfo<unspecified_error>(*this, index, command, type, buffer, size, {1, 0, 1, 0, 9});
}

// A failed lookup throws, so callers can use the result without a null check.
CInterface* CheckInterfaceHandle(const void* handle) {
    auto* iface = FindModuleAs<CInterface>(handle);
    if (!iface) throw unspecified_error("Invalid Interface Handle");
    return iface;
}

CInterface* CastToInterface(const void* handle) {
    auto* iface = FindModuleAs<CInterface>(handle);
    if (!iface) throw general_error("Invalid Device Handle");
    return iface;
}

}  // namespace GenICam::Client
