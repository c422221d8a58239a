// CNodeMapRef: owns one node map built from a camera description. Every
// node operation of the map serialises on the map's own recursive lock, so a
// map may be used from several threads at once.
#pragma once

#include <memory>

#include "GenApi/Interfaces.h"

namespace GenApi {

class NodeMapImpl;

class GENAPI_API CNodeMapRef {
public:
    explicit CNodeMapRef(const gcstring& DeviceName = "Device");
    ~CNodeMapRef();
    CNodeMapRef(const CNodeMapRef&) = delete;
    CNodeMapRef& operator=(const CNodeMapRef&) = delete;

    // Builds the node map; a description that cannot be interpreted throws a
    // GenICam exception and leaves the reference without a map.
    void _LoadXMLFromString(const gcstring& XmlText);
    void _LoadXMLFromFile(const gcstring& FileName);

    // Connects the port node of that name ("Device" when none is given).
    bool _Connect(IPort* pPort, const gcstring& PortName) const;
    bool _Connect(IPort* pPort) const;

    INode* _GetNode(const gcstring& Name) const;
    INode* GetNode(const gcstring& Name) const { return _GetNode(Name); }
    void _GetNodes(NodeList_t& Nodes) const;
    void GetNodes(NodeList_t& Nodes) const { _GetNodes(Nodes); }
    void _InvalidateNodes() const;
    void InvalidateNodes() const { _InvalidateNodes(); }
    gcstring _GetDeviceName() const;
    void _Destroy();

    INodeMap* _Ptr() const;
    operator INodeMap*() const { return _Ptr(); }

private:
    gcstring m_deviceName;
    std::unique_ptr<NodeMapImpl> m_map;
};

}  // namespace GenApi
