// The base camera class: every model class but the RZ-102 line builds on it.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <cstdint>
#include <string>
#include <vector>

#include "icl_device.h"
#include "register_map.h"
#include "serial_command_protocol.h"
#include "xml_delivery.h"

namespace clp {

// Read pause after a transaction time-out, added by every read on the path.
constexpr uint32_t kReadTimeoutPauseMs = 1000;
constexpr uint32_t kBaudSwitchPauseMs = 100;
constexpr uint32_t kVersionRegister = 0x40;
constexpr uint32_t kPixelClockRegister = 0xa005c;
constexpr uint32_t kBaudRateValueRegister = 0x74;
constexpr uint32_t kRoiCount = 32;
// Longest correction table: its indexes travel as 16-bit arguments.
constexpr uint32_t kMaxTableLength = 0x10000;
constexpr uint32_t kUserChannelRegister = 0xa00e0;

// One host register access, as the overrides of the model lines receive it.
struct ReadCall {
    ISerial* port;
    uint32_t address;
    char* buffer;
    uint32_t size;
    uint32_t timeout;
};
struct WriteCall {
    ISerial* port;
    uint32_t address;
    const char* buffer;
    uint32_t size;
    uint32_t timeout;
};
// The next implementation on the path: the base class's operation.
using Next = const std::function<int32_t()>&;

// Every read implementation on a path pauses before it reports a time-out.
int32_t PauseOnReadTimeout(int32_t result);

// Camera Link baud bit <-> bits per second; 0 for anything else.
uint32_t BaudBitToRate(uint32_t bit);
uint32_t BaudRateToBit(uint32_t rate);

// (device mask AND port mask) OR 0x40000000: the mask every camera class reports.
int32_t SupportedBaudRates(ISerial* port, uint32_t deviceMask, uint32_t* baudRates);
// The baud bit of the rate that register 0x74 reports through the device's own ReadRegister.
int32_t GetBaudRateFromRegister(ICLDevice& device, ISerial* port, uint32_t* baudRate, uint32_t timeout);

// Builds "SchemaVersion.1.0@<prefix>@XMLVersion.<version>.xml\t", the prefix
// taken from the short form of the device ID.
std::string XmlIdString(const std::string& deviceId, size_t prefixLength, const std::string& version);
// Copies a cached XML ID list into a host buffer: 0, or -10001 with the needed size.
int32_t CopyXmlIds(const std::string& ids, char* buffer, uint32_t* bufferSize);

class CCLDeviceRZ119 : public ICLDevice {
public:
    explicit CCLDeviceRZ119(std::string deviceId);
    ~CCLDeviceRZ119() override;

    void Release() override;
    int32_t GetXMLIDs(ISerial* port, char* buffer, uint32_t* bufferSize, uint32_t timeout) override;
    int32_t GetXMLDescription(ISerial* port, const char* xmlId, char* buffer, uint32_t* bufferSize,
                              uint32_t timeout) override;
    int32_t ReadRegister(ISerial* port, uint32_t address, char* buffer, uint32_t bufferSize,
                         uint32_t timeout) override;
    int32_t WriteRegister(ISerial* port, uint32_t address, const char* buffer, uint32_t bufferSize,
                          uint32_t timeout) override;
    int32_t ContinueWriteRegister(ISerial* port, bool continueWaiting, uint32_t timeout) override;
    int32_t GetSupportedBaudRates(ISerial* port, uint32_t* baudRates) override;
    int32_t GetBaudRate(ISerial* port, uint32_t* baudRate, uint32_t timeout) override;
    int32_t SetBaudRate(ISerial* port, uint32_t baudRate, uint32_t timeout) override;
    uint32_t GetCookie() override { return m_cookie; }

    const std::string& DeviceId() const { return m_deviceId; }
    const std::string& VersionText() const { return m_versionText; }
    size_t XmlIdPrefixLength() const { return m_xmlIdPrefixLength; }
    RegisterMap& Map() { return m_map; }
    CommandChannel& Channel() { return m_channel; }

protected:
    // The base XML-ID form with the camera's version text (RXMLFILE).
    int32_t GetXmlIdsFromCamera(ISerial* port, char* buffer, uint32_t* bufferSize);
    // The XML-ID form with a fixed version text and no camera query.
    int32_t GetXmlIdsWithVersion(const std::string& version, char* buffer, uint32_t* bufferSize);

    struct UploadTable {
        std::vector<uint32_t> entries;
        bool held = false;
        uint32_t length = 0;
    };

    friend struct BaseRegisterTable;

    // Register accesses by the "R"/"W" prefix and the map name of a key address.
    std::string Command(char prefix, uint32_t key) { return std::string(1, prefix) + m_map.Entry(key); }
    int32_t ReadHex(ISerial* port, const std::string& word, char* buffer, uint32_t t);
    int32_t WriteHex(ISerial* port, const std::string& word, const char* buffer, uint32_t t);
    // The ROI record of the base form: width and height travel as first and last columns and rows.
    int32_t ReadRoi(ISerial* port, uint32_t address, char* buffer, uint32_t t);
    int32_t WriteRoi(ISerial* port, uint32_t address, const char* buffer, uint32_t t);
    int32_t ReadLutPoint(ISerial* port, uint32_t address, char* buffer);
    int32_t WriteLutPoint(ISerial* port, uint32_t address, const char* buffer);
    int32_t WriteTableEntry(ISerial* port, uint32_t address, const char* buffer, uint32_t t);
    int32_t ReadChipRegister(ISerial* port, uint32_t address, char* buffer, uint32_t t);
    int32_t WriteChipRegister(ISerial* port, uint32_t address, const char* buffer, uint32_t t);
    // Line input/output registers picked by the digital line and user-output
    // selectors; served by the lines that have them, not by this class.
    std::optional<int32_t> LineRead(const ReadCall& c);
    std::optional<int32_t> LineWrite(const WriteCall& c);
    int32_t ReadSpecial(ISerial* port, uint32_t address, char* buffer, uint32_t size, uint32_t t);
    int32_t WriteSpecial(ISerial* port, uint32_t address, const char* buffer, uint32_t size, uint32_t t);

    uint32_t m_cookie;
    std::string m_deviceId;
    std::string m_xmlIdCache;
    std::string m_versionText;
    uint32_t m_deviceBaudMask = 31;
    RegisterMap m_map;
    KeptXml m_keptXml;
    uint32_t m_baudRateValue = 9600;
    uint32_t m_roiIndex = 0;
    std::array<uint32_t, kRoiCount> m_roiOn{}, m_roiOffsetX{}, m_roiWidth{}, m_roiOffsetY{}, m_roiHeight{};
    uint32_t m_lineSelector = 0;
    uint32_t m_outputSelector = 0;
    uint32_t m_colourChannelSelector = 0;
    uint32_t m_eepromIndex = 0;
    uint32_t m_lutPointIndex = 0;
    std::array<uint32_t, 2> m_lutFirst{}, m_lutSecond{};
    uint32_t m_memoryWindowIndex = 0, m_vWindowIndex = 0, m_cWindowIndex = 0, m_fWindowIndex = 0;
    uint32_t m_hueGIndex = 0, m_hueHIndex = 0, m_filterFactorIndex = 0;
    uint32_t m_tapConfig = 0;
    uint32_t m_roiLock = 0, m_digitalLineSelector = 0, m_userOutputSelector = 0;
    uint32_t m_prnuIndex = 0, m_fpnIndex = 0;
    CommandChannel m_channel;
    UploadTable m_fpnTable, m_prnuTable, m_hfpnTable, m_hprnuTable;
    uint32_t m_hfpnIndex = 0, m_hprnuIndex = 0;
    uint32_t m_userChannel = 4;
    uint32_t m_awrFirst = 1, m_awrSecond = 3;
    double m_pixelClock = 0.0;
    std::string m_consoleCommand, m_consoleReply;
    uint32_t m_chipTarget = 1;
    std::array<uint32_t, 35> m_chipFields{};
    uint32_t m_secondChipTarget = 1;
    uint32_t m_storedValueA = 0, m_storedValueB = 0;
    uint32_t m_temperatureIndex = 0;
    uint32_t m_colourMatrixIndex = 0;
    uint32_t m_userGainIndex = 0;
    size_t m_xmlIdPrefixLength = 30;
};

}  // namespace clp
