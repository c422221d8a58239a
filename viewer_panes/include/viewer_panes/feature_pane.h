// The property pane's logic, free of widgets: the node maps of every open
// camera, the loading of the current camera, the grid build and the error
// report. Runs on the user-interface thread, except the feature accessors.
#pragma once

#include "viewer_panes/device_tree.h"
#include "viewer_panes/feature_grid.h"
#include "viewer_panes/gentl_port.h"
#include "viewer_panes/pane_host.h"

#include <QObject>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ombrix::panes {

// One open camera's node maps. The maps are declared after their ports so
// that they go first.
struct DeviceNodeMaps {
    int visibility = GenApi::Guru;
    std::unique_ptr<CPort> remotePort;
    std::unique_ptr<GenApi::CNodeMapRef> remoteMap;
    std::unique_ptr<CPort> optionPort;
    std::unique_ptr<GenApi::CNodeMapRef> optionMap;
};

extern const char* const kVisibilityNames[3];  // "Beginner", "Expert", "Guru"
extern const char* const kRootGroupName;       // "Ombrix Features"

class FeaturePane : public QObject {
    Q_OBJECT
public:
    FeaturePane(PaneHost& host, UserPrompts& prompts, DeviceTree& tree);
    ~FeaturePane() override;

    // Makes the camera current, building its node maps on first use; false
    // when it already was current or its description cannot be built.
    bool LoadDevice(const std::string& id);
    void CloseDevice(const std::string& id);
    void DeleteAllDevices();
    std::string GetCurrentDevice() const;

    std::string ReadDeviceXml(PORT_HANDLE port) const;
    std::unique_ptr<GenApi::CNodeMapRef> BuildDeviceNodeMap(CPort& port, const std::string& id);
    std::unique_ptr<GenApi::CNodeMapRef> LoadUserXml(const std::string& path, CPort& port);

    // Commands.
    void OnSetXml();
    void OnRefresh();
    void OnVisibilityChanged(int level);
    bool DeviceCommandEnabled() const;   // Refresh, Set XML
    bool OptionCommandEnabled() const;   // what needs the device options

    // Grid build.
    void FillGrid();
    void RefillGrid();
    void FillGridFiltered(const std::string& text, bool exact);
    static bool MatchFeatureName(const std::string& displayName, const std::string& text, bool exact);

    // Feature accessors: 1 when done, 0 on failure (reported); any thread.
    int GetIntegerFeature(const std::string& id, const std::string& name, int64_t* value);
    int GetStringFeature(const std::string& id, const std::string& name, std::string* value);

    FeatureGrid& Grid() { return m_grid; }
    const std::map<std::string, std::string>& FeatureNameMap() const { return m_featureNames; }
    const std::map<std::string, std::string>& EnumEntryMap() const { return m_enumEntries; }
    bool VisibilityEnabled() const { return m_visibilityEnabled; }
    int VisibilityIndex() const { return m_visibilityIndex; }
    bool IsGigE() const { return m_gige; }
    bool IsU3v() const { return m_u3v; }
    // Test access: whether the camera has a record.
    bool HasRecord(const std::string& id) const;
    // The node map the grid shows the name from, for the description pane.
    GenApi::INodeMap* NodeMapHolding(const std::string& featureName) const;

    // Stores nothing shared: each report carries its own text to the handler.
    void ReportError(const std::string& text);

signals:
    // The current camera, the visibility combo or the commands' states changed.
    void stateChanged();

private slots:
    void OnPropertyError(const QString& text);

private:
    const DeviceNodeMaps* Record(const std::string& id) const;
    DeviceNodeMaps* Record(const std::string& id);
    // With a filter, the matching features only, flat, without groups.
    struct NameFilter {
        std::string text;
        bool exact;
    };
    void AddNodeToGrid(GridItem* parent, GenApi::INode* node, const NameFilter* filter = nullptr);
    std::unique_ptr<GridItem> MakeLeafItem(GenApi::INode* node, const std::string& type, bool* skip);
    void ListRootFeatures(GenApi::CNodeMapRef& map, GenApi::FeatureList_t* features, bool gentlFormat);
    void ReportNodeFailure(const std::exception_ptr& failure, const std::string& nodeName);
    void Place(GridItem* parent, std::unique_ptr<GridItem> item);
    template <class Read>
    int Access(const std::string& id, const std::string& name, const char* verb, Read&& read);

    PaneHost& m_host;
    UserPrompts& m_prompts;
    DeviceTree& m_tree;
    mutable std::recursive_mutex m_mutex;  // the table and current ID, shared with grab threads
    std::string m_currentDevice;
    std::map<std::string, DeviceNodeMaps> m_devices;
    std::map<std::string, std::string> m_featureNames;
    std::map<std::string, std::string> m_enumEntries;
    bool m_gige = false;
    bool m_u3v = false;
    bool m_visibilityEnabled = false;
    int m_visibilityIndex = GenApi::Guru;
    FeatureGrid m_grid;
};

}  // namespace ombrix::panes
