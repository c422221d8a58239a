/*
 * Keeps one record per opened device and shows the features of the current one in the grid.
 * LoadDevice builds the port and node map on first use, makes the device current and then fills
 * the grid; CloseDevice takes this back. Loading another XML, refreshing and changing the
 * visibility rebuild the grid from the same record. Changes to the device table are made under
 * m_tableMutex, changes to the current id under m_currentMutex, and node maps are used under the
 * record's own lock. Errors are queued to the pane's thread, where OnPropertyError passes them to
 * the host.
 */
#include "viewer_panes/feature_pane.h"

#include <QMetaObject>
#include <QTimer>

#include "feature_text.h"

#include <chrono>

#include <cstdio>
#include <utility>

namespace ombrix::panes {

const char* const kVisibilityNames[3] = {"Beginner", "Expert", "Guru"};
const char* const kRootGroupName = "Ombrix Features";
const char* const kSearchCue = "'Search (Ctrl + F)'";

namespace {
constexpr size_t kInterfaceIdBuffer = 1024;
}

void PaneHost::ShowErrorMessage(const std::string& text) { ReportGenTLError({}, text); }

FeaturePane::FeaturePane(PaneHost& host, UserPrompts& prompts, DeviceTree& tree, PaneVariant variant)
    : m_host(host), m_prompts(prompts), m_tree(tree), m_policy(PolicyFor(variant)) {
    auto root = std::make_unique<GridItem>();
    root->name = kRootGroupName;
    root->kind = GridKind::Group;
    m_grid.AddProperty(std::move(root));
    m_grid.propertyChanged = [this](GridItem& item) { OnPropertyChanged(item); };
    m_grid.textRefused = [this](GridItem& item, const std::string& text) {
        ReportError("[" + GetCurrentDevice() + "] " + item.name + ": '" + text + "' is not a number");
    };
    // The count is cut to 32 bits and wraps after about 49.7 days, which the unsigned subtraction
    // in PollTick absorbs.
    tickCount = [] {
        using namespace std::chrono;
        return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    };
    for (size_t i = 0; i < m_timers.size(); ++i) {
        // The pane is the QTimer's parent and deletes it.
        m_timers[i] = new QTimer(this);
        m_timers[i]->setInterval(kPollingPeriodMs);
        // Ids run on from kGainTimer in array order; the polling code subtracts kGainTimer to get
        // back to the index.
        const int id = kGainTimer + int(i);
        connect(m_timers[i], &QTimer::timeout, this, [this, id] { OnTimer(id); });
    }
}

FeaturePane::~FeaturePane() { DeleteAllDevices(); }

const DeviceNodeMaps* FeaturePane::Record(const std::string& id) const {
    auto it = m_devices.find(id);  // looked up, never made by a lookup
    return it == m_devices.end() ? nullptr : &it->second;
}

DeviceNodeMaps* FeaturePane::Record(const std::string& id) {
    // Casting const away is sound because the record is reached from a non-const pane.
    return const_cast<DeviceNodeMaps*>(std::as_const(*this).Record(id));
}

bool FeaturePane::HasRecord(const std::string& id) const {
    std::shared_lock lock(m_tableMutex);
    return Record(id) != nullptr;
}

std::string FeaturePane::GetCurrentDevice() const {
    std::lock_guard lock(m_currentMutex);
    return m_currentDevice;
}

void FeaturePane::SetCurrentDevice(const std::string& id) {
    std::lock_guard lock(m_currentMutex);
    m_currentDevice = id;
}

void FeaturePane::ReportError(const std::string& text) { ReportError(text, GetCurrentDevice()); }

// The target is looked up by its name string at run time: renaming OnPropertyError, or taking it
// out of Qt's meta-object, still compiles, but the messages stop arriving.
void FeaturePane::ReportError(const std::string& text, const std::string& deviceId) {
    // Queued to the pane's own thread with its text; dropped when the pane is gone.
    QMetaObject::invokeMethod(this, "OnPropertyError", Qt::QueuedConnection, Q_ARG(QString, QString::fromStdString(text)),
                              Q_ARG(QString, QString::fromStdString(deviceId)));
}

void FeaturePane::OnPropertyError(const QString& text, const QString& deviceId) {
    if (m_policy.errorTextUnchanged) m_host.ShowErrorMessage(text.toStdString());
    else m_host.ReportGenTLError(deviceId.toStdString(), text.toStdString());
}

// Handles int codes only and returns true once one is reported. A null format means this variant
// has no text for the case, and false tells the caller to rethrow. The format must take the device
// id as a string and then the code as an int.
bool FeaturePane::ReportPortFailure(const std::exception_ptr& failure, const char* format, bool closeWhenGone) {
    if (!format) return false;
    try {
        std::rethrow_exception(failure);
    } catch (int code) {
        ReportError(Format(format, GetCurrentDevice().c_str(), code));
        if (closeWhenGone && code == GC_ERR_NOT_AVAILABLE) m_host.CloseCurrentDeviceWindow();
        return true;
    } catch (...) {
    }
    return false;
}

std::string FeaturePane::ReadDeviceXml(PORT_HANDLE port) const {
    return ReadPortDescription(m_host.Api(), port, "PropertiesWnd");
}

std::unique_ptr<GenApi::CNodeMapRef> FeaturePane::BuildDeviceNodeMap(CPort& port, const std::string& id) {
    try {
        return BuildPortNodeMap(m_host.Api(), port, "PropertiesWnd");
    } catch (const GenICam::GenericException& e) {
        ReportError("[" + id + "] " + e.GetDescription(), id);
    } catch (int) {
        // The bare throw passes on the int caught here, even though ReportPortFailure has rethrown
        // and caught it again inside.
        if (!ReportPortFailure(std::current_exception(), m_policy.portFailure.buildNodeMap, false)) throw;
    }
    return nullptr;
}

// Returns null once the failure has been reported. The map is connected to the port by address, so
// the port must outlive it.
std::unique_ptr<GenApi::CNodeMapRef> FeaturePane::LoadUserXml(const std::string& path, CPort& port) {
    try {
        auto map = std::make_unique<GenApi::CNodeMapRef>("Device");
        map->_LoadXMLFromFile(path);
        map->_Connect(&port);
        return map;
    } catch (const GenICam::GenericException& e) {
        ReportError("[" + GetCurrentDevice() + "] " + e.GetDescription());
    } catch (int) {
        if (!ReportPortFailure(std::current_exception(), m_policy.portFailure.loadUserXml, false)) throw;
    }
    return nullptr;
}

// Returns true only after a switch; the current device or a failed build gives false and leaves
// the grid alone.
bool FeaturePane::LoadDevice(const std::string& id) {
    if (id == m_currentDevice) return false;
    if (!Record(id)) {
        auto port = std::make_unique<CPort>(m_host.Api(), m_tree.GetDevicePort(id));
        auto map = BuildDeviceNodeMap(*port, id);
        if (!map) return false;  // the previous camera stays current: the grid still shows it
        DeviceNodeMaps record;
        // Moving the unique_ptr leaves the CPort at its address, which the node map was built
        // with.
        record.remotePort = std::move(port);
        record.remoteMap = std::move(map);
        std::unique_lock table(m_tableMutex);
        m_devices.emplace(id, std::move(record));
    }
    // Comes before the bookmarks and the fill, because FillGrid works on the current device.
    SetCurrentDevice(id);

    char interfaceId[kInterfaceIdBuffer + 1] = {};
    // Passed one short of the array, so the last zero byte ends the string even when the buffer is
    // filled completely.
    size_t size = kInterfaceIdBuffer;
    INFO_DATATYPE type = 0;
    // A failed query leaves an empty id, so both interface flags become false and RefillGrid adds
    // nothing.
    if (m_host.Api().IFGetInfo(m_tree.GetInterfaceHandle(id), INTERFACE_INFO_ID, &type, interfaceId, &size) < 0)
        interfaceId[0] = 0;
    m_gige = std::string(interfaceId) == "GIGE::Interface_GigEVision";
    m_u3v = std::string(interfaceId) == "U3V::Interface_U3Vision";

    // The bookmarks follow the model; an unreadable model name keeps the last ones.
    std::string model;
    if (m_policy.bookmarks && GetStringFeature(id, "DeviceModelName", &model)) {
        m_bookmarkPath = m_host.IniFilePath(model);
        LoadBookmarks();
    }

    FillGrid();
    m_visibilityEnabled = true;
    m_visibilityIndex = Record(id)->visibility;
    emit stateChanged();
    return true;
}

void FeaturePane::CloseDevice(const std::string& id) {
    // Ticks read through the record's node maps, so they are stopped before a record goes. For an
    // unknown id nothing else happens.
    StopPollingTimers();
    auto it = m_devices.find(id);
    if (it == m_devices.end()) return;
    if (id == m_currentDevice) {
        // The grid and the current id are cleared before the erase, so neither still refers to the
        // record when it goes.
        m_grid.RemoveAll();
        m_visibilityEnabled = false;
        SetCurrentDevice({});
        m_bookmarkCount = 0;
        m_bookmarks.clear();
    }
    {
        std::unique_lock table(m_tableMutex);
        // Erasing by iterator works even if id refers to m_currentDevice itself, which has just
        // been emptied.
        m_devices.erase(it);
    }
    emit stateChanged();
}

void FeaturePane::DeleteAllDevices() {
    std::unique_lock table(m_tableMutex);
    m_devices.clear();
}

void FeaturePane::OnSetXml() {
    const auto path = m_prompts.AskOpenFile({"Set XML", "XML File (*.xml)", "XML"});
    if (!path) return;
    DeviceNodeMaps* record = Record(m_currentDevice);
    if (!record) return;
    std::lock_guard lock(*record->lock);
    auto map = LoadUserXml(*path, *record->remotePort);
    // The old map stays in place until a new one has loaded and connected, so a bad file leaves
    // the grid as it was.
    if (!map) return;
    record->remoteMap = std::move(map);
    FillGrid();
    // FillGrid has just cleared the option features along with the rest, so they are added again.
    if (record->optionMap) RefillGrid();
}

void FeaturePane::OnRefresh() {
    m_bookmarkView = false;
    FillGrid();
    const DeviceNodeMaps* record = Record(m_currentDevice);
    if (record && record->optionMap) RefillGrid();
}

void FeaturePane::OnVisibilityChanged(int level) {
    if (level < GenApi::Beginner || level > GenApi::Guru) return;
    DeviceNodeMaps* record = Record(m_currentDevice);
    if (!record) return;
    record->visibility = level;
    m_visibilityIndex = level;
    // This order is needed: FillGrid clears the grid and RefillGrid only adds, checking for an
    // option map by itself.
    FillGrid();
    RefillGrid();
}

bool FeaturePane::DeviceCommandEnabled() const { return !GetCurrentDevice().empty(); }

bool FeaturePane::FindMaxPacketSizeEnabled() const {
    return m_policy.packetSearchByGigE ? m_gige : OptionCommandEnabled();
}

bool FeaturePane::OptionCommandEnabled() const {
    const DeviceNodeMaps* record = Record(m_currentDevice);
    return record && record->optionMap;
}

// The option map is asked first, so a name present in both maps resolves there. The result belongs
// to the record and ends when that map is replaced or the device closed.
GenApi::INodeMap* FeaturePane::NodeMapHolding(const std::string& featureName) const {
    const DeviceNodeMaps* record = Record(m_currentDevice);
    if (!record) return nullptr;
    std::lock_guard lock(*record->lock);
    if (record->optionMap && record->optionMap->_GetNode(featureName)) return *record->optionMap;
    if (record->remoteMap && record->remoteMap->_GetNode(featureName)) return *record->remoteMap;
    return nullptr;
}

}  // namespace ombrix::panes
