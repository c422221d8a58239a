// The register descriptions behind the interfaces' ports.
#include "interface_registers.h"

#include <string>

namespace pelorn {
namespace {

// Leaves the RegisterDescription element open; kFooter closes it, so a body of features must
// always stand between the two.
constexpr const char* kHeader = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Pelorn40" VendorName="Ombrix" ToolTip="Interface RegisterMap"
  StandardNameSpace="None" SchemaMajorVersion="1" SchemaMinorVersion="0" SchemaSubMinorVersion="1"
  MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
  ProductGuid="2F6B9C31-7A1E-4D8B-9E05-3C4A1B7D6E92" VersionGuid="8C1D4E7A-5B29-4F63-A0D8-6E2B9F3C1A57"
  xmlns="http://www.genicam.org/GenApi/Version_1_0"
  xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
  xsi:schemaLocation="http://www.genicam.org/GenApi/Version_1_0 GenApiSchema.xsd">
)";

// An invisible 4-byte little-endian register of the interface port.
std::string IntReg(const char* name, const char* address, const char* access) {
    // Little endian and a length of 4 match the plain 4-byte copies in InterfaceRegisters, which
    // accepts no other size for these registers. Caching is off because a new scan changes the
    // count and can reset the selector without a write from the client.
    return std::string("  <IntReg Name=\"") + name + R"(" NameSpace="Custom">
    <Visibility>Invisible</Visibility>
    <Address>)" + address + R"(</Address>
    <Length>4</Length>
    <AccessMode>)" + access + R"(</AccessMode>
    <pPort>InterfacePort</pPort>
    <Cachable>NoCache</Cachable>
    <Sign>Unsigned</Sign>
    <Endianess>LittleEndian</Endianess>
  </IntReg>
)";
}

// A 16-byte text the user writes for the force-IP command.
std::string StringReg(const char* name, const char* toolTip, const char* address) {
    return std::string("  <StringReg Name=\"") + name + R"(" NameSpace="Standard">
    <ToolTip>)" + toolTip + R"(</ToolTip>
    <Address>)" + address + R"(</Address>
    <Length>16</Length>
    <AccessMode>RW</AccessMode>
    <pPort>InterfacePort</pPort>
    <Cachable>NoCache</Cachable>
  </StringReg>
)";
}

// The addresses given here as text must agree with the register constants that InterfaceRegisters
// compares against; a mismatch shows up only when a client uses the feature. DeviceSelectorMax
// turns the count into the last index: 3 cameras give 2, and none gives 0 rather than -1. The
// command writes 1, the one value that makes InterfaceRegisters send.
std::string ForceIpFeatures() {
    return std::string(R"(
  <Category Name="Root" NameSpace="Standard">
    <pFeature>DeviceControl</pFeature>
  </Category>
  <Category Name="DeviceControl" NameSpace="Standard">
    <pFeature>DeviceSelector</pFeature>
    <pFeature>DeviceForceIPAddress</pFeature>
    <pFeature>DeviceForceIPSubnetMask</pFeature>
    <pFeature>DeviceForceIPGateWay</pFeature>
    <pFeature>DeviceForceIP</pFeature>
  </Category>
  <Integer Name="DeviceSelector" NameSpace="Standard">
    <ToolTip>Selects the camera that the force-IP features act on.</ToolTip>
    <pValue>DeviceSelectorReg</pValue>
    <Min>0</Min>
    <pMax>DeviceSelectorMax</pMax>
  </Integer>
  <IntSwissKnife Name="DeviceSelectorMax" NameSpace="Custom">
    <pVariable Name="COUNT">DeviceCountReg</pVariable>
    <Formula>(COUNT &gt; 0) ? COUNT - 1 : 0</Formula>
  </IntSwissKnife>
)") + IntReg("DeviceSelectorReg", "0x100", "RW") + IntReg("DeviceCountReg", "0x104", "RO") +
           StringReg("DeviceForceIPAddress", "Temporary IP address for the selected camera.", "0x110") +
           StringReg("DeviceForceIPSubnetMask", "Temporary subnet mask for the selected camera.", "0x120") +
           StringReg("DeviceForceIPGateWay", "Temporary default gateway for the selected camera.", "0x130") +
           R"(  <Command Name="DeviceForceIP" NameSpace="Standard">
    <ToolTip>Gives the selected camera the address, mask and gateway above.</ToolTip>
    <pValue>DeviceForceIPReg</pValue>
    <CommandValue>1</CommandValue>
  </Command>
)" + IntReg("DeviceForceIPReg", "0x140", "RW");
}

// An empty Root category, for interfaces that offer no features of their own.
constexpr const char* kPlain = R"(
  <Category Name="Root" NameSpace="Standard">
  </Category>
)";

// Defines the port that the registers name in their pPort, then closes the element opened in
// kHeader.
constexpr const char* kFooter = R"(
  <Port Name="InterfacePort" NameSpace="Standard">
    <ToolTip>Port giving access to the interface.</ToolTip>
  </Port>
</RegisterDescription>
)";

}  // namespace

// Built once at the first call, which C++ makes safe between threads; the reference stays valid
// until the program ends.
const std::string& GigEInterfaceDescription() {
    static const std::string text = std::string(kHeader) + ForceIpFeatures() + kFooter;
    return text;
}

// Has the same lifetime as the text above, but names no registers, which suits an
// InterfaceRegisters without a sender: that one answers nothing beyond its description.
const std::string& PlainInterfaceDescription() {
    static const std::string text = std::string(kHeader) + kPlain + kFooter;
    return text;
}

}  // namespace pelorn
