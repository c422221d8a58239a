// The RZ-102 line: a self-contained camera class with a compact register map
// of its own, a fixed XML version and installed description files only.
#pragma once

#include <string>

#include "icl_device.h"
#include "register_map.h"
#include "serial_command_protocol.h"

namespace clp {

class CCLDeviceRZ102 : public ICLDevice {
public:
    explicit CCLDeviceRZ102(std::string deviceId);
    ~CCLDeviceRZ102() override;

    // Deletes the object, so it must have been created with new and must not be used afterwards.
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

protected:
    CommandChannel m_channel;
    uint32_t m_cookie;
    std::string m_deviceId;
    // Empty until the first GetXMLIDs call, then kept for the object's life. GetXMLDescription
    // depends on it.
    std::string m_xmlIdCache;
    std::string m_versionText;
    // The five lowest Camera Link baud bits, which stand for 9600 to 115200.
    uint32_t m_deviceBaudMask = 31;
    RegisterMap m_map;
    // The rate itself, not its Camera Link bit. Reads of 0x74 return it without asking the camera.
    uint32_t m_baudRateValue = 9600;
    // Chosen through 0x1008 and sent with SAVE and LOAD.
    uint32_t m_setNumber = 0;
    size_t m_xmlIdPrefixLength = 30;
};

}  // namespace clp
