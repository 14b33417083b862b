// Start and stop of the platform layer. This program drives
// ZibKx_P_Initialize and ZibKx_P_Clean itself, without the shared fixture.
#include <gtest/gtest.h>

#include <dirent.h>

extern "C" {
#include "zibkx_platform.h"
}

namespace {

int CountThreads()
{
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return -1;
    }
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(tasks);
    return count;
}

TEST(PlatformLifecycle, RefusesDoubleStartAndForeignHandlesAndRestarts)
{
    ZibKx_P_CallTable* table = nullptr;
    EXPECT_EQ(ZibKx_P_Initialize(nullptr), ZibKx_BadInvalidArgument);

    ASSERT_EQ(ZibKx_P_Initialize(&table), ZibKx_Good);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->Initialized, 1u);
    ZibKx_P_CallTable* const first = table;

    // A second start is refused and hands out nothing.
    ZibKx_P_CallTable* second = nullptr;
    EXPECT_EQ(ZibKx_P_Initialize(&second), ZibKx_BadInvalidState);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(table, first);

    // A handle that is not the table changes nothing.
    ZibKx_P_CallTable foreign{};
    ZibKx_P_CallTable* foreignHandle = &foreign;
    EXPECT_EQ(ZibKx_P_Clean(&foreignHandle), ZibKx_BadInvalidArgument);
    EXPECT_EQ(foreignHandle, &foreign);
    EXPECT_EQ(table->Initialized, 1u);

    table->CleanupTimers();
    EXPECT_EQ(ZibKx_P_Clean(&table), ZibKx_Good);
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(first->Initialized, 0u);
    EXPECT_EQ(ZibKx_P_Clean(&table), ZibKx_BadInvalidState);

    // After a clean the same table comes back.
    ASSERT_EQ(ZibKx_P_Initialize(&table), ZibKx_Good);
    EXPECT_EQ(table, first);
    table->CleanupTimers();
    ASSERT_EQ(ZibKx_P_Clean(&table), ZibKx_Good);
    // The table's own address, once cleaned, is refused as not initialised.
    ZibKx_P_CallTable* stale = first;
    EXPECT_EQ(ZibKx_P_Clean(&stale), ZibKx_BadInvalidState);
}

struct KillCounter {
    int kills = 0;
};

ZibKx_StatusCode CountKill(void* data, ZibKx_Timer, ZibKx_UInt32)
{
    ++static_cast<KillCounter*>(data)->kills;
    return ZibKx_Good;
}

TEST(PlatformLifecycle, CleanupTimersKillsRemainingTimersAndEndsTheTimerThread)
{
    const int threadsBefore = CountThreads();
    ZibKx_P_CallTable* table = nullptr;
    ASSERT_EQ(ZibKx_P_Initialize(&table), ZibKx_Good);
    EXPECT_EQ(CountThreads(), threadsBefore + 1);

    KillCounter counters[3];
    ZibKx_Timer timers[3] = {};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(table->TimerCreate(&timers[i], 60000, nullptr, CountKill, &counters[i]), ZibKx_Good);
    }
    EXPECT_EQ(table->CleanupTimers(), ZibKx_Good);
    for (const KillCounter& counter : counters) {
        EXPECT_EQ(counter.kills, 1);
    }
    EXPECT_EQ(CountThreads(), threadsBefore);
    // The slots are free: the stale handles are refused, nothing is killed again.
    EXPECT_EQ(table->TimerDelete(&timers[0]), ZibKx_BadInvalidArgument);
    EXPECT_EQ(counters[0].kills, 1);
    // Without a timer thread no timer can be created.
    ZibKx_Timer late = nullptr;
    EXPECT_EQ(table->TimerCreate(&late, 1000, nullptr, nullptr, nullptr), ZibKx_BadInvalidState);

    EXPECT_EQ(ZibKx_P_Clean(&table), ZibKx_Good);
}

} // namespace
