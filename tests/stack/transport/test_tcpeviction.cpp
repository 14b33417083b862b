// Which socket of a full table gives way: the rank of each kind of place,
// as a table, and the choice among several.
#include <gtest/gtest.h>

#include <vector>

extern "C" {
#include "zibkx_tcpeviction.h"
}

namespace {

constexpr ZibKx_UInt32 kNow = 1000000;
const ZibKx_TcpRate kRate = {500, 360000}; // a second for every 500 bytes

// A HEL or message under way since `ms` ago with `received` bytes.
ZibKx_TcpEviction_Place UnderWay(ZibKx_UInt32 ms, ZibKx_UInt32 received, bool connection = true)
{
    ZibKx_TcpEviction_Place place{};
    place.Connection = connection ? ZibKx_True : ZibKx_False;
    place.Unfinished = ZibKx_True;
    place.Since = kNow - ms;
    place.Received = received;
    return place;
}

// A connection between messages whose last message ended `ms` ago.
ZibKx_TcpEviction_Place Between(ZibKx_UInt32 ms, ZibKx_UInt32 owed = 0)
{
    ZibKx_TcpEviction_Place place{};
    place.Connection = ZibKx_True;
    place.Since = kNow - ms;
    place.Owed = owed;
    return place;
}

// The same with output kept for it that its peer last took some of
// `movedMs` ago, and whether its socket shows it taking (what it took still
// pays for the time at the minimum rate).
ZibKx_TcpEviction_Place Keeping(ZibKx_UInt32 ms, ZibKx_UInt32 movedMs, bool taking, ZibKx_UInt32 owed = 0)
{
    ZibKx_TcpEviction_Place place = Between(ms, owed);
    place.Kept = ZibKx_True;
    place.MovedAt = kNow - movedMs;
    place.Taking = taking ? ZibKx_True : ZibKx_False;
    return place;
}

// A connection whose peer ended its sending.
ZibKx_TcpEviction_Place Ended(ZibKx_TcpEviction_Place place)
{
    place.Ended = ZibKx_True;
    return place;
}

// A place the server held for `ms` of its time (a hold, its kept output,
// the budget), and whether the layer above holds it.
ZibKx_TcpEviction_Place Held(ZibKx_TcpEviction_Place place, ZibKx_UInt32 ms, bool above = false)
{
    place.HeldFor = ms;
    place.HeldAbove = above ? ZibKx_True : ZibKx_False;
    return place;
}

TEST(TcpEviction, EachPlaceGivesWayInItsGroupAndOrder)
{
    struct Row {
        const char* name;
        ZibKx_TcpEviction_Place place;
        ZibKx_TcpEviction_Tier tier;
        ZibKx_Int64 order;
    };
    const Row rows[] = {
        {"a HEL with no byte for 2 s", UnderWay(2000, 0, false), ZibKx_TcpEviction_Behind, -2000},
        {"a message a byte short of the rate", UnderWay(2000, 999), ZibKx_TcpEviction_Behind, -2},
        {"a message at the rate", UnderWay(2000, 1000), ZibKx_TcpEviction_Ahead, 0},
        {"an upload of 64 KB in 2 s", UnderWay(2000, 65536), ZibKx_TcpEviction_Ahead, 131072 - 2000},
        // A dripper's first byte is behind the rate at once, however fresh;
        // a real upload's first bytes are ahead of it at once.
        {"a dripper's first byte, just now", UnderWay(0, 1), ZibKx_TcpEviction_Behind, 2 - 1000},
        {"a HEL whose socket was just accepted", UnderWay(0, 0, false), ZibKx_TcpEviction_Behind, -1000},
        {"an upload's first 8 KB, just now", UnderWay(0, 8192), ZibKx_TcpEviction_Ahead, 16384 - 1000},
        // The time the server held it is not the peer's.
        {"a message at the rate, held 10 s of its 12 s", Held(UnderWay(12000, 1000), 10000), ZibKx_TcpEviction_Ahead,
         0},
        {"a dripper held 10 s of its 12 s", Held(UnderWay(12000, 10), 10000), ZibKx_TcpEviction_Behind, 20 - 2000},
        {"idle for 10 s", Between(10000), ZibKx_TcpEviction_Idle, -10000},
        {"waiting for its answer", Between(10000, 1), ZibKx_TcpEviction_Served, -10000},
        {"taking its answers", Keeping(10000, 1000, true), ZibKx_TcpEviction_Served, -1000},
        {"taking its answers, last seen 20 s ago", Keeping(30000, 20000, true), ZibKx_TcpEviction_Served, -20000},
        {"answers it no longer takes, last moved 5 s ago", Keeping(10000, 5000, false), ZibKx_TcpEviction_Idle, -5000},
        {"answers it does not take, whatever it owes", Keeping(10000, 5000, false, 3), ZibKx_TcpEviction_Idle, -5000},
        // Whatever it sent since, answers that stand still leave it idle
        // since they last moved.
        {"answers standing still 20 s, its last message 1 s ago", Keeping(1000, 20000, false), ZibKx_TcpEviction_Idle,
         -20000},
        {"held by the layer above, owing an answer", Held(Between(10000, 1), 0, true), ZibKx_TcpEviction_Idle, -10000},
        {"held by the layer above, taking its answers", Held(Keeping(10000, 1000, true, 1), 0, true),
         ZibKx_TcpEviction_Served, -1000},
        {"ended its sending, owing an answer", Ended(Between(10000, 1)), ZibKx_TcpEviction_Idle, -10000},
        {"ended its sending, taking its answers", Ended(Keeping(10000, 1000, true, 1)), ZibKx_TcpEviction_Served,
         -1000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ZibKx_TcpEviction_Rank rank = ZibKx_TcpEviction_RankOf(&kRate, &row.place, kNow);
        EXPECT_EQ(rank.Tier, row.tier);
        EXPECT_EQ(rank.Order, row.order);
    }
}

TEST(TcpEviction, TheLowestGroupGoesFirstThenTheLowestOrderThenTheFirstListed)
{
    struct Case {
        const char* name;
        std::vector<ZibKx_TcpEviction_Place> places;
        ZibKx_UInt32 chosen;
    };
    const Case cases[] = {
        {"none", {}, 0},
        {"behind before idle", {Between(60000), UnderWay(2000, 10)}, 1},
        {"a dripper just begun before an idle client", {Between(60000), UnderWay(0, 1)}, 1},
        {"idle before ahead", {UnderWay(2000, 65536), Between(1000)}, 1},
        {"ahead before served", {Between(60000, 1), UnderWay(2000, 65536)}, 1},
        {"the furthest behind", {UnderWay(2000, 10), UnderWay(3000, 10), UnderWay(1000, 10)}, 1},
        {"the idle longest", {Between(1000), Between(9000), Between(5000)}, 1},
        // What filled its window may still pay for a client that reads
        // nothing: it is not taking, and gives way before a reader
        // between two answers.
        {"answers standing still before a reader between two answers", {Between(5), Keeping(3000, 3000, false)}, 1},
        {"a tie goes to the first", {Between(5000), Between(5000)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZibKx_TcpEviction_Choose(&kRate, c.places.data(), static_cast<ZibKx_UInt32>(c.places.size()), kNow),
                  c.chosen);
    }
}

} // namespace
