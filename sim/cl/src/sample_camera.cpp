/*
 * Supplies the stock contents of a simulated camera: a GenICam description and the values its text
 * commands answer with. SampleDescription returns the XML, and ConfigureSampleCamera fills a
 * camera through its setters, ending with whichever description it is handed. The command values
 * are not derived from the XML, so a change to one does not reach the other.
 */
#include "simcl/sample_camera.h"

namespace simcl {

// The string is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::string& SampleDescription() {
    // The text begins right behind the opening parenthesis because an XML declaration must be the
    // very first thing in a document. Nodes refer to each other by name: Gain limits the value to
    // 0..1023 and points through pValue to GainReg, which holds the address 0x50004, so renaming a
    // node means changing its references too.
    static const std::string kDescription = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="RZ107" VendorName="Ombrix" StandardNameSpace="None"
  SchemaMajorVersion="1" SchemaMinorVersion="0" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0"
  SubMinorVersion="0" ToolTip="" ProductGuid="00000000-0000-0000-0000-000000000107"
  VersionGuid="00000000-0000-0000-0000-000000000108" xmlns="http://www.genicam.org/GenApi/Version_1_0">
  <Category Name="Root">
    <pFeature>DeviceModelName</pFeature>
    <pFeature>DeviceSerialNumber</pFeature>
    <pFeature>Gain</pFeature>
    <pFeature>ExposureTime</pFeature>
    <pFeature>GammaEnable</pFeature>
    <pFeature>TriggerMode</pFeature>
    <pFeature>TriggerSoftware</pFeature>
    <pFeature>DeviceTemperature</pFeature>
    <pFeature>BaudRate</pFeature>
  </Category>
  <StringReg Name="DeviceModelName">
    <Address>0x10</Address><Length>32</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  </StringReg>
  <StringReg Name="DeviceSerialNumber">
    <Address>0x50</Address><Length>32</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  </StringReg>
  <Integer Name="Gain">
    <pValue>GainReg</pValue><Min>0</Min><Max>1023</Max><Inc>1</Inc>
  </Integer>
  <IntReg Name="GainReg">
    <Address>0x50004</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>
  </IntReg>
  <Float Name="ExposureTime">
    <pValue>ExposureTimeReg</pValue><Min>1.0</Min><Max>1000.0</Max>
  </Float>
  <FloatReg Name="ExposureTimeReg">
    <Address>0x5003c</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Cachable>NoCache</Cachable><Endianess>LittleEndian</Endianess>
  </FloatReg>
  <Boolean Name="GammaEnable">
    <pValue>GammaEnableReg</pValue><OnValue>1</OnValue><OffValue>0</OffValue>
  </Boolean>
  <IntReg Name="GammaEnableReg">
    <Address>0x50100</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>
  </IntReg>
  <Enumeration Name="TriggerMode">
    <EnumEntry Name="Off"><Value>0</Value></EnumEntry>
    <EnumEntry Name="On"><Value>1</Value></EnumEntry>
    <pValue>TriggerModeReg</pValue>
  </Enumeration>
  <IntReg Name="TriggerModeReg">
    <Address>0x2000c</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>
  </IntReg>
  <Command Name="TriggerSoftware">
    <pValue>TriggerSoftwareReg</pValue><CommandValue>1</CommandValue>
  </Command>
  <IntReg Name="TriggerSoftwareReg">
    <Address>0x20010</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort>
    <Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>
  </IntReg>
  <IntReg Name="DeviceTemperature">
    <Address>0x1012c</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
    <Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>
  </IntReg>
  <Integer Name="FrameCounter64">
    <Value>4294967301</Value>
  </Integer>
  <Enumeration Name="BaudRate">
    <EnumEntry Name="CL_BAUDRATE_9600"><Value>1</Value></EnumEntry>
    <EnumEntry Name="CL_BAUDRATE_19200"><Value>2</Value></EnumEntry>
    <EnumEntry Name="CL_BAUDRATE_38400"><Value>4</Value></EnumEntry>
    <EnumEntry Name="CL_BAUDRATE_57600"><Value>8</Value></EnumEntry>
    <EnumEntry Name="CL_BAUDRATE_115200"><Value>16</Value></EnumEntry>
    <pValue>BaudRateReg</pValue>
  </Enumeration>
  <IntReg Name="BaudRateReg">
    <Address>0xFFFF0000</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>
  </IntReg>
  <Port Name="Device"/>
</RegisterDescription>
)";
    return kDescription;
}

// Each setter locks on its own, so a host served meanwhile could see a half-filled camera;
// configure first, then start serving.
void ConfigureSampleCamera(SimCLCamera& camera, const std::string& description) {
    camera.SetSerialNumber("X2318ABCDEFG");
    camera.SetModel("RZ-107");
    camera.SetXmlVersion("1.0.0");
    // Values are kept as the text of the reply: RPIXCLK is answered with "RPIXCLK = 02625A00",
    // hexadecimal for 40,000,000.
    camera.SetValue("RPIXCLK", "02625A00");
    camera.SetValue("RGAIN", "00000010");
    camera.SetValue("RAETARGET", "42C80000");  // 100.0 as a float
    camera.SetValue("RGAMMAEN", "00000001");
    camera.SetValue("RTRGMODE", "00000000");
    // Stored under index 0000, so "RTEMP 0000" reads it; a bare RTEMP looks under the empty index,
    // which this call leaves alone.
    camera.SetValue("RTEMP", "0000002A", "0000");
    // The RZ-107 reloads its ROI records and tap configuration with its XML IDs.
    for (int i = 0; i < 8; ++i)
        camera.SetValue("RROICFG",
                        "I 0000000" + std::to_string(i) +
                            " X Y Z 00000001 X Y Z 00000000 X Y Z 00000280 X Y Z 00000000 X Y Z 000001E0",
                        "0" + std::to_string(i));
    camera.SetValue("RTAPCFG", "00000002");
    // Zips the text, puts it in the camera's memory and sets the RXMLURL answer that leads a host
    // to it.
    camera.SetDescription(description);
}

}  // namespace simcl
