/*
 * Checks that EventRelay hands posted events to its callback on a thread of its own, and that
 * removing the callback or destroying the relay ends the deliveries. A sink counts the calls, and
 * its optional sleep keeps a delivery running long enough for a test to remove the callback or the
 * relay in the middle.
 */
#include "event_relay.h"
#include "waits/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace pelorn {
namespace {

struct Sink {
    std::atomic<int> calls{0};
    std::atomic<uint64_t> lastData{0};
    std::atomic<bool> onOtherThread{false};
    std::thread::id poster;
    std::atomic<int> sleepMs{0};
    static void Callback(uint32_t, uint32_t, uint32_t, uint32_t low, uint32_t high, void* context) {
        auto* s = static_cast<Sink*>(context);
        if (s->sleepMs) std::this_thread::sleep_for(std::chrono::milliseconds(s->sleepMs.load()));
        s->onOtherThread = std::this_thread::get_id() != s->poster;
        s->lastData = uint64_t(high) << 32 | low;
        // Counted last: a test that sees the new count can then read the other fields of the same
        // delivery.
        ++s->calls;
    }
};

TEST(EventRelay, DeliversOnItsOwnThread) {
    Sink sink;
    sink.poster = std::this_thread::get_id();
    EventRelay relay;
    relay.Post({0x9001, 0, 0, 1, 2});  // no callback yet: dropped
    relay.SetCallback(&Sink::Callback, &sink);
    relay.Post({0x9001, 0, 0, 1, 2});
    ASSERT_TRUE(ombrix::waits::WaitUntil([&] { return sink.calls == 1; }, std::chrono::seconds(2)));
    EXPECT_TRUE(sink.onOtherThread);
    EXPECT_EQ(sink.lastData, 0x0000000200000001u);
}

TEST(EventRelay, NothingRunsOrWaitsOnceTheCallbackIsRemoved) {
    Sink sink;
    sink.sleepMs = 100;
    EventRelay relay;
    relay.SetCallback(&Sink::Callback, &sink);
    for (int i = 0; i < 5; ++i) relay.Post({4, 0, 0, uint32_t(i), 0});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the first delivery is under way
    relay.SetCallback(nullptr, nullptr);
    const int seen = sink.calls;  // the delivery in progress has ended before SetCallback returned
    EXPECT_EQ(seen, 1);
    // Long enough for two more 100 ms deliveries, had pending events survived.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(sink.calls, seen);  // the four pending events were dropped with the callback
}

TEST(EventRelay, GoesQuietlyWithEventsPending) {
    // Declared outside the relay's scope, so it outlives the relay's thread. Fifty deliveries of
    // 20 ms need a second, so the relay ends with events still queued.
    Sink sink;
    sink.sleepMs = 20;
    {
        EventRelay relay;
        relay.SetCallback(&Sink::Callback, &sink);
        for (int i = 0; i < 50; ++i) relay.Post({4, 0, 0, 0, 0});
    }
    const int seen = sink.calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(sink.calls, seen);
    EXPECT_LT(seen, 50);
}

}  // namespace
}  // namespace pelorn
