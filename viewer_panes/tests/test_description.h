// A camera description with one feature of every kind the grid shows.
#pragma once

#include <string>

namespace ombrix::panes::test {

// Registers (little-endian, on port "Device"): Width 0x10 (Linear 10..100
// step 5), Hex 0x20 (8 bytes, HexNumber), Pure 0x30 (PureNumber, max 1000),
// Gain 0x40 (Float over an 8-byte FloatReg), Mode 0x50 (enumeration; entry Hidden not
// available), Flag 0x60 (Boolean), Start 0x70 (Command), Name 0x80
// (StringReg, 16 bytes), Raw 0x90 (Register), GuruValue 0xA0 (Guru),
// ExpertOnly category holding Beginner feature Inner 0xB0, NotThere
// category NI.
inline std::string TestDescriptionXml() {
    // The text starts right after the opening parenthesis because an XML declaration must be the
    // very first thing in a document. Zero is a constant 0 that serves twice: it makes the
    // category NotThere not implemented and the entry Hidden not available. Inner is listed under
    // both ExpertOnly and NotThere and sets no visibility itself, so only its categories can hide
    // it. A new register needs a free address: DeviceModelName fills 0x80 to 0x8F, right up to Raw
    // at 0x90, and ReadOnly at 0xA4 follows directly on the four bytes of GuruValue.
    return R"XML(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="TestCam" VendorName="Ombrix" ToolTip="test" StandardNameSpace="None"
    SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0"
    SubMinorVersion="0" ProductGuid="00000000-0000-0000-0000-000000000001" VersionGuid="00000000-0000-0000-0000-000000000002"
    xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root">
    <pFeature>ImageFormatControl</pFeature>
    <pFeature>ExpertOnly</pFeature>
    <pFeature>NotThere</pFeature>
    <pFeature>Start</pFeature>
  </Category>
  <Category Name="ImageFormatControl">
    <DisplayName>Image Format Control</DisplayName>
    <pFeature>Width</pFeature>
    <pFeature>Hex</pFeature>
    <pFeature>Pure</pFeature>
    <pFeature>Gain</pFeature>
    <pFeature>Mode</pFeature>
    <pFeature>Flag</pFeature>
    <pFeature>DeviceModelName</pFeature>
    <pFeature>Raw</pFeature>
    <pFeature>GuruValue</pFeature>
    <pFeature>ReadOnly</pFeature>
  </Category>
  <Category Name="ExpertOnly">
    <Visibility>Expert</Visibility>
    <pFeature>Inner</pFeature>
  </Category>
  <Category Name="NotThere">
    <pIsImplemented>Zero</pIsImplemented>
    <pFeature>Inner</pFeature>
  </Category>
  <Integer Name="Zero"><Value>0</Value></Integer>
  <Integer Name="Width">
    <DisplayName>Width</DisplayName><Description>Image width.</Description>
    <pValue>WidthReg</pValue><Min>10</Min><Max>100</Max><Inc>5</Inc><Representation>Linear</Representation>
  </Integer>
  <IntReg Name="WidthReg">
    <Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>
  </IntReg>
  <Integer Name="Hex">
    <DisplayName>Hex Value</DisplayName>
    <pValue>HexReg</pValue><Representation>HexNumber</Representation>
  </Integer>
  <IntReg Name="HexReg">
    <Address>0x20</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Signed</Sign><Endianess>LittleEndian</Endianess>
  </IntReg>
  <Integer Name="Pure">
    <pValue>PureReg</pValue><Min>0</Min><Max>1000</Max><Representation>PureNumber</Representation>
  </Integer>
  <IntReg Name="PureReg">
    <Address>0x30</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>
  </IntReg>
  <Float Name="Gain">
    <Description>Gain in dB.</Description>
    <pValue>GainReg</pValue><Min>0</Min><Max>48</Max><Unit>dB</Unit>
  </Float>
  <FloatReg Name="GainReg">
    <Address>0x40</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Endianess>LittleEndian</Endianess>
  </FloatReg>
  <Enumeration Name="Mode">
    <EnumEntry Name="Off"><DisplayName>Mode Off</DisplayName><Value>0</Value></EnumEntry>
    <EnumEntry Name="On"><DisplayName>Mode On</DisplayName><Value>1</Value></EnumEntry>
    <EnumEntry Name="Hidden"><pIsAvailable>Zero</pIsAvailable><Value>2</Value></EnumEntry>
    <pValue>ModeReg</pValue>
  </Enumeration>
  <IntReg Name="ModeReg">
    <Address>0x50</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>
  </IntReg>
  <Boolean Name="Flag"><pValue>FlagReg</pValue><OnValue>1</OnValue><OffValue>0</OffValue></Boolean>
  <IntReg Name="FlagReg">
    <Address>0x60</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>
  </IntReg>
  <Command Name="Start"><pValue>StartReg</pValue><CommandValue>1</CommandValue></Command>
  <IntReg Name="StartReg">
    <Address>0x70</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>
  </IntReg>
  <StringReg Name="DeviceModelName">
    <Address>0x80</Address><Length>16</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  </StringReg>
  <Register Name="Raw">
    <Address>0x90</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  </Register>
  <IntReg Name="GuruValue">
    <Visibility>Guru</Visibility>
    <Address>0xA0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>
  </IntReg>
  <IntReg Name="ReadOnly">
    <Address>0xA4</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>
  </IntReg>
  <IntReg Name="Inner">
    <Address>0xB0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>
  </IntReg>
  <Port Name="Device"/>
</RegisterDescription>
)XML";
}

}  // namespace ombrix::panes::test
