// The USB layer with a simulated device behind it: overlapped reads (wait,
// cancel-and-wait, early wake-up), the device list, an unplugged device.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ombrix_sim/u3v_device.h"
#include "usbk/usbk.h"

namespace usbk {
namespace {

namespace sim = ombrix::sim::u3v;

// Bit 7 of a USB endpoint address marks the IN direction, so 0x82 is endpoint 2 towards the host.
constexpr uint8_t kEventPipe = 0x82;

// A test starts with one simulated device opened and one overlapped item taken from a pool of two.
// A failed ASSERT in SetUp skips the test body, but TearDown still runs.
class SimHandle : public ::testing::Test {
protected:
    void SetUp() override {
        SelectBackend(Backend::Simulated);
        // The simulated bus outlives a test, so leftovers go first. The first list entry is then
        // this test's device.
        sim::RemoveAllDevices();
        sim::Config config;
        device = sim::AddDevice(config);
        ASSERT_TRUE(LstK_Init(&list, 0));
        KLST_DEVINFO* info = nullptr;
        ASSERT_TRUE(LstK_MoveNext(list, &info));
        ASSERT_TRUE(LibK_LoadDriverAPI(&api, info->DriverID));
        ASSERT_TRUE(api.Init(&handle, info));
        ASSERT_TRUE(OvlK_Init(&pool, handle, 2, 0));
        ASSERT_TRUE(OvlK_Acquire(&item, pool));
    }
    void TearDown() override {
        // Teardown runs against the order of SetUp: the pool was made on the handle, and the
        // handle came from a list entry.
        OvlK_Free(pool);
        api.Free(handle);
        LstK_Free(list);
        sim::RemoveAllDevices();
    }
    // A read that finishes at once and one left pending both count as started. The last error is
    // looked at only when ReadPipe returns false.
    bool StartRead() {
        return api.ReadPipe(handle, kEventPipe, buffer, sizeof buffer, nullptr, item) ||
               GetLastError() == ERROR_IO_PENDING;
    }

    std::shared_ptr<sim::Device> device;
    KLST_HANDLE list = nullptr;
    KUSB_DRIVER_API api{};
    KUSB_HANDLE handle = nullptr;
    KOVL_POOL_HANDLE pool = nullptr;
    KOVL_HANDLE item = nullptr;
    uint8_t buffer[256] = {};
};

TEST_F(SimHandle, SecondHandleOnAnExclusiveDeviceIsRefused) {
    KLST_DEVINFO* info = nullptr;
    // SetUp has already moved the list's cursor onto the device, so it must go back before
    // MoveNext can find it again.
    LstK_MoveReset(list);
    ASSERT_TRUE(LstK_MoveNext(list, &info));
    KUSB_HANDLE second = nullptr;
    EXPECT_FALSE(api.Init(&second, info));
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_BUSY));
    // No second entry follows, which shows that the list holds just the one device.
    EXPECT_FALSE(LstK_MoveNext(list, &info));
}

TEST_F(SimHandle, TimedOutReadIsCancelledAndTheNextReadGetsTheData) {
    ASSERT_TRUE(StartRead());
    // 99 is a value the call would not produce, so the later check for 0 proves that the count was
    // written.
    uint32_t got = 99;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(OvlK_WaitOrCancel(item, 50, &got));
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(WAIT_TIMEOUT));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(got, 0u);

    // The cancelled read took nothing: the event goes to the next one.
    device->QueueEvent(sim::EventPacket{7, 1, {1, 2, 3, 4}});
    ASSERT_TRUE(StartRead());
    EXPECT_TRUE(OvlK_WaitOrCancel(item, 1000, &got));
    // The event was queued with 4 bytes of data; the other 24 belong to the packet around them.
    EXPECT_EQ(got, 28u);
}

TEST_F(SimHandle, SetEventEndsAWaitEarlyAndCancelsTheRead) {
    ASSERT_TRUE(StartRead());
    std::thread waker([&] {
        // The pause gives the main thread time to enter its wait, so that the event ends a wait in
        // progress.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        OvlK_SetEvent(item);
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(OvlK_WaitOrCancel(item, 5000, nullptr));
    waker.join();
    // The 2000 ms limit lies well below the 5000 ms timeout, so a wait that merely ran out would
    // fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_OPERATION_ABORTED));
    // A read still under way when its item is released is cancelled first.
    ASSERT_TRUE(StartRead());
    EXPECT_TRUE(OvlK_Release(item));
    KOVL_HANDLE again = nullptr;
    EXPECT_TRUE(OvlK_Acquire(&again, pool));
    // The first item went back to the pool, so the fixture must hold the newly acquired one.
    item = again;
}

TEST_F(SimHandle, RemovedDeviceFailsItsPendingAndLaterTransfers) {
    ASSERT_TRUE(StartRead());
    sim::RemoveDevice(device);
    uint32_t got = 99;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(OvlK_WaitOrCancel(item, 5000, &got));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_DEVICE_NOT_CONNECTED));
    // The error is no longer ERROR_IO_PENDING, so StartRead reports a refusal instead of a pending
    // read.
    EXPECT_FALSE(StartRead());
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_DEVICE_NOT_CONNECTED));
    uint8_t command[24] = {};
    uint32_t written = 0;
    EXPECT_FALSE(api.WritePipe(handle, 0x01, command, sizeof command, &written, nullptr));
    EXPECT_FALSE(api.ClaimInterface(handle, 0, false));
}

}  // namespace
}  // namespace usbk

