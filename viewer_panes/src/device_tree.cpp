/*
 * Keeps the interfaces and cameras a GenTL producer lists, with their open handles, and carries
 * out the tree's commands on them. Interfaces come first, since the camera update walks the
 * interface items; each update merges the producer's list into the items already there. A camera
 * is addressed by its ID, and a null handle means it is not open here. Opening stores the handle
 * and then tells the host; the close command only asks the host, and CloseDevice releases the
 * handle later. An open camera that vanishes from the list waits in m_unplugged for that release.
 */
#include "viewer_panes/device_tree.h"

#include "viewer_panes/force_ip.h"

#include "gentl/custom_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace ombrix::panes {

const char* const kTreeRootText = "Ombrix cameras";

namespace {

constexpr uint32_t kListTimeoutMs = 1000;
constexpr size_t kIdBuffer = 1024;
constexpr int32_t kAccessReadWrite = DEVICE_ACCESS_STATUS_READWRITE;
// On GigE this status shows as another subnet, on the other interfaces as plainly available.
constexpr int32_t kAccessProducerCustom = 1000;

int InterfaceImage(const std::string& id) {
    if (id == "GIGE::Interface_GigEVision") return kImageGigE;
    if (id == "USB::Interface_USB") return kImageUsb;
    if (id == "U3V::Interface_U3Vision") return kImageU3v;
    return -1;
}

// The bound covers a producer that fills the whole buffer without a terminating null.
std::string IdText(const char* buffer) { return std::string(buffer, strnlen(buffer, kIdBuffer)); }

}  // namespace

// Two statuses count as free, and whatever else the producer says counts as in use. Status 1000 on
// GigE gives kImageGigEOtherSubnet with *inUse false; the same status on USB gives
// kImageUsbAvailable. An interface image other than GigE and USB takes the U3V pair.
int DeviceImage(int interfaceImage, int32_t accessStatus, bool* inUse) {
    const bool free = accessStatus == kAccessReadWrite || accessStatus == kAccessProducerCustom;
    *inUse = !free;
    switch (interfaceImage) {
    case kImageGigE:
        if (accessStatus == kAccessReadWrite) return kImageGigEAvailable;
        return accessStatus == kAccessProducerCustom ? kImageGigEOtherSubnet : kImageGigEUnavailable;
    case kImageUsb: return free ? kImageUsbAvailable : kImageUsbUnavailable;
    default: return free ? kImageU3vAvailable : kImageU3vUnavailable;
    }
}

// Device handles depend on the interface they were opened through, so the cameras are closed
// first.
DeviceTree::~DeviceTree() {
    CloseAllDevices();
    CloseAllInterfaces();
}

// The count is unset until UpdateDeviceList has run to its end once, so the plain text shows until
// then.
std::string DeviceTree::RootText() const {
    if (!m_policy.countInRootText || !m_cameraCount) return kTreeRootText;
    char text[64];
    std::snprintf(text, sizeof text, kCountedRootFormat, int(*m_cameraCount));
    return text;
}

// The report goes under the current device's ID, even when the failing call concerned an interface
// or another camera.
void DeviceTree::Report() { m_host.ReportGenTLError(m_host.CurrentDeviceId(), ""); }

void DeviceTree::Fill() {
    UpdateInterfaceList();
    UpdateDeviceList();
}

// Appends without looking for IDs already present, so it needs an empty m_interfaces: at the start
// or after CloseAllInterfaces. An interface that fails is reported and skipped, and the others
// still get their turn.
void DeviceTree::UpdateInterfaceList() {
    const gentl::GenTLApi& api = m_host.Api();
    TL_HANDLE system = m_host.SystemHandle();
    uint32_t count = 0;
    if (api.TLUpdateInterfaceList(system, nullptr, kListTimeoutMs) < 0 || api.TLGetNumInterfaces(system, &count) < 0) {
        Report();
        return;
    }
    for (uint32_t index = 0; index < count; ++index) {
        // Zeroed and one byte longer than the size told to the producer, so the ID passed to
        // TLOpenInterface stays terminated.
        char id[kIdBuffer + 1] = {};
        // Set anew for each interface, because the call writes the actual length back into it.
        size_t size = kIdBuffer;
        IF_HANDLE handle = nullptr;
        if (api.TLGetInterfaceID(system, index, id, &size) < 0) {
            Report();
            continue;
        }
        if (api.TLOpenInterface(system, id, &handle) < 0) {
            Report();
            continue;
        }
        const int image = InterfaceImage(IdText(id));
        if (image < 0) {  // not an interface of this viewer: given back at once
            api.IFClose(handle);
            continue;
        }
        m_interfaces.push_back(InterfaceItem{IdText(id), handle, image, {}});
    }
    Changed();
}

// False means the failure is already reported; the callers then ignore *status.
bool DeviceTree::ReadAccessStatus(const InterfaceItem& iface, const std::string& id, int32_t* status) {
    size_t size = sizeof *status;
    if (m_host.Api().IFGetDeviceInfo(iface.handle, id.c_str(), DEVICE_INFO_ACCESS_STATUS, nullptr, status, &size) < 0) {
        Report();
        return false;
    }
    return true;
}

std::string DroppedAnswersText(const std::string& interfaceId, uint32_t dropped) {
    return "[Warning] - " + std::to_string(dropped) + " discovery answers dropped on " + interfaceId +
           ": a camera may be missing from the list.";
}

// A producer without the info, or an interface without discovery, says nothing.
void DeviceTree::ReportDroppedAnswers(const InterfaceItem& iface) {
    uint32_t dropped = 0;
    size_t size = sizeof dropped;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    // The info is the producer's own, so a successful answer counts only with the expected type
    // and size.
    if (m_host.Api().IFGetInfo(iface.handle, gentl::kInterfaceInfoDroppedAnswers, &type, &dropped, &size) != GC_ERR_SUCCESS ||
        type != INFO_DATATYPE_UINT32 || size != sizeof dropped || dropped == 0)
        return;
    m_host.ShowErrorMessage(DroppedAnswersText(iface.id, dropped));
}

// Known cameras keep their place and handle, new ones follow at the end, and missing ones drop
// out. With A, B, C in the tree and C, A, D listed by the producer, the result is A, C, D; if B
// was open, its item moves to m_unplugged and the host is asked to close it.
void DeviceTree::UpdateDeviceList() {
    const gentl::GenTLApi& api = m_host.Api();
    int64_t cameras = 0;
    std::vector<std::string> unplugged;
    for (InterfaceItem& iface : m_interfaces) {
        bool8_t changed = 0;
        // An interface whose update fails keeps its old cameras in the tree but adds nothing to
        // the count.
        if (api.IFUpdateDeviceList(iface.handle, &changed, kListTimeoutMs) < 0) {
            Report();
            continue;
        }
        ReportDroppedAnswers(iface);
        // The count asks every interface, changed or not.
        if (!changed && !m_policy.countInRootText) continue;
        uint32_t count = 0;
        if (api.IFGetNumDevices(iface.handle, &count) < 0) {
            Report();
            continue;
        }
        // Without the count policy only changed interfaces get this far, so the sum is partial;
        // RootText does not show it in that case.
        cameras += count;
        if (!changed) continue;
        std::vector<std::string> listed;
        for (uint32_t index = 0; index < count; ++index) {
            char id[kIdBuffer + 1] = {};
            size_t size = kIdBuffer;
            if (api.IFGetDeviceID(iface.handle, index, id, &size) < 0) {
                Report();
                continue;
            }
            listed.push_back(IdText(id));
        }
        std::vector<DeviceItem> kept;
        for (DeviceItem& item : iface.devices) {
            auto it = std::find(listed.begin(), listed.end(), item.id);
            if (it == listed.end()) {
                if (item.handle) {
                    // The handle is still open and leaves the interface's list here, so this copy
                    // is what CloseDevice or CloseAllDevices later finds to close.
                    m_unplugged.push_back(item);
                    unplugged.push_back(item.id);
                }
                continue;
            }
            // Each match is struck off, so what remains after the loop is the cameras new to the
            // tree.
            listed.erase(it);
            int32_t status = 0;
            // A camera held here reads as in use by the producer, yet it is this
            // viewer's: its image stays what it was when it was opened.
            if (!item.handle && ReadAccessStatus(iface, item.id, &status)) {
                bool inUse = false;
                item.image = DeviceImage(iface.image, status, &inUse);
                item.bold = item.bold || inUse;  // a free status never clears a bold face
            }
            // Kept with its old image even when the status could not be read. A new camera without
            // a readable status is left out below, as it has no earlier image to fall back on.
            kept.push_back(item);
        }
        for (const std::string& id : listed) {
            int32_t status = 0;
            if (!ReadAccessStatus(iface, id, &status)) continue;
            DeviceItem item;
            item.id = id;
            item.image = DeviceImage(iface.image, status, &item.bold);
            kept.push_back(item);
        }
        // Pointers that FindItem gave into the old vector are void from here on, and positions may
        // name other cameras.
        iface.devices = std::move(kept);
    }
    m_cameraCount = cameras;
    Changed();
    // As the Close command does; the frame closes the handle once the camera's window is gone.
    for (const std::string& id : unplugged) {
        // The loop runs over its own list of IDs, since CloseDevice takes entries out of
        // m_unplugged and may be called before the loop ends.
        m_host.SetCurrentDeviceId(id);
        m_host.DeviceCloseRequested();
    }
}

// The first match wins, and *owner is written only when there is one. The pointers hold until the
// interface or device lists next change. Cameras waiting in m_unplugged are not found.
const DeviceItem* DeviceTree::FindItem(const std::string& id, const InterfaceItem** owner) const {
    for (const InterfaceItem& iface : m_interfaces)
        for (const DeviceItem& item : iface.devices)
            if (item.id == id) {
                if (owner) *owner = &iface;
                return &item;
            }
    return nullptr;
}

// The casts only take back the const that std::as_const added. Unlike the const overload, this one
// sets *owner to null when nothing is found.
DeviceItem* DeviceTree::FindItem(const std::string& id, InterfaceItem** owner) {
    const InterfaceItem* constOwner = nullptr;
    auto* item = const_cast<DeviceItem*>(std::as_const(*this).FindItem(id, &constOwner));
    if (owner) *owner = const_cast<InterfaceItem*>(constOwner);
    return item;
}

std::optional<TreePosition> DeviceTree::FindDevice(const std::string& id) const {
    for (size_t i = 0; i < m_interfaces.size(); ++i)
        for (size_t d = 0; d < m_interfaces[i].devices.size(); ++d)
            if (m_interfaces[i].devices[d].id == id) return TreePosition{int(i), int(d)};
    return std::nullopt;
}

// An index out of range falls back one level: with two cameras on interface 0, {0, 9} gives that
// interface's ID. A device index of zero or more therefore does not prove that the text is a
// camera's ID, and HasDevice settles it.
std::string DeviceTree::TextOf(TreePosition item) const {
    if (item.interfaceIndex < 0 || size_t(item.interfaceIndex) >= m_interfaces.size()) return RootText();
    const InterfaceItem& iface = m_interfaces[size_t(item.interfaceIndex)];
    if (item.deviceIndex < 0 || size_t(item.deviceIndex) >= iface.devices.size()) return iface.id;
    return iface.devices[size_t(item.deviceIndex)].id;
}

bool DeviceTree::HasDevice(const std::string& id) const { return FindItem(id) != nullptr; }

void DeviceTree::SetDeviceHandle(const std::string& id, DEV_HANDLE handle) {
    if (DeviceItem* item = FindItem(id)) {
        item->handle = handle;
        // Follows the handle both ways, so closing a camera here also clears a bold face left by
        // an earlier in-use status.
        item->bold = handle != nullptr;
        Changed();
    }
}

IF_HANDLE DeviceTree::GetInterfaceHandle(const std::string& id) const {
    const InterfaceItem* owner = nullptr;
    return FindItem(id, &owner) ? owner->handle : nullptr;
}

// Null has two meanings: the camera is not open, or it is no longer listed, even if its old handle
// still waits in m_unplugged.
DEV_HANDLE DeviceTree::GetDeviceHandle(const std::string& id) const {
    const DeviceItem* item = FindItem(id);
    return item ? item->handle : nullptr;
}

PORT_HANDLE DeviceTree::GetDevicePort(const std::string& id) const {
    PORT_HANDLE port = nullptr;
    if (m_host.Api().DevGetPort(GetDeviceHandle(id), &port) < 0) {
        m_host.ReportGenTLError(id, "");
        return nullptr;
    }
    return port;
}

// A failure returns 0 unreported and changes nothing in the tree; the commands below report it. On
// success the handle and the current ID are set before DeviceOpened, so the host can look up both
// from there.
int DeviceTree::OpenDevice(const std::string& id) {
    DEV_HANDLE device = nullptr;
    if (m_host.Api().IFOpenDevice(GetInterfaceHandle(id), id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &device) < 0) return 0;
    SetDeviceHandle(id, device);
    m_host.SetCurrentDeviceId(id);
    m_host.DeviceOpened();
    return 1;
}

// One call closes at most one handle. If an unplugged camera and its relisted namesake are both
// open, the first call ends the old handle and the second the new one.
void DeviceTree::CloseDevice(const std::string& id) {
    // An unplugged camera's handle first: it is older than that of a camera
    // listed again under its ID, and its window's end is the one on its way.
    const auto gone = std::find_if(m_unplugged.begin(), m_unplugged.end(), [&](const DeviceItem& item) { return item.id == id; });
    if (gone != m_unplugged.end()) {
        m_host.Api().DevClose(gone->handle);
        m_unplugged.erase(gone);
        return;
    }
    if (DEV_HANDLE device = GetDeviceHandle(id)) {
        m_host.Api().DevClose(device);
        // Released by this viewer: free as far as it knows (the producer's
        // status dates from the last list update, when the camera was held here).
        InterfaceItem* owner = nullptr;
        if (DeviceItem* item = FindItem(id, &owner)) {
            bool inUse = false;
            item->image = DeviceImage(owner->image, kAccessReadWrite, &inUse);
        }
        // Comes after the image is set, so the single Changed() inside shows the free image and
        // the plain face together.
        SetDeviceHandle(id, nullptr);
    }
}

// The host is not told. The interfaces stay open with empty lists, ready for CloseAllInterfaces.
void DeviceTree::CloseAllDevices() {
    for (const DeviceItem& item : m_unplugged) m_host.Api().DevClose(item.handle);
    m_unplugged.clear();
    for (InterfaceItem& iface : m_interfaces) {
        for (DeviceItem& item : iface.devices)
            if (item.handle) m_host.Api().DevClose(item.handle);
        iface.devices.clear();
    }
    Changed();
}

void DeviceTree::CloseAllInterfaces() {
    for (InterfaceItem& iface : m_interfaces) m_host.Api().IFClose(iface.handle);
    m_interfaces.clear();
    Changed();
}

// With the policy set, the window is asked for whether or not the camera is open; opening follows
// only for a listed camera without a handle.
void DeviceTree::OnDoubleClick(TreePosition selected) {
    const std::string text = TextOf(selected);
    if (m_policy.activateOnDoubleClick && selected.deviceIndex >= 0) m_host.ActivateDeviceWindow(text);
    if (selected.deviceIndex < 0 || !HasDevice(text) || GetDeviceHandle(text)) return;
    if (!OpenDevice(text)) m_host.ReportGenTLError(text, "");  // named after the camera that did not open
}

void DeviceTree::OnOpenCommand(TreePosition selected) {
    const std::string text = TextOf(selected);
    if (selected.deviceIndex < 0 || GetDeviceHandle(text)) return;
    if (!OpenDevice(text)) m_host.ReportGenTLError(text, "");  // named after the camera that did not open
}

void DeviceTree::OnCloseCommand(TreePosition selected) {
    m_host.SetCurrentDeviceId(TextOf(selected));
    m_host.DeviceCloseRequested();
}

// Only an open camera becomes the current one. Selecting the root, an interface or a closed camera
// leaves the current device as it was.
void DeviceTree::OnSelectionChanged(TreePosition selected) {
    const std::string text = TextOf(selected);
    if (selected.deviceIndex < 0 || !HasDevice(text) || !GetDeviceHandle(text)) return;
    m_host.SetCurrentDeviceId(text);
    m_host.DeviceSelected();
}

// The size test keeps index 7 inside the text. Bold stands for in use elsewhere or open here, and
// such a camera is refused.
bool DeviceTree::ForceIpEnabled(TreePosition selected) const {
    const std::string text = TextOf(selected);
    if (text.size() > 7 && text[7] == 'U') return false;  // USB 2.0 cameras have no IP
    if (selected.deviceIndex < 0) return false;
    const DeviceItem* item = FindItem(text);
    return item && !item->bold;
}

// An interface gets no menu, and neither does a camera position gone stale, because TextOf then
// gives a text that HasDevice does not know.
DeviceTree::Menu DeviceTree::ContextMenuFor(TreePosition item) const {
    if (item.interfaceIndex < 0) return m_policy.rootMenuUpdateList ? Menu::UpdateList : Menu::Edit;
    if (item.deviceIndex >= 0 && HasDevice(TextOf(item))) return Menu::Device;
    return Menu::None;
}

// Null means the failure is already reported. The map reads through the port, so the caller has to
// keep the port alive longer.
std::unique_ptr<GenApi::CNodeMapRef> DeviceTree::LoadPortNodeMap(CPort& port) {
    try {
        return BuildPortNodeMap(m_host.Api(), port, "DeviceView");
    } catch (const GenICam::GenericException& e) {
        m_host.ReportGenTLError(m_host.CurrentDeviceId(), e.GetDescription());
    } catch (int code) {
        char text[64];
        std::snprintf(text, sizeof text, "Read port is failed : %d.", code);
        m_host.ReportGenTLError(m_host.CurrentDeviceId(), text);
    }
    return nullptr;
}

namespace {

// The camera's index in the producer's current list of the interface: the
// order the interface's device selector counts in.
std::optional<int64_t> ListedIndexOf(const gentl::GenTLApi& api, IF_HANDLE iface, const std::string& id) {
    // The row in the tree will not do as the index, since the tree keeps its own order: in a tree
    // of A, C, D over a producer's list of C, A, D, camera A is row 0 but index 1. The list is
    // read as it stands, without an update that could change it between the search and the use.
    uint32_t count = 0;
    if (api.IFGetNumDevices(iface, &count) < 0) return std::nullopt;
    for (uint32_t index = 0; index < count; ++index) {
        char listed[kIdBuffer + 1] = {};
        size_t size = kIdBuffer;
        if (api.IFGetDeviceID(iface, index, listed, &size) == GC_ERR_SUCCESS && IdText(listed) == id) return index;
    }
    return std::nullopt;
}

}  // namespace

// Works through the interface's port, so the camera need not be open. The camera is selected, its
// addresses are read as the dialog's starting values, and the user's answer is checked before
// anything but the selector is written.
void DeviceTree::OnForceIp(TreePosition selected) {
    if (!ForceIpEnabled(selected)) return;
    const std::string id = TextOf(selected);
    IF_HANDLE iface = GetInterfaceHandle(id);
    const std::optional<int64_t> index = ListedIndexOf(m_host.Api(), iface, id);
    if (!index) {
        m_prompts.ShowMessage("The camera " + id + " is no longer listed.");
        return;
    }
    // Declared before the map so that it is destroyed after it.
    CPort port(m_host.Api(), iface);
    std::unique_ptr<GenApi::CNodeMapRef> map = LoadPortNodeMap(port);
    if (!map) return;

    // Port failures reach here as the GenTL code; named like the pane's register errors.
    const char* feature = "DeviceSelector";
    // Takes feature by reference: the name changes ahead of each later access, so the message
    // names the step that threw.
    auto portFailure = [&](const char* verb, int code) {
        char text[512];
        std::snprintf(text, sizeof text, "[%s] %s register %s is failed : %d.", id.c_str(), verb, feature, code);
        m_prompts.ShowMessage(text);
    };
    ForceIpAddresses addresses;
    try {
        // The selector goes first, because the address features read below are those of the camera
        // it selects.
        GenApi::CIntegerPtr(map->_GetNode("DeviceSelector"))->SetValue(*index, true);
        feature = "DeviceForceIPAddress";
        addresses.address = GenApi::CStringPtr(map->_GetNode(feature))->GetValue();
        feature = "DeviceForceIPSubnetMask";
        addresses.subnetMask = GenApi::CStringPtr(map->_GetNode(feature))->GetValue();
        feature = "DeviceForceIPGateWay";
        addresses.gateway = GenApi::CStringPtr(map->_GetNode(feature))->GetValue();
    } catch (const GenICam::GenericException& e) {
        m_prompts.ShowMessage(e.GetDescription());
        return;
    } catch (int code) {
        // The selector is the one write in this block, hence the choice of verb. Going through
        // std::string compares the text, not the pointers.
        portFailure(feature == std::string("DeviceSelector") ? "Write" : "Read", code);
        return;
    }
    if (!m_prompts.AskForceIpAddresses(id, &addresses)) return;

    // There is no return between here and EndWait: a refused address or a failed write is shown
    // and then falls through, and the list update, if the policy asks for it, still runs.
    m_prompts.BeginWait();
    if (const std::string wrong = CheckForceIpAddresses(addresses); !wrong.empty()) {
        m_prompts.ShowMessage(wrong);
    } else {
        try {
            feature = "DeviceForceIPAddress";
            GenApi::CStringPtr(map->_GetNode(feature))->SetValue(addresses.address, true);
            feature = "DeviceForceIPSubnetMask";
            GenApi::CStringPtr(map->_GetNode(feature))->SetValue(addresses.subnetMask, true);
            feature = "DeviceForceIPGateWay";
            GenApi::CStringPtr(map->_GetNode(feature))->SetValue(addresses.gateway, true);
            // The command comes last, once all three values it works with are written.
            feature = "DeviceForceIP";
            GenApi::CCommandPtr(map->_GetNode(feature))->Execute(true);
        } catch (const GenICam::GenericException& e) {
            m_prompts.ShowMessage(e.GetDescription());
        } catch (int code) {
            portFailure("Write", code);
        }
    }
    map.reset();
    if (m_policy.updateListAfterForceIp) UpdateDeviceList();
    m_prompts.EndWait();
}

}  // namespace ombrix::panes
