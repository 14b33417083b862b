// What a peer takes of its kept output, as its socket shows it: what each
// byte it takes pays for at the minimum rate, and which connections give
// way past the budget and past the line. The records are driven in the
// listener's own order: Begin at the output's first kept bytes with what
// had left the socket by then, then a look (Saw) each time the socket is
// looked at.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

extern "C" {
#include "zibkx_tcpflow.h"
}

namespace {

const ZibKx_TcpRate kRate = {500, 360000};   // a second for every 500 bytes, at most 6 minutes
constexpr ZibKx_UInt32 kStart = 0xFFFFF000u; // near the tick count's wrap, which no sum may trip on
constexpr ZibKx_UInt32 kDay = 24u * 3600u * 1000u;

struct Look {
    ZibKx_UInt32 ms; // after the start
    ZibKx_UInt64 left;
};

// A record whose output began `begun` ms after kStart with `before` bytes
// gone from the socket by then, looked at as `looks` say (bytes gone in
// all, counted from the socket's first byte).
ZibKx_TcpTaking Looked(ZibKx_UInt64 before, const std::vector<Look>& looks, ZibKx_UInt32 begun = 0)
{
    ZibKx_TcpTaking taking{};
    taking.Written = before;
    ZibKx_TcpTaking_Begin(&taking, before, kStart + begun);
    for (const Look& look : looks) {
        taking.Written = std::max(taking.Written, look.left);
        ZibKx_TcpTaking_Saw(&taking, &kRate, look.left, kStart + look.ms);
    }
    return taking;
}

// Looks each second from `from` to `to` ms, with `left(ms)` gone in all.
template <typename Left>
std::vector<Look> EachSecond(ZibKx_UInt32 from, ZibKx_UInt32 to, Left left)
{
    std::vector<Look> looks;
    for (ZibKx_UInt32 ms = from; ms <= to; ms += 1000) {
        looks.push_back({ms, left(ms)});
    }
    return looks;
}

// Each row: what had gone before the output began, looks at the socket,
// then the question at `at`: how long what was taken still pays for. Each
// byte pays for 2 ms, added to what was paid for; what fills the window in
// the first moments pays from the output's beginning.
TEST(TcpTaking, EachByteTakenPaysForItsTimeAtTheMinimumRate)
{
    struct Row {
        const char* name;
        ZibKx_UInt64 before;
        std::vector<Look> looks;
        ZibKx_UInt32 at;
        ZibKx_UInt32 paidFor;
    };
    const Row rows[] = {
        {"a new output is paid for 3 s before anything is taken", 0, {}, 1000, 2000},
        {"and then no longer", 0, {}, 3000, 0},
        // What a client took before (500 small answers, then two of 1 MB)
        // is no sign that it takes this output: it buys nothing.
        {"a history buys no time", 2500000, {{100, 2500000}, {3000, 2500000}}, 3000, 0},
        {"a history first seen at the output's beginning", 2500000, {{1, 2500000}}, 1000, 2000},
        // What fills the peer's window in the first moments pays from the
        // output's beginning, however late a look finds it, for the time
        // all of it takes: a slow reader opens its window again only once
        // it has read most of it.
        {"the fill of the system's default window pays for 257 s", 0, {{100, 128512}}, 60100, 257024 - 60100},
        {"a 16 KB buffer's fill pays for 49 s", 4096, {{100, 4096 + 24576}}, 40000, 49152 - 40000},
        {"a fill first seen 2 s on", 0, {{2000, 16384}}, 5000, 32768 - 5000},
        // A peer reading 1 KB/s through a 16 KB buffer shows a step of
        // about 24.6 KB every 22 s: each keeps it paid up to the next.
        {"a taker seen in steps 22 s apart stays paid for",
         0,
         {{100, 24576}, {3000, 24576}, {23000, 49152}, {45000, 73728}},
         66000,
         3 * 49152 - 66000},
        {"a byte every 2 s pays for 2 ms", 0, {{3000, 0}, {5000, 1}, {7000, 2}}, 7100, 0},
        {"what each look finds is added to what was paid for",
         0,
         {{3000, 0}, {4000, 10000}, {5000, 20000}},
         5000,
         39000},
        {"never more than the deadline ceiling ahead",
         0,
         {{3000, 0}, {4000, 100000000}, {5000, 200000000}},
         5000,
         360000},
        {"a count below the last changes nothing", 0, {{3000, 0}, {4000, 10000}, {5000, 9000}}, 5000, 19000},
        // The tick count wraps every 49.7 days: a mark set long ago must
        // not read as far ahead.
        {"a mark 25 days old has expired", 0, {{3000, 0}, {4000, 1000000000}}, 25 * kDay, 0},
        {"a mark 30 days old has expired", 0, {{3000, 0}, {4000, 1000000000}}, 30 * kDay, 0},
        {"a mark 49 days old has expired", 0, {{3000, 0}, {4000, 1000000000}}, 49 * kDay, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ZibKx_TcpTaking taking = Looked(row.before, row.looks);
        EXPECT_EQ(ZibKx_TcpTaking_PaidFor(&taking, kStart + row.at), row.paidFor);
        EXPECT_EQ(ZibKx_TcpTaking_Paid(&taking, kStart + row.at), row.paidFor > 0 ? ZibKx_True : ZibKx_False);
    }
}

// The clients the budget and the line see at one moment, 60 s after the
// start; each keeps `kept` bytes.
struct Client {
    const char* name;
    ZibKx_TcpTaking taking;
    ZibKx_UInt32 kept;
};

constexpr ZibKx_UInt32 kNow = 60000;

std::vector<Client> Clients()
{
    return {
        // Reads 10 KB a second all along, looked at each second.
        {"reader", Looked(0, EachSecond(1000, kNow, [](ZibKx_UInt32 ms) { return ms * 10; })), 2000000},
        // Took two 1 MB answers in full, then this output's fill of a 16 KB
        // buffer, and nothing since.
        {"deaf with a history", Looked(2000000, {{100, 2024576}, {kNow, 2024576}}), 1500000},
        {"deaf", Looked(0, {{100, 24576}, {kNow, 24576}}), 1000000},
        // 1 KB/s through a 16 KB buffer: its last step came 15 s ago.
        {"taker between two steps",
         Looked(0, {{100, 24576}, {3000, 24576}, {23000, 49152}, {45000, 73728}, {kNow, 73728}}), 1900000},
        // Took 2 MB at speed in its first 5 s, then nothing.
        {"burst then nothing", Looked(0, {{100, 24576}, {3000, 24576}, {5000, 2024576}, {kNow, 2024576}}), 10000000},
        // The system's default window: its fill still pays at 60 s.
        {"deaf with a large window", Looked(0, {{100, 128512}, {kNow, 128512}}), 1800000},
        // Its answer only now begins.
        {"fresh", Looked(0, {}, kNow - 1), 500000},
    };
}

const Client& Named(const std::vector<Client>& clients, const char* name)
{
    return *std::find_if(clients.begin(), clients.end(), [&](const Client& c) { return std::string(c.name) == name; });
}

// Past the budget every client is judged by one rule: time its taking has
// paid for spares it, whether that came from filling its window or from a
// step it was seen to take; then one that has shown no taking since its
// output began goes before one that has, the longest still first.
TEST(TcpTaking, PastTheBudgetWhatWasPaidForSparesAndThoseThatShowedNothingGoFirst)
{
    const std::vector<Client> clients = Clients();
    const auto order = [&](const char* name, ZibKx_UInt32 kept = 0) {
        const Client& c = Named(clients, name);
        return ZibKx_TcpTaking_ShedOrder(&c.taking, kept != 0 ? kept : c.kept, kStart + kNow);
    };
    EXPECT_EQ(order("reader"), 0u);
    EXPECT_EQ(order("taker between two steps"), 0u) << "the gap its last step paid for";
    EXPECT_EQ(order("deaf with a large window"), 0u) << "its fill pays for 257 s";
    EXPECT_EQ(order("fresh"), 0u) << "its first 3 s";
    EXPECT_GE(order("deaf"), ZIBKX_TCPTAKING_SHED_NOTHING_SHOWN);
    EXPECT_EQ(order("deaf with a history"), order("deaf")) << "a history changes nothing";
    EXPECT_EQ(order("burst then nothing"), 0u) << "2 MB pays for 4,000 s, up to 6 minutes";
    const ZibKx_TcpTaking& burst = Named(clients, "burst then nothing").taking;
    EXPECT_EQ(ZibKx_TcpTaking_ShedOrder(&burst, 1000, kStart + 5000 + 359999), 0u);
    EXPECT_EQ(ZibKx_TcpTaking_ShedOrder(&burst, 1000, kStart + 5000 + 360000), ZIBKX_TCPTAKING_SHED_SHOWN + 360000)
        << "once the ceiling has run out";
    EXPECT_LT(ZibKx_TcpTaking_ShedOrder(&burst, 1000, kStart + 5000 + 360000), order("deaf"))
        << "one that showed nothing goes first";
    const ZibKx_TcpTaking& deaf = Named(clients, "deaf").taking;
    EXPECT_EQ(ZibKx_TcpTaking_ShedOrder(&deaf, 0, kStart + kNow), 0u) << "nothing kept";
    EXPECT_GT(ZibKx_TcpTaking_ShedOrder(&deaf, 1000, kStart + kNow + 1000), order("deaf"))
        << "the longer still, the sooner";
}

// Past the line nothing taken before counts: the outputs that did not move
// in the last moment go, those that showed nothing first, the one keeping
// most first; a reader taking its output now never does.
TEST(TcpTaking, PastTheLineTheOutputsStandingStillGoAtOnceTheLargestFirst)
{
    const std::vector<Client> clients = Clients();
    const auto order = [&](const char* name) {
        const Client& c = Named(clients, name);
        return ZibKx_TcpTaking_LineOrder(&c.taking, c.kept, kStart + kNow);
    };
    EXPECT_EQ(order("reader"), 0u) << "moving";
    EXPECT_TRUE(order("deaf with a large window") > order("deaf with a history") &&
                order("deaf with a history") > order("deaf"))
        << "paid or not, the one keeping most first";
    EXPECT_GT(order("fresh"), 0u) << "an answer that only now begins has not moved";
    const ZibKx_TcpTaking& deaf = Named(clients, "deaf").taking;
    EXPECT_GT(ZibKx_TcpTaking_LineOrder(&deaf, 1000, kStart + 100), 0u) << "its window's fill is no movement";
    EXPECT_GT(order("deaf"), order("burst then nothing")) << "one that showed nothing first";
    EXPECT_GT(order("burst then nothing"), order("taker between two steps"));
    EXPECT_GT(order("taker between two steps"), 0u) << "not moving this moment";
    const ZibKx_TcpTaking& reader = Named(clients, "reader").taking;
    EXPECT_EQ(ZibKx_TcpTaking_LineOrder(&reader, 1000, kStart + kNow + ZIBKX_TCPTAKING_MOMENT_MS - 1), 0u);
    EXPECT_GT(ZibKx_TcpTaking_LineOrder(&reader, 1000, kStart + kNow + ZIBKX_TCPTAKING_MOMENT_MS), 0u)
        << "a reader that stopped a moment ago";
    EXPECT_EQ(ZibKx_TcpTaking_LineOrder(&reader, 1000, kStart + kNow - 5), 0u) << "a look a little ahead";
}

// Which go, of all the clients above, for totals and limits.
TEST(TcpTaking, TheChoiceClosesOnlyWhatBringsTheTotalBackWithinEachLimit)
{
    const std::vector<Client> clients = Clients();
    std::vector<ZibKx_TcpShedPlace> places;
    ZibKx_UInt64 total = 0;
    for (const Client& c : clients) {
        places.push_back({c.taking, c.kept});
        total += c.kept;
    }
    struct Row {
        const char* name;
        ZibKx_UInt64 total;
        ZibKx_UInt64 budget;
        ZibKx_UInt64 line;
        std::vector<ZibKx_TcpShed> sheds; // in the order of Clients()
    };
    using S = ZibKx_TcpShed;
    const S no = ZibKx_TcpShed_None, L = ZibKx_TcpShed_Line, B = ZibKx_TcpShed_Budget;
    const Row rows[] = {
        {"within the budget", total, total, 2 * total, {no, no, no, no, no, no, no}},
        // Past the budget: the two that took nothing lately and are not
        // paid for go, the deaf first; the burst's 2 MB still pays.
        // Past the budget: only those whose taking no longer pays go, by
        // how long they stood still (the two deaf, alike: the one with a
        // history first in the list); the burst's 2 MB still pays, and
        // the rest are spared though the total stays past the budget.
        {"past the budget by 1 MB", total, total - 1000000, 2 * total, {no, B, no, no, no, no, no}},
        {"past the budget by 2 MB", total, total - 2000000, 2 * total, {no, B, B, no, no, no, no}},
        {"past the budget by more than the unpaid hold", total, total - 2600000, 2 * total, {no, B, B, no, no, no, no}},
        // Past the line: paid or not, those standing still go, the ones
        // that showed nothing first and the largest of them first.
        {"past the line by 1 MB", total, total - 1000000, total - 1000000, {no, no, no, no, no, L, no}},
        {"past the line by 4 MB", total, total - 4000000, total - 4000000, {no, L, L, no, no, L, no}},
        // Then the burst, which keeps most of those that took: the total
        // is within the line then, and the budget closes no taker.
        {"past the line by 10 MB", total, 1, total - 10000000, {no, L, L, no, L, L, L}},
        {"past the line by all but the reader hold", total, 1, 1, {no, L, L, L, L, L, L}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<ZibKx_TcpShed> sheds(places.size(), ZibKx_TcpShed_Line);
        const ZibKx_UInt32 chosen = ZibKx_TcpTaking_ChooseShed(places.data(), static_cast<ZibKx_UInt32>(places.size()),
                                                               row.total, row.budget, row.line, kStart + kNow,
                                                               sheds.data());
        EXPECT_EQ(sheds, row.sheds);
        EXPECT_EQ(chosen, static_cast<ZibKx_UInt32>(
                              std::count_if(sheds.begin(), sheds.end(), [](ZibKx_TcpShed s) { return s != 0; })));
    }
}

// What fills a peer's window leaves the socket as fast as a reader's
// output, and a peer that reads nothing fills its window too: past the
// line, an output that has shown nothing goes first however fast its
// window filled, the one keeping most first, and a slow reader whose first
// step has not shown yet only after it, as the one keeping less.
TEST(TcpTaking, PastTheLineAFillIsNoMovementAndTheLargestThatShowedNothingGoesFirst)
{
    const std::vector<Client> clients = Clients();
    // Its answer began 300 ms ago, and 2 MB has filled a 4 MiB window since.
    const ZibKx_TcpTaking filling = Looked(0, {{kNow - 200, 1000000}, {kNow - 100, 2000000}}, kNow - 300);
    const std::vector<ZibKx_TcpShedPlace> places{{filling, 3000000},
                                                 {Named(clients, "taker between two steps").taking, 1900000},
                                                 {Named(clients, "deaf with a large window").taking, 1000000}};
    struct Row {
        const char* name;
        ZibKx_UInt32 at; // ms after kNow
        ZibKx_UInt64 line;
        std::vector<ZibKx_TcpShed> sheds;
    };
    const ZibKx_TcpShed no = ZibKx_TcpShed_None, L = ZibKx_TcpShed_Line;
    const Row rows[] = {
        {"while it fills", 0, 2900000, {L, no, no}},
        {"then the other that showed nothing", 0, 2500000, {L, no, L}},
        {"then the taker", 0, 1, {L, L, L}},
        {"once it stands still", ZIBKX_TCPTAKING_MOMENT_MS, 2900000, {L, no, no}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<ZibKx_TcpShed> sheds(places.size());
        (void)ZibKx_TcpTaking_ChooseShed(places.data(), static_cast<ZibKx_UInt32>(places.size()), 5900000, 1, row.line,
                                         kStart + kNow + row.at, sheds.data());
        EXPECT_EQ(sheds, row.sheds);
    }
}

} // namespace
