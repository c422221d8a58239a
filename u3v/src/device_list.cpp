/*
 * Builds the process's numbered list of USB3 Vision cameras and answers lookups in it. Discover
 * refills the list from nothing: first copies of the shared table's used slots, then USB devices
 * of the listed vendors, which it opens briefly so that ParseU3vDescriptors can turn their
 * configuration descriptors into entries. Record and Find see only what the last Discover left, so
 * it has to run first. Each Discover replaces the entries, which ends the life of any pointer Find
 * gave out earlier.
 */
#include "device_list.h"

#include <algorithm>
#include <cstring>

#include "log.h"
#include "shared_table.h"
#include "usbk/le.h"

namespace kavrel {

using namespace usbk;

// size must be at least 1, because size - 1 is unsigned. Longer text is cut: 70 characters into a
// 64-byte field copy 63 and leave one zero. Shorter text is padded to the end, so no old bytes
// remain behind it.
void CopyField(char* field, size_t size, const std::string& text) {
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, size - n);
}

namespace {
// A UTF-16 string descriptor as ANSI text; characters outside it become '?'.
std::string StringFromDescriptor(const uint8_t* d, uint32_t received) {
    std::string text;
    // Both the received count and the descriptor's own length byte bound the loop. Characters
    // start after the two header bytes; with length 7 the loop reads offsets 2 and 4 and leaves
    // the odd last byte alone.
    uint32_t length = std::min<uint32_t>(received, d[0]);
    for (uint32_t i = 2; i + 1 < length; i += 2) {
        uint16_t ch = usbk::le::Get16(d + i);
        text.push_back(ch == 0 ? '\0' : (ch < 0x100 ? static_cast<char>(ch) : '?'));
    }
    return text.substr(0, text.find('\0'));
}
}  // namespace

U3vStatus ParseU3vDescriptors(const KUSB_DRIVER_API& api, KUSB_HANDLE handle, const KLST_DEVINFO& info,
                              const uint8_t* config, uint32_t received, DeviceEntry& entry) {
    // Bytes 2 and 3 give the length of the whole configuration. One that did not arrive in full is
    // refused: a total of 5000 with 4096 bytes received fails the next test.
    uint16_t total = received >= 4 ? usbk::le::Get16(config + 2) : 0;
    if (received < 10 || received < total || total < 18) {
        SetLastError(ERROR_BAD_LENGTH);
        return U3V_E_DESCRIPTOR;
    }
    entry.info = info;
    // The role set by an interface descriptor applies to the endpoint descriptors after it, until
    // the next interface changes it.
    enum Role { kNone, kControl, kEvent, kStream } role = kNone;
    uint32_t at = config[0];
    // Each descriptor moves the walk forward by at least its two header bytes,
    // so a length byte of 0 or 1 cannot hold it in place.
    while (at + 2 <= total) {
        const uint8_t* d = config + at;
        uint8_t length = d[0];
        if (length < 2 || at + length > total) break;
        uint8_t type = d[1];
        if (type == 4 && length >= 9) {
            uint8_t number = d[2];
            switch (d[7]) {
            case 0: role = kControl; entry.controlInterface = number; break;
            case 1: role = kEvent; entry.eventInterface = number; break;
            case 2: role = kStream; entry.streamInterface = number; break;
            default: role = kNone; break;
            }
        } else if (type == 5 && length >= 7) {
            uint8_t address = d[2];
            if (role == kControl)
                (address & 0x80 ? entry.controlIn : entry.controlOut) = address;
            else if (role == kEvent)
                entry.eventIn = address;
            else if (role == kStream)
                entry.streamIn = address;
        } else if (type == 0x24 && length >= 20) {
            // The 20 bytes checked above reach just far enough: the eighth string index is d[18]
            // and the speed byte is d[19].
            entry.record.genCpVersion = usbk::le::Get32(d + 3);
            entry.record.u3vVersion = usbk::le::Get32(d + 7);
            struct {
                char* field;
                size_t size;
            } targets[8] = {{entry.record.guid, sizeof entry.record.guid},
                            {entry.record.vendorName, 64},
                            {entry.record.modelName, 64},
                            {entry.record.familyName, 64},
                            {entry.record.deviceVersion, 64},
                            {entry.record.manufacturerInfo, 64},
                            {entry.record.serialNumber, 64},
                            {entry.record.userDefinedName, 64}};
            for (int i = 0; i < 8; ++i) {
                uint8_t text[256] = {};
                uint32_t got = 0;
                // One unreadable string fails the whole parse and leaves entry half filled;
                // Discover then does not add it.
                if (!api.GetDescriptor(handle, 3, d[11 + i], 0x0409, text, 255, &got)) return U3V_E_STRING_DESCRIPTOR;
                CopyField(targets[i].field, targets[i].size, got >= 2 ? StringFromDescriptor(text, got) : "");
            }
            entry.record.speedSupport = d[19];
        }
        at += length;
    }
    // Claiming and at once releasing the control interface only probes whether it can be had. A
    // refusal marks the record as in use and is not an error.
    if (api.ClaimInterface(handle, entry.controlInterface, false))
        api.ReleaseInterface(handle, entry.controlInterface, false);
    else
        entry.record.inUse = 1;
    return U3V_OK;
}

U3vStatus DeviceList::Discover() {
    m_entries.clear();
    for (const U3vDeviceRecord& shared : TheSharedTable().UsedSlots()) {
        DeviceEntry entry;
        entry.record = shared;
        entry.fromSharedTable = true;
        // Inserting at the front puts the slots in reverse order, ahead of the USB devices
        // appended below.
        m_entries.insert(m_entries.begin(), entry);
    }
    m_count = 0;
    KLST_HANDLE list = nullptr;
    if (!LstK_Init(&list, 0)) return U3V_E_NO_DEVICES;
    uint32_t count = 0;
    LstK_Count(list, &count);
    if (count == 0) {
        LstK_Free(list);
        return U3V_E_NO_DEVICES;
    }
    U3vStatus status = U3V_OK;
    KLST_DEVINFO* info = nullptr;
    LstK_MoveReset(list);
    while (status == U3V_OK && LstK_MoveNext(list, &info)) {
        KUSB_DRIVER_API api{};
        if (!LibK_LoadDriverAPI(&api, info->DriverID)) continue;
        if (std::find(std::begin(kMakerVendorIds), std::end(kMakerVendorIds), info->Vid) == std::end(kMakerVendorIds))
            continue;
        KUSB_HANDLE handle = nullptr;
        if (!api.Init(&handle, info)) {
            // A WinUSB device that cannot be opened is passed over, while the same failure under
            // another driver ends the walk with an error.
            if (info->DriverID == KUSB_DRVID_WINUSB) continue;
            status = U3V_E_DRIVER_OPEN;
            break;
        }
        uint8_t device[18] = {};
        uint32_t got = 0;
        if (!api.GetDescriptor(handle, 1, 0, 0, device, sizeof device, &got) || got < sizeof device) {
            DebugOutput("GetLastError(): %d", static_cast<int>(GetLastError()));
            status = U3V_E_DESCRIPTOR;
        } else if (device[4] == 0xEF && device[5] == 0x02 && device[6] == 0x01) {
            std::vector<uint8_t> config(4096);
            WINUSB_SETUP_PACKET setup{0x80, 6, 0x0200, 0, 4096};
            uint32_t received = 0;
            if (!api.ControlTransfer(handle, setup, config.data(), 4096, &received, nullptr)) received = 0;
            DeviceEntry entry;
            status = ParseU3vDescriptors(api, handle, *info, config.data(), received, entry);
            if (status == U3V_OK) m_entries.push_back(entry);
        }
        api.Free(handle);
    }
    // This also runs after a failed walk, so devices found before the failure can still be fetched
    // by index.
    m_count = static_cast<uint16_t>(std::min<size_t>(m_entries.size(), 0xFFFF));
    LstK_Free(list);
    return status;
}

U3vStatus DeviceList::Record(uint16_t index, U3vDeviceRecord* record) const {
    if (index == 0 || index > m_count) return U3V_W_INDEX_OUT_OF_RANGE;
    *record = m_entries[index - 1].record;
    return U3V_OK;
}

// The pointer leads into the vector itself; copy the entry if it must outlive the next Discover.
DeviceEntry* DeviceList::Find(const std::string& guid) {
    for (DeviceEntry& entry : m_entries)
        if (guid == entry.record.guid) return &entry;
    return nullptr;
}

DeviceList& TheDeviceList() {
    static DeviceList list;
    return list;
}

}  // namespace kavrel
