// Arrival, names, start, stop and removal of cameras, and the handles that
// reach them.
#include <atomic>
#include <chrono>
#include <thread>

#include "bench.h"

namespace udrv::test {
namespace {

using namespace std::chrono_literals;

// Cameras with the same serial on the same named bus stand for one physical camera, which the
// claim test below relies on; other tests give each camera its own serial.
std::shared_ptr<sim_usb2::Camera> NewCamera(int serial, const std::string& bus = "") {
    sim_usb2::Config config;
    config.serial = "SIM2-" + std::to_string(serial);
    config.bus = bus;
    return std::make_shared<sim_usb2::Camera>(config);
}

TEST(Lifecycle, ThirtyTwoCamerasTakeTheNamesInTurnAndTheNextIsRefused) {
    std::vector<std::shared_ptr<sim_usb2::Camera>> cameras;
    Driver driver;
    for (int i = 0; i < UDRV_MAX_DEVICES; ++i) {
        cameras.push_back(NewCamera(i));
        Plug(driver, cameras.back());
    }
    // A name ends in the single character '0' + index: index 10 gives ':', the character after
    // '9', and index 31 gives 'O'.
    EXPECT_EQ(DeviceName(10), "QUORVANE-:");
    EXPECT_EQ(DeviceName(31), "QUORVANE-O");
    for (int i = 0; i < UDRV_MAX_DEVICES; ++i) {
        UDRV_HANDLE handle = nullptr;
        EXPECT_EQ(driver.Open(DeviceName(i).c_str(), &handle), kSuccess) << DeviceName(i);
        driver.Close(handle);
    }
    NtStatus status = kSuccess;
    // Calls AddDevice directly because Plug does not hand back its status. With all names taken
    // there is no device, only the collision code.
    EXPECT_EQ(driver.AddDevice(std::make_shared<WireLower>(NewCamera(99)), &status), nullptr);
    EXPECT_EQ(status, UDRV_STATUS_OBJECT_NAME_COLLISION);
    UDRV_HANDLE handle = nullptr;
    // 'P' would belong to index 32, one past the last name.
    EXPECT_EQ(driver.Open("QUORVANE-P", &handle), UDRV_STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(handle, nullptr);
}

TEST(Lifecycle, OpenBeforeStartOrAfterAFailedStartIsRefused) {
    auto camera = NewCamera(1);
    Driver driver;
    NtStatus status;
    // Added but never started: the device already holds the name, so Open answers kUnsuccessful
    // and not that the name is unknown.
    auto device = driver.AddDevice(std::make_shared<WireLower>(camera), &status);
    ASSERT_NE(device, nullptr);
    UDRV_HANDLE handle = nullptr;
    EXPECT_EQ(driver.Open("QUORVANE-0", &handle), kUnsuccessful);

    // The same camera already held (its interface claimed) elsewhere: START fails.
    auto holder = NewCamera(2, "lifecycle-" + std::to_string(getpid()));
    // The same serial and bus as the holder, so the holder's claim on interface 0 blocks this
    // object too. The process id in the bus name keeps test runs side by side apart.
    auto same = NewCamera(2, "lifecycle-" + std::to_string(getpid()));
    ASSERT_TRUE(holder->Claim(0));
    Plug(driver, same);
    EXPECT_EQ(driver.Open("QUORVANE-1", &handle), kUnsuccessful);
    holder->Release(0);
    // Removal has to succeed for a device that was never started.
    EXPECT_EQ(driver.DispatchPnp(*device, PnpMinor::Remove), kSuccess);
}

TEST(Lifecycle, RemovalReleasesTheNameEvenBeforeStart) {
    Driver driver;
    NtStatus status;
    auto unstarted = driver.AddDevice(std::make_shared<WireLower>(NewCamera(1)), &status);
    // The next camera can only become QUORVANE-0 if this removal gave the name back.
    driver.DispatchPnp(*unstarted, PnpMinor::Remove);
    auto camera = NewCamera(2);
    Plug(driver, camera);
    UDRV_HANDLE handle = nullptr;
    EXPECT_EQ(driver.Open("QUORVANE-0", &handle), kSuccess);
    driver.Close(handle);
}

TEST(Lifecycle, AfterRemovalRequestsAreRefusedAndTheNameIsGone) {
    Bench bench;
    Unplug(bench.driver, bench.camera);
    EXPECT_EQ(bench.Call(IOCTL_UDRV_NOP), kDeletePending);
    Bytes version(6);
    // Starts at 7 so that the 0 expected below must have been written by the refused call.
    uint32_t information = 7;
    EXPECT_EQ(bench.Call(IOCTL_UDRV_QUERY_VERSION, {}, version, &information), kDeletePending);
    EXPECT_EQ(information, 0u);
    UDRV_HANDLE again = nullptr;
    EXPECT_EQ(bench.driver.Open("QUORVANE-0", &again), UDRV_STATUS_OBJECT_NAME_NOT_FOUND);
    // A camera plugged in later takes the name.
    auto next = NewCamera(7);
    Plug(bench.driver, next);
    EXPECT_EQ(bench.driver.Open("QUORVANE-0", &again), kSuccess);
    bench.driver.Close(again);
}

TEST(Lifecycle, RemovalWaitsForTheRequestInFlight) {
    SteppedCamera stepped;
    Bytes run{0};
    ASSERT_EQ(stepped.Call(IOCTL_UDRV_LOAD_MEMORY_AT, Le16(sim_usb2::kCpuControl), run), kSuccess);
    // 800 packets at 8 a transfer make 100 transfers through two slots, long enough for the
    // removal to arrive in the middle of the request.
    std::thread transfer([&] {
        Bytes out(800 * (64 + 12));
        EXPECT_EQ(stepped.Call(IOCTL_UDRV_ISO_IN, IsoRequest(kIsoInPipe, 64, 800, 8, 2), out), kSuccess);
    });
    while (stepped.camera->IsoPacketsSent() < 16) std::this_thread::sleep_for(1ms);
    // By now 16 packets, two transfers, have been sent, so the request is in flight. The removal
    // must not return before the other 98 transfers are done.
    EXPECT_EQ(stepped.driver.DispatchPnp(*stepped.device, PnpMinor::Remove), kSuccess);
    // Every transfer of the request went out before the removal went on.
    const size_t seenAtRemoval = stepped.IsoTransfersSeen();
    // The count was taken before this join on purpose: had the removal returned early, it would be
    // below 100 and still growing.
    transfer.join();
    EXPECT_EQ(stepped.IsoTransfersSeen(), seenAtRemoval);
    EXPECT_EQ(seenAtRemoval, 100u);
    Bytes none;
    EXPECT_EQ(stepped.Call(IOCTL_UDRV_NOP, {}, none), kDeletePending);
    // A removed device cannot be started again; its answer stays kDeletePending.
    EXPECT_EQ(stepped.driver.DispatchPnp(*stepped.device, PnpMinor::Start), kDeletePending);
}

TEST(Lifecycle, StopDeconfiguresFirstAndKeepsTheInterface) {
    SteppedCamera stepped;
    Bytes before(512), after(512);
    uint32_t beforeLength = 0, afterLength = 0;
    ASSERT_EQ(stepped.Call(IOCTL_UDRV_QUERY_INTERFACE, {}, before, &beforeLength), kSuccess);
    // Cleared so that the first entry of the log is the first thing that Stop does on the wire.
    stepped.camera->ClearLog();
    EXPECT_EQ(stepped.driver.DispatchPnp(*stepped.device, PnpMinor::Stop), kSuccess);
    const auto log = stepped.camera->Log();
    // Must stop the test here, as front() on an empty log is undefined.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().kind, sim_usb2::WireRecord::Kind::Configuration);
    // Configuration value 0 puts a USB device back into its unconfigured state.
    EXPECT_EQ(log.front().value, 0);
    ASSERT_EQ(stepped.Call(IOCTL_UDRV_QUERY_INTERFACE, {}, after, &afterLength), kSuccess);
    EXPECT_EQ(afterLength, beforeLength);
    // Compares all 512 bytes, so the part behind the returned length has to match as well.
    EXPECT_EQ(before, after);
    UDRV_HANDLE again = nullptr;
    EXPECT_EQ(stepped.driver.Open("QUORVANE-0", &again), kSuccess);
}

TEST(Lifecycle, HandlesAreCheckedAndClosedOnce) {
    Bench bench;
    UDRV_HANDLE second = nullptr;
    ASSERT_EQ(bench.driver.Open("QUORVANE-0", &second), kSuccess);
    EXPECT_NE(second, bench.handle) << "any number of handles may be open";
    EXPECT_EQ(bench.driver.Close(second), kSuccess);
    // A closed handle is recognised as such, both by a second Close and by a request.
    EXPECT_EQ(bench.driver.Close(second), UDRV_STATUS_INVALID_HANDLE);
    uint32_t information = 0;
    EXPECT_EQ(bench.driver.DeviceIoControl(second, IOCTL_UDRV_NOP, nullptr, 0, nullptr, 0, &information),
              UDRV_STATUS_INVALID_HANDLE);
    EXPECT_EQ(bench.driver.DeviceIoControl(bench.handle, IOCTL_UDRV_NOP, nullptr, 4, nullptr, 0, &information),
              kInvalidParameter)
        << "a length without its buffer";
    EXPECT_EQ(bench.driver.Open(nullptr, &second), kInvalidParameter);
    // The whole name must match; a valid name with one character more is unknown.
    EXPECT_EQ(bench.driver.Open("QUORVANE-00", &second), UDRV_STATUS_OBJECT_NAME_NOT_FOUND);
}

}  // namespace
}  // namespace udrv::test
