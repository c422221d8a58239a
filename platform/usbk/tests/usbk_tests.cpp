// Overlapped reads: wait, cancel-and-wait, early wake-up; the device list.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "usbk/sim.h"
#include "usbk/usbk.h"

namespace usbk {
namespace {

// Bit 7 set marks an IN endpoint in a USB address, so this pipe is read from.
constexpr uint8_t kEventPipe = 0x82;

// Gives each test one simulated device, opened through the function table that its DriverID
// selects, and one overlapped item from a pool of two. The handle stays open during the test body,
// so any further open meets a device already in use.
class SimHandle : public ::testing::Test {
protected:
    void SetUp() override {
        // The back end is chosen, old devices are removed and the new one is added before
        // LstK_Init, so that the list is made with just this device present.
        SelectBackend(Backend::Simulated);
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
        // The pool was made for the handle, so it is freed before the handle is.
        OvlK_Free(pool);
        api.Free(handle);
        LstK_Free(list);
        sim::RemoveAllDevices();
    }
    // True when the read finished at once or is under way: an overlapped call that returns false
    // with ERROR_IO_PENDING has started. The byte count comes from the later wait, and the buffer
    // is a fixture member because the read can go on after this returns.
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
    // SetUp already stepped onto the only entry; without the reset MoveNext would find nothing
    // more.
    LstK_MoveReset(list);
    ASSERT_TRUE(LstK_MoveNext(list, &info));
    KUSB_HANDLE second = nullptr;
    EXPECT_FALSE(api.Init(&second, info));
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_BUSY));
    EXPECT_FALSE(LstK_MoveNext(list, &info));
}

TEST_F(SimHandle, TimedOutReadIsCancelledAndTheNextReadGetsTheData) {
    ASSERT_TRUE(StartRead());
    // Starts at 99 so that the 0 checked below proves that a timed-out wait writes the count too.
    uint32_t got = 99;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(OvlK_WaitOrCancel(item, 50, &got));
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(WAIT_TIMEOUT));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(got, 0u);

    // The cancelled read took nothing: the event goes to the next one.
    device->QueueEvent(sim::EventPacket{7, 1, {1, 2, 3, 4}});
    // The same item starts again with no release in between, since the wait has ended its first
    // read.
    ASSERT_TRUE(StartRead());
    EXPECT_TRUE(OvlK_WaitOrCancel(item, 1000, &got));
    EXPECT_EQ(got, 28u);
}

TEST_F(SimHandle, SetEventEndsAWaitEarlyAndCancelsTheRead) {
    ASSERT_TRUE(StartRead());
    // The checks before the join are EXPECT, not ASSERT: an early return would destroy a joinable
    // std::thread, which calls std::terminate.
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        OvlK_SetEvent(item);
    });
    auto start = std::chrono::steady_clock::now();
    // Woken after about 30 ms of the 5000, the wait must report ERROR_OPERATION_ABORTED, which
    // tells a wake-up from a WAIT_TIMEOUT.
    EXPECT_FALSE(OvlK_WaitOrCancel(item, 5000, nullptr));
    waker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_OPERATION_ABORTED));
    // A read still under way when its item is released is cancelled first.
    ASSERT_TRUE(StartRead());
    EXPECT_TRUE(OvlK_Release(item));
    KOVL_HANDLE again = nullptr;
    EXPECT_TRUE(OvlK_Acquire(&again, pool));
    // The old item went back to the pool, so the fixture goes on with the newly acquired one.
    item = again;
}

TEST_F(SimHandle, RemovedDeviceFailsItsPendingAndLaterTransfers) {
    ASSERT_TRUE(StartRead());
    sim::RemoveDevice(device);
    uint32_t got = 99;
    auto start = std::chrono::steady_clock::now();
    // The removal must end the read: the wait returns within 2000 of its 5000 ms, with the device
    // error and not a timeout.
    EXPECT_FALSE(OvlK_WaitOrCancel(item, 5000, &got));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_DEVICE_NOT_CONNECTED));
    // StartRead gives true for a pending read, so false means that the call itself failed.
    EXPECT_FALSE(StartRead());
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_DEVICE_NOT_CONNECTED));
    uint8_t command[24] = {};
    uint32_t written = 0;
    EXPECT_FALSE(api.WritePipe(handle, 0x01, command, sizeof command, &written, nullptr));
    EXPECT_FALSE(api.ClaimInterface(handle, 0, false));
}

}  // namespace
}  // namespace usbk

// ---- transfer window of the libusb back end ----

#include "transfer_window.h"

namespace usbk {
namespace {

// Records what the window asks for and leaves completions to the test. CancelPiece too only notes
// the tag, so a cancelled piece remains in flight until the test reports it through PieceDone.
struct FakeBus : TransferWindow::Bus {
    struct Piece {
        uint8_t pipe;
        uint8_t* data;
        uint32_t length;
        const void* tag;
    };
    std::vector<Piece> submitted;
    std::vector<const void*> cancelled;
    uint32_t refuse = 0;
    uint32_t SubmitPiece(uint8_t pipe, uint8_t* data, uint32_t length, uint32_t, const void* tag) override {
        if (refuse) return refuse;
        submitted.push_back({pipe, data, length, tag});
        return 0;
    }
    void CancelPiece(const void* tag) override { cancelled.push_back(tag); }
};

// Starts out pending, as an item with a transfer under way; the window clears the flag when it
// completes the read.
struct Item {
    KOVL_ITEM item;
    Item() { item.pending = true; }
    bool Done() { return !item.pending; }
};

TEST(TransferWindow, BytesInFlightStayWithinTheBudgetInOrder) {
    FakeBus bus;
    TransferWindow window(bus, 100);
    uint8_t memory[400];
    Item items[5];
    for (int i = 0; i < 5; ++i) window.Add(&items[i].item, 0x83, memory + i * 40, 40, 0);
    ASSERT_EQ(bus.submitted.size(), 2u);  // 80 of 100 bytes; a third read would pass the budget
    EXPECT_LE(window.BytesInFlight(), 100u);
    // Plays the completions in submission order while the list grows: 2 reads at first, then one
    // more for each of the first three done, 5 in all. The budget must hold after every step.
    for (size_t done = 0; done < bus.submitted.size(); ++done) {
        window.PieceDone(bus.submitted[done].tag, 40, 0);
        EXPECT_LE(window.BytesInFlight(), 100u);
    }
    ASSERT_EQ(bus.submitted.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(bus.submitted[i].data, memory + i * 40);  // the bus sees the reads in order
        EXPECT_TRUE(items[i].Done());
        EXPECT_EQ(items[i].item.transferred, 40u);
    }
    EXPECT_TRUE(window.Idle());
}

TEST(TransferWindow, ReadLargerThanTheBudgetGoesInPiecesAndEndsAtAShortOne) {
    FakeBus bus;
    TransferWindow window(bus, 100);
    uint8_t memory[400];
    Item big, next;
    window.Add(&big.item, 0x83, memory, 250, 0);
    window.Add(&next.item, 0x83, memory + 300, 50, 0);
    ASSERT_EQ(bus.submitted.size(), 1u);  // nothing follows a read in pieces
    EXPECT_EQ(bus.submitted[0].length, 100u);
    window.PieceDone(bus.submitted[0].tag, 100, 0);
    ASSERT_EQ(bus.submitted.size(), 2u);
    EXPECT_EQ(bus.submitted[1].data, memory + 100);
    // The piece asked for 100 bytes and got 30. A short piece ends the whole read: 100 + 30 = 130
    // bytes, no error, and the remaining 50 of the 250 stay unrequested.
    window.PieceDone(bus.submitted[1].tag, 30, 0);  // the device ended its transfer early
    EXPECT_TRUE(big.Done());
    EXPECT_EQ(big.item.transferred, 130u);
    EXPECT_EQ(big.item.error, 0u);
    ASSERT_EQ(bus.submitted.size(), 3u);
    EXPECT_EQ(bus.submitted[2].data, memory + 300);  // the next read, not the rest of the big one
    window.PieceDone(bus.submitted[2].tag, 50, 0);
    EXPECT_TRUE(next.Done());
}

TEST(TransferWindow, CancelAndRefusal) {
    FakeBus bus;
    TransferWindow window(bus, 100);
    uint8_t memory[300];
    Item flying, waiting, refused;
    window.Add(&flying.item, 0x83, memory, 100, 0);
    // Stays queued, as the first read already takes all 100 bytes of the budget.
    window.Add(&waiting.item, 0x83, memory + 100, 100, 0);
    window.Cancel(&waiting.item);  // never reached the bus
    EXPECT_TRUE(waiting.Done());
    EXPECT_EQ(waiting.item.error, static_cast<uint32_t>(ERROR_OPERATION_ABORTED));
    window.Cancel(&flying.item);
    ASSERT_EQ(bus.cancelled.size(), 1u);
    EXPECT_FALSE(flying.Done());  // only the bus's completion ends it
    // The tag from CancelPiece is the one the piece was submitted with, so it identifies the read
    // to complete.
    window.PieceDone(bus.cancelled[0], 0, ERROR_OPERATION_ABORTED);
    EXPECT_TRUE(flying.Done());
    EXPECT_EQ(bus.submitted.size(), 1u);

    bus.refuse = ERROR_DEVICE_NOT_CONNECTED;
    // With the window empty, Add tries the bus at once; the refusal completes the item before Add
    // returns and leaves the window idle.
    window.Add(&refused.item, 0x83, memory + 200, 10, 0);
    EXPECT_TRUE(refused.Done());
    EXPECT_EQ(refused.item.error, static_cast<uint32_t>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_TRUE(window.Idle());
}

}  // namespace
}  // namespace usbk
