/*
 * zibkx_tcpflow.h - when a TCP listener reads a connection, what a time it
 * was not read changes, and what its peer takes of the output kept for it.
 *
 * A connection is read while nothing stops it. Three things do:
 * - holds of the layer above (counted: each hold wants its release);
 * - its kept output above its room bound: its peer does not take its
 *   answers, so its further requests wait in its own socket;
 * - the peer's end of its sending: there is nothing more to read.
 * The first two hold the connection: the server chose not to read what
 * its peer sent. While held, the deadlines of a chunk or message under way
 * stand still (the time held moves their start on, see TakeShift), its
 * standing for the table's order is judged as at the moment it stopped
 * (InputClock), and its secure channel's lifetime does not run (HeldWithin).
 * What all connections keep together never stops anyone's reading: past
 * the listener's budget the costliest connections are closed instead (see
 * zibkx_tcplistener_internal.h), so that a fresh client is always served.
 *
 * The record only says why and since when; the owner turns the socket's
 * reading off and on (the platform's SocketWatchReadable) and tells the
 * record once that worked (Stopped, Resumed), so that Stopped is true
 * exactly while the socket is not read.
 *
 * What a peer takes is measured at its socket (ZibKx_TcpTaking): the bytes
 * that left it, as the system counts what the peer has not taken yet. The
 * system tells of room to write only once much of the socket's buffer is
 * free, and a peer that reads slowly opens its receive window again only
 * once it has read much of its own buffer, so a peer taking its answers
 * slowly shows it only now and then. Each byte it takes therefore buys it
 * the time that byte takes at the minimum rate: a peer that takes at the
 * minimum rate or faster, however seldom its system lets that show, always
 * counts as taking, and one that takes nothing counts so only as long as
 * what it took before pays for.
 *
 * Times are the stack's tick count in ms (see zibkx_tcpdeadline.h). Pure
 * functions of the records: no lock, no allocation; the owner serialises
 * the calls on one record (the TCP listener holds the connection's mutex).
 * Private to the stack (not installed).
 */
#ifndef ZIBKX_TCPFLOW_H
#define ZIBKX_TCPFLOW_H

#include "zibkx_tcpdeadline.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Why a connection is not read, and since when.
 * Invariants: Stopped only while a reason stands or the owner has not
 * resumed yet (Wanted then); StoppedAt means something while Stopped,
 * ResumedAt once Resumed; Shift is the time held that the socket thread
 * has not taken yet.
 */
typedef struct _ZibKx_TcpReading {
    ZibKx_UInt32 Holds;     /* holds of the layer above */
    ZibKx_Boolean OverRoom; /* kept output above the room bound */
    ZibKx_Boolean Ended;    /* the peer ended its sending */
    ZibKx_Boolean Stopped;  /* the socket is not read now */
    ZibKx_Boolean Resumed;  /* reading resumed after a stop at least once */
    ZibKx_UInt32 StoppedAt; /* tick reading stopped */
    ZibKx_UInt32 ResumedAt; /* tick reading last resumed */
    ZibKx_UInt32 Shift;     /* ms held, not taken yet */
} ZibKx_TcpReading;

/* Whether nothing stops the reading: the socket is to be read. */
ZibKx_Boolean ZibKx_TcpReading_Wanted(const ZibKx_TcpReading* reading);

/* The owner turned the socket's reading off at `now`. */
void ZibKx_TcpReading_Stop(ZibKx_TcpReading* reading, ZibKx_UInt32 now);

/* The owner turned it on again at `now`: the time it was off is added to
 * the shift and counts as held (unless the peer had ended). */
void ZibKx_TcpReading_Resume(ZibKx_TcpReading* reading, ZibKx_UInt32 now);

/* The ms the connection was held since the last call (0 when none), for
 * the thread that moves the start of what is under way on by it. */
ZibKx_UInt32 ZibKx_TcpReading_TakeShift(ZibKx_TcpReading* reading);

/* Whether the server holds the connection now: not read, for another
 * reason than the peer's end. */
ZibKx_Boolean ZibKx_TcpReading_Held(const ZibKx_TcpReading* reading);

/* Whether it is held now or was within the last `span` ms. */
ZibKx_Boolean ZibKx_TcpReading_HeldWithin(const ZibKx_TcpReading* reading, ZibKx_UInt32 span, ZibKx_UInt32 now);

/* The time at which the progress of what the connection has under way is
 * judged: when it was stopped while held, `now` otherwise. */
ZibKx_UInt32 ZibKx_TcpReading_InputClock(const ZibKx_TcpReading* reading, ZibKx_UInt32 now);

/* How long a peer's output has to have been kept before what it takes is
 * judged: until its receive window has opened again after the first fill,
 * a peer that reads slowly looks like one that reads nothing (one reading
 * 1 KB/s through a 16 KB buffer shows it after about 8 s). */
#define ZIBKX_TCPTAKING_JUDGE_MS 10000u

/* What a new output counts as paid for before its peer has taken any of
 * it. */
#define ZIBKX_TCPTAKING_GRACE_MS 3000u

/* The span over which the rate a peer has taken lately is measured: from a
 * mark at least this old and at most twice it, while the socket is looked
 * at at least that often (each second while the budget is passed). */
#define ZIBKX_TCPTAKING_RATE_SPAN_MS 15000u

/*
 * What a connection's peer has taken of what was written to its socket.
 * A zeroed record has taken nothing and pays for nothing.
 * Invariants: Left <= Written; Left only grows; MovedAt is when Left last
 * grew (or the output began); PaidUntil means something once Paying is
 * set, and then lies at most the rate's Ceiling (or the grace) past the
 * tick of the look that set it; MarkAt[0] is not after MarkAt[1], and
 * MarkLeft[i] <= Left; while Filling (from the output's beginning to the
 * first look at least ZIBKX_TCPTAKING_GRACE_MS after it) what leaves fills
 * the peer's receive window, which is no sign that it reads: it pays from
 * the beginning, does not move MovedAt, and the marks count only after.
 * BegunAt means something while output is kept.
 */
typedef struct _ZibKx_TcpTaking {
    ZibKx_UInt64 Written;     /* bytes handed to the socket */
    ZibKx_UInt64 Left;        /* of them known to have left it: taken by the peer */
    ZibKx_UInt32 BegunAt;     /* tick the kept output began */
    ZibKx_UInt32 MovedAt;     /* tick Left last grew, or the kept output began */
    ZibKx_UInt32 PaidUntil;   /* tick until which what the peer took pays at the minimum rate */
    ZibKx_Boolean Paying;     /* PaidUntil has been set */
    ZibKx_Boolean Filling;    /* the kept output is in its first moments: the peer's window fills */
    ZibKx_UInt64 Filled;      /* bytes that left while Filling */
    ZibKx_Boolean Shown;      /* the peer took some since the output's first moments */
    ZibKx_UInt64 MarkLeft[2]; /* Left at the two last marks, older first */
    ZibKx_UInt32 MarkAt[2];   /* ticks of those marks */
} ZibKx_TcpTaking;

/* Kept output begins at `now`: what the peer takes from here on is judged
 * afresh, and it counts as taking for ZIBKX_TCPTAKING_GRACE_MS at least. */
void ZibKx_TcpTaking_Begin(ZibKx_TcpTaking* taking, ZibKx_UInt32 now);

/* The socket was seen at `now` with `left` bytes gone from it in all (as
 * far as the caller can tell): what grew is taken, and buys its time at
 * the minimum rate, added to what was paid for (while Filling, half of all
 * that filled the window, from the output's beginning); what is paid for
 * never reaches further than the rate's Ceiling past `now`. A count below
 * Left changes nothing. */
void ZibKx_TcpTaking_Saw(ZibKx_TcpTaking* taking, const ZibKx_TcpRate* rate, ZibKx_UInt64 left, ZibKx_UInt32 now);

/* Whether what the peer took still pays for the time to `now`: it takes at
 * the minimum rate, as far as can be known. */
ZibKx_Boolean ZibKx_TcpTaking_Paid(const ZibKx_TcpTaking* taking, ZibKx_UInt32 now);

/* The ms from `now` until the peer is behind the minimum rate (0: it is). */
ZibKx_UInt32 ZibKx_TcpTaking_PaidFor(const ZibKx_TcpTaking* taking, ZibKx_UInt32 now);

/* The ms `kept` bytes would take to go at the rate the peer has taken
 * lately, as of the last look (Saw) and `now`; ZIBKX_TCPDEADLINE_NONE when
 * it took nothing lately, or its rate is not counted yet (Filling). */
ZibKx_UInt32 ZibKx_TcpTaking_DrainMs(const ZibKx_TcpTaking* taking, ZibKx_UInt32 kept, ZibKx_UInt32 now);

/* Where a connection with `kept` bytes of output (0: none) stands among
 * those to close while all together keep more than the budget: the
 * highest goes first, 0 never.
 * - 0: nothing kept, or its peer's pace is not known yet: the output was
 *   kept for less than ZIBKX_TCPTAKING_JUDGE_MS, or its peer has taken
 *   nothing since its window filled while what filled it still pays (a
 *   peer reading at the minimum rate may not have shown it yet).
 * - First, a peer that takes nothing, as far as can be known (what it took
 *   no longer pays for the time at the minimum rate), the one whose output
 *   stood still longest first.
 * - Then a peer that took nothing lately (over the rate's span), though
 *   what it took before still pays: the same order.
 * - Then the others, the one whose kept output would take longest to go at
 *   the rate its peer took lately first. */
ZibKx_UInt64 ZibKx_TcpTaking_ShedOrder(const ZibKx_TcpTaking* taking, ZibKx_UInt32 kept, ZibKx_UInt32 now);

/* The lowest order of each group ShedOrder gives (each group's orders lie
 * below the next group's lowest). */
#define ZIBKX_TCPTAKING_SHED_TAKING         ((ZibKx_UInt64)1 << 61)
#define ZIBKX_TCPTAKING_SHED_NOTHING_LATELY ((ZibKx_UInt64)2 << 61)
#define ZIBKX_TCPTAKING_SHED_TAKING_NOTHING ((ZibKx_UInt64)3 << 61)

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_TCPFLOW_H */
