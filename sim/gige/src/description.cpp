// The simulated camera's GenICam description, served behind its first URL.
#include "ombrix_sim/gev_camera.h"

#include <zlib.h>

#include <cstring>

namespace ombrix::sim {

// Builds the GenICam document afresh on each call; BuildRegisters stores it, plain or zipped, as
// the file a consumer downloads. Feature nodes such as Width point through pValue to a register
// node, whose Address is reached through the Device port. The addresses are literals here, not the
// kReg constants of the register map, so a register that moves has to be changed in both places.
// PayloadSize is marked NoCache because the camera recomputes it when width, height or pixel
// format is written.
std::string DescriptionXml() {
    // The text starts right behind the opening delimiter because an XML declaration must be the
    // first thing in the document. Everything inside the raw literals is served as it stands, so a
    // C++ comment placed there would become document text. The literal is split before the Port
    // element to let the sensor code insert its own nodes.
    return R"XML(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="QXJ_GEV_SIM" VendorName="Ombrix" ToolTip="Simulated GigE Vision camera"
    StandardNameSpace="GEV" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0"
    MajorVersion="1" MinorVersion="0" SubMinorVersion="0" ProductGuid="6B0C9E3A-6C1E-4E2B-9F10-0A1B2C3D4E5F"
    VersionGuid="6B0C9E3A-6C1E-4E2B-9F10-0A1B2C3D4E60"
    xmlns="http://www.genicam.org/GenApi/Version_1_1"
    xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
    xsi:schemaLocation="http://www.genicam.org/GenApi/Version_1_1 http://www.genicam.org/GenApi/GenApiSchema_Version_1_1.xsd">
  <Category Name="Root" NameSpace="Standard">
    <pFeature>DeviceControl</pFeature>
    <pFeature>ImageFormatControl</pFeature>
    <pFeature>AcquisitionControl</pFeature>
    <pFeature>AnalogControl</pFeature>
    <pFeature>TransportLayerControl</pFeature>
  </Category>
  <Category Name="DeviceControl" NameSpace="Standard">
    <pFeature>DeviceVendorName</pFeature>
    <pFeature>DeviceModelName</pFeature>
    <pFeature>DeviceVersion</pFeature>
    <pFeature>DeviceSerialNumber</pFeature>
    <pFeature>DeviceUserID</pFeature>
  </Category>
  <Category Name="ImageFormatControl" NameSpace="Standard">
    <pFeature>Width</pFeature>
    <pFeature>Height</pFeature>
    <pFeature>PixelFormat</pFeature>
    <pFeature>PayloadSize</pFeature>
  </Category>
  <Category Name="AcquisitionControl" NameSpace="Standard">
    <pFeature>AcquisitionMode</pFeature>
    <pFeature>AcquisitionFrameCount</pFeature>
    <pFeature>AcquisitionStart</pFeature>
    <pFeature>AcquisitionStop</pFeature>
    <pFeature>ExposureTime</pFeature>
    <pFeature>ExposureAuto</pFeature>
  </Category>
  <Category Name="AnalogControl" NameSpace="Standard">
    <pFeature>Gain</pFeature>
    <pFeature>GainAuto</pFeature>
  </Category>
  <Category Name="TransportLayerControl" NameSpace="Standard">
    <pFeature>GevSCPSPacketSize</pFeature>
    <pFeature>GevSCPD</pFeature>
    <pFeature>GevHeartbeatTimeout</pFeature>
  </Category>
  <StringReg Name="DeviceVendorName" NameSpace="Standard">
    <Address>0x48</Address><Length>32</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  </StringReg>
  <StringReg Name="DeviceModelName" NameSpace="Standard">
    <Address>0x68</Address><Length>32</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  </StringReg>
  <StringReg Name="DeviceVersion" NameSpace="Standard">
    <Address>0x88</Address><Length>32</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  </StringReg>
  <StringReg Name="DeviceSerialNumber" NameSpace="Standard">
    <Address>0xD8</Address><Length>16</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  </StringReg>
  <StringReg Name="DeviceUserID" NameSpace="Standard">
    <Address>0xE8</Address><Length>16</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  </StringReg>
  <Integer Name="Width" NameSpace="Standard">
    <pIsLocked>TLParamsLocked</pIsLocked><pValue>WidthReg</pValue><Min>16</Min><Max>4096</Max><Inc>4</Inc>
  </Integer>
  <IntReg Name="WidthReg">
    <Address>0xA004</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <Integer Name="Height" NameSpace="Standard">
    <pIsLocked>TLParamsLocked</pIsLocked><pValue>HeightReg</pValue><Min>1</Min><Max>4096</Max><Inc>1</Inc>
  </Integer>
  <IntReg Name="HeightReg">
    <Address>0xA008</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <Enumeration Name="PixelFormat" NameSpace="Standard">
    <pIsLocked>TLParamsLocked</pIsLocked>
    <EnumEntry Name="Mono8" NameSpace="Standard"><Value>0x01080001</Value></EnumEntry>
    <EnumEntry Name="Mono16" NameSpace="Standard"><Value>0x01100007</Value></EnumEntry>
    <EnumEntry Name="RGB8Packed" NameSpace="Standard"><Value>0x02180014</Value></EnumEntry>
    <pValue>PixelFormatReg</pValue>
  </Enumeration>
  <IntReg Name="PixelFormatReg">
    <Address>0xA018</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <IntReg Name="PayloadSize" NameSpace="Standard">
    <Address>0xA024</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
    <Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <Enumeration Name="AcquisitionMode" NameSpace="Standard">
    <EnumEntry Name="Continuous" NameSpace="Standard"><Value>0</Value></EnumEntry>
    <EnumEntry Name="SingleFrame" NameSpace="Standard"><Value>2</Value></EnumEntry>
    <EnumEntry Name="MultiFrame" NameSpace="Standard"><Value>3</Value></EnumEntry>
    <pValue>AcquisitionModeReg</pValue>
  </Enumeration>
  <IntReg Name="AcquisitionModeReg">
    <Address>0xA028</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <IntReg Name="AcquisitionFrameCount" NameSpace="Standard">
    <Address>0xA02C</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <Command Name="AcquisitionStart" NameSpace="Standard">
    <pValue>AcquisitionControlReg</pValue><CommandValue>1</CommandValue>
  </Command>
  <Command Name="AcquisitionStop" NameSpace="Standard">
    <pValue>AcquisitionControlReg</pValue><CommandValue>0</CommandValue>
  </Command>
  <IntReg Name="AcquisitionControlReg">
    <Address>0xA000</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <MaskedIntReg Name="GevSCPSPacketSize" NameSpace="Standard">
    <Address>0x0D04</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <LSB>31</LSB><MSB>16</MSB><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </MaskedIntReg>
  <IntReg Name="GevSCPD" NameSpace="Standard">
    <Address>0x0D08</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <IntReg Name="GevHeartbeatTimeout" NameSpace="Standard">
    <Address>0x0938</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <!-- Set by the consumer while it streams: the image format then stays what its buffers hold. -->
  <Integer Name="TLParamsLocked" NameSpace="Standard">
    <Visibility>Invisible</Visibility><Value>0</Value><Min>0</Min><Max>1</Max>
  </Integer>
)XML" + sensor::DescriptionNodes(kExposureRegisters) + R"XML(  <Port Name="Device" NameSpace="Standard"/>
</RegisterDescription>
)XML";
}

namespace {

// ZIP stores its numbers low byte first, unlike the big-endian control protocol: the signature
// 0x04034b50 comes out as 50 4b 03 04.
void Put16Le(std::vector<uint8_t>& v, uint16_t x) { v.push_back(uint8_t(x)); v.push_back(uint8_t(x >> 8)); }
void Put32Le(std::vector<uint8_t>& v, uint32_t x) { Put16Le(v, uint16_t(x)); Put16Le(v, uint16_t(x >> 16)); }

}  // namespace

// Builds a ZIP archive in memory with one deflated entry: local header, name, packed data, a
// central directory of one record, and the end record. Lengths are narrowed to the format's
// fields, so the content must stay below 4 GiB and the name below 64 KiB.
std::vector<uint8_t> ZipSingleFile(const std::string& name, const std::string& content) {
    // Raw deflate of the content.
    uLongf bound = compressBound(uLong(content.size())) + 64;
    // Sized for the worst case, in which deflate makes the data slightly larger, so one call with
    // Z_FINISH can take the whole input without an output loop.
    std::vector<uint8_t> packed(bound);
    z_stream z{};
    // The negative window size asks for a bare deflate stream with a 32 KiB window. ZIP method 8
    // expects that; a zlib header and trailer would make the entry unreadable.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    z.avail_in = uInt(content.size());
    z.next_out = packed.data();
    z.avail_out = uInt(packed.size());
    deflate(&z, Z_FINISH);
    // Cut to what deflate produced before the headers are written, since they take the compressed
    // length from packed.size().
    packed.resize(z.total_out);
    deflateEnd(&z);
    // The checksum covers the content before compression, because an unzipper checks it against
    // what it has unpacked.
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(content.data()), uInt(content.size())));

    std::vector<uint8_t> zip;
    // The local header and the central record share this run of 24 bytes and must agree, so both
    // are written from one place. Flags of 0 mean that the checksum and sizes stand in the header,
    // which works because compression has already finished.
    auto common = [&](std::vector<uint8_t>& v) {
        Put16Le(v, 20); Put16Le(v, 0); Put16Le(v, 8);  // version, flags, deflate
        // The DOS date packs day, month and years since 1980: 1 + (1 << 5) + (0 << 9) is 0x21. A
        // fixed stamp keeps the build time out of the archive.
        Put16Le(v, 0); Put16Le(v, 0x21);              // time, date (1980-01-01)
        Put32Le(v, crc); Put32Le(v, uint32_t(packed.size())); Put32Le(v, uint32_t(content.size()));
        Put16Le(v, uint16_t(name.size()));
    };
    Put32Le(zip, 0x04034b50);
    common(zip);
    Put16Le(zip, 0);
    zip.insert(zip.end(), name.begin(), name.end());
    zip.insert(zip.end(), packed.begin(), packed.end());
    // Offset of the central directory, needed by the end record. With the 16-letter name
    // OmbrixGevSim.xml it is 30 + 16 + the packed size, and the directory then takes 46 + 16 = 62
    // bytes.
    const uint32_t central = uint32_t(zip.size());
    Put32Le(zip, 0x02014b50);
    Put16Le(zip, 20);
    common(zip);
    Put16Le(zip, 0); Put16Le(zip, 0); Put16Le(zip, 0); Put16Le(zip, 0);
    // The second value is the offset of the local header, 0 because the entry opens the archive.
    Put32Le(zip, 0); Put32Le(zip, 0);
    zip.insert(zip.end(), name.begin(), name.end());
    const uint32_t centralSize = uint32_t(zip.size()) - central;
    Put32Le(zip, 0x06054b50);
    // Disk numbers 0 and 0, then one entry on this disk and one in total.
    Put16Le(zip, 0); Put16Le(zip, 0); Put16Le(zip, 1); Put16Le(zip, 1);
    Put32Le(zip, centralSize); Put32Le(zip, central); Put16Le(zip, 0);
    return zip;
}

}  // namespace ombrix::sim
