/*
 * zibkx_tcptaking.h - when a TCP listener reads a connection, what a time it
 * was not read changes, what its peer takes of the output kept for it, and
 * which connections give way when all together keep too much.
 *
 * A connection is read while nothing stops it. Four things do:
 * - holds of the layer above (counted: each hold wants its release);
 * - its kept output above its room bound: its peer does not take its
 *   answers, so its further requests wait in its own socket;
 * - its kept output while all connections together keep more than the
 *   listener's line: what it keeps does not grow past the line, and its
 *   requests wait until its output has gone or the total is back within it;
 * - the peer's end of its sending: there is nothing more to read.
 * The first three hold the connection: the server chose not to read what
 * its peer sent. While held, the deadlines of a chunk or message under way
 * stand still (the time held moves their start on, see TakeShift), its
 * standing for the table's order is judged as at the moment it stopped
 * (InputClock), and its secure channel's lifetime does not run (HeldWithin).
 * A connection that keeps nothing is always read (unless its layer above
 * holds it), so that a fresh client is served whatever the others keep:
 * past the listener's budget and line the connections that cost most are
 * closed instead (ChooseShed).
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
 * what it took since its output began pays for: what it took before that
 * buys nothing.
 * What leaves in an output's first moments may only fill the peer's
 * receive window, which a peer that reads nothing fills as fast as one
 * that reads: it shows no reading. The window itself does: where the
 * system tells the window the peer offers (ZibKx_TcpPeerWindow), a window
 * seen closed (the peer's buffer was full) that opens again shows that the
 * peer read, first moments or not.
 *
 * Every connection is judged by one rule, by what its peer does, never by
 * how much its window holds: the one whose output has stood still longest
 * goes first, those that have shown no taking before those that have. An
 * output stands still from its beginning (an answer that only now began has
 * stood still for no time) or from the last moment its peer was seen to
 * take some after its first moments.
 *
 * Times are the stack's tick count in ms (see zibkx_tcpdeadline.h). Pure
 * functions of the records: no lock, no allocation; the owner serialises
 * the calls on one record (the TCP listener holds the connection's mutex).
 * Private to the stack (not installed).
 */
#ifndef ZIBKX_TCPTAKING_H
#define ZIBKX_TCPTAKING_H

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
    ZibKx_Boolean OverLine; /* kept output while all connections keep more than the line */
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

/* What a new output counts as paid for before its peer has taken any of
 * it, and the first moments in which what leaves fills the peer's receive
 * window. */
#define ZIBKX_TCPTAKING_GRACE_MS 3000u

/* A moment: an output whose peer was seen to take some within it is moving,
 * and one that began within it only now began; past the line both are
 * kept while the total stays within the ceiling. */
#define ZIBKX_TCPTAKING_MOMENT_MS 250u

/* The window a connection's peer offers, as its system last heard of it:
 * Room, the bytes it has room for beyond those it acknowledged (0: its
 * buffer is full), Edge, where that room ends, counted in bytes of the
 * connection (acknowledged and room, read together), and InFlight, the
 * bytes sent toward it not acknowledged yet (once they fill the room, the
 * peer's buffer is full as they arrive, unless it reads). The edge moves
 * on only as the peer frees room in its buffer: as it reads. */
typedef struct _ZibKx_TcpPeerWindow {
    ZibKx_UInt32 Room;
    ZibKx_UInt64 Edge;
    ZibKx_UInt32 InFlight;
} ZibKx_TcpPeerWindow;

/*
 * What a connection's peer has taken of what was written to its socket,
 * over the current kept output (Begin to the output's end).
 * A zeroed record has taken nothing and pays for nothing.
 * Invariants: Left <= Written; Left only grows; Begun counts the outputs
 * begun, so that a look taken of one output is not applied to a later one;
 * AddedAt is BegunAt or later;
 * MovedAt is when the peer was last seen to take some after the first
 * moments (or the output began); PaidUntil means something once Paying is
 * set, and then was set at PaidAt to at most the rate's Ceiling (or the
 * grace) past it; while Filling (from the output's beginning to the first
 * look at least ZIBKX_TCPTAKING_GRACE_MS after it, or to its window's
 * opening again) what leaves fills the peer's receive window, which is no
 * sign that it reads: it pays from the beginning and does not move MovedAt;
 * Closed (only while Filling) once the peer's window was seen closed, at
 * ClosedEdge; Shown once the peer took some after the first moments or its
 * window opened again.
 */
typedef struct _ZibKx_TcpTaking {
    ZibKx_UInt64 Written;    /* bytes handed to the socket */
    ZibKx_UInt64 Left;       /* of them known to have left it: taken by the peer */
    ZibKx_UInt64 Filled;     /* bytes that left while Filling */
    ZibKx_UInt64 ClosedEdge; /* the edge of the peer's window when it was seen closed */
    ZibKx_UInt32 Begun;      /* outputs begun on the connection */
    ZibKx_UInt32 BegunAt;    /* tick the kept output began */
    ZibKx_UInt32 AddedAt;    /* tick output was last kept: the output began or was added to */
    ZibKx_UInt32 MovedAt;    /* tick the peer was last seen taking after the first moments, or the output began */
    ZibKx_UInt32 PaidAt;     /* tick of the look that set PaidUntil */
    ZibKx_UInt32 PaidUntil;  /* tick until which what the peer took pays at the minimum rate */
    ZibKx_Boolean Paying;    /* PaidUntil has been set */
    ZibKx_Boolean Filling;   /* the kept output is in its first moments: the peer's window fills */
    ZibKx_Boolean Closed;    /* while Filling: the peer's window was seen closed */
    ZibKx_Boolean Full;      /* what was sent filled the peer's window at the last look that saw it */
    ZibKx_Boolean Shown;     /* the peer took some since the output's first moments, or read in them */
} ZibKx_TcpTaking;

/* Kept output begins at `now`, with `left` bytes gone from the socket in
 * all and the peer's window as `window` says (null: the system does not
 * tell), as far as the caller can tell: what the peer took before is no
 * sign of what it takes now and buys no time; what it takes from here on
 * is judged afresh, and it counts as taking for ZIBKX_TCPTAKING_GRACE_MS. */
void ZibKx_TcpTaking_Begin(ZibKx_TcpTaking* taking, ZibKx_UInt64 left, const ZibKx_TcpPeerWindow* window,
                           ZibKx_UInt32 now);

/* The socket was seen at `now` with `left` bytes gone from it in all and
 * the peer's window as `window` says (null: the system does not tell), as
 * far as the caller can tell: what grew is taken, and buys its time at the
 * minimum rate, added to what was paid for (while Filling, all that filled
 * the window, from the output's beginning: a receiver reading at the
 * minimum rate opens its window again within the time its fill takes at
 * that rate); what is paid for never reaches further than the rate's
 * Ceiling past `now`. A window seen closed while Filling that has opened
 * again (its edge moved on) ends the first moments: the peer read, and
 * what leaves from then on is taken as after them. A count below Left
 * changes nothing. */
void ZibKx_TcpTaking_Saw(ZibKx_TcpTaking* taking, const ZibKx_TcpRate* rate, ZibKx_UInt64 left,
                         const ZibKx_TcpPeerWindow* window, ZibKx_UInt32 now);

/* Whether what the peer took still pays for the time to `now`: it takes at
 * the minimum rate, as far as can be known. */
ZibKx_Boolean ZibKx_TcpTaking_Paid(const ZibKx_TcpTaking* taking, ZibKx_UInt32 now);

/* The ms from `now` until the peer is behind the minimum rate (0: it is).
 * A mark further ahead than it was ever set for is one from long ago that
 * the tick count's wrap brought round again: it has expired. */
ZibKx_UInt32 ZibKx_TcpTaking_PaidFor(const ZibKx_TcpTaking* taking, ZibKx_UInt32 now);

/* Whether the peer is taking its output: seen to take some within the last
 * ZIBKX_TCPTAKING_MOMENT_MS, after its output's first moments or by its
 * window's opening again. One whose output only now began has not moved,
 * nor has one whose window only filled. */
ZibKx_Boolean ZibKx_TcpTaking_Moving(const ZibKx_TcpTaking* taking, ZibKx_UInt32 now);

/* More output was kept at `now`, behind what is kept already: the answer
 * being written goes on, or another one began. */
void ZibKx_TcpTaking_Added(ZibKx_TcpTaking* taking, ZibKx_UInt32 now);

/* Whether the output only now began: it began within the last
 * ZIBKX_TCPTAKING_MOMENT_MS, or was added to within it while its peer's
 * buffer was not seen full. An answer the server is still writing counts
 * so: its peer cannot be judged on what the server has not written yet,
 * and a slow writer would make any reader look slow; but once the peer's
 * buffer is full, what is written on is not being taken. */
ZibKx_Boolean ZibKx_TcpTaking_JustBegun(const ZibKx_TcpTaking* taking, ZibKx_UInt32 now);

/* The ms the output has stood still at `now`: since its peer was last seen
 * taking (after the first moments or by its window's opening), or since it
 * began; none while it only now began (ZibKx_TcpTaking_JustBegun). */
ZibKx_UInt32 ZibKx_TcpTaking_StoodStill(const ZibKx_TcpTaking* taking, ZibKx_UInt32 now);

/* Whether the connection's peer is being served: it keeps output that its
 * peer is taking, as its socket showed: moving, or seen taking after the
 * first moments and still paid for at the minimum rate. A window's fill
 * alone serves no one, however long it pays. */
ZibKx_Boolean ZibKx_TcpTaking_Served(const ZibKx_TcpTaking* taking, ZibKx_UInt32 now);

/* The orders below: the highest goes first, 0 never. Each is the group's
 * lowest order plus the ms its output has stood still (plus 1), so that
 * within a group the one that stood still longest goes first and an
 * output that only now began goes last; of outputs alike, the one keeping
 * most goes first (ChooseShed). */
#define ZIBKX_TCPTAKING_SHED_SHOWN         ((ZibKx_UInt64)1 << 61)
#define ZIBKX_TCPTAKING_SHED_NOTHING_SHOWN ((ZibKx_UInt64)2 << 61)

/* Where a connection with `kept` bytes of output (0: none) stands among
 * those to close while all together keep more than the budget: 0 for
 * nothing kept or while what its peer took still pays for the time at the
 * minimum rate, whether it filled its window or was a later step (a peer
 * reading at that rate is paid for until its next step shows); first a
 * peer that has shown no taking since its output began, then the others. */
ZibKx_UInt64 ZibKx_TcpTaking_ShedOrder(const ZibKx_TcpTaking* taking, ZibKx_UInt32 kept, ZibKx_UInt32 now);

/* Where it stands among those to close at once while all together keep
 * more than the line, where paid time does not count: 0 for nothing kept,
 * for a peer taking its output this moment (ZibKx_TcpTaking_Moving) and
 * for an output that only now began (ZibKx_TcpTaking_JustBegun); first a
 * peer that has shown no taking since its output began, then the others. */
ZibKx_UInt64 ZibKx_TcpTaking_LineOrder(const ZibKx_TcpTaking* taking, ZibKx_UInt32 kept, ZibKx_UInt32 now);

/* Where it stands among those to close at once while all together keep
 * more than the ceiling (the line and one largest message): 0 only for
 * nothing kept; first a peer that has shown no taking since its output
 * began, then the others. */
ZibKx_UInt64 ZibKx_TcpTaking_CeilingOrder(const ZibKx_TcpTaking* taking, ZibKx_UInt32 kept, ZibKx_UInt32 now);

/* A connection's output as the budget sees it. */
typedef struct _ZibKx_TcpShedPlace {
    ZibKx_TcpTaking Taking; /* what its peer took, as last looked at */
    ZibKx_UInt32 Kept;      /* bytes of output kept */
} ZibKx_TcpShedPlace;

/* Why ZibKx_TcpTaking_ChooseShed closes a connection. */
typedef enum _ZibKx_TcpShed {
    ZibKx_TcpShed_None = 0,
    ZibKx_TcpShed_Line,    /* at once: past the line, its output stood still */
    ZibKx_TcpShed_Ceiling, /* at once: past the ceiling, moving or not */
    ZibKx_TcpShed_Budget   /* past the budget, its peer's taking no longer pays */
} ZibKx_TcpShed;

/* The limits of what all connections keep together: past each, connections
 * are closed in its order. Invariant: Budget <= Line <= Ceiling. */
typedef struct _ZibKx_TcpShedLimits {
    ZibKx_UInt64 Budget;  /* past it, in ShedOrder */
    ZibKx_UInt64 Line;    /* past it, in LineOrder */
    ZibKx_UInt64 Ceiling; /* past it, in CeilingOrder */
} ZibKx_TcpShedLimits;

/* Chooses the connections to close, of `count` places, while all together
 * keep `total` bytes: past the line, in LineOrder until the total is back
 * within it, except that what answers that only now began keep closes no
 * peer that has shown taking (not known to be taken or not, such an answer
 * counts against those that showed none and stood still longer, and as any
 * other once its moment is over); past the ceiling, in CeilingOrder until
 * it is back within that; then past the budget, in ShedOrder until it is
 * back within that.
 * `sheds[i]` says why place i goes (ZibKx_TcpShed_None: it stays); the
 * number chosen is returned. Pure: no lock, no allocation. */
ZibKx_UInt32 ZibKx_TcpTaking_ChooseShed(const ZibKx_TcpShedPlace* places, ZibKx_UInt32 count, ZibKx_UInt64 total,
                                        const ZibKx_TcpShedLimits* limits, ZibKx_UInt32 now, ZibKx_TcpShed* sheds);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_TCPTAKING_H */
