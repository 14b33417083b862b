// Thread pool: fixed workers, first-in-first-out jobs, a bounded number of
// jobs with or without blocking, and stopping with jobs still queued.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "stack/support/platform_fixture.h"
#include "stack/support/wait_until.h"

extern "C" {
#include "zibkx_threadpool.h"
}

namespace {

static const bool kUsesPlatform = kxtest::UsePlatform();

// Jobs wait at the gate until the test opens it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> waiting{0};
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m);
        waiting++;
        cv.wait(lock, [&] { return open; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
    bool WaitForWaiters(int n)
    {
        return kxtest::WaitUntil([&] { return waiting.load() >= n; });
    }
};

// Counts the adds that went to wait for room in a pool. The pool waits
// through the platform call table, so a copy of the table whose timed wait
// counts the waits on the watched semaphore is installed for the lifetime
// of this object (no other test of the program runs meanwhile).
class RoomWaits {
public:
    RoomWaits()
    {
        saved_ = ZibKx_ProxyStub_g_PlatformLayerCalltable;
        real_ = saved_;
        watched_ = nullptr;
        count_ = 0;
        table_ = *saved_;
        table_.SemaphoreTimedWait = &TimedWait;
        ZibKx_ProxyStub_g_PlatformLayerCalltable = &table_;
    }
    ~RoomWaits() { ZibKx_ProxyStub_g_PlatformLayerCalltable = saved_; }
    RoomWaits(const RoomWaits&) = delete;
    RoomWaits& operator=(const RoomWaits&) = delete;

    void Watch(ZibKx_ThreadPool* pool) { watched_ = pool->SpaceSemaphore; }
    int Count() const { return count_.load(); }
    // True once `n` adds in all have gone to wait for room.
    bool WaitFor(int n) const
    {
        return kxtest::WaitUntil([&] { return count_.load() >= n; });
    }

private:
    static ZibKx_StatusCode TimedWait(ZibKx_Semaphore semaphore, ZibKx_UInt32 milliseconds)
    {
        if (semaphore == watched_.load()) {
            ++count_;
        }
        return real_->SemaphoreTimedWait(semaphore, milliseconds);
    }

    static inline ZibKx_P_CallTable* real_ = nullptr;
    static inline std::atomic<ZibKx_Semaphore> watched_{nullptr};
    static inline std::atomic<int> count_{0};
    ZibKx_P_CallTable* saved_;
    ZibKx_P_CallTable table_;
};

struct Record {
    Gate* gate = nullptr;
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> done{0};
};

struct JobArg {
    Record* record;
    int number;
};

void GatedJob(void* argument)
{
    JobArg* arg = static_cast<JobArg*>(argument);
    if (arg->record->gate != nullptr) {
        arg->record->gate->Wait();
    }
    {
        std::lock_guard<std::mutex> lock(arg->record->m);
        arg->record->order.push_back(arg->number);
    }
    arg->record->done++;
}

void WaitForDone(Record& record, int n)
{
    kxtest::WaitUntil([&] { return record.done.load() >= n; });
}

TEST(ThreadPool, CreateNeedsEqualNonZeroThreadCounts)
{
    ZibKx_ThreadPool* pool = reinterpret_cast<ZibKx_ThreadPool*>(0x1);
    EXPECT_EQ(ZibKx_ThreadPool_Create(&pool, 5, 6, 20, ZibKx_False, 0), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_ThreadPool_Create(&pool, 0, 0, 20, ZibKx_False, 0), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_ThreadPool_Create(nullptr, 2, 2, 20, ZibKx_False, 0), ZibKx_BadInvalidArgument);
    pool = nullptr;
    ASSERT_EQ(ZibKx_ThreadPool_Create(&pool, 2, 2, 20, ZibKx_False, 0), ZibKx_Good);
    EXPECT_EQ(ZibKx_ThreadPool_AddJob(pool, nullptr, nullptr), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_ThreadPool_AddJob(nullptr, GatedJob, nullptr), ZibKx_BadInvalidArgument);
    ZibKx_ThreadPool_Delete(&pool);
    EXPECT_EQ(pool, nullptr);
    EXPECT_EQ(ZibKx_ThreadPool_Clear(nullptr), ZibKx_Good);
}

TEST(ThreadPool, FullPoolWithoutBlockingRefusesAtOnce)
{
    Gate gate;
    Record record;
    record.gate = &gate;
    std::vector<JobArg> args(21);
    ZibKx_ThreadPool* pool = nullptr;
    ASSERT_EQ(ZibKx_ThreadPool_Create(&pool, 3, 3, 20, ZibKx_False, 0), ZibKx_Good);
    for (int i = 0; i < 20; i++) {
        args[i] = {&record, i};
        ASSERT_EQ(ZibKx_ThreadPool_AddJob(pool, GatedJob, &args[i]), ZibKx_Good) << i;
    }
    args[20] = {&record, 20};
    EXPECT_EQ(ZibKx_ThreadPool_AddJob(pool, GatedJob, &args[20]), ZibKx_BadWouldBlock);
    gate.Open();
    WaitForDone(record, 20);
    EXPECT_EQ(record.done.load(), 20);
    // The finished jobs gave their places back.
    EXPECT_EQ(ZibKx_ThreadPool_AddJob(pool, GatedJob, &args[20]), ZibKx_Good);
    WaitForDone(record, 21);
    ZibKx_ThreadPool_Delete(&pool);
    EXPECT_EQ(record.done.load(), 21);
}

TEST(ThreadPool, BlockingAddTimesOutOrGetsTheFreedPlace)
{
    Gate gate;
    Record record;
    record.gate = &gate;
    JobArg first{&record, 1}, second{&record, 2};
    RoomWaits roomWaits;
    ZibKx_ThreadPool* pool = nullptr;
    ASSERT_EQ(ZibKx_ThreadPool_Create(&pool, 1, 1, 1, ZibKx_True, 100), ZibKx_Good);
    roomWaits.Watch(pool);
    ASSERT_EQ(ZibKx_ThreadPool_AddJob(pool, GatedJob, &first), ZibKx_Good);
    ASSERT_TRUE(gate.WaitForWaiters(1));

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ZibKx_ThreadPool_AddJob(pool, GatedJob, &second), ZibKx_BadTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90)) << "did not wait";

    // A job that finishes while the add waits makes room for it.
    pool->Timeout = ZIBKX_THREADPOOL_INFINITE;
    const int waitsBefore = roomWaits.Count();
    std::thread opener([&] {
        EXPECT_TRUE(roomWaits.WaitFor(waitsBefore + 1)) << "the add did not wait";
        gate.Open();
    });
    EXPECT_EQ(ZibKx_ThreadPool_AddJob(pool, GatedJob, &second), ZibKx_Good);
    opener.join();
    WaitForDone(record, 2);
    ZibKx_ThreadPool_Delete(&pool);
    EXPECT_EQ(record.order, (std::vector<int>{1, 2}));
}

TEST(ThreadPool, EveryBlockedAddGetsTheRoomThatFinishedJobsFree)
{
    // Two adds wait on a full pool of two running jobs. Only the finish that
    // finds the pool full signals room; the add that takes it must pass the
    // signal on while room is left, or the second add times out although
    // the pool is empty.
    for (int round = 0; round < 10; round++) {
        SCOPED_TRACE(round);
        Gate gate;
        Record record;
        record.gate = &gate;
        std::vector<JobArg> args(4);
        for (int i = 0; i < 4; i++) args[i] = {&record, i};
        RoomWaits roomWaits;
        ZibKx_ThreadPool* pool = nullptr;
        ASSERT_EQ(ZibKx_ThreadPool_Create(&pool, 2, 2, 2, ZibKx_True, 2000), ZibKx_Good);
        roomWaits.Watch(pool);
        ASSERT_EQ(ZibKx_ThreadPool_AddJob(pool, GatedJob, &args[0]), ZibKx_Good);
        ASSERT_EQ(ZibKx_ThreadPool_AddJob(pool, GatedJob, &args[1]), ZibKx_Good);
        ASSERT_TRUE(gate.WaitForWaiters(2));
        ZibKx_StatusCode results[2] = {ZibKx_Bad, ZibKx_Bad};
        std::thread adders[2];
        for (int i = 0; i < 2; i++) {
            adders[i] = std::thread([&, i] { results[i] = ZibKx_ThreadPool_AddJob(pool, GatedJob, &args[2 + i]); });
        }
        EXPECT_TRUE(roomWaits.WaitFor(2)) << "both adds are waiting";
        gate.Open();
        for (std::thread& adder : adders) adder.join();
        EXPECT_EQ(results[0], ZibKx_Good);
        EXPECT_EQ(results[1], ZibKx_Good);
        WaitForDone(record, 4);
        ZibKx_ThreadPool_Delete(&pool);
        EXPECT_EQ(record.done.load(), 4);
    }
}

TEST(ThreadPool, EveryQueuedJobRunsAndOneWorkerKeepsTheirOrder)
{
    struct Case {
        ZibKx_UInt32 threads;
        int jobs;
    } cases[] = {{1, 50}, {4, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threads);
        Record record;
        std::vector<JobArg> args(c.jobs);
        ZibKx_ThreadPool* pool = nullptr;
        ASSERT_EQ(ZibKx_ThreadPool_Create(&pool, c.threads, c.threads, 1000, ZibKx_False, 0), ZibKx_Good);
        for (int i = 0; i < c.jobs; i++) {
            args[i] = {&record, i};
            ASSERT_EQ(ZibKx_ThreadPool_AddJob(pool, GatedJob, &args[i]), ZibKx_Good);
        }
        WaitForDone(record, c.jobs);
        ZibKx_ThreadPool_Delete(&pool);
        ASSERT_EQ(record.order.size(), (size_t)c.jobs);
        if (c.threads == 1) {
            for (int i = 0; i < c.jobs; i++) EXPECT_EQ(record.order[i], i);
        }
    }
}

TEST(ThreadPool, ClearFinishesRunningJobsAndDropsQueuedOnes)
{
    Gate gate;
    Record record;
    record.gate = &gate;
    std::vector<JobArg> args(5);
    ZibKx_ThreadPool* pool = nullptr;
    ASSERT_EQ(ZibKx_ThreadPool_Create(&pool, 1, 1, 10, ZibKx_False, 0), ZibKx_Good);
    for (int i = 0; i < 5; i++) {
        args[i] = {&record, i};
        ASSERT_EQ(ZibKx_ThreadPool_AddJob(pool, GatedJob, &args[i]), ZibKx_Good);
    }
    ASSERT_TRUE(gate.WaitForWaiters(1)); // job 0 runs, jobs 1..4 are queued
    ZibKx_ThreadPool* raw = pool;        // alive until the running job ends
    std::thread clearer([&] { ZibKx_ThreadPool_Delete(&pool); });
    EXPECT_TRUE(kxtest::WaitUntil([&] {
        ZibKx_ProxyStub_g_PlatformLayerCalltable->MutexLock(raw->Mutex);
        const bool stopping = raw->Stop;
        ZibKx_ProxyStub_g_PlatformLayerCalltable->MutexUnlock(raw->Mutex);
        return stopping;
    }));
    gate.Open();
    clearer.join();
    EXPECT_EQ(pool, nullptr);
    EXPECT_EQ(record.order, (std::vector<int>{0}));
}

} // namespace
