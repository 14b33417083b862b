/*
 * zibkx_tcpeviction.h - which socket of a TCP listener's full table gives
 * way to a new client: the one that has made the least progress.
 *
 * Bytes alone are little progress, since one byte now and then costs a peer
 * nothing: what a HEL or message under way has received is set against the
 * minimum rate (its standing: the allowance its bytes earned less the time
 * it has taken, ZibKx_TcpDeadline_Standing). That time leaves out what the
 * server held the connection (it did not read what was sent), and counts
 * as at least ZIBKX_TCPEVICTION_UNDER_WAY_MS: a peer whose HEL or message
 * has just begun with a byte or two is behind the rate as it will be a
 * moment later, whatever the moment the table is looked at, while a real
 * upload's first bytes put it ahead at once. The places give way in four
 * groups, each in its own order:
 * 1. Behind: a HEL or message under way slower than the minimum rate, the
 *    one furthest behind first. A dripping peer's message has the fewest
 *    bytes for its time, while a real client's comes whole within moments.
 * 2. Idle: a connection between messages that is not being served, the one
 *    idle for longest first: since its last message ended, or, while output
 *    is kept for it that its peer does not take, since that output last
 *    moved (or began). A client whose answers stand still so gives way
 *    before a reader between two answers.
 * 3. Ahead: a HEL or message at the minimum rate or faster, the one least
 *    ahead first (a large upload).
 * 4. Served: a connection being served, the one whose service last moved
 *    longest ago first: cutting it would throw away what the server has
 *    done for it. Served means its peer takes its answers (kept output that
 *    its socket shows taken, ZibKx_TcpTaking_Served: what only filled its
 *    window serves no one, however long it pays), or it waits for an answer
 *    under way with none kept, is not held by the layer above and has not
 *    ended its sending. A client whose kept answers stand still is not
 *    being served, whatever it owes; nor is one the layer above holds, or
 *    one that ended its sending (whose place a peer could otherwise keep by
 *    ending right after a request the server answers late), unless its
 *    answers move.
 * Ties go to the place listed first.
 *
 * The table is a snapshot the listener takes; the choice is a pure function
 * of it and of the time: no lock, no allocation, any thread.
 * Private to the stack (not installed).
 */
#ifndef ZIBKX_TCPEVICTION_H
#define ZIBKX_TCPEVICTION_H

#include "zibkx_tcpdeadline.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The least time a HEL or message under way counts as having taken when
 * its standing is judged. */
#define ZIBKX_TCPEVICTION_UNDER_WAY_MS 1000u

/* The groups, in the order they give way. */
typedef enum {
    ZibKx_TcpEviction_Behind = 0,
    ZibKx_TcpEviction_Idle = 1,
    ZibKx_TcpEviction_Ahead = 2,
    ZibKx_TcpEviction_Served = 3
} ZibKx_TcpEviction_Tier;

/* One socket of the table as the listener saw it. Times are ticks. */
typedef struct _ZibKx_TcpEviction_Place {
    ZibKx_Boolean Connection; /* false: a socket whose HEL is under way (Unfinished) */
    ZibKx_Boolean Unfinished; /* a HEL or message under way */
    ZibKx_UInt32 Since;       /* when it began, or (between messages) when the last message ended */
    ZibKx_UInt32 Received;    /* bytes of what is under way */
    ZibKx_UInt32 HeldFor;     /* ms since Since that the server held the connection (not its peer's time) */
    ZibKx_UInt32 Owed;        /* answers owed: requests the layer above took up and has not ended */
    ZibKx_Boolean HeldAbove;  /* the layer above holds the connection */
    ZibKx_Boolean Ended;      /* its peer ended its sending */
    ZibKx_Boolean Kept;       /* output is kept for it */
    ZibKx_Boolean Taking;     /* its peer takes the kept output, as its socket shows (while Kept, see Served) */
    ZibKx_UInt32 MovedAt;     /* when its kept output began or its peer last took some (while Kept) */
} ZibKx_TcpEviction_Place;

/* Where a place gives way: its group, and its order in the group (the
 * lowest goes first). */
typedef struct _ZibKx_TcpEviction_Rank {
    ZibKx_TcpEviction_Tier Tier;
    ZibKx_Int64 Order;
} ZibKx_TcpEviction_Rank;

/* The rank of `place` at `now`. */
ZibKx_TcpEviction_Rank ZibKx_TcpEviction_RankOf(const ZibKx_TcpRate* rate, const ZibKx_TcpEviction_Place* place,
                                                ZibKx_UInt32 now);

/* The index of the place that gives way first among `count`, or `count`
 * when there is none. */
ZibKx_UInt32 ZibKx_TcpEviction_Choose(const ZibKx_TcpRate* rate, const ZibKx_TcpEviction_Place* places,
                                      ZibKx_UInt32 count, ZibKx_UInt32 now);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_TCPEVICTION_H */
