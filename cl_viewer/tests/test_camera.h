// A small register description over a memory port for the pane's logic:
// categories, visibility levels, hexadecimal and plain integers, a float, the
// exposure polling group, selectors, look-alike display names and features
// gated by "pIsAvailable" and "pIsLocked".
#pragma once

#include "GenApi/GenApi.h"

#include <cstring>
#include <map>
#include <string>

namespace ombrix::clviewer::test {

// Little-endian 32-bit registers, zero until written.
class MemoryPort : public GenApi::IPort {
public:
    // The exchange is counted first, so a silent port throws before the buffer is touched.
    // Addresses that were never stored come back as zero and there is no range check, so a read of
    // any length succeeds.
    void Read(void* buffer, int64_t address, int64_t length) override {
        Exchange();
        for (int64_t i = 0; i < length; ++i) static_cast<uint8_t*>(buffer)[i] = Byte(address + i);
    }
    // A write on a silent port throws before the loop, so it changes neither the stored bytes nor
    // the write count, though it still counts as an exchange.
    void Write(const void* buffer, int64_t address, int64_t length) override {
        Exchange();
        for (int64_t i = 0; i < length; ++i) m_bytes[address + i] = static_cast<const uint8_t*>(buffer)[i];
        ++writes;
    }
    // Reported as read and write even while silent, so the access mode of a feature follows from
    // its own register and gates, and a lost camera shows only as an exception from the access
    // itself.
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }

    // Reads a register from the test's side: it bypasses Exchange, so it works on a silent port
    // and leaves the counters alone.
    uint32_t Get(int64_t address) const {
        uint32_t value = 0;
        // Goes from the highest byte down, so the byte at the lowest address ends up least
        // significant: the bytes 10 01 00 00 give 0x110.
        for (int i = 3; i >= 0; --i) value = (value << 8) | Byte(address + i);
        return value;
    }
    // Changes a register as the camera itself would, without a write or an exchange being counted.
    // A test can therefore tell its own changes from those made through the node map.
    void Set(int64_t address, uint32_t value) {
        // The cast keeps the low eight bits of each shift: 0x110 is stored as 10 01 00 00, which
        // matches the LittleEndian registers of the description.
        for (int i = 0; i < 4; ++i) m_bytes[address + i] = uint8_t(value >> (8 * i));
    }
    // Reinterprets the register's bits instead of converting its number: 0x3F800000 comes back as
    // 1.0. Meant for kExposure, the one FloatReg described below.
    float GetFloat(int64_t address) const {
        const uint32_t bits = Get(address);
        float value;
        std::memcpy(&value, &bits, 4);
        return value;
    }
    // Inverse of GetFloat, with the same freedom from counting: 1.0 is stored as the bytes 00 00
    // 80 3F.
    void SetFloat(int64_t address, float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        Set(address, bits);
    }
    // Successful Write calls, not bytes: a four-byte register and the sixteen-byte string each add
    // one. Nothing here resets it, so tests compare against an earlier value.
    int writes = 0;
    // A silent port times out as a camera that stopped answering does.
    bool silent = false;
    // Attempted reads and writes together, including those that timed out.
    int exchanges = 0;

private:
    // Common entry of Read and Write. It counts before it throws, so a test can see that a silent
    // camera was still being asked.
    void Exchange() {
        ++exchanges;
        if (silent) throw TIMEOUT_EXCEPTION("CLProtocol error -10004:'Time expired'");
    }
    // Looks up with find rather than the map's index operator, which would insert an entry and
    // could not be used from const methods.
    uint8_t Byte(int64_t address) const {
        const auto found = m_bytes.find(address);
        return found == m_bytes.end() ? 0 : found->second;
    }
    // Keyed by single byte address, so registers of different lengths need no declaration and
    // accesses may start or end anywhere.
    std::map<int64_t, uint8_t> m_bytes;
};

// Register addresses.
enum : int64_t {
    // The fixed part of the description repeats some of these in decimal, such as 264 for
    // kExposure (0x108) and 352 for kGainRaw (0x160). Moving one of those means changing both
    // places; registers made by the reg helper take the value from here.
    kWidth = 0x100, kHex = 0x104, kExposure = 0x108, kExposureAuto = 0x10C, kExposureAutoPeriod = 0x110,
    kUpdate = 0x114, kModeA = 0x118, kModeB = 0x11C, kLevelOne = 0x120, kLevelTwo = 0x124, kGate = 0x128,
    kGated = 0x12C, kLock = 0x130, kLocked = 0x134, kRootGain = 0x138, kSecret = 0x13C, kLineSelector = 0x140,
    // The description adds four times the selector's value to this address: Line0 uses 0x150 and
    // Line1 uses 0x154, so the registers up to there must stay free.
    kLineInverter = 0x150,  // one register per line
    kGainRaw = 0x160, kGainAuto = 0x164, kGainAutoPeriod = 0x168,
    // Start of the sixteen-byte DeviceUserID string, 512 in the description.
    kName = 0x200
};

// polling: the text of ExposureAutoReg's <PollingTime>, or none.
inline std::string TestDescription(const std::string& polling = "<PollingTime>250</PollingTime>") {
    // Builds a four-byte unsigned register at a decimal address, with extra elements placed after
    // the port. NoCache makes each read of the register reach the port, so a value placed with Set
    // is seen by the next read.
    auto reg = [](const char* name, int64_t address, const char* extra = "") {
        return std::string("<IntReg Name=\"") + name + "\"><Address>" + std::to_string(address) +
               "</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>" + extra +
               "<Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>\n";
    };
    // Registers start at zero, so Gated is unavailable until kGate is nonzero, Locked is writable
    // until kLock is nonzero, and Width lies below its minimum of 16 until a value is stored. The
    // three commands share UpdateReg and write 1, 2 or 3, so its value tells which ran last. ModeA
    // and ModeB number Fast and Slow the opposite way round, which exposes a lookup by display
    // name in the wrong feature.
    std::string xml = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Test" VendorName="Ombrix" StandardNameSpace="None" SchemaMajorVersion="1"
  SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
  ToolTip="" ProductGuid="00000000-0000-0000-0000-000000000001" VersionGuid="00000000-0000-0000-0000-000000000002"
  xmlns="http://www.genicam.org/GenApi/Version_1_1">
<Category Name="Root">
  <pFeature>ImageControl</pFeature><pFeature>AutoControl</pFeature><pFeature>Modes</pFeature>
  <pFeature>ExpertControl</pFeature><pFeature>RootGain</pFeature>
</Category>
<Category Name="ImageControl"><DisplayName>Image Control</DisplayName>
  <pFeature>Width</pFeature><pFeature>HexValue</pFeature><pFeature>DeviceUserID</pFeature>
  <pFeature>LevelOne</pFeature><pFeature>LevelTwo</pFeature><pFeature>Gated</pFeature><pFeature>Locked</pFeature>
  <pFeature>LineSelector</pFeature><pFeature>LineInverter</pFeature><pFeature>Reset</pFeature>
</Category>
<Category Name="AutoControl"><pFeature>ExposureTime</pFeature><pFeature>ExposureAuto</pFeature>
  <pFeature>GainRaw</pFeature><pFeature>GainAuto</pFeature></Category>
<IntReg Name="GainRaw"><DisplayName>Gain Raw</DisplayName><Address>352</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
<Enumeration Name="GainAuto"><EnumEntry Name="Off"><Value>0</Value></EnumEntry><EnumEntry Name="Continuous"><Value>2</Value></EnumEntry><pValue>GainAutoValue</pValue></Enumeration>
<Command Name="GainUpdateFeature"><pValue>UpdateReg</pValue><CommandValue>3</CommandValue></Command>
<Category Name="Modes"><pFeature>ModeA</pFeature><pFeature>ModeB</pFeature></Category>
<Category Name="ExpertControl"><Visibility>Expert</Visibility><pFeature>Secret</pFeature></Category>
<Integer Name="Width"><pValue>WidthReg</pValue><Min>16</Min><Max>4096</Max><Inc>16</Inc><Representation>Linear</Representation></Integer>
<Integer Name="HexValue"><pValue>HexReg</pValue><Min>0</Min><Max>4294967295</Max><Representation>HexNumber</Representation></Integer>
<StringReg Name="DeviceUserID"><Address>512</Address><Length>16</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>
<Float Name="ExposureTime"><DisplayName>Exposure Time</DisplayName><pValue>ExposureReg</pValue><Min>1.0</Min><Max>2000000.0</Max></Float>
<FloatReg Name="ExposureReg"><Address>264</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Endianess>LittleEndian</Endianess></FloatReg>
<Enumeration Name="ExposureAuto"><EnumEntry Name="Off"><Value>0</Value></EnumEntry><EnumEntry Name="Once"><Value>1</Value></EnumEntry><EnumEntry Name="Continuous"><Value>2</Value></EnumEntry><pValue>ExposureAutoValue</pValue></Enumeration>
<Command Name="ExposureUpdateFeature"><pValue>UpdateReg</pValue><CommandValue>1</CommandValue></Command>
<Enumeration Name="ModeA"><EnumEntry Name="FastA"><DisplayName>Fast</DisplayName><Value>0</Value></EnumEntry><EnumEntry Name="SlowA"><DisplayName>Slow</DisplayName><Value>1</Value></EnumEntry><pValue>ModeAReg</pValue></Enumeration>
<Enumeration Name="ModeB"><EnumEntry Name="SlowB"><DisplayName>Slow</DisplayName><Value>0</Value></EnumEntry><EnumEntry Name="FastB"><DisplayName>Fast</DisplayName><Value>1</Value></EnumEntry><pValue>ModeBReg</pValue></Enumeration>
<IntReg Name="LevelOne"><DisplayName>Level</DisplayName><Address>288</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
<IntReg Name="LevelTwo"><DisplayName>Level</DisplayName><Address>292</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
<IntReg Name="Gated"><pIsAvailable>GateReg</pIsAvailable><Address>300</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
<IntReg Name="Locked"><pIsLocked>LockReg</pIsLocked><Address>308</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
<Enumeration Name="LineSelector"><EnumEntry Name="Line0"><Value>0</Value></EnumEntry><EnumEntry Name="Line1"><Value>1</Value></EnumEntry><pValue>LineSelectorReg</pValue></Enumeration>
<Boolean Name="LineInverter"><pValue>LineInverterReg</pValue><OnValue>1</OnValue><OffValue>0</OffValue></Boolean>
<IntReg Name="LineInverterReg"><Address>336</Address><pIndex Offset="4">LineSelectorReg</pIndex><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
<Command Name="Reset"><pValue>UpdateReg</pValue><CommandValue>2</CommandValue></Command>
<Integer Name="Secret"><Visibility>Expert</Visibility><pValue>SecretReg</pValue><Min>0</Min><Max>10</Max></Integer>
<IntReg Name="RootGain"><Address>312</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
)";
    // These back the features above, which refer to them by name, so their later position does not
    // matter. Only ExposureAutoReg receives the polling text; GainAutoReg has none, which leaves
    // the gain group as the unpolled counterpart.
    xml += reg("WidthReg", kWidth) + reg("HexReg", kHex) + reg("ExposureAutoValue", kExposureAuto) +
           reg("ExposureAutoReg", kExposureAutoPeriod, polling.c_str()) + reg("UpdateReg", kUpdate) +
           reg("ModeAReg", kModeA) + reg("ModeBReg", kModeB) + reg("GateReg", kGate) + reg("LockReg", kLock) +
           reg("SecretReg", kSecret) + reg("LineSelectorReg", kLineSelector) +
           reg("GainAutoValue", kGainAuto) + reg("GainAutoReg", kGainAutoPeriod);
    // The registers name this port in their pPort, so a MemoryPort connected under the name Device
    // serves them all.
    xml += "<Port Name=\"Device\"/>\n</RegisterDescription>\n";
    return xml;
}

}  // namespace ombrix::clviewer::test
