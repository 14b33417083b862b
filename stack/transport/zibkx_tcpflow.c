/*
 * The TCP listener's flow control and the budget of what its connections
 * keep: when a connection is read (zibkx_tcpflow.h), what it may keep of
 * the output its socket did not take, how the socket thread sends that,
 * the room its peer makes (the waits for it and the watches of it), the
 * holds of the layer above, and which connections give way when all
 * together keep more than the budget.
 */
#include <stdatomic.h>

#include "zibkx_tcplistener_internal.h"
#include "zibkx_testpoints.h"
#include "zibkx_trace.h"
#include "zibkx_utilities.h"

ZibKx_Boolean ZibKx_TcpReading_Wanted(const ZibKx_TcpReading* reading)
{
    return reading->Holds == 0 && !reading->OverRoom && !reading->Gated && !reading->Ended;
}

void ZibKx_TcpReading_Stop(ZibKx_TcpReading* reading, ZibKx_UInt32 now)
{
    reading->Stopped = ZibKx_True;
    reading->StoppedAt = now;
}

void ZibKx_TcpReading_Resume(ZibKx_TcpReading* reading, ZibKx_UInt32 now)
{
    if (!reading->Ended) {
        reading->Shift += ZibKx_TcpDeadline_Age(reading->StoppedAt, now);
    }
    reading->Stopped = ZibKx_False;
    reading->Resumed = ZibKx_True;
    reading->ResumedAt = now;
}

ZibKx_UInt32 ZibKx_TcpReading_TakeShift(ZibKx_TcpReading* reading)
{
    ZibKx_UInt32 shift = reading->Shift;
    reading->Shift = 0;
    return shift;
}

ZibKx_Boolean ZibKx_TcpReading_Held(const ZibKx_TcpReading* reading)
{
    return reading->Stopped && !reading->Ended;
}

ZibKx_Boolean ZibKx_TcpReading_HeldWithin(const ZibKx_TcpReading* reading, ZibKx_UInt32 span, ZibKx_UInt32 now)
{
    return ZibKx_TcpReading_Held(reading) ||
           (reading->Resumed && !reading->Ended && ZibKx_TcpDeadline_Age(reading->ResumedAt, now) < span);
}

ZibKx_UInt32 ZibKx_TcpReading_InputClock(const ZibKx_TcpReading* reading, ZibKx_UInt32 now)
{
    return ZibKx_TcpReading_Held(reading) ? reading->StoppedAt : now;
}

/* ------------------------------------------------------------------------ */
/* Kept output, room and holds                                               */
/* ------------------------------------------------------------------------ */

/* Wakes the threads waiting for room on the connection: there is room, or
 * it ended. With the Mutex held. */
void ZibKx_TcpFlow_WakeRoom(TcpConnection* connection)
{
    if (connection->RoomWaiters > 0) {
        (void)P_CALLS->SemaphorePost(connection->RoomSignal, connection->RoomWaiters);
    }
}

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
    connection->StillSeen = ZibKx_False;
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
    ZibKx_TcpFlow_WakeRoom(connection);
}

/* The kept output's way to the socket: a write that never waits. */
static ZibKx_Int32 WriteAtOnce(void* socket, const ZibKx_Byte* data, ZibKx_UInt32 length)
{
    return P_CALLS->SocketWrite((ZibKx_Socket)socket, data, length, ZibKx_False);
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

/* How much longer the connection's kept output counts as being taken (0:
 * it stands still, or nothing is kept). With the Mutex held. */
static ZibKx_UInt32 TakingFor(const TcpConnection* connection, ZibKx_UInt32 now)
{
    const ZibKx_TcpOutput* output = &connection->Output;
    return output->Head == NULL ? 0u
                                : ZibKx_TcpDeadline_Taking(&connection->Listener->Rate, output->BegunAt,
                                                           output->MovedAt, output->Taken, now);
}

/* The socket's idle limit for the connection's kept output: its send
 * deadline and, while the budget's gate is on, the moment the output stops
 * counting as taken, when its socket's thread is to look at it (at least
 * 1 ms: 0 would set no limit at all). With the Mutex held. */
static ZibKx_UInt32 OutputIdleLimit(const TcpConnection* connection, ZibKx_UInt32 now)
{
    ZibKx_UInt32 limit =
        ZibKx_TcpDeadline_Remaining(connection->Output.MovedAt, connection->Listener->SendTimeout, now);
    if (connection->Flow.Gated) {
        ZibKx_UInt32 taking = TakingFor(connection, now);
        limit = taking < limit ? taking : limit;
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
 * its write event and start the send deadline (nothing from the peer
 * renews it: see JudgeConnection); past the room bound, reading stops. With
 * the Mutex held. Good. BadTcpServerTooBusy: above the connection's limit,
 * BadOutOfMemory: the connection ended. */
ZibKx_StatusCode ZibKx_TcpFlow_Keep(TcpConnection* connection, const ZibKx_Byte* data, ZibKx_UInt32 length,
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
    *overBudget = total > listener->OutputBudget;
    if (first) {
        ZibKx_UInt32 armed = atomic_load_explicit(&connection->ArmedSeconds, memory_order_relaxed);
        ZibKx_UInt32 limit = OutputIdleLimit(connection, now);
        (void)P_CALLS->SocketWatchWritable(connection->Socket, ZibKx_True);
        /* An earlier deadline armed already stays: it comes first. */
        if (armed == 0 || armed == ZIBKX_TCPDEADLINE_NONE || armed > ZibKx_TcpDeadline_IdleLimit(limit)) {
            ZibKx_TcpListener_ArmSocket(connection->Socket, &connection->ArmedSeconds, limit);
        }
    }
    PauseReading(connection, now);
    return ZibKx_Good;
}

/* ZibKx_TcpFlow_SendKept with the Mutex held. */
static ZibKx_TcpSent SendKept(TcpConnection* connection, ZibKx_UInt32 now, ZibKx_TcpRoomReport* report)
{
    ZibKx_TcpSent sent = {ZibKx_False, ZibKx_False, ZibKx_False};

    report->Due = ZibKx_False;
    if (connection->Socket != NULL && connection->Output.Head != NULL) {
        ZibKx_UInt32 before = connection->Output.Bytes;
        sent.Failed = !ZibKx_TcpOutput_Send(&connection->Output, WriteAtOnce, connection->Socket, now);
        if (before != connection->Output.Bytes) {
            atomic_fetch_sub(&connection->Listener->KeptTotal, (ZibKx_UInt64)(before - connection->Output.Bytes));
            ZibKx_TcpFlow_ReportRoom(connection, before - connection->Output.Bytes, ZibKx_False, report);
            connection->StillSeen = ZibKx_False;
            if (connection->Flow.Ended || connection->PeerLeft) {
                connection->PeerEndedAt = now; /* a peer that ended: its send deadline runs from here */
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
    if (connection->Socket != NULL && !sent.Failed && connection->Output.Bytes <= connection->RoomBound) {
        if (connection->Flow.OverRoom) {
            /* The peer took enough: it is served again (unless something
             * else holds it), and what waited in its socket is read. */
            connection->Flow.OverRoom = ZibKx_False;
            ZibKx_TcpFlow_Settle(connection, now);
            sent.Resumed = !connection->Flow.Stopped;
        }
        ZibKx_TcpFlow_WakeRoom(connection);
    }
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

/* Turns the budget's gate on or off for one connection. A connection gated
 * with output kept has its socket's idle limit brought forward to the
 * moment its output stops counting as taken: its socket's thread then
 * judges it (ZibKx_TcpFlow_StandsStill), and it gives way if the budget is
 * still spent. With the Mutex held. */
static void Gate_Apply(TcpConnection* connection, ZibKx_Boolean on, ZibKx_UInt32 now)
{
    if (connection->Flow.Gated == on) {
        return;
    }
    connection->Flow.Gated = on;
    connection->StillSeen = ZibKx_False;
    ZibKx_TcpFlow_Settle(connection, now);
    if (on && connection->Output.Head != NULL && connection->Socket != NULL) {
        ZibKx_TcpListener_ArmSocket(connection->Socket, &connection->ArmedSeconds, OutputIdleLimit(connection, now));
    }
}

/* Turns the gate on or off for the listener and each of its connections.
 * With the list's lock held. */
static void Gate_Set(TcpListener* listener, ZibKx_Boolean on, ZibKx_UInt32 now)
{
    TcpConnection* connection;

    atomic_store(&listener->Gated, on);
    ZibKx_List_ResetToFirst(listener->Connections);
    for (connection = (TcpConnection*)ZibKx_List_GetCurrentElement(listener->Connections); connection != NULL;
         connection = (TcpConnection*)ZibKx_List_GetNextElement(listener->Connections)) {
        P_CALLS->MutexLock(connection->Mutex);
        Gate_Apply(connection, on, now);
        P_CALLS->MutexUnlock(connection->Mutex);
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO,
                on ? "ZibKx_TcpListener_Budget: %llu bytes kept past the budget, all taken: no requests are read\n"
                   : "ZibKx_TcpListener_Budget: %llu bytes kept, within the budget: requests are read again\n",
                (unsigned long long)atomic_load(&listener->KeptTotal));
}

void ZibKx_TcpFlow_Admit(TcpConnection* connection)
{
    if (atomic_load(&connection->Listener->Gated)) {
        P_CALLS->MutexLock(connection->Mutex);
        Gate_Apply(connection, ZibKx_True, ZibKx_GetTickCount());
        P_CALLS->MutexUnlock(connection->Mutex);
    }
}

void ZibKx_TcpFlow_LiftGate(TcpListener* listener)
{
    if (!atomic_load(&listener->Gated) || atomic_load(&listener->KeptTotal) > listener->OutputBudget) {
        return;
    }
    ZibKx_List_Enter(listener->Connections);
    if (atomic_load(&listener->Gated) && atomic_load(&listener->KeptTotal) <= listener->OutputBudget) {
        Gate_Set(listener, ZibKx_False, ZibKx_GetTickCount());
    }
    ZibKx_List_Leave(listener->Connections);
}

ZibKx_Boolean ZibKx_TcpFlow_StandsStill(TcpConnection* connection, ZibKx_UInt32 now, ZibKx_UInt32* remaining,
                                        ZibKx_TcpRoomReport* report)
{
    ZibKx_UInt32 taking;

    report->Due = ZibKx_False;
    if (!connection->Flow.Gated || connection->Output.Head == NULL) {
        return ZibKx_False;
    }
    taking = TakingFor(connection, now);
    if (taking == 0) {
        /* The socket layer tells of room only once much of what its socket
         * holds is gone: a peer that reads slowly through a large socket
         * buffer looks still meanwhile. What its socket takes now is
         * taken. */
        (void)SendKept(connection, now, report);
        taking = TakingFor(connection, now);
    }
    if (taking == 0 && !connection->StillSeen) {
        /* Seen still once: it may only look so because this thread was busy
         * (encoding answers) while its peer took what it could. It is
         * looked at again after the socket layer's next wait, which brings
         * the write events that came meanwhile. */
        connection->StillSeen = ZibKx_True;
        taking = 1u;
    }
    if (taking != 0 && taking < *remaining) {
        *remaining = taking;
    }
    return taking == 0;
}

/* Past the budget, the connections whose kept output stands still give way,
 * the one that stood longest first: a client that takes its answers is
 * never closed for what others keep, however much it holds. Only a
 * connection that its own socket's thread has found standing still twice
 * gives way (see ZibKx_TcpFlow_StandsStill): a writer passing the budget
 * may be that very thread, busy while the peers took what they could. */
void ZibKx_TcpFlow_EnforceBudget(TcpListener* listener)
{
    ZibKx_UInt32 round;

    for (round = 0; round < ZIBKX_TCPLISTENER_MAX_SOCKETS && atomic_load(&listener->KeptTotal) > listener->OutputBudget;
         round++) {
        TcpConnection* victim = NULL;
        TcpConnection* connection;
        ZibKx_UInt32 now = ZibKx_GetTickCount();
        ZibKx_UInt32 longest = 0;

        ZibKx_List_Enter(listener->Connections);
        ZibKx_List_ResetToFirst(listener->Connections);
        for (connection = (TcpConnection*)ZibKx_List_GetCurrentElement(listener->Connections); connection != NULL;
             connection = (TcpConnection*)ZibKx_List_GetNextElement(listener->Connections)) {
            P_CALLS->MutexLock(connection->Mutex);
            if (!connection->Ended && connection->StillSeen && TakingFor(connection, now) == 0) {
                ZibKx_UInt32 still = ZibKx_TcpDeadline_Age(connection->Output.MovedAt, now);
                if (victim == NULL || still > longest) {
                    victim = connection;
                    longest = still;
                }
            }
            P_CALLS->MutexUnlock(connection->Mutex);
        }
        if (victim != NULL) {
            ZibKx_TcpListener_Connection_AddRef(victim);
        } else if (!atomic_load(&listener->Gated) && atomic_load(&listener->KeptTotal) > listener->OutputBudget) {
            /* Every connection that keeps output takes it: none is closed,
             * and none is read until the total is back within the budget,
             * so that no request adds to it. A drain that looked at the
             * gate before it was on left the lift to this look. */
            Gate_Set(listener, ZibKx_True, now);
            if (atomic_load(&listener->KeptTotal) <= listener->OutputBudget) {
                Gate_Set(listener, ZibKx_False, now);
            }
        }
        ZibKx_List_Leave(listener->Connections);
        if (victim == NULL) {
            return;
        }
        P_CALLS->MutexLock(victim->Mutex);
        if (!victim->Ended) {
            EndConnection(victim, "Output standing still past the listener's budget");
        }
        P_CALLS->MutexUnlock(victim->Mutex);
        ZibKx_TcpListener_Connection_Release(victim);
    }
    ZibKx_TcpFlow_LiftGate(listener);
}

ZibKx_StatusCode ZibKx_TcpListener_WaitForRoom(ZibKx_Handle handle, ZibKx_UInt32 timeout)
{
    TcpConnection* connection = ZibKx_TcpListener_ConnectionOf(handle);
    ZibKx_UInt32 start = ZibKx_GetTickCount();
    ZibKx_StatusCode status = ZibKx_Good;

    if (connection == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (ZibKx_TcpListener_ServesSockets()) {
        return ZibKx_BadInvalidState;
    }
    P_CALLS->MutexLock(connection->Mutex);
    for (;;) {
        ZibKx_UInt32 remaining = ZIBKX_TCPLISTENER_WAIT_FOREVER;
        if (connection->Socket == NULL || !connection->Connected || connection->Ended) {
            status = ZibKx_BadConnectionClosed;
            break;
        }
        if (connection->Output.Bytes <= connection->RoomBound) {
            status = ZibKx_Good;
            break;
        }
        if (timeout != ZIBKX_TCPLISTENER_WAIT_FOREVER) {
            remaining = ZibKx_TcpDeadline_Remaining(start, timeout, ZibKx_GetTickCount());
            if (remaining == 0) {
                status = ZibKx_BadTimeout;
                break;
            }
        }
        /* Woken by the write event handler once there is room, and by every
         * path that ends the connection; a post meant for a waiter that
         * timed out meanwhile only makes the next one look again. */
        connection->RoomWaiters++;
        P_CALLS->MutexUnlock(connection->Mutex);
        ZibKx_TestPoint_Reach(ZibKx_TestPoint_RoomWaitBegins, connection);
        if (remaining == ZIBKX_TCPLISTENER_WAIT_FOREVER) {
            (void)P_CALLS->SemaphoreWait(connection->RoomSignal);
        } else {
            (void)P_CALLS->SemaphoreTimedWait(connection->RoomSignal, remaining);
        }
        P_CALLS->MutexLock(connection->Mutex);
        connection->RoomWaiters--;
    }
    P_CALLS->MutexUnlock(connection->Mutex);
    return status;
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
