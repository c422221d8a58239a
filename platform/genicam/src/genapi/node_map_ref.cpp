/*
 * Keeps one device's node map behind a handle that starts out empty. Loading parses a description
 * into a new NodeMapImpl, and the calls on the map then go through _Ptr, which throws an access
 * exception while no map is held. The device name lives in the handle itself, so it can be asked
 * for without a map.
 */
#include "GenApi/NodeMapRef.h"

#include <fstream>
#include <sstream>

#include "node_map_impl.h"

namespace GenApi {

CNodeMapRef::CNodeMapRef(const gcstring& DeviceName) : m_deviceName(DeviceName) {}

CNodeMapRef::~CNodeMapRef() = default;

void CNodeMapRef::_LoadXMLFromString(const gcstring& XmlText) {
    if (m_map) throw LOGICAL_ERROR_EXCEPTION("The node map of '%s' is already loaded", m_deviceName.c_str());
    // Load can throw, so the map is handed over only once it is complete; after a failure the
    // handle is still empty and loading can be tried again.
    auto map = std::make_unique<NodeMapImpl>(m_deviceName);
    map->Load(XmlText);
    m_map = std::move(map);
}

void CNodeMapRef::_LoadXMLFromFile(const gcstring& FileName) {
    std::ifstream file(FileName, std::ios::binary);
    if (!file) throw RUNTIME_EXCEPTION("Cannot open the camera description file '%s'", FileName.c_str());
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) throw RUNTIME_EXCEPTION("Cannot read the camera description file '%s'", FileName.c_str());
    _LoadXMLFromString(text.str());
}

INodeMap* CNodeMapRef::_Ptr() const {
    if (!m_map) throw ACCESS_EXCEPTION("Feature not present (reference not valid)");
    return m_map.get();
}

bool CNodeMapRef::_Connect(IPort* pPort, const gcstring& PortName) const { return _Ptr()->Connect(pPort, PortName); }
bool CNodeMapRef::_Connect(IPort* pPort) const { return _Ptr()->Connect(pPort); }
INode* CNodeMapRef::_GetNode(const gcstring& Name) const { return _Ptr()->GetNode(Name); }
void CNodeMapRef::_GetNodes(NodeList_t& Nodes) const { _Ptr()->GetNodes(Nodes); }
void CNodeMapRef::_InvalidateNodes() const { _Ptr()->InvalidateNodes(); }
gcstring CNodeMapRef::_GetDeviceName() const { return m_deviceName; }
// From here on _Ptr throws again, and another description may be loaded.
void CNodeMapRef::_Destroy() { m_map.reset(); }

}  // namespace GenApi
