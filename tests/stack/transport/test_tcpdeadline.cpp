// The TCP listener's deadline arithmetic on the wrapping tick count: ages,
// what is left of a deadline, the socket's idle limit, and the allowance a
// minimum rate earns.
#include <gtest/gtest.h>

extern "C" {
#include "zibkx_tcpdeadline.h"
}

namespace {

TEST(TcpDeadline, AgesAndRemaindersHoldAcrossTheTickCountsWrapAndNeverGoBelowZero)
{
    struct Case {
        const char* name;
        ZibKx_UInt32 since, limit, now;
        ZibKx_UInt32 age, remaining;
    } cases[] = {
        {"fresh", 1000, 500, 1000, 0, 500},
        {"half way", 1000, 500, 1250, 250, 250},
        {"passed", 1000, 500, 1600, 600, 0},
        {"across the wrap", 0xFFFFFF00u, 0x200, 0x80, 0x180, 0x80},
        {"since after now (a writer's later tick)", 2000, 500, 1990, 0, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ages and remainders are taken modulo 2^32: across the wrap, 0x80 - 0xFFFFFF00 gives
        // 0x180, so 0x80 of the 0x200 limit is left. A since later than now counts as age 0 with
        // the full limit left, not as an age near 2^32.
        EXPECT_EQ(ZibKx_TcpDeadline_Age(c.since, c.now), c.age);
        EXPECT_EQ(ZibKx_TcpDeadline_Remaining(c.since, c.limit, c.now), c.remaining);
    }
}

TEST(TcpDeadline, TheIdleLimitRoundsUpToWholeSecondsAndNoDeadlineAsksForNone)
{
    // The limit is given in milliseconds and returned in whole seconds, rounded up: 1001 ms gives
    // 2. 0xFFFFFFFE ms (4294967.294 s) gives 4294968 without overflowing.
    EXPECT_EQ(ZibKx_TcpDeadline_IdleLimit(1), 1u);
    EXPECT_EQ(ZibKx_TcpDeadline_IdleLimit(1000), 1u);
    EXPECT_EQ(ZibKx_TcpDeadline_IdleLimit(1001), 2u);
    EXPECT_EQ(ZibKx_TcpDeadline_IdleLimit(0xFFFFFFFEu), 4294968u);
    EXPECT_EQ(ZibKx_TcpDeadline_IdleLimit(ZIBKX_TCPDEADLINE_NONE), 0u);
}

TEST(TcpDeadline, BytesAtTheMinimumRateEarnTheirTimeAndTheAllowanceIsBounded)
{
    // Each 500 bytes earns 1000 ms, and the second field's ceiling is set as high as it goes.
    const ZibKx_TcpRate rate{500, 0xFFFFFFFFu};
    EXPECT_EQ(ZibKx_TcpDeadline_Allowance(&rate, 0), 0u);
    EXPECT_EQ(ZibKx_TcpDeadline_Allowance(&rate, 500), 1000u);
    // Past a point the allowance is clamped to its maximum rather than growing with the byte
    // count.
    EXPECT_EQ(ZibKx_TcpDeadline_Allowance(&rate, 0xFFFFFFFFu), ZIBKX_TCPDEADLINE_MAX_ALLOWANCE);
    // 10 s limit, 3,000 bytes in 15 s: 6 s earned, 1 s left; ahead by -9 s.
    EXPECT_EQ(ZibKx_TcpDeadline_RemainingAtRate(&rate, 0, 10000, 3000, 15000), 1000u);
    EXPECT_EQ(ZibKx_TcpDeadline_Standing(&rate, 0, 3000, 15000), -9000);
    // At the rate exactly, never cut however long.
    EXPECT_GT(ZibKx_TcpDeadline_RemainingAtRate(&rate, 0, 10000, 500u * 3600u, 3600000u), 0u);
    EXPECT_EQ(ZibKx_TcpDeadline_Standing(&rate, 0, 500u * 3600u, 3600000u), 0);
}

TEST(TcpDeadline, AGrownDeadlineStopsAtItsCeilingAndABaseAboveItStays)
{
    // A grown deadline is capped at 60000 ms after since. A base limit above that cap is kept as
    // it is.
    const ZibKx_TcpRate rate{500, 60000};
    struct Case {
        const char* name;
        ZibKx_UInt32 limit, received, now, remaining;
    } cases[] = {
        {"below the ceiling it grows", 10000, 5000, 15000, 5000},
        {"at the rate, cut at the ceiling", 10000, 500u * 3600u, 59000, 1000},
        {"at the rate, past the ceiling", 10000, 500u * 3600u, 60000, 0},
        {"a base above the ceiling stays", 90000, 500u * 3600u, 80000, 10000},
    };
    // In the first case, 5000 bytes earn 10000 ms on top of the 10000 ms limit, so at 15000 the
    // deadline of 20000 leaves 5000.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZibKx_TcpDeadline_RemainingAtRate(&rate, 0, c.limit, c.received, c.now), c.remaining);
    }
}

} // namespace
