// The device tree's content and commands, free of widgets: one root, the
// GenTL interfaces under it and the cameras each interface lists.
#pragma once

#include "viewer_panes/gentl_port.h"
#include "viewer_panes/pane_host.h"
#include "viewer_panes/pane_variant.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ombrix::panes {

// Pictures of the tree's image strip.
enum TreeImage : int {
    kImageRoot = 0,
    kImageGigE = 1, kImageGigEAvailable = 2, kImageGigEUnavailable = 3,
    kImageUsb = 4, kImageUsbAvailable = 5, kImageUsbUnavailable = 6,
    kImageGigEOtherSubnet = 7,
    kImageU3v = 8, kImageU3vAvailable = 9, kImageU3vUnavailable = 10,
    kTreeImageCount = 11
};

extern const char* const kTreeRootText;  // "Ombrix cameras"

struct DeviceItem {
    std::string id;
    DEV_HANDLE handle = nullptr;  // while this pane holds the camera open
    bool bold = false;            // in use: held here, or reported unavailable
    int image = 0;
};

struct InterfaceItem {
    std::string id;
    IF_HANDLE handle = nullptr;
    int image = 0;
    std::vector<DeviceItem> devices;
};

// An item of the tree: the root (both -1), an interface (device -1) or a camera.
struct TreePosition {
    int interfaceIndex = -1;
    int deviceIndex = -1;
    bool operator==(const TreePosition&) const = default;
};

class DeviceTree {
public:
    DeviceTree(PaneHost& host, UserPrompts& prompts, PaneVariant variant = PaneVariant::Lumora40)
        : m_host(host), m_prompts(prompts), m_policy(PolicyFor(variant)) {}
    const VariantPolicy& Policy() const { return m_policy; }
    // "Ombrix cameras", or with the count of the last list update where the
    // variant shows it.
    std::string RootText() const;
    ~DeviceTree();
    DeviceTree(const DeviceTree&) = delete;
    DeviceTree& operator=(const DeviceTree&) = delete;

    // Called after every change of items, images or bold faces.
    void SetChangedCallback(std::function<void()> changed) { m_changed = std::move(changed); }

    // Root, UpdateInterfaceList, UpdateDeviceList.
    void Fill();
    void UpdateInterfaceList();
    void UpdateDeviceList();

    int OpenDevice(const std::string& id);
    void CloseDevice(const std::string& id);
    bool HasDevice(const std::string& id) const;
    void SetDeviceHandle(const std::string& id, DEV_HANDLE handle);
    IF_HANDLE GetInterfaceHandle(const std::string& id) const;
    DEV_HANDLE GetDeviceHandle(const std::string& id) const;
    PORT_HANDLE GetDevicePort(const std::string& id) const;
    void CloseAllDevices();
    void CloseAllInterfaces();

    const std::vector<InterfaceItem>& Interfaces() const { return m_interfaces; }
    std::string TextOf(TreePosition item) const;
    // The first camera item with that text; nullopt when none.
    std::optional<TreePosition> FindDevice(const std::string& id) const;

    // Commands on the selected item.
    void OnDoubleClick(TreePosition selected);
    void OnOpenCommand(TreePosition selected);
    void OnCloseCommand(TreePosition selected);
    void OnSelectionChanged(TreePosition selected);
    bool ForceIpEnabled(TreePosition selected) const;
    void OnForceIp(TreePosition selected);

    // The interface's node map over `port`, or null after reporting why.
    std::unique_ptr<GenApi::CNodeMapRef> LoadPortNodeMap(CPort& port);

    // Which menu the item's context menu shows.
    enum class Menu { None, Edit, UpdateList, Device };
    Menu ContextMenuFor(TreePosition item) const;

private:
    const DeviceItem* FindItem(const std::string& id, const InterfaceItem** owner = nullptr) const;
    DeviceItem* FindItem(const std::string& id, InterfaceItem** owner = nullptr);
    bool ReadAccessStatus(const InterfaceItem& iface, const std::string& id, int32_t* status);
    void Report();
    // Says in the output pane that the interface's last update dropped discovery answers.
    void ReportDroppedAnswers(const InterfaceItem& iface);
    void Changed() {
        if (m_changed) m_changed();
    }

    PaneHost& m_host;
    UserPrompts& m_prompts;
    const VariantPolicy& m_policy;
    std::vector<InterfaceItem> m_interfaces;
    std::optional<int64_t> m_cameraCount;  // the producer's numbers summed at the last list update
    // Cameras gone from the list while held here: their windows are asked to
    // close, and their handles close with them.
    std::vector<DeviceItem> m_unplugged;
    std::function<void()> m_changed;
};

// The output pane's line when an interface's device list update dropped discovery answers.
std::string DroppedAnswersText(const std::string& interfaceId, uint32_t dropped);

// The image of a camera item by its interface and access status; bold when
// the status says the camera is in use.
int DeviceImage(int interfaceImage, int32_t accessStatus, bool* inUse);

}  // namespace ombrix::panes
