// Exports of the control plane: open and close, registers and memory,
// parameters, discovery and IP configuration, heartbeat, events.
#include "gevproto/gev_wire.h"
#include "device_open.h"
#include "discovery.h"
#include "export_guard.h"
#include "gvcp.h"
#include "heartbeat.h"
#include "named_requests.h"

using namespace corvid;
using namespace gevproto;

CORVID_EXPORT GevStatus GEVInit(uint8_t number, const GevConnectParams* params, GevLogCallback log, uint8_t reserved,
                                uint8_t accessMode) {
    // Number 0 is turned away here because device numbers begin at 1 and ClaimDevice indexes its
    // table with number - 1.
    if (number == 0 || !params) return GEV_STATUS_NOT_OPEN;
    return Guarded([&] { return OpenDevice(number, *params, log, reserved, accessMode); });
}

CORVID_EXPORT GevStatus GEVClose(uint8_t number) {
    return Guarded([&] { return CloseDevice(number); });
}

// Tells whether the number has a device record, 0 meaning yes; no request goes to the device.
CORVID_EXPORT GevStatus debug_info(uint8_t number) {
    return IsInUse(number) ? 0 : GEV_STATUS_NOT_OPEN;
}

// Answers from the state kept in the heartbeat record, without asking the device. Either pointer
// may be null and is then skipped; second receives 0.
CORVID_EXPORT GevStatus GEVGetConnectionStatus(uint8_t number, uint8_t* state, uint8_t* second) {
    return WithDevice(number, [&](GevDevice& d) -> GevStatus {
        if (state) *state = uint8_t(d.heartbeat.connection.load());
        if (second) *second = 0;
        return 0;
    });
}

CORVID_EXPORT GevStatus GEVSetDetailedLog(uint8_t number, uint8_t mask) {
    return WithDevice(number, [&](GevDevice& d) -> GevStatus { d.report.detailMask = mask; return 0; });
}

CORVID_EXPORT GevStatus GEVGetDetailedLog(uint8_t number, uint8_t* mask) {
    return WithDevice(number, [&](GevDevice& d) -> GevStatus {
        if (mask) *mask = d.report.detailMask.load();
        return 0;
    });
}

// The count is 8 bits wide, so one call covers at most 255 registers.
CORVID_EXPORT GevStatus GEVReadRegister(uint8_t number, uint32_t address, uint8_t count, uint32_t* values) {
    return WithDevice(number, [&](GevDevice& d) { return ReadRegisters(d, address, count, values); });
}

CORVID_EXPORT GevStatus GEVWriteRegister(uint8_t number, uint32_t address, uint8_t count, const uint32_t* values) {
    return WithDevice(number, [&](GevDevice& d) { return WriteRegisters(d, address, count, values); });
}

CORVID_EXPORT GevStatus GEVReadMemory(uint8_t number, uint32_t address, uint32_t size, void* data) {
    return WithDevice(number, [&](GevDevice& d) { return ReadMemory(d, address, size, data); });
}

CORVID_EXPORT GevStatus GEVWriteMemory(uint8_t number, uint32_t address, uint32_t size, const void* data) {
    return WithDevice(number, [&](GevDevice& d) { return WriteMemory(d, address, size, data); });
}

CORVID_EXPORT GevStatus GEVPacketResend(uint8_t number, uint16_t channel, uint64_t blockId, uint32_t first,
                                        uint32_t last) {
    return WithDevice(number, [&](GevDevice& d) { return SendPacketResend(d, channel, blockId, first, last); });
}

CORVID_EXPORT GevStatus GEVSetReadWriteParameter(uint8_t number, int32_t timeoutMs, uint8_t retryCount) {
    return WithDevice(number, [&](GevDevice& d) -> GevStatus {
        // A negative time-out becomes 0; converted directly, -1 would turn into 4294967295 ms.
        d.control.timeoutMs = uint32_t(timeoutMs < 0 ? 0 : timeoutMs);
        d.control.retryCount = retryCount;
        return 0;
    });
}

CORVID_EXPORT GevStatus GEVGetReadWriteParameter(uint8_t number, int32_t* timeoutMs, uint8_t* retryCount) {
    return WithDevice(number, [&](GevDevice& d) -> GevStatus {
        if (timeoutMs) *timeoutMs = int32_t(d.control.timeoutMs.load());
        if (retryCount) *retryCount = d.control.retryCount.load();
        return 0;
    });
}

// Sets the control, heartbeat and stream timing in one call. The values are kept in the device
// record; the device itself is asked only for its heartbeat time-out, against which the wanted
// period is checked.
CORVID_EXPORT GevStatus GEVSetChannelParameter(uint8_t number, const GevChannelParams* params) {
    return WithDevice(number, [&](GevDevice& d) -> GevStatus {
        if (!params) return GEV_STATUS_NOT_SUPPORTED;
        // Stored before the register read below, and kept even if that read fails. The heartbeat
        // and stream settings are then left unchanged.
        d.control.retryCount = params->retryCount;
        d.control.timeoutMs = params->controlTimeoutMs;
        // Asked again while unanswered, as the other requests a start makes.
        NamedRequests requests(d, GEV_CHANNEL_PARAMETER_FAILED_LINE);
        uint32_t deviceTimeout = 0;
        if (GevStatus s = requests.ReadRegister(kRegHeartbeatTimeout, &deviceTimeout)) return requests.Failed(s);
        d.heartbeat.deviceTimeoutMs = deviceTimeout;
        uint32_t period = params->heartbeatPeriodMs;
        // A period of 5000 against a device time-out of 3000 becomes 2800. With a time-out of 150
        // the subtraction would wrap, so HeartbeatPeriodFor chooses the period.
        if (period > deviceTimeout)  // a short device time-out must not wrap the subtraction
            period = deviceTimeout > 200 ? deviceTimeout - 200 : HeartbeatPeriodFor(deviceTimeout);
        // A period of 0 is raised to 1, so that the heartbeat is not given an empty interval.
        d.heartbeat.periodMs = period ? period : 1;
        d.stream.settings.packetTimeoutMs = params->streamPacketTimeoutMs;
        d.stream.settings.resendBudget = params->resendBudget;
        d.stream.settings.imageWaitTimeoutMs = params->imageWaitTimeoutMs;
        // Set after the new values are stored, so that whoever wakes on it finds the new period
        // instead of waiting out the old one.
        d.heartbeat.wake.Set();
        return 0;
    });
}

// Reports the values held in the device record, which can differ from those passed in: a heartbeat
// period that was cut down comes back as the shortened one.
CORVID_EXPORT GevStatus GEVGetChannelParameter(uint8_t number, GevChannelParams* params) {
    return WithDevice(number, [&](GevDevice& d) -> GevStatus {
        if (!params) return GEV_STATUS_NOT_SUPPORTED;
        *params = GevChannelParams{};
        params->heartbeatPeriodMs = d.heartbeat.periodMs.load();
        params->controlTimeoutMs = d.control.timeoutMs.load();
        params->retryCount = d.control.retryCount.load();
        params->streamPacketTimeoutMs = d.stream.settings.packetTimeoutMs.load();
        params->resendBudget = d.stream.settings.resendBudget.load();
        params->imageWaitTimeoutMs = d.stream.settings.imageWaitTimeoutMs.load();
        return 0;
    });
}

CORVID_EXPORT GevStatus GEVSetReadWriteMemoryCallback(uint8_t number, GevProgressCallback callback) {
    return WithDevice(number, [&](GevDevice& d) -> GevStatus { d.control.progressCallback = callback; return 0; });
}

// Taken from the facts stored for the device, so no request is made. Multiplying a count of device
// ticks by it gives nanoseconds.
CORVID_EXPORT GevStatus GEVGetTimeOneTick(uint8_t number, double* nanoseconds) {
    return WithDevice(number, [&](GevDevice& d) -> GevStatus {
        if (nanoseconds) *nanoseconds = d.facts.nanosecondsPerTick;
        return 0;
    });
}

// Needs no opened device, hence no device number and no lookup. Any nonzero allSubnets counts as
// true.
CORVID_EXPORT GevStatus GEVDiscovery(GevDeviceList* list, GevDiscoveryProgress progress, uint32_t timePerAddressMs,
                                     uint32_t allSubnets) {
    if (!list) return GEV_STATUS_NOT_SUPPORTED;
    return Guarded([&] { return Discover(list, progress, timePerAddressMs, allSubnets != 0); });
}

// The device is named by its MAC address instead of a number, so one that has not been opened can
// be given an address. The array parameter is really a pointer: null is refused, but the caller
// must see to it that 6 bytes are there.
CORVID_EXPORT GevStatus GEVForceIp(uint32_t ip, uint32_t mask, uint32_t gateway, const uint8_t mac[6]) {
    if (!mac) return GEV_STATUS_NOT_SUPPORTED;
    return Guarded([&] { return ForceIp(ip, mask, gateway, mac); });
}

CORVID_EXPORT GevStatus GEVSetNetConfig(uint8_t number, uint8_t dhcp, uint32_t ip, uint32_t mask, uint32_t gateway) {
    return WithDevice(number, [&](GevDevice& d) { return SetNetConfig(d, dhcp != 0, ip, mask, gateway); });
}

CORVID_EXPORT GevStatus GEVGetNetConfig(uint8_t number, uint8_t* dhcp, uint32_t* ip, uint32_t* mask,
                                        uint32_t* gateway) {
    return WithDevice(number, [&](GevDevice& d) -> GevStatus {
        // All four outputs are required here, unlike the getters that skip a null pointer.
        if (!dhcp || !ip || !mask || !gateway) return GEV_STATUS_NOT_SUPPORTED;
        return GetNetConfig(d, dhcp, ip, mask, gateway);
    });
}

CORVID_EXPORT GevStatus GEVSetHeartbeatRate(uint8_t number, uint32_t timeoutMs) {
    return WithDevice(number, [&](GevDevice& d) -> GevStatus {
        // The device is written first. If it refuses, the stored period and time-out still match
        // the value it had before.
        if (GevStatus s = WriteRegister(d, kRegHeartbeatTimeout, timeoutMs)) return s;
        d.heartbeat.periodMs = HeartbeatPeriodFor(timeoutMs);
        d.heartbeat.deviceTimeoutMs = timeoutMs;
        return 0;
    });
}

// Reads the register from the device instead of returning the stored deviceTimeoutMs, so it can
// fail like any other request.
CORVID_EXPORT GevStatus GEVGetHeartbeatRate(uint8_t number, uint32_t* timeoutMs) {
    return WithDevice(number, [&](GevDevice& d) -> GevStatus {
        if (!timeoutMs) return GEV_STATUS_NOT_SUPPORTED;
        return ReadRegister(d, kRegHeartbeatTimeout, timeoutMs);
    });
}

CORVID_EXPORT GevStatus GEVSetMessageChannelCallback(uint8_t number, GevEventCallback callback, void* userData) {
    return WithDevice(number, [&](GevDevice& d) -> GevStatus {
        // The callback is refused while the device's event channel is not marked usable, so a
        // caller learns at once that no events will come.
        if (!d.events.usable.load()) return GEV_STATUS_NOT_SUPPORTED;
        // Stored before the callback, so that a first callback is not in place without its data.
        d.events.userData = userData;
        d.events.callback = callback;
        return 0;
    });
}
