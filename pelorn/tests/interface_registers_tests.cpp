/*
 * Checks the registers through which an interface serves its GenApi description and sends a
 * force-IP command, with a callback in place of the network. SetDevices supplies the cameras; a
 * selector picks one, address texts are written for it, and the command register hands the parsed
 * numbers and the camera's MAC to the callback. One test drives this through a node map as a
 * consumer would, the others call Read and Write directly to check refusals and bounds.
 */
#include "code_port.h"
#include "interface_registers.h"

#include "GenApi/GenApi.h"
#include "GenTL/GenTL.h"

#include <gtest/gtest.h>

#include <cstring>

namespace pelorn {
namespace {

// The interface's port as a GenApi consumer reaches it.
using RegistersPort = CodePort<InterfaceRegisters>;

// What the callback was last given; the count shows that one command sends exactly once.
struct Sent {
    int calls = 0;
    uint32_t ip = 0, mask = 0, gateway = 0;
    uint8_t mac[6] = {};
};

// The last MAC byte tells the cameras apart in what is sent. The gateway 0xA9FE0001 reads as
// 169.254.0.1.
ForceIpCandidate Camera(uint8_t last, uint32_t ip) {
    ForceIpCandidate c;
    c.mac = {0x00, 0x11, 0x1C, 0, 0, last};
    c.ip = ip;
    c.mask = 0xFFFF0000;
    c.gateway = 0xA9FE0001;
    return c;
}

TEST(InterfaceRegisters, ForceIpThroughTheInterfaceNodeMap) {
    Sent sent;
    InterfaceRegisters registers(GigEInterfaceDescription(), [&](uint32_t ip, uint32_t mask, uint32_t gw, const uint8_t* mac) {
        ++sent.calls;
        sent.ip = ip, sent.mask = mask, sent.gateway = gw;
        // Copied, as the pointer is only relied on during the call.
        std::memcpy(sent.mac, mac, 6);
        return 0;
    });
    registers.SetDevices({Camera(1, 0xA9FE0102), Camera(2, 0x0A000005)});
    RegistersPort port(registers);
    GenApi::CNodeMapRef map("Interface");
    map._LoadXMLFromString(GigEInterfaceDescription());
    ASSERT_TRUE(map._Connect(&port, "InterfacePort"));

    GenApi::CIntegerPtr selector = map._GetNode("DeviceSelector");
    GenApi::CStringPtr address = map._GetNode("DeviceForceIPAddress");
    GenApi::CStringPtr mask = map._GetNode("DeviceForceIPSubnetMask");
    GenApi::CStringPtr gateway = map._GetNode("DeviceForceIPGateWay");
    GenApi::CCommandPtr force = map._GetNode("DeviceForceIP");
    EXPECT_EQ(selector->GetMax(), 1);
    selector->SetValue(1);
    EXPECT_EQ(address->GetValue(), "10.0.0.5");
    EXPECT_EQ(mask->GetValue(), "255.255.0.0");
    EXPECT_EQ(gateway->GetValue(), "169.254.0.1");

    address->SetValue("169.254.7.9");
    mask->SetValue("255.255.0.0");
    gateway->SetValue("0.0.0.0");
    force->Execute();
    EXPECT_TRUE(force->IsDone());
    ASSERT_EQ(sent.calls, 1);
    EXPECT_EQ(sent.ip, 0xA9FE0709u);
    EXPECT_EQ(sent.mask, 0xFFFF0000u);
    EXPECT_EQ(sent.gateway, 0u);
    EXPECT_EQ(sent.mac[5], 2);
}

TEST(InterfaceRegisters, RefusesWhatCannotBeSent) {
    int calls = 0;
    InterfaceRegisters registers(GigEInterfaceDescription(), [&](uint32_t, uint32_t, uint32_t, const uint8_t*) {
        ++calls;
        return 0;
    });
    const uint32_t one = 1, five = 5;
    EXPECT_EQ(registers.Write(kRegForceIp, &one, 4), GC_ERR_INVALID_PARAMETER);  // no camera listed
    registers.SetDevices({Camera(1, 0xA9FE0102)});
    EXPECT_EQ(registers.Write(kRegDeviceSelector, &five, 4), GC_ERR_INVALID_PARAMETER);
    // The length counts the closing zero: 9 characters and 1.
    EXPECT_EQ(registers.Write(kRegForceIpAddress, "300.1.1.1", 10), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(registers.Write(kRegForceIpAddress, "1.2.3.4; reboot", 16), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(registers.Write(kRegDeviceCount, &one, 4), GC_ERR_ACCESS_DENIED);
    char text[kAddressTextBytes];
    EXPECT_EQ(registers.Read(kRegForceIpAddress, text, sizeof text), 0);
    EXPECT_STREQ(text, "169.254.1.2");  // the refused text changed nothing
    // Starts 4 bytes before the description and ends inside it; a read may not straddle the edge.
    EXPECT_EQ(registers.Read(kRegInterfaceDescription - 4, text, 8), GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(calls, 0);
}

TEST(InterfaceRegisters, PlainInterfacesServeOnlyTheirDescription) {
    InterfaceRegisters registers(PlainInterfaceDescription(), nullptr);
    GenApi::CNodeMapRef map("Interface");
    map._LoadXMLFromString(PlainInterfaceDescription());
    EXPECT_EQ(registers.DescriptionUrl().rfind("Local:Interface.xml;10000;", 0), 0u);
    uint32_t v = 0;
    EXPECT_EQ(registers.Read(kRegDeviceSelector, &v, 4), GC_ERR_INVALID_ADDRESS);
    // Read as consumers do, in whole words: zeros past the text's end.
    const size_t length = PlainInterfaceDescription().size(), padded = (length + 3) & ~size_t(3);
    // Filled with '?' so that zeros in the padding can only come from Read. A length of 1001 would
    // be padded to 1004.
    std::string text(padded, '?');
    EXPECT_EQ(registers.Read(kRegInterfaceDescription, text.data(), padded), 0);
    EXPECT_EQ(text, PlainInterfaceDescription() + std::string(padded - length, '\0'));
    EXPECT_EQ(registers.Read(kRegInterfaceDescription, text.data(), padded + 4), GC_ERR_INVALID_ADDRESS);
}

}  // namespace
}  // namespace pelorn
