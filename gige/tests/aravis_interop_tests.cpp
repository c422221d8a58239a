// Interoperability with an outside GigE Vision peer: Aravis's fake camera,
// run in a private namespace at the far end of a veth link.
#include "aravis_fake_camera.h"
#include "corvid/gev_wire.h"
#include "gev_network_fixture.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace corvid::test {
namespace {

using namespace corvid::wire;

class AravisInterop : public GevNetworkTest {};

TEST_F(AravisInterop, OpensByAddressReadsTheDescriptionAndHoldsControl) {
    if (!AravisFakeCamera::Installed()) GTEST_SKIP() << AravisFakeCamera::kMissing;
    auto* ns = m_network->AddPeer(nullptr);
    ASSERT_NE(ns, nullptr);
    std::string why;
    ASSERT_TRUE(m_network->Link(*ns, {"169.254.1.1/16", "169.254.1.2/16", 1500}, &why)) << why;
    AravisFakeCamera fake(*ns, "gvc0");
    ASSERT_TRUE(fake.WaitAnswering(inet_addr("169.254.1.1"), inet_addr("169.254.1.2")));

    GevConnectParams params{};
    params.deviceAddress = inet_addr("169.254.1.2");
    params.adapterAddress = inet_addr("169.254.1.1");
    params.adapterMask = inet_addr("255.255.0.0");
    ASSERT_EQ(GEVInit(1, &params, &LogLines::Callback, 0, GEV_ACCESS_CONTROL), 0);

    uint32_t heartbeatTimeout = 0;
    ASSERT_EQ(GEVReadRegister(1, kRegHeartbeatTimeout, 1, &heartbeatTimeout), 0);
    EXPECT_GT(heartbeatTimeout, 0u);
    char manufacturer[33] = {};
    ASSERT_EQ(GEVReadMemory(1, kRegManufacturerName, 32, manufacturer), 0);
    EXPECT_STRNE(manufacturer, "");
    char url[513] = {};
    ASSERT_EQ(GEVReadMemory(1, kRegFirstUrl, 512, url), 0);
    unsigned address = 0, size = 0;
    char file[128] = {};
    ASSERT_EQ(sscanf(url, "Local:%127[^;];%x;%x", file, &address, &size), 3) << url;
    std::string description(size, '\0');
    ASSERT_EQ(GEVReadMemory(1, address, size, description.data()), 0);
    EXPECT_NE(description.find("RegisterDescription"), std::string::npos);

    std::this_thread::sleep_for(std::chrono::seconds(10));
    uint8_t state = 9, second;
    ASSERT_EQ(GEVGetConnectionStatus(1, &state, &second), 0);
    EXPECT_EQ(state, 0);
    uint32_t privilege = 0;
    ASSERT_EQ(GEVReadRegister(1, kRegControlPrivilege, 1, &privilege), 0);
    EXPECT_EQ(privilege & 3u, uint32_t(GEV_ACCESS_CONTROL));
    EXPECT_EQ(GEVClose(1), 0);
}

}  // namespace
}  // namespace corvid::test
