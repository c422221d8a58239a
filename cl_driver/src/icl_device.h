// The interface of a connected Camera Link camera inside the driver. The
// exports find the object by its cookie and call these operations.
#pragma once

#include <cstdint>

#include "CLProtocol/ISerial.h"

namespace clp {

using CLProtocol::ISerial;

class ICLDevice {
public:
    virtual ~ICLDevice() {}
    // Deletes the object through its virtual destructor.
    virtual void Release() = 0;
    virtual int32_t GetXMLIDs(ISerial* port, char* buffer, uint32_t* bufferSize, uint32_t timeout) = 0;
    virtual int32_t GetXMLDescription(ISerial* port, const char* xmlId, char* buffer, uint32_t* bufferSize,
                                      uint32_t timeout) = 0;
    virtual int32_t ReadRegister(ISerial* port, uint32_t address, char* buffer, uint32_t bufferSize,
                                 uint32_t timeout) = 0;
    virtual int32_t WriteRegister(ISerial* port, uint32_t address, const char* buffer, uint32_t bufferSize,
                                  uint32_t timeout) = 0;
    virtual int32_t ContinueWriteRegister(ISerial* port, bool continueWaiting, uint32_t timeout) = 0;
    virtual int32_t GetSupportedBaudRates(ISerial* port, uint32_t* baudRates) = 0;
    virtual int32_t GetBaudRate(ISerial* port, uint32_t* baudRate, uint32_t timeout) = 0;
    virtual int32_t SetBaudRate(ISerial* port, uint32_t baudRate, uint32_t timeout) = 0;
    virtual uint32_t GetCookie() = 0;
};

}  // namespace clp
