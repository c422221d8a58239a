// The device module, its remote device port and the event objects.
#include "event_device.h"
#include "producer_fixture.h"
#include "waiting_thread.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

using namespace producer_test;

namespace {

// Exercises an open device, its remote port and their events through the GenTL calls, except for
// one test that drives the event class directly. The fixture opens an interface, camera A1 and its
// port in that order before each test. Tests then change the scripted camera with td::Edit, or
// inject camera events with td::FireDeviceEvent and wait for their delivery before looking at the
// queues. Much of what they pin down is how the device handle and the port handle differ in error
// codes, time-outs and event data.
class DeviceModule : public ProducerTest {
protected:
    void SetUp() override {
        ProducerTest::SetUp();
        iface = OpenInterface();
        device = OpenDevice(iface, "A1");
        ASSERT_EQ(DevGetPort(device, &port), GC_ERR_SUCCESS);
    }
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    PORT_HANDLE port = nullptr;
};

TEST_F(DeviceModule, DeviceInformationComesFromItsOwnCopy) {
    // Written down before the rename below. The display name joins model and serial number, so it
    // would change if the device looked the model up again.
    const std::pair<DEVICE_INFO_CMD, const char*> texts[] = {
        {DEVICE_INFO_ID, "A1"}, {DEVICE_INFO_VENDOR, "OMBRIX"}, {DEVICE_INFO_DISPLAYNAME, "Model-A1 (snA1 )"},
        {DEVICE_INFO_USER_DEFINED_NAME, "userA1"}, {DEVICE_INFO_VERSION, "vA1"}};
    // Index 2 is camera A1, the one the fixture opened. Even the list update that follows must not
    // alter what the open device reports.
    td::Edit([](td::Scenario& s) { s.interfaces[0].devices[2].texts[pelorn::kItemModel] = "Renamed"; });
    ASSERT_EQ(IFUpdateDeviceList(iface, nullptr, 100), GC_ERR_SUCCESS);
    for (auto [command, expected] : texts) {
        char text[64];
        size_t size = sizeof text;
        EXPECT_EQ(DevGetInfo(device, command, nullptr, text, &size), GC_ERR_SUCCESS);
        EXPECT_STREQ(text, expected);
    }
    int32_t status = 0;
    size_t size = 4;
    EXPECT_EQ(DevGetInfo(device, DEVICE_INFO_ACCESS_STATUS, nullptr, &status, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(status, 1);
    char text[64];
    size = sizeof text;
    // Command 1000 is unknown: the device handle refuses it, while the interface's query for the
    // same camera, at the end of this test, returns success.
    EXPECT_EQ(DevGetInfo(device, 1000, nullptr, text, &size), GC_ERR_NOT_IMPLEMENTED);
    uint64_t frequency = 0;
    size = sizeof frequency;
    // The double's cameras do not tell the frequency of their timestamps.
    EXPECT_EQ(DevGetInfo(device, DEVICE_INFO_TIMESTAMP_FREQUENCY, nullptr, &frequency, &size), GC_ERR_NOT_AVAILABLE);
    size = sizeof text;
    EXPECT_EQ(IFGetDeviceInfo(iface, "A1", 1000, nullptr, text, &size), GC_ERR_SUCCESS);
}

TEST_F(DeviceModule, StreamIdsAndCount) {
    char id[16];
    size_t size = 0;
    // A null buffer asks for the needed size: three characters of DS0 and the terminating zero
    // make 4.
    EXPECT_EQ(DevGetDataStreamID(device, 0, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 4u);
    size = sizeof id;
    EXPECT_EQ(DevGetDataStreamID(device, 0, id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "DS0");
    // The camera has one stream, so index 1 is already out of range.
    EXPECT_EQ(DevGetDataStreamID(device, 1, id, &size), GC_ERR_ERROR);
    uint32_t count = 0;
    EXPECT_EQ(DevGetNumDataStreams(device, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    // The count follows the edit without reopening the device, so it is not a value remembered
    // from the opening.
    td::Edit([](td::Scenario& s) { s.interfaces[0].devices[2].numStreams = 2; });
    EXPECT_EQ(DevGetNumDataStreams(device, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 2u);

    DS_HANDLE first = nullptr, again = nullptr, other = nullptr;
    ASSERT_EQ(DevOpenDataStream(device, "DS0", &first), GC_ERR_SUCCESS);
    // Opening a stream that is already open returns the same handle, and the single DSClose below
    // is enough for both opens.
    ASSERT_EQ(DevOpenDataStream(device, "DS0", &again), GC_ERR_SUCCESS);
    EXPECT_EQ(first, again);
    // Streams opened out of order still leave the device's list when closed.
    ASSERT_EQ(DevOpenDataStream(device, "DS1", &other), GC_ERR_SUCCESS);
    EXPECT_EQ(DSClose(first), GC_ERR_SUCCESS);
    EXPECT_EQ(DSClose(other), GC_ERR_SUCCESS);
    // A closed handle is no longer known, so closing it twice fails instead of touching the freed
    // stream.
    EXPECT_EQ(DSClose(other), GC_ERR_ERROR);
    // DS0 was closed above, so this open has to go to the library again and meets the scripted
    // failure; an open stream would simply have been returned.
    td::Edit([](td::Scenario& s) { s.interfaces[0].devices[2].stream.openResult = -1; });
    EXPECT_GENTL_ERROR(DevOpenDataStream(device, "DS0", &first), GC_ERR_ERROR, "Unable to open Stream");
}

TEST_F(DeviceModule, DeviceModulePortAndEvents) {
    size_t size = 0;
    // The device handle accepts a null buffer as a size query, which the remote port refuses.
    ASSERT_EQ(GCGetPortURL(device, nullptr, &size), GC_ERR_SUCCESS);
    char url[64];
    ASSERT_LT(size, sizeof url);
    ASSERT_EQ(GCGetPortURL(device, url, &size), GC_ERR_SUCCESS);
    unsigned address = 0, length = 0;
    ASSERT_EQ(std::sscanf(url, "Local:TLDevRegs.xml;%x;%x", &address, &length), 2);
    EXPECT_EQ(address, 0x500u);
    // Ten bytes cannot hold the URL. This handle answers with the general error, the remote port
    // with GC_ERR_INVALID_BUFFER.
    size = 10;
    EXPECT_EQ(GCGetPortURL(device, url, &size), GC_ERR_ERROR);
    char text[32];
    size = sizeof text;
    EXPECT_EQ(GCGetPortInfo(device, PORT_INFO_ID, nullptr, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "TLDEV::A1");

    EVENT_HANDLE error = nullptr, again = nullptr, remote = nullptr;
    // The number in the message is the value of EVENT_MODULE.
    EXPECT_GENTL_ERROR(GCRegisterEvent(device, EVENT_MODULE, &remote), GC_ERR_ERROR, "Event ID 5 not implemented");
    ASSERT_EQ(GCRegisterEvent(device, EVENT_ERROR, &error), GC_ERR_SUCCESS);
    // Registering twice is no error and yields the existing event, so one unregister is enough.
    ASSERT_EQ(GCRegisterEvent(device, EVENT_ERROR, &again), GC_ERR_SUCCESS);
    EXPECT_EQ(error, again);
    // The error event stays empty: a wait ends with a time-out and nothing copied.
    uint8_t buffer[24] = {};
    size = sizeof buffer;
    EXPECT_EQ(EventGetData(error, buffer, &size, 10), GC_ERR_TIMEOUT);
    EXPECT_EQ(size, sizeof buffer);
    // Preset to 7, so that the 0 below is known to have been written by the call.
    size_t queued = 7;
    size = sizeof queued;
    EXPECT_EQ(EventGetInfo(error, EVENT_NUM_IN_QUEUE, nullptr, &queued, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(queued, 0u);
    // Killing succeeds with nobody waiting, and the event can still be unregistered afterwards.
    EXPECT_EQ(EventKill(error), GC_ERR_SUCCESS);
    EXPECT_EQ(GCUnregisterEvent(device, EVENT_ERROR), GC_ERR_SUCCESS);
    // Each module offers its own set of events: the system has no error event and the interface no
    // new-buffer event.
    EXPECT_EQ(GCRegisterEvent(tl, EVENT_ERROR, &remote), GC_ERR_ERROR);
    EXPECT_EQ(GCRegisterEvent(iface, EVENT_NEW_BUFFER, &remote), GC_ERR_ERROR);
}

TEST_F(DeviceModule, RemotePortReachesTheCameraForEveryAddress) {
    uint32_t value = 1;
    size_t size = 4;
    ASSERT_EQ(GCWritePort(port, 0x1000002C, &value, &size), GC_ERR_SUCCESS);
    // Peeking into the double proves that the write arrived at the camera, not in a register map
    // of the producer.
    EXPECT_EQ(td::PeekDevice("A1", 0x1000002C), 1u);
    EXPECT_GENTL_ERROR(GCReadPort(port, 0x20, nullptr, &size), GC_ERR_INVALID_BUFFER, "Invalid buffer");
    td::PokeDevice("A1", 0x20, 0xCAFE);
    ASSERT_EQ(GCReadPort(port, 0x20, &value, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 0xCAFEu);

    struct Case {
        int32_t result;
        GC_ERROR code;
        const char* readText;
    };
    // Results of the library mapped to GenTL codes and texts. The last two rows, -1020 and the
    // positive 4, have no entry of their own and end in the same general error; -1001 shares that
    // code but keeps its own text.
    const Case cases[] = {
        {-1015, GC_ERR_INVALID_ADDRESS, "Invalid Address"},
        {-1014, GC_ERR_NOT_AVAILABLE, "Port is not available"},
        {-1010, GC_ERR_IO, "Read register 0x20 is failed."},
        {-1009, GC_ERR_INVALID_PARAMETER, "Invalid parameter"},
        {-1005, GC_ERR_ACCESS_DENIED, "Register 0x20 is not readable."},
        {-1001, GC_ERR_ERROR, "Unspecified runtime error."},
        {-1020, GC_ERR_ERROR, "Unspecified error."},
        {4, GC_ERR_ERROR, "Unspecified error."},
    };
    // Each row changes only the scripted result, so the same read of 0x20 shows the whole mapping.
    for (const Case& c : cases) {
        td::Edit([&](td::Scenario& s) { s.interfaces[0].devices[2].registerResult = c.result; });
        EXPECT_GENTL_ERROR(GCReadPort(port, 0x20, &value, &size), c.code, c.readText);
    }
    // One row is enough to show that writing translates the library's results as well.
    td::Edit([](td::Scenario& s) { s.interfaces[0].devices[2].registerResult = -1015; });
    EXPECT_GENTL_ERROR(GCWritePort(port, 0x20, &value, &size), GC_ERR_INVALID_ADDRESS, "Invalid Address");
}

TEST_F(DeviceModule, RemotePortUrlAndInformation) {
    size_t size = 64;
    // No size query here: a null buffer is an error even though the size given would be enough.
    EXPECT_GENTL_ERROR(GCGetPortURL(port, nullptr, &size), GC_ERR_INVALID_BUFFER, "Invalid buffer");
    char url[64];
    ASSERT_EQ(GCGetPortURL(port, url, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(url, "Local:Camera.xml;10000;2000");
    // Too small a size gives the same code as a null buffer, so only the text tells the two apart.
    size = 4;
    EXPECT_GENTL_ERROR(GCGetPortURL(port, url, &size), GC_ERR_INVALID_BUFFER, "Buffer too small");
    size = sizeof url;
    EXPECT_EQ(GCGetPortURLInfo(port, 0, URL_INFO_URL, nullptr, url, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(url, "Local:Camera.xml;10000;2000");
    // The port has a single URL, so index 1 is refused.
    EXPECT_EQ(GCGetPortURLInfo(port, 1, URL_INFO_URL, nullptr, url, &size), GC_ERR_INVALID_PARAMETER);

    const std::pair<PORT_INFO_CMD, const char*> texts[] = {
        {PORT_INFO_ID, "A1"}, {PORT_INFO_MODULE, "Device"}, {PORT_INFO_VERSION, "1.2"}, {PORT_INFO_PORTNAME, "Device"}};
    for (auto [command, expected] : texts) {
        char text[64];
        size = sizeof text;
        EXPECT_EQ(GCGetPortInfo(port, command, nullptr, text, &size), GC_ERR_SUCCESS);
        EXPECT_STREQ(text, expected);
    }
    size = sizeof url;
    EXPECT_GENTL_ERROR(GCGetPortInfo(port, 13, nullptr, url, &size), GC_ERR_NOT_IMPLEMENTED,
                       "Invalid port info command 13");
    EVENT_HANDLE event = nullptr;
    // The port answers an unsupported event with GC_ERR_INVALID_PARAMETER, where the device handle
    // returns GC_ERR_ERROR.
    EXPECT_GENTL_ERROR(GCRegisterEvent(port, EVENT_ERROR, &event), GC_ERR_INVALID_PARAMETER,
                       "Event ID 0 not implemented");
}

TEST_F(DeviceModule, RemoteDeviceEventRecord) {
    EVENT_HANDLE event = nullptr, again = nullptr;
    ASSERT_EQ(GCRegisterEvent(port, EVENT_REMOTE_DEVICE, &event), GC_ERR_SUCCESS);
    ASSERT_EQ(GCRegisterEvent(port, EVENT_REMOTE_DEVICE, &again), GC_ERR_SUCCESS);
    EXPECT_EQ(event, again);
    // The last two arguments are the low and high halves of the data: 1 and 2 become
    // 0x0000000200000001 below.
    td::FireDeviceEvent("A1", 0x5000, 1, 2);
    td::FireDeviceEvent("A1", 4, 3, 0);
    td::WaitForEvents();

    uint8_t record[32];
    // Filling with 0xEE makes every byte that the call leaves alone recognisable.
    std::memset(record, 0xEE, sizeof record);
    // A size of 0 counts as a question: the call succeeds, reports 5 and leaves the entry in the
    // queue. That 5 is also the smallest size accepted, which is why 4 fails next.
    size_t size = 0;
    ASSERT_EQ(EventGetData(event, record, &size, 100), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 5u);
    size = 4;
    EXPECT_EQ(EventGetData(event, record, &size, 100), GC_ERR_ERROR);  // below the need; the entry stays
    size = 24;
    EXPECT_EQ(EventGetData(event, nullptr, &size, 100), GC_ERR_ERROR);  // no buffer; the entry stays
    size = 24;
    ASSERT_EQ(EventGetData(event, record, &size, 100), GC_ERR_SUCCESS);
    // The reported size is one more than the 24 bytes copied; byte 24 still holds its 0xEE, so
    // nothing was written there.
    EXPECT_EQ(size, 25u);
    uint32_t id, second;
    uint64_t data;
    // Record layout: the id in bytes 0 to 3, zeros in 4 to 7, the data in 8 to 15. Copying with
    // memcpy avoids reading through misaligned pointers.
    std::memcpy(&id, record, 4);
    std::memcpy(&second, record + 4, 4);
    std::memcpy(&data, record + 8, 8);
    EXPECT_EQ(id, 0x5000u);
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(data, 0x0000000200000001ull);
    EXPECT_EQ(record[24], 0xEE);

    // A caller's size below the record is not written past.
    std::memset(record, 0xEE, sizeof record);
    // Eight bytes cover the id and the zeros. The entry read is the second one fired, id 4, so the
    // full read above removed the first.
    size = 8;
    ASSERT_EQ(EventGetData(event, record, &size, 100), GC_ERR_SUCCESS);
    std::memcpy(&id, record, 4);
    EXPECT_EQ(id, 4u);
    EXPECT_EQ(record[8], 0xEE);

    // Nothing queued: success after the time-out, the buffer and size untouched.
    std::memset(record, 0xEE, sizeof record);
    size = 24;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(EventGetData(event, record, &size, 100), GC_ERR_SUCCESS);
    // The wait asks for 100 ms; the limit of 95 leaves a little room for timer rounding while
    // still showing that the call did wait.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));
    EXPECT_EQ(size, 24u);
    EXPECT_EQ(record[0], 0xEE);
}

TEST_F(DeviceModule, RemoteDeviceEventInformation) {
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(GCRegisterEvent(port, EVENT_REMOTE_DEVICE, &event), GC_ERR_SUCCESS);
    td::FireDeviceEvent("A1", 0x5000, 1, 2);
    td::WaitForEvents();
    // Unregistering does not end the handle: the entry already queued can still be counted,
    // inspected and flushed through it below.
    ASSERT_EQ(GCUnregisterEvent(port, EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS);
    EXPECT_TRUE(td::WasCalled("SetDeviceEventCallback(null)"));
    // Unregistered: not even counted, since the library no longer calls back.
    td::FireDeviceEvent("A1", 0x5000, 1, 2);
    td::WaitForEvents();

    int64_t value = -1;
    size_t size = 8;
    INFO_DATATYPE type = 0;
    ASSERT_EQ(EventGetInfo(event, EVENT_NUM_FIRED, &type, &value, &size), GC_ERR_SUCCESS);
    // One, although two events were fired, because the second came after the callback had been
    // removed.
    EXPECT_EQ(value, 1);
    EXPECT_EQ(type, INFO_DATATYPE_UINT64);
    EXPECT_EQ(EventGetInfo(event, EVENT_NUM_IN_QUEUE, &type, &value, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(EventGetInfo(event, EVENT_SIZE_MAX, &type, &value, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 24);
    EXPECT_EQ(type, INFO_DATATYPE_SIZET);
    // Four bytes are too few for the 64-bit answer; the call fails but still writes back the 8 it
    // needs.
    size = 4;
    EXPECT_EQ(EventGetInfo(event, EVENT_NUM_IN_QUEUE, &type, &value, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 8u);
    size = 0;
    EXPECT_EQ(EventGetInfo(event, EVENT_NUM_IN_QUEUE, &type, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 8u);

    // The port's form: the event id as INT32, which our consumers read.
    uint8_t data[24] = {0x00, 0x50};
    int32_t id = 0;
    size = 4;
    // The record must be given whole: 16 of its 24 bytes are refused before the command matters.
    EXPECT_EQ(EventGetDataInfo(event, data, 16, EVENT_DATA_ID, &type, &id, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(EventGetDataInfo(event, data, 24, 77, &type, &id, &size), GC_ERR_NOT_IMPLEMENTED);
    ASSERT_EQ(EventGetDataInfo(event, data, 24, EVENT_DATA_ID, &type, &id, &size), GC_ERR_SUCCESS);
    // The bytes 00 50 00 00 read as a little-endian number give 0x5000.
    EXPECT_EQ(id, 0x5000);

    // The entry fired at the start was never fetched, so the flush takes the count from 1 to 0.
    ASSERT_EQ(EventFlush(event), GC_ERR_SUCCESS);
    size = 8;
    EXPECT_EQ(EventGetInfo(event, EVENT_NUM_IN_QUEUE, &type, &value, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 0);
}

// A standard consumer registers the remote-device event on the device handle:
// a time-out is a time-out, and the data infos are the standard's.
TEST_F(DeviceModule, RemoteDeviceEventOnTheDeviceHandle) {
    // Two separate events on one camera: each has its own queue, so fetching from one leaves the
    // other's entry in place.
    EVENT_HANDLE event = nullptr, portEvent = nullptr;
    ASSERT_EQ(GCRegisterEvent(device, EVENT_REMOTE_DEVICE, &event), GC_ERR_SUCCESS);
    ASSERT_EQ(GCRegisterEvent(port, EVENT_REMOTE_DEVICE, &portEvent), GC_ERR_SUCCESS);
    uint8_t record[24];
    size_t size = sizeof record;
    // With nothing queued, the device form reports GC_ERR_TIMEOUT, where the port form returns
    // success.
    EXPECT_EQ(EventGetData(event, record, &size, 0), GC_ERR_TIMEOUT);
    td::FireDeviceEvent("A1", 0x9002, 7, 0);
    td::WaitForEvents();
    size = sizeof record;
    ASSERT_EQ(EventGetData(event, record, &size, 1000), GC_ERR_SUCCESS);
    size = sizeof record;
    ASSERT_EQ(EventGetData(portEvent, record, &size, 1000), GC_ERR_SUCCESS);  // both forms see it

    INFO_DATATYPE type = 0;
    // A size of 0 with no buffer asks how long the id text is; the same size variable then serves
    // as the capacity.
    size = 0;
    ASSERT_EQ(EventGetDataInfo(event, record, sizeof record, EVENT_DATA_ID, &type, nullptr, &size), GC_ERR_SUCCESS);
    char id[16];
    ASSERT_LE(size, sizeof id);
    ASSERT_EQ(EventGetDataInfo(event, record, sizeof record, EVENT_DATA_ID, &type, id, &size), GC_ERR_SUCCESS);
    // The id is given as hexadecimal digits without a prefix: 0x9002 becomes 9002.
    EXPECT_STREQ(id, "9002");
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    uint64_t value = 0;
    size = sizeof value;
    ASSERT_EQ(EventGetDataInfo(event, record, sizeof record, EVENT_DATA_VALUE, &type, &value, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_BUFFER);
    // The value is the data part alone, without id or padding: low half 7 and high half 0 make 7.
    EXPECT_EQ(value, 7u);
    // Unregistering one form keeps the other's events coming.
    ASSERT_EQ(GCUnregisterEvent(device, EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS);
    // Both forms share one library callback, so it may only be removed when the second of them is
    // unregistered.
    EXPECT_FALSE(td::WasCalled("SetDeviceEventCallback(null)"));
    ASSERT_EQ(GCUnregisterEvent(port, EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS);
    EXPECT_TRUE(td::WasCalled("SetDeviceEventCallback(null)"));
}

// What a wait without end on the event returns once `end` ran while it waited.
GC_ERROR WaitEndedBy(EVENT_HANDLE event, const std::function<void()>& end) {
    // Starts as 0, which is success, so an expected GC_ERR_ABORT can only come from the finished
    // wait. It is read after Join, when the other thread no longer writes to it.
    GC_ERROR result = 0;
    WaitingThread waiter([&](std::atomic<bool>& ready) {
        uint8_t record[24];
        size_t size = sizeof record;
        ready = true;
        result = EventGetData(event, record, &size, GENTL_INFINITE);
    });
    // The waiter has to be blocked before end runs; otherwise the event could be ended first and
    // the test would not cover a wait under way.
    waiter.UntilAsleep();
    end();
    // The wait has no limit of its own, so if end fails to wake the thread, the test hangs here
    // instead of failing.
    waiter.Join();
    return result;
}

// EventKill ends a wait under way, without a time-out, on every event type.
TEST_F(DeviceModule, KillEndsAWaitOnEveryEventType) {
    DS_HANDLE stream = nullptr;
    ASSERT_EQ(DevOpenDataStream(device, "DS0", &stream), GC_ERR_SUCCESS);
    // Covers both forms of the remote-device event, the error event on device and stream, and the
    // new-buffer event, which is why a stream is opened first.
    const std::pair<void*, EVENT_TYPE> sources[] = {{device, EVENT_REMOTE_DEVICE}, {port, EVENT_REMOTE_DEVICE},
                                                    {device, EVENT_ERROR},         {stream, EVENT_ERROR},
                                                    {stream, EVENT_NEW_BUFFER}};
    for (auto [source, type] : sources) {
        EVENT_HANDLE event = nullptr;
        ASSERT_EQ(GCRegisterEvent(source, type, &event), GC_ERR_SUCCESS) << type;
        EXPECT_EQ(WaitEndedBy(event, [&] { EXPECT_EQ(EventKill(event), GC_ERR_SUCCESS); }), GC_ERR_ABORT) << type;
        // Unregistered in each round, so that no killed event is left behind when the stream is
        // closed.
        EXPECT_EQ(GCUnregisterEvent(source, type), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(DSClose(stream), GC_ERR_SUCCESS);
}

TEST(EventDevice, FiredCounterWrapsAtSixteenBits) {
    GenICam::Client::CEventDevice event;
    // 65537 is 65536 + 1: a 16-bit counter passes 65535, returns to 0 and ends at 1, though the
    // value is read as 64 bits.
    for (int i = 0; i < 65537; ++i) event.FireEntry(std::make_shared<GenICam::Client::DevEventEntry>());
    int64_t fired = 0;
    size_t size = 8;
    event.GetInfo(EVENT_NUM_FIRED, nullptr, &fired, &size);
    EXPECT_EQ(fired, 1);
    event.Retire();
}

TEST_F(DeviceModule, ClosingTheDeviceReleasesAWaiter) {
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(GCRegisterEvent(port, EVENT_REMOTE_DEVICE, &event), GC_ERR_SUCCESS);
    // The wait is on the port's event but the device is what gets closed, so closing has to reach
    // the events of its port and wake their waiters.
    EXPECT_EQ(WaitEndedBy(event, [&] { EXPECT_EQ(DevClose(device), GC_ERR_SUCCESS); }), GC_ERR_ABORT);
    size_t size = 24;
    uint8_t record[24];
    // Event and port end together with the device: neither was closed by itself, yet both handles
    // are now refused.
    EXPECT_EQ(EventGetData(event, record, &size, 0), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(GCReadPort(port, 0, record, &size), GC_ERR_INVALID_HANDLE);
}

}  // namespace
