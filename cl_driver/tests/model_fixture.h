// Runs tables of register accesses through the simulated camera against
// every class of a model line.
#pragma once

#include <cxxabi.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <typeinfo>
#include <vector>

#include "device_classes.h"
#include "driver_fixture.h"
#include "result_codes.h"

using DevicePtr = std::unique_ptr<clp::ICLDevice, void (*)(clp::ICLDevice*)>;

inline uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// typeid on a reference to a polymorphic object gives the dynamic class, not ICLDevice. The
// demangled name is allocated with malloc, so it must go to free; a failed demangling gives an
// empty string.
inline std::string ClassOf(clp::ICLDevice& device) {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(device).name(), nullptr, nullptr, &status);
    std::string text = name ? name : "";
    std::free(name);
    return text.rfind("clp::", 0) == 0 ? text.substr(5) : text;
}

// For a read, value is unused and Rd sets it to 0.
struct Access {
    uint32_t address;
    bool write;
    uint32_t value;
};
inline Access Rd(uint32_t address) { return {address, false, 0}; }
inline Access Wr(uint32_t address, uint32_t value) { return {address, true, value}; }
inline Access WrF(uint32_t address, float value) { return {address, true, Bits(value)}; }

// The word includes the leading R of a read request, as in RPIXCLK. A non-empty index gives the
// value for one indexed request, such as 0002 for RLINESRC 0002.
struct CameraValue {
    std::string word;
    std::string text;
    std::string index = "";
};

// requests lists the whole expected traffic of the checked access in order, so an empty list means
// that nothing may be sent. An empty buffer skips the buffer check.
struct RegisterCase {
    std::string what;
    std::vector<CameraValue> camera;
    std::vector<Access> before;  // accesses whose traffic is not checked
    Access access;
    std::vector<std::string> requests;
    int32_t result;
    std::optional<uint32_t> buffer;  // expected buffer after a read (0xA5A5A5A5 when untouched)
};

// A recognisable fill shows whether a read stored anything and how many bytes it changed: a
// one-byte result of 3 leaves 0xA5A5A503.
constexpr uint32_t kUntouched = 0xA5A5A5A5;
// 40 MHz pixel clock for the lines that convert with it.
inline const CameraValue kPixelClock40{"RPIXCLK", "02625A00", ""};

class ModelTest : public DriverTest {
protected:
    // The object is given back through Release, not delete. A failed creation is only recorded
    // here, and the caller still receives the null pointer.
    DevicePtr Make(const std::string& className,
                   const std::string& deviceId = "A#B#Ombrix#BasicCL#RX-000_SN_X0000ABCDEFG") {
        clp::ICLDevice* device = clp::CreateDeviceByClassName(className, deviceId);
        EXPECT_NE(device, nullptr) << className;
        return DevicePtr(device, [](clp::ICLDevice* d) {
            if (d) d->Release();
        });
    }

    static int32_t Run(clp::ICLDevice& device, simcl::InProcessSerial& port, const Access& a, uint32_t& buffer) {
        return a.write ? device.WriteRegister(&port, a.address, reinterpret_cast<const char*>(&a.value), 4, 1000)
                       : device.ReadRegister(&port, a.address, reinterpret_cast<char*>(&buffer), 4, 1000);
    }

    // A new camera, port and object for every pair of class and case keeps cached clocks,
    // selectors and window positions from leaking between cases. Only the simulated clock carries
    // on.
    void RunCases(const std::vector<std::string>& classes, const std::vector<RegisterCase>& cases,
                  const std::vector<CameraValue>& common = {}, const std::vector<Access>& prepare = {}) {
        for (const auto& className : classes) {
            for (const auto& c : cases) {
                simcl::SimCLCamera sim;
                simcl::InProcessSerial simPort{sim, [this] { return clock.now; }, [this](uint64_t ms) { clock.now += ms; }};
                for (const auto& v : common) sim.SetValue(v.word, v.text, v.index);
                // Case values are set after the common ones.
                for (const auto& v : c.camera) sim.SetValue(v.word, v.text, v.index);
                DevicePtr device = Make(className);
                uint32_t scratch = 0;
                // Setup runs on the object under test, because the state it leaves there is what
                // the case needs. Its results are not checked.
                for (const auto& a : prepare) Run(*device, simPort, a, scratch);
                for (const auto& a : c.before) Run(*device, simPort, a, scratch);
                // Setup traffic is dropped here, so requests must match the checked access alone.
                sim.ClearRequests();
                uint32_t buffer = kUntouched;
                const int32_t result = Run(*device, simPort, c.access, buffer);
                const std::string where = className + ": " + c.what;
                EXPECT_EQ(sim.Requests(), c.requests) << where;
                EXPECT_EQ(result, c.result) << where;
                if (c.buffer) {
                    EXPECT_EQ(buffer, *c.buffer) << where;
                }
            }
        }
    }
};
