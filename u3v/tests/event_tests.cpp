// The event interface against a simulated camera.
#include <chrono>
#include <mutex>
#include <thread>

#include "sim_fixture.h"
#include "waits/wait_until.h"

namespace kavrel::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using ombrix::waits::WaitUntil;

struct Received {
    uint16_t id;
    uint64_t timestamp;
    uint32_t length;
    uint64_t data;
    void* user;
};
// Guards g_received, which OnEvent fills from the library's side while the test thread polls it.
std::mutex g_mutex;
std::vector<Received> g_received;

void OnEvent(uint16_t id, uint64_t timestamp, uint32_t length, uint64_t data, void* user) {
    std::lock_guard lock(g_mutex);
    g_received.push_back({id, timestamp, length, data, user});
}

class Events : public SimCamera {
protected:
    void SetUp() override {
        SimCamera::SetUp();
        // The list is a global that outlives each fixture, so entries left by an earlier test
        // would satisfy WaitForEvents at once.
        std::lock_guard lock(g_mutex);
        g_received.clear();
    }
    // The event goes first, while the control channel and device it was opened on still exist.
    void TearDown() override {
        if (event_) U3V_CloseEvent(event_);
        event_ = nullptr;
        SimCamera::TearDown();
    }
    // Waits up to 3 s for count entries and returns a copy. On a time-out it returns whatever has
    // come, so callers assert the size before they index. No lock is held during the sleep, or
    // OnEvent could not add the extra entry it waits for.
    std::vector<Received> WaitForEvents(size_t count) {
        WaitUntil([&] {
            std::lock_guard lock(g_mutex);
            return g_received.size() >= count;
        }, 3s);
        std::this_thread::sleep_for(50ms);  // room for an unwanted extra one
        std::lock_guard lock(g_mutex);
        return g_received;
    }
    void* event_ = nullptr;
    int user_ = 0;
};

TEST_F(Events, TestEventGivesOneCallbackAndCloseTakesAboutTheReadTimeout) {
    Open();
    ASSERT_EQ(U3V_OpenEvent(device_, control_, &event_, &OnEvent, 200, &user_), U3V_OK);
    ASSERT_EQ(U3V_TestEvent(event_), U3V_OK);
    auto received = WaitForEvents(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].id, 0x4FFF);
    EXPECT_EQ(received[0].length, 8u);
    EXPECT_EQ(received[0].user, &user_);

    // Lets the thread post its next read, so about 180 of that read's 200 ms remain when the close
    // begins. The bounds below leave room on both sides for scheduling.
    std::this_thread::sleep_for(20ms);
    auto start = Clock::now();
    EXPECT_EQ(U3V_CloseEvent(event_), U3V_OK);
    // Cleared at once, or TearDown would close the handle a second time.
    event_ = nullptr;
    auto took = Clock::now() - start;
    EXPECT_GE(took, 100ms);  // the thread sees the stop only when its pending read times out
    EXPECT_LE(took, 600ms);
}

TEST_F(Events, LengthsAreBoundedByWhatArrived) {
    Open();
    ASSERT_EQ(U3V_OpenEvent(device_, control_, &event_, &OnEvent, 200, nullptr), U3V_OK);
    // The last number is the length the packet states: 20 is 12 plus eight data bytes, and 12
    // alone means no data. The second packet states 4000 but carries two bytes.
    ombrix::sim::u3v::EventPacket normal{0x9001, 77, {1, 2, 3, 4, 5, 6, 7, 8}, 20};
    ombrix::sim::u3v::EventPacket overstated{0x9002, 78, {9, 9}, 4000};
    ombrix::sim::u3v::EventPacket empty{0x9003, 79, {}, 12};
    sim_->QueueEvent(normal);
    sim_->QueueEvent(overstated);
    sim_->QueueEvent(empty);
    auto received = WaitForEvents(3);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].length, 8u);
    // The first byte is the lowest; bytes that did not arrive read as zero, as in 0x0909 below.
    EXPECT_EQ(received[0].data, 0x0807060504030201ull);
    EXPECT_EQ(received[0].timestamp, 77u);
    EXPECT_EQ(received[1].length, 2u);
    EXPECT_EQ(received[1].data, 0x0909ull);
    EXPECT_EQ(received[2].length, 0u);
    EXPECT_EQ(received[2].data, 0u);
}

TEST_F(Events, AHaltedEventPipeIsClearedAndEventsFlowAgain) {
    Open();
    // Set before the open, because the first read follows the open without further calls.
    sim_->hooks().eventStallOnce = 1;
    ASSERT_EQ(U3V_OpenEvent(device_, control_, &event_, &OnEvent, 200, nullptr), U3V_OK);
    std::this_thread::sleep_for(50ms);  // the pipe halts under the first read
    ASSERT_EQ(U3V_TestEvent(event_), U3V_OK);
    auto received = WaitForEvents(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].id, 0x4FFF);
}

TEST_F(Events, DevicesWithoutEventsAreRefused) {
    struct Case {
        bool eventInterface, eirm;
        U3vStatus expected;
    } cases[] = {{false, true, U3V_E_NO_EVENT_INTERFACE}, {true, false, U3V_E_NO_EIRM}};
    for (const Case& c : cases) {
        ombrix::sim::u3v::Config config = Config();
        config.guid = "EVENT" + std::to_string(&c - cases);
        config.eventInterface = c.eventInterface;
        config.eirmCapability = c.eirm;
        Open(config);
        // A non-null start value shows that the refused call itself writes nullptr.
        void* event = reinterpret_cast<void*>(1);
        EXPECT_EQ(U3V_OpenEvent(device_, control_, &event, &OnEvent, 200, nullptr), c.expected);
        EXPECT_EQ(event, nullptr);
        // Run by hand so that the next case starts without devices; the handles are nulled, so the
        // framework's own call later closes nothing twice.
        TearDown();
    }
    EXPECT_EQ(U3V_OpenEvent(nullptr, nullptr, &event_, &OnEvent, 200, nullptr), U3V_E_NULL_OBJECT);
}

}  // namespace
}  // namespace kavrel::test
