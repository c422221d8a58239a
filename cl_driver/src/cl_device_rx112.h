// The RX112 line (base of the RX, RT, RU, RV and RW models and of the unknown
// model), the RT119 and RT126 lines, and the register-access forms that model
// classes of these lines share.
#pragma once

#include <optional>

#include "cl_device_rz119.h"

namespace clp {

class CCLDeviceRX112 : public CCLDeviceRZ119 {
public:
    explicit CCLDeviceRX112(std::string deviceId);
    int32_t ReadRegister(ISerial* port, uint32_t address, char* buffer, uint32_t bufferSize,
                         uint32_t timeout) override;
    int32_t WriteRegister(ISerial* port, uint32_t address, const char* buffer, uint32_t bufferSize,
                          uint32_t timeout) override;

    // Forms of the model classes of this line.
    static int32_t XmlIdsUnknown(CCLDeviceRX112& d, ISerial* port, char* buffer, uint32_t* size, uint32_t t, Next next);
    static int32_t Rw101Read(CCLDeviceRX112& d, const ReadCall& c, Next next);
    static int32_t Rw107Read(CCLDeviceRX112& d, const ReadCall& c, Next next);
    static int32_t Rw103Read(CCLDeviceRX112& d, const ReadCall& c, Next next);
    static int32_t Rw101Write(CCLDeviceRX112& d, const WriteCall& c, Next next);
    static int32_t RwWrite(CCLDeviceRX112& d, const WriteCall& c, Next next);
    // Constructor setting of five RT126-line models.
    static void UserChannelZero(CCLDeviceRX112& d) { d.m_userChannel = 0; }
    static void PartialWindowZero(CCLDeviceRX112& d) { d.m_partialStart = d.m_partialExtent = 0; }

protected:
    std::optional<int32_t> OwnRead(const ReadCall& c);
    std::optional<int32_t> OwnWrite(const WriteCall& c);
    // Timing registers: camera clock counts <-> host floats with the pixel clock.
    int32_t RateRead(const ReadCall& c);
    int32_t TimeRead(const ReadCall& c);
    int32_t PeriodWrite(const WriteCall& c, bool floor);
    int32_t TimeWrite(const WriteCall& c, bool signCheck);
    // The RW forms' write of a time: bounded by 4294967295 / clock, truncated.
    int32_t BoundedTimeWrite(const WriteCall& c);
    int32_t ReadHexSigned(const ReadCall& c, int32_t& value);

    int32_t m_partialExtent = 0;
    int32_t m_partialStart = 0;
};

class CCLDeviceRT119 : public CCLDeviceRX112 {
public:
    using CCLDeviceRX112::CCLDeviceRX112;
    int32_t ReadRegister(ISerial* port, uint32_t address, char* buffer, uint32_t bufferSize,
                         uint32_t timeout) override;
    int32_t WriteRegister(ISerial* port, uint32_t address, const char* buffer, uint32_t bufferSize,
                          uint32_t timeout) override;

    // The RV forms: partial window in units of two lines.
    static int32_t RvReadFirst(CCLDeviceRT119& d, const ReadCall& c, Next next);
    static int32_t RvReadSecond(CCLDeviceRT119& d, const ReadCall& c, Next next);
    static int32_t RvWrite(CCLDeviceRT119& d, const WriteCall& c, Next next);

private:
    static int32_t RvRead(CCLDeviceRT119& d, const ReadCall& c, Next next, bool refreshStart, int32_t startFactor);
};

class CCLDeviceRT126 : public CCLDeviceRX112 {
public:
    using CCLDeviceRX112::CCLDeviceRX112;
    int32_t ReadRegister(ISerial* port, uint32_t address, char* buffer, uint32_t bufferSize,
                         uint32_t timeout) override;
    int32_t WriteRegister(ISerial* port, uint32_t address, const char* buffer, uint32_t bufferSize,
                          uint32_t timeout) override;
};

}  // namespace clp
