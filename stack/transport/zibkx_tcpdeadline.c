/* The TCP listener's time and rate arithmetic (see zibkx_tcpdeadline.h). */
#include "zibkx_tcpdeadline.h"

ZibKx_UInt32 ZibKx_TcpDeadline_Age(ZibKx_UInt32 since, ZibKx_UInt32 now)
{
    ZibKx_UInt32 age = now - since;
    return (ZibKx_Int32)age < 0 ? 0u : age;
}

ZibKx_UInt32 ZibKx_TcpDeadline_Remaining(ZibKx_UInt32 since, ZibKx_UInt32 limit, ZibKx_UInt32 now)
{
    ZibKx_UInt32 age = ZibKx_TcpDeadline_Age(since, now);
    return age < limit ? limit - age : 0u;
}

/* The socket layer raises the timeout event once the socket has been quiet
 * for longer than the limit, counted in whole seconds from its last event:
 * so the event comes after the deadline, by at most about two seconds and a
 * pass of its loop. */
ZibKx_UInt32 ZibKx_TcpDeadline_IdleLimit(ZibKx_UInt32 remaining)
{
    return remaining == ZIBKX_TCPDEADLINE_NONE ? 0u : (ZibKx_UInt32)(((ZibKx_UInt64)remaining + 999u) / 1000u);
}

/* A HEL, chunk or message that comes at least at the minimum rate is never
 * cut for taking long, however long it is, while one that trickles in
 * slower meets its deadline nearly as it was. */
ZibKx_UInt32 ZibKx_TcpDeadline_Allowance(const ZibKx_TcpRate* rate, ZibKx_UInt32 received)
{
    ZibKx_UInt64 ms = (ZibKx_UInt64)received * 1000u / rate->MinRate;
    return ms < ZIBKX_TCPDEADLINE_MAX_ALLOWANCE ? (ZibKx_UInt32)ms : ZIBKX_TCPDEADLINE_MAX_ALLOWANCE;
}

ZibKx_UInt32 ZibKx_TcpDeadline_RemainingAtRate(const ZibKx_TcpRate* rate, ZibKx_UInt32 since, ZibKx_UInt32 limit,
                                               ZibKx_UInt32 received, ZibKx_UInt32 now)
{
    ZibKx_UInt32 allowance = ZibKx_TcpDeadline_Allowance(rate, received);
    ZibKx_UInt32 grown = limit < ZIBKX_TCPDEADLINE_MAX_ALLOWANCE ? limit + allowance : limit;
    /* A message that trickles in at just the minimum rate would otherwise
     * hold its place for as long as its size allows: hours for the largest. */
    if (grown > rate->Ceiling) {
        grown = limit > rate->Ceiling ? limit : rate->Ceiling;
    }
    return ZibKx_TcpDeadline_Remaining(since, grown, now);
}

ZibKx_Int64 ZibKx_TcpDeadline_Standing(const ZibKx_TcpRate* rate, ZibKx_UInt32 since, ZibKx_UInt32 received,
                                       ZibKx_UInt32 now)
{
    return (ZibKx_Int64)ZibKx_TcpDeadline_Allowance(rate, received) - (ZibKx_Int64)ZibKx_TcpDeadline_Age(since, now);
}
