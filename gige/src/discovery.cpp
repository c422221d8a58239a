// Discovery of the maker's devices on every adapter, FORCEIP and the
// persistent IP configuration.
#include "discovery.h"

#include "adapters.h"
#include "gevproto/gev_wire.h"
#include "gvcp.h"
#include "report.h"
#include "support/clock.h"

#include <arpa/inet.h>
#include <poll.h>

#include <cerrno>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace corvid {

using namespace gevproto;

namespace {

constexpr uint32_t kLoopback = 0x7F000001;  // host order
constexpr uint32_t kDefaultTimePerAddressMs = 2000;

// Copies the whole fixed-size field and adds no closing zero, so text that fills the field ends
// without one unless the target has a byte to spare.
void CopyText(char* to, const uint8_t* from, size_t size) { std::memcpy(to, from, size); }

// Checks no length: the caller must already have made sure that the datagram is a full
// acknowledgement. The device address stays in wire order, because it is later compared with
// adapter addresses and used as a send target as it is, while mask and gateway go through Get32.
GevDeviceRecord RecordFromAck(const uint8_t* datagram, const Adapter& adapter, const AdapterAddress& at) {
    const uint8_t* p = datagram + kHeaderSize;
    GevDeviceRecord r{};
    std::memcpy(&r.ipAddress, p + kDiscCurrentIp, 4);
    CopyText(r.manufacturer, p + kDiscManufacturer, 32);
    CopyText(r.model, p + kDiscModel, 32);
    CopyText(r.deviceVersion, p + kDiscDeviceVersion, 32);
    r.adapterAddress = at.address;
    r.adapterMask = at.mask;
    // The MAC lies in two separate fields, two bytes in the first and four in the second. RankOf
    // joins them in the same order, which its memcmp against this record depends on.
    std::memcpy(r.mac, p + kDiscMacHigh, 2);
    std::memcpy(r.mac + 2, p + kDiscMacLow, 4);
    r.subnetMask = Get32(p + kDiscCurrentMask);
    r.gateway = Get32(p + kDiscGateway);
    std::snprintf(r.adapterName, sizeof r.adapterName, "%s", adapter.name.c_str());
    CopyText(r.serialNumber, p + kDiscSerial, 16);
    CopyText(r.userName, p + kDiscUserName, 16);
    std::memcpy(&r.ipConfig, p + kDiscIpCurrent, 4);
    return r;
}

// One adapter address's answers add at most kMaxNewPerAddress records, so
// that a flood of answers cannot fill the list or the privilege reads.
constexpr int kMaxNewPerAddress = 64;

// How much an answer is worth keeping when an address has no room left: a
// well-formed acknowledgement from a device not listed yet (by MAC) before a
// well-formed one repeating a listed MAC, before anything else.
enum AnswerRank { kMalformed = 0, kRepeatedMac = 1, kNewDevice = 2 };

// The standard's discovery acknowledgement in every field a forger is likely
// to get wrong: status, length, the id of our request, a unicast MAC, an address.
bool WellFormedAck(const uint8_t* datagram) {
    const uint8_t* p = datagram + kHeaderSize;
    const uint32_t ip = Get32(p + kDiscCurrentIp);
    const uint8_t* mac = p + kDiscMacHigh;
    const bool macSet = std::any_of(mac, mac + 2, [](uint8_t b) { return b != 0; }) ||
                        std::any_of(p + kDiscMacLow, p + kDiscMacLow + 4, [](uint8_t b) { return b != 0; });
    // The id must be 1 because Discover sends its command with that id. The lowest bit of the
    // first MAC byte marks a group address, so a MAC starting with 01 fails and one starting with
    // 00 passes.
    return Get16(datagram) == 0 && Get16(datagram + 4) == kDiscoveryAckSize - kHeaderSize && Get16(datagram + 6) == 1 &&
           macSet && (mac[0] & 1) == 0 && ip != 0 && ip != 0xFFFFFFFF;
}

// Ranks against the list as it stands when the answer arrives. A device heard through two adapters
// is thus new on the first and a repeated MAC on the second, and a stored rank is not worked out
// again later.
AnswerRank RankOf(const uint8_t* datagram, const GevDeviceList& list) {
    if (!WellFormedAck(datagram)) return kMalformed;
    const uint8_t* p = datagram + kHeaderSize;
    uint8_t mac[6];
    std::memcpy(mac, p + kDiscMacHigh, 2);
    std::memcpy(mac + 2, p + kDiscMacLow, 4);
    for (int i = 0; i < list.count; ++i)
        if (std::memcmp(list.devices[i].mac, mac, 6) == 0) return kRepeatedMac;
    return kNewDevice;
}

// The records one adapter address added (the list's last ones, from `first`)
// with the rank and arrival of each, and the answers it had no room for.
struct AddressAnswers {
    // Index in the list of this address's first record: ranks[i] and arrivals[i] describe
    // devices[first + i], so records may be replaced in place but not moved while answers are
    // being taken.
    int first = 0;
    std::vector<AnswerRank> ranks;
    std::vector<uint64_t> arrivals;
    // Numbers each answer that gets as far as being ranked, kept or not, so a larger arrival means
    // a later answer.
    uint64_t arrived = 0;
    uint32_t dropped = 0;
};

void TakeAnswer(GevDeviceList* list, const uint8_t* datagram, long size, const Adapter& adapter,
                const AdapterAddress& at, bool allSubnets, AddressAnswers* answers) {
    // The exact size keeps the reads at fixed offsets below inside the datagram. It must therefore
    // stay the first check.
    if (size != long(kDiscoveryAckSize) || Get16(datagram + 2) != kDiscoveryAck) return;
    const uint8_t* p = datagram + kHeaderSize;
    uint32_t deviceAddress, deviceMask;
    std::memcpy(&deviceAddress, p + kDiscCurrentIp, 4);
    std::memcpy(&deviceMask, p + kDiscCurrentMask, 4);
    if (!allSubnets && (deviceAddress & deviceMask) != (at.address & at.mask)) return;
    for (int i = 0; i < list->count; ++i) {
        GevDeviceRecord& r = list->devices[i];
        // The same device address through the same adapter address only marks the existing record;
        // it takes no room and does not count as dropped. Through another adapter address it gets
        // a record of its own.
        if (r.ipAddress == deviceAddress && r.adapterAddress == at.address) {
            r.answeredAgain = 1;
            return;
        }
    }
    // Only the first six bytes are compared, so a longer manufacturer text with this beginning
    // passes too.
    if (std::memcmp(p + kDiscManufacturer, "Ombrix", 6) != 0) return;
    const AnswerRank rank = RankOf(datagram, *list);
    const uint64_t arrival = answers->arrived++;
    // Two limits apply: 255 records for the whole list and kMaxNewPerAddress for this adapter
    // address.
    if (list->count < 255 && answers->ranks.size() < size_t(kMaxNewPerAddress)) {
        list->devices[list->count++] = RecordFromAck(datagram, adapter, at);
        answers->ranks.push_back(rank);
        answers->arrivals.push_back(arrival);
        return;
    }
    // No room: the weakest record of this address (the latest among equals)
    // gives way to a stronger answer; either way one answer is dropped.
    ++answers->dropped;
    // The size stands for "none found". It stays that way when earlier addresses have already
    // filled the list and this one has no record to give up.
    size_t weakest = answers->ranks.size();
    // With ranks 2, 1, 1 and arrivals 0, 1, 2 the choice falls on index 2: the lowest rank, and
    // among equals the one that came last.
    for (size_t i = 0; i < answers->ranks.size(); ++i)
        if (weakest == answers->ranks.size() || answers->ranks[i] < answers->ranks[weakest] ||
            (answers->ranks[i] == answers->ranks[weakest] && answers->arrivals[i] > answers->arrivals[weakest]))
            weakest = i;
    // An equal rank does not displace anything, so among answers of the same worth the earlier
    // ones stay.
    if (weakest == answers->ranks.size() || rank <= answers->ranks[weakest]) return;
    list->devices[answers->first + int(weakest)] = RecordFromAck(datagram, adapter, at);
    answers->ranks[weakest] = rank;
    answers->arrivals[weakest] = arrival;
}

// The privilege read of one listed device through its adapter: READREG of
// the privilege register with ids 1, 2, 3 after waits of 400, 800 and 1600 ms.
struct PrivilegeProbe {
    // Points into the caller's list, so the list must not be sorted or changed until the results
    // have been written back.
    GevDeviceRecord* record = nullptr;
    UdpSocket socket;
    uint16_t sent = 0;       // requests sent so far
    // Starting at 0 makes the first request due on the first pass of ReadPrivileges.
    uint64_t nextEvent = 0;  // next send, or the end of the last wait
    bool done = false;
    GevStatus status = GEV_STATUS_TIMEOUT;
    // Meaningful only when the probe finished with status 0.
    uint32_t value = 0;
};

constexpr uint16_t kPrivilegeAttempts = 3;
// SendPrivilegeRead shifts this left by the number of requests already sent: 400, 800, 1600,
// together 2800 ms. The factor 7 below is 1 + 2 + 4, so it has to change along with the number of
// attempts.
constexpr uint64_t kFirstPrivilegeWaitMs = 400;
// The whole sequence of one read: what discovery may take beyond the caller's time.
constexpr uint64_t kPrivilegeGraceMs = kFirstPrivilegeWaitMs * 7;

// A failed send leaves the counters as they were. The wait is set before `sent` goes up, so the
// first request waits 400 << 0 ms.
bool SendPrivilegeRead(PrivilegeProbe& probe, uint64_t now) {
    uint8_t command[12];
    PutCommandHeader(command, kFlagAckRequired, kReadRegCmd, 4, uint16_t(probe.sent + 1));
    Put32(command + 8, kRegControlPrivilege);
    if (!probe.socket.SendTo({probe.record->ipAddress, kGvcpPort}, command, sizeof command)) return false;
    probe.nextEvent = now + (kFirstPrivilegeWaitMs << probe.sent);
    ++probe.sent;
    return true;
}

void Finish(PrivilegeProbe& probe, GevStatus status) {
    probe.done = true;
    probe.status = status;
}

// Either finishes the probe or leaves it waiting. The request id is not compared, so a late answer
// to an earlier attempt counts too; each attempt asks for the same register.
void TakePrivilegeAnswer(PrivilegeProbe& probe) {
    uint8_t answer[64];
    Endpoint from;
    const long got = probe.socket.ReceiveFrom(answer, sizeof answer, &from);
    if (got < 0) return Finish(probe, GEV_STATUS_RECEIVE);
    // Strangers' datagrams and those shorter than the 8-byte header plus one 4-byte value are
    // passed over, and the probe waits on.
    if (from != Endpoint{probe.record->ipAddress, kGvcpPort} || got < 12) return;
    // Comes before the check of the answer code, so that a refusal is reported with the device's
    // own status.
    if (uint16_t status = Get16(answer)) return Finish(probe, status);
    if (Get16(answer + 2) != kReadRegAck) return Finish(probe, GEV_STATUS_WRONG_ACK);
    probe.value = Get32(answer + 8);
    Finish(probe, 0);
}

// All reads run side by side, so that many silent devices cost one read's time.
void ReadPrivileges(std::vector<PrivilegeProbe>& probes) {
    const uint64_t deadline = ombrix::SteadyMillis() + kPrivilegeGraceMs;
    for (;;) {
        const uint64_t now = ombrix::SteadyMillis();
        std::vector<pollfd> waits;
        std::vector<PrivilegeProbe*> waiting;
        uint64_t wake = deadline;
        for (auto& probe : probes) {
            if (probe.done) continue;
            // Due means the first send, a repeat or the end of the last wait. A silent device is
            // asked at about 0, 400 and 1200 ms and given up at 2800 ms.
            if (now >= probe.nextEvent) {
                if (probe.sent == kPrivilegeAttempts || now >= deadline) {
                    Finish(probe, GEV_STATUS_TIMEOUT);
                    continue;
                }
                if (!SendPrivilegeRead(probe, now)) {
                    Finish(probe, GEV_STATUS_SEND);
                    continue;
                }
            }
            wake = std::min(wake, probe.nextEvent);
            // Both vectors grow together, so waits[i] always belongs to waiting[i]. Finished
            // probes are in neither, and an empty set ends the loop.
            waits.push_back({probe.socket.Fd(), POLLIN, 0});
            waiting.push_back(&probe);
        }
        if (waits.empty()) return;
        const int timeout = int(wake > now ? std::min<uint64_t>(wake - now, 0x7FFFFFFF) : 0);
        const int ready = ::poll(waits.data(), waits.size(), timeout);
        // An interrupted poll is no failure: the loop below is skipped because ready is negative,
        // and the next pass works out the remaining time afresh.
        if (ready < 0 && errno != EINTR) {
            for (auto* probe : waiting) Finish(*probe, GEV_STATUS_WAIT);
            return;
        }
        for (size_t i = 0; ready > 0 && i < waits.size(); ++i) {
            // Readable data goes first, so an answer that arrives together with an error flag is
            // still taken.
            if (waits[i].revents & POLLIN) TakePrivilegeAnswer(*waiting[i]);
            else if (waits[i].revents) Finish(*waiting[i], GEV_STATUS_WAIT);
        }
    }
}

// Sets each record's status: 2 when the device lies outside the adapter's subnet and is not asked,
// 1 when the read failed, 3 when the register holds GEV_ACCESS_CONTROL, 0 for another value.
void ReadPrivilegeStatus(GevDeviceList* list) {
    std::vector<PrivilegeProbe> probes(size_t(list->count));
    for (int i = 0; i < list->count; ++i) {
        GevDeviceRecord& r = list->devices[i];
        PrivilegeProbe& probe = probes[size_t(i)];
        probe.record = &r;
        if ((r.ipAddress & r.adapterMask) != (r.adapterAddress & r.adapterMask)) {
            r.status = 2;
            probe.done = true;
        } else if (!probe.socket.Open(r.adapterAddress, 0)) {
            Finish(probe, GEV_STATUS_SOCKET);
        }
    }
    ReadPrivileges(probes);
    for (auto& probe : probes) {
        GevDeviceRecord& r = *probe.record;
        // A probe that was never asked still carries its initial time-out status, which would turn
        // the 2 into a 1.
        if (r.status == 2) continue;
        if (probe.status != 0) r.status = 1;
        else r.status = probe.value == GEV_ACCESS_CONTROL ? 3 : 0;
    }
}

uint32_t SortKey(uint32_t networkOrder) {
    uint8_t b[4];
    std::memcpy(b, &networkOrder, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

}  // namespace

void SortDeviceList(GevDeviceList* list) {
    for (int i = 0; i + 1 < list->count; ++i)
        for (int j = i + 1; j < list->count; ++j)
            if (SortKey(list->devices[j].ipAddress) < SortKey(list->devices[i].ipAddress))
                std::swap(list->devices[i], list->devices[j]);
}

// With 2 adapters at 2000 ms each, 1000 ms elapsed gives 1000 / 40 = 25 percent.
uint32_t DiscoveryProgress(uint64_t elapsedMs, uint64_t adapterCount, uint32_t timePerAddressMs) {
    if (timePerAddressMs == 0) timePerAddressMs = kDefaultTimePerAddressMs;
    const double total = double(adapterCount) * timePerAddressMs;
    // No adapters to wait for counts as finished, which also avoids dividing by zero.
    if (total <= 0) return 100;
    return uint32_t(std::min(100.0, double(elapsedMs) / (total / 100.0)));
}

// Serves the adapter addresses one after another, each for the full time. An error on the way
// returns at once, leaving the records found so far in the list, unsorted and without their
// privilege status.
GevStatus Discover(GevDeviceList* list, GevDiscoveryProgress progress, uint32_t timePerAddressMs, bool allSubnets) {
    list->count = 0;
    list->dropped = 0;
    std::vector<Adapter> adapters;
    if (!ListAdapters(&adapters)) return GEV_STATUS_ADAPTER_LIST;
    if (timePerAddressMs == 0) timePerAddressMs = kDefaultTimePerAddressMs;
    // Used for the progress figure alone. An adapter with two addresses takes two turns but counts
    // once, so the figure relies on its cap of 100.
    uint64_t counted = 0;
    for (const auto& a : adapters)
        if (!a.addresses.empty() && a.addresses.front().address != 0) ++counted;
    const uint64_t t0 = ombrix::SteadyMillis();
    uint8_t command[kHeaderSize];
    PutCommandHeader(command, allSubnets ? kDiscoveryFlagsAllSubnets : kFlagAckRequired, kDiscoveryCmd, 0, 1);

    for (const auto& adapter : adapters) {
        for (const auto& at : adapter.addresses) {
            // Leaves this adapter altogether, including its remaining addresses, and goes on with
            // the next one.
            if (at.address == 0 || at.address == htonl(kLoopback)) break;
            UdpSocket socket;
            if (!socket.Open(at.address, 0, true)) return GEV_STATUS_SOCKET;
            if (!socket.SendTo({INADDR_BROADCAST, kGvcpPort}, command, sizeof command)) return GEV_STATUS_SEND;
            const uint64_t t1 = ombrix::SteadyMillis();
            AddressAnswers answers;
            answers.first = list->count;
            // The time is spent in full even after answers arrive, since more devices may follow.
            // Waiting in slices of 100 ms keeps the progress callback going while nobody answers.
            do {
                WaitResult w = socket.WaitReadable(100);
                if (w == WaitResult::Failed) return GEV_STATUS_WAIT;
                if (w == WaitResult::Ready) {
                    uint8_t datagram[kDiscoveryAckSize + 1];
                    // One byte more than an answer holds, so that a longer datagram shows its excess.
                    long got = socket.ReceiveFrom(datagram, sizeof datagram, nullptr);
                    if (got < 0) return GEV_STATUS_RECEIVE;
                    TakeAnswer(list, datagram, got, adapter, at, allSubnets, &answers);
                }
                if (progress) progress(DiscoveryProgress(ombrix::SteadyMillis() - t0, counted, timePerAddressMs));
            } while (ombrix::SteadyMillis() - t1 < timePerAddressMs);
            if (answers.dropped) {
                in_addr address{at.address};
                DebugOutput("[WARNING] - Discovery through %s (%s): %u answers dropped, %d devices at most per adapter address",
                            adapter.name.c_str(), inet_ntoa(address), answers.dropped, kMaxNewPerAddress);
                // Saturates instead of wrapping: 200 dropped so far and 100 more give 255, not 44.
                list->dropped = uint8_t(std::min<uint32_t>(255, uint32_t(list->dropped) + answers.dropped));
            }
        }
    }

    ReadPrivilegeStatus(list);
    // Must follow the privilege reads, whose probes point at records by their place in the list.
    SortDeviceList(list);
    return 0;
}

GevStatus ForceIpFrom(uint32_t bindAddress, uint32_t ip, uint32_t mask, uint32_t gateway, const uint8_t mac[6]) {
    uint8_t command[kForceIpSize] = {};
    // An ip of 0 asks for no acknowledgement, so that command is sent once with nothing to wait
    // for; CloseDevice uses it this way.
    PutCommandHeader(command, ip == 0 ? 0 : kFlagAckRequired, kForceIpCmd, kForceIpSize - kHeaderSize, 1);
    std::memcpy(command + 10, mac, 2);
    std::memcpy(command + 12, mac + 2, 4);
    Put32(command + 28, ip);
    Put32(command + 44, mask);
    Put32(command + 60, gateway);
    UdpSocket socket;
    const Endpoint broadcast{INADDR_BROADCAST, kGvcpPort};
    // The result is kept rather than tested here, so that both paths below report a failed open as
    // GEV_STATUS_SEND.
    const bool opened = socket.Open(bindAddress, 0, true);
    if (ip == 0) return opened && socket.SendTo(broadcast, command, sizeof command) ? 0 : GEV_STATUS_SEND;
    // Holds the outcome of the latest attempt. Time-outs, short answers and wrong codes each use
    // up one of the three attempts, whereas send and wait failures end the call.
    GevStatus result = GEV_STATUS_TIMEOUT;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!opened || !socket.SendTo(broadcast, command, sizeof command)) return GEV_STATUS_SEND;
        WaitResult w = socket.WaitReadable(1000);
        if (w == WaitResult::Failed) return GEV_STATUS_WAIT;
        if (w == WaitResult::TimedOut) { result = GEV_STATUS_TIMEOUT; continue; }
        uint8_t answer[64];
        long got = socket.ReceiveFrom(answer, sizeof answer, nullptr);
        if (got < 8) { result = GEV_STATUS_RECEIVE; continue; }
        if (answer[3] == uint8_t(kForceIpAck)) return 0;
        result = GEV_STATUS_WRONG_ACK;
    }
    return result;
}

GevStatus ForceIp(uint32_t ip, uint32_t mask, uint32_t gateway, const uint8_t mac[6]) {
    std::vector<Adapter> adapters;
    if (!ListAdapters(&adapters)) return GEV_STATUS_ADAPTER_LIST;
    // Remains when no adapter's first address is on the target's subnet, which leaves the choice
    // of adapter to the system.
    uint32_t bindAddress = INADDR_ANY;
    for (const auto& a : adapters) {
        if (a.addresses.empty()) continue;
        if ((mask & ip) == (mask & ntohl(a.addresses.front().address))) {
            bindAddress = a.addresses.front().address;
            break;
        }
    }
    return ForceIpFrom(bindAddress, ip, mask, gateway, mac);
}

GevStatus SetNetConfig(GevDevice& device, bool dhcp, uint32_t ip, uint32_t mask, uint32_t gateway) {
    uint32_t config = 0;
    if (GevStatus s = ReadRegister(device, kRegInterfaceConfig, &config)) return s;
    // Clears bit 1 (DHCP) and bit 0 (persistent IP) and keeps the rest: 7 becomes 4, then 6 with
    // DHCP, 5 with a persistent address, or 7 with both.
    config &= ~3u;
    if (dhcp) {
        config |= 2u;
        if (GevStatus s = WriteRegister(device, kRegInterfaceConfig, config)) return s;
    }
    // The writes stop at the first failure, and those already made stay in the device.
    if (ip != 0) {
        const std::pair<uint32_t, uint32_t> writes[] = {
            {kRegInterfaceConfig, config | 1u}, {kRegPersistentIp, ip}, {kRegPersistentMask, mask},
            {kRegPersistentGateway, gateway}};
        for (auto [reg, value] : writes)
            if (GevStatus s = WriteRegister(device, reg, value)) return s;
    }
    // Reached only after the writes succeeded. It makes CloseDevice read the MAC, mask and gateway
    // and, if that works, send a FORCEIP with address 0 once the device is closed.
    device.addressResetOnClose = true;
    return 0;
}

// The output pointers must not be null. They are left untouched when the first read fails.
GevStatus GetNetConfig(GevDevice& device, uint8_t* dhcp, uint32_t* ip, uint32_t* mask, uint32_t* gateway) {
    uint32_t config = 0;
    if (GevStatus s = ReadRegister(device, kRegInterfaceConfig, &config)) return s;
    *dhcp = (config >> 1) & 1;
    *ip = *mask = *gateway = 0;
    // With the persistent IP bit off, the addresses are reported as 0 and their registers are not
    // read.
    if (!(config & 1)) return 0;
    if (GevStatus s = ReadRegister(device, kRegPersistentIp, ip)) return s;
    if (GevStatus s = ReadRegister(device, kRegPersistentMask, mask)) return s;
    return ReadRegister(device, kRegPersistentGateway, gateway);
}

}  // namespace corvid
