// Mutexes, semaphores, platform threads, the stack's thread object and GUIDs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "stack/support/platform_fixture.h"

extern "C" {
#include "zibkx_platform.h"
#include "zibkx_thread.h"
}

namespace {

// Initialized during static initialization, before any TEST body runs; this file never reads the
// value itself.
static const bool kUsesPlatform = kxtest::UsePlatform();

// Each test reaches the platform through this table, read anew at every call.
ZibKx_P_CallTable* P()
{
    return ZibKx_ProxyStub_g_PlatformLayerCalltable;
}

TEST(PlatformMutex, IsRecursiveAndExcludesOtherThreads)
{
    ZibKx_Mutex mutex = nullptr;
    // ASSERT ends the test here, so the locks below never run on a handle that was not created.
    ASSERT_EQ(P()->MutexCreate(&mutex), ZibKx_Good);

    // The holder may lock again (a plain mutex would hang here).
    P()->MutexLock(mutex);
    // Second lock by the thread that already holds the mutex; the two unlocks below must balance
    // both locks.
    P()->MutexLock(mutex);
    P()->MutexUnlock(mutex);
    P()->MutexUnlock(mutex);

    // The counter is a plain long, not atomic. The read into `seen` and the write back are split
    // to widen the window in which an unexcluded increment would be lost.
    long counter = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                P()->MutexLock(mutex);
                long seen = counter;
                counter = seen + 1;
                P()->MutexUnlock(mutex);
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    // Four workers times 20000 increments each gives 80000, reached only if every increment ran
    // under the lock.
    EXPECT_EQ(counter, 4 * 20000);

    // Delete takes the handle's address and writes null into it, as the next check shows.
    P()->MutexDelete(&mutex);
    EXPECT_EQ(mutex, nullptr);
}

TEST(PlatformMutex, NullArgumentsAreRefusedOrIgnored)
{
    // Only Create reports a status; the calls after it return nothing and pass by not crashing.
    EXPECT_EQ(P()->MutexCreate(nullptr), ZibKx_BadInvalidArgument);
    P()->MutexLock(nullptr);
    P()->MutexUnlock(nullptr);
    P()->MutexDelete(nullptr);
    ZibKx_Mutex none = nullptr;
    // Deleting through a handle that is already null must be accepted as well.
    P()->MutexDelete(&none);
}

TEST(PlatformSemaphore, CreateChecksCounts)
{
    struct Case {
        ZibKx_UInt32 initial, maximum;
        ZibKx_StatusCode expected;
    };
    // The maximum must be at least 1 and the initial count no larger than it: {2, 1} is refused
    // because 2 exceeds 1.
    const Case cases[] = {
        {0, 1, ZibKx_Good},
        {3, 3, ZibKx_Good},
        {0, 0, ZibKx_BadInvalidArgument},
        {2, 1, ZibKx_BadInvalidArgument},
    };
    for (const Case& c : cases) {
        // Preset to a non-null value so that the check below proves a refused create writes null,
        // not merely leaves the handle alone.
        ZibKx_Semaphore semaphore = reinterpret_cast<ZibKx_Semaphore>(0x1);
        EXPECT_EQ(P()->SemaphoreCreate(&semaphore, c.initial, c.maximum), c.expected) << c.initial << "/" << c.maximum;
        if (c.expected == ZibKx_Good) {
            P()->SemaphoreDelete(&semaphore);
        }
        // On success, Delete is what nulls the handle.
        EXPECT_EQ(semaphore, nullptr);
    }
    EXPECT_EQ(P()->SemaphoreCreate(nullptr, 0, 1), ZibKx_BadInvalidArgument);
}

TEST(PlatformSemaphore, PostBeyondMaximumIsRefusedAndKeepsTheCount)
{
    ZibKx_Semaphore semaphore = nullptr;
    ASSERT_EQ(P()->SemaphoreCreate(&semaphore, 1, 2), ZibKx_Good);

    EXPECT_EQ(P()->SemaphorePost(semaphore, 2), ZibKx_BadSemaphoreOverflow); // 1 + 2 > 2
    // The count goes from 1 to 2, the maximum, after the refused post left it at 1.
    EXPECT_EQ(P()->SemaphorePost(semaphore, 1), ZibKx_Good);
    EXPECT_EQ(P()->SemaphorePost(semaphore, 1), ZibKx_BadSemaphoreOverflow);
    // A post of zero units is an argument error, not a no-op.
    EXPECT_EQ(P()->SemaphorePost(semaphore, 0), ZibKx_BadInvalidArgument);

    // Exactly the maximum (2) is available, not more.
    EXPECT_EQ(P()->SemaphoreTimedWait(semaphore, 0), ZibKx_Good);
    EXPECT_EQ(P()->SemaphoreTimedWait(semaphore, 0), ZibKx_Good);
    // A timeout of 0 polls: with the count at zero it answers GoodNonCriticalTimeout at once.
    EXPECT_EQ(P()->SemaphoreTimedWait(semaphore, 0), ZibKx_GoodNonCriticalTimeout);
    EXPECT_EQ(P()->SemaphoreTimedWait(semaphore, 10), ZibKx_GoodNonCriticalTimeout);

    P()->SemaphoreDelete(&semaphore);
}

TEST(PlatformSemaphore, PostWakesEveryUnitWaiter)
{
    ZibKx_Semaphore semaphore = nullptr;
    ASSERT_EQ(P()->SemaphoreCreate(&semaphore, 0, 5), ZibKx_Good);

    std::atomic<int> woken{0};
    // One waiter uses the untimed wait and the other the largest UInt32 timeout, so a single post
    // must serve both kinds.
    std::thread infinite([&] {
        if (P()->SemaphoreWait(semaphore) == ZibKx_Good) {
            ++woken;
        }
    });
    std::thread timed([&] {
        if (P()->SemaphoreTimedWait(semaphore, 0xFFFFFFFFu) == ZibKx_Good) {
            ++woken;
        }
    });
    // The post may land before either thread waits. Two units cover both waiters in either order,
    // and the maximum of 5 leaves room for them.
    EXPECT_EQ(P()->SemaphorePost(semaphore, 2), ZibKx_Good);
    infinite.join();
    timed.join();
    EXPECT_EQ(woken.load(), 2);
    // Both units were consumed, so nothing is left to take.
    EXPECT_EQ(P()->SemaphoreTimedWait(semaphore, 0), ZibKx_GoodNonCriticalTimeout);

    P()->SemaphoreDelete(&semaphore);
}

// A synchronous call's waiter frees its completion as soon as the answer's
// post wakes it: the poster must not touch the semaphore after the post has
// made the count visible. A timed wait that a post ends early is Good.
TEST(PlatformSemaphore, AWaiterMayDeleteTheSemaphoreAsSoonAsThePostWakesIt)
{
    // The race between the post returning and the delete is repeated many times to give it a
    // chance to show.
    for (int round = 0; round < 1000; ++round) {
        ZibKx_Semaphore semaphore = nullptr;
        ASSERT_EQ(P()->SemaphoreCreate(&semaphore, 0, 1), ZibKx_Good);
        // The handle is captured by value; the poster never reads the local after the main thread
        // deletes it.
        std::thread poster([semaphore] { EXPECT_EQ(P()->SemaphorePost(semaphore, 1), ZibKx_Good); });
        // Rounds alternate between the largest timeout and 60000 ms, so both forms of timed wait
        // are exercised.
        ASSERT_EQ(P()->SemaphoreTimedWait(semaphore, round % 2 == 0 ? 0xFFFFFFFFu : 60000u), ZibKx_Good);
        // Deleted before the poster is joined, possibly while SemaphorePost is still returning.
        P()->SemaphoreDelete(&semaphore);
        poster.join();
    }
}

void SetFlag(void* argument)
{
    static_cast<std::atomic<int>*>(argument)->fetch_add(1);
}

TEST(PlatformThread, RunsTheFunctionAndDeleteWaitsForIt)
{
    ZibKx_RawThread thread = nullptr;
    ASSERT_EQ(P()->ThreadCreate(&thread), ZibKx_Good);
    // Starting a null thread record is refused without running the function.
    EXPECT_EQ(P()->ThreadStart(nullptr, SetFlag, nullptr), ZibKx_BadInvalidArgument);

    std::atomic<int> runs{0};
    ASSERT_EQ(P()->ThreadStart(thread, SetFlag, &runs), ZibKx_Good);
    // Delete returns only after the function ran: runs is 1 right after it.
    P()->ThreadDelete(&thread);
    EXPECT_EQ(thread, nullptr);
    EXPECT_EQ(runs.load(), 1);

    // A record whose thread ended can run again.
    ASSERT_EQ(P()->ThreadCreate(&thread), ZibKx_Good);
    ASSERT_EQ(P()->ThreadStart(thread, SetFlag, &runs), ZibKx_Good);
    ASSERT_EQ(P()->ThreadStart(thread, SetFlag, &runs), ZibKx_Good);
    P()->ThreadDelete(&thread);
    EXPECT_EQ(runs.load(), 3);

    // Zero is never a valid thread id.
    EXPECT_NE(P()->GetCurrentThreadId(), 0u);
}

// A thread function that runs until the test opens its gate.
struct Gate {
    // Created with count 0, so each run blocks in WaitAtGate until the test posts one unit.
    ZibKx_Semaphore open = nullptr;
    // Counts the runs that reached the gate.
    std::atomic<int> entered{0};
};

void WaitAtGate(void* argument)
{
    Gate* gate = static_cast<Gate*>(argument);
    gate->entered.fetch_add(1);
    P()->SemaphoreWait(gate->open);
}

TEST(ThreadObject, StartWaitAndDeleteFollowTheRunningFlag)
{
    Gate gate;
    ASSERT_EQ(P()->SemaphoreCreate(&gate.open, 0, 10), ZibKx_Good);
    ZibKx_Thread* thread = nullptr;
    EXPECT_EQ(ZibKx_Thread_Create(&thread, nullptr, nullptr), ZibKx_BadInvalidArgument);
    ASSERT_EQ(ZibKx_Thread_Create(&thread, WaitAtGate, &gate), ZibKx_Good);

    // Not started: waiting is over at once, and deleting would be allowed.
    EXPECT_EQ(ZibKx_Thread_WaitForShutdown(thread, 0), ZibKx_Good);

    ASSERT_EQ(ZibKx_Thread_Start(thread), ZibKx_Good);
    EXPECT_EQ(ZibKx_Thread_Start(thread), ZibKx_Good); // already running: nothing new
    EXPECT_EQ(ZibKx_Thread_WaitForShutdown(thread, 20), ZibKx_GoodNonCriticalTimeout);
    ZibKx_Thread* const running = thread;
    // Refused while the thread waits at the gate, so the handle keeps its value.
    ZibKx_Thread_Delete(&thread); // refused while running
    EXPECT_EQ(thread, running);

    ASSERT_EQ(P()->SemaphorePost(gate.open, 1), ZibKx_Good);
    EXPECT_EQ(ZibKx_Thread_WaitForShutdown(thread, 0xFFFFFFFFu), ZibKx_Good);
    EXPECT_EQ(ZibKx_Thread_WaitForShutdown(thread, 0), ZibKx_Good); // repeatable
    EXPECT_EQ(gate.entered.load(), 1);

    // A finished object starts again.
    ASSERT_EQ(P()->SemaphorePost(gate.open, 1), ZibKx_Good);
    ASSERT_EQ(ZibKx_Thread_Start(thread), ZibKx_Good);
    EXPECT_EQ(ZibKx_Thread_WaitForShutdown(thread, 0xFFFFFFFFu), ZibKx_Good);
    EXPECT_EQ(gate.entered.load(), 2);

    ZibKx_Thread_Delete(&thread);
    EXPECT_EQ(thread, nullptr);
    P()->SemaphoreDelete(&gate.open);
}

TEST(PlatformGuid, IsRandomVersionFour)
{
    ZibKx_Guid a{}, b{};
    ASSERT_EQ(P()->GuidCreate(&a), &a);
    ASSERT_EQ(P()->GuidCreate(&b), &b);
    // Two calls must not produce the same bytes.
    EXPECT_NE(std::memcmp(&a, &b, sizeof(a)), 0);
    // Version 4 means the top four bits of Data3 are 0100, and the variant means the top two bits
    // of Data4[0] are 10.
    EXPECT_EQ(a.Data3 >> 12, 4);
    EXPECT_EQ(a.Data4[0] & 0xC0, 0x80);
    // A null destination returns null.
    EXPECT_EQ(P()->GuidCreate(nullptr), nullptr);
}

} // namespace
