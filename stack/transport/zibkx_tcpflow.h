/*
 * zibkx_tcpflow.h - when a TCP listener reads a connection, and what a time
 * it was not read changes.
 *
 * A connection is read while nothing stops it. Four things do:
 * - holds of the layer above (counted: each hold wants its release);
 * - its kept output above its room bound: its peer does not take its
 *   answers, so its further requests wait in its own socket;
 * - the listener's budget: all connections keep more than it together and
 *   each one that keeps output is taking it, so no connection is read (no
 *   new request adds to what is kept) until the total is back within it;
 * - the peer's end of its sending: there is nothing more to read.
 * The first three hold the connection: the server chose not to read what
 * its peer sent. While held, the deadlines of a chunk or message under way
 * stand still (the time held moves their start on, see TakeShift), its
 * standing for the table's order is judged as at the moment it stopped
 * (InputClock), and its secure channel's lifetime does not run (HeldWithin).
 *
 * The record only says why and since when; the owner turns the socket's
 * reading off and on (the platform's SocketWatchReadable) and tells the
 * record once that worked (Stopped, Resumed), so that Stopped is true
 * exactly while the socket is not read.
 *
 * Times are the stack's tick count in ms (see zibkx_tcpdeadline.h). Pure
 * functions of the record: no lock, no allocation; the owner serialises
 * the calls on one record (the TCP listener holds the connection's mutex).
 * Private to the stack (not installed).
 */
#ifndef ZIBKX_TCPFLOW_H
#define ZIBKX_TCPFLOW_H

#include "zibkx_types.h"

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
    ZibKx_Boolean Gated;    /* the listener's budget is spent */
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

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_TCPFLOW_H */
