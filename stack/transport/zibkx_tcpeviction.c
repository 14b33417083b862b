/* Which socket of a full table gives way (see zibkx_tcpeviction.h). */
#include "zibkx_tcpeviction.h"

ZibKx_TcpEviction_Rank ZibKx_TcpEviction_RankOf(const ZibKx_TcpRate* rate, const ZibKx_TcpEviction_Place* place,
                                                ZibKx_UInt32 now)
{
    ZibKx_TcpEviction_Rank rank;
    ZibKx_UInt32 idle;
    ZibKx_Boolean taking = ZibKx_False;
    ZibKx_Boolean served;

    if (place->Unfinished) {
        ZibKx_UInt32 age = ZibKx_TcpDeadline_Age(place->Since, now);
        /* Subtracts the time the server held the connection, clamping at 0 so the unsigned
           difference cannot wrap. */
        age = age > place->HeldFor ? age - place->HeldFor : 0u;
        /* Floors the age at ZIBKX_TCPEVICTION_UNDER_WAY_MS, so an age of 300 counts as 1000. */
        age = age > ZIBKX_TCPEVICTION_UNDER_WAY_MS ? age : ZIBKX_TCPEVICTION_UNDER_WAY_MS;
        /* Order is the allowance less the age: an allowance of 200 against an age of 1000 gives
           -800, which is Behind. */
        rank.Order = (ZibKx_Int64)ZibKx_TcpDeadline_Allowance(rate, place->Received) - (ZibKx_Int64)age;
        rank.Tier = rank.Order < 0 ? ZibKx_TcpEviction_Behind : ZibKx_TcpEviction_Ahead;
        return rank;
    }
    idle = ZibKx_TcpDeadline_Age(place->Since, now);
    if (place->Kept) {
        /* Kept output that its peer does not take stands still: the client
         * is idle since it last moved, whatever it sent since. */
        taking = place->Taking;
        if (!taking) {
            idle = ZibKx_TcpDeadline_Age(place->MovedAt, now);
        } else if (ZibKx_TcpDeadline_Age(place->MovedAt, now) < idle) {
            idle = ZibKx_TcpDeadline_Age(place->MovedAt, now);
        }
    }
    served = taking || (place->Owed > 0 && !place->Kept && !place->HeldAbove && !place->Ended);
    rank.Tier = served ? ZibKx_TcpEviction_Served : ZibKx_TcpEviction_Idle;
    /* Negated so that longer idle sorts lower and goes first: idle 5000 gives -5000, ahead of idle
       100 at -100. */
    rank.Order = -(ZibKx_Int64)idle;
    return rank;
}

ZibKx_UInt32 ZibKx_TcpEviction_Choose(const ZibKx_TcpRate* rate, const ZibKx_TcpEviction_Place* places,
                                      ZibKx_UInt32 count, ZibKx_UInt32 now)
{
    /* `count` means none is chosen yet, and it is also the result for an empty table. */
    ZibKx_UInt32 chosen = count;
    ZibKx_TcpEviction_Rank best = {ZibKx_TcpEviction_Served, 0};
    ZibKx_UInt32 i;

    for (i = 0; i < count; i++) {
        ZibKx_TcpEviction_Rank rank = ZibKx_TcpEviction_RankOf(rate, &places[i], now);
        /* The first place is always taken, whatever best starts as; the strict comparisons keep
           the earlier index on a tie. */
        if (chosen == count || rank.Tier < best.Tier || (rank.Tier == best.Tier && rank.Order < best.Order)) {
            chosen = i;
            best = rank;
        }
    }
    return chosen;
}
