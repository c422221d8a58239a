// The main dialog's logic: the port and template lists, connect and
// disconnect through the CLProtocol host, the choice of the register
// description and the baud-rate reset before a camera is released.
#pragma once

#include "error_line.h"
#include "serial_exchange.h"

#include "CLProtocol/CLPort.h"
#include "GenApi/GenApi.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ombrix::clviewer {

extern const char* const kUserXml;  // "User XML"

class CameraSession {
public:
    ~CameraSession();

    // Both throw a GenICam exception ("Not found PortIDs", "Not found
    // DeviceIDTemplates") when the host lists nothing. A port whose device
    // file is gone (a pseudo-terminal whose camera ended) is not listed.
    std::vector<std::string> ListPorts() const;
    // The short device IDs of this maker's templates ("Ombrix..."), in the
    // host's order, each once.
    std::vector<std::string> ListDevices();

    // Probes, connects and loads a description; false after reporting.
    // This and every exchange through the node map run on the exchange thread.
    bool Connect(const std::string& portId, const std::string& shortDeviceId, const ErrorSink& report);
    // "BaudRate" back to "CL_BAUDRATE_9600" when it reads otherwise; a
    // failure is reported and nothing more.
    void ResetBaudRate(const ErrorSink& report);
    // Node map first, then the port.
    void Release();

    // A camera XML ID, or kUserXml with the file; true when the node map
    // changed. A failure is reported and leaves the loaded description.
    bool SelectXml(const std::string& entry, const std::string& userXmlPath, const ErrorSink& report);

    bool Connected() const { return m_nodeMap != nullptr; }
    GenApi::CNodeMapRef* NodeMap() const { return m_nodeMap.get(); }
    CLProtocol::CCLPort* Port() const { return m_port.get(); }
    // The entries of the XML list: the camera's ".xml" IDs and "User XML", sorted.
    const std::vector<std::string>& XmlEntries() const { return m_xmlEntries; }
    const std::string& CurrentXmlId() const { return m_currentXmlId; }
    const std::string& CameraModel() const { return m_cameraModel; }
    SerialExchange& Exchange() { return m_exchange; }

private:
    std::unique_ptr<GenApi::CNodeMapRef> LoadNodeMap(const std::string& xmlId, const std::string& path);

    std::map<std::string, std::string> m_templateByShortId;
    std::string m_currentXmlId;
    std::vector<std::string> m_xmlEntries;
    SerialExchange m_exchange;
    std::unique_ptr<CLProtocol::CCLPort> m_port;
    std::unique_ptr<ExchangePort> m_exchangePort;  // the node map's way to m_port
    std::unique_ptr<GenApi::CNodeMapRef> m_nodeMap;
    std::string m_cameraModel;
};

}  // namespace ombrix::clviewer
