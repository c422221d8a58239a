// Consumers calling the exports from several threads at once: lists updated
// while read, buffers announced and revoked while counted, modules closed
// while another thread is inside a call on them. Meant for ThreadSanitizer
// and AddressSanitizer as much as for the results themselves.
#include "producer_fixture.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

using namespace producer_test;

namespace {

constexpr int kRounds = 200;

// Runs each body on its own thread, `kRounds` times, all at once.
void RunTogether(const std::vector<std::function<void()>>& bodies) {
    // Start gate: each thread adds itself and then yields until all have arrived, so the rounds
    // overlap instead of the first thread finishing before the last one starts.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (const auto& body : bodies)
        threads.emplace_back([&, body] {
            ++ready;
            while (ready < static_cast<int>(bodies.size())) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) body();
        });
    // The threads use `ready` and `bodies` by reference, so they must all have ended before this
    // function returns. Destroying a joinable std::thread would also terminate the program.
    for (auto& thread : threads) thread.join();
}

class ConcurrentConsumers : public ProducerTest {};

TEST_F(ConcurrentConsumers, InterfaceListUpdatedFromTwoThreads) {
    OpenTL();
    // Each thread updates and then reads, so its reads can fall into the other thread's update.
    // The scan result is constant, which means that any count but 3, or another ID at index 0,
    // shows a half-built list.
    auto update = [this] {
        EXPECT_EQ(TLUpdateInterfaceList(tl, nullptr, 10), GC_ERR_SUCCESS);
        uint32_t count = 0;
        EXPECT_EQ(TLGetNumInterfaces(tl, &count), GC_ERR_SUCCESS);
        EXPECT_EQ(count, 3u);
        char id[64];
        size_t size = sizeof id;
        EXPECT_EQ(TLGetInterfaceID(tl, 0, id, &size), GC_ERR_SUCCESS);
        EXPECT_STREQ(id, "GIGE::Interface_GigEVision");
    };
    RunTogether({update, update});
}

TEST_F(ConcurrentConsumers, DeviceListUpdatedWhileItsInformationIsRead) {
    IF_HANDLE iface = OpenInterface();
    RunTogether({[&] { EXPECT_EQ(IFUpdateDeviceList(iface, nullptr, 10), GC_ERR_SUCCESS); },
                 [&] {
                     char model[64];
                     size_t size = sizeof model;
                     EXPECT_EQ(IFGetDeviceInfo(iface, "A1", DEVICE_INFO_MODEL, nullptr, model, &size),
                               GC_ERR_SUCCESS);
                     // The text has to be complete in every round, even while the other thread is
                     // refreshing the record it comes from.
                     EXPECT_STREQ(model, "Model-A1");
                 }});
}

TEST_F(ConcurrentConsumers, BuffersAnnouncedAndRevokedWhileCounted) {
    DEV_HANDLE device = OpenDevice(OpenInterface());
    DS_HANDLE stream = nullptr;
    ASSERT_EQ(DevOpenDataStream(device, "DS0", &stream), GC_ERR_SUCCESS);
    auto announceAndRevoke = [&] {
        BUFFER_HANDLE buffer = nullptr;
        // The handle is local, so each thread revokes only the buffer it announced itself. A
        // failed ASSERT leaves just this round of the lambda; later rounds still run.
        ASSERT_EQ(DSAllocAndAnnounceBuffer(stream, 64, nullptr, &buffer), GC_ERR_SUCCESS);
        EXPECT_EQ(DSRevokeBuffer(stream, buffer, nullptr, nullptr), GC_ERR_SUCCESS);
    };
    auto count = [&] {
        size_t announced = 0;
        size_t size = sizeof announced;
        EXPECT_EQ(DSGetInfo(stream, STREAM_INFO_NUM_ANNOUNCED, nullptr, &announced, &size), GC_ERR_SUCCESS);
        // Two threads hold at most one announced buffer each, so 0, 1 and 2 are all valid here.
        EXPECT_LE(announced, 2u);
        EXPECT_EQ(DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    };
    RunTogether({announceAndRevoke, announceAndRevoke, count});
    // Starts at 1 so that a call that wrote nothing would fail the check for 0. With all threads
    // joined, every buffer announced has been revoked.
    size_t announced = 1;
    size_t size = sizeof announced;
    EXPECT_EQ(DSGetInfo(stream, STREAM_INFO_NUM_ANNOUNCED, nullptr, &announced, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(announced, 0u);
}

// A close waits for the read in flight on the device's port, which then
// succeeds; later calls on the port fail as calls on a closed handle.
struct Closer {
    const char* name;
    GC_ERROR (*close)(IF_HANDLE iface, DEV_HANDLE device);
    // Tells the test whether the interface is already gone after the close or still has to be
    // closed.
    bool closesInterface;
};
const Closer kClosers[] = {
    {"DevClose", [](IF_HANDLE, DEV_HANDLE device) { return DevClose(device); }, false},
    {"IFClose", [](IF_HANDLE iface, DEV_HANDLE) { return IFClose(iface); }, true},
};

TEST_F(ConcurrentConsumers, CloseWhileAnotherThreadReadsThePort) {
    // The delay keeps a read in flight long enough for the close to arrive in the middle of it.
    td::Edit([](td::Scenario& s) { s.interfaces[0].devices[2].readDelayMs = 30; });
    for (const Closer& closer : kClosers) {
        SCOPED_TRACE(closer.name);
        IF_HANDLE iface = OpenInterface();
        DEV_HANDLE device = OpenDevice(iface);
        PORT_HANDLE port = nullptr;
        ASSERT_EQ(DevGetPort(device, &port), GC_ERR_SUCCESS);
        std::atomic<bool> reading{false};
        GC_ERROR inFlight = GC_ERR_ERROR;
        std::thread reader([&] {
            uint32_t value = 0;
            size_t size = sizeof value;
            reading = true;
            // A plain variable is enough: the main thread looks at it only after join, which
            // orders the two accesses.
            inFlight = GCReadPort(port, 0x20, &value, &size);
        });
        while (!reading) std::this_thread::yield();
        // `reading` is set just before the call, not inside it. The extra 10 ms let the reader get
        // into the port, which leaves about 20 of the 30 ms for the close to overlap.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(closer.close(iface, device), GC_ERR_SUCCESS);
        reader.join();
        EXPECT_EQ(inFlight, GC_ERR_SUCCESS);
        uint32_t value = 0;
        size_t size = sizeof value;
        // The same port handle that served the read is now refused, whichever of the two modules
        // was closed.
        EXPECT_EQ(GCReadPort(port, 0x20, &value, &size), GC_ERR_INVALID_HANDLE);
        if (!closer.closesInterface) {
            EXPECT_EQ(IFClose(iface), GC_ERR_SUCCESS);
        }
    }
}

}  // namespace
