// A private network with simulated cameras, each in its own namespace at the
// far end of a veth link, and the library on this side.
#pragma once

#include "corvid/CorvidLib.h"
#include "netns/private_network.h"
#include "ombrix_sim/gev_camera.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvid::test {

struct CameraSite {
    // Borrowed from the private network, so a site must not be used after the network is gone.
    ombrix::netns::Namespace* ns = nullptr;
    std::unique_ptr<ombrix::sim::GevCamera> camera;
    std::string hostInterface;
    std::string cameraInterface;
    uint32_t hostAddress = 0;    // network order
    uint32_t cameraAddress = 0;  // network order
};

// The log callback is a plain function without a context argument, so the lines are kept in static
// storage. The mutex covers lines that arrive while a test is reading.
class LogLines {
public:
    static void Callback(uint8_t, const char* line) {
        std::lock_guard lock(Mutex());
        Lines().push_back(line);
    }
    // Empties the store as it returns it, which SetUp also uses to discard old lines.
    static std::vector<std::string> Take() {
        std::lock_guard lock(Mutex());
        return std::exchange(Lines(), {});
    }
    static bool Contains(const std::string& text) {
        std::lock_guard lock(Mutex());
        for (const auto& l : Lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

private:
    // Function-local statics are initialised on first use and are shared by each source file that
    // includes this header.
    static std::mutex& Mutex() { static std::mutex m; return m; }
    static std::vector<std::string>& Lines() { static std::vector<std::string> l; return l; }
};

template <class Edit>
ombrix::sim::CameraConfig Camera(Edit edit) {
    ombrix::sim::CameraConfig config;
    edit(config);
    return config;
}

class GevNetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        m_network = ombrix::netns::PrivateNetwork::Create(&why);
        if (!m_network) GTEST_SKIP() << "needs a private network namespace: " << why;
        // Without this, Contains could match a line logged by an earlier test.
        LogLines::Take();
    }

    void TearDown() override {
        // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not
        // end. Numbers still open are closed before the cameras go, while there is still a peer to
        // talk to.
        for (int n = 1; n <= 255; ++n)
            if (debug_info(uint8_t(n)) == 0) GEVClose(uint8_t(n));
        m_sites.clear();
        if (HasFailure())
            for (const auto& line : LogLines::Take()) std::cerr << "  log: " << line << "\n";
    }

    // Camera on link `link`: host 169.254.<link+1>.1/16, camera 169.254.<link+1>.<last>.
    CameraSite& AddCamera(int link, ombrix::sim::CameraConfig config, int mtu = 1500, int last = 2) {
        // Failures are thrown, because GoogleTest's ASSERT macros cannot be used in a function
        // that returns a value.
        std::string why;
        auto site = std::make_unique<CameraSite>();
        site->ns = m_network->AddPeer(&why);
        if (!site->ns) throw std::runtime_error(why);
        const std::string host = "169.254." + std::to_string(link + 1) + ".1";
        const std::string cam = "169.254." + std::to_string(link + 1) + "." + std::to_string(last);
        ombrix::netns::LinkEnds ends;
        if (!m_network->Link(*site->ns, {host + "/16", cam + "/16", mtu, m_receiveOffload}, &why, &ends))
            throw std::runtime_error(why);
        site->hostInterface = ends.localName;
        site->cameraInterface = ends.peerName;
        site->hostAddress = inet_addr(host.c_str());
        site->cameraAddress = inet_addr(cam.c_str());
        config.ip = ntohl(site->cameraAddress);
        config.mask = 0xFFFF0000;
        config.interfaceName = ends.peerName;
        // A socket belongs to the network namespace it is created in, so the camera has to be
        // built inside the peer's.
        site->ns->Run([&] { site->camera = std::make_unique<ombrix::sim::GevCamera>(config); });
        if (!site->camera->Running()) throw std::runtime_error("camera did not start");
        // The vector holds pointers, so the reference returned stays valid when more cameras are
        // added.
        m_sites.push_back(std::move(site));
        return *m_sites.back();
    }

    static GevConnectParams ParamsFor(const CameraSite& site) {
        GevConnectParams p{};
        p.deviceAddress = site.cameraAddress;
        p.adapterAddress = site.hostAddress;
        p.adapterMask = htonl(0xFFFF0000);
        snprintf(p.adapterName, sizeof p.adapterName, "%s", site.hostInterface.c_str());
        return p;
    }

    GevStatus Open(uint8_t number, const CameraSite& site, uint8_t access = GEV_ACCESS_CONTROL,
                   GevLogCallback log = &LogLines::Callback) {
        GevConnectParams p = ParamsFor(site);
        return GEVInit(number, &p, log, 0, access);
    }

    // Declared before the sites so that it is destroyed after them.
    std::unique_ptr<ombrix::netns::PrivateNetwork> m_network;
    std::vector<std::unique_ptr<CameraSite>> m_sites;
    bool m_receiveOffload = false;  // links made from now on join datagrams (GRO)
};

}  // namespace corvid::test
