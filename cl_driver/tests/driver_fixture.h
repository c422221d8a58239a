// Shared fixture: the driver on a virtual clock, talking to a simulated camera
// through an in-process serial port.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CLProtocol/ClpDriver.h"
#include "clock.h"
#include "simcl/InProcessSerial.h"
#include "simcl/SimCLCamera.h"

extern "C" {
// Declares the driver's exports by hand and gives each test a simulated camera, an in-process port
// and a clock that moves when the driver or the port sleeps. SetUp puts that clock into the driver
// and TearDown takes it out again. A test that needs a device first scripts the camera's values,
// then calls Connect, which probes, connects and notes the cookie for release.
int32_t clpInitLib(clpLogCallback, int32_t);
int32_t clpCloseLib(void);
int32_t clpGetShortDeviceIDTemplates(char*, uint32_t*);
int32_t clpProbeDevice(CLProtocol::ISerial*, const char*, char*, uint32_t*, uint32_t*, uint32_t);
int32_t clpGetXMLIDs(CLProtocol::ISerial*, uint32_t, char*, uint32_t*, uint32_t);
int32_t clpGetXMLDescription(CLProtocol::ISerial*, uint32_t, const char*, char*, uint32_t*, uint32_t);
int32_t clpReadRegister(CLProtocol::ISerial*, uint32_t, int64_t, char*, int64_t, uint32_t);
int32_t clpWriteRegister(CLProtocol::ISerial*, uint32_t, int64_t, const char*, int64_t, uint32_t);
int32_t clpContinueWriteRegister(CLProtocol::ISerial*, uint32_t, int8_t, uint32_t);
int32_t clpGetErrorText(int32_t, char*, uint32_t*);
int32_t clpDisconnect(uint32_t);
int32_t clpGetCLProtocolVersion(uint32_t*, uint32_t*);
int32_t clpGetParam(CLProtocol::ISerial*, int32_t, uint32_t, char*, int64_t, uint32_t);
int32_t clpSetParam(CLProtocol::ISerial*, int32_t, uint32_t, const char*, int64_t, uint32_t);
int32_t clpIsParamSupported(int32_t);
}

class VirtualClock : public clp::Clock {
public:
    uint64_t NowMs() override { return now; }
    void SleepMs(uint32_t ms) override { now += ms; }
    uint64_t now = 1000;
};

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override { m_previous = clp::SetDriverClock(&clock); }
    void TearDown() override {
        // Devices are released while the virtual clock is still in place; only then does the
        // driver get its former clock back.
        for (uint32_t cookie : cookies) clpDisconnect(cookie);
        clp::SetDriverClock(m_previous);
    }

    // Probes the simulated camera and connects it; the cookie is released at tear-down.
    uint32_t Connect(const std::string& serial = "X2318ABCDEFG", const std::string& templ = "A#B#Ombrix#BasicCL") {
        camera.SetSerialNumber(serial);
        char id[512] = {};
        uint32_t size = sizeof id;
        uint32_t cookie = 0;
        EXPECT_EQ(clpProbeDevice(&port, templ.c_str(), id, &size, &cookie, 1000), 0);
        // The second call takes the ID the first one wrote; null buffers make it connect and fill
        // in the cookie. Clearing the requests below lets a test see its own traffic only.
        EXPECT_EQ(clpProbeDevice(&port, id, nullptr, nullptr, &cookie, 1000), 0);
        cookies.push_back(cookie);
        deviceId = id;
        camera.ClearRequests();
        return cookie;
    }

    VirtualClock clock;
    simcl::SimCLCamera camera;
    // Declared after clock and camera, which it uses: members are built in this order.
    simcl::InProcessSerial port{camera, [this] { return clock.now; }, [this](uint64_t ms) { clock.now += ms; }};
    std::vector<uint32_t> cookies;
    std::string deviceId;

private:
    clp::Clock* m_previous = nullptr;
};
