// What a peer takes of its kept output, as its socket shows it: what each
// byte it takes pays for at the minimum rate, what its window shows in the
// first moments, and which connections give way past the budget, the line
// and the ceiling. The records are driven in the listener's own order:
// Begin at the output's first kept bytes with what had left the socket by
// then, then a look (Saw) each time the socket is looked at.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include "zibkx_tcptaking.h"
}

namespace {

const ZibKx_TcpRate kRate = {500, 360000};   // a second for every 500 bytes, at most 6 minutes
constexpr ZibKx_UInt32 kStart = 0xFFFFF000u; // near the tick count's wrap, which no sum may trip on
constexpr ZibKx_UInt32 kDay = 24u * 3600u * 1000u;

struct Look {
    ZibKx_UInt32 ms; // after the start
    ZibKx_UInt64 left;
    // The window the peer offers, as the system tells it (none: it does not).
    std::optional<ZibKx_TcpPeerWindow> window = std::nullopt;
};

// The window of a peer with `room` bytes free, ending at `edge`, with
// `inFlight` bytes sent toward it and not acknowledged yet.
std::optional<ZibKx_TcpPeerWindow> Window(ZibKx_UInt32 room, ZibKx_UInt64 edge, ZibKx_UInt32 inFlight = 0)
{
    return ZibKx_TcpPeerWindow{room, edge, inFlight};
}

const ZibKx_TcpPeerWindow* Of(const std::optional<ZibKx_TcpPeerWindow>& window)
{
    return window ? &*window : nullptr;
}

// A record whose output began `begun` ms after kStart with `before` bytes
// gone from the socket by then (and the window `atBegin`), looked at as
// `looks` say (bytes gone in all, counted from the socket's first byte).
ZibKx_TcpTaking Looked(ZibKx_UInt64 before, const std::vector<Look>& looks, ZibKx_UInt32 begun = 0,
                       std::optional<ZibKx_TcpPeerWindow> atBegin = std::nullopt)
{
    ZibKx_TcpTaking taking{};
    taking.Written = before;
    ZibKx_TcpTaking_Begin(&taking, before, Of(atBegin), kStart + begun);
    for (const Look& look : looks) {
        taking.Written = std::max(taking.Written, look.left);
        ZibKx_TcpTaking_Saw(&taking, &kRate, look.left, Of(look.window), kStart + look.ms);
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
        // A window that opens again after it was seen closed ends the
        // first moments: what left until then pays from the beginning,
        // and each step after that on top of what was paid for.
        {"a fill, then 10 KB once the closed window opened",
         0,
         {{44, 128000, Window(0, 128000)}, {2240, 138000, Window(0, 138000)}, {4000, 148000, Window(0, 148000)}},
         4000,
         276000 + 20000 - 4000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ZibKx_TcpTaking taking = Looked(row.before, row.looks);
        EXPECT_EQ(ZibKx_TcpTaking_PaidFor(&taking, kStart + row.at), row.paidFor);
        EXPECT_EQ(ZibKx_TcpTaking_Paid(&taking, kStart + row.at), row.paidFor > 0 ? ZibKx_True : ZibKx_False);
    }
}

// In the first moments what leaves may only fill the peer's window, which a
// peer that reads nothing fills as fast as one that reads; once its window
// was seen closed, only its reading opens it again. The windows below are
// those measured over loopback: a fresh client's default buffer fills
// 128,000 bytes and its window closes; one reading 30 KB/s opens it again
// by 95 KB after 2.2 s; a 16 KB buffer fills 24,576 bytes.
TEST(TcpTaking, AWindowThatOpensAgainAfterItWasSeenClosedShowsThePeerReads)
{
    struct Row {
        const char* name;
        std::vector<Look> looks;
        std::optional<ZibKx_TcpPeerWindow> atBegin;
        bool shown;
        ZibKx_UInt32 stoodStill; // at the last look
    };
    const Row rows[] = {
        {"reads nothing: its window stays closed",
         {{7, 32768, Window(95232, 128000)}, {44, 128000, Window(0, 128000)}, {2500, 128000, Window(0, 128000)}},
         std::nullopt,
         false,
         2500},
        {"reads 30 KB/s: its window opens again",
         {{44, 128000, Window(0, 128000)}, {2240, 128000, Window(95232, 223232)}},
         std::nullopt,
         true,
         0},
        {"and what left beyond the edge shows it as well",
         {{44, 128000, Window(0, 128000)}, {2240, 223232, Window(0, 223232)}},
         std::nullopt,
         true,
         0},
        // A window still growing as the fill arrives shows no reading.
        {"a window that was never seen closed",
         {{1, 0, Window(65483, 65483)}, {7, 32768, Window(95232, 128000)}, {300, 128000, Window(0, 128000)}},
         std::nullopt,
         false,
         300},
        {"a buffer still full of earlier output, then read",
         {{2000, 1024, Window(16384, 25600)}},
         Window(0, 24576),
         true,
         0},
        {"a buffer still full of earlier output, and nothing read",
         {{2000, 0, Window(0, 24576)}},
         Window(0, 24576),
         false,
         2000},
        {"the system does not tell", {{44, 128000}, {2240, 223232}}, std::nullopt, false, 2240},
        // After the first moments each step taken shows it anyway.
        {"after the first moments",
         {{44, 24576, Window(0, 24576)}, {3000, 24576}, {8247, 32768}},
         std::nullopt,
         true,
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ZibKx_TcpTaking taking = Looked(0, row.looks, 0, row.atBegin);
        const ZibKx_UInt32 last = kStart + row.looks.back().ms;
        EXPECT_EQ(taking.Shown != 0, row.shown);
        EXPECT_EQ(ZibKx_TcpTaking_Moving(&taking, last) != 0, row.shown);
        EXPECT_EQ(ZibKx_TcpTaking_StoodStill(&taking, last), row.stoodStill);
    }
}

// An answer only now began, and one the server is still writing, has stood
// still for no time: its peer cannot be judged on what was not written yet.
// Once what was sent fills the peer's window, what is written on is not
// being taken.
TEST(TcpTaking, AnAnswerStillBeingWrittenOnlyNowBeganUntilItsPeersWindowIsFilled)
{
    struct Row {
        const char* name;
        ZibKx_UInt32 begun;                      // ms before the question
        ZibKx_UInt32 added;                      // ms before the question that more was kept
        std::optional<ZibKx_TcpPeerWindow> seen; // at the last look, just before more was kept
        bool justBegun;
    };
    const Row rows[] = {
        {"begun a moment ago", 100, 100, std::nullopt, true},
        {"begun a moment ago, its window filled", 100, 100, Window(2048, 6172, 2048), true},
        {"begun a second ago, written on now", 1000, 10, Window(131072, 393216, 65536), true},
        {"begun a second ago, written on now, its window filled", 1000, 10, Window(2048, 6172, 2048), false},
        {"begun a second ago, written on now, its window closed", 1000, 10, Window(0, 6172), false},
        {"begun a second ago, written on a moment ago", 1000, ZIBKX_TCPTAKING_MOMENT_MS, std::nullopt, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ZibKx_UInt32 at = kStart + 5000;
        ZibKx_TcpTaking taking{};
        ZibKx_TcpTaking_Begin(&taking, 0, nullptr, at - row.begun);
        if (row.seen) {
            ZibKx_TcpTaking_Saw(&taking, &kRate, 0, Of(row.seen), at - row.added);
        }
        ZibKx_TcpTaking_Added(&taking, at - row.added);
        EXPECT_EQ(ZibKx_TcpTaking_JustBegun(&taking, at) != 0, row.justBegun);
        EXPECT_EQ(ZibKx_TcpTaking_StoodStill(&taking, at) == 0, row.justBegun);
        EXPECT_EQ(ZibKx_TcpTaking_LineOrder(&taking, 1000, at) == 0, row.justBegun);
    }
}

// The clients the budget, the line and the ceiling see at one moment, 60 s
// after the start; each keeps `kept` bytes.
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
    EXPECT_EQ(order("deaf"), ZIBKX_TCPTAKING_SHED_NOTHING_SHOWN + kNow + 1) << "still since its output began";
    EXPECT_EQ(order("deaf with a history"), order("deaf")) << "a history changes nothing";
    EXPECT_EQ(order("burst then nothing"), 0u) << "2 MB pays for 4,000 s, up to 6 minutes";
    const ZibKx_TcpTaking& burst = Named(clients, "burst then nothing").taking;
    EXPECT_EQ(ZibKx_TcpTaking_ShedOrder(&burst, 1000, kStart + 5000 + 359999), 0u);
    EXPECT_EQ(ZibKx_TcpTaking_ShedOrder(&burst, 1000, kStart + 5000 + 360000), ZIBKX_TCPTAKING_SHED_SHOWN + 360000 + 1)
        << "once the ceiling has run out";
    EXPECT_LT(ZibKx_TcpTaking_ShedOrder(&burst, 1000, kStart + 5000 + 360000), order("deaf"))
        << "one that showed nothing goes first";
    const ZibKx_TcpTaking& deaf = Named(clients, "deaf").taking;
    EXPECT_EQ(ZibKx_TcpTaking_ShedOrder(&deaf, 0, kStart + kNow), 0u) << "nothing kept";
    EXPECT_GT(ZibKx_TcpTaking_ShedOrder(&deaf, 1000, kStart + kNow + 1000), order("deaf"))
        << "the longer still, the sooner";
}

// Past the line nothing paid for counts, nor how much a window held: the
// outputs that stand still go at once, those that showed nothing first,
// the one that stood still longest first; a peer taking its output this
// moment and an answer that only now began stay.
TEST(TcpTaking, PastTheLineTheOutputThatStoodStillLongestGoesFirst)
{
    const std::vector<Client> clients = Clients();
    const auto order = [&](const char* name) {
        const Client& c = Named(clients, name);
        return ZibKx_TcpTaking_LineOrder(&c.taking, c.kept, kStart + kNow);
    };
    EXPECT_EQ(order("reader"), 0u) << "moving";
    EXPECT_EQ(order("fresh"), 0u) << "an answer that only now began has stood still for no time";
    EXPECT_EQ(order("deaf"), ZIBKX_TCPTAKING_SHED_NOTHING_SHOWN + kNow + 1);
    EXPECT_EQ(order("deaf with a large window"), order("deaf")) << "whatever its window held";
    EXPECT_EQ(order("deaf with a history"), order("deaf")) << "whatever it took before";
    EXPECT_EQ(order("burst then nothing"), ZIBKX_TCPTAKING_SHED_SHOWN + 55000 + 1);
    EXPECT_EQ(order("taker between two steps"), ZIBKX_TCPTAKING_SHED_SHOWN + 15000 + 1);
    const ZibKx_TcpTaking& fresh = Named(clients, "fresh").taking;
    EXPECT_EQ(ZibKx_TcpTaking_LineOrder(&fresh, 1000, kStart + kNow - 1 + ZIBKX_TCPTAKING_MOMENT_MS - 1), 0u);
    EXPECT_EQ(ZibKx_TcpTaking_LineOrder(&fresh, 1000, kStart + kNow - 1 + ZIBKX_TCPTAKING_MOMENT_MS),
              ZIBKX_TCPTAKING_SHED_NOTHING_SHOWN + ZIBKX_TCPTAKING_MOMENT_MS + 1)
        << "a moment on, it has stood still that long";
    const ZibKx_TcpTaking& reader = Named(clients, "reader").taking;
    EXPECT_EQ(ZibKx_TcpTaking_LineOrder(&reader, 1000, kStart + kNow + ZIBKX_TCPTAKING_MOMENT_MS - 1), 0u);
    EXPECT_EQ(ZibKx_TcpTaking_LineOrder(&reader, 1000, kStart + kNow + ZIBKX_TCPTAKING_MOMENT_MS),
              ZIBKX_TCPTAKING_SHED_SHOWN + ZIBKX_TCPTAKING_MOMENT_MS + 1)
        << "a reader that stopped a moment ago";
    EXPECT_EQ(ZibKx_TcpTaking_LineOrder(&reader, 1000, kStart + kNow - 5), 0u) << "a look a little ahead";
    // Past the ceiling the moving and the fresh go as well, in the same
    // order: the fresh answer has shown nothing.
    const auto ceiling = [&](const char* name) {
        const Client& c = Named(clients, name);
        return ZibKx_TcpTaking_CeilingOrder(&c.taking, c.kept, kStart + kNow);
    };
    EXPECT_EQ(ceiling("deaf"), order("deaf"));
    EXPECT_EQ(ceiling("fresh"), ZIBKX_TCPTAKING_SHED_NOTHING_SHOWN + 1) << "it has stood still for no time";
    EXPECT_EQ(ceiling("reader"), ZIBKX_TCPTAKING_SHED_SHOWN + 1);
    EXPECT_EQ(ZibKx_TcpTaking_CeilingOrder(&reader, 0, kStart + kNow), 0u) << "nothing kept";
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
        ZibKx_TcpShedLimits limits;
        std::vector<ZibKx_TcpShed> sheds; // in the order of Clients()
    };
    using S = ZibKx_TcpShed;
    const S no = ZibKx_TcpShed_None, L = ZibKx_TcpShed_Line, C = ZibKx_TcpShed_Ceiling, B = ZibKx_TcpShed_Budget;
    const ZibKx_UInt64 far = 4 * total;
    const Row rows[] = {
        {"within the budget", {total, far, far}, {no, no, no, no, no, no, no}},
        // Past the budget: only those whose taking no longer pays go, by
        // how long they stood still (the two deaf, alike: the one with a
        // history first in the list); the burst's 2 MB still pays, and the
        // rest are spared though the total stays past the budget.
        {"past the budget by 1 MB", {total - 1000000, far, far}, {no, B, no, no, no, no, no}},
        {"past the budget by 2 MB", {total - 2000000, far, far}, {no, B, B, no, no, no, no}},
        {"past the budget by more than the unpaid hold", {total - 2600000, far, far}, {no, B, B, no, no, no, no}},
        // Past the line: paid or not, those standing still go, the ones
        // that showed nothing first, the one that stood still longest
        // first (all three since the start: of those alike, the one
        // keeping most first).
        // The fresh answer counts against those that showed no taking.
        {"past the line by less than the fresh answer", {total, total - 400000, far}, {no, no, no, no, no, L, no}},
        {"past the line by 1 MB", {total - 1000000, total - 1000000, far}, {no, no, no, no, no, L, no}},
        {"past the line by 4 MB", {total - 4000000, total - 4000000, far}, {no, L, L, no, no, L, no}},
        // Then the burst, standing still since 5 s, before the taker whose
        // last step came 15 s ago; the fresh answer and the reader stay.
        {"past the line by 10 MB", {total - 10000000, total - 10000000, far}, {no, L, L, no, L, L, no}},
        {"past the line by all but the reader", {1, 1, far}, {no, L, L, L, L, L, no}},
        // Past the ceiling the fresh answer, which has shown nothing, goes
        // before the reader.
        {"past the ceiling by the fresh answer", {1, 1, 2000000}, {no, L, L, L, L, L, C}},
        {"past the ceiling by everything", {1, 1, 1}, {C, L, L, L, L, L, C}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<ZibKx_TcpShed> sheds(places.size(), ZibKx_TcpShed_Line);
        const ZibKx_UInt32 chosen = ZibKx_TcpTaking_ChooseShed(places.data(), static_cast<ZibKx_UInt32>(places.size()),
                                                               total, &row.limits, kStart + kNow, sheds.data());
        EXPECT_EQ(sheds, row.sheds);
        EXPECT_EQ(chosen, static_cast<ZibKx_UInt32>(
                              std::count_if(sheds.begin(), sheds.end(), [](ZibKx_TcpShed s) { return s != 0; })));
    }
}

// A client is judged by what it does, never by how much its window holds:
// a reader in the first moments of a large answer keeps more in the server
// than a client that reads nothing through a large window, and a slow
// taker through a small window more than one that reads nothing through
// the default one. Past the line the outputs that stood still longer go
// first, whatever each keeps.
TEST(TcpTaking, PastTheLineNoReaderOrTakerGoesWhileAnOutputThatStoodStillLongerIsKept)
{
    struct Row {
        const char* name;
        std::vector<ZibKx_TcpShedPlace> places;
        ZibKx_UInt64 line;
        std::vector<ZibKx_TcpShed> sheds;
        ZibKx_UInt64 ceiling = 0; // 0: far above everything
    };
    const ZibKx_TcpShed no = ZibKx_TcpShed_None, L = ZibKx_TcpShed_Line, C = ZibKx_TcpShed_Ceiling;
    // Two clients that asked their answers 20 s ago and read nothing since
    // their windows filled.
    const ZibKx_TcpShedPlace deaf4{Looked(0, {{kNow - 19960, 128000, Window(0, 128000)}}, kNow - 20000), 4000000};
    const ZibKx_TcpShedPlace deaf5{Looked(0, {{kNow - 19000, 4200000, Window(0, 4200000)}}, kNow - 20000), 5000000};
    const Row rows[] = {
        // Its 8 MB answer began 15 ms ago and leaves as fast as the
        // reader takes it.
        {"a reader whose answer only now began",
         {{Looked(0, {{kNow - 1, 262144, Window(131072, 393216)}}, kNow - 15), 7800000}, deaf4, deaf5},
         8000000,
         {no, L, L}},
        // A fresh answer of a client that reads nothing, beside a taker
        // whose last step came 15 s ago: not known yet to be taken or not,
        // the answer closes no client that has shown taking before its
        // moment is over; then it is the one that showed nothing.
        {"a taker between two steps beside an answer that only now began",
         {{Named(Clients(), "taker between two steps").taking, 1900000}, {Looked(0, {}, kNow - 1), 10000000}},
         5000000,
         {no, no}},
        // Past the ceiling, of answers that only now began, all of which
        // have stood still for no time, the costliest goes first: not the
        // tail of a reader's answer, which began a little earlier.
        {"answers that only now began, past the ceiling",
         {{Looked(0, {{kNow - 100, 79000000, Window(393216, 79393216)}}, kNow - 139), 66055},
          {Looked(0, {}, kNow - 97), 12362564},
          {Looked(0, {}, kNow - 54), 12456772}},
         20000000,
         {no, no, C},
         24000000},
        {"once the answer's moment is over",
         {{Named(Clients(), "taker between two steps").taking, 1900000},
          {Looked(0, {{kNow - 200, 128000, Window(0, 128000)}}, kNow - ZIBKX_TCPTAKING_MOMENT_MS), 10000000}},
         5000000,
         {no, L}},
        // 1 s into a 12 MB answer, its window seen closed and opening
        // again every 50 ms: it reads.
        {"a reader a second into its answer",
         {{Looked(0,
                  {{kNow - 100, 2000000, Window(0, 2000000)},
                   {kNow - 50, 2100000, Window(0, 2100000)},
                   {kNow, 2200000, Window(0, 2200000)}},
                  kNow - 1000),
           8000000},
          deaf4,
          deaf5},
         8000000,
         {no, L, L}},
        // 1 KB/s through 16 KB: its window filled 500 ms ago, and its first
        // step has not come; it has stood still for less than the others.
        {"a taker whose first step has not come",
         {{Looked(0, {{kNow - 450, 24576, Window(0, 24576)}}, kNow - 500), 1880000}, deaf4, deaf5},
         9000000,
         {no, no, L}},
        {"and when more must go",
         {{Looked(0, {{kNow - 450, 24576, Window(0, 24576)}}, kNow - 500), 1880000}, deaf4, deaf5},
         4000000,
         {no, L, L}},
        {"and last",
         {{Looked(0, {{kNow - 450, 24576, Window(0, 24576)}}, kNow - 500), 1880000}, deaf4, deaf5},
         1,
         {L, L, L}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ZibKx_UInt64 total = 0;
        for (const ZibKx_TcpShedPlace& place : row.places) {
            total += place.Kept;
        }
        const ZibKx_TcpShedLimits limits{1, row.line, row.ceiling != 0 ? row.ceiling : 4 * total};
        std::vector<ZibKx_TcpShed> sheds(row.places.size());
        (void)ZibKx_TcpTaking_ChooseShed(row.places.data(), static_cast<ZibKx_UInt32>(row.places.size()), total,
                                         &limits, kStart + kNow, sheds.data());
        EXPECT_EQ(sheds, row.sheds);
    }
}

// A full table keeps a client that is served: one taking its output, and
// one seen taking after its first moments while that still pays. What
// only filled a window serves no one, however long it pays.
TEST(TcpTaking, OnlyAPeerSeenTakingIsServed)
{
    const std::vector<Client> clients = Clients();
    const auto served = [&](const char* name) {
        return ZibKx_TcpTaking_Served(&Named(clients, name).taking, kStart + kNow) != 0;
    };
    EXPECT_TRUE(served("reader"));
    EXPECT_TRUE(served("taker between two steps")) << "its last step pays for the gap";
    EXPECT_TRUE(served("burst then nothing")) << "2 MB pays for 6 minutes";
    EXPECT_FALSE(served("deaf with a large window")) << "though its fill pays for 257 s";
    EXPECT_FALSE(served("deaf"));
    EXPECT_FALSE(served("fresh"));
}

} // namespace
