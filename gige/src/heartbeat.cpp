#include "heartbeat.h"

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
        std::lock_guard lock(device.controlLock);
        std::lock_guard swap(device.controlSocketSwap);
        device.controlSocket.Close();
        opened = device.controlSocket.Open(device.adapterAddress, 0) && device.controlSocket.LocalPort(&port);
        if (opened) device.controlPort = port;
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
    while (!device.heartbeatStop.load()) {
        if (device.heartbeatEnable.load() != 0) {
            const auto start = std::chrono::steady_clock::now();
            uint32_t privilege = 0;
            GevStatus s = ReadRegister(device, kRegControlPrivilege, &privilege);
            if (s != 0 && s != GEV_STATUS_CONNECTION_FAILED) {
                if (failures == 0) {
                    Report(device, "[WARNING] - CCP lost.");
                    device.connectionState = ConnectionState::PrivilegeLost;
                }
                if (s == GEV_STATUS_SEND || s == GEV_STATUS_RECEIVE || s == GEV_STATUS_WAIT)
                    ReopenControlChannel(device);
                if (++failures >= kFailuresBeforeGivingUp) {
                    device.connectionState = ConnectionState::Failed;
                    device.heartbeatStop = true;
                    Report(device, "[ERROR] - CCP connection failure");
                    return;
                }
            } else if (s == 0) {
                if (failures != 0) {
                    Report(device, "[INFO] - CCP reconnection.");
                    failures = 0;
                }
                if ((privilege & 3u) == device.accessMode) {
                    device.connectionState = ConnectionState::Connected;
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
        if (device.heartbeatWake.WaitFor(device.heartbeatPeriodMs.load())) device.heartbeatWake.Reset();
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
    device.heartbeatStop = false;
    device.heartbeatThread = std::thread(HeartbeatThread, std::ref(device));
}

void StopHeartbeat(GevDevice& device) {
    if (!device.heartbeatThread.joinable()) return;
    device.heartbeatStop = true;
    device.heartbeatWake.Set();
    device.heartbeatThread.join();
}

void RestoreStreamChannel(GevDevice& device) {
    if (!device.streamSocket.IsOpen() || device.accessMode == GEV_ACCESS_MONITOR) return;
    uint32_t destination = 0;
    if (ReadRegister(device, kRegStreamDestination, &destination) != 0) return;
    if (destination == 0) {
        const uint32_t target = device.multicastGroup ? device.multicastGroup.load() : ntohl(device.adapterAddress);
        if (WriteRegister(device, kRegStreamDestination, target) != 0) return;
        Report(device, "[INFO] - Set stream channel address: %s", Dotted(target).c_str());
    }
    uint32_t port = 0;
    const uint16_t streamPort = device.streamPort;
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
    if (WriteRegister(device, kRegMessageDestination, ntohl(device.adapterAddress)) != 0)
        Report(device, "[WARNING] - Can't write to GevMCDA register to set message channel ip address.");
    const uint16_t port = MessageChannelPort();
    if (WriteRegister(device, kRegMessagePort, port) != 0)
        Report(device, "[ERROR] - Can't set message channel port.");
    else
        Report(device, "[INFO] - Message channel port: %d", port);
}

}  // namespace corvid
