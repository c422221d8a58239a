// The property pane's logic, free of widgets: the node maps of every open
// camera, the loading of the current camera, the grid build and the error
// report. Runs on the user-interface thread, except the feature accessors.
#pragma once

#include "viewer_panes/device_tree.h"
#include "viewer_panes/feature_grid.h"
#include "viewer_panes/gentl_port.h"
#include "viewer_panes/pane_host.h"
#include "viewer_panes/pane_variant.h"

#include <QObject>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

class QTimer;

namespace ombrix::panes {

class CFileParam;

// One open camera's node maps. The maps are declared after their ports so
// that they go first. `lock` guards both maps against the grab threads.
struct DeviceNodeMaps {
    std::unique_ptr<std::recursive_mutex> lock = std::make_unique<std::recursive_mutex>();
    int visibility = GenApi::Guru;
    std::unique_ptr<CPort> remotePort;
    std::unique_ptr<GenApi::CNodeMapRef> remoteMap;
    std::unique_ptr<CPort> optionPort;
    std::unique_ptr<GenApi::CNodeMapRef> optionMap;
};

extern const char* const kVisibilityNames[3];  // "Beginner", "Expert", "Guru"
extern const char* const kRootGroupName;       // "Ombrix Features"
extern const char* const kSearchCue;           // "'Search (Ctrl + F)'"

// The automatic-feature polling timers.
enum PollingTimer { kGainTimer = 2000, kBalanceTimer = 2001, kExposureTimer = 2002 };
constexpr int kPollingPeriodMs = 1000;
constexpr uint32_t kOnceLimitMs = 10000;

// A model name reduced to one safe file-name component.
std::string SafeFileName(const std::string& name);

class FeaturePane : public QObject {
    Q_OBJECT
public:
    FeaturePane(PaneHost& host, UserPrompts& prompts, DeviceTree& tree,
                PaneVariant variant = PaneVariant::Lumora40);
    const VariantPolicy& Policy() const { return m_policy; }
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
    bool FindMaxPacketSizeEnabled() const;

    // Grid build.
    void FillGrid();
    void RefillGrid();
    void FillGridFiltered(const std::string& text, bool exact);
    static bool MatchFeatureName(const std::string& displayName, const std::string& text, bool exact);

    // Feature accessors: 1 when done, 0 on failure (reported); any thread.
    // An output is written only on success.
    int GetIntegerFeature(const std::string& id, const std::string& name, int64_t* value);
    int SetIntegerFeature(const std::string& id, const std::string& name, int64_t value);
    int GetStringFeature(const std::string& id, const std::string& name, std::string* value);
    int SetStringFeature(const std::string& id, const std::string& name, const std::string& value);
    // "DeviceConnectionStatus" comes from the device options; a camera
    // without them (USB 2.0) has no status to watch and reads as connected.
    int GetBooleanFeature(const std::string& id, const std::string& name, int* value);
    int SetBooleanFeature(const std::string& id, const std::string& name, int value);
    int ExecuteCommandFeature(const std::string& id, const std::string& name);
    int GetEnumerationFeature(const std::string& id, const std::string& name, std::string* symbolic);
    int SetEnumerationFeature(const std::string& id, const std::string& name, const std::string& symbolic);
    int SetEnumerationFeatureValue(const std::string& id, const std::string& name, int64_t value);
    int SetFloatFeature(const std::string& id, const std::string& name, double value);
    // The grab's lock of the payload-shaping features: "TLParamsLocked" set to 1
    // or 0; 1 without a write when the camera has no such feature.
    int LockTransportParameters(const std::string& id, bool locked);

    // Write-back of an item the person changed in the grid.
    void OnPropertyChanged(GridItem& item);
    // Refresh of every visible item from the node maps.
    void UpdateProperties();
    // Selection and search.
    void OnPropertySelected(const GridItem* item);
    const std::string& SelectedFeatureName() const { return m_selectedFeature; }
    void OnSearchTextChanged(const std::string& text);

    // Automatic feature polling.
    void UpdateAutoFeatureState();
    void UpdateAutoFeatureState(const std::string& featureName, const std::string& value);
    void OnTimer(int timerId);
    bool TimerRunning(int timerId) const;
    void StopPollingTimers();
    // Millisecond tick count; tests may replace it.
    std::function<uint32_t()> tickCount;

    // Bookmarks of the current camera's model.
    void LoadBookmarks();
    void AddBookmark();
    void DeleteBookmark();
    void ShowBookmarks();
    const std::vector<std::string>& Bookmarks() const { return m_bookmarks; }
    int BookmarkCount() const { return m_bookmarkCount; }
    const std::string& BookmarkFilePath() const { return m_bookmarkPath; }
    bool BookmarkView() const { return m_bookmarkView; }

    // Device options: the second node map over the device port.
    void LoadDeviceOptions(const std::string& id);
    std::string LoadDeviceConfigResource() const;
    std::unique_ptr<GenApi::CNodeMapRef> BuildOptionNodeMap(CPort& port, const std::string& id);
    void OnFindMaxPacketSize();

    // Parameter export and import.
    void OnFileExport();
    void OnFileImport();
    void ExportParameters(const std::string& path);
    void ImportParameters(const std::string& path);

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

    // Stores nothing shared: each report carries its own text, and the camera it
    // concerns (the current one when none is named), to the handler.
    void ReportError(const std::string& text);
    void ReportError(const std::string& text, const std::string& deviceId);

signals:
    // The current camera, the visibility combo or the commands' states changed.
    void stateChanged();

private slots:
    void OnPropertyError(const QString& text, const QString& deviceId);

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
    // `codeFormat` reports a GenTL code; null: as a failed read of "Root".
    void ListRootFeatures(GenApi::CNodeMapRef& map, GenApi::FeatureList_t* features, const char* codeFormat);
    void ReportNodeFailure(const std::exception_ptr& failure, const std::string& nodeName);
    void Place(GridItem* parent, std::unique_ptr<GridItem> item);
    template <class Operation>
    int Access(const std::string& id, const std::string& name, const char* verb, Operation&& operation);
    // Reports a failure of one step of the current camera; the window closes
    // only when the failure itself is GC_ERR_NOT_AVAILABLE.
    bool ReportStepFailure(const std::exception_ptr& failure, const char* verb, const std::string& nodeName,
                           bool immediate);
    // The variant's own text for a GenTL code out of the port, posted (and the
    // window closed on GC_ERR_NOT_AVAILABLE when `closeWhenGone`); false when
    // the variant has no text there or the failure is no GenTL code.
    bool ReportPortFailure(const std::exception_ptr& failure, const char* format, bool closeWhenGone);
    void SetCurrentDevice(const std::string& id);
    // Refresh.
    void UpdateCategory(GenApi::INode* node, GenApi::INodeMap& map);
    void UpdatePropertyValues(GenApi::INode* node, GenApi::INodeMap& map, const std::string& itemName);
    void UpdatePropertyAvailability(GenApi::INode* node, GenApi::INodeMap& map, const std::string& itemName);
    void UpdatePropertyLocks(GenApi::INode* node, GenApi::INodeMap& map, const std::string& itemName);
    void UpdateFeature(GenApi::INode* node, GenApi::INodeMap& map, const std::string& itemName);
    void UpdateBufferCount();
    void WriteItem(GridItem& item, DeviceNodeMaps& record);
    // Polling.
    void StartTimer(int timerId);
    void StopTimer(int timerId);
    void PollTick(int timerId);
    // Export and import.
    void ExportNode(CFileParam& file, GenApi::INode* node, int option);
    void ExportSelectorFamily(CFileParam& file, int family);
    void ImportParameter(const CFileParam& file, int index, int type, int option);
    // Bookmarks.
    void WriteBookmarkFile(size_t keysToDelete);

    PaneHost& m_host;
    UserPrompts& m_prompts;
    DeviceTree& m_tree;
    const VariantPolicy& m_policy;
    // The table is changed on the user-interface thread only, under the
    // exclusive lock; grab threads look records up under the shared lock.
    mutable std::shared_mutex m_tableMutex;
    mutable std::mutex m_currentMutex;  // the current ID, read by grab threads for their reports
    std::string m_currentDevice;
    std::map<std::string, DeviceNodeMaps> m_devices;
    std::string m_selectedFeature;
    std::array<QTimer*, 3> m_timers{};
    std::array<uint32_t, 3> m_timerStart{};
    std::vector<std::string> m_bookmarks;
    int m_bookmarkCount = 0;
    std::string m_bookmarkPath;
    bool m_bookmarkView = false;
    std::map<std::string, std::string> m_featureNames;
    std::map<std::string, std::string> m_enumEntries;
    bool m_gige = false;
    bool m_u3v = false;
    bool m_visibilityEnabled = false;
    int m_visibilityIndex = GenApi::Guru;
    FeatureGrid m_grid;
};

}  // namespace ombrix::panes
