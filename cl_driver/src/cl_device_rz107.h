// The RZ107 line: ROI records kept as the camera's plain values, times and
// frame rates in cycles of a tap-dependent clock, and the sub-line forms that
// change the clock, the geometry registers or the XML-ID reload.
#pragma once

#include <optional>

#include "cl_device_rz119.h"

namespace clp {

// Clock of the camera's time and frame-period counts, in MHz, for one access.
struct TapClock {
    uint32_t tapConfig;
    double mhz;
};

// What a sub-line changes against the line base.
struct Rz107Variant {
    enum class ClockBy { TapTable, Fixed, FrameMode };
    ClockBy clockBy = ClockBy::TapTable;
    std::vector<TapClock> tapClocks;
    double fixedMhz = 0.0;
    bool doublePrecisionRate = false;
    // WIDTH, HEIGHT, OFFSETX, OFFSETY, BENX, BENY, SKIPX, SKIPY, BENMODE as pending registers of their own.
    bool geometryRegisters = false;
    bool frameMode = false;
};

class CCLDeviceRZ107 : public CCLDeviceRZ119 {
public:
    explicit CCLDeviceRZ107(std::string deviceId);
    int32_t GetXMLIDs(ISerial* port, char* buffer, uint32_t* bufferSize, uint32_t timeout) override;
    int32_t ReadRegister(ISerial* port, uint32_t address, char* buffer, uint32_t bufferSize,
                         uint32_t timeout) override;
    int32_t WriteRegister(ISerial* port, uint32_t address, const char* buffer, uint32_t bufferSize,
                          uint32_t timeout) override;
    // One command with six values, sent without waiting for the reply.
    virtual int32_t WriteMultiValue(ISerial* port, const std::string& word, const uint32_t values[6], uint32_t count,
                                    uint32_t timeout);

    // Constructor settings of the sub-lines.
    static void TapTableB(CCLDeviceRZ107& d);
    static void TapTableC(CCLDeviceRZ107& d);
    static void Clock40(CCLDeviceRZ107& d);
    static void Geometry12(CCLDeviceRZ107& d);
    static void GeometryFrameMode(CCLDeviceRZ107& d);
    // Forms of the sub-lines.
    static int32_t XmlIdsReloadKeeping(CCLDeviceRZ107& d, ISerial* port, char* buffer, uint32_t* size, uint32_t t,
                                       Next next);
    static int32_t XmlIdsBaseForm(CCLDeviceRZ107& d, ISerial* port, char* buffer, uint32_t* size, uint32_t t, Next next);
    static int32_t XmlIdsFrameMode(CCLDeviceRZ107& d, ISerial* port, char* buffer, uint32_t* size, uint32_t t,
                                   Next next);
    static int32_t SubLineRead(CCLDeviceRZ107& d, const ReadCall& c, Next next);
    static int32_t SubLineWrite(CCLDeviceRZ107& d, const WriteCall& c, Next next);
    static int32_t LoadSaveRead(CCLDeviceRZ107& d, const ReadCall& c, Next next);
    static int32_t LoadSaveWrite(CCLDeviceRZ107& d, const WriteCall& c, Next next);

protected:
    int32_t ReloadRecords(ISerial* port, bool clear);
    void UpdateRoiLock();
    std::optional<double> ClockOf(const Rz107Variant& variant) const;
    int32_t TimeRead(const ReadCall& c, std::optional<double> mhz, bool unsignedCount);
    int32_t RateRead(const ReadCall& c, std::optional<double> mhz);
    int32_t TimeWrite(const WriteCall& c, std::optional<double> mhz, bool rule31);
    int32_t RateWrite(const WriteCall& c, std::optional<double> mhz, bool doublePrecision);
    std::optional<int32_t> TimingRead(const ReadCall& c, std::optional<double> mhz);
    std::optional<int32_t> TimingWrite(const WriteCall& c, std::optional<double> mhz, bool doublePrecision);
    std::optional<int32_t> SelectorRead(const ReadCall& c);
    std::optional<int32_t> SelectorWrite(const WriteCall& c);

    Rz107Variant m_variant;
    // Frame mode of the cameras whose clock follows it; 0 at construction.
    uint32_t m_frameMode = 0;
};

}  // namespace clp
