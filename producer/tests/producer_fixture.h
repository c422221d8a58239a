// Shared set-up of the producer's tests: the exports run in-process against
// the system library test double, which the producer loads through
// OMBRIX_PELORN40_LIBRARY (the same file the test links, so one scenario).
#pragma once

#include "build_paths.h"
#include "GenTL/GenTL.h"
#include "pelorn/TestDouble.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace producer_test {

namespace td = pelorn::testdouble;

// Runs during static initialisation, before main, so the variable is set before a test makes the
// producer load its library. The comma operator turns the call into an initialiser, and the last
// argument 1 replaces a value already in the environment.
inline const bool kDoubleSelected = (setenv(PELORN40_LIBRARY_ENV, PELORN_TEST_DOUBLE_PATH, 1), true);

// The texts are derived from the id, so a test can tell which camera answered: Camera("A1") has
// model "Model-A1" and serial number "snA1".
inline td::DeviceScript Camera(const std::string& id) {
    td::DeviceScript d;
    d.id = id;
    d.texts = {{pelorn::kItemVendor, "OMBRIX"},        {pelorn::kItemModel, "Model-" + id},
               {pelorn::kItemSerialNumber, "sn" + id}, {pelorn::kItemTLType, "GEV"},
               {pelorn::kItemVersion, "v" + id},       {pelorn::kItemUserDefinedName, "user" + id},
               {pelorn::kItemCustom1003, "c3" + id},   {pelorn::kItemCustom1004, "c4" + id}};
    return d;
}

inline td::InterfaceScript Iface(const std::string& name, const std::string& prefix, const std::string& tlType) {
    td::InterfaceScript i;
    i.name = name;
    i.prefix = prefix;
    i.tlType = tlType;
    return i;
}

// GigE Vision with cameras B1, A10, A1 (in that scan order), USB3 Vision and USB 2.0 without.
inline td::Scenario ThreeInterfaces() {
    td::Scenario s;
    td::InterfaceScript gige = Iface("Interface_GigEVision", "GigE", "GEV");
    // The order counts: stream tests edit the script of A1 as devices[2] of interfaces[0].
    gige.devices = {Camera("B1"), Camera("A10"), Camera("A1")};
    s.interfaces = {gige, Iface("Interface_U3Vision", "u3v", "U3V"), Iface("Interface_USB", "USB", "USB")};
    return s;
}

inline std::pair<GC_ERROR, std::string> LastError() {
    GC_ERROR code = 0;
    char text[1024] = {};
    size_t size = sizeof text;
    GCGetLastError(&code, text, &size);
    return {code, text};
}

// The buffer has one zero byte more than is read, so the text ends even when the register fills
// the whole size.
inline std::string ReadText(PORT_HANDLE port, uint64_t address, size_t size) {
    std::vector<char> buffer(size + 1, 0);
    EXPECT_EQ(GCReadPort(port, address, buffer.data(), &size), GC_ERR_SUCCESS);
    return buffer.data();
}

// The start value is not 0, so a read that writes nothing is not mistaken for a register holding
// 0.
inline uint32_t ReadU32(PORT_HANDLE port, uint64_t address) {
    uint32_t value = 0xDEADBEEF;
    size_t size = 4;
    EXPECT_EQ(GCReadPort(port, address, &value, &size), GC_ERR_SUCCESS);
    return value;
}

class ProducerTest : public ::testing::Test {
protected:
    // The scenario goes in before the library is initialised, so nothing of the previous test's
    // script is met.
    void SetUp() override {
        td::Reset(ThreeInterfaces());
        GCInitLib();
    }
    void TearDown() override {
        // Normally the library is still initialised from SetUp, so the result is ignored; the call
        // matters after a test that closed it, since TLClose needs it.
        GCInitLib();
        // A test that closes tl itself has to set it back to null. Interfaces, devices and streams
        // left open must go with this close, which the object count below checks.
        if (tl) {
            EXPECT_EQ(TLClose(tl), GC_ERR_SUCCESS);
        }
        td::WaitForEvents();
        EXPECT_EQ(td::LiveObjects(), 0) << "system library objects left open";
    }

    TL_HANDLE OpenTL() {
        EXPECT_EQ(TLOpen(&tl), GC_ERR_SUCCESS);
        return tl;
    }
    // Opens the transport layer if needed. Without the update the device list is not filled here,
    // which OpenDevice relies on.
    IF_HANDLE OpenInterface(const char* id = "GIGE::Interface_GigEVision", bool update = true) {
        if (!tl) OpenTL();
        IF_HANDLE iface = nullptr;
        EXPECT_EQ(TLOpenInterface(tl, id, &iface), GC_ERR_SUCCESS);
        if (update) {
            EXPECT_EQ(IFUpdateDeviceList(iface, nullptr, 100), GC_ERR_SUCCESS);
        }
        return iface;
    }
    DEV_HANDLE OpenDevice(IF_HANDLE iface, const char* id = "A1") {
        DEV_HANDLE device = nullptr;
        EXPECT_EQ(IFOpenDevice(iface, id, DEVICE_ACCESS_EXCLUSIVE, &device), GC_ERR_SUCCESS);
        return device;
    }

    TL_HANDLE tl = nullptr;
};

// Expects a failure with the given code and last-error text.
#define EXPECT_GENTL_ERROR(call, code, text)           \
    do {                                               \
        EXPECT_EQ((call), (code));                     \
        EXPECT_EQ(::producer_test::LastError().second, (text)); \
    } while (0)

}  // namespace producer_test
