// Every info query of every module, command by command: an answer carries
// the standard's type and size and is written, a short buffer learns the
// size it needs, and a command the producer does not answer says so with the
// standard's code. A consumer written to the standard reads nothing stale.
#include "producer_fixture.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

using namespace producer_test;

namespace {

// One info function of one module, with its command as the first argument.
using Query = std::function<GC_ERROR(int32_t command, INFO_DATATYPE* type, void* buffer, size_t* size)>;
// The standard's type for each command a module knows; others are custom.
using Types = std::map<int32_t, INFO_DATATYPE>;

// The short names keep the tables below readable. S is also used by CheckEveryCommand to decide
// whether an answer must end in a zero byte.
constexpr INFO_DATATYPE S = INFO_DATATYPE_STRING, I32 = INFO_DATATYPE_INT32, U64 = INFO_DATATYPE_UINT64,
                        PTR = INFO_DATATYPE_PTR, B8 = INFO_DATATYPE_BOOL8, SZ = INFO_DATATYPE_SIZET,
                        BUF = INFO_DATATYPE_BUFFER, U32 = INFO_DATATYPE_UINT32;

// The keys are raw command numbers. A command missing from a table still goes through every size
// and write check; only its type and width are not compared. GCGetInfo and TLGetInfo share this
// table.
const Types kTLTypes = {{0, S}, {1, S}, {2, S}, {3, S}, {4, S}, {5, S}, {6, S}, {7, S}, {8, I32}, {9, U32}, {10, U32}};
const Types kInterfaceTypes = {{0, S}, {1, S}, {2, S}};
const Types kDeviceTypes = {{0, S}, {1, S}, {2, S}, {3, S}, {4, S}, {5, I32}, {6, S}, {7, S}, {8, S}, {9, U64}};
const Types kStreamTypes = {{0, S},  {1, U64}, {2, U64}, {3, SZ}, {4, SZ},  {5, SZ},  {6, U64},
                            {7, SZ}, {8, B8},  {9, B8},  {10, S}, {11, SZ}, {12, SZ}, {13, SZ}};
// The keys run from 0 to 30 without a gap, so a wrong type on one of these commands is caught as
// soon as the buffer answers it.
const Types kBufferTypes = {{0, PTR}, {1, SZ},  {2, PTR}, {3, U64}, {4, B8},  {5, B8},  {6, B8},  {7, B8},
                            {8, S},   {9, SZ},  {10, SZ}, {11, SZ}, {12, SZ}, {13, SZ}, {14, SZ}, {15, SZ},
                            {16, U64}, {17, B8}, {18, SZ}, {19, SZ}, {20, U64}, {21, U64}, {22, SZ}, {23, SZ},
                            {24, U64}, {25, S},  {26, I32}, {27, SZ}, {28, U64}, {29, B8}, {30, B8}};
const Types kPartTypes = {{0, PTR}, {1, SZ}, {2, SZ}, {3, U64}, {4, U64}, {5, SZ},
                          {6, SZ},  {7, SZ}, {8, SZ}, {9, SZ},  {10, U64}, {11, SZ}};
const Types kPortTypes = {{0, S},  {1, S},  {2, S},  {3, S},  {4, S}, {5, B8}, {6, B8},
                          {7, B8}, {8, B8}, {9, B8}, {10, B8}, {11, S}, {12, S}};
const Types kUrlTypes = {{0, S}, {1, I32}, {2, I32}, {3, I32}, {4, I32}, {5, I32},
                         {6, BUF}, {7, U64}, {8, U64}, {9, I32}, {10, S}};
const Types kEventTypes = {{0, I32}, {1, SZ}, {2, U64}, {3, SZ}, {4, SZ}};

// Gives the fixed byte width of a type, or 0 when the length depends on the answer, as with texts
// and raw buffers; the caller then skips the width check. The 8 for pointers and size_t holds on
// 64-bit builds only.
size_t WidthOf(INFO_DATATYPE type) {
    switch (type) {
    case INFO_DATATYPE_BOOL8: return 1;
    case INFO_DATATYPE_INT32:
    case INFO_DATATYPE_UINT32: return 4;
    case INFO_DATATYPE_INT64:
    case INFO_DATATYPE_UINT64:
    case INFO_DATATYPE_PTR:
    case INFO_DATATYPE_SIZET: return 8;
    default: return 0;  // as long as the answer
    }
}

// Runs every command from 0 to 40 and from 1000 to 1010 through the checks.
void CheckEveryCommand(const char* module, const Query& query, const Types& types) {
    // The fill byte for buffers. It must differ from the zero that ends a text, or a stray
    // terminator written past the answer would go unseen.
    constexpr uint8_t kUntouched = 0xA5;
    std::vector<int32_t> commands;
    for (int32_t c = 0; c <= 40; ++c) commands.push_back(c);
    for (int32_t c = 1000; c <= 1010; ++c) commands.push_back(c);
    for (int32_t command : commands) {
        SCOPED_TRACE(std::string(module) + " command " + std::to_string(command));
        // The start value -1 matches no type in the tables, so a query that succeeds without
        // setting the type fails the comparison for a known command.
        INFO_DATATYPE type = -1;
        size_t needed = 0;
        // The first call passes no buffer and asks only for type and size. Its result and size are
        // the reference for the calls that follow.
        const GC_ERROR asked = query(command, &type, nullptr, &needed);
        if (asked != GC_ERR_SUCCESS) {
            EXPECT_TRUE(asked == GC_ERR_NOT_IMPLEMENTED || asked == GC_ERR_NOT_AVAILABLE) << asked;
            // Asked with room, the command fails the same way and writes nothing.
            std::vector<uint8_t> room(512, kUntouched);
            // The size goes in as the full 512 bytes, so a refusal here cannot be blamed on a
            // short buffer.
            size_t size = room.size();
            EXPECT_EQ(query(command, &type, room.data(), &size), asked);
            EXPECT_EQ(std::count(room.begin(), room.end(), kUntouched), ptrdiff_t(room.size()));
            continue;
        }
        // Both bounds must hold before the size is used. With 0, the later needed - 1 would wrap
        // around and index outside the buffer. A failed ASSERT leaves this function, so the
        // remaining commands of that module are skipped while the calling test goes on.
        ASSERT_GT(needed, 0u);
        ASSERT_LE(needed, 4096u);
        if (auto known = types.find(command); known != types.end()) {
            EXPECT_EQ(type, known->second);
            // A width of 0 skips the check, so the length of a text is free, while an INT32 must
            // need 4 bytes exactly.
            if (size_t width = WidthOf(known->second)) {
                EXPECT_EQ(needed, width);
            }
        }
        // The answer is written and its size reported.
        std::vector<uint8_t> room(needed + 16, kUntouched);
        // The call is offered 16 bytes more than it needs, so the size must be lowered to the true
        // length. An 8-byte pointer, for example, goes in with 24 and must come back as 8.
        size_t size = room.size();
        INFO_DATATYPE written = -1;
        ASSERT_EQ(query(command, &written, room.data(), &size), GC_ERR_SUCCESS);
        EXPECT_EQ(written, type);
        EXPECT_EQ(size, needed);
        EXPECT_EQ(room[needed], kUntouched);  // nothing beyond the answer
        // This goes by the type reported, not by the table, so texts from custom commands such as
        // 1000 are checked too.
        if (type == S) {
            EXPECT_EQ(room[needed - 1], 0);  // a terminated text
        }
        // One byte short: the buffer-too-small code and the size needed.
        size = needed - 1;
        EXPECT_EQ(query(command, &written, room.data(), &size), GC_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(size, needed);
    }
}

// Brings up one handle of each module, from the interface down to a buffer that has been filled
// once, so that the queries meet modules in use. A fatal failure in SetUp keeps the test body from
// running, so the tests can use the handles unchecked.
class InfoQueries : public ProducerTest {
protected:
    void SetUp() override {
        ProducerTest::SetUp();
        // The frame size is set before the device is opened and equals the 256 bytes announced
        // below, so one frame fits the buffer exactly.
        td::Edit([](td::Scenario& s) { s.interfaces[0].devices[2].stream.frameSize = 256; });
        iface = OpenInterface();
        device = OpenDevice(iface, "A1");
        ASSERT_EQ(DevGetPort(device, &port), GC_ERR_SUCCESS);
        ASSERT_EQ(DevOpenDataStream(device, "DS0", &stream), GC_ERR_SUCCESS);
        // The event is registered before acquisition starts, so that it is there when the buffer
        // is delivered.
        ASSERT_EQ(GCRegisterEvent(stream, EVENT_NEW_BUFFER, &newBuffer), GC_ERR_SUCCESS);
        // One buffer delivered, so that it describes an image.
        ASSERT_EQ(DSAllocAndAnnounceBuffer(stream, 256, nullptr, &buffer), GC_ERR_SUCCESS);
        ASSERT_EQ(DSQueueBuffer(stream, buffer), GC_ERR_SUCCESS);
        // One frame is asked for and one buffer is queued, so a single delivery ends the run.
        ASSERT_EQ(DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, 1), GC_ERR_SUCCESS);
        size_t size = sizeof record;
        // Waits up to 5000 ms for the delivery. The record stays in the fixture because a test
        // later hands it to EventGetDataInfo.
        ASSERT_EQ(EventGetData(newBuffer, record, &size, 5000), GC_ERR_SUCCESS);
        // The buffer is not queued again, so it goes on describing the delivered image while the
        // tests query it.
        ASSERT_EQ(DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    }

    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    PORT_HANDLE port = nullptr;
    DS_HANDLE stream = nullptr;
    EVENT_HANDLE newBuffer = nullptr;
    BUFFER_HANDLE buffer = nullptr;
    // Room for the two pointers of a new buffer record, the buffer handle and the user pointer.
    void* record[2] = {};
};

// Each lambda binds the handles and names that one info function needs, which leaves the four
// arguments CheckEveryCommand varies. GCGetInfo takes no handle and so captures nothing.
TEST_F(InfoQueries, ModulesAnswerWithTheStandardsTypesAndCodes) {
    CheckEveryCommand("GCGetInfo", [](int32_t c, auto* t, void* b, size_t* s) { return GCGetInfo(c, t, b, s); },
                      kTLTypes);
    CheckEveryCommand("TLGetInfo", [&](int32_t c, auto* t, void* b, size_t* s) { return TLGetInfo(tl, c, t, b, s); },
                      kTLTypes);
    CheckEveryCommand(
        "TLGetInterfaceInfo",
        [&](int32_t c, auto* t, void* b, size_t* s) {
            return TLGetInterfaceInfo(tl, "GIGE::Interface_GigEVision", c, t, b, s);
        },
        kInterfaceTypes);
    CheckEveryCommand("IFGetInfo", [&](int32_t c, auto* t, void* b, size_t* s) { return IFGetInfo(iface, c, t, b, s); },
                      kInterfaceTypes);
    // A10 is listed but not opened by the fixture, while DevGetInfo below asks the open A1. A
    // command that is only known once a device is open may therefore answer NOT_AVAILABLE here,
    // which the checks accept.
    CheckEveryCommand(
        "IFGetDeviceInfo",
        [&](int32_t c, auto* t, void* b, size_t* s) { return IFGetDeviceInfo(iface, "A10", c, t, b, s); },
        kDeviceTypes);
    CheckEveryCommand("DevGetInfo",
                      [&](int32_t c, auto* t, void* b, size_t* s) { return DevGetInfo(device, c, t, b, s); },
                      kDeviceTypes);
    CheckEveryCommand("DSGetInfo", [&](int32_t c, auto* t, void* b, size_t* s) { return DSGetInfo(stream, c, t, b, s); },
                      kStreamTypes);
    CheckEveryCommand(
        "DSGetBufferInfo",
        [&](int32_t c, auto* t, void* b, size_t* s) { return DSGetBufferInfo(stream, buffer, c, t, b, s); },
        kBufferTypes);
    // Part 0 of the buffer delivered in SetUp.
    CheckEveryCommand(
        "DSGetBufferPartInfo",
        [&](int32_t c, auto* t, void* b, size_t* s) { return DSGetBufferPartInfo(stream, buffer, 0, c, t, b, s); },
        kPartTypes);
}

TEST_F(InfoQueries, PortsUrlsAndEventsAnswerWithTheStandardsTypesAndCodes) {
    // The device and its remote port are separate entries, since the producer's device module and
    // the camera behind it each have a port of their own.
    const std::pair<const char*, void*> ports[] = {{"system", tl},     {"interface", iface}, {"device", device},
                                                   {"remote", port},   {"stream", stream},   {"buffer", buffer}};
    for (auto [name, handle] : ports) {
        CheckEveryCommand(name, [&](int32_t c, auto* t, void* b, size_t* s) { return GCGetPortInfo(handle, c, t, b, s); },
                          kPortTypes);
        // URL index 0 is the first description each port offers.
        CheckEveryCommand(
            name, [&](int32_t c, auto* t, void* b, size_t* s) { return GCGetPortURLInfo(handle, 0, c, t, b, s); },
            kUrlTypes);
    }

    // The remote device event is registered twice, once on the remote port and once on the device
    // handle, and both registrations must succeed side by side.
    EVENT_HANDLE streamError = nullptr, deviceError = nullptr, remote = nullptr, deviceRemote = nullptr;
    ASSERT_EQ(GCRegisterEvent(stream, EVENT_ERROR, &streamError), GC_ERR_SUCCESS);
    ASSERT_EQ(GCRegisterEvent(device, EVENT_ERROR, &deviceError), GC_ERR_SUCCESS);
    ASSERT_EQ(GCRegisterEvent(port, EVENT_REMOTE_DEVICE, &remote), GC_ERR_SUCCESS);
    ASSERT_EQ(GCRegisterEvent(device, EVENT_REMOTE_DEVICE, &deviceRemote), GC_ERR_SUCCESS);
    const std::pair<const char*, EVENT_HANDLE> events[] = {{"new buffer", newBuffer},
                                                           {"stream error", streamError},
                                                           {"device error", deviceError},
                                                           {"remote device", remote},
                                                           {"device's remote device", deviceRemote}};
    // EventGetInfo describes the event object itself, so the four events registered just above can
    // be asked before anything has fired.
    for (auto [name, event] : events)
        CheckEveryCommand(name, [&](int32_t c, auto* t, void* b, size_t* s) { return EventGetInfo(event, c, t, b, s); },
                          kEventTypes);

    // The data infos of each kind's own record.
    CheckEveryCommand(
        "new buffer data",
        [&](int32_t c, auto* t, void* b, size_t* s) {
            return EventGetDataInfo(newBuffer, record, sizeof record, c, t, b, s);
        },
        {{EVENT_DATA_ID, PTR}, {EVENT_DATA_VALUE, PTR}});
    // The event is fired only after deviceRemote was registered on A1 above, and the helper's wait
    // comes before the fetch.
    td::FireDeviceEvent("A1", 0x9002, 7, 0);
    td::WaitForEvents();
    uint8_t remoteRecord[24];
    size_t size = sizeof remoteRecord;
    ASSERT_EQ(EventGetData(deviceRemote, remoteRecord, &size, 5000), GC_ERR_SUCCESS);
    // The ID is expected as text and NUMID as the same event's number, so one record must answer
    // in both forms.
    CheckEveryCommand(
        "remote device data",
        [&](int32_t c, auto* t, void* b, size_t* s) {
            return EventGetDataInfo(deviceRemote, remoteRecord, sizeof remoteRecord, c, t, b, s);
        },
        {{EVENT_DATA_ID, S}, {EVENT_DATA_VALUE, BUF}, {EVENT_DATA_NUMID, U64}});
    // No error is raised in this test, so the remote device record only stands in as bytes. The
    // empty table expects no particular type, yet any command that is answered must still keep the
    // size rules.
    CheckEveryCommand(
        "error data",
        [&](int32_t c, auto* t, void* b, size_t* s) {
            return EventGetDataInfo(streamError, remoteRecord, sizeof remoteRecord, c, t, b, s);
        },
        {});
    // Each registration is removed on the handle it was made with; removing the one on the port
    // must leave the one on the device in place.
    EXPECT_EQ(GCUnregisterEvent(port, EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS);
    EXPECT_EQ(GCUnregisterEvent(device, EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS);
}

}  // namespace
