/* The millisecond tick count behind GetTickCount and the timer thread.
 * Tests may install their own source to drive timers in fast motion. */
#include <stdatomic.h>
#include <time.h>

#include "zibkx_p_internal.h"

static _Atomic(ZibKx_P_TickSource) g_TickSource; /* static storage: starts null */

static ZibKx_UInt32 ZibKx_P_MonotonicTicks(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    /* Truncated to 32 bits: the count wraps like any millisecond counter. */
    return (ZibKx_UInt32)((ZibKx_UInt64)now.tv_sec * 1000u + (ZibKx_UInt64)now.tv_nsec / 1000000u);
}

void ZibKx_P_SetTickSource(ZibKx_P_TickSource source)
{
    atomic_store(&g_TickSource, source);
}

ZibKx_UInt32 ZibKx_P_GetTickCount(void)
{
    ZibKx_P_TickSource source = atomic_load(&g_TickSource);
    return source != NULL ? source() : ZibKx_P_MonotonicTicks();
}
