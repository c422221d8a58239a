// Simulated cameras reached only through libFramix40.so: a GigE Vision camera
// on a private network, and a USB3 Vision device of the simulated USB layer
// (whose tests run in an empty private network too, so that the GigE Vision
// discovery of the SDK's initialisation stays off the machine's interfaces).
#pragma once

#include "Framix40.h"
#include "netns/private_network.h"
#include "ombrix_sim/gev_camera.h"
#include "ombrix_sim/u3v_device.h"
#include "usbk/usbk.h"
#include "waits/wait_until.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace framix::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A wait ends on its event; this bound, far beyond what a loaded machine
// needs, only ends one that would otherwise hang the test, well before the
// suite's time-out would end the test without a word.
inline constexpr std::chrono::seconds kHangLimit{60};

using ombrix::waits::WaitUntil;

// Both simulators write byte i of a frame as its first byte plus i.
inline bool PatternIntact(const uint8_t* frame, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (frame[i] != uint8_t(frame[0] + i)) return false;
    return size > 0;
}

inline std::string LastError(int handle) {
    char text[VEXO_ERROR_TEXT_BYTES] = {};
    ST_GetLastError(handle, text);
    return text;
}

class SdkTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        m_network = ombrix::netns::PrivateNetwork::Create(&why);
        if (!m_network) GTEST_SKIP() << "needs a private network namespace: " << why;
        m_programData = fs::path(::testing::TempDir()) / ("framix_" + std::to_string(getpid()));
        fs::remove_all(m_programData);
        setenv("ProgramData", m_programData.c_str(), 1);
        setenv("OMBRIX_CAM_ROOT", m_programData.c_str(), 1);
    }
    void TearDown() override {
        ST_FreeSystem();
        m_gige.reset();
        ombrix::sim::u3v::RemoveAllDevices();
    }

    // A GigE Vision camera at 169.254.1.2 behind a veth link.
    ombrix::sim::GevCamera& StartGigE(const std::function<void(ombrix::sim::CameraConfig&)>& edit = {}) {
        std::string why;
        m_peer = m_network->AddPeer(&why);
        if (!m_peer) throw std::runtime_error(why);
        ombrix::netns::LinkEnds ends;
        if (!m_network->Link(*m_peer, {"169.254.1.1/16", "169.254.1.2/16", 1500}, &why, &ends))
            throw std::runtime_error(why);
        ombrix::sim::CameraConfig config;
        config.ip = 0xA9FE0102;
        config.interfaceName = ends.peerName;
        config.width = 160;
        config.height = 120;
        config.frameRate = 300;
        if (edit) edit(config);
        m_peer->Run([&] { m_gige = std::make_unique<ombrix::sim::GevCamera>(config); });
        if (!m_gige->Running()) throw std::runtime_error("camera did not start");
        return *m_gige;
    }

    // A USB3 Vision device whose description also has an acquisition mode.
    std::shared_ptr<ombrix::sim::u3v::Device> StartU3v(uint32_t frameIntervalUs = 5000) {
        usbk::SelectBackend(usbk::Backend::Simulated);
        ombrix::sim::u3v::RemoveAllDevices();
        ombrix::sim::u3v::Config config;
        char guid[16];
        std::snprintf(guid, sizeof guid, "F%011d", int(getpid()));
        config.guid = guid;
        config.serial = guid;
        m_u3vSerial = guid;
        config.width = 96;
        config.height = 64;
        config.frameIntervalUs = frameIntervalUs;
        const std::vector<uint8_t> description = ombrix::sim::u3v::DefaultDescriptionFile();
        config.descriptionFile.assign(description.begin(), description.end());
        m_u3v = ombrix::sim::u3v::AddDevice(config);
        return m_u3v;
    }

    // Initialises the SDK and opens this test's camera. Simulated USB3 Vision
    // cameras that other test processes hold are listed beside ours, so ours
    // is found by its serial number.
    int OpenFirst(bool log = false) {
        EXPECT_EQ(ST_InitSystem(), VEXO_ERR_SUCCESS);
        int count = 0;
        EXPECT_EQ(ST_GetAvailableCameraNum(&count), VEXO_ERR_SUCCESS);
        if (m_u3vSerial.empty()) {
            EXPECT_EQ(count, 1);
        }
        m_index = -1;
        for (int i = 0; i < count && m_index < 0; ++i) {
            char serial[64] = {};
            unsigned size = sizeof serial;
            if (ST_GetEnumDeviceInfo(i, VEXO_INFO_SERIAL_NUMBER, serial, &size) == VEXO_ERR_SUCCESS &&
                (m_u3vSerial.empty() || m_u3vSerial == serial))
                m_index = i;
        }
        EXPECT_GE(m_index, 0) << "this test's camera is not listed";
        int handle = -1;
        EXPECT_EQ(ST_OpenDevice(m_index, &handle, log), VEXO_ERR_SUCCESS) << LastError(-1);
        return handle;
    }

    std::unique_ptr<ombrix::netns::PrivateNetwork> m_network;
    ombrix::netns::Namespace* m_peer = nullptr;
    std::unique_ptr<ombrix::sim::GevCamera> m_gige;
    std::shared_ptr<ombrix::sim::u3v::Device> m_u3v;
    std::string m_u3vSerial;  // empty for the GigE camera, alone in its namespace
    int m_index = -1;         // enumeration index of this test's camera
    fs::path m_programData;
};

}  // namespace framix::test
