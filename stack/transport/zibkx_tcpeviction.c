/* Which socket of a full table gives way (see zibkx_tcpeviction.h). */
#include "zibkx_tcpeviction.h"

ZibKx_TcpEviction_Rank ZibKx_TcpEviction_RankOf(const ZibKx_TcpRate* rate, const ZibKx_TcpEviction_Place* place,
                                                ZibKx_UInt32 now)
{
    ZibKx_TcpEviction_Rank rank;
    ZibKx_UInt32 idle;
    ZibKx_Boolean served;

    if (place->Unfinished) {
        rank.Order = ZibKx_TcpDeadline_Standing(rate, place->Since, place->Received, now);
        rank.Tier = rank.Order < 0 ? ZibKx_TcpEviction_Behind : ZibKx_TcpEviction_Ahead;
        return rank;
    }
    idle = ZibKx_TcpDeadline_Age(place->Since, now);
    served = place->Owed > 0;
    if (place->Kept) {
        ZibKx_UInt32 still = ZibKx_TcpDeadline_Age(place->MovedAt, now);
        idle = still < idle ? still : idle;
        served = served || (place->Taken > 0 && still < ZIBKX_TCPEVICTION_TAKING_MS);
    }
    rank.Tier = served ? ZibKx_TcpEviction_Served : ZibKx_TcpEviction_Idle;
    rank.Order = -(ZibKx_Int64)idle;
    return rank;
}

ZibKx_UInt32 ZibKx_TcpEviction_Choose(const ZibKx_TcpRate* rate, const ZibKx_TcpEviction_Place* places,
                                      ZibKx_UInt32 count, ZibKx_UInt32 now)
{
    ZibKx_UInt32 chosen = count;
    ZibKx_TcpEviction_Rank best = {ZibKx_TcpEviction_Served, 0};
    ZibKx_UInt32 i;

    for (i = 0; i < count; i++) {
        ZibKx_TcpEviction_Rank rank = ZibKx_TcpEviction_RankOf(rate, &places[i], now);
        if (chosen == count || rank.Tier < best.Tier || (rank.Tier == best.Tier && rank.Order < best.Order)) {
            chosen = i;
            best = rank;
        }
    }
    return chosen;
}
