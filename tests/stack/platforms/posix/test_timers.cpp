// Platform timers, driven by a test clock: the tests move the tick count
// and run passes of the timer table themselves, so nothing waits for real
// intervals.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "stack/support/platform_fixture.h"

extern "C" {
#include "zibkx_platform.h"
// One pass of the timer thread over the table; answers the milliseconds
// until the next timer is due (at most 200, 0 without timers).
ZibKx_UInt32 ZibKx_P_Timer_ProcessTimers(void);
}

namespace {

static const bool kUsesPlatform = kxtest::UsePlatform();

ZibKx_P_CallTable* P()
{
    return ZibKx_ProxyStub_g_PlatformLayerCalltable;
}

std::atomic<ZibKx_UInt32> g_now{0};

ZibKx_UInt32 TestClock()
{
    return g_now.load();
}

struct Record {
    std::atomic<int> fired{0};
    std::atomic<ZibKx_UInt32> lastElapsed{0};
    std::atomic<int> killed{0};
    std::atomic<ZibKx_UInt32> killElapsed{0};
    ZibKx_Semaphore signal = nullptr; // posted on each firing when set
};

ZibKx_StatusCode OnTimer(void* data, ZibKx_Timer, ZibKx_UInt32 elapsed)
{
    Record* record = static_cast<Record*>(data);
    record->lastElapsed = elapsed;
    record->fired.fetch_add(1);
    if (record->signal != nullptr) {
        P()->SemaphorePost(record->signal, 1);
    }
    return ZibKx_Good;
}

ZibKx_StatusCode OnKill(void* data, ZibKx_Timer, ZibKx_UInt32 elapsed)
{
    Record* record = static_cast<Record*>(data);
    record->killElapsed = elapsed;
    record->killed.fetch_add(1);
    return ZibKx_Good;
}

// The timer thread runs passes of its own beside the test's, and a timer
// that is due fires on whichever thread reaches it first. So the tests run a
// pass and then wait, with a deadline, for what the firing leaves behind.
template <class Done>
bool PassUntil(Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        ZibKx_P_Timer_ProcessTimers();
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool PassUntilFired(const Record& record, int count)
{
    return PassUntil([&] { return record.fired.load() >= count; });
}

class PlatformTimers : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_now = 5000;
        ZibKx_P_SetTickSource(TestClock);
    }
    void TearDown() override { ZibKx_P_SetTickSource(nullptr); }
};

TEST_F(PlatformTimers, FiresOncePerIntervalWithTheElapsedTime)
{
    Record record;
    ZibKx_Timer timer = nullptr;
    ASSERT_EQ(P()->TimerCreate(&timer, 1000, OnTimer, OnKill, &record), ZibKx_Good);
    ASSERT_NE(timer, nullptr);

    EXPECT_EQ(ZibKx_P_Timer_ProcessTimers(), 200u); // 1000 ms away, capped
    g_now += 950;
    EXPECT_EQ(ZibKx_P_Timer_ProcessTimers(), 50u);
    EXPECT_EQ(record.fired.load(), 0);

    g_now += 50;
    EXPECT_TRUE(PassUntilFired(record, 1));
    EXPECT_EQ(record.fired.load(), 1);
    EXPECT_EQ(record.lastElapsed.load(), 1000u);

    g_now += 500;
    ZibKx_P_Timer_ProcessTimers();
    EXPECT_EQ(record.fired.load(), 1);
    g_now += 700; // late: fires once, with the real elapsed time
    EXPECT_TRUE(PassUntilFired(record, 2));
    EXPECT_EQ(record.fired.load(), 2);
    EXPECT_EQ(record.lastElapsed.load(), 1200u);

    EXPECT_EQ(P()->TimerDelete(&timer), ZibKx_Good);
    EXPECT_EQ(ZibKx_P_Timer_ProcessTimers(), 0u);
}

TEST_F(PlatformTimers, FiresAcrossTheTickCountWrap)
{
    g_now = 0xFFFFFF00u;
    Record record;
    ZibKx_Timer timer = nullptr;
    ASSERT_EQ(P()->TimerCreate(&timer, 1000, OnTimer, nullptr, &record), ZibKx_Good);
    g_now += 1500; // wraps past 0
    EXPECT_TRUE(PassUntilFired(record, 1));
    EXPECT_EQ(record.fired.load(), 1);
    EXPECT_GE(record.lastElapsed.load(), 1000u);
    EXPECT_LE(record.lastElapsed.load(), 1500u);
    EXPECT_EQ(P()->TimerDelete(&timer), ZibKx_Good);
}

TEST_F(PlatformTimers, TimerThreadWakesForTheFirstTimerAndRechecksWithinItsSleepCap)
{
    // No timer is active, so the thread waits without limit. Creating one
    // must wake it; after that the thread must notice the moved clock on
    // its own (it sleeps at most 200 ms), and at once when woken.
    ZibKx_P_Timer_Wake(); // a pass over the empty table ends in the unlimited wait
    P()->ThreadSleep(50);
    Record record;
    ASSERT_EQ(P()->SemaphoreCreate(&record.signal, 0, 100), ZibKx_Good);
    ZibKx_Timer timer = nullptr;
    ASSERT_EQ(P()->TimerCreate(&timer, 60000, OnTimer, nullptr, &record), ZibKx_Good);
    // Let the woken thread run its pass and go to sleep for the capped time
    // before the clock moves (a thread sleeping the full minute would miss
    // the 5 s wait below).
    P()->ThreadSleep(50);

    g_now += 60000;
    EXPECT_EQ(P()->SemaphoreTimedWait(record.signal, 5000), ZibKx_Good);
    EXPECT_EQ(record.fired.load(), 1);

    g_now += 60000;
    ZibKx_P_Timer_Wake();
    EXPECT_EQ(P()->SemaphoreTimedWait(record.signal, 5000), ZibKx_Good);
    EXPECT_EQ(record.fired.load(), 2);

    EXPECT_EQ(P()->TimerDelete(&timer), ZibKx_Good);
    P()->SemaphoreDelete(&record.signal);
}

TEST_F(PlatformTimers, TableHoldsOneHundredTimersAndReusesTheLowestFreeSlot)
{
    std::vector<ZibKx_Timer> timers(100, nullptr);
    for (ZibKx_Timer& timer : timers) {
        ASSERT_EQ(P()->TimerCreate(&timer, 1000, nullptr, nullptr, nullptr), ZibKx_Good);
    }
    ZibKx_Timer extra = reinterpret_cast<ZibKx_Timer>(0x1);
    EXPECT_EQ(P()->TimerCreate(&extra, 1000, nullptr, nullptr, nullptr), ZibKx_BadResourceUnavailable);
    EXPECT_EQ(extra, nullptr);

    ZibKx_Timer freed37 = timers[37];
    ZibKx_Timer freed80 = timers[80];
    ASSERT_EQ(P()->TimerDelete(&timers[80]), ZibKx_Good);
    ASSERT_EQ(P()->TimerDelete(&timers[37]), ZibKx_Good);
    ASSERT_EQ(P()->TimerCreate(&timers[37], 1000, nullptr, nullptr, nullptr), ZibKx_Good);
    EXPECT_EQ(timers[37], freed37);
    // An interval of 0 is refused and leaves the slot free.
    EXPECT_EQ(P()->TimerCreate(&timers[80], 0, nullptr, nullptr, nullptr), ZibKx_BadInvalidArgument);
    EXPECT_EQ(timers[80], nullptr);
    ASSERT_EQ(P()->TimerCreate(&timers[80], 1000, nullptr, nullptr, nullptr), ZibKx_Good);
    EXPECT_EQ(timers[80], freed80);

    for (ZibKx_Timer& timer : timers) {
        ASSERT_EQ(P()->TimerDelete(&timer), ZibKx_Good);
    }
    EXPECT_EQ(P()->TimerCreate(nullptr, 1000, nullptr, nullptr, nullptr), ZibKx_BadInvalidArgument);
}

TEST_F(PlatformTimers, DeleteKillsOnceWithTheTimeSinceTheLastFiring)
{
    Record record;
    ZibKx_Timer timer = nullptr;
    ASSERT_EQ(P()->TimerCreate(&timer, 1000, OnTimer, OnKill, &record), ZibKx_Good);
    g_now += 1000;
    ASSERT_TRUE(PassUntilFired(record, 1));
    ASSERT_EQ(record.fired.load(), 1);
    g_now += 300;

    ZibKx_Timer stale = timer;
    EXPECT_EQ(P()->TimerDelete(&timer), ZibKx_Good);
    EXPECT_EQ(timer, nullptr);
    EXPECT_EQ(record.killed.load(), 1);
    EXPECT_EQ(record.killElapsed.load(), 300u);

    EXPECT_EQ(P()->TimerDelete(&timer), ZibKx_BadInvalidArgument);
    EXPECT_EQ(P()->TimerDelete(&stale), ZibKx_BadInvalidArgument);
    EXPECT_EQ(P()->TimerDelete(nullptr), ZibKx_BadInvalidArgument);
    int notATimer = 0;
    ZibKx_Timer foreign = &notATimer;
    EXPECT_EQ(P()->TimerDelete(&foreign), ZibKx_BadInvalidArgument);
    EXPECT_EQ(record.killed.load(), 1);

    // Deleted timers never fire.
    g_now += 5000;
    ZibKx_P_Timer_ProcessTimers();
    EXPECT_EQ(record.fired.load(), 1);
}

// A callback that deletes its own timer and creates a successor.
struct Relay {
    ZibKx_Timer self = nullptr;
    ZibKx_Timer successor = nullptr;
    Record successorRecord;
    ZibKx_StatusCode deleteStatus = ZibKx_Bad;
    ZibKx_StatusCode createStatus = ZibKx_Bad;
    std::atomic<bool> ran{false}; // set last, so the fields above are read after it
};

ZibKx_StatusCode RelayOnTimer(void* data, ZibKx_Timer, ZibKx_UInt32)
{
    Relay* relay = static_cast<Relay*>(data);
    relay->deleteStatus = P()->TimerDelete(&relay->self);
    relay->createStatus = P()->TimerCreate(&relay->successor, 500, OnTimer, nullptr, &relay->successorRecord);
    relay->ran = true;
    return ZibKx_Good;
}

TEST_F(PlatformTimers, CallbacksMayDeleteAndCreateTimers)
{
    Relay relay;
    ASSERT_EQ(P()->TimerCreate(&relay.self, 1000, RelayOnTimer, nullptr, &relay), ZibKx_Good);
    g_now += 1000;
    ASSERT_TRUE(PassUntil([&] { return relay.ran.load(); }));
    EXPECT_EQ(relay.deleteStatus, ZibKx_Good);
    EXPECT_EQ(relay.createStatus, ZibKx_Good);
    EXPECT_EQ(relay.self, nullptr);
    ASSERT_NE(relay.successor, nullptr);

    g_now += 500;
    EXPECT_TRUE(PassUntilFired(relay.successorRecord, 1));
    EXPECT_EQ(relay.successorRecord.fired.load(), 1);
    EXPECT_EQ(P()->TimerDelete(&relay.successor), ZibKx_Good);
}

// Whether another thread creates and deletes a timer within 5 s. Asked
// from a callback: the thread is left to finish on its own, so that a table
// locked around callbacks fails the test instead of hanging it.
bool AnotherThreadGetsThroughTheTable()
{
    auto result = std::make_shared<std::promise<bool>>();
    std::future<bool> through = result->get_future();
    std::thread([result] {
        ZibKx_Timer timer = nullptr;
        bool done = P()->TimerCreate(&timer, 60000, nullptr, nullptr, nullptr) == ZibKx_Good &&
                    P()->TimerDelete(&timer) == ZibKx_Good;
        result->set_value(done);
    }).detach();
    return through.wait_for(std::chrono::seconds(5)) == std::future_status::ready && through.get();
}

struct Neighbourly {
    std::atomic<bool> asked{false};
    std::promise<bool> through;
};

ZibKx_StatusCode LetAnotherThreadThrough(void* data, ZibKx_Timer, ZibKx_UInt32)
{
    auto* n = static_cast<Neighbourly*>(data);
    if (!n->asked.exchange(true)) {
        n->through.set_value(AnotherThreadGetsThroughTheTable());
    }
    return ZibKx_Good;
}

// A callback may wait for a thread that creates or deletes a timer (a
// socket thread that its callback ends, say): neither a timer's callback
// nor its kill callback runs with the table locked.
TEST_F(PlatformTimers, CallbacksRunWithoutTheTableLockedSoThatOtherThreadsMayCreateAndDeleteTimers)
{
    Neighbourly firing;
    ZibKx_Timer timer = nullptr;
    ASSERT_EQ(P()->TimerCreate(&timer, 1000, LetAnotherThreadThrough, nullptr, &firing), ZibKx_Good);
    g_now += 1000;
    ZibKx_P_Timer_ProcessTimers(); // or the timer thread fires it meanwhile
    std::future<bool> fired = firing.through.get_future();
    ASSERT_EQ(fired.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(fired.get()) << "a timer's callback ran with the table locked";
    ASSERT_EQ(P()->TimerDelete(&timer), ZibKx_Good);

    Neighbourly killing;
    ASSERT_EQ(P()->TimerCreate(&timer, 1000, nullptr, LetAnotherThreadThrough, &killing), ZibKx_Good);
    ASSERT_EQ(P()->TimerDelete(&timer), ZibKx_Good);
    std::future<bool> killed = killing.through.get_future();
    ASSERT_EQ(killed.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the kill ran after Delete";
    EXPECT_TRUE(killed.get()) << "a kill callback ran with the table locked";
}

// Delete on another thread than the one the callback runs on returns once
// the callback has returned, and the timer fires no more.
TEST_F(PlatformTimers, DeleteWaitsForTheRunningCallbackAndNoFiringFollows)
{
    struct Held {
        std::promise<void> entered, release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<int> fired{0};
        std::atomic<bool> returned{false};
    } held;
    auto onTimer = [](void* data, ZibKx_Timer, ZibKx_UInt32) -> ZibKx_StatusCode {
        auto* h = static_cast<Held*>(data);
        if (h->fired.fetch_add(1) == 0) {
            h->entered.set_value();
            h->released.wait_for(std::chrono::seconds(10));
            h->returned = true;
        }
        return ZibKx_Good;
    };
    ZibKx_Timer timer = nullptr;
    ASSERT_EQ(P()->TimerCreate(&timer, 1000, onTimer, nullptr, &held), ZibKx_Good);
    g_now += 1000;
    auto pass = std::async(std::launch::async, [] { ZibKx_P_Timer_ProcessTimers(); });
    ASSERT_EQ(held.entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    auto deleting = std::async(std::launch::async, [&] { return P()->TimerDelete(&timer); });
    EXPECT_EQ(deleting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "Delete returned while the callback ran";
    held.release.set_value();
    ASSERT_EQ(deleting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(deleting.get(), ZibKx_Good);
    EXPECT_TRUE(held.returned.load());
    pass.get();

    g_now += 5000;
    ZibKx_P_Timer_ProcessTimers();
    EXPECT_EQ(held.fired.load(), 1);
}

} // namespace
