// The serial-port object that the host hands to a Camera Link protocol driver
// with every call that talks to a camera. The driver owns nothing of it.
#pragma once

#include <cstdint>

namespace CLProtocol {

class ISerial {
public:
    // Reads up to *bufferSize bytes; on return *bufferSize holds the count stored
    // (0 when nothing arrived within serialTimeout milliseconds). 0 on success.
    virtual int32_t clSerialRead(char* buffer, uint32_t* bufferSize, uint32_t serialTimeout) = 0;
    // Writes *bufferSize bytes; on return *bufferSize holds the count written.
    virtual int32_t clSerialWrite(char* buffer, uint32_t* bufferSize, uint32_t serialTimeout) = 0;
    // Camera Link baud bits: 1 = 9600, 2 = 19200, 4 = 38400, 8 = 57600, 16 = 115200.
    virtual int32_t clGetSupportedBaudRates(uint32_t* baudRates) = 0;
    virtual int32_t clSetBaudRate(uint32_t baudRate) = 0;

protected:
    virtual ~ISerial() = default;
};

}  // namespace CLProtocol
