// The feature property pane's logic, free of widgets: the grid of the
// connected camera's node map, write-back of edits, refresh, polling of the
// automatic features and parameter export and import. Runs on the
// user-interface thread; the dialog owns the node map, the pane borrows it.
#pragma once

#include "error_line.h"
#include "serial_exchange.h"

#include "GenApi/GenApi.h"
#include "viewer_panes/feature_grid.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace ombrix::panes {
class CFileParam;
}

namespace ombrix::clviewer {

// The window timers of the polling groups.
class PollTimers {
public:
    virtual ~PollTimers() = default;
    // Starts or restarts the timer with that period.
    virtual void Start(int timerId, uint32_t periodMs) = 0;
    virtual void Stop(int timerId) = 0;
};

constexpr int kGainTimer = 300;
constexpr int kBalanceTimer = 301;
constexpr int kExposureTimer = 302;
// A polling time the description does not give (or gives as 0) and the shortest one used.
constexpr uint32_t kDefaultPollMs = 1000;
constexpr uint32_t kShortestPollMs = 100;

extern const char* const kPaneRootGroup;  // "Ombrix Features"

class FeatureProperties {
public:
    // tickCount reads a millisecond clock that may wrap at 32 bits.
    FeatureProperties(PollTimers& timers, Prompts& prompts, std::function<uint32_t()> tickCount);

    // Reports: error lines, and the feature whose description to show.
    ErrorSink reportError;
    std::function<void(const std::string& featureName)> showDescription;
    // The visibility combo and the toolbar were enabled or disabled.
    std::function<void()> controlsChanged;
    // The camera stopped answering (a read or write timed out); called once,
    // from inside the pane's work, so the receiver must act later.
    std::function<void()> cameraLost;

    // The thread the node map's exchanges run on; none runs them in place.
    // A timer that fires during an exchange skips its poll.
    void SetExchange(SerialExchange* exchange) { m_exchange = exchange; }
    SerialExchange* Exchange() const { return m_exchange; }
    void SetNodeMap(GenApi::CNodeMapRef* nodeMap);
    void CloseDevice();
    // Lets go of a lost camera's node map and keeps the grid's rows as they were.
    void ReleaseLostNodeMap();
    bool CameraLost() const { return m_lost; }
    void SetDeviceModel(const std::string& model) { m_deviceModel = model; }
    const std::string& DeviceModel() const { return m_deviceModel; }

    // The person's actions.
    void OnPropertyChanged(ombrix::panes::GridItem* item);
    // An edit as the person left it, to be written once the editor closed
    // and no other exchange runs: later edits of the item do not change it.
    struct Edit {
        ombrix::panes::GridItem* item;
        uint64_t generation;
        std::optional<int32_t> intValue;
        std::string valueText;
    };
    Edit TakeEdit(ombrix::panes::GridItem& item) const {
        return {&item, m_generation, item.intValue, item.valueText};
    }
    // Nothing when the grid was made anew since the edit.
    void WriteEdit(const Edit& edit);
    void OnPropertySelected(ombrix::panes::GridItem* item);
    void OnVisibilityChanged(int level);
    void OnFeaturesRefresh();
    void OnFileExport();
    void OnFileImport();
    void OnTimer(int timerId);

    void UpdateProperties();
    void ExportParameters(const std::string& path);
    void ImportParameters(const std::string& path);
    ombrix::panes::GridItem* FindProperty(const std::string& displayName) const { return m_grid.Find(displayName); }

    ombrix::panes::FeatureGrid& Grid() { return m_grid; }
    GenApi::CNodeMapRef* NodeMap() const { return m_nodeMap; }
    int VisibilityLevel() const { return m_visibilityLevel; }
    bool VisibilityEnabled() const { return m_visibilityEnabled; }
    bool ToolbarEnabled() const { return m_toolbarEnabled; }
    // The feature an item shows; empty for none.
    std::string FeatureOf(const ombrix::panes::GridItem* item) const;

private:
    using GridItem = ombrix::panes::GridItem;

    // Grid build and write-back.
    void AddNodeToGrid(GridItem* parent, GenApi::INode* node);
    void FillEnumeration(GridItem& item, GenApi::INode* node, bool forBuild);
    void WriteEdit(GridItem& item, const std::string& feature);
    void RestoreInteger(GridItem& item, GenApi::INode* node);
    void Place(GridItem* parent, std::unique_ptr<GridItem> item, const std::string& feature);
    // The pane put a value in the item: it becomes the item's last known one.
    void Changed(GridItem& item);
    // After a failed write: the item shows what it showed before the edit.
    void RestoreLastKnown(GridItem& item);
    void Report(const std::exception_ptr& failure);
    void SetControlsEnabled(bool enabled);

    // Refresh.
    void UpdateCategory(GenApi::INode* node);
    void UpdateFeature(GenApi::INode* node);
    void UpdatePropertyValue(GenApi::INode* node, GridItem& item);
    void UpdatePropertyAvailability(GenApi::INode* node, GridItem& item);
    void UpdatePropertyLock(GenApi::INode* node, GridItem& item);
    GridItem* ItemOfFeature(const std::string& feature) const;

    // Polling.
    void UpdateAutoFeatureState(const std::string& feature, const std::string& symbolic);
    void PollTick(size_t group);

    // Export and import.
    void ExportNode(ombrix::panes::CFileParam& file, GenApi::INode* node);
    void ExportSelectorGroup(ombrix::panes::CFileParam& file, size_t group);
    void ImportParameter(const ombrix::panes::CFileParam& file, int index);

    PollTimers& m_timers;
    SerialExchange* m_exchange = nullptr;
    Prompts& m_prompts;
    std::function<uint32_t()> m_tickCount;
    ombrix::panes::FeatureGrid m_grid;
    GenApi::CNodeMapRef* m_nodeMap = nullptr;
    std::string m_deviceModel;
    // Per build of the grid: which feature each item shows, its entries'
    // symbolic names by display name, and the value it was built with.
    std::map<const GridItem*, std::string> m_featureOfItem;
    std::map<std::string, GridItem*> m_itemOfFeature;
    std::map<const GridItem*, std::map<std::string, std::string>> m_entrySymbols;
    std::map<const GridItem*, std::pair<std::optional<int32_t>, std::string>> m_builtValue;
    std::map<const GridItem*, std::pair<std::optional<int32_t>, std::string>> m_lastKnown;
    uint64_t m_generation = 0;  // counts the builds of the grid: an edit taken before one names a gone item
    int m_visibilityLevel = GenApi::Guru;
    bool m_visibilityEnabled = false;
    bool m_toolbarEnabled = true;
    std::array<uint32_t, 3> m_autoStart{};  // gain, white balance, exposure
    // Set by the first time-out: no further serial exchange, no further line.
    bool m_lost = false;
};

std::string NodeProperty(GenApi::INode* node, const char* name);
std::string NodeType(GenApi::INode* node);  // the "NodeType" property
// Value texts of the grid.
std::string FloatText(double value);  // "%lf"
std::string HexText(int64_t value);   // "%08X" of the low 32 bits
// Numbers the person typed; nothing when the text is none.
std::optional<double> ParseFloat(const std::string& text);
std::optional<int64_t> ParseInteger(const std::string& text, int base);

}  // namespace ombrix::clviewer
