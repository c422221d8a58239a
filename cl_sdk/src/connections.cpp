// Connecting a camera: template choice, in-use and maker checks, probe,
// connect, description download and the node map; disconnecting with the
// camera's baud rate set back to 9600.
#include <memory>

#include "fmxcl_system.h"

namespace fmxcl {
namespace {

using GenICam::gcstring;
using GenICam::gcstring_vector;

constexpr unsigned kProbeTimeoutMs = 500;
constexpr char kMaker[] = "Ombrix";
constexpr char kInUseByName[] = "'CLProtocol error -10003:'Port is valid but cannot be opened because it is in use.''";
constexpr char kInUseByIndex[] =
    "'CLProtocol error -10003(0xfffd8ed):'Port is valid but cannot be opened because it is in use.''";
constexpr char kPortNodeName[] = "Device";
constexpr char kBaudRateNode[] = "BaudRate";
constexpr char kRestingBaudRate[] = "CL_BAUDRATE_9600";

// The first XML ID naming an .xml file.
const gcstring& DescriptionXmlId(const gcstring_vector& xmlIds) {
    // The search is case-sensitive and passes over an ID that begins with the extension. Of
    // ".xml", "camera.XML" and "camera.xml" the third is taken.
    for (const auto& id : xmlIds) {
        const size_t at = id.find(".xml");
        if (at != gcstring::npos && at > 0) return id;
    }
    Fail(FMXCL_ERR_RUNTIME, "Not found XMLID");
}

// Cameras rest at 9600 bit/s so that the next host finds them. A description
// without an enumeration "BaudRate" has no rate to set back.
void RestoreBaudRate(DeviceConnection& connection) {
    // The pointer is invalid both when no node has the name and when the node is not an
    // enumeration, so one test covers both.
    GenApi::CEnumerationPtr baudRate = connection.nodeMap->_GetNode(kBaudRateNode);
    if (!baudRate.IsValid()) return;
    // The rate is compared first, so a camera already at 9600 gets no write. A GenApi exception
    // here passes on to Disconnect.
    if (baudRate->ToString(false, false) != kRestingBaudRate) baudRate->FromString(kRestingBaudRate, true);
}

}  // namespace

int32_t CFMXCL::ConnectByName(const char* portId, const char* deviceId) {
    RequireArgument(portId);
    RequireArgument(deviceId);
    EnsurePortIds();
    const gcstring_vector& templates = EnsureDeviceIdTemplates();
    // A substring match, first hit wins: "BasicCL" takes the first template containing it, and an
    // empty deviceId takes the first template of all.
    for (const auto& deviceIdTemplate : templates)
        if (deviceIdTemplate.find(deviceId) != gcstring::npos) return Open(portId, deviceIdTemplate, kInUseByName);
    Fail(FMXCL_ERR_RUNTIME, "DeviceID '%s' not valid", deviceId);
}

int32_t CFMXCL::ConnectByIndex(int portIndex, int templateIndex) {
    const gcstring_vector& ports = EnsurePortIds();
    const gcstring_vector& templates = EnsureDeviceIdTemplates();
    // The cast turns -1 into 4294967295, so one comparison refuses negative indexes as well as
    // those past the end.
    if (static_cast<unsigned>(portIndex) >= ports.size()) Fail(FMXCL_ERR_RUNTIME, "PortID number has been exceeded.");
    if (static_cast<unsigned>(templateIndex) >= templates.size())
        Fail(FMXCL_ERR_RUNTIME, "DeviceID number has been exceeded.");
    // Copies: the caches may be refilled while the connection lives.
    const std::string portId = ports[static_cast<unsigned>(portIndex)];
    const std::string deviceIdTemplate = templates[static_cast<unsigned>(templateIndex)];
    return Open(portId, deviceIdTemplate, kInUseByIndex);
}

// Both connect calls end here. The checks that need no camera come first, and the new connection
// enters the table as the last step, so a throw on the way leaves m_connections as it was.
int32_t CFMXCL::Open(const std::string& portId, const std::string& deviceIdTemplate, const char* inUseText) {
    for (const auto& [handle, open] : m_connections)
        if (open->portId == portId && open->deviceIdTemplate == deviceIdTemplate) Fail(FMXCL_ERR_RUNTIME, "%s", inUseText);

    gcstring_vector fields;
    GenICam::Tokenize(deviceIdTemplate, fields, "#");
    // The size test must come first, because fields[2] exists only with three fields. In
    // "folder#library#Ombrix#BasicCL" field 2 is the maker; the comparison is exact, so "ombrix"
    // and "Ombrixx" are refused.
    if (fields.size() < 3 || fields[2] != kMaker)
        Fail(FMXCL_ERR_RUNTIME, "'CLProtocol error %d:'%s is invvalid DeviceID.''",
             CLProtocol::kClpErrInvalidDeviceId, deviceIdTemplate.c_str());

    // The template only names a kind of camera; the probe returns the device ID that Connect
    // needs. An empty one means that the probe found no matching camera.
    const gcstring deviceId = CLProtocol::CCLPort::ProbeDevice(portId, deviceIdTemplate, kProbeTimeoutMs);
    if (deviceId.empty())
        Fail(FMXCL_ERR_RUNTIME, "Probing device failed (PortID = '%s', DeviceIDTemplate = '%s')", portId.c_str(),
             deviceIdTemplate.c_str());

    // Anything that fails from here on takes the half-made connection with it.
    auto connection = std::make_unique<DeviceConnection>();
    connection->port = std::make_unique<CLProtocol::CCLPort>();
    connection->port->Connect(portId, deviceId);
    gcstring_vector xmlIds;
    connection->port->GetXMLIDs(xmlIds);
    if (xmlIds.empty()) Fail(FMXCL_ERR_RUNTIME, "Not found xmlIDs");
    const gcstring xml = connection->port->GetXML(DescriptionXmlId(xmlIds), true);
    connection->nodeMap = std::make_unique<GenApi::CNodeMapRef>("Device");
    connection->nodeMap->_LoadXMLFromString(xml);
    // The node map gets a raw pointer while the connection keeps ownership, so the port has to
    // outlive the node map.
    connection->nodeMap->_Connect(connection->port.get(), kPortNodeName);

    connection->connected = true;
    connection->portId = portId;
    connection->deviceIdTemplate = deviceIdTemplate;
    // One above the largest open handle: with 0 and 2 open the next is 3, not 1. Closing the
    // largest makes its number available again.
    const int32_t handle = m_connections.empty() ? 0 : m_connections.rbegin()->first + 1;
    m_connections.emplace(handle, std::move(connection));
    return handle;
}

// An unknown handle fails in Connection. If setting the rate back throws, the erase is not reached
// and the handle stays open for another try.
void CFMXCL::Disconnect(int32_t handle) {
    RestoreBaudRate(Connection(handle));
    m_connections.erase(handle);
}

}  // namespace fmxcl
