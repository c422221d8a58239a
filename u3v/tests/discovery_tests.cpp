// Discovery, the device list and the table shared between processes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shared_table.h"
#include "sim_fixture.h"
#include "usbk/usbk.h"

namespace kavrel::test {
namespace {

using Discovery = SimCamera;

// Indexes start at 1. EXPECT is used because an ASSERT cannot stand in a function that returns a
// value; after a failure the record goes back as the call left it.
U3vDeviceRecord RecordAt(uint16_t index) {
    U3vDeviceRecord record{};
    EXPECT_EQ(U3V_GetDeviceInfo(index, &record), U3V_OK);
    return record;
}

// Three devices are attached and two are listed: the one with vendor 0x1234 is left out, while the
// one without a device info descriptor stays in with empty fields.
TEST_F(Discovery, ListsTheMakersDevicesWithTheirDescriptorTexts) {
    ombrix::sim::u3v::Config a = Config();
    a.guid = "GUIDA0000001";
    a.vendor = "Ombrix";
    a.model = "Model-A";
    a.serial = "S-100";
    a.userName = "left";
    ombrix::sim::u3v::Config foreign = Config();
    foreign.guid = "GUIDFOREIGN1";
    foreign.vendorId = 0x1234;
    ombrix::sim::u3v::Config bare = Config();
    bare.guid = "GUIDBARE0001";
    bare.deviceInfoDescriptor = false;
    bare.vendorId = 0xF0D9;
    ombrix::sim::u3v::AddDevice(a);
    ombrix::sim::u3v::AddDevice(foreign);
    ombrix::sim::u3v::AddDevice(bare);

    // The start value differs from any expected result, so a call that leaves count alone is
    // noticed.
    uint16_t count = 99;
    ASSERT_EQ(U3V_DiscoveryDevices(&count), U3V_OK);
    ASSERT_EQ(count, 2);
    U3vDeviceRecord first = RecordAt(1);
    EXPECT_STREQ(first.guid, "GUIDA0000001");
    EXPECT_STREQ(first.vendorName, "Ombrix");
    EXPECT_STREQ(first.modelName, "Model-A");
    EXPECT_STREQ(first.serialNumber, "S-100");
    EXPECT_STREQ(first.userDefinedName, "left");
    // The unary plus passes a copy of the field, since EXPECT_EQ takes its arguments by reference,
    // and makes the 8-bit fields print as numbers.
    EXPECT_EQ(+first.genCpVersion, 0x00010000u);
    EXPECT_EQ(+first.u3vVersion, 0x00010000u);
    EXPECT_EQ(+first.speedSupport, 0x04);
    EXPECT_EQ(+first.inUse, 0);

    // Without the device info descriptor: listed, texts empty, versions zero.
    U3vDeviceRecord last = RecordAt(count);
    EXPECT_STREQ(last.guid, "");
    EXPECT_STREQ(last.vendorName, "");
    EXPECT_EQ(+last.genCpVersion, 0u);

    U3vDeviceRecord record{};
    // Valid indexes run from 1 to count, so both neighbours of the range are tried.
    EXPECT_EQ(U3V_GetDeviceInfo(0, &record), U3V_W_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(U3V_GetDeviceInfo(count + 1, &record), U3V_W_INDEX_OUT_OF_RANGE);
}

// A descriptor of length zero would not move a walk forward, so discovery has to stop there
// instead of looping. The texts found must still be kept.
TEST_F(Discovery, LongTextsAreCutToTheirFieldsAndZeroLengthDescriptorsEndTheWalk) {
    ombrix::sim::u3v::Config config = Config();
    config.guid = "GUIDLONG0001";
    config.model = std::string(120, 'M');
    config.zeroLengthDescriptor = true;
    ombrix::sim::u3v::AddDevice(config);
    uint16_t count = 0;
    ASSERT_EQ(U3V_DiscoveryDevices(&count), U3V_OK);
    ASSERT_EQ(count, 1);
    U3vDeviceRecord record = RecordAt(1);
    // Of the 120 letters 63 remain, followed by the terminator.
    EXPECT_EQ(std::string(record.modelName), std::string(63, 'M'));
    EXPECT_STREQ(record.guid, "GUIDLONG0001");
}

TEST_F(Discovery, OpenMarksInUseAndUnknownGuidLeavesNoDevice) {
    Open();
    EXPECT_EQ(+RecordAt(1).inUse, 1);
    // Starts as a non-null pointer so that the check below proves the failed open cleared it.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(U3V_OpenDevice("NOSUCHGUID", &other, nullptr, 0, nullptr), U3V_E_NO_SUCH_GUID);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(U3V_ResetDevice(device_), U3V_OK);
}

// Opens by hand because the driver information has to be passed to U3V_OpenDevice itself.
TEST_F(Discovery, OpenCopiesTheDriverInformation) {
    sim_ = ombrix::sim::u3v::AddDevice(Config());
    uint16_t count = 0;
    ASSERT_EQ(U3V_DiscoveryDevices(&count), U3V_OK);
    usbk::KLST_DEVINFO info{};
    // The information travels through an untyped pointer, so the compiler cannot check its type;
    // the size is tied to the public constant here instead.
    static_assert(sizeof info == U3V_DRIVER_INFO_SIZE);
    ASSERT_EQ(U3V_OpenDevice(Config().guid.c_str(), &device_, nullptr, 0, &info), U3V_OK);
    EXPECT_EQ(info.Vid, ombrix::sim::u3v::kDefaultVendorId);
    EXPECT_EQ(info.DriverID, usbk::KUSB_DRVID_WINUSB);
    EXPECT_STREQ(info.Service, "WinUSB");
    // The device keeps its own copy: a new discovery does not disturb it.
    ASSERT_EQ(U3V_DiscoveryDevices(&count), U3V_OK);
    // Opening the control channel shows that the device handle still works after the list was
    // built anew.
    ASSERT_EQ(U3V_OpenControl(device_, &control_), U3V_OK);
}

// A discovery while this process holds the device lists it once, in use, and
// the device opens again after it was closed, without another discovery.
TEST_F(Discovery, DeviceHeldHereIsListedOnceAndOpensAgainAfterItsClose) {
    Open();
    U3V_CloseControl(control_);
    // Cleared so that the fixture's TearDown does not close the handle a second time.
    control_ = nullptr;
    uint16_t count = 0;
    ASSERT_EQ(U3V_DiscoveryDevices(&count), U3V_OK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(+RecordAt(1).inUse, 1);
    EXPECT_EQ(U3V_CloseDevice(device_), U3V_OK);
    device_ = nullptr;
    // Read without another discovery: closing the device must itself update the existing list.
    EXPECT_EQ(+RecordAt(1).inUse, 0);
    ASSERT_EQ(U3V_OpenDevice(Config().guid.c_str(), &device_, nullptr, 0, nullptr), U3V_OK);
    ASSERT_EQ(U3V_OpenControl(device_, &control_), U3V_OK);
}

// A child process holds the device; this process lists it once, in use, from
// the shared table. Once the child is gone its slot is reclaimed.
TEST_F(Discovery, DeviceHeldByAnotherProcessIsListedOnceAsInUse) {
    ombrix::sim::u3v::AddDevice(Config());
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child uses no test assertions; it sends its result as one letter and leaves the verdict
    // to the parent.
    if (child == 0) {
        uint16_t count = 0;
        void* device = nullptr;
        char result = (U3V_DiscoveryDevices(&count) == U3V_OK &&
                       U3V_OpenDevice(Config().guid.c_str(), &device, nullptr, 0, nullptr) == U3V_OK)
                          ? 'y'
                          : 'n';
        (void)!write(ready[1], &result, 1);
        // Blocks here, holding the device, until the parent writes to release.
        char wait;
        (void)!read(release[0], &wait, 1);
        _exit(0);  // leaves without closing: its slot must not stay taken
    }
    char result = 0;
    // Waits until the child has tried to open the device; discovering earlier could find it still
    // free.
    ASSERT_EQ(read(ready[0], &result, 1), 1);
    ASSERT_EQ(result, 'y');

    uint16_t count = 0;
    EXPECT_EQ(U3V_DiscoveryDevices(&count), U3V_OK);
    ASSERT_EQ(count, 1);
    U3vDeviceRecord record = RecordAt(1);
    EXPECT_STREQ(record.guid, Config().guid.c_str());
    EXPECT_EQ(+record.inUse, 1);
    void* device = nullptr;
    // Being listed does not make it available: the open must fail while the other process holds
    // the device.
    EXPECT_EQ(U3V_OpenDevice(Config().guid.c_str(), &device, nullptr, 0, nullptr), U3V_E_DRIVER_OPEN);

    (void)!write(release[1], "x", 1);
    int status = 0;
    // The child must be gone before the next discovery, or its slot would still count as taken.
    waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);

    ASSERT_EQ(U3V_DiscoveryDevices(&count), U3V_OK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(+RecordAt(1).inUse, 0);
    EXPECT_EQ(U3V_OpenDevice(Config().guid.c_str(), &device_, nullptr, 0, nullptr), U3V_OK);
}

// Run by the test below in a process of its own on another simulated bus:
// holds a device of the same GUID there until told to let go.
using AnotherBus = SimCamera;
// Skipped in an ordinary run, as the two environment variables are set only by the parent test. It
// opens the device, reports, and holds it until a byte arrives on release.
TEST_F(AnotherBus, HoldsADevice) {
    const char* table = std::getenv("KAVREL_TEST_TABLE");
    const char* fds = std::getenv("KAVREL_TEST_FDS");
    if (!table || !fds) GTEST_SKIP() << "run by Discovery.ADeviceHeldOnAnotherSimulatedBusIsFreeHere";
    int ready = -1, release = -1;
    ASSERT_EQ(std::sscanf(fds, "%d %d", &ready, &release), 2);
    // Uses the parent's table, so that both processes share the entries although their buses
    // differ.
    SetSharedTableName(table);
    ombrix::sim::u3v::AddDevice(Config());
    uint16_t count = 0;
    void* device = nullptr;
    const char held = U3V_DiscoveryDevices(&count) == U3V_OK &&
                              U3V_OpenDevice(Config().guid.c_str(), &device, nullptr, 0, nullptr) == U3V_OK
                          ? 'y'
                          : 'n';
    // A failure is reported as well, so the parent's read returns and its check on the letter
    // fails instead of waiting.
    ASSERT_EQ(write(ready, &held, 1), 1);
    char wait;
    (void)!read(release, &wait, 1);
    if (device) U3V_CloseDevice(device);
}

// Starts this test program again on a second simulated bus. Both processes share one device table
// and use the same GUID, so the test shows that an entry from another bus does not mark the local
// device as in use.
TEST_F(Discovery, ADeviceHeldOnAnotherSimulatedBusIsFreeHere) {
    // Only the child's two ends reach it, as descriptors 100 and 101.
    int ready[2], release[2];
    // All four ends close when the new program starts; the copies made by dup2 below do not
    // inherit the flag and stay open.
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 100);
    posix_spawn_file_actions_adddup2(&actions, release[0], 101);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);  // its test report would mix with ours
    std::vector<std::string> environment;
    // The prefix compared is 20 characters long, including the equals sign. An inherited bus
    // setting is left out so that the one added below is the only one.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "OMBRIX_USBK_SIM_BUS=", 20) != 0) environment.emplace_back(*e);
    environment.push_back("KAVREL_TEST_TABLE=" + tableName_);
    environment.push_back("KAVREL_TEST_FDS=100 101");
    // The process id keeps test runs that overlap on separate buses.
    environment.push_back("OMBRIX_USBK_SIM_BUS=kavrel-other-bus-" + std::to_string(getpid()));
    // These pointers refer to the strings in environment, so that vector must not change until the
    // spawn is done.
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The link leads to the running test binary, and the filter limits the new process to the one
    // helper test.
    std::string program = "/proc/self/exe", filter = "--gtest_filter=AnotherBus.HoldsADevice";
    char* argv[] = {program.data(), filter.data(), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its copies of the child's ends. With its own write end open, the
    // read below would block forever if the child died before reporting.
    close(ready[1]);
    close(release[0]);
    ASSERT_EQ(spawned, 0);
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 'y');

    // The same GUID on this process's bus: listed once, free, and it opens.
    ombrix::sim::u3v::AddDevice(Config());
    uint16_t count = 0;
    EXPECT_EQ(U3V_DiscoveryDevices(&count), U3V_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(+RecordAt(1).inUse, 0);
    EXPECT_EQ(U3V_OpenDevice(Config().guid.c_str(), &device_, nullptr, 0, nullptr), U3V_OK);

    (void)!write(release[1], "x", 1);
    // As a wait status, -1 does not read as a normal exit, so a failed waitpid cannot pass the
    // check below.
    int status = -1;
    waitpid(child, &status, 0);
    // Exit code 0 means the assertions in the child's own test held too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(ready[0]);
    close(release[1]);
}

// Fills the table, checks that one more entry is refused, then frees one slot and lets a discovery
// merge the table with the bus.
TEST_F(Discovery, SharedTableHoldsTwentyAndSkipsTheRest) {
    SharedDeviceTable& table = TheSharedTable();
    for (int i = 0; i < kSharedSlots; ++i) {
        U3vDeviceRecord record{};
        std::snprintf(record.guid, sizeof record.guid, "SLOT%08d", i);
        EXPECT_TRUE(table.Enter(record));
    }
    U3vDeviceRecord extra{};
    std::snprintf(extra.guid, sizeof extra.guid, "EXTRA");
    EXPECT_FALSE(table.Enter(extra));
    EXPECT_EQ(table.UsedSlots().size(), static_cast<size_t>(kSharedSlots));
    // Leaves 19 entries; with the one device on the bus the discovery below lists 20 again, which
    // is why count equals kSharedSlots.
    table.Remove("SLOT00000003");
    auto used = table.UsedSlots();
    EXPECT_EQ(used.size(), static_cast<size_t>(kSharedSlots - 1));
    EXPECT_TRUE(std::none_of(used.begin(), used.end(), [](auto& r) { return std::strcmp(r.guid, "SLOT00000003") == 0; }));

    // Shared entries come first, the last used slot at the front; the USB list then follows.
    ombrix::sim::u3v::AddDevice(Config());
    uint16_t count = 0;
    EXPECT_EQ(U3V_DiscoveryDevices(&count), U3V_OK);
    EXPECT_EQ(count, kSharedSlots);
    EXPECT_STREQ(RecordAt(1).guid, "SLOT00000019");
    EXPECT_STREQ(RecordAt(count).guid, Config().guid.c_str());
}

// Overwrites the shared memory behind the library's back, first after the header and then
// including it. Both times the table must read as empty, and afterwards it must accept entries
// again.
TEST_F(Discovery, DamagedSharedTableIsClearedWhenRead) {
    U3vDeviceRecord record{};
    std::snprintf(record.guid, sizeof record.guid, "REAL");
    // Creates the table, so that shm_open below finds it without O_CREAT.
    ASSERT_TRUE(TheSharedTable().Enter(record));
    int fd = shm_open(tableName_.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    // MAP_SHARED makes the writes below reach the memory the library reads; a private mapping
    // would change only this test's copy.
    auto* bytes = static_cast<uint8_t*>(mmap(nullptr, st.st_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(bytes, MAP_FAILED);
    // Everything after the table's header becomes garbage: no slot may survive as valid.
    for (off_t i = 8; i < st.st_size; ++i) bytes[i] = static_cast<uint8_t>(0xA5 ^ i);
    EXPECT_TRUE(TheSharedTable().UsedSlots().empty());
    std::memset(bytes, 0x5A, static_cast<size_t>(st.st_size));  // the header too
    EXPECT_TRUE(TheSharedTable().UsedSlots().empty());
    munmap(bytes, st.st_size);
    close(fd);
    EXPECT_TRUE(TheSharedTable().Enter(record));
    ASSERT_EQ(TheSharedTable().UsedSlots().size(), 1u);
    EXPECT_STREQ(TheSharedTable().UsedSlots()[0].guid, "REAL");
}

// Runs on the real USB backend and without the fixture, so it names its own table and removes it
// itself. It expects a machine with none of the maker's cameras attached.
TEST(DiscoveryLibusb, NoAttachedCameraListsNone) {
    const std::string table = "/ombrix-kavrel-test-libusb-" + std::to_string(::getpid());
    SetSharedTableName(table);
    usbk::SelectBackend(usbk::Backend::Libusb);
    uint16_t count = 99;
    U3vStatus status = U3V_DiscoveryDevices(&count);
    // The backend is switched back and the table removed before the checks, so later tests in this
    // process run on the simulator whatever the result.
    usbk::SelectBackend(usbk::Backend::Simulated);
    shm_unlink(table.c_str());
    EXPECT_EQ(count, 0);
    // No USB device at all gives 0xC003; other devices than the maker's give 0.
    EXPECT_TRUE(status == U3V_E_NO_DEVICES || status == U3V_OK) << std::hex << status;
}

}  // namespace
}  // namespace kavrel::test
