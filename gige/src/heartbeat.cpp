#include "heartbeat.h"

#include "device.h"
#include "gevproto/gev_wire.h"
#include "gvcp.h"
#include "message_channel.h"
#include "report.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace corvid {

using namespace gevproto;

namespace {

constexpr int kFailuresBeforeGivingUp = 5;

void ReopenControlChannel(GevDevice& device) {
    uint16_t port = 0;
    bool opened;
    {
        std::lock_guard lock(device.control.lock);
        std::lock_guard swap(device.control.socketSwap);
        device.control.socket.Close();
        opened = device.control.socket.Open(device.control.adapterAddress, 0) && device.control.socket.LocalPort(&port);
        if (opened) device.control.localPort = port;
    }
    if (!opened) {
        Report(device, "[ERROR] - Create control port.");
        return;
    }
    Report(device, "[INFO] - Control channel port: %d", port);
    if (GevStatus s = WriteRegister(device, kRegControlPrivilege, device.accessMode))
        Report(device, "[ERROR] - Can't set mode in ccp register. Error code: %08X", s);
}

void GiveUp(GevDevice& device, GevStatus status) {
    device.heartbeat.gaveUpWith = status;
    device.heartbeat.connection = ConnectionState::Failed;
    device.heartbeat.stop = true;
    Report(device, "[ERROR] - CCP connection failure");
}

// Failed reads alone do not lose a device whose answers are merely slow (a
// link full of stream traffic): it is lost only once it has also been silent
// for twice its own heartbeat time-out. It dropped us after the first one; the
// second leaves a short outage (a link flap) the time to take it back.
bool DeviceGone(GevDevice& device, int failures) {
    if (failures < kFailuresBeforeGivingUp) return false;
    return SilentFor(device.control) >= 2 * std::chrono::milliseconds(device.heartbeat.deviceTimeoutMs.load());
}

// A device that dropped us cleared its stream channel and stopped sending:
// the stream we were receiving is started again, or, when that cannot be
// done, the connection fails so that every waiter learns the device is gone
// instead of waiting on a silent stream.
bool ResumeAcquisition(GevDevice& device, StreamRestore stream) {
    if (device.stream.stopped.load() || stream == StreamRestore::Intact) return true;
    const int64_t start = device.heartbeat.acquisitionControl.load();
    // Never written through us: the device was started some way we cannot repeat.
    if (stream == StreamRestore::Failed || start == Heartbeat::kNeverWritten) return false;
    if (start == 0) return true;  // its user had stopped it: nothing to resume
    if (WriteRegister(device, kRegAcquisitionControl, uint32_t(start)) != 0) return false;
    Report(device, "[INFO] - Acquisition started again.");
    return true;
}

void HeartbeatThread(GevDevice& device) {
    double largestMs = 0;
    int failures = 0;
    while (!device.heartbeat.stop.load()) {
        bool failed = false;
        if (device.heartbeat.enable.load() != 0) {
            const auto start = std::chrono::steady_clock::now();
            uint32_t privilege = 0;
            GevStatus s = ReadRegister(device, kRegControlPrivilege, &privilege);
            // The device's access-denied answer is neither counted nor reported. The
            // library's failed connection, of the same value, ends this thread first.
            if (s != 0 && s != kStatusAccessDenied) {
                failed = true;
                if (failures == 0) {
                    Report(device, "[WARNING] - CCP lost.");
                    device.heartbeat.connection = ConnectionState::PrivilegeLost;
                }
                if (s == GEV_STATUS_SEND || s == GEV_STATUS_RECEIVE || s == GEV_STATUS_WAIT)
                    ReopenControlChannel(device);
                if (DeviceGone(device, ++failures)) {
                    GiveUp(device, s);
                    return;
                }
            } else if (s == 0) {
                if (failures != 0) {
                    Report(device, "[INFO] - CCP reconnection.");
                    failures = 0;
                }
                if ((privilege & 3u) == device.accessMode) {
                    device.heartbeat.connection = ConnectionState::Connected;
                } else {
                    Report(device, "[WARNING] - CCP access lost. Access mode reset.");
                    if (WriteRegister(device, kRegControlPrivilege, device.accessMode) != 0) {
                        Report(device, "[ERROR] - Can't set mode in ccp register.");
                    } else {
                        const StreamRestore stream = RestoreStreamChannel(device);
                        RestoreMessageChannel(device);
                        if (!ResumeAcquisition(device, stream)) {
                            GiveUp(device, GEV_STATUS_CONNECTION_FAILED);
                            return;
                        }
                    }
                }
            }
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (ms > largestMs) {
                largestMs = ms;
                char text[64];
                std::snprintf(text, sizeof text, "%f ms", ms);
                AppendLogLine(device, text);
            }
        }
        // After a failed read the next comes soon: the device counts its own
        // time-out from the last command it heard, and a short outage must
        // not use it up waiting for the next period.
        uint32_t waitMs = device.heartbeat.periodMs.load();
        if (failed) waitMs = std::min(waitMs, std::max<uint32_t>(device.control.timeoutMs.load(), 50));
        if (device.heartbeat.wake.WaitFor(waitMs)) device.heartbeat.wake.Reset();
    }
}

std::string Dotted(uint32_t hostOrder) {
    in_addr a{htonl(hostOrder)};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

}  // namespace

uint32_t HeartbeatPeriodFor(uint32_t timeoutMs) { return timeoutMs / 3 ? timeoutMs / 3 : 1; }

void StartHeartbeat(GevDevice& device) {
    device.heartbeat.stop = false;
    device.heartbeat.thread = std::thread(HeartbeatThread, std::ref(device));
}

void StopHeartbeat(GevDevice& device) {
    if (!device.heartbeat.thread.joinable()) return;
    device.heartbeat.stop = true;
    device.heartbeat.wake.Set();
    device.heartbeat.thread.join();
}

StreamRestore RestoreStreamChannel(GevDevice& device) {
    if (!device.stream.socket.IsOpen() || device.accessMode == GEV_ACCESS_MONITOR) return StreamRestore::Intact;
    StreamRestore result = StreamRestore::Intact;
    uint32_t destination = 0;
    if (ReadRegister(device, kRegStreamDestination, &destination) != 0) return StreamRestore::Failed;
    if (destination == 0) {
        const uint32_t group = device.stream.multicastGroup.load();
        const uint32_t target = group ? group : ntohl(device.control.adapterAddress);
        if (WriteRegister(device, kRegStreamDestination, target) != 0) return StreamRestore::Failed;
        Report(device, "[INFO] - Set stream channel address: %s", Dotted(target).c_str());
        result = StreamRestore::Rewritten;
    }
    uint32_t port = 0;
    const uint16_t streamPort = device.stream.port;
    if (ReadRegister(device, kRegStreamPort, &port) != 0) return StreamRestore::Failed;
    if (port == 0) {
        if (WriteRegister(device, kRegStreamPort, streamPort) != 0) return StreamRestore::Failed;
        Report(device, "[INFO] - Set stream channel port: %d", streamPort);
        result = StreamRestore::Rewritten;
    }
    return result;
}

void RestoreMessageChannel(GevDevice& device) {
    if (device.accessMode == GEV_ACCESS_MONITOR) return;
    uint32_t channels = 0;
    if (ReadRegister(device, kRegMessageChannels, &channels) != 0) {
        Report(device, "[ERROR] - Can't read register number of message channel.");
        return;
    }
    if (channels == 0) {
        Report(device, "[INFO] - Message channel is not available.");
        return;
    }
    Report(device, "[INFO] - Message channel is available.");
    if (WriteRegister(device, kRegMessageDestination, ntohl(device.control.adapterAddress)) != 0)
        Report(device, "[WARNING] - Can't write to GevMCDA register to set message channel ip address.");
    const uint16_t port = MessageChannelPort();
    if (WriteRegister(device, kRegMessagePort, port) != 0)
        Report(device, "[ERROR] - Can't set message channel port.");
    else
        Report(device, "[INFO] - Message channel port: %d", port);
}

}  // namespace corvid
