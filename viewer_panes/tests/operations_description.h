// A camera description for the pane's operations: automatic features and
// their update commands, a lock, a selector family, the stream packet size.
#pragma once

#include <string>

namespace ombrix::panes::test {

// A description of a few features on port "Device": `body` holds the nodes,
// a "Root" category among them.
inline std::string SmallDescriptionXml(const std::string& model, const std::string& body) {
    // `model` and `body` are pasted in as they are, with no escaping, so both must already be
    // valid XML text. The body lands between the root element's opening tag and the port, which is
    // why its registers can name "Device" in their pPort without defining it. The body must
    // neither define that port again nor close the root element itself.
    return R"XML(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName=")XML" + model + R"XML(" VendorName="Ombrix" ToolTip="test" StandardNameSpace="None"
    SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0"
    SubMinorVersion="0" ProductGuid="00000000-0000-0000-0000-000000000005" VersionGuid="00000000-0000-0000-0000-000000000006"
    xmlns="http://www.genicam.org/GenApi/Version_1_1">
)XML" + body + R"XML(  <Port Name="Device"/>
</RegisterDescription>
)XML";
}

// Registers (little-endian, port "Device"): ExposureAuto 0x200 (Off 0, Once 1,
// Continuous 2), ExposureTime 0x208 (8-byte float), ExposureUpdateFeature
// 0x210, GainAuto 0x220, GainRaw 0x224 (no update command), Hex 0x230 (8
// bytes, HexNumber), Pure 0x238 (max 1000), Wide 0x240 (8 bytes), Flag 0x248,
// Label 0x250 (16 bytes), Locked 0x260 locked by LockReg 0x264, Width 0x268
// (Linear 10..100 step 5), GevSCPSPacketSize 0x270, DeviceModelName 0x280 (16
// bytes, RO), GevPersistentIPAddress 0x290, ReadOnly 0x294, Start 0x298,
// LineSelector 0x300 (four lines), LineInverter 0x304, Mode 0x308.
inline std::string OperationsDescriptionXml() {
    // Builds one IntReg node as text. The address is pasted in unchanged, as hexadecimal text such
    // as "0x238", and the length counts bytes: 4 unless the caller says 8. Sign, byte order and
    // port are the same for all registers built here, so a test needs to know just the address and
    // the length. The float and string registers are spelled out in the block below instead.
    auto intReg = [](const char* name, const char* address, const char* access, int length = 4) {
        return std::string("<IntReg Name=\"") + name + "\"><Address>" + address + "</Address><Length>" +
               std::to_string(length) + "</Length><AccessMode>" + access +
               "</AccessMode><pPort>Device</pPort><Sign>Signed</Sign><Endianess>LittleEndian</Endianess></IntReg>\n";
    };
    // Most features stand in front of a register that can hold more than they allow. Pure is
    // limited to 0..1000 by its Integer node, so a test can put 5000 in the register and see what
    // the pane makes of it. Width takes 10, 15, 20 and so on up to 100, so 33 is inside the limits
    // but off the step. Mode's entries have display names unlike their symbolic names ("Mode On"
    // and "On"), so mixing the two up shows. GainAuto has no update command, unlike ExposureAuto.
    // The root element stays open at the end of this block.
    std::string xml = R"XML(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="OpCam" VendorName="Ombrix" ToolTip="test" StandardNameSpace="None"
    SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0"
    SubMinorVersion="0" ProductGuid="00000000-0000-0000-0000-000000000003" VersionGuid="00000000-0000-0000-0000-000000000004"
    xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root"><pFeature>Control</pFeature><pFeature>Lines</pFeature></Category>
  <Category Name="Control">
    <pFeature>ExposureAuto</pFeature><pFeature>ExposureTime</pFeature><pFeature>ExposureUpdateFeature</pFeature>
    <pFeature>GainAuto</pFeature><pFeature>GainRaw</pFeature><pFeature>Hex</pFeature><pFeature>Pure</pFeature>
    <pFeature>Wide</pFeature><pFeature>Flag</pFeature><pFeature>Label</pFeature><pFeature>Locked</pFeature>
    <pFeature>Width</pFeature><pFeature>GevSCPSPacketSize</pFeature><pFeature>DeviceModelName</pFeature>
    <pFeature>GevPersistentIPAddress</pFeature><pFeature>ReadOnly</pFeature><pFeature>Start</pFeature>
    <pFeature>Mode</pFeature>
  </Category>
  <Category Name="Lines"><pFeature>LineSelector</pFeature><pFeature>LineInverter</pFeature></Category>
  <Enumeration Name="ExposureAuto">
    <EnumEntry Name="Off"><Value>0</Value></EnumEntry><EnumEntry Name="Once"><Value>1</Value></EnumEntry>
    <EnumEntry Name="Continuous"><Value>2</Value></EnumEntry><pValue>ExposureAutoReg</pValue>
  </Enumeration>
  <Float Name="ExposureTime"><pValue>ExposureTimeReg</pValue><Min>0</Min><Max>1000000</Max></Float>
  <FloatReg Name="ExposureTimeReg"><Address>0x208</Address><Length>8</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Endianess>LittleEndian</Endianess></FloatReg>
  <Command Name="ExposureUpdateFeature"><pValue>ExposureUpdateReg</pValue><CommandValue>1</CommandValue></Command>
  <Enumeration Name="GainAuto">
    <EnumEntry Name="Off"><Value>0</Value></EnumEntry><EnumEntry Name="Once"><Value>1</Value></EnumEntry>
    <EnumEntry Name="Continuous"><Value>2</Value></EnumEntry><pValue>GainAutoReg</pValue>
  </Enumeration>
  <Integer Name="GainRaw"><pValue>GainRawReg</pValue><Min>0</Min><Max>1000</Max><Representation>Linear</Representation></Integer>
  <Integer Name="Hex"><pValue>HexReg</pValue><Representation>HexNumber</Representation></Integer>
  <Integer Name="Pure"><pValue>PureReg</pValue><Min>0</Min><Max>1000</Max><Representation>PureNumber</Representation></Integer>
  <Integer Name="Wide"><pValue>WideReg</pValue><Representation>PureNumber</Representation></Integer>
  <Boolean Name="Flag"><pValue>FlagReg</pValue><OnValue>1</OnValue><OffValue>0</OffValue></Boolean>
  <StringReg Name="Label"><Address>0x250</Address><Length>16</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>
  <Integer Name="Locked"><pIsLocked>LockReg</pIsLocked><pValue>LockedReg</pValue></Integer>
  <Integer Name="Width"><pValue>WidthReg</pValue><Min>10</Min><Max>100</Max><Inc>5</Inc><Representation>Linear</Representation></Integer>
  <StringReg Name="DeviceModelName"><Address>0x280</Address><Length>16</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>
  <Command Name="Start"><pValue>StartReg</pValue><CommandValue>1</CommandValue></Command>
  <Enumeration Name="Mode">
    <EnumEntry Name="Off"><DisplayName>Mode Off</DisplayName><Value>0</Value></EnumEntry>
    <EnumEntry Name="On"><DisplayName>Mode On</DisplayName><Value>1</Value></EnumEntry><pValue>ModeReg</pValue>
  </Enumeration>
  <Enumeration Name="LineSelector">
    <EnumEntry Name="Line0"><Value>0</Value></EnumEntry><EnumEntry Name="Line1"><Value>1</Value></EnumEntry>
    <EnumEntry Name="Line2"><Value>2</Value></EnumEntry><EnumEntry Name="Line3"><Value>3</Value></EnumEntry>
    <pValue>LineSelectorReg</pValue>
  </Enumeration>
  <Boolean Name="LineInverter"><pValue>LineInverterReg</pValue><OnValue>1</OnValue><OffValue>0</OffValue></Boolean>
)XML";
    // Names ending in Reg must match the pValue and pIsLocked references above, or the feature has
    // no register behind it. GevSCPSPacketSize, GevPersistentIPAddress and ReadOnly have no node
    // in front: the register itself is the feature listed in Control, so it brings no Min, Max or
    // step. HexReg and WideReg take 8 bytes because tests write 0x100000000 and 12345678901, which
    // do not fit in four. LockReg is read-only through the description; a test flips it by storing
    // into the camera directly.
    xml += intReg("ExposureAutoReg", "0x200", "RW") + intReg("ExposureUpdateReg", "0x210", "RW") +
           intReg("GainAutoReg", "0x220", "RW") + intReg("GainRawReg", "0x224", "RW") + intReg("HexReg", "0x230", "RW", 8) +
           intReg("PureReg", "0x238", "RW") + intReg("WideReg", "0x240", "RW", 8) + intReg("FlagReg", "0x248", "RW") +
           intReg("LockedReg", "0x260", "RW") + intReg("LockReg", "0x264", "RO") + intReg("WidthReg", "0x268", "RW") +
           intReg("GevSCPSPacketSize", "0x270", "RW") + intReg("GevPersistentIPAddress", "0x290", "RW") +
           intReg("ReadOnly", "0x294", "RO") + intReg("StartReg", "0x298", "RW") + intReg("LineSelectorReg", "0x300", "RW") +
           intReg("LineInverterReg", "0x304", "RW") + intReg("ModeReg", "0x308", "RW");
    // Closes the root element opened in the first block, so this append has to stay the last one.
    // The registers above all refer to the port by this name.
    xml += "<Port Name=\"Device\"/>\n</RegisterDescription>\n";
    return xml;
}

}  // namespace ombrix::panes::test
