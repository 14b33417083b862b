/*
 * zibkx_tcpdeadline.h - the TCP listener's time and rate arithmetic.
 *
 * Times are the stack's tick count in ms (ZibKx_GetTickCount), which wraps:
 * every function here compares ages, never ticks, and an age is taken as 0
 * when `since` lies after `now` (a writer took its tick after the reader
 * took `now`). A deadline is `limit` ms from `since`; a deadline "at rate"
 * grows by a second for every MinRate bytes received, so that what comes at
 * that rate or faster is not cut for taking long, up to a ceiling: a
 * grown deadline never passes the ceiling (nor is cut below its base).
 *
 * Pure functions of their arguments: any thread, no lock, no allocation.
 * Private to the stack (not installed).
 */
#ifndef ZIBKX_TCPDEADLINE_H
#define ZIBKX_TCPDEADLINE_H

#include "zibkx_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* No deadline runs: the socket needs no timeout event. */
#define ZIBKX_TCPDEADLINE_NONE 0xFFFFFFFFu

/* The longest a deadline grows: so that every limit plus its allowance
 * stays below half the tick count's range, where ages compare safely. */
#define ZIBKX_TCPDEADLINE_MAX_ALLOWANCE 0x3FFFFFFFu

/* The rate that grows deadlines, and how far.
 * Invariant: MinRate > 0. */
typedef struct _ZibKx_TcpRate {
    ZibKx_UInt32 MinRate; /* bytes/s: each MinRate bytes received add a second */
    ZibKx_UInt32 Ceiling; /* ms: the most a grown deadline reaches (a base above it stays) */
} ZibKx_TcpRate;

/* The ms from `since` to `now`; 0 when `since` lies after `now`. */
ZibKx_UInt32 ZibKx_TcpDeadline_Age(ZibKx_UInt32 since, ZibKx_UInt32 now);

/* What is left at `now` of `limit` ms counted from `since`; 0 once passed. */
ZibKx_UInt32 ZibKx_TcpDeadline_Remaining(ZibKx_UInt32 since, ZibKx_UInt32 limit, ZibKx_UInt32 now);

/* The socket's idle limit, in whole seconds, for a deadline `remaining` ms
 * away (rounded up, so the timeout event comes after the deadline), or 0
 * for ZIBKX_TCPDEADLINE_NONE (no timeout event). */
ZibKx_UInt32 ZibKx_TcpDeadline_IdleLimit(ZibKx_UInt32 remaining);

/* What `received` bytes add to a deadline, in ms: a second for every
 * MinRate bytes, at most ZIBKX_TCPDEADLINE_MAX_ALLOWANCE. */
ZibKx_UInt32 ZibKx_TcpDeadline_Allowance(const ZibKx_TcpRate* rate, ZibKx_UInt32 received);

/* What is left at `now` of a deadline of `limit` ms from `since`, grown by
 * the allowance of `received` bytes up to the ceiling (a limit above the
 * ceiling stays as it is); 0 once passed. */
ZibKx_UInt32 ZibKx_TcpDeadline_RemainingAtRate(const ZibKx_TcpRate* rate, ZibKx_UInt32 since, ZibKx_UInt32 limit,
                                               ZibKx_UInt32 received, ZibKx_UInt32 now);

/* How far ahead of the minimum rate something under way since `since` is,
 * in ms: the allowance its `received` bytes have earned less the time it has
 * taken (below 0: it came slower than the minimum rate). */
ZibKx_Int64 ZibKx_TcpDeadline_Standing(const ZibKx_TcpRate* rate, ZibKx_UInt32 since, ZibKx_UInt32 received,
                                       ZibKx_UInt32 now);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_TCPDEADLINE_H */
