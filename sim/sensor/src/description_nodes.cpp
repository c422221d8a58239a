/*
 * Builds the GenICam XML fragment through which a viewer reaches the exposure and gain registers.
 * DescriptionNodes joins the output of three helpers, and the nodes refer to one another by name:
 * a feature's pValue leads, for Gain through a converter, to a register node, and each register
 * node names the Device port, which the surrounding description has to supply. A node renamed in
 * one place must be renamed wherever it is referred to.
 */
#include "sim_sensor/exposure.h"

#include <cstdio>

namespace ombrix::sim::sensor {

namespace {

std::string IntReg(const char* name, uint64_t address, bool bigEndian) {
    // snprintf stops at 399 characters, so longer names or further elements must still fit,
    // closing tag included.
    char text[400];
    // The camera changes these by itself (its automatic modes): never cached.
    std::snprintf(text, sizeof text,
                  "  <IntReg Name=\"%s\">\n"
                  "    <Address>0x%llX</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>\n"
                  "    <Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>%s</Endianess>\n"
                  "  </IntReg>\n",
                  name, static_cast<unsigned long long>(address), bigEndian ? "BigEndian" : "LittleEndian");
    return text;
}

std::string AutoEnumeration(const char* name, const char* what) {
    // The entry values must equal AutoMode's, since they reach the register unchanged. The
    // register node has to be called name plus Reg: GainAuto points to GainAutoReg.
    return std::string("  <Enumeration Name=\"") + name + "\" NameSpace=\"Standard\">\n"
           "    <ToolTip>Automatic " + what + ": Once adjusts it and returns to Off, Continuous keeps adjusting it</ToolTip>\n"
           "    <EnumEntry Name=\"Off\" NameSpace=\"Standard\"><Value>0</Value></EnumEntry>\n"
           "    <EnumEntry Name=\"Once\" NameSpace=\"Standard\"><Value>1</Value></EnumEntry>\n"
           "    <EnumEntry Name=\"Continuous\" NameSpace=\"Standard\"><Value>2</Value></EnumEntry>\n"
           "    <pValue>" + name + "Reg</pValue>\n"
           "  </Enumeration>\n";
}

std::string UpdateCommand(const char* name, int value) {
    // Both commands write to the same register; the value tells them apart, 1 for exposure and 2
    // for gain.
    return std::string("  <Command Name=\"") + name + "\" NameSpace=\"Custom\">\n"
           "    <pValue>AutoUpdateReg</pValue><CommandValue>" + std::to_string(value) + "</CommandValue>\n"
           "  </Command>\n";
}

}  // namespace

std::string DescriptionNodes(const Registers& at) {
    // Gain is shown in decibels but stored in hundredths: setting 6 writes 600, and the limit of
    // 2400 appears as 24.
    return "  <Float Name=\"ExposureTime\" NameSpace=\"Standard\">\n"
           "    <ToolTip>Exposure time in microseconds</ToolTip>\n"
           "    <pValue>ExposureTimeReg</pValue><Min>" + std::to_string(kMinExposureUs) + "</Min><Max>" +
           std::to_string(kMaxExposureUs) + "</Max><Unit>us</Unit>\n"
           "  </Float>\n" +
           IntReg("ExposureTimeReg", at.exposureTime, at.bigEndian) +
           AutoEnumeration("ExposureAuto", "exposure") + IntReg("ExposureAutoReg", at.exposureAuto, at.bigEndian) +
           UpdateCommand("ExposureUpdateFeature", 1) +
           "  <Float Name=\"Gain\" NameSpace=\"Standard\">\n"
           "    <ToolTip>Gain in decibels</ToolTip>\n"
           "    <pValue>GainConverter</pValue><Min>0</Min><Max>" + std::to_string(kMaxGainCentiDb / 100) +
           "</Max><Unit>dB</Unit>\n"
           "  </Float>\n"
           "  <Converter Name=\"GainConverter\">\n"
           "    <FormulaTo>FROM * 100</FormulaTo><FormulaFrom>TO / 100</FormulaFrom><pValue>GainReg</pValue>\n"
           "    <Slope>Increasing</Slope>\n"
           "  </Converter>\n" +
           IntReg("GainReg", at.gain, at.bigEndian) +
           AutoEnumeration("GainAuto", "gain") + IntReg("GainAutoReg", at.gainAuto, at.bigEndian) +
           UpdateCommand("GainUpdateFeature", 2) + IntReg("AutoUpdateReg", at.autoUpdate, at.bigEndian);
}

}  // namespace ombrix::sim::sensor
