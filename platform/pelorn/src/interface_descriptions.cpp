// The register descriptions behind the interfaces' ports.
#include "interface_registers.h"

namespace pelorn {
namespace {

// Assembles two GenICam register descriptions as XML text, one with features for giving a camera a
// temporary IP address and one without features. Each is a concatenation of the same header and
// footer around a different middle part, so no fragment is a well-formed document by itself. This
// one opens the RegisterDescription element that kFooter closes, and its text starts right after
// the raw string's parenthesis because an XML declaration must be the very first thing in a
// document.
constexpr const char* kHeader = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Pelorn40" VendorName="Ombrix" ToolTip="Interface RegisterMap"
  StandardNameSpace="None" SchemaMajorVersion="1" SchemaMinorVersion="0" SchemaSubMinorVersion="1"
  MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
  ProductGuid="2F6B9C31-7A1E-4D8B-9E05-3C4A1B7D6E92" VersionGuid="8C1D4E7A-5B29-4F63-A0D8-6E2B9F3C1A57"
  xmlns="http://www.genicam.org/GenApi/Version_1_0"
  xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
  xsi:schemaLocation="http://www.genicam.org/GenApi/Version_1_0 GenApiSchema.xsd">
)";

constexpr const char* kForceIp = R"(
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
  <IntReg Name="DeviceSelectorReg" NameSpace="Custom">
    <Visibility>Invisible</Visibility>
    <Address>0x100</Address>
    <Length>4</Length>
    <AccessMode>RW</AccessMode>
    <pPort>InterfacePort</pPort>
    <Cachable>NoCache</Cachable>
    <Sign>Unsigned</Sign>
    <Endianess>LittleEndian</Endianess>
  </IntReg>
  <IntReg Name="DeviceCountReg" NameSpace="Custom">
    <Visibility>Invisible</Visibility>
    <Address>0x104</Address>
    <Length>4</Length>
    <AccessMode>RO</AccessMode>
    <pPort>InterfacePort</pPort>
    <Cachable>NoCache</Cachable>
    <Sign>Unsigned</Sign>
    <Endianess>LittleEndian</Endianess>
  </IntReg>
  <StringReg Name="DeviceForceIPAddress" NameSpace="Standard">
    <ToolTip>Temporary IP address for the selected camera.</ToolTip>
    <Address>0x110</Address>
    <Length>16</Length>
    <AccessMode>RW</AccessMode>
    <pPort>InterfacePort</pPort>
    <Cachable>NoCache</Cachable>
  </StringReg>
  <StringReg Name="DeviceForceIPSubnetMask" NameSpace="Standard">
    <ToolTip>Temporary subnet mask for the selected camera.</ToolTip>
    <Address>0x120</Address>
    <Length>16</Length>
    <AccessMode>RW</AccessMode>
    <pPort>InterfacePort</pPort>
    <Cachable>NoCache</Cachable>
  </StringReg>
  <StringReg Name="DeviceForceIPGateWay" NameSpace="Standard">
    <ToolTip>Temporary default gateway for the selected camera.</ToolTip>
    <Address>0x130</Address>
    <Length>16</Length>
    <AccessMode>RW</AccessMode>
    <pPort>InterfacePort</pPort>
    <Cachable>NoCache</Cachable>
  </StringReg>
  <Command Name="DeviceForceIP" NameSpace="Standard">
    <ToolTip>Gives the selected camera the address, mask and gateway above.</ToolTip>
    <pValue>DeviceForceIPReg</pValue>
    <CommandValue>1</CommandValue>
  </Command>
  <IntReg Name="DeviceForceIPReg" NameSpace="Custom">
    <Visibility>Invisible</Visibility>
    <Address>0x140</Address>
    <Length>4</Length>
    <AccessMode>RW</AccessMode>
    <pPort>InterfacePort</pPort>
    <Cachable>NoCache</Cachable>
    <Sign>Unsigned</Sign>
    <Endianess>LittleEndian</Endianess>
  </IntReg>
)";

// The Root category stays, though empty, because a GenApi feature tree starts from it.
constexpr const char* kPlain = R"(
  <Category Name="Root" NameSpace="Standard">
  </Category>
)";

// Port name must match every pPort entry in kForceIp.
constexpr const char* kFooter = R"(
  <Port Name="InterfacePort" NameSpace="Standard">
    <ToolTip>Port giving access to the interface.</ToolTip>
  </Port>
</RegisterDescription>
)";

}  // namespace

const std::string& GigEInterfaceDescription() {
    // Built once, on the first call, with thread-safe initialisation; callers share the one string
    // by reference. The explicit std::string makes the + operators concatenate, since two plain
    // character pointers cannot be added.
    static const std::string text = std::string(kHeader) + kForceIp + kFooter;
    return text;
}

const std::string& PlainInterfaceDescription() {
    static const std::string text = std::string(kHeader) + kPlain + kFooter;
    return text;
}

}  // namespace pelorn
