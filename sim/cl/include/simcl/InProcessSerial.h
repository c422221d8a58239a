// A serial port wired straight to a simulated camera, on a virtual clock:
// a read that finds nothing advances the clock by its time-out.
#pragma once

#include <cstdint>
#include <functional>

#include "CLProtocol/ISerial.h"
#include "simcl/SimCLCamera.h"

namespace simcl {

class InProcessSerial : public CLProtocol::ISerial {
public:
    // now() reads the virtual clock, advance(ms) moves it on.
    InProcessSerial(SimCLCamera& camera, std::function<uint64_t()> now, std::function<void(uint64_t)> advance);

    int32_t clSerialRead(char* buffer, uint32_t* bufferSize, uint32_t serialTimeout) override;
    int32_t clSerialWrite(char* buffer, uint32_t* bufferSize, uint32_t serialTimeout) override;
    int32_t clGetSupportedBaudRates(uint32_t* baudRates) override;
    int32_t clSetBaudRate(uint32_t baudRate) override;

    void SetSupportedBaudRates(uint32_t mask) { m_supported = mask; }
    uint32_t BaudRate() const { return m_baudRate; }
    // A non-zero status makes every write fail with it.
    void SetWriteStatus(int32_t status) { m_writeStatus = status; }
    uint32_t WriteCount() const { return m_writes; }

private:
    SimCLCamera& m_camera;
    std::function<uint64_t()> m_now;
    std::function<void(uint64_t)> m_advance;
    uint32_t m_supported = 0x1F;
    uint32_t m_baudRate = 1;
    int32_t m_writeStatus = 0;
    uint32_t m_writes = 0;
};

}  // namespace simcl
