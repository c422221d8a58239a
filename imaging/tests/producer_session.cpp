/*
 * Opens a camera through a GenTL producer and answers feature reads and writes from it. Open
 * creates the session and Start works down from library to system, interface, device, port and
 * stream, loading the camera's description on the way; when a step fails, the destructor closes
 * what was opened so far. The accessors ask the node map, some fall back to the public maps for a
 * name without a node, and two names are read straight from port registers. One mutex covers the
 * accessors.
 */
#include "producer_session.h"

#include "build_paths.h"
#include "pelorn/Pelorn40.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace imaging_test {

namespace {

constexpr uint64_t kConnectionStatus = 0x1000002C;
constexpr uint64_t kBufferCount = 0x10000030;

// Wraps the GenTL queries that fill a buffer by index. A failed query gives an empty string, as
// does an ID too long for the 1024 bytes.
std::string Text(GC_ERROR (*get)(void*, uint32_t, char*, size_t*), void* handle, uint32_t index) {
    char text[1024] = {};
    size_t size = sizeof text;
    return get(handle, index, text, &size) == GC_ERR_SUCCESS ? std::string(text) : std::string();
}

}  // namespace

std::unique_ptr<ProducerSession> ProducerSession::Open(const std::string& interfaceId, const std::string& deviceId,
                                                       std::string* why) {
    // The constructor is private, so std::make_unique can't be used here. If Start fails, leaving
    // this function destroys the session and closes its open handles.
    std::unique_ptr<ProducerSession> session(new ProducerSession);
    if (!session->Start(interfaceId, deviceId, why)) return nullptr;
    return session;
}

bool ProducerSession::Start(const std::string& interfaceId, const std::string& deviceId, std::string* why) {
    // Set before the library is loaded, so the path is in place whenever the producer looks for
    // it. The 1 replaces a value already in the environment.
    setenv(PELORN40_LIBRARY_ENV, PELORN40_PATH, 1);
    m_library = gentl::ProducerLibrary::Open(PRODUCER_CTI_PATH, why);
    if (!m_library) return false;
    // Asks the producer for its last error, so it works only once the library is loaded; before
    // that, the reason comes from ProducerLibrary::Open.
    auto fail = [&](const std::string& what) {
        *why = what + ": " + m_library->Api().ReadLastError().text;
        return false;
    };
    if (GCInitLib() != GC_ERR_SUCCESS || TLOpen(&m_system) != GC_ERR_SUCCESS) return fail("TLOpen");
    TLUpdateInterfaceList(m_system, nullptr, 1000);
    if (TLOpenInterface(m_system, interfaceId.c_str(), &m_iface) != GC_ERR_SUCCESS) return fail("TLOpenInterface");
    m_transport = ombrix::imaging::TransportFromInterfaceId(interfaceId);
    bool8_t changed = 0;
    uint32_t count = 0;
    // Cameras may take a while to answer a search. Ten rounds of up to 500 ms wait about five
    // seconds at most and end with the first camera found.
    for (int attempt = 0; attempt < 10 && count == 0; ++attempt) {
        IFUpdateDeviceList(m_iface, &changed, 500);
        IFGetNumDevices(m_iface, &count);
    }
    if (count == 0) return fail("no camera on " + interfaceId);
    m_deviceId = deviceId.empty() ? Text([](void* h, uint32_t i, char* t, size_t* s) { return IFGetDeviceID(h, i, t, s); }, m_iface, 0)
                                  : deviceId;
    if (IFOpenDevice(m_iface, m_deviceId.c_str(), DEVICE_ACCESS_EXCLUSIVE, &m_device) != GC_ERR_SUCCESS)
        return fail("IFOpenDevice");
    if (DevGetPort(m_device, &m_port) != GC_ERR_SUCCESS) return fail("DevGetPort");
    // The description, from the place the port's URL names.
    char url[2048] = {};
    size_t size = sizeof url;
    if (GCGetPortURL(m_port, url, &size) != GC_ERR_SUCCESS || strncasecmp(url, "Local:", 6) != 0) return fail("URL");
    // The URL has the form Local:name;address;length with both numbers in hex. From
    // Local:cam.xml;1000;2A0 come address 0x1000 and 0x2A0 = 672 bytes. strtoull stops at the
    // first character that is no hex digit, so the rest needs no cutting.
    const char* address = std::strchr(url, ';');
    const char* length = address ? std::strchr(address + 1, ';') : nullptr;
    if (!length) return fail("URL");
    std::string xml(std::strtoull(length + 1, nullptr, 16), '\0');
    size = xml.size();
    if (GCReadPort(m_port, std::strtoull(address + 1, nullptr, 16), xml.data(), &size) != GC_ERR_SUCCESS)
        return fail("description");
    // The node map reads and writes through this adapter, so the adapter must outlive it. The
    // header declares it before m_camera, which is therefore destroyed first.
    m_genapiPort = std::make_unique<gentl::GenApiPort>(m_port);
    m_camera._LoadXMLFromString(xml.c_str());
    m_camera._Connect(m_genapiPort.get());
    const std::string streamId = Text([](void* h, uint32_t i, char* t, size_t* s) { return DevGetDataStreamID(h, i, t, s); }, m_device, 0);
    if (DevOpenDataStream(m_device, streamId.c_str(), &m_stream) != GC_ERR_SUCCESS) return fail("DevOpenDataStream");
    return true;
}

void ProducerSession::CloseStream() {
    if (m_stream) DSClose(m_stream);
    // Cleared so that a second call, or the destructor after an early close, does not close the
    // handle twice.
    m_stream = nullptr;
}

ProducerSession::~ProducerSession() {
    // Children are closed before their parents. The library is a member and is let go only after
    // this body, so these calls still find it loaded.
    CloseStream();
    if (m_device) DevClose(m_device);
    if (m_iface) IFClose(m_iface);
    if (m_system) TLClose(m_system);
}

// The connection status and the buffer count are declared little endian and
// served swapped, as the option description's port expects.
bool ProducerSession::ReadOption(uint64_t address, uint32_t* value) {
    size_t size = 4;
    // The bytes arrive most significant first: 00 00 00 08 becomes 8 after ntohl on any host.
    uint32_t wire = 0;
    if (GCReadPort(m_port, address, &wire, &size) != GC_ERR_SUCCESS) return false;
    *value = ntohl(wire);
    return true;
}

// Accessors: a missing node or a failed read gives false, as the pane's do.
bool ProducerSession::GetInteger(const std::string& name, int64_t* value) {
    std::lock_guard lock(m_mutex);
    if (name == "DeviceBufferCount") {
        uint32_t count = 0;
        if (!ReadOption(kBufferCount, &count)) return false;
        *value = count;
        return true;
    }
    try {
        GenApi::CIntegerPtr node = m_camera._GetNode(name.c_str());
        if (!node.IsValid()) {
            // The fallback answers only for a missing node. A node that exists but fails to read
            // gives false, even if the map has the name.
            if (!fallbackIntegers.count(name)) return false;
            *value = fallbackIntegers[name];
            return true;
        }
        *value = node->GetValue();
        return true;
    } catch (...) {
        return false;
    }
}

bool ProducerSession::SetInteger(const std::string& name, int64_t value) {
    std::lock_guard lock(m_mutex);
    try {
        GenApi::CIntegerPtr node = m_camera._GetNode(name.c_str());
        if (!node.IsValid()) return false;
        node->SetValue(value);
        return true;
    } catch (...) {
        return false;
    }
}

bool ProducerSession::LockTransportParameters(bool locked) {
    {
        std::lock_guard lock(m_mutex);
        // A camera without this feature has nothing to lock, which counts as success and not as a
        // failure.
        if (!GenApi::CIntegerPtr(m_camera._GetNode("TLParamsLocked")).IsValid()) return true;
    }
    return SetInteger("TLParamsLocked", locked ? 1 : 0);
}

bool ProducerSession::GetBoolean(const std::string& name, int* value) {
    std::lock_guard lock(m_mutex);
    if (name != "DeviceConnectionStatus") return false;
    // Only the low byte of the register is the status: 0x0101 would be given as 1.
    uint32_t status = 0;
    if (!ReadOption(kConnectionStatus, &status)) return false;
    *value = status & 0xFF;
    return true;
}

bool ProducerSession::ExecuteCommand(const std::string& name) {
    std::lock_guard lock(m_mutex);
    try {
        GenApi::CCommandPtr node = m_camera._GetNode(name.c_str());
        if (!node.IsValid()) return false;
        node->Execute();
        return true;
    } catch (...) {
        return false;
    }
}

bool ProducerSession::GetEnumeration(const std::string& name, std::string* value) {
    std::lock_guard lock(m_mutex);
    try {
        GenApi::CEnumerationPtr node = m_camera._GetNode(name.c_str());
        if (!node.IsValid()) {
            if (!fallbackEnumerations.count(name)) return false;
            *value = fallbackEnumerations[name];
            return true;
        }
        *value = node->ToString().c_str();
        return true;
    } catch (...) {
        return false;
    }
}

bool ProducerSession::SetEnumeration(const std::string& name, const std::string& value) {
    std::lock_guard lock(m_mutex);
    try {
        GenApi::CEnumerationPtr node = m_camera._GetNode(name.c_str());
        if (!node.IsValid()) {
            // Only names already in the map can be set. The new value is kept, so a later
            // GetEnumeration returns it.
            if (!fallbackEnumerations.count(name)) return false;
            fallbackEnumerations[name] = value;
            return true;
        }
        node->FromString(value.c_str());
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace imaging_test
