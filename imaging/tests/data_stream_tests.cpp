// Opening a camera's first data stream and naming its transport, over a
// producer table whose answers each case sets.
#include "imaging/data_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using namespace ombrix::imaging;

// What the scripted producer answers.
struct Script {
    // The error codes are what the matching producer functions return. The defaults describe a
    // working producer with one stream, so a case changes only what it is about.
    GC_ERROR count = GC_ERR_SUCCESS;
    uint32_t streams = 1;
    GC_ERROR id = GC_ERR_SUCCESS;
    GC_ERROR open = GC_ERR_SUCCESS;
    GC_ERROR info = GC_ERR_SUCCESS;
    std::string interfaceId;
};
// The table is built once, but its functions read this object at call time, so a change takes
// effect on the next call.
Script script;
// A marker that is only compared, never dereferenced.
const auto kOpened = reinterpret_cast<DS_HANDLE>(0x5EED);

const gentl::GenTLApi& Producer() {
    static const gentl::GenTLApi api = [] {
        gentl::GenTLApi a;
        a.DevGetNumDataStreams = [](DEV_HANDLE, uint32_t* count) -> GC_ERROR {
            *count = script.streams;
            return script.count;
        };
        a.DevGetDataStreamID = [](DEV_HANDLE, uint32_t, char* id, size_t* size) -> GC_ERROR {
            std::snprintf(id, *size, "Stream0");
            return script.id;
        };
        a.DevOpenDataStream = [](DEV_HANDLE, const char* id, DS_HANDLE* stream) -> GC_ERROR {
            // A wrong ID still returns the scripted code but leaves the handle unwritten, so the
            // handle check in the test notices it.
            if (script.open == GC_ERR_SUCCESS && std::strcmp(id, "Stream0") == 0) *stream = kOpened;
            return script.open;
        };
        a.IFGetInfo = [](IF_HANDLE, INTERFACE_INFO_CMD, INFO_DATATYPE*, void* buffer, size_t* size) -> GC_ERROR {
            // Copies at most the caller's buffer size, adds no terminator and leaves *size alone.
            // The bytes are written even when the scripted code is a failure.
            std::memcpy(buffer, script.interfaceId.data(), std::min(*size, script.interfaceId.size()));
            return script.info;
        };
        return a;
    }();
    return api;
}

TEST(StreamOpening, OpensTheFirstStreamOrSaysWhyNot) {
    const struct {
        void (*change)(Script&);
        StreamOpening expected;
    } cases[] = {
        {[](Script&) {}, StreamOpening::Opened},
        {[](Script& s) { s.streams = 0; }, StreamOpening::NoStream},
        {[](Script& s) { s.count = GC_ERR_INVALID_HANDLE; }, StreamOpening::Failed},
        {[](Script& s) { s.id = GC_ERR_BUFFER_TOO_SMALL; }, StreamOpening::Failed},
        {[](Script& s) { s.open = GC_ERR_RESOURCE_IN_USE; }, StreamOpening::Failed},
    };
    for (const auto& c : cases) {
        // Resetting first keeps one case's failure from leaking into the next.
        script = {};
        c.change(script);
        // Starting from a non-null junk value proves that every outcome other than Opened writes
        // null to the handle.
        DS_HANDLE stream = reinterpret_cast<DS_HANDLE>(0xBAD);
        EXPECT_EQ(OpenFirstDataStream(Producer(), reinterpret_cast<DEV_HANDLE>(1), &stream), c.expected);
        EXPECT_EQ(stream, c.expected == StreamOpening::Opened ? kOpened : nullptr);
    }
}

TEST(StreamOpening, TheTransportComesFromTheInterfaceId) {
    const IF_HANDLE iface = reinterpret_cast<IF_HANDLE>(1);
    script = {};
    script.interfaceId = "GIGE::Interface_GigEVision";
    EXPECT_EQ(ReadTransport(Producer(), iface), Transport::GigE);
    script.interfaceId = "U3V::Interface_U3Vision";
    EXPECT_EQ(ReadTransport(Producer(), iface), Transport::U3V);
    // The script still holds the U3V ID here, so Other can only come from the null handle.
    EXPECT_EQ(ReadTransport(Producer(), nullptr), Transport::Other);  // a camera without its interface
    script.interfaceId = "USB::Interface_USB";
    script.info = GC_ERR_INVALID_HANDLE;
    EXPECT_EQ(ReadTransport(Producer(), iface), Transport::Other);
    script.info = GC_ERR_SUCCESS;
    script.interfaceId = std::string(4000, 'G');  // an ID filling the whole buffer, unterminated
    EXPECT_EQ(ReadTransport(Producer(), iface), Transport::Other);
}

}  // namespace
