// What a peer takes of its kept output, as its socket shows it: what each
// byte it takes pays for at the minimum rate, its rate lately, and the order
// in which connections give way past the budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

extern "C" {
#include "zibkx_tcpflow.h"
}

namespace {

const ZibKx_TcpRate kRate = {500, 360000};   // a second for every 500 bytes, at most 6 minutes
constexpr ZibKx_UInt32 kStart = 0xFFFFF000u; // near the tick count's wrap, which no sum may trip on

// A record whose output began at kStart with `left` bytes gone before.
ZibKx_TcpTaking Begun(ZibKx_UInt64 left = 0)
{
    ZibKx_TcpTaking taking{};
    taking.Written = left;
    ZibKx_TcpTaking_Saw(&taking, &kRate, left, kStart);
    ZibKx_TcpTaking_Begin(&taking, kStart);
    return taking;
}

// Each row: looks at the socket (ms after the start, bytes gone in all),
// then the question at `at`: how long what was taken still pays for. Each
// byte pays for 2 ms, added to what was paid for; what fills the window in
// the first moments pays for half of itself, from the output's beginning.
TEST(TcpTaking, EachByteTakenPaysForItsTimeAtTheMinimumRate)
{
    struct Look {
        ZibKx_UInt32 ms;
        ZibKx_UInt64 left;
    };
    struct Row {
        const char* name;
        std::vector<Look> looks;
        ZibKx_UInt32 at;
        ZibKx_UInt32 paidFor;
    };
    const Row rows[] = {
        {"a new output is paid for 3 s before anything is taken", {}, 1000, 2000},
        {"and then no longer", {}, 3000, 0},
        // What fills the peer's window in the first moments pays from the
        // output's beginning, however late a look finds it, for the time
        // half of it takes: the peer's window opens again by then.
        {"the first fill of a 128 KB window pays for 131 s", {{100, 131072}}, 60100, 131072 - 60100},
        {"a fill first seen 5 s on", {{5000, 16384}}, 5000, 16384 - 5000},
        // A peer reading 1 KB/s through the system's default buffer: its
        // window opens again only every 64 s, with 64 KB.
        {"a slow reader seen once a minute stays paid for",
         {{100, 131072}, {3000, 131072}, {64100, 196608}, {128100, 262144}},
         192000,
         393216 - 192000},
        {"a byte every 2 s pays for 2 ms", {{2000, 1}, {4000, 2}, {6000, 3}}, 6100, 0},
        {"what each look finds is added to what was paid for", {{3000, 0}, {4000, 10000}, {5000, 20000}}, 5000, 39000},
        {"never more than the deadline ceiling ahead", {{3000, 0}, {4000, 100000000}, {5000, 200000000}}, 5000, 360000},
        {"a count below the last changes nothing", {{3000, 0}, {4000, 10000}, {5000, 9000}}, 5000, 19000},
        {"a gigabyte at once pays for the deadline ceiling", {{3000, 0}, {4000, 1000000000}}, 4000, 360000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ZibKx_TcpTaking taking = Begun();
        for (const Look& look : row.looks) {
            taking.Written = look.left > taking.Written ? look.left : taking.Written;
            ZibKx_TcpTaking_Saw(&taking, &kRate, look.left, kStart + look.ms);
        }
        EXPECT_EQ(ZibKx_TcpTaking_PaidFor(&taking, kStart + row.at), row.paidFor);
        EXPECT_EQ(ZibKx_TcpTaking_Paid(&taking, kStart + row.at), row.paidFor > 0 ? ZibKx_True : ZibKx_False);
    }
}

// The rate lately is counted from the first look 3 s after the output
// began (what fills the peer's window in the first moments is no pace), and
// from a mark 15 to 30 s back (looks coming at least that often): what was
// taken before a pause no longer counts once the pause is that long.
TEST(TcpTaking, TheTimeToDrainGoesByTheRateTakenLately)
{
    ZibKx_TcpTaking taking = Begun(4096);
    ZibKx_TcpTaking_Saw(&taking, &kRate, 4096 + 20000, kStart + 1000); // the window fills
    EXPECT_EQ(ZibKx_TcpTaking_DrainMs(&taking, 100000, kStart + 1000), ZIBKX_TCPDEADLINE_NONE) << "no pace yet";
    ZibKx_TcpTaking_Saw(&taking, &kRate, 24096, kStart + 3000);
    EXPECT_EQ(ZibKx_TcpTaking_DrainMs(&taking, 100000, kStart + 3000), ZIBKX_TCPDEADLINE_NONE) << "nothing since";
    ZibKx_TcpTaking_Saw(&taking, &kRate, 24096 + 50000, kStart + 8000); // 10 KB/s
    EXPECT_EQ(ZibKx_TcpTaking_DrainMs(&taking, 100000, kStart + 8000), 10000u);
    ZibKx_TcpTaking_Saw(&taking, &kRate, 24096 + 100000, kStart + 13000); // as much again
    EXPECT_EQ(ZibKx_TcpTaking_DrainMs(&taking, 100000, kStart + 13000), 10000u);
    ZibKx_TcpTaking_Saw(&taking, &kRate, 24096 + 100000, kStart + 18000);
    EXPECT_EQ(ZibKx_TcpTaking_DrainMs(&taking, 100000, kStart + 18000), 15000u) << "6.7 KB/s over the last 15 s";
    ZibKx_TcpTaking_Saw(&taking, &kRate, 24096 + 100000, kStart + 33000);
    EXPECT_EQ(ZibKx_TcpTaking_DrainMs(&taking, 100000, kStart + 33000), ZIBKX_TCPDEADLINE_NONE)
        << "nothing taken over the last span";
}

// Past the budget: nothing kept, too young, or a peer that has shown
// nothing since its window filled while that still pays, is never closed
// (its pace is not known); then those whose peers take nothing, the
// longest still first; then those paid for but taking nothing lately; then
// the slowest to drain.
TEST(TcpTaking, PastTheBudgetTheOnesTakingNothingGoFirstThenTheSlowestToDrain)
{
    const ZibKx_UInt32 now = kStart + 60000;
    // Looked at each second from `from` to `to` (ms after the start), with
    // `left(ms)` bytes gone in all.
    const auto looked = [](ZibKx_TcpTaking t, ZibKx_UInt32 from, ZibKx_UInt32 to, auto left) {
        for (ZibKx_UInt32 ms = from; ms <= to; ms += 1000) {
            ZibKx_TcpTaking_Saw(&t, &kRate, left(ms), kStart + ms);
        }
        return t;
    };
    ZibKx_TcpTaking young = Begun();
    young.BegunAt = now - (ZIBKX_TCPTAKING_JUDGE_MS - 1);
    const ZibKx_TcpTaking reader = looked(Begun(), 1000, 60000, [](ZibKx_UInt32 ms) { return ms * 10; }); // 10 KB/s
    const ZibKx_TcpTaking deaf = Begun(8192); // its fill paid for 16 s, long past
    // Its fill of 128 KB still pays at 60 s, and it has taken nothing since.
    const ZibKx_TcpTaking largeFill = looked(Begun(), 100, 60100, [](ZibKx_UInt32) { return 131072; });
    // It took 40 KB a second for 20 s and then nothing: that still pays.
    const ZibKx_TcpTaking stopped =
        looked(Begun(), 1000, 60000, [](ZibKx_UInt32 ms) { return std::min<ZibKx_UInt32>(ms, 20000) * 40; });

    EXPECT_EQ(ZibKx_TcpTaking_ShedOrder(&reader, 0, now), 0u) << "nothing kept";
    EXPECT_EQ(ZibKx_TcpTaking_ShedOrder(&young, 1000000, now), 0u) << "kept too shortly to judge";
    EXPECT_EQ(ZibKx_TcpTaking_ShedOrder(&largeFill, 1000000, now), 0u) << "its pace is not known yet";
    const ZibKx_UInt64 deafOrder = ZibKx_TcpTaking_ShedOrder(&deaf, 1000, now);
    const ZibKx_UInt64 stoppedOrder = ZibKx_TcpTaking_ShedOrder(&stopped, 1000, now);
    const ZibKx_UInt64 slow = ZibKx_TcpTaking_ShedOrder(&reader, 2000000, now);
    const ZibKx_UInt64 fast = ZibKx_TcpTaking_ShedOrder(&reader, 1000, now);
    EXPECT_GE(deafOrder, ZIBKX_TCPTAKING_SHED_TAKING_NOTHING);
    EXPECT_GT(deafOrder, stoppedOrder) << "a peer taking nothing goes before one whose taking still pays";
    EXPECT_GE(stoppedOrder, ZIBKX_TCPTAKING_SHED_NOTHING_LATELY);
    EXPECT_GT(stoppedOrder, slow) << "one taking nothing lately goes before any taking";
    EXPECT_GT(slow, fast) << "the most to drain at the same rate goes first";
    EXPECT_GE(fast, ZIBKX_TCPTAKING_SHED_TAKING);
    EXPECT_GT(ZibKx_TcpTaking_ShedOrder(&deaf, 1000, now + 1000), deafOrder) << "the longer still, the sooner";
}

} // namespace
