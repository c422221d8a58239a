// A GenTL consumer that knows the producer only as a .cti file: it loads it,
// resolves every GenTL function by name and runs a whole session against the
// system library test double.
#include "build_paths.h"
#include "GenTL/GenTL.h"
#include "pelorn/TestDouble.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace td = pelorn::testdouble;

// Loads the producer with dlopen, fills one function pointer per GenTL name and drives everything
// through those pointers, so no test depends on linking to the producer. The Consumer fixture
// loads it once for the whole suite and gives the test double a fresh scenario with one interface
// and one camera before each test. State inside the producer, such as the last error, therefore
// carries over from test to test, and the order of the tests matters. The tests then cover the
// error record before any failure, a session from opening to closing, and handles that must be
// refused.
struct Producer {
// The list is expanded twice, once to declare the pointers and once to resolve them, so the two
// cannot drift apart. A name added here also raises the count of 57 that SetUp demands.
#define GENTL_FUNCTIONS(X)                                                                                        \
    X(GCGetInfo) X(GCGetLastError) X(GCInitLib) X(GCCloseLib) X(GCReadPort) X(GCWritePort) X(GCGetPortURL)        \
    X(GCGetPortInfo) X(GCGetNumPortURLs) X(GCGetPortURLInfo) X(GCReadPortStacked) X(GCWritePortStacked)            \
    X(GCRegisterEvent) X(GCUnregisterEvent) X(EventGetData) X(EventGetDataInfo) X(EventGetInfo) X(EventFlush)     \
    X(EventKill) X(TLOpen) X(TLClose) X(TLGetInfo) X(TLGetNumInterfaces) X(TLGetInterfaceID)                     \
    X(TLGetInterfaceInfo) X(TLOpenInterface) X(TLUpdateInterfaceList) X(IFClose) X(IFGetInfo) X(IFGetNumDevices) \
    X(IFGetDeviceID) X(IFUpdateDeviceList) X(IFGetDeviceInfo) X(IFOpenDevice) X(DevGetPort)                      \
    X(DevGetNumDataStreams) X(DevGetDataStreamID) X(DevOpenDataStream) X(DevGetInfo) X(DevClose)                 \
    X(DSAnnounceBuffer) X(DSAllocAndAnnounceBuffer) X(DSFlushQueue) X(DSStartAcquisition) X(DSStopAcquisition)  \
    X(DSGetInfo) X(DSGetBufferID) X(DSClose) X(DSRevokeBuffer) X(DSQueueBuffer) X(DSGetBufferInfo)              \
    X(IFGetParentTL) X(DevGetParentIF) X(DSGetParentDev) X(DSGetBufferChunkData) X(DSGetNumBufferParts)         \
    X(DSGetBufferPartInfo)
// For TLOpen this gives the member PTLOpen TLOpen = nullptr, which relies on the header naming
// each pointer type with a leading P.
#define DECLARE(name) P##name name = nullptr;
    GENTL_FUNCTIONS(DECLARE)
#undef DECLARE

    void* library = nullptr;
    // Counts the names that dlsym found; a missing export leaves its pointer null and the count
    // short.
    int resolved = 0;

    // RTLD_NOW makes the load fail at once if the library needs a function symbol that cannot be
    // found, rather than at some later call. RTLD_LOCAL keeps its symbols out of the global
    // lookup.
    explicit Producer(const char* path) {
        library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!library) return;
#define RESOLVE(name) \
    if ((name = reinterpret_cast<P##name>(dlsym(library, #name)))) ++resolved;
        GENTL_FUNCTIONS(RESOLVE)
#undef RESOLVE
    }
};

// The result code is ignored on purpose of use in failure messages: the zeroed text yields an
// empty string if the call writes nothing.
std::string LastErrorText(const Producer& p) {
    GC_ERROR code = 0;
    char text[1024] = {};
    size_t size = sizeof text;
    p.GCGetLastError(&code, text, &size);
    return text;
}

class Consumer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Set before the producer is loaded, so that the path to the double is in place whenever
        // the producer looks for it; the last argument replaces a value already in the
        // environment.
        setenv(PELORN40_LIBRARY_ENV, PELORN_TEST_DOUBLE_PATH, 1);
        producer = new Producer(OMBRIX_PRODUCER_CTI);
    }
    void SetUp() override {
        // Checked here and not in SetUpTestSuite, so that a failed load stops every test before it
        // calls through a null pointer.
        ASSERT_NE(producer->library, nullptr) << dlerror();
        ASSERT_EQ(producer->resolved, 57);
        td::Scenario s;
        td::InterfaceScript gige;
        gige.name = "Interface_GigEVision";
        gige.prefix = "GigE";
        gige.tlType = "GEV";
        td::DeviceScript camera;
        camera.id = "CAM1";
        camera.url = "Local:Camera.xml;10000;400";
        // The same 1024 bytes as the buffers announced in WholeSession, so one frame fills one
        // buffer exactly.
        camera.stream.frameSize = 1024;
        gige.devices = {camera};
        s.interfaces = {gige};
        td::Reset(s);
    }
    static Producer* producer;
};

Producer* Consumer::producer = nullptr;

// First in this program, so that no earlier failure has been recorded.
TEST_F(Consumer, LastErrorIsEmptyUntilTheFirstFailure) {
    const Producer& p = *producer;
    // 77 is a marker: reading 0 afterwards proves that the call wrote the code even though it
    // returned GC_ERR_NO_DATA.
    GC_ERROR code = 77;
    char text[64];
    size_t size = sizeof text;
    EXPECT_EQ(p.GCGetLastError(&code, text, &size), GC_ERR_NO_DATA);
    EXPECT_EQ(code, 0);
    uint32_t count = 0;
    // Any call made before GCInitLib will do as the first failure; the null handle is not what
    // gets reported.
    EXPECT_EQ(p.TLGetNumInterfaces(nullptr, &count), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(p.GCGetLastError(&code, text, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(code, GC_ERR_NOT_INITIALIZED);
    EXPECT_STREQ(text, "GCInitLib was not called.");
}

TEST_F(Consumer, WholeSession) {
    const Producer& p = *producer;
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE tl = nullptr;
    ASSERT_EQ(p.TLOpen(&tl), GC_ERR_SUCCESS);
    // The changed flag is optional, so null is passed where the answer does not matter.
    ASSERT_EQ(p.TLUpdateInterfaceList(tl, nullptr, 1000), GC_ERR_SUCCESS);
    uint32_t count = 0;
    ASSERT_EQ(p.TLGetNumInterfaces(tl, &count), GC_ERR_SUCCESS);
    ASSERT_EQ(count, 1u);
    char text[1024];
    size_t size = sizeof text;
    ASSERT_EQ(p.TLGetInterfaceID(tl, 0, text, &size), GC_ERR_SUCCESS);
    const std::string interfaceId = text;
    // The size is both input and output, so it goes back to the full capacity before each call
    // that reuses the text buffer.
    size = sizeof text;
    ASSERT_EQ(p.GCGetInfo(TL_INFO_ID, nullptr, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "OmbrixTL40.cti");  // the name it was loaded by
    EXPECT_EQ(interfaceId, "GIGE::Interface_GigEVision");

    // The producer's own description, by URL.
    size = sizeof text;
    ASSERT_EQ(p.GCGetPortURL(tl, text, &size), GC_ERR_SUCCESS);
    unsigned address = 0, length = 0;
    // Address and length in the URL are hexadecimal without a prefix, and both must parse for the
    // count of 2.
    ASSERT_EQ(std::sscanf(text, "Local:TLRegs.xml;%x;%x", &address, &length), 2);
    std::vector<char> xml(length);
    size = length;
    ASSERT_EQ(p.GCReadPort(tl, address, xml.data(), &size), GC_ERR_SUCCESS);
    EXPECT_NE(std::string(xml.data()).find("<RegisterDescription"), std::string::npos);

    IF_HANDLE iface = nullptr;
    ASSERT_EQ(p.TLOpenInterface(tl, interfaceId.c_str(), &iface), GC_ERR_SUCCESS);
    bool8_t changed = 0;
    ASSERT_EQ(p.IFUpdateDeviceList(iface, &changed, 500), GC_ERR_SUCCESS);
    // The first update of a newly opened interface reports a change, since the camera was not
    // listed before.
    EXPECT_EQ(changed, 1);
    size = sizeof text;
    ASSERT_EQ(p.IFGetDeviceID(iface, 0, text, &size), GC_ERR_SUCCESS);
    DEV_HANDLE device = nullptr;
    ASSERT_EQ(p.IFOpenDevice(iface, text, DEVICE_ACCESS_EXCLUSIVE, &device), GC_ERR_SUCCESS);
    PORT_HANDLE port = nullptr;
    ASSERT_EQ(p.DevGetPort(device, &port), GC_ERR_SUCCESS);
    size = sizeof text;
    ASSERT_EQ(p.GCGetPortURL(port, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "Local:Camera.xml;10000;400");
    EVENT_HANDLE remote = nullptr;
    ASSERT_EQ(p.GCRegisterEvent(port, EVENT_REMOTE_DEVICE, &remote), GC_ERR_SUCCESS);

    ASSERT_EQ(p.DevGetNumDataStreams(device, &count), GC_ERR_SUCCESS);
    ASSERT_GE(count, 1u);
    size = sizeof text;
    ASSERT_EQ(p.DevGetDataStreamID(device, 0, text, &size), GC_ERR_SUCCESS);
    DS_HANDLE stream = nullptr;
    ASSERT_EQ(p.DevOpenDataStream(device, text, &stream), GC_ERR_SUCCESS);
    void* parent = nullptr;
    ASSERT_EQ(p.DSGetParentDev(stream, &parent), GC_ERR_SUCCESS);
    EXPECT_EQ(parent, device);
    ASSERT_EQ(p.DevGetParentIF(device, &parent), GC_ERR_SUCCESS);
    EXPECT_EQ(parent, iface);
    ASSERT_EQ(p.IFGetParentTL(iface, &parent), GC_ERR_SUCCESS);
    EXPECT_EQ(parent, tl);
    // The device handle is valid but of the wrong kind, and that gives the general error, not
    // GC_ERR_INVALID_HANDLE.
    EXPECT_EQ(p.IFGetParentTL(device, &parent), GC_ERR_ERROR);  // not an interface

    // This memory belongs to the test and must outlive the revoking of its buffers below; the
    // later two buffers are allocated by the producer instead.
    std::vector<std::vector<uint8_t>> memory(3, std::vector<uint8_t>(1024));
    std::vector<BUFFER_HANDLE> buffers;
    for (auto& block : memory) {
        BUFFER_HANDLE buffer = nullptr;
        ASSERT_EQ(p.DSAnnounceBuffer(stream, block.data(), block.size(), nullptr, &buffer), GC_ERR_SUCCESS);
        buffers.push_back(buffer);
    }
    for (int i = 0; i < 2; ++i) {
        BUFFER_HANDLE buffer = nullptr;
        ASSERT_EQ(p.DSAllocAndAnnounceBuffer(stream, 1024, nullptr, &buffer), GC_ERR_SUCCESS);
        buffers.push_back(buffer);
    }
    // With all five buffers queued before the start, the first frames have somewhere to go.
    for (BUFFER_HANDLE buffer : buffers) ASSERT_EQ(p.DSQueueBuffer(stream, buffer), GC_ERR_SUCCESS);
    EVENT_HANDLE newBuffer = nullptr;
    ASSERT_EQ(p.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &newBuffer), GC_ERR_SUCCESS);
    ASSERT_EQ(p.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    // Twenty frames through five buffers can only arrive if each buffer is queued again at the end
    // of its round.
    for (int frame = 0; frame < 20; ++frame) {
        // The layout of a new-buffer record: the buffer handle, then the user pointer given when
        // the buffer was announced, here null.
        struct {
            BUFFER_HANDLE buffer;
            void* user;
        } record{};
        size = sizeof record;
        ASSERT_EQ(p.EventGetData(newBuffer, &record, &size, 1000), GC_ERR_SUCCESS) << LastErrorText(p);
        void* base = nullptr;
        size_t baseSize = sizeof base;
        ASSERT_EQ(p.DSGetBufferInfo(stream, record.buffer, BUFFER_INFO_BASE, nullptr, &base, &baseSize),
                  GC_ERR_SUCCESS);
        // Byte 1023 is the last of the frame. The announced vectors start out zeroed, so a nonzero
        // value there shows that the data reached the end.
        EXPECT_NE(static_cast<uint8_t*>(base)[1023], 0);
        // Starts at 7 so that the 0 below must come from the call; a null chunk array asks for the
        // count alone.
        size_t chunks = 7;
        ASSERT_EQ(p.DSGetBufferChunkData(stream, record.buffer, nullptr, &chunks), GC_ERR_SUCCESS);
        EXPECT_EQ(chunks, 0u);
        uint32_t parts = 0;
        ASSERT_EQ(p.DSGetNumBufferParts(stream, record.buffer, &parts), GC_ERR_SUCCESS);
        ASSERT_EQ(parts, 1u);
        size_t partType = 0, partTypeSize = sizeof partType;
        ASSERT_EQ(p.DSGetBufferPartInfo(stream, record.buffer, 0, BUFFER_PART_INFO_DATA_TYPE, nullptr, &partType,
                                        &partTypeSize),
                  GC_ERR_SUCCESS);
        EXPECT_EQ(partType, size_t(PART_DATATYPE_2D_IMAGE));
        // With one part, index 0 is the only valid one and index 1 lies just past the end.
        EXPECT_EQ(p.DSGetBufferPartInfo(stream, record.buffer, 1, BUFFER_PART_INFO_DATA_TYPE, nullptr, &partType,
                                        &partTypeSize),
                  GC_ERR_INVALID_INDEX);
        ASSERT_EQ(p.DSQueueBuffer(stream, record.buffer), GC_ERR_SUCCESS);
    }
    td::FireDeviceEvent("CAM1", 0x5000, 7, 0);
    // Delivery has to finish first, or the short wait below could run out before the event is
    // queued.
    td::WaitForEvents();
    uint8_t event[24];
    size = sizeof event;
    ASSERT_EQ(p.EventGetData(remote, event, &size, 100), GC_ERR_SUCCESS);
    // The event id opens the record in little-endian order, so 0x5000 appears as the bytes 00 and
    // 50.
    EXPECT_EQ(event[0], 0x00);
    EXPECT_EQ(event[1], 0x50);

    // Teardown runs from the inside out: stop the stream, empty both queues, revoke the buffers,
    // then close stream, device, interface and system.
    ASSERT_EQ(p.DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    ASSERT_EQ(p.GCUnregisterEvent(stream, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
    // Moving the input queue to the output queue and then discarding the output leaves no buffer
    // queued when the revoking starts.
    ASSERT_EQ(p.DSFlushQueue(stream, ACQ_QUEUE_INPUT_TO_OUTPUT), GC_ERR_SUCCESS);
    ASSERT_EQ(p.DSFlushQueue(stream, ACQ_QUEUE_OUTPUT_DISCARD), GC_ERR_SUCCESS);
    for (BUFFER_HANDLE buffer : buffers) ASSERT_EQ(p.DSRevokeBuffer(stream, buffer, nullptr, nullptr), GC_ERR_SUCCESS);
    ASSERT_EQ(p.DSClose(stream), GC_ERR_SUCCESS);
    ASSERT_EQ(p.GCUnregisterEvent(port, EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS);
    ASSERT_EQ(p.DevClose(device), GC_ERR_SUCCESS);
    ASSERT_EQ(p.IFClose(iface), GC_ERR_SUCCESS);
    ASSERT_EQ(p.TLClose(tl), GC_ERR_SUCCESS);
    ASSERT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
    // Nothing created in the double may survive the session; a skipped close or release would show
    // up as a count above zero.
    EXPECT_EQ(td::LiveObjects(), 0);
}

TEST_F(Consumer, NullStaleAndForeignHandles) {
    const Producer& p = *producer;
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE tl = nullptr;
    ASSERT_EQ(p.TLOpen(&tl), GC_ERR_SUCCESS);
    IF_HANDLE iface = nullptr;
    // The plain name is accepted as well as the GIGE:: form that TLGetInterfaceID returns, and no
    // list update has to come first.
    ASSERT_EQ(p.TLOpenInterface(tl, "Interface_GigEVision", &iface), GC_ERR_SUCCESS);
    ASSERT_EQ(p.IFUpdateDeviceList(iface, nullptr, 100), GC_ERR_SUCCESS);
    DEV_HANDLE device = nullptr;
    ASSERT_EQ(p.IFOpenDevice(iface, "CAM1", DEVICE_ACCESS_EXCLUSIVE, &device), GC_ERR_SUCCESS);
    DS_HANDLE stream = nullptr;
    ASSERT_EQ(p.DevOpenDataStream(device, "DS0", &stream), GC_ERR_SUCCESS);
    ASSERT_EQ(p.DevClose(device), GC_ERR_SUCCESS);  // closes the stream with it

    // Readable memory that the producer never handed out, standing for a pointer that is not a
    // handle at all.
    uint64_t foreign[16] = {};
    uint8_t buffer[64];
    size_t size = sizeof buffer;
    // Device and stream are stale here, because DevClose has already ended both.
    for (void* handle : {static_cast<void*>(nullptr), static_cast<void*>(foreign), device, stream}) {
        EXPECT_EQ(p.GCReadPort(handle, 0, buffer, &size), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(p.EventGetData(handle, buffer, &size, 0), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(p.TLClose(handle), GC_ERR_INVALID_HANDLE);
        // Interface, device and stream calls answer a bad handle with the general error, whereas
        // the port, event and TLClose calls above return GC_ERR_INVALID_HANDLE.
        EXPECT_EQ(p.IFClose(handle), GC_ERR_ERROR);
        EXPECT_EQ(p.DevClose(handle), GC_ERR_ERROR);
        EXPECT_EQ(p.DSClose(handle), GC_ERR_ERROR);
        // The text belongs to the latest failure, so this must stay directly after DSClose.
        EXPECT_EQ(LastErrorText(p), "Invalid Device Handle");
        uint32_t count = 0;
        EXPECT_EQ(p.DevGetNumDataStreams(handle, &count), GC_ERR_ERROR);
        EXPECT_EQ(p.DSStartAcquisition(handle, 0, 1), GC_ERR_ERROR);
    }
    // The interface is still open at this point; closing the system takes it along, as the live
    // count of 0 confirms.
    ASSERT_EQ(p.TLClose(tl), GC_ERR_SUCCESS);
    EXPECT_EQ(td::LiveObjects(), 0);
}

}  // namespace
