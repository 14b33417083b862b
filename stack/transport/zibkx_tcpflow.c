/*
 * The TCP listener's flow control and the budget of what its connections
 * keep: when a connection is read (zibkx_tcptaking.h), what it may keep of
 * the output its socket did not take, how the socket thread sends that,
 * what its peer takes (measured at the socket), the room its peer makes
 * and the watches of it, the holds of the layer above, and which
 * connections give way when all together keep more than the budget.
 */
#include <stdatomic.h>

#include "zibkx_tcplistener_internal.h"
#include "zibkx_testpoints.h"
#include "zibkx_trace.h"
#include "zibkx_utilities.h"

/* The peer took `taken` bytes of the kept output (more than 0), or the
 * connection ends (`gone`): a watched connection reports them, and the
 * report with room is its last. With the Mutex held. */
void ZibKx_TcpFlow_ReportRoom(TcpConnection* connection, ZibKx_UInt32 taken, ZibKx_Boolean gone,
                              ZibKx_TcpRoomReport* report)
{
    report->Due = connection->RoomWatch;
    if (!report->Due) {
        return;
    }
    report->Tag = connection->RoomTag;
    report->Taken = connection->RoomTaken + taken;
    report->Room = gone || connection->Output.Bytes <= connection->RoomBound;
    connection->RoomTaken = 0;
    connection->RoomWatch = !report->Room;
}

/* Tells the layer above what ReportRoom made, holding no lock of the
 * listener's. */
void ZibKx_TcpFlow_TellRoom(TcpListener* listener, const ZibKx_TcpRoomReport* report)
{
    if (report->Due && listener->RoomCallback != NULL) {
        listener->RoomCallback(listener->RoomData, report->Tag, report->Taken, report->Room);
    }
}

/* Frees the kept output and takes it off the listener's total. With the
 * Mutex held. */
void ZibKx_TcpFlow_Discard(TcpConnection* connection)
{
    if (connection->Output.Bytes > 0) {
        atomic_fetch_sub(&connection->Listener->KeptTotal, (ZibKx_UInt64)connection->Output.Bytes);
    }
    ZibKx_TcpOutput_Clear(&connection->Output);
    connection->PeakOwed = 0;
}

/* Ends a connection whose output cannot be kept (above its bound, no memory
 * for it, or the listener's budget spent), from whichever thread wrote: the
 * kept output is freed and the socket shut down, so that the socket's
 * thread finds it hung up (as a read, or as an except event while reading
 * is off) and drops it. With the Mutex held. */
static void EndConnection(TcpConnection* connection, const ZibKx_CharA* why)
{
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                "ZibKx_TcpListener_Output: %s on connection %p (%u bytes kept); closing it!\n", why, (void*)connection,
                connection->Output.Bytes);
    connection->Ended = ZibKx_True;
    ZibKx_TcpFlow_Discard(connection);
    if (connection->Socket != NULL) {
        (void)P_CALLS->SocketShutdown(connection->Socket);
    }
}

/* The kept output's way to the socket: a write that never waits. */
static ZibKx_Int32 WriteAtOnce(void* socket, const ZibKx_Byte* data, ZibKx_UInt32 length)
{
    return P_CALLS->SocketWrite((ZibKx_Socket)socket, data, length, ZibKx_False);
}

/* What has left the connection's socket: the bytes written less those its
 * peer has not taken yet, as the system counts them; where the host cannot
 * ask the system at all, what the socket took counts as taken. A look the
 * system refused shows nothing taken since the last: counting all as
 * taken would pay a peer that reads nothing for the ceiling. With the
 * Mutex held. */
static ZibKx_UInt64 LeftNow(TcpConnection* connection)
{
    ZibKx_UInt64 left = connection->Taking.Written;
    ZibKx_UInt32 unsent = 0;

    if (connection->Socket == NULL || P_CALLS->SocketGetUnsent == NULL) {
        return left;
    }
    if (ZibKx_IsBad(P_CALLS->SocketGetUnsent(connection->Socket, &unsent))) {
        return connection->Taking.Left;
    }
    /* The handshake's own bytes are not counted as written: while they
     * wait, the count is below the last and changes nothing. */
    return unsent < left ? left - unsent : 0u;
}

/* The window the connection's peer offers, into `window`: `window`, or null
 * when the system does not tell. With the Mutex held. */
static const ZibKx_TcpPeerWindow* PeerWindow(TcpConnection* connection, ZibKx_TcpPeerWindow* window)
{
    if (connection->Socket == NULL || P_CALLS->SocketGetPeerWindow == NULL ||
        ZibKx_IsBad(
            P_CALLS->SocketGetPeerWindow(connection->Socket, &window->Room, &window->Edge, &window->InFlight))) {
        return NULL;
    }
    return window;
}

/* Looks at what has left the connection's socket and at its peer's window.
 * With the Mutex held. */
static void Measure(TcpConnection* connection, ZibKx_UInt32 now)
{
    ZibKx_TcpPeerWindow window;
    /* What left is read first: the window, read after, is never older. */
    ZibKx_UInt64 left = LeftNow(connection);
    ZibKx_TcpTaking_Saw(&connection->Taking, &connection->Listener->Rate, left, PeerWindow(connection, &window), now);
}

/* In an output's first moments only the peer's window tells a reader from
 * a client that reads nothing, and only once it was seen closed and then
 * open again; the socket's thread looks at it but once a second. So it is
 * looked at as well as the answer is being kept (a writer on the socket's
 * own thread keeps that thread from sending more until it is done) and, once
 * it was seen closed, as the socket takes more, which it does only as the
 * window opens again; no more once the peer was seen to read. With the
 * Mutex held. */
static void LookInFirstMoments(TcpConnection* connection, ZibKx_UInt32 now)
{
    if (connection->Taking.Filling && P_CALLS->SocketGetPeerWindow != NULL) {
        Measure(connection, now);
    }
}

/* The most a connection may keep, a safety net behind flow control: the
 * room bound and, for each answer owed (at least the one being written),
 * a whole message of the largest size the peer takes. Reading stops once
 * kept output passes the room bound, so a client served one answer at a
 * time never reaches it; with the thread pool, the requests read before
 * that (each queued one counts as owed) may all be answered, at once or one
 * after another: the most owed since the output began to be kept counts.
 * With the Mutex held. */
static ZibKx_UInt32 OutputLimit(TcpConnection* connection)
{
    ZibKx_UInt32 owed = ZibKx_TcpListener_AnswersOwed(connection);
    /* The answers owed when output began to pile up are all still to come,
     * one after another perhaps, each counted off as it ends. */
    if (owed > connection->PeakOwed) {
        connection->PeakOwed = owed;
    }
    owed = connection->PeakOwed;
    ZibKx_UInt64 message =
        connection->MaxMessageSize != 0 ? connection->MaxMessageSize : connection->Listener->MaxMessageLength;
    ZibKx_UInt64 limit = (ZibKx_UInt64)connection->RoomBound + message * (owed > 1u ? owed : 1u);
    return limit < 0xFFFFFFFFu ? (ZibKx_UInt32)limit : 0xFFFFFFFFu;
}

/* Turns the socket's reading off or on as the flow control wants it now,
 * from whichever thread changed a reason (the platform takes that from any
 * thread). A host's table without SocketWatchReadable, or a socket that
 * refuses, reads on: Flow.Stopped says what the socket does. With the
 * Mutex held. */
void ZibKx_TcpFlow_Settle(TcpConnection* connection, ZibKx_UInt32 now)
{
    ZibKx_Boolean wanted = ZibKx_TcpReading_Wanted(&connection->Flow);
    if (wanted != connection->Flow.Stopped || connection->Socket == NULL || P_CALLS->SocketWatchReadable == NULL ||
        ZibKx_IsBad(P_CALLS->SocketWatchReadable(connection->Socket, wanted))) {
        return;
    }
    if (wanted) {
        ZibKx_TcpReading_Resume(&connection->Flow, now);
        /* The deadlines of what is under way run again: its socket's
         * thread judges it within about a second and sets them (no read
         * may come to do it). */
        ZibKx_TcpListener_ArmSocket(connection->Socket, &connection->ArmedSeconds, 1u);
    } else {
        ZibKx_TcpReading_Stop(&connection->Flow, now);
    }
}

/* Whether all connections together keep more than `limit`. */
static ZibKx_Boolean Past(const TcpListener* listener, ZibKx_UInt64 limit)
{
    return atomic_load_explicit(&listener->KeptTotal, memory_order_relaxed) > limit;
}

/* Past the line, a connection that keeps output is not read: what it keeps
 * does not grow by answers to further requests, which wait in its socket
 * until its output has gone or the total is back within the line. A
 * connection that keeps nothing is read on, so that a fresh client is
 * served. With the Mutex held. */
static void HoldForLine(TcpConnection* connection, ZibKx_UInt32 now)
{
    ZibKx_Boolean over =
        connection->Output.Head != NULL && Past(connection->Listener, connection->Listener->Limits.Line);
    if (over != connection->Flow.OverLine) {
        connection->Flow.OverLine = over;
        ZibKx_TcpFlow_Settle(connection, now);
    }
}

/* How long writers past the line leave it alone once a look found nothing
 * more that could go (every output left was moving): they look again once
 * an output may have stopped. */
#define LINE_RETRY_MS 50u

/* The most a socket with kept output waits for a look while the budget is
 * passed: its peer's taking is measured and the budget enforced again. */
#define BUDGET_LOOK_MS 1000u

/* The most a socket waits for a look in its output's first moments. */
#define FILLING_LOOK_MS 1000u

/* Whether the thread that saw `total` kept is to enforce the budget now:
 * past the ceiling at once; past the line at once unless a look just found
 * nothing more to close; past the budget at most twice a second, one
 * thread of the listener's at a time. */
static ZibKx_Boolean EnforceDue(TcpListener* listener, ZibKx_UInt64 total, ZibKx_UInt32 now)
{
    ZibKx_UInt32 last;

    if (total > listener->Limits.Ceiling) {
        return ZibKx_True; /* there is always one to close */
    }
    /* The ages are taken whole, unsigned: a look from long ago, past the
     * tick count's wrap, is as old as one from a moment ago that is due. */
    if (total > listener->Limits.Line) {
        return now - atomic_load_explicit(&listener->LineRetryAt, memory_order_relaxed) >= LINE_RETRY_MS;
    }
    if (total <= listener->Limits.Budget) {
        return ZibKx_False;
    }
    /* Every socket with kept output looks each second while the budget is
     * passed: one of them enforces it, at most twice a second. */
    last = atomic_load_explicit(&listener->BudgetLookedAt, memory_order_relaxed);
    return now - last >= BUDGET_LOOK_MS / 2u && atomic_compare_exchange_strong(&listener->BudgetLookedAt, &last, now);
}


/* When the socket's thread is to look at the connection's kept output
 * next, in ms from `now` (at least 1: 0 would set no limit at all): at its
 * send deadline (its output has not moved for the send timeout and its
 * peer is behind the minimum rate), each second in its first moments and
 * at their end, within BUDGET_LOOK_MS while the budget is passed, and within a moment
 * while the line is passed or its reading is held for it (its output may
 * stand still from then on, and reading resumes once the total is back
 * within the line). With the Mutex held, output kept. */
static ZibKx_UInt32 NextLook(const TcpConnection* connection, ZibKx_UInt32 now)
{
    const TcpListener* listener = connection->Listener;
    const ZibKx_TcpTaking* taking = &connection->Taking;
    ZibKx_UInt32 limit = ZibKx_TcpDeadline_Remaining(taking->MovedAt, listener->SendTimeout, now);
    ZibKx_UInt32 paid = ZibKx_TcpTaking_PaidFor(taking, now);
    ZibKx_UInt32 settled = ZibKx_TcpDeadline_Remaining(taking->BegunAt, ZIBKX_TCPTAKING_GRACE_MS, now);

    limit = paid > limit ? paid : limit;
    if (taking->Filling && settled < limit) {
        limit = settled; /* the look from which its rate is counted */
    }
    if (taking->Filling && limit > FILLING_LOOK_MS) {
        limit = FILLING_LOOK_MS; /* its window, seen closed and then open, shows a reader */
    }
    if (Past(listener, listener->Limits.Budget) && limit > BUDGET_LOOK_MS) {
        limit = BUDGET_LOOK_MS;
    }
    if ((connection->Flow.OverLine || Past(listener, listener->Limits.Line)) && limit > ZIBKX_TCPTAKING_MOMENT_MS) {
        limit = ZIBKX_TCPTAKING_MOMENT_MS;
    }
    return limit > 0 ? limit : 1u;
}

/* Stops reading the connection's socket once its kept output passes the
 * room bound: its requests wait in the socket until its peer takes its
 * answers. With the Mutex held, on the thread that kept the output. */
static void PauseReading(TcpConnection* connection, ZibKx_UInt32 now)
{
    if (!connection->Flow.OverRoom && connection->Output.Bytes > connection->RoomBound) {
        connection->Flow.OverRoom = ZibKx_True;
        ZibKx_TcpFlow_Settle(connection, now);
    }
}

/* Keeps `length` bytes that the socket did not take, behind what is kept
 * already, and adds them to the listener's total (`*overBudget` tells
 * whether that passed the budget); the first bytes kept ask the socket for
 * its write event, begin the measure of what the peer takes and start the
 * send deadline (nothing from the peer renews it: see JudgeConnection);
 * past the room bound or the line, reading stops; `*overBudget` tells whether this
 * writer is to enforce the budget (EnforceDue). With the Mutex held. Good.
 * BadTcpServerTooBusy: above the connection's limit, BadOutOfMemory: the
 * connection ended. */
static ZibKx_StatusCode Keep(TcpConnection* connection, const ZibKx_Byte* data, ZibKx_UInt32 length,
                             ZibKx_Boolean* overBudget)
{
    TcpListener* listener = connection->Listener;
    ZibKx_Boolean first = connection->Output.Head == NULL;
    ZibKx_UInt32 now = ZibKx_GetTickCount();
    ZibKx_UInt64 total;

    if (length > OutputLimit(connection) - connection->Output.Bytes) {
        EndConnection(connection, "Output above its bound");
        return ZibKx_BadTcpServerTooBusy;
    }
    if (ZibKx_IsBad(ZibKx_TcpOutput_Append(&connection->Output, data, length, now))) {
        EndConnection(connection, "No memory to keep output");
        return ZibKx_BadOutOfMemory;
    }
    total = atomic_fetch_add(&listener->KeptTotal, (ZibKx_UInt64)length) + length;
    *overBudget = EnforceDue(listener, total, now);
    if (first) {
        ZibKx_UInt32 armed = atomic_load_explicit(&connection->ArmedSeconds, memory_order_relaxed);
        ZibKx_UInt32 limit;
        ZibKx_TcpPeerWindow window;
        ZibKx_UInt64 left = LeftNow(connection);
        /* Its pace is judged from here: what its peer took before, of
         * earlier output, is no sign of what it takes of this. */
        ZibKx_TcpTaking_Begin(&connection->Taking, left, PeerWindow(connection, &window), now);
        limit = NextLook(connection, now);
        (void)P_CALLS->SocketWatchWritable(connection->Socket, ZibKx_True);
        /* An earlier deadline armed already stays: it comes first. */
        if (armed == 0 || armed == ZIBKX_TCPDEADLINE_NONE || armed > ZibKx_TcpDeadline_IdleLimit(limit)) {
            ZibKx_TcpListener_ArmSocket(connection->Socket, &connection->ArmedSeconds, limit);
        }
    } else {
        ZibKx_TcpTaking_Added(&connection->Taking, now);
        LookInFirstMoments(connection, now);
    }
    PauseReading(connection, now);
    HoldForLine(connection, now);
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_TcpFlow_Write(TcpConnection* connection, const ZibKx_Byte* data, ZibKx_UInt32 length,
                                     ZibKx_Boolean* overBudget)
{
    *overBudget = ZibKx_False;
    if (connection->Output.Head == NULL) {
        ZibKx_Int32 written = P_CALLS->SocketWrite(connection->Socket, data, length, ZibKx_False);
        if (written < 0) {
            return ZibKx_BadDisconnect;
        }
        connection->Taking.Written += (ZibKx_UInt32)written;
        data += written;
        length -= (ZibKx_UInt32)written;
    }
    return length > 0 ? Keep(connection, data, length, overBudget) : ZibKx_Good;
}

/* ZibKx_TcpFlow_SendKept with the Mutex held. */
static ZibKx_TcpSent SendKept(TcpConnection* connection, ZibKx_UInt32 now, ZibKx_TcpRoomReport* report)
{
    ZibKx_TcpSent sent = {ZibKx_False, ZibKx_False, ZibKx_False};
    ZibKx_Boolean stopped = connection->Flow.Stopped;

    report->Due = ZibKx_False;
    if (connection->Socket != NULL && connection->Output.Head != NULL) {
        ZibKx_UInt32 before = connection->Output.Bytes;
        sent.Failed = !ZibKx_TcpOutput_Send(&connection->Output, WriteAtOnce, connection->Socket, now);
        if (before != connection->Output.Bytes) {
            ZibKx_UInt32 moved = before - connection->Output.Bytes;
            connection->Taking.Written += moved;
            atomic_fetch_sub(&connection->Listener->KeptTotal, (ZibKx_UInt64)moved);
            ZibKx_TcpFlow_ReportRoom(connection, moved, ZibKx_False, report);
            if (connection->Flow.Ended || connection->PeerLeft) {
                connection->PeerEndedAt = now; /* a peer that ended: its send deadline runs from here */
            }
            if (connection->Taking.Closed) {
                LookInFirstMoments(connection, now);
            }
        }
    }
    if (connection->Socket != NULL && !sent.Failed && connection->Output.Head == NULL) {
        /* Under the Mutex that writers keep output under, so that output
         * kept meanwhile turns the event on again after. */
        (void)P_CALLS->SocketWatchWritable(connection->Socket, ZibKx_False);
        connection->PeakOwed = 0;
        sent.Emptied = ZibKx_True;
    }
    if (connection->Socket != NULL && !sent.Failed && connection->Output.Bytes <= connection->RoomBound &&
        connection->Flow.OverRoom) {
        /* The peer took enough: it is served again (unless something else
         * holds it), and what waited in its socket is read. */
        connection->Flow.OverRoom = ZibKx_False;
        ZibKx_TcpFlow_Settle(connection, now);
    }
    if (connection->Socket != NULL && !sent.Failed) {
        HoldForLine(connection, now); /* its output has gone, or the total is back within the line */
    }
    sent.Resumed = stopped && !connection->Flow.Stopped;
    return sent;
}

ZibKx_TcpSent ZibKx_TcpFlow_SendKept(TcpConnection* connection, ZibKx_UInt32 now, ZibKx_TcpRoomReport* report)
{
    ZibKx_TcpSent sent;
    P_CALLS->MutexLock(connection->Mutex);
    sent = SendKept(connection, now, report);
    P_CALLS->MutexUnlock(connection->Mutex);
    return sent;
}

ZibKx_TcpJudgement ZibKx_TcpFlow_JudgeOutput(TcpConnection* connection, ZibKx_UInt32 now, ZibKx_UInt32* remaining,
                                             ZibKx_TcpRoomReport* report)
{
    TcpListener* listener = connection->Listener;
    ZibKx_TcpJudgement judgement = {ZibKx_False, ZibKx_False};
    ZibKx_UInt32 look;

    report->Due = ZibKx_False;
    if (connection->Output.Head == NULL || connection->Socket == NULL) {
        return judgement;
    }
    /* The system tells of room only once much of the socket's buffer is
     * free: what the socket takes now goes, and what left it is taken. */
    (void)SendKept(connection, now, report);
    Measure(connection, now);
    if (connection->Output.Head == NULL) {
        return judgement;
    }
    judgement.Stuck = ZibKx_TcpDeadline_Remaining(connection->Taking.MovedAt, listener->SendTimeout, now) == 0 &&
                      !ZibKx_TcpTaking_Paid(&connection->Taking, now);
    look = NextLook(connection, now);
    if (look < *remaining) {
        *remaining = look;
    }
    judgement.Enforce = EnforceDue(listener, atomic_load_explicit(&listener->KeptTotal, memory_order_relaxed), now);
    return judgement;
}

ZibKx_Boolean ZibKx_TcpFlow_Taking(TcpConnection* connection, ZibKx_UInt32 now)
{
    /* What filled a window is no sign of reading: a peer that reads nothing
     * fills its window too. */
    return connection->Output.Head != NULL && ZibKx_TcpTaking_Served(&connection->Taking, now);
}

/* Takes a reference to each listed connection with kept output, into
 * `kept` (room for ZIBKX_TCPLISTENER_MAX_SOCKETS), under the list's lock
 * alone for the walk; their number. */
static ZibKx_UInt32 KeptConnections(TcpListener* listener, TcpConnection** kept)
{
    ZibKx_UInt32 count = 0;
    TcpConnection* connection;

    ZibKx_List_Enter(listener->Connections);
    ZibKx_List_ResetToFirst(listener->Connections);
    for (connection = (TcpConnection*)ZibKx_List_GetCurrentElement(listener->Connections);
         connection != NULL && count < ZIBKX_TCPLISTENER_MAX_SOCKETS;
         connection = (TcpConnection*)ZibKx_List_GetNextElement(listener->Connections)) {
        P_CALLS->MutexLock(connection->Mutex);
        if (!connection->Ended && connection->Socket != NULL && connection->Output.Head != NULL) {
            ZibKx_TcpListener_Connection_AddRef(connection);
            kept[count++] = connection;
        }
        P_CALLS->MutexUnlock(connection->Mutex);
    }
    ZibKx_List_Leave(listener->Connections);
    return count;
}

/* Measures what the connection's peer took at its socket, with the list's
 * lock let go (the system is asked), and copies what it keeps and what
 * its peer took into `place` (nothing kept once it ended); past the line
 * its reading is held (HoldForLine), so that none of those that keep
 * output piles up more while the line is passed. */
static void MeasurePlace(TcpConnection* connection, ZibKx_UInt32 now, ZibKx_TcpShedPlace* place)
{
    P_CALLS->MutexLock(connection->Mutex);
    place->Kept = 0;
    if (!connection->Ended && connection->Socket != NULL && connection->Output.Head != NULL) {
        Measure(connection, now);
        HoldForLine(connection, now);
        place->Taking = connection->Taking;
        place->Kept = connection->Output.Bytes;
    }
    P_CALLS->MutexUnlock(connection->Mutex);
}

void ZibKx_TcpFlow_MeasureKept(TcpListener* listener, ZibKx_UInt32 now)
{
    TcpConnection* kept[ZIBKX_TCPLISTENER_MAX_SOCKETS];
    ZibKx_TcpShedPlace place;
    ZibKx_UInt32 count = KeptConnections(listener, kept);
    ZibKx_UInt32 i;

    for (i = 0; i < count; i++) {
        MeasurePlace(kept[i], now, &place);
        ZibKx_TcpListener_Connection_Release(kept[i]);
    }
}

/* What EnforceBudget closes a connection for. */
static const ZibKx_CharA* ShedReason(ZibKx_TcpShed shed, const ZibKx_TcpTaking* taking)
{
    if (shed == ZibKx_TcpShed_Line) {
        return "Output standing still past the listener's line";
    }
    if (shed == ZibKx_TcpShed_Ceiling) {
        return "Output past the listener's ceiling";
    }
    return taking->Shown ? "Output no longer taken past the listener's budget"
                         : "Output not taken past the listener's budget";
}

/* Past the budget, the line or the ceiling, the connections that give way
 * are chosen by one rule for all (ZibKx_TcpTaking_ChooseShed) from a look
 * at each connection with kept output: the list is walked under its lock
 * only to take a reference to each, so that what each peer took is
 * measured at its socket, and the chosen are closed, with the list's lock
 * let go. Past the line, those that keep output are not read meanwhile
 * (MeasurePlace); a connection that keeps nothing is read on, so that a
 * fresh client is served whatever the others keep. */
void ZibKx_TcpFlow_EnforceBudget(TcpListener* listener)
{
    TcpConnection* kept[ZIBKX_TCPLISTENER_MAX_SOCKETS];
    ZibKx_TcpShedPlace places[ZIBKX_TCPLISTENER_MAX_SOCKETS];
    ZibKx_TcpShed sheds[ZIBKX_TCPLISTENER_MAX_SOCKETS];
    ZibKx_UInt32 count = KeptConnections(listener, kept);
    ZibKx_UInt32 now = ZibKx_GetTickCount();
    ZibKx_UInt32 i;
    TcpConnection* connection;

    for (i = 0; i < count; i++) {
        MeasurePlace(kept[i], now, &places[i]);
    }
    (void)ZibKx_TcpTaking_ChooseShed(places, count, atomic_load(&listener->KeptTotal), &listener->Limits, now, sheds);
    ZibKx_TestPoint_Reach(ZibKx_TestPoint_ShedChosen, listener);
    for (i = 0; i < count; i++) {
        connection = kept[i];
        if (sheds[i] != ZibKx_TcpShed_None) {
            P_CALLS->MutexLock(connection->Mutex);
            /* Only the output it was chosen for: one that has gone out
             * meanwhile and begun again is judged afresh. */
            if (!connection->Ended && connection->Output.Head != NULL &&
                connection->Taking.Begun == places[i].Taking.Begun) {
                EndConnection(connection, ShedReason(sheds[i], &places[i].Taking));
            }
            P_CALLS->MutexUnlock(connection->Mutex);
        }
        ZibKx_TcpListener_Connection_Release(connection);
    }
    if (atomic_load(&listener->KeptTotal) > listener->Limits.Line) {
        /* Every output left is moving: the writers past the line look
         * again in a moment, not at each write. */
        atomic_store(&listener->LineRetryAt, now);
    }
}

ZibKx_StatusCode ZibKx_TcpListener_HoldReading(ZibKx_Handle handle, ZibKx_Boolean hold)
{
    TcpConnection* connection = ZibKx_TcpListener_ConnectionOf(handle);
    ZibKx_StatusCode status = ZibKx_Good;

    if (connection == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    P_CALLS->MutexLock(connection->Mutex);
    if (ZibKx_TcpListener_Gone(connection)) {
        status = ZibKx_BadConnectionClosed;
    } else if (hold) {
        connection->Flow.Holds++;
        ZibKx_TcpFlow_Settle(connection, ZibKx_GetTickCount());
    } else if (connection->Flow.Holds > 0) {
        connection->Flow.Holds--;
        ZibKx_TcpFlow_Settle(connection, ZibKx_GetTickCount());
    }
    P_CALLS->MutexUnlock(connection->Mutex);
    return status;
}

ZibKx_Boolean ZibKx_TcpListener_Connection_HeldWithin(ZibKx_Handle handle, ZibKx_UInt32 span)
{
    TcpConnection* connection = ZibKx_TcpListener_ConnectionOf(handle);
    ZibKx_Boolean held;

    if (connection == NULL) {
        return ZibKx_False;
    }
    P_CALLS->MutexLock(connection->Mutex);
    held = !ZibKx_TcpListener_Gone(connection) &&
           ZibKx_TcpReading_HeldWithin(&connection->Flow, span, ZibKx_GetTickCount());
    P_CALLS->MutexUnlock(connection->Mutex);
    return held;
}

ZibKx_StatusCode ZibKx_TcpListener_WatchRoom(ZibKx_Handle handle, ZibKx_UInt32 tag, ZibKx_Boolean* room)
{
    TcpConnection* connection = ZibKx_TcpListener_ConnectionOf(handle);
    ZibKx_StatusCode status = ZibKx_Good;

    if (connection == NULL || room == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    P_CALLS->MutexLock(connection->Mutex);
    if (ZibKx_TcpListener_Gone(connection)) {
        *room = ZibKx_True;
        status = ZibKx_BadConnectionClosed;
    } else if (connection->Output.Bytes <= connection->RoomBound) {
        *room = ZibKx_True; /* nothing to wait for: no watch */
    } else {
        if (!connection->RoomWatch) {
            connection->RoomWatch = ZibKx_True;
            connection->RoomTag = tag;
            connection->RoomTaken = 0;
        }
        *room = ZibKx_False;
    }
    P_CALLS->MutexUnlock(connection->Mutex);
    return status;
}
