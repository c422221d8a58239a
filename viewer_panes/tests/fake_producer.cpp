/*
 * Answers GenTL calls from lists held in memory, so that the panes can be run without cameras or a
 * driver. The handles given out are the addresses of the FakeInterface and FakeDevice entries, and
 * the interface, device and port functions look a handle up in those lists before using it.
 * Failures mostly pass through Fail, which leaves the code and text for GetLastError to return.
 * Opening a device and closing a device or interface are logged in calls, where tests check their
 * order. A FakeProducer has to be alive whenever these functions need its state.
 */
#include "fake_producer.h"

#include "gentl/custom_info.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace ombrix::panes::test {
namespace {

// The API's functions take no context argument, so this pointer is their only way to the test's
// producer.
FakeProducer* g_producer = nullptr;

// Throws when a call arrives with no producer alive, for instance from an object that outlived it,
// instead of dereferencing null.
FakeProducer& P() {
    if (!g_producer) throw std::logic_error("no fake producer");
    return *g_producer;
}

// Returns the code it records, so that a caller can store the error and return it in one
// statement.
GC_ERROR Fail(int32_t code, const std::string& text) {
    P().SetLastError(code, text);
    return code;
}

// Follows GenTL's two-step way of reading text: with a null buffer only the needed size is
// returned, then a second call copies. The size includes the terminating zero, so "abc" needs 4.
GC_ERROR CopyText(const std::string& text, void* buffer, size_t* size) {
    if (!size) return GC_ERR_INVALID_PARAMETER;
    if (buffer && *size < text.size() + 1) return Fail(GC_ERR_BUFFER_TOO_SMALL, "buffer too small");
    if (buffer) std::memcpy(buffer, text.c_str(), text.size() + 1);
    *size = text.size() + 1;
    return GC_ERR_SUCCESS;
}

// Compares addresses without dereferencing the handle, so a null or foreign pointer simply finds
// nothing.
FakeInterface* Iface(void* handle) {
    for (auto& i : P().interfaces)
        if (&i == handle) return &i;
    return nullptr;
}

// Only an open device matches, which makes a handle invalid once closed. The listed flag is not
// asked, so the handle of an unplugged camera goes on working until then.
FakeDevice* Device(void* handle) {
    for (auto& i : P().interfaces)
        for (auto& d : i.devices)
            if (&d == handle && d.open) return &d;
    return nullptr;
}

// Interfaces and open devices both serve as ports, so one set of port functions handles the two
// kinds.
FakePort* Port(void* handle) {
    if (FakeInterface* i = Iface(handle)) return i;
    return Device(handle);
}

// Reading does not clear the error, so asking first for the size and then for the text gives the
// same answer.
GC_ERROR GetLastError(GC_ERROR* code, char* text, size_t* size) {
    if (P().noLastError) return GC_ERR_NO_DATA;
    if (code) *code = P().lastCode;
    return CopyText(P().lastText, text, size);
}
GC_ERROR InitLib() { return GC_ERR_SUCCESS; }
GC_ERROR CloseLib() { return GC_ERR_SUCCESS; }

GC_ERROR ReadPort(PORT_HANDLE h, uint64_t address, void* buffer, size_t* size) {
    FakePort* port = Port(h);
    if (!port) return Fail(GC_ERR_INVALID_HANDLE, "invalid port");
    // Only the start address is compared with the bound: with a bound of 0x1000 a read at 0x10
    // fails and one at 0x100000 goes through.
    if (port->readFailure && address < port->readFailureBelow) return Fail(port->readFailure, "read refused");
    auto* out = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < *size; ++i) {
        auto it = port->memory.find(address + i);
        if (it == port->memory.end()) {  // like the system library: all or nothing
            *size = 0;
            return Fail(GC_ERR_INVALID_ADDRESS, "invalid address");
        }
        out[i] = it->second;
    }
    return GC_ERR_SUCCESS;
}

// Writing creates the bytes it needs, so unlike a read it does not depend on what was stored
// before. A set writeFailure returns before the memory is touched.
GC_ERROR WritePort(PORT_HANDLE h, uint64_t address, const void* buffer, size_t* size) {
    FakePort* port = Port(h);
    if (!port) return Fail(GC_ERR_INVALID_HANDLE, "invalid port");
    if (port->writeFailure) return Fail(port->writeFailure, "write refused");
    const auto* in = static_cast<const uint8_t*>(buffer);
    for (size_t i = 0; i < *size; ++i) port->memory[address + i] = in[i];
    // Called after the bytes are stored, so a test's callback can read the new value with Load32.
    if (port->onWrite) port->onWrite(address, std::vector<uint8_t>(in, in + *size));
    return GC_ERR_SUCCESS;
}

GC_ERROR GetPortURL(PORT_HANDLE h, char* url, size_t* size) {
    FakePort* port = Port(h);
    if (!port) return Fail(GC_ERR_INVALID_HANDLE, "invalid port");
    return CopyText(port->url, url, size);
}

GC_ERROR GetPortInfo(PORT_HANDLE h, PORT_INFO_CMD command, INFO_DATATYPE*, void* buffer, size_t* size) {
    FakePort* port = Port(h);
    if (!port) return Fail(GC_ERR_INVALID_HANDLE, "invalid port");
    // The port name is the only item answered. An empty portName lets a test act out a producer
    // that does not offer it.
    if (command != PORT_INFO_PORTNAME || port->portName.empty()) return Fail(GC_ERR_NOT_IMPLEMENTED, "no port name");
    return CopyText(port->portName, buffer, size);
}

// The handle is a fixed value that is never dereferenced, the same one that RecordingHost returns
// by default.
GC_ERROR Open(TL_HANDLE* system) {
    *system = reinterpret_cast<TL_HANDLE>(0x5157);
    return GC_ERR_SUCCESS;
}
GC_ERROR Close(TL_HANDLE) { return GC_ERR_SUCCESS; }
GC_ERROR NumInterfaces(TL_HANDLE, uint32_t* count) {
    *count = uint32_t(P().interfaces.size());
    return GC_ERR_SUCCESS;
}
GC_ERROR InterfaceID(TL_HANDLE, uint32_t index, char* id, size_t* size) {
    if (index >= P().interfaces.size()) return Fail(GC_ERR_INVALID_INDEX, "invalid index");
    return CopyText(P().interfaces[index].id, id, size);
}
// The handle is the entry's own address, so opening the same interface twice gives the same
// handle. No open state is kept.
GC_ERROR OpenInterface(TL_HANDLE, const char* id, IF_HANDLE* handle) {
    for (auto& i : P().interfaces)
        if (i.id == id) {
            *handle = &i;
            return GC_ERR_SUCCESS;
        }
    return Fail(GC_ERR_INVALID_ID, "invalid interface");
}
GC_ERROR UpdateInterfaceList(TL_HANDLE, bool8_t* changed, uint64_t) {
    if (changed) *changed = 1;
    return GC_ERR_SUCCESS;
}
// Only logs the close: the interface has no open flag to clear, and an unknown handle succeeds
// without an entry in the log.
GC_ERROR IfClose(IF_HANDLE h) {
    if (FakeInterface* i = Iface(h)) P().calls.push_back("IFClose " + i->id);
    return GC_ERR_SUCCESS;
}
GC_ERROR IfGetInfo(IF_HANDLE h, INTERFACE_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) {
    FakeInterface* i = Iface(h);
    if (!i) return Fail(GC_ERR_INVALID_HANDLE, "invalid interface");
    // Answers only when given a buffer of exactly 4 bytes. A call that just asks for the size
    // falls through to "not implemented".
    if (command == gentl::kInterfaceInfoDroppedAnswers && buffer && size && *size == 4) {
        std::memcpy(buffer, &i->droppedAnswers, 4);
        if (type) *type = INFO_DATATYPE_UINT32;
        return GC_ERR_SUCCESS;
    }
    if (command != INTERFACE_INFO_ID) return Fail(GC_ERR_NOT_IMPLEMENTED, "not implemented");
    return CopyText(i->id, buffer, size);
}
GC_ERROR NumDevices(IF_HANDLE h, uint32_t* count) {
    FakeInterface* i = Iface(h);
    if (!i) return Fail(GC_ERR_INVALID_HANDLE, "invalid interface");
    *count = uint32_t(std::count_if(i->devices.begin(), i->devices.end(), [](const FakeDevice& d) { return d.listed; }));
    return GC_ERR_SUCCESS;
}
// Counts the index down over listed devices only, so indexes have no gaps after a removal. With an
// unlisted A followed by B and a new A, index 0 is B and index 1 is the new A.
GC_ERROR DeviceID(IF_HANDLE h, uint32_t index, char* id, size_t* size) {
    FakeInterface* i = Iface(h);
    if (i)
        for (const FakeDevice& d : i->devices)
            if (d.listed && index-- == 0) return CopyText(d.id, id, size);
    return Fail(GC_ERR_INVALID_INDEX, "invalid index");
}
GC_ERROR UpdateDeviceList(IF_HANDLE h, bool8_t* changed, uint64_t) {
    FakeInterface* i = Iface(h);
    if (!i) return Fail(GC_ERR_INVALID_HANDLE, "invalid interface");
    if (i->updateFailure) return Fail(i->updateFailure, "update failed");
    // The flag is not reset by reporting it, so each update gives the same answer until the test
    // changes it.
    if (changed) *changed = i->changed;
    return GC_ERR_SUCCESS;
}
GC_ERROR DeviceInfo(IF_HANDLE h, const char* id, DEVICE_INFO_CMD command, INFO_DATATYPE*, void* buffer, size_t* size) {
    FakeInterface* i = Iface(h);
    if (!i) return Fail(GC_ERR_INVALID_HANDLE, "invalid interface");
    for (auto& d : i->devices)
        if (d.listed && d.id == id && command == DEVICE_INFO_ACCESS_STATUS) {
            // A negative status is how a test makes the query itself fail, as opposed to returning
            // some status.
            if (d.accessStatus < 0) return Fail(GC_ERR_IO, "access status unknown");
            std::memcpy(buffer, &d.accessStatus, 4);
            *size = 4;
            return GC_ERR_SUCCESS;
        }
    return Fail(GC_ERR_INVALID_ID, "invalid device");
}
GC_ERROR OpenDevice(IF_HANDLE h, const char* id, DEVICE_ACCESS_FLAGS, DEV_HANDLE* device) {
    FakeInterface* i = Iface(h);
    if (!i) return Fail(GC_ERR_INVALID_HANDLE, "invalid interface");
    for (auto& d : i->devices)
        if (d.listed && d.id == id) {
            // A camera open here and one whose status is anything but READWRITE are refused with
            // the same error. Only listed entries are considered, so a replugged camera can be
            // opened while its old entry is still open.
            if (d.open || d.accessStatus != DEVICE_ACCESS_STATUS_READWRITE)
                return Fail(GC_ERR_RESOURCE_IN_USE, std::string("already opened device.(") + id + ").");
            // Device() recognises open entries only, so without this the handle returned here
            // would be refused by the next call.
            d.open = true;
            *device = &d;
            P().calls.push_back(std::string("IFOpenDevice ") + id);
            return GC_ERR_SUCCESS;
        }
    return Fail(GC_ERR_INVALID_ID, "invalid device");
}
// A FakeDevice is itself a FakePort, so its device handle serves as its port handle too.
GC_ERROR GetPort(DEV_HANDLE h, PORT_HANDLE* port) {
    if (!Device(h)) return Fail(GC_ERR_INVALID_HANDLE, "invalid device handle");
    *port = h;
    return GC_ERR_SUCCESS;
}
GC_ERROR DevClose(DEV_HANDLE h) {
    FakeDevice* d = Device(h);
    if (!d) return Fail(GC_ERR_INVALID_HANDLE, "invalid device handle");
    // From here on the handle no longer resolves. A second close fails before the log entry, so
    // the log counts real closes only.
    d->open = false;
    P().calls.push_back("DevClose " + d->id);
    return GC_ERR_SUCCESS;
}

gentl::GenTLApi MakeApi() {
    gentl::GenTLApi api;
    api.GCGetLastError = GetLastError;
    api.GCInitLib = InitLib;
    api.GCCloseLib = CloseLib;
    api.GCReadPort = ReadPort;
    api.GCWritePort = WritePort;
    api.GCGetPortURL = GetPortURL;
    api.GCGetPortInfo = GetPortInfo;
    api.TLOpen = Open;
    api.TLClose = Close;
    api.TLGetNumInterfaces = NumInterfaces;
    api.TLGetInterfaceID = InterfaceID;
    api.TLOpenInterface = OpenInterface;
    api.TLUpdateInterfaceList = UpdateInterfaceList;
    api.IFClose = IfClose;
    api.IFGetInfo = IfGetInfo;
    api.IFGetNumDevices = NumDevices;
    api.IFGetDeviceID = DeviceID;
    api.IFUpdateDeviceList = UpdateDeviceList;
    api.IFGetDeviceInfo = DeviceInfo;
    api.IFOpenDevice = OpenDevice;
    api.DevGetPort = GetPort;
    api.DevClose = DevClose;
    return api;
}

}  // namespace

// Copies by length, so zeros inside the text are stored too. No terminator is added.
void FakePort::Store(uint64_t address, const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) memory[address + i] = uint8_t(bytes[i]);
}

// Lowest byte first: 0x01020304 is stored as 04 03 02 01.
void FakePort::Store32(uint64_t address, uint32_t value) {
    for (int i = 0; i < 4; ++i) memory[address + uint64_t(i)] = uint8_t(value >> (8 * i));
}

// A byte that was never stored counts as zero here, whereas ReadPort refuses it.
uint32_t FakePort::Load32(uint64_t address) const {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        auto it = memory.find(address + uint64_t(i));
        if (it != memory.end()) value |= uint32_t(it->second) << (8 * i);
    }
    return value;
}

void FakePort::ServeDescription(const std::string& xml, uint64_t address) {
    // The inner remainder gives the surplus bytes and the outer one turns a padding of 4 into 0:
    // 10 bytes get 2 zeros, 12 bytes get none.
    Store(address, xml + std::string((4 - xml.size() % 4) % 4, '\0'));  // like the system library: whole words
    char text[128];
    // Address and length are in hexadecimal, and the length is that of the text without padding:
    // 1440 bytes at 0x100000 give "Local:camera.xml;100000;5a0".
    std::snprintf(text, sizeof text, "Local:camera.xml;%llx;%zx", static_cast<unsigned long long>(address), xml.size());
    url = text;
}

FakeProducer::FakeProducer() { g_producer = this; }
FakeProducer::~FakeProducer() { g_producer = nullptr; }

const gentl::GenTLApi& FakeProducer::Api() {
    // Built once and shared by all tests. It refers to no particular producer, since each call
    // finds the current one through P().
    static const gentl::GenTLApi api = MakeApi();
    return api;
}

// Appending to a deque leaves existing elements where they are. The references tests hold and the
// handles already given out both depend on that.
FakeInterface& FakeProducer::AddInterface(const std::string& id) {
    interfaces.emplace_back();
    interfaces.back().id = id;
    return interfaces.back();
}

// An ID may repeat, even within one interface: that is how a test plugs a removed camera in again.
FakeDevice& FakeProducer::AddDevice(FakeInterface& iface, const std::string& id) {
    iface.devices.emplace_back();
    iface.devices.back().id = id;
    return iface.devices.back();
}

void FakeProducer::RemoveDevice(FakeInterface& iface, const std::string& id) {
    // Kept, so that a handle opened on it stays what a producer's handle is: valid until closed.
    for (FakeDevice& d : iface.devices)
        if (d.id == id) d.listed = false;
}

void FakeProducer::SetLastError(int32_t code, const std::string& text) {
    lastCode = code;
    lastText = text;
}

// The finished line is recorded first and then passed to show if a test has set it. The code
// composed with the line is what the caller gets back.
int32_t RecordingHost::ReportGenTLError(const std::string& prefix, const std::string& text) {
    const GenTLErrorLine line = ComposeGenTLError(Api(), prefix, text);
    errors.push_back(line.text);
    if (show) show(line.text);
    return line.code;
}

bool ScriptedPrompts::AskForceIpAddresses(const std::string& caption, ForceIpAddresses* addresses) {
    forceIpCaption = caption;
    // The addresses are copied before the answer overwrites them, as the same pointer carries the
    // values shown and the values chosen. On Cancel they stay as they were.
    shownAddresses = *addresses;
    if (!forceIpAnswer) return false;
    *addresses = *forceIpAnswer;
    return true;
}

}  // namespace ombrix::panes::test
