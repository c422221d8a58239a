/*
 * Finds the ports and camera templates the CLProtocol host offers, opens one camera and turns its
 * GenICam XML into a node map. ListDevices fills the table from short ID to full template that
 * Connect looks up, so it has to run first. Connect then probes, opens the port, puts the exchange
 * port in front of it and loads a description; a failure on the way is reported and undone through
 * Release. SelectXml later swaps the description while the port stays open.
 */
#include "camera_session.h"

#include <algorithm>

#include <unistd.h>

namespace ombrix::clviewer {

// Both a list entry and a switch: LoadNodeMap compares the chosen entry with this text to read a
// file instead of the camera.
const char* const kUserXml = "User XML";

namespace {
constexpr unsigned kProbeTimeoutMs = 500;
constexpr char kMakerPrefix[] = "Ombrix";
constexpr char kBaudRate9600[] = "CL_BAUDRATE_9600";

// The size test comes first because the subtraction would otherwise wrap for a short text. For
// "a.xml" the comparison starts at 5 - 4 = 1; case counts, so "A.XML" does not match.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}
}  // namespace

CameraSession::~CameraSession() { Release(); }

std::vector<std::string> CameraSession::ListPorts() const {
    GenICam::gcstring_vector ports;
    CLProtocol::CCLPort::GetPortIDs(ports);
    std::vector<std::string> present;
    // F_OK asks whether the file exists, not whether it may be opened, so a listed port can still
    // fail in Connect.
    for (const auto& port : ports)
        if (access(port.c_str(), F_OK) == 0) present.push_back(port);
    if (present.empty()) throw RUNTIME_EXCEPTION("Not found PortIDs");
    return present;
}

std::vector<std::string> CameraSession::ListDevices() {
    GenICam::gcstring_vector templates;
    CLProtocol::CCLPort::GetDeviceIDTemplates(templates);
    if (templates.empty()) throw RUNTIME_EXCEPTION("Not found DeviceIDTemplates");
    std::vector<std::string> shortIds;
    for (const auto& deviceTemplate : templates) {
        CLProtocol::CDeviceID id;
        id.FromString(deviceTemplate);
        const std::string shortId = id.GetShortDeviceID();
        if (shortId.rfind(kMakerPrefix, 0) != 0) continue;
        // A later template with the same short ID replaces the earlier one.
        if (!m_templateByShortId.count(shortId)) shortIds.push_back(shortId);
        m_templateByShortId[shortId] = deviceTemplate;
    }
    return shortIds;
}

std::unique_ptr<GenApi::CNodeMapRef> CameraSession::LoadNodeMap(const std::string& xmlId, const std::string& path) {
    auto map = std::make_unique<GenApi::CNodeMapRef>("Device");
    if (xmlId == kUserXml) {
        map->_LoadXMLFromFile(path);
    } else {
        GenICam::gcstring xml;
        // The lambda fills a local through a reference, so this relies on Run returning after the
        // work is done.
        m_exchange.Run([&] { xml = m_port->GetXML(xmlId, true); });
        map->_LoadXMLFromString(xml);
    }
    // Connecting follows loading because the port named "Device" is a node of the loaded
    // description.
    map->_Connect(m_exchangePort.get(), "Device");
    return map;
}

bool CameraSession::Connect(const std::string& portId, const std::string& shortDeviceId, const ErrorSink& report) {
    // Also clears m_currentXmlId, without which the "Not found xmlIDs" test below could pass on
    // the previous camera's ID.
    Release();
    try {
        const auto found = m_templateByShortId.find(shortDeviceId);
        const std::string deviceTemplate = found == m_templateByShortId.end() ? std::string() : found->second;
        std::string deviceId;
        GenICam::gcstring_vector xmlIds;
        // Held locally until the port is open, so a failed probe leaves m_port null.
        auto port = std::make_unique<CLProtocol::CCLPort>();
        m_exchange.Run([&] {
            deviceId = CLProtocol::CCLPort::ProbeDevice(portId, deviceTemplate, kProbeTimeoutMs);
            if (deviceId.empty())
                throw RUNTIME_EXCEPTION("Probing device failed (PortID = '%s', DeviceIDTemplate = '%s')",
                                        portId.c_str(), deviceTemplate.c_str());
            port->Connect(portId, deviceId);
            port->GetXMLIDs(xmlIds);
        });
        m_port = std::move(port);
        // Built from *m_port after the move, so it refers to the object the session now owns.
        m_exchangePort = std::make_unique<ExchangePort>(*m_port, m_exchange);

        std::vector<std::string> entries;
        for (const auto& xmlId : xmlIds) {
            if (!EndsWith(xmlId, ".xml")) continue;
            entries.push_back(xmlId);
            m_currentXmlId = xmlId;  // the last one listed is loaded
        }
        if (m_currentXmlId.empty()) throw RUNTIME_EXCEPTION("Not found xmlIDs");
        entries.push_back(kUserXml);
        std::sort(entries.begin(), entries.end());
        // unique drops neighbours only, hence the sort before it: b.xml, a.xml, b.xml and "User
        // XML" end as "User XML", a.xml, b.xml.
        entries.erase(std::unique(entries.begin(), entries.end()), entries.end());

        m_nodeMap = LoadNodeMap(m_currentXmlId, {});
        CLProtocol::CDeviceID parsed;
        parsed.FromString(deviceId);
        m_cameraModel = parsed.GetCameraModel();
        m_xmlEntries = std::move(entries);
        return true;
    } catch (...) {
        report(ErrorLine(DescriptionOf(std::current_exception())));
        Release();
        return false;
    }
}

void CameraSession::ResetBaudRate(const ErrorSink& report) {
    if (!m_nodeMap) return;
    try {
        GenApi::CEnumerationPtr baudRate(m_nodeMap->_GetNode("BaudRate"));
        if (baudRate->ToString(false, false) != kBaudRate9600) baudRate->FromString(kBaudRate9600, true);
    } catch (...) {
        report(ErrorLine(DescriptionOf(std::current_exception())));
    }
}

// The node map uses the exchange port and that uses the port, so they go in the reverse of their
// creation. Resetting empty pointers does nothing, which lets Connect and the destructor call this
// in any state.
void CameraSession::Release() {
    m_currentXmlId.clear();
    m_xmlEntries.clear();
    m_nodeMap.reset();
    m_exchangePort.reset();
    m_port.reset();
}

bool CameraSession::SelectXml(const std::string& entry, const std::string& userXmlPath, const ErrorSink& report) {
    if (!m_port || entry == m_currentXmlId) return false;
    try {
        auto map = LoadNodeMap(entry, userXmlPath);
        // Replacing the map destroys the old one, so a pointer taken earlier from NodeMap() must
        // be fetched again.
        m_nodeMap = std::move(map);
        m_currentXmlId = entry;
        return true;
    } catch (...) {
        report(ErrorLine(DescriptionOf(std::current_exception())));
        return false;
    }
}

}  // namespace ombrix::clviewer
