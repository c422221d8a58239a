// A serial port on a tty device (termios): raw mode, exclusive open, reads
// and writes bounded by poll time-outs.
#pragma once

#include <memory>
#include <string>

#include "CLProtocol/Api.h"
#include "CLProtocol/ISerial.h"

namespace CLProtocol {

class CLPROTOCOL_API CSerialPort final : public ISerial {
public:
    // Opens and configures the device (9600 bit/s, 8N1, raw). Throws a GenICam
    // RuntimeException; a port already held elsewhere gives error -10003.
    explicit CSerialPort(const std::string& path);
    ~CSerialPort() override;
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Reads what is there, waiting at most serialTimeout ms for the first byte;
    // -10004 with a count of 0 when nothing came.
    int32_t clSerialRead(char* buffer, uint32_t* bufferSize, uint32_t serialTimeout) override;
    int32_t clSerialWrite(char* buffer, uint32_t* bufferSize, uint32_t serialTimeout) override;
    int32_t clGetSupportedBaudRates(uint32_t* baudRates) override;
    int32_t clSetBaudRate(uint32_t baudRate) override;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    int m_fd = -1;
};

}  // namespace CLProtocol
