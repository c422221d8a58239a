#include "heartbeat.h"

#include "device.h"
#include "gevproto/gev_wire.h"
#include "gvcp.h"
#include "message_channel.h"
#include "report.h"

#include <arpa/inet.h>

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

void HeartbeatThread(GevDevice& device) {
    double largestMs = 0;
    int failures = 0;
    while (!device.heartbeat.stop.load()) {
        if (device.heartbeat.enable.load() != 0) {
            const auto start = std::chrono::steady_clock::now();
            uint32_t privilege = 0;
            GevStatus s = ReadRegister(device, kRegControlPrivilege, &privilege);
            // The device's access-denied answer is neither counted nor reported. The
            // library's failed connection, of the same value, ends this thread first.
            if (s != 0 && s != kStatusAccessDenied) {
                if (failures == 0) {
                    Report(device, "[WARNING] - CCP lost.");
                    device.heartbeat.connection = ConnectionState::PrivilegeLost;
                }
                if (s == GEV_STATUS_SEND || s == GEV_STATUS_RECEIVE || s == GEV_STATUS_WAIT)
                    ReopenControlChannel(device);
                if (++failures >= kFailuresBeforeGivingUp) {
                    device.heartbeat.gaveUpWith = s;
                    device.heartbeat.connection = ConnectionState::Failed;
                    device.heartbeat.stop = true;
                    Report(device, "[ERROR] - CCP connection failure");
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
                        RestoreStreamChannel(device);
                        RestoreMessageChannel(device);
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
        if (device.heartbeat.wake.WaitFor(device.heartbeat.periodMs.load())) device.heartbeat.wake.Reset();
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

void RestoreStreamChannel(GevDevice& device) {
    if (!device.stream.socket.IsOpen() || device.accessMode == GEV_ACCESS_MONITOR) return;
    uint32_t destination = 0;
    if (ReadRegister(device, kRegStreamDestination, &destination) != 0) return;
    if (destination == 0) {
        const uint32_t group = device.stream.multicastGroup.load();
        const uint32_t target = group ? group : ntohl(device.control.adapterAddress);
        if (WriteRegister(device, kRegStreamDestination, target) != 0) return;
        Report(device, "[INFO] - Set stream channel address: %s", Dotted(target).c_str());
    }
    uint32_t port = 0;
    const uint16_t streamPort = device.stream.port;
    if (ReadRegister(device, kRegStreamPort, &port) == 0 && port == 0 &&
        WriteRegister(device, kRegStreamPort, streamPort) == 0)
        Report(device, "[INFO] - Set stream channel port: %d", streamPort);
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
