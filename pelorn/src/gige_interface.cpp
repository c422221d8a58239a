// The GigE Vision interface: discovery on every adapter, force-IP, and the
// opening of cameras over CorvidLib.
#include "objects.h"

#include "device_ids.h"
#include "failure_reason.h"

#include "GenTL/GenTL.h"
#include "gevproto/gev_wire.h"
#include "gevproto/request_rounds.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>

namespace pelorn {
namespace {

constexpr uint8_t kRecordFree = 0, kRecordPrivilegeUnknown = 1, kRecordOtherSubnet = 2, kRecordControlled = 3;
constexpr uint32_t kMinimumGigabitSpeedMbps = 1000;
// The floor outweighs the caller's time-out: 100 ms shared by 10 addresses would be 10 ms each, so
// each gets 20 and the shares add up to 200 ms.
constexpr uint32_t kMinimumTimePerAddressMs = 20;

// Reachable cameras first, so that a camera seen on two adapters is opened
// through the one in its subnet.
int PlacementRank(uint8_t status) {
    // Lower wins. kRecordOtherSubnet and any unlisted status share rank 3, so such a record never
    // displaces one already kept in EntriesOf.
    switch (status) {
    case kRecordFree: return 0;
    case kRecordControlled: return 1;
    case kRecordPrivilegeUnknown: return 2;
    default: return 3;
    }
}

// Counts addresses, not adapters: an adapter with two IPv4 addresses counts twice. The result is
// at least 1, even when the list cannot be read, because ScanDevices divides by it.
uint32_t AdapterAddressCount() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 1;
    uint32_t count = 0;
    // An entry may come without an address, so the pointer is tested before the family is read.
    for (ifaddrs* a = list; a; a = a->ifa_next)
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET && !(a->ifa_flags & IFF_LOOPBACK) && (a->ifa_flags & IFF_UP))
            ++count;
    freeifaddrs(list);
    return std::max<uint32_t>(count, 1);
}

// The constructor hands this to the base class as the sender of the force-IP command. A time-out
// gets its own code here; the other statuses go through GenTLCodeOf.
int32_t ForceIp(uint32_t ip, uint32_t mask, uint32_t gateway, const uint8_t* mac) {
    const GevStatus status = GEVForceIp(ip, mask, gateway, mac);
    return status == GEV_STATUS_TIMEOUT ? GC_ERR_TIMEOUT : GenTLCodeOf(status);
}

// Takes network order, as the record holds its address. The function of the same name in
// interface_registers.cpp takes host order, so the two are not interchangeable.
std::string AddressText(uint32_t networkOrder) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{networkOrder};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

}  // namespace

std::string MacTextOf(const GevDeviceRecord& record) {
    // Six pairs of digits, five colons and the closing zero: 12 + 5 + 1 = 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", record.mac[0], record.mac[1], record.mac[2],
                  record.mac[3], record.mac[4], record.mac[5]);
    return text;
}

uint32_t AccessStatusOf(const GevDeviceRecord& record) {
    switch (record.status) {
    case kRecordFree: return DEVICE_ACCESS_STATUS_READWRITE;
    case kRecordOtherSubnet: return DEVICE_ACCESS_STATUS_CUSTOM_ID;  // reachable once forced into the adapter's subnet
    default: return DEVICE_ACCESS_STATUS_NOACCESS;  // controlled by another application, or not answering
    }
}

std::vector<GigEDeviceEntry> EntriesOf(const GevDeviceList& list) {
    std::map<std::string, GevDeviceRecord> byMac;  // one camera answers once per adapter
    // The count is checked against the array as well, so a count above its capacity cannot lead
    // the loop past the end.
    for (unsigned i = 0; i < list.count && i < std::size(list.devices); ++i) {
        const GevDeviceRecord& r = list.devices[i];
        auto [it, added] = byMac.try_emplace(MacTextOf(r), r);
        // The whole record is replaced, adapter fields included, which is how Connect later opens
        // the camera through the better adapter. Seen first with status 2 (rank 3) and then with 0
        // (rank 0), a camera keeps the second record; on equal ranks the first stays.
        if (!added && PlacementRank(r.status) < PlacementRank(it->second.status)) it->second = r;
    }
    return EntriesById<GigEDeviceEntry>(
        byMac, [](const GevDeviceRecord& r) { return Field(r.model, sizeof r.model); },
        [](const GevDeviceRecord& r) { return Field(r.serialNumber, sizeof r.serialNumber); });
}

DeviceFacts GigEDeviceEntry::Facts() const {
    const GevDeviceRecord& r = record;
    return {.version = Field(r.deviceVersion, sizeof r.deviceVersion),
            .vendor = Field(r.manufacturer, sizeof r.manufacturer),
            .model = Field(r.model, sizeof r.model),
            .serialNumber = Field(r.serialNumber, sizeof r.serialNumber),
            .tlType = "GEV",
            .custom1003 = AddressText(r.ipAddress),
            .custom1004 = MacTextOf(r),
            .userDefinedName = Field(r.userName, sizeof r.userName),
            .accessStatus = AccessStatusOf(r)};
}

bool LinkTooSlow(const std::string& adapterName) {
    // Asked of the adapter itself, so that the answer belongs to this network namespace.
    if (adapterName.empty() || adapterName.size() >= IFNAMSIZ) return false;
    // The socket is only a handle for the ioctl; nothing is sent through it.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ethtool_cmd command{};
    command.cmd = ETHTOOL_GSET;
    ifreq request{};
    // No terminator is copied: the request is zeroed and the length check above leaves at least
    // one zero after the name.
    std::memcpy(request.ifr_name, adapterName.c_str(), adapterName.size());
    request.ifr_data = reinterpret_cast<char*>(&command);
    const bool known = ::ioctl(fd, SIOCETHTOOL, &request) == 0;
    ::close(fd);
    // The kernel splits the speed over two 16-bit fields, which this helper joins. A link at 100
    // is refused and one at 1000 passes. After a failed ioctl the value means nothing, hence the
    // test of known first.
    const uint32_t speed = ethtool_cmd_speed(&command);
    // Adapters that cannot tell (virtual ones, some drivers) are let through.
    return known && speed != 0 && speed != uint32_t(SPEED_UNKNOWN) && speed < kMinimumGigabitSpeedMbps;
}

namespace {

// A camera that another application controls refuses us its control
// privilege: its access-denied answer to that write, and no other request's,
// says that it is held. (An open never answers CorvidLib's failed
// connection, which has the same value.)
bool HeldByAnother(GevStatus status, const std::string& failure) {
    using namespace gevproto;
    // The failed request is recognised by its text, so the text that Open reports must stay
    // identical to what FailedRequestText builds. If they drift apart, a held camera ends in
    // Connect's general refusal instead of access denied.
    return status == kStatusAccessDenied &&
           failure == FailedRequestText({RequestKind::WriteRegister, kRegControlPrivilege}, kStatusAccessDenied, false);
}

}  // namespace

// Description and sender belong together: the description offers the force-IP features, and the
// sender carries them out.
GigEInterface::GigEInterface() : ScanningInterface(kInterfaceKinds[0], GigEInterfaceDescription(), &ForceIp) {}

int32_t GigEInterface::ScanDevices(uint32_t* count, uint32_t timeoutMs) {
    auto list = std::make_unique<GevDeviceList>();
    // With 1000 ms and four addresses each one gets 250 ms.
    const uint32_t perAddress = std::max(kMinimumTimePerAddressMs, timeoutMs / AdapterAddressCount());
    const GevStatus status = GEVDiscovery(list.get(), nullptr, perAddress, 1);
    m_droppedAnswers = list->dropped;
    std::vector<GigEDeviceEntry> entries = EntriesOf(*list);  // what was found before a failure still counts
    std::vector<ForceIpCandidate> candidates;
    for (const auto& e : entries) {
        ForceIpCandidate c;
        std::memcpy(c.mac.data(), e.record.mac, 6);
        // The registers keep host order, while the record's ipAddress is in network order.
        c.ip = ntohl(e.record.ipAddress);
        c.mask = e.record.subnetMask;
        c.gateway = e.record.gateway;
        candidates.push_back(c);
    }
    // Candidates stand in the order of the entries, so a DeviceSelector value is an index into
    // this scan's list. They are built before the entries are moved away below.
    m_registers.SetDevices(std::move(candidates));
    m_scanned.Replace(std::move(entries), count);
    // A failed discovery is reported although the lists above have already been replaced with what
    // it found.
    return status == GEV_STATUS_SUCCESS ? GC_ERR_SUCCESS : GC_ERR_IO;
}

int32_t GigEInterface::Connect(GigEDeviceEntry entry, PelornDevice** device) {
    // r points into entry, which is moved into the device at the end, so it must not be read after
    // that.
    const GevDeviceRecord& r = entry.record;
    const std::string adapter = Field(r.adapterName, sizeof r.adapterName);
    // Checked before anything is opened, so a refusal for speed leaves the camera untouched.
    if (LinkTooSlow(adapter)) return kResultUnsupportedLinkSpeed;

    GevConnectParams params{};
    params.deviceAddress = r.ipAddress;
    params.adapterAddress = r.adapterAddress;
    params.adapterMask = r.adapterMask;
    std::snprintf(params.adapterName, sizeof params.adapterName, "%s", adapter.c_str());
    std::shared_ptr<GevConnection> connection;
    std::string why;
    const GevStatus status = GevConnection::Open(params, &connection, &why);
    // Must come before the general check, which would report a held camera as a plain error.
    if (HeldByAnother(status, why)) return GC_ERR_ACCESS_DENIED;
    if (status != GEV_STATUS_SUCCESS) return Refuse(GC_ERR_ERROR, std::move(why));

    std::string file, description;
    if (int32_t r2 = LoadCameraDescription(*connection, &file, &description); r2 != 0) return r2;
    // Exceptions stop here and become an error code; *device is assigned only once construction
    // has succeeded.
    try {
        *device = new GigEDevice(std::move(entry), std::move(connection), std::move(file), std::move(description));
    } catch (...) {
        return GC_ERR_ERROR;
    }
    return GC_ERR_SUCCESS;
}

}  // namespace pelorn
