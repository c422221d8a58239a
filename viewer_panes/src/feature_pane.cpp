#include "viewer_panes/feature_pane.h"

#include <QMetaObject>

#include <cstdio>
#include <utility>

namespace ombrix::panes {

const char* const kVisibilityNames[3] = {"Beginner", "Expert", "Guru"};
const char* const kRootGroupName = "Ombrix Features";

namespace {
constexpr size_t kInterfaceIdBuffer = 1024;
}

FeaturePane::FeaturePane(PaneHost& host, UserPrompts& prompts, DeviceTree& tree)
    : m_host(host), m_prompts(prompts), m_tree(tree) {
    auto root = std::make_unique<GridItem>();
    root->name = kRootGroupName;
    root->kind = GridKind::Group;
    m_grid.AddProperty(std::move(root));
}

FeaturePane::~FeaturePane() { DeleteAllDevices(); }

const DeviceNodeMaps* FeaturePane::Record(const std::string& id) const {
    auto it = m_devices.find(id);  // looked up, never made by a lookup
    return it == m_devices.end() ? nullptr : &it->second;
}

DeviceNodeMaps* FeaturePane::Record(const std::string& id) {
    return const_cast<DeviceNodeMaps*>(std::as_const(*this).Record(id));
}

bool FeaturePane::HasRecord(const std::string& id) const {
    std::lock_guard lock(m_mutex);
    return Record(id) != nullptr;
}

std::string FeaturePane::GetCurrentDevice() const {
    std::lock_guard lock(m_mutex);
    return m_currentDevice;
}

void FeaturePane::ReportError(const std::string& text) {
    // Queued to the pane's own thread with its text; dropped when the pane is gone.
    QMetaObject::invokeMethod(this, "OnPropertyError", Qt::QueuedConnection, Q_ARG(QString, QString::fromStdString(text)));
}

void FeaturePane::OnPropertyError(const QString& text) {
    m_host.ReportGenTLError(GetCurrentDevice(), text.toStdString());
}

std::string FeaturePane::ReadDeviceXml(PORT_HANDLE port) const {
    return ReadPortDescription(m_host.Api(), port, "PropertiesWnd");
}

std::unique_ptr<GenApi::CNodeMapRef> FeaturePane::BuildDeviceNodeMap(CPort& port, const std::string& id) {
    try {
        return BuildPortNodeMap(m_host.Api(), port, "PropertiesWnd");
    } catch (const GenICam::GenericException& e) {
        ReportError("[" + id + "] " + e.GetDescription());
    }
    return nullptr;
}

std::unique_ptr<GenApi::CNodeMapRef> FeaturePane::LoadUserXml(const std::string& path, CPort& port) {
    try {
        auto map = std::make_unique<GenApi::CNodeMapRef>("Device");
        map->_LoadXMLFromFile(path);
        map->_Connect(&port);
        return map;
    } catch (const GenICam::GenericException& e) {
        ReportError("[" + GetCurrentDevice() + "] " + e.GetDescription());
    }
    return nullptr;
}

bool FeaturePane::LoadDevice(const std::string& id) {
    std::lock_guard lock(m_mutex);
    if (id == m_currentDevice) return false;
    if (!Record(id)) {
        auto port = std::make_unique<CPort>(m_host.Api(), m_tree.GetDevicePort(id));
        auto map = BuildDeviceNodeMap(*port, id);
        if (!map) return false;  // the previous camera stays current: the grid still shows it
        DeviceNodeMaps record;
        record.remotePort = std::move(port);
        record.remoteMap = std::move(map);
        m_devices.emplace(id, std::move(record));
    }
    m_currentDevice = id;

    char interfaceId[kInterfaceIdBuffer + 1] = {};
    size_t size = kInterfaceIdBuffer;
    INFO_DATATYPE type = 0;
    if (m_host.Api().IFGetInfo(m_tree.GetInterfaceHandle(id), INTERFACE_INFO_ID, &type, interfaceId, &size) < 0)
        interfaceId[0] = 0;
    m_gige = std::string(interfaceId) == "GIGE::Interface_GigEVision";
    m_u3v = std::string(interfaceId) == "U3V::Interface_U3Vision";

    FillGrid();
    m_visibilityEnabled = true;
    m_visibilityIndex = Record(id)->visibility;
    emit stateChanged();
    return true;
}

void FeaturePane::CloseDevice(const std::string& id) {
    std::lock_guard lock(m_mutex);
    auto it = m_devices.find(id);
    if (it == m_devices.end()) return;
    if (id == m_currentDevice) {
        m_grid.RemoveAll();
        m_visibilityEnabled = false;
        m_currentDevice.clear();
    }
    m_devices.erase(it);
    emit stateChanged();
}

void FeaturePane::DeleteAllDevices() {
    std::lock_guard lock(m_mutex);
    m_devices.clear();
}

void FeaturePane::OnSetXml() {
    const auto path = m_prompts.AskOpenFile({"Set XML", "XML File (*.xml)", "XML"});
    if (!path) return;
    std::lock_guard lock(m_mutex);
    DeviceNodeMaps* record = Record(m_currentDevice);
    if (!record) return;
    auto map = LoadUserXml(*path, *record->remotePort);
    if (!map) return;
    record->remoteMap = std::move(map);
    FillGrid();
    if (record->optionMap) RefillGrid();
}

void FeaturePane::OnRefresh() {
    std::lock_guard lock(m_mutex);
    FillGrid();
    const DeviceNodeMaps* record = Record(m_currentDevice);
    if (record && record->optionMap) RefillGrid();
}

void FeaturePane::OnVisibilityChanged(int level) {
    if (level < GenApi::Beginner || level > GenApi::Guru) return;
    std::lock_guard lock(m_mutex);
    DeviceNodeMaps* record = Record(m_currentDevice);
    if (!record) return;
    record->visibility = level;
    m_visibilityIndex = level;
    FillGrid();
    RefillGrid();
}

bool FeaturePane::DeviceCommandEnabled() const { return !GetCurrentDevice().empty(); }

bool FeaturePane::OptionCommandEnabled() const {
    std::lock_guard lock(m_mutex);
    const DeviceNodeMaps* record = Record(m_currentDevice);
    return record && record->optionMap;
}

GenApi::INodeMap* FeaturePane::NodeMapHolding(const std::string& featureName) const {
    std::lock_guard lock(m_mutex);
    const DeviceNodeMaps* record = Record(m_currentDevice);
    if (!record) return nullptr;
    if (record->optionMap && record->optionMap->_GetNode(featureName)) return *record->optionMap;
    if (record->remoteMap && record->remoteMap->_GetNode(featureName)) return *record->remoteMap;
    return nullptr;
}

// One lookup of the record and the node, one GenApi call, one report on failure.
template <class Read>
int FeaturePane::Access(const std::string& id, const std::string& name, const char* verb, Read&& read) {
    std::lock_guard lock(m_mutex);
    try {
        const DeviceNodeMaps* record = Record(id);
        if (!record) throw LOGICAL_ERROR_EXCEPTION("NULL pointer dereferenced");
        return read(*record) ? 1 : 0;
    } catch (int code) {
        char text[1024];
        std::snprintf(text, sizeof text, "[%s] %s register %s is failed : %d.", m_currentDevice.c_str(), verb,
                      name.c_str(), code);
        ReportError(text);
    } catch (const GenICam::GenericException& e) {
        ReportError("[" + m_currentDevice + "] " + e.GetDescription());
    }
    return 0;
}

int FeaturePane::GetIntegerFeature(const std::string& id, const std::string& name, int64_t* value) {
    return Access(id, name, "Read", [&](const DeviceNodeMaps& record) {
        GenApi::CIntegerPtr node(record.remoteMap->_GetNode(name));
        if (!node && record.optionMap) node = record.optionMap->_GetNode(name);
        if (!node) return false;  // in neither map: no report
        *value = node->GetValue(false, false);
        return true;
    });
}

int FeaturePane::GetStringFeature(const std::string& id, const std::string& name, std::string* value) {
    return Access(id, name, "Read", [&](const DeviceNodeMaps& record) {
        *value = GenApi::CStringPtr(record.remoteMap->_GetNode(name))->GetValue(false, false);
        return true;
    });
}

}  // namespace ombrix::panes
