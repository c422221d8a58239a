// Opening and closing a device number.
#include "device_open.h"

#include "device.h"
#include "gevproto/gev_wire.h"
#include "discovery.h"
#include "gvcp.h"
#include "heartbeat.h"
#include "message_channel.h"
#include "named_requests.h"
#include "report.h"
#include "acquisition.h"

#include <arpa/inet.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

#ifndef CORVIDLIB_VERSION_MAJOR
#define CORVIDLIB_VERSION_MAJOR 4
#define CORVIDLIB_VERSION_MINOR 0
#define CORVIDLIB_VERSION_PATCH 0
#endif

namespace corvid {

using namespace gevproto;

namespace {

std::tm LocalTime() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

void ReportVersion(const GevDevice& device) {
    Report(device, "[INFO] - CorvidLib Version: %d.%d.%d", CORVIDLIB_VERSION_MAJOR, CORVIDLIB_VERSION_MINOR,
           CORVIDLIB_VERSION_PATCH);
    Report(device, "[INFO] - CorvidLib Build Date: %s", __DATE__);
}

void ReadDeviceName(NamedRequests& requests) {
    char serial[17] = {};
    if (requests.ReadMemory(kRegSerialNumber, 16, serial) == 0)
        requests.Device().report.name.assign(serial, strnlen(serial, 16));
}

// A fact left unread would be a wrong one (no stream channel, another
// packet layout): each read failing fails the open.
GevStatus ReadStreamFacts(NamedRequests& requests) {
    GevDevice& device = requests.Device();
    uint32_t channels = 0, mode = 0;
    if (GevStatus s = requests.ReadRegister(kRegStreamChannels, &channels)) return requests.Failed(s);
    if (GevStatus s = requests.ReadRegister(kRegDeviceMode, &mode)) return requests.Failed(s);
    const uint32_t deviceClass = (mode >> 28) & 7;
    if (deviceClass == 1 || channels == 0) {
        Report(device, "[INFO] - Stream channel is not available.");
        return 0;
    }
    uint32_t version = 0;
    if (GevStatus s = requests.ReadRegister(kRegVersion, &version)) return requests.Failed(s);
    device.facts.versionMajor = uint16_t(version >> 16);
    device.facts.versionMinor = uint16_t(version);
    Report(device, "[INFO] - GEV Version: %d.%d", device.facts.versionMajor, device.facts.versionMinor);
    uint32_t packetSize = 0;
    if (GevStatus s = requests.ReadRegister(kRegStreamPacketSize, &packetSize)) return requests.Failed(s);
    const uint32_t overhead = device.facts.versionMajor < 2 ? 36 : 48;
    const uint32_t size = packetSize & 0xFFFF;
    device.facts.payloadBytesPerPacket = size > overhead ? size - overhead : 0;
    Report(device, "[INFO] - Stream channel is available.");
    return 0;
}

// Steps 5 to 14 of the open; a non-zero status leaves cleaning up to the
// caller, told by `controlTaken` whether the device granted us its control.
// A failed request that the open needs names itself in the log.
GevStatus OpenSteps(GevDevice& device, bool& controlTaken) {
    Report(device, "[INFO] - Open control port.");
    uint16_t port = device.control.localPort;
    if (!device.control.socket.Open(device.control.adapterAddress, port) ||
        (port == 0 && !device.control.socket.LocalPort(&port))) {
        Report(device, "[ERROR] - Create control port.");
        return GEV_STATUS_SOCKET;
    }
    device.control.localPort = port;
    Report(device, "[INFO] - Control channel port: %d", port);

    NamedRequests requests(device, GEV_OPEN_FAILED_LINE);
    uint32_t value = 0;
    if (device.accessMode != GEV_ACCESS_MONITOR && requests.ReadRegister(kRegControlPrivilege, &value) != 0)
        return requests.Failed(GEV_STATUS_NO_PRIVILEGE_ANSWER);
    device.heartbeat.connection = ConnectionState::Connected;
    ReadDeviceName(requests);
    OpenLogFile(device);
    if (GevStatus s = requests.WriteRegister(kRegControlPrivilege, device.accessMode)) return requests.Failed(s);
    controlTaken = device.accessMode != GEV_ACCESS_MONITOR;

    if (device.accessMode != GEV_ACCESS_MONITOR) {
        Report(device, "[INFO] - Start heartbeat thread.");
        uint32_t timeout = 0, enable = 0;
        if (GevStatus s = requests.ReadRegister(kRegHeartbeatTimeout, &timeout)) return requests.Failed(s);
        device.heartbeat.periodMs = HeartbeatPeriodFor(timeout);
        device.heartbeat.deviceTimeoutMs = timeout;
        if (GevStatus s = requests.ReadRegister(kRegHeartbeatEnable, &enable)) return requests.Failed(s);
        device.heartbeat.enable = enable;
        device.heartbeat.wake.Reset();
        try {
            StartHeartbeat(device);
        } catch (const std::system_error&) {
            return GEV_STATUS_THREAD;
        }
    }
    // The message channel only carries events: the open goes on without it.
    const bool messageChannelOpen = device.accessMode != GEV_ACCESS_MONITOR && SetUpMessageChannel(requests);

    uint32_t capability = 0;
    if (GevStatus s = requests.ReadRegister(kRegGvcpCapability, &capability)) return requests.Failed(s);
    device.facts.gvcpCapability = capability;
    device.events.usable = messageChannelOpen && (capability & kCapEvent) && (capability & kCapEventData);

    uint32_t high = 0, low = 0;
    const bool ticksRead = requests.ReadRegister(kRegTickFrequencyHigh, &high) == 0 &&
                           requests.ReadRegister(kRegTickFrequencyLow, &low) == 0;
    const uint64_t frequency = ticksRead ? (uint64_t(high) << 32 | low) : 0;
    device.facts.nanosecondsPerTick = frequency ? 1e9 / double(frequency) : std::numeric_limits<double>::infinity();

    return ReadStreamFacts(requests);
}

// Devices a caller leaves open when its process ends are closed, and the
// message channel a monitor closed last leaves running is stopped, before the
// device table goes: no thread of the library may outlive it. Made at the
// first open, so it goes before the tables made at load.
void CloseLeftDevicesAtExit() {
    struct Closer {
        ~Closer() {
            for (int n = 1; n <= 255; ++n)
                if (IsInUse(uint8_t(n))) CloseDevice(uint8_t(n));
            StopMessageChannel();
        }
    };
    static Closer closer;
}

}  // namespace

GevStatus OpenDevice(uint8_t number, const GevConnectParams& params, GevLogCallback log, uint8_t reserved,
                     uint8_t accessMode) {
    if ((params.adapterMask & params.deviceAddress) != (params.adapterMask & params.adapterAddress))
        return GEV_STATUS_WRONG_SUBNET;
    if (DevicePtr existing = FindDevice(number)) {
        if (existing->heartbeat.connection.load() != ConnectionState::Failed) return GEV_STATUS_ALREADY_OPEN;
        CloseDevice(number);
    }
    CloseLeftDevicesAtExit();
    DevicePtr device = ClaimDevice(number);
    device->control.localPort = params.controlPort;
    device->stream.port = params.streamPort;
    device->control.adapterAddress = params.adapterAddress;
    device->control.adapterMask = params.adapterMask;
    device->control.deviceAddress = params.deviceAddress;
    device->control.adapterName.assign(params.adapterName, strnlen(params.adapterName, sizeof params.adapterName));
    device->reserved = reserved;
    device->accessMode = accessMode;
    device->report.callback = log;

    ReportVersion(*device);
    bool controlTaken = false;
    if (GevStatus s = OpenSteps(*device, controlTaken)) {
        StopHeartbeat(*device);
        // Control the open took is given back: else the device stays held
        // until its heartbeat time-out, and the next open, ours or another
        // host's, is refused as if someone held it.
        if (controlTaken) WriteRegister(*device, kRegControlPrivilege, 0);
        // A heartbeat that gave up during the open is told by what it met: the
        // open's access-denied value is only ever the device's refusal.
        if (s == GEV_STATUS_CONNECTION_FAILED && device->heartbeat.connection.load() == ConnectionState::Failed)
            s = device->heartbeat.gaveUpWith.load();
        device->control.socket.Close();
        device->report.callback = nullptr;
        ReleaseDevice(number);
        return s;
    }
    std::tm tm = LocalTime();
    Report(*device, "[INFO] - Init device time: %02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return 0;
}

GevStatus CloseDevice(uint8_t number) {
    DevicePtr device = FindDevice(number);
    if (!device) return GEV_STATUS_NOT_OPEN;
    GevDevice& d = *device;
    if (!d.stream.stopped.load()) StopAcquisition(d);
    EndFetches(d);
    CloseFilterDriver(d);

    GevStatus status = 0;
    uint32_t macHigh = 0, macLow = 0, mask = 0, gateway = 0;
    bool resetAddress = d.addressResetOnClose;
    if (resetAddress) {
        if ((status = ReadRegister(d, kRegMacHigh, &macHigh)) == 0 && (status = ReadRegister(d, kRegMacLow, &macLow)) == 0 &&
            (status = ReadRegister(d, kRegCurrentMask, &mask)) == 0)
            status = ReadRegister(d, kRegCurrentGateway, &gateway);
        resetAddress = status == 0;
    }
    if (d.accessMode != GEV_ACCESS_MONITOR) StopHeartbeat(d);
    if (status == 0) {
        uint32_t channels = 0;
        status = ReadRegister(d, kRegMessageChannels, &channels);
        if (status == 0 && channels != 0) status = WriteRegister(d, kRegMessagePort, 0);
        if (status == 0) status = WriteRegister(d, kRegControlPrivilege, 0);
    }
    d.control.socket.Close();
    d.stream.socket.Close();
    d.stream.imageMemory.clear();
    d.stream.imageMemory.shrink_to_fit();
    ReleaseDevice(number);
    WaitForEventCallbacks();
    std::tm tm = LocalTime();
    Report(d, "[INFO] - Close device time: %02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    d.report.callback = nullptr;
    if (d.accessMode != GEV_ACCESS_MONITOR && !AnyDeviceInUse()) StopMessageChannel();
    if (resetAddress) {
        const uint8_t mac[6] = {uint8_t(macHigh >> 8), uint8_t(macHigh), uint8_t(macLow >> 24),
                                uint8_t(macLow >> 16), uint8_t(macLow >> 8), uint8_t(macLow)};
        // Through the device's own adapter, never whichever the system would pick.
        ForceIpFrom(d.control.adapterAddress, 0, mask, gateway, mac);
    }
    d.addressResetOnClose = false;
    ClearUserBuffers(number);
    return status;
}

}  // namespace corvid
