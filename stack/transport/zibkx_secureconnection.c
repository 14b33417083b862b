/* The client's secure connection. */
#include "zibkx_secureconnection.h"

#include <stdatomic.h>
#include <stdbool.h>
#include <string.h>

#include "zibkx_config.h"
#include "zibkx_securestream.h"
#include "zibkx_testpoints.h"
#include "zibkx_trace.h"
#include "zibkx_types_generated.h"
#include "zibkx_platformcalls.h"

#define KIND_OPEN    1u
#define KIND_SERVICE 3u

typedef struct _PendingRequest {
    struct _PendingRequest* Next;
    ZibKx_Connection_PfnOnResponse Callback;
    void* CallbackData;
    /* Set for a request whose caller waits for it (EndSendAwaitedRequest):
     * its callback may run on a reading caller's thread, and Wake(data)
     * hands its caller the reading. Null: the socket thread's alone. */
    ZibKx_SecureConnection_PfnWake Wake;
    ZibKx_UInt32 Kind;
    ZibKx_UInt32 RequestId;
    ZibKx_UInt32 Start;
    ZibKx_UInt32 Timeout; /* 0 and 0xFFFFFFFF: none */
} PendingRequest;

/* What a reading caller left for the socket thread. */
#define LEFT_NOTHING 0u
#define LEFT_EVENT   1u /* a transport event, as it came (Event, Stream, Status) */
#define LEFT_ANSWER  2u /* an answer to a request of the socket thread's (Request, Stream or Status) */
#define LEFT_FAILURE 3u /* a message that failed (RequestId, Status): abort and close */

typedef struct _LeftWork {
    ZibKx_UInt32 Kind;
    ZibKx_ConnectionEvent Event;
    ZibKx_Stream* Stream;
    ZibKx_StatusCode Status;
    PendingRequest* Request;
    ZibKx_UInt32 RequestId;
} LeftWork;

/*
 * The two mutexes are recursive; a thread that needs both takes SendMutex
 * first.
 * - SendMutex makes the sending side one writer at a time: it is held from
 *   BeginSendRequest to EndSendRequest or AbortSendRequest, and across the
 *   sending of an OpenSecureChannel or CloseSecureChannel request, so that a
 *   message's chunks go out whole and in the order of their sequence
 *   numbers. The transport holds the chunks until the sender lets go of it
 *   (UnlockSend flushes), so that the next sender encodes while one writes. It also guards the connect settings (Url, PolicyUri,
 *   OwnCertificate, ServerCertificate, PrivateKey, SecurityMode,
 *   RequestedLifetime): Connect writes them holding both mutexes, before the
 *   transport connects, and the socket thread reads them only afterwards.
 *   The send lock also guards RequestIdCounter and the channel's
 *   ActiveOutputStreams, which only senders touch.
 * - StateMutex guards what the socket thread, the timer thread, the worker
 *   and the callers' threads share: State, Callback and CallbackData,
 *   Pending, RenewUnderway, RenewTimer, Provider, ClientNonce,
 *   OpenRequestMode, the Channel pointer, Borrowed, CallerReads,
 *   ReaderRequest, Left, Expired and WorkerStop. State is also read without
 *   it (StoreState). It
 *   is held for short reads and writes only: never across an owner or
 *   request callback, nor a call into the transport other than the caller
 *   side's Borrow, Recall and GiveBack (which take the transport's locks
 *   after it, as nothing takes them before it).
 * - Reading on a caller's thread (ReadOwnResponse): Borrowed tells that the
 *   transport is lent to callers (CallerSide's Borrow) and not given back
 *   yet; CallerReads that a caller is the reader, for the request
 *   ReaderRequest. A caller takes the reading only while its own request
 *   is pending and nobody reads: when it adds the request, or when it asks
 *   to read. Adding it, it takes a transport lent already as it is, and
 *   otherwise borrows it then, before the request goes out: its answer
 *   cannot come to the socket thread then. (Borrowed only once the request
 *   is out, the answer of a peer on the same core would often be in before
 *   the borrow, and the socket thread woken for it costs the call two more
 *   thread switches.) When the borrow is refused, because the socket thread
 *   is at the socket right now, it only claims the reading and borrows
 *   when it asks to read; its answer may then come to the socket thread
 *   first, which completes it.
 *   It borrows under StateMutex, and only while its request is still
 *   pending: so a recall for its request (timeout, disconnect) always finds
 *   the transport borrowed, and a caller whose request has ended already
 *   never starts to wait for its answer.
 * - The reading caller completes the requests whose callers wait (Wake
 *   set). Anything else it meets is the socket thread's: it leaves it in
 *   Left and stops; while Left holds something nobody borrows, and the
 *   socket thread runs it (LeftToSocketThread) before it reads on. A lost
 *   connection ends it with the pending requests.
 * - When the reader's answer is in: nothing pending, it keeps the transport
 *   for the next caller (the watchdog gives it back at its next tick, so
 *   that the socket thread watches an idle connection); callers waiting, it
 *   wakes one of them to read on (their Wake); otherwise it gives it back.
 *   A request of the socket thread's added while nobody reads gives it back
 *   at once.
 * - The timer thread serves every connection of the process, so its
 *   callbacks never wait for this connection's send lock, nor for its peer;
 *   they take StateMutex alone, which nobody holds across a wait. What may
 *   wait is handed to the connection's worker, a thread that serves this
 *   connection alone: the renewal, and the callbacks of the requests that
 *   timed out (the application's code, which may send and so wait for the
 *   send lock). The renew timer marks a renewal wanted (RenewUnderway under
 *   StateMutex, RenewWanted with it) and wakes the worker; whoever holds
 *   the send lock next claims it (RenewWanted back to false, under the send
 *   lock) and sends it: a sender after its message, at the end of
 *   EndSendRequest, or the worker, which waits for the lock. So a renewal
 *   that falls due while a message is being sent goes out after it, and is
 *   lost to no race: the worker takes the lock after any sender.
 *   RenewUnderway stays set from the renewal's mark until its answer, its
 *   failure or its timeout, so that the renew timer marks one at a time.
 * - CallerReads is cleared by the reading caller alone (LeaveReading), once
 *   it no longer touches the transport. A connect after a disconnect or a
 *   loss waits for that (ConnectWaits, ReaderLeft) before the transport
 *   starts its new socket, whose start resets what the reader of the last
 *   one kept (its stream, the bytes read ahead): a caller still inside that
 *   reading would write into a freed stream, or read the new socket beside
 *   the socket thread. The wait is short: the disconnect or loss closed the
 *   socket that caller reads, so its read ends at once.
 */
typedef struct _ZibKx_SecureConnection {
    ZibKx_UInt32 Signature;
    ZibKx_Mutex StateMutex;
    ZibKx_Mutex SendMutex;
    ZibKx_Boolean RenewUnderway;
    /* A renewal is to be sent by the next holder of the send lock: set by
     * the renew timer (under StateMutex), cleared by the one who claims it
     * (under the send lock); read and written with atomic operations. */
    ZibKx_Boolean RenewWanted;
    ZibKx_Connection* Transport;
    ZibKx_Connection_PfnNotify Callback;
    void* CallbackData;
    ZibKx_UInt32 State;
    ZibKx_Encoder* Encoder;
    ZibKx_Decoder* Decoder;
    ZibKx_StringTable* NamespaceUris;
    ZibKx_EncodeableTypeTable* Types;
    ZibKx_SecureChannel* Channel;
    ZibKx_ByteString OwnCertificate;
    ZibKx_ByteString ServerCertificate;
    ZibKx_Key PrivateKey;
    ZibKx_UInt32 RequestIdCounter;
    PendingRequest* Pending; /* newest first; guarded by StateMutex */
    ZibKx_Timer Watchdog;
    /* The earliest tick at which a pending request's time is up, while
     * DueSet: lowered by AddPending (under StateMutex), set afresh by each
     * round of the watchdog. It may lie before every pending request's end
     * (one answered meanwhile), never after one. The watchdog's looks
     * between its rounds read both with atomic loads, without the lock:
     * a look that misses a lowering finds it at the next look. */
    atomic_uint NextDue;
    atomic_bool DueSet;
    /* Ms since the watchdog's last round; its own (the timer thread's). */
    ZibKx_UInt32 SinceRound;
    ZibKx_UInt32 SecurityMode;
    ZibKx_String PolicyUri;
    ZibKx_UInt32 RequestedLifetime;
    ZibKx_Timer RenewTimer;
    ZibKx_String Url;
    ZibKx_UInt32 MaxChunkCount;
    ZibKx_CryptoProvider* Provider; /* until the channel takes it over */
    ZibKx_ByteString ClientNonce;   /* of the OpenSecureChannel request in flight */
    ZibKx_UInt32 OpenRequestMode;
    ZibKx_Connection* Record;
    const ZibKx_ConnectionCallerSide* CallerSide; /* null: callers never read */
    ZibKx_Boolean Borrowed;
    ZibKx_Boolean CallerReads;
    ZibKx_UInt32 ReaderRequest;
    /* A connect waits for the reading caller to leave (see Connect), which
     * posts ReaderLeft (initial 0, maximum 1) as it does. */
    ZibKx_Boolean ConnectWaits;
    ZibKx_Semaphore ReaderLeft;
    /* The reader's request's start and timeout, for its first wait (set by
     * the caller as it takes the reading, read by it alone). */
    ZibKx_UInt32 ReaderStart;
    ZibKx_UInt32 ReaderTimeout;
    LeftWork Left;
    ZibKx_Boolean TransportGone; /* Delete has begun: the watchdog leaves the transport alone */
    /* The output stream of the last service message, kept for the next one
     * with its chunk buffer; the sender's (guarded by SendMutex). */
    ZibKx_Stream* KeptOutput;
    /* The input stream of the last service answer, kept for the next one;
     * the reader's, as the channel's pending message is. */
    ZibKx_Stream* KeptInput;
    /* The worker (see Worker), woken by WorkerWake; WorkerStop ends it.
     * Expired: requests with callbacks of their own that timed out, oldest
     * first, for the worker to end with BadTimeout. */
    ZibKx_RawThread Worker;
    ZibKx_Semaphore WorkerWake;
    ZibKx_Boolean WorkerStop;
    PendingRequest* Expired;
} ZibKx_SecureConnection;

/* The secure connection whose transport this thread reads as a caller. */
static _Thread_local ZibKx_SecureConnection* t_reading = NULL;

static void LockState(ZibKx_SecureConnection* c)
{
    P_CALLS->MutexLock(c->StateMutex);
}
static void UnlockState(ZibKx_SecureConnection* c)
{
    P_CALLS->MutexUnlock(c->StateMutex);
}
static void LockSend(ZibKx_SecureConnection* c)
{
    P_CALLS->MutexLock(c->SendMutex);
}
/* The chunks the transport holds go out once the next sender may go on. */
static void UnlockSend(ZibKx_SecureConnection* c)
{
    P_CALLS->MutexUnlock(c->SendMutex);
    if (c->CallerSide != NULL && !c->TransportGone) {
        c->CallerSide->Flush(c->Transport);
    }
}

/* Keeps a service message's finished output stream for the next message
 * (when none is kept yet), else deletes it. Called with SendMutex held. */
static void KeepOutput(ZibKx_SecureConnection* c, ZibKx_Stream** stream)
{
    if (c->KeptOutput == NULL && *stream != NULL) {
        c->KeptOutput = *stream;
        *stream = NULL;
    }
    ZibKx_Stream_Delete(stream);
}

static ZibKx_SecureConnection* StateOf(ZibKx_Connection* connection)
{
    if (connection == NULL || connection->Handle == NULL ||
        ((ZibKx_SecureConnection*)connection->Handle)->Signature != ZIBKX_SECURECONNECTION_SIGNATURE) {
        return NULL;
    }
    return (ZibKx_SecureConnection*)connection->Handle;
}

static ZibKx_StatusCode NotifyOwner(ZibKx_SecureConnection* c, ZibKx_ConnectionEvent event, ZibKx_StatusCode status)
{
    LockState(c);
    ZibKx_Connection_PfnNotify callback = c->Callback;
    void* data = c->CallbackData;
    UnlockState(c);
    if (callback == NULL) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO, "INFO: Callback is NULL!\n");
        return ZibKx_Good;
    }
    return callback(c->Record, data, event, NULL, status);
}

/* State is written under StateMutex, always with a release store, so that
 * the hot paths (a sender's check, the reader's) read it without the lock:
 * a state read so is one that was stored, and what was written before it
 * (the channel, when it opens) is seen with it. */
static void StoreState(ZibKx_SecureConnection* c, ZibKx_UInt32 state)
{
    __atomic_store_n(&c->State, state, __ATOMIC_RELEASE);
}

static ZibKx_UInt32 StateNow(ZibKx_SecureConnection* c)
{
    return __atomic_load_n(&c->State, __ATOMIC_ACQUIRE);
}

static void SetState(ZibKx_SecureConnection* c, ZibKx_UInt32 state)
{
    LockState(c);
    StoreState(c, state);
    UnlockState(c);
}

/* ------------------------------------------------------------------------ */
/* pending requests                                                         */
/* ------------------------------------------------------------------------ */

static void RunLeftWork(void* data);

/* Hands the transport back to the socket thread; with `resume`, that thread
 * first runs what a reading caller left it. Called with StateMutex held. */
static void GiveBackTransport(ZibKx_SecureConnection* c, ZibKx_Boolean resume)
{
    c->Borrowed = false;
    if (!c->TransportGone) {
        c->CallerSide->GiveBack(c->Transport, resume ? RunLeftWork : NULL, c);
    }
}

/* The pending request `requestId`, or null. Called with StateMutex held. */
static PendingRequest* FindPending(ZibKx_SecureConnection* c, ZibKx_UInt32 requestId)
{
    for (PendingRequest* r = c->Pending; r != NULL; r = r->Next) {
        if (r->RequestId == requestId) {
            return r;
        }
    }
    return NULL;
}

/* Whether the request is pending. Called with StateMutex held. */
static ZibKx_Boolean IsPending(ZibKx_SecureConnection* c, ZibKx_UInt32 requestId)
{
    return FindPending(c, requestId) != NULL;
}

/* The request whose waiting caller has waited longest. Called with
 * StateMutex held. */
static PendingRequest* LongestWaiting(ZibKx_SecureConnection* c)
{
    PendingRequest* found = NULL;
    for (PendingRequest* r = c->Pending; r != NULL; r = r->Next) {
        if (r->Wake != NULL) {
            found = r;
        }
    }
    return found;
}

/* Whether a caller may borrow the transport to read it. Called with
 * StateMutex held. */
static ZibKx_Boolean MayBorrow(ZibKx_SecureConnection* c)
{
    return c->CallerSide != NULL && c->State == ZIBKX_SECURECONNECTION_STATE_CONNECTED &&
           c->Left.Kind == LEFT_NOTHING && !c->TransportGone;
}

/* Borrows the transport for the reading caller, unless it is lent already.
 * Called with StateMutex held. */
static ZibKx_Boolean Borrow(ZibKx_SecureConnection* c)
{
    if (!c->Borrowed && MayBorrow(c)) {
        c->Borrowed = !ZibKx_IsBad(c->CallerSide->Borrow(c->Transport));
    }
    return c->Borrowed;
}

/* The caller of the pending request `requestId` takes the reading when
 * nobody reads: it is then the reading caller (CallerReads, ReaderRequest),
 * whether it reads yet or not. With `borrowNow` it borrows the transport
 * unless it is lent already; without, it only claims the reading and
 * borrows when it asks to read. Called with StateMutex held. */
static ZibKx_Boolean TakeReading(ZibKx_SecureConnection* c, ZibKx_UInt32 requestId, ZibKx_Boolean borrowNow)
{
    PendingRequest* r = NULL;
    if (!MayBorrow(c) || c->CallerReads || (r = FindPending(c, requestId)) == NULL || (borrowNow && !Borrow(c))) {
        return false;
    }
    c->CallerReads = true;
    c->ReaderRequest = requestId;
    c->ReaderStart = r->Start;
    c->ReaderTimeout = r->Timeout;
    return true;
}

/* The reading caller stops reading, with the last status of its reading:
 * Good when its answer is in. The transport is kept for the next caller
 * while nothing is pending, handed to a caller that still waits, or given
 * back (with the work left to the socket thread). Called with StateMutex
 * held; true when the reading was handed on. */
static ZibKx_Boolean LeaveReading(ZibKx_SecureConnection* c, ZibKx_StatusCode status)
{
    c->CallerReads = false;
    c->ReaderRequest = 0;
    if (c->ConnectWaits) {
        c->ConnectWaits = false;
        P_CALLS->SemaphorePost(c->ReaderLeft, 1);
    }
    if (!c->Borrowed) {
        return false;
    }
    if (status == ZibKx_BadOperationAbandoned) {
        GiveBackTransport(c, false);
    } else if (status != ZibKx_Good) {
        /* Left work, or a failure the socket thread is to meet again. */
        GiveBackTransport(c, true);
    } else if (c->Pending != NULL) {
        PendingRequest* next = LongestWaiting(c);
        if (next == NULL) {
            GiveBackTransport(c, false);
            return false;
        }
        /* Its caller reads on; the post comes before its request can end,
         * so while its caller still waits. */
        next->Wake(next->CallbackData);
        return true;
    }
    /* Nothing pending: kept for the next caller. */
    return false;
}

/* Registers a request; *reads (may be null) tells that its waiting caller
 * took the reading with the transport lent already, so that it reads at
 * once. */
static ZibKx_StatusCode AddPending(ZibKx_SecureConnection* c, ZibKx_UInt32 kind, ZibKx_UInt32 requestId,
                                   ZibKx_UInt32 timeout, ZibKx_Connection_PfnOnResponse callback, void* data,
                                   ZibKx_SecureConnection_PfnWake wake, ZibKx_Boolean* reads)
{
    PendingRequest* r = (PendingRequest*)ZibKx_Memory_Alloc(sizeof(PendingRequest));
    if (r == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    r->Callback = callback;
    r->CallbackData = data;
    r->Wake = wake;
    r->Kind = kind;
    r->RequestId = requestId;
    r->Start = P_CALLS->GetTickCount();
    r->Timeout = timeout;
    if (timeout == 0 || timeout == 0xFFFFFFFFu) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_SecureConnection_AddPendingRequest: Added request with Id %u and no timeout\n", requestId);
    } else {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_SecureConnection_AddPendingRequest: Added request with Id %u and timeout %u msec\n",
                    requestId, timeout);
    }
    LockState(c);
    /* A service request is refused once the connection is lost or closed:
     * the loss has ended every pending request already, and one added after
     * it would wait for an answer that never comes. */
    if (kind == KIND_SERVICE && c->State != ZIBKX_SECURECONNECTION_STATE_CONNECTED &&
        c->State != ZIBKX_SECURECONNECTION_STATE_DISCONNECTING) {
        UnlockState(c);
        ZibKx_Memory_Free(r);
        return ZibKx_BadDisconnect;
    }
    r->Next = c->Pending;
    c->Pending = r;
    if (timeout != 0 && timeout != 0xFFFFFFFFu) {
        ZibKx_UInt32 due = r->Start + timeout;
        if (!atomic_load_explicit(&c->DueSet, memory_order_relaxed) ||
            (ZibKx_Int32)(due - atomic_load_explicit(&c->NextDue, memory_order_relaxed)) < 0) {
            atomic_store_explicit(&c->NextDue, due, memory_order_relaxed);
            atomic_store_explicit(&c->DueSet, true, memory_order_relaxed);
        }
    }
    if (wake == NULL && c->Borrowed && !c->CallerReads) {
        /* Nobody reads for its answer, which is the socket thread's. */
        GiveBackTransport(c, false);
    } else if (wake != NULL) {
        /* Its caller takes the reading before the request goes out. */
        ZibKx_Boolean taken = TakeReading(c, requestId, false);
        if (taken) {
            /* Borrowed before the request goes out, so that its answer
             * cannot wake the socket thread. Refused (the socket thread is
             * at the socket right now), the claim stays and it borrows when
             * it asks to read. */
            (void)Borrow(c);
        }
        if (reads != NULL) {
            *reads = taken && c->Borrowed;
        }
    }
    UnlockState(c);
    return ZibKx_Good;
}

/* Takes out the first request of `requestId` (kind 0: any kind) or, with
 * requestId 0, the first of `kind`. */
static PendingRequest* TakePending(ZibKx_SecureConnection* c, ZibKx_UInt32 requestId, ZibKx_UInt32 kind)
{
    LockState(c);
    PendingRequest** at = &c->Pending;
    while (*at != NULL) {
        PendingRequest* r = *at;
        ZibKx_Boolean match =
            requestId != 0 ? r->RequestId == requestId && (kind == 0 || r->Kind == kind) : r->Kind == kind;
        if (match) {
            *at = r->Next;
            UnlockState(c);
            return r;
        }
        at = &r->Next;
    }
    UnlockState(c);
    return NULL;
}

/* Ends a request taken out of the list. */
static void Complete(ZibKx_SecureConnection* c, PendingRequest* r, ZibKx_StatusCode status, ZibKx_Stream** stream)
{
    if (r->Callback != NULL) {
        r->Callback(c->Record, r->CallbackData, status, stream);
    } else {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "WARNING: Callback is NULL!\n");
    }
    ZibKx_Memory_Free(r);
}

/* Takes what a reading caller left for the socket thread. Called with
 * StateMutex held. */
static LeftWork TakeLeftWork(ZibKx_SecureConnection* c)
{
    LeftWork left = c->Left;
    memset(&c->Left, 0, sizeof(c->Left));
    return left;
}

/* Ends every pending request with `status`, and what a reading caller left
 * for the socket thread: a request among it too, a failure it met gives
 * way to this end, an event it left is dropped. A caller reading for one
 * of them is recalled. */
static void CancelOpenRequests(ZibKx_SecureConnection* c, ZibKx_StatusCode status)
{
    LockState(c);
    PendingRequest* all = c->Pending;
    c->Pending = NULL;
    LeftWork left = TakeLeftWork(c);
    if (left.Kind == LEFT_ANSWER) {
        left.Request->Next = all;
        all = left.Request;
    }
    if (c->CallerReads && !c->TransportGone) {
        c->CallerSide->Recall(c->Transport);
    }
    UnlockState(c);
    ZibKx_Stream_Delete(&left.Stream);
    ZibKx_UInt32 count = 0;
    for (PendingRequest* r = all; r != NULL; r = r->Next) {
        ++count;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_SecureConnection_CancelOpenRequests: Canceling %u open requests.\n",
                count);
    while (all != NULL) {
        PendingRequest* next = all->Next;
        Complete(c, all, status, NULL);
        all = next;
    }
}

/* Ends the timed-out requests of `expired` (linked by Next) with
 * BadTimeout, in their order. */
static void EndExpired(ZibKx_SecureConnection* c, PendingRequest* expired)
{
    while (expired != NULL) {
        PendingRequest* next = expired->Next;
        Complete(c, expired, ZibKx_BadTimeout, NULL);
        expired = next;
    }
}

/* The watchdog, on the timer thread. It looks every
 * ZIBKX_SECURECONNECTION_WATCHDOG_LOOK ms whether a request's time is up
 * (NextDue, without a lock), and makes its round, under StateMutex, when
 * one is, or when ZIBKX_SECURECONNECTION_WATCHDOG_INTERVAL ms passed since
 * the last: so a request ends within a look of its timeout, and what the
 * watchdog does besides keeps its pace. It ends on that thread only what
 * never waits: the requests of waiting callers (their callback stores the
 * status and wakes the caller) and unanswered renewals (no callback). A
 * request with a callback of its own is the application's code, which may
 * send on this connection and so wait for its send lock: the worker ends
 * it. */
static ZibKx_StatusCode WatchdogTimer(void* data, ZibKx_Timer timer, ZibKx_UInt32 elapsed)
{
    (void)timer;
    ZibKx_SecureConnection* c = (ZibKx_SecureConnection*)data;
    ZibKx_UInt32 now = P_CALLS->GetTickCount();
    /* Below the interval after the last round, so the sum does not wrap. */
    c->SinceRound +=
        elapsed < ZIBKX_SECURECONNECTION_WATCHDOG_INTERVAL ? elapsed : ZIBKX_SECURECONNECTION_WATCHDOG_INTERVAL;
    if (c->SinceRound < ZIBKX_SECURECONNECTION_WATCHDOG_INTERVAL &&
        (!atomic_load_explicit(&c->DueSet, memory_order_relaxed) ||
         (ZibKx_Int32)(now - atomic_load_explicit(&c->NextDue, memory_order_relaxed)) < 0)) {
        return ZibKx_Good;
    }
    c->SinceRound = 0;
    PendingRequest* expired = NULL;
    PendingRequest* handed = NULL;
    ZibKx_Boolean readerExpired = false;
    ZibKx_Boolean dueSet = false;
    ZibKx_UInt32 nextDue = 0;
    LockState(c);
    PendingRequest** at = &c->Pending;
    while (*at != NULL) {
        PendingRequest* r = *at;
        ZibKx_Boolean timed = r->Timeout != 0 && r->Timeout != 0xFFFFFFFFu;
        if (timed && now - r->Start < r->Timeout) {
            ZibKx_UInt32 due = r->Start + r->Timeout;
            if (!dueSet || (ZibKx_Int32)(due - nextDue) < 0) {
                nextDue = due;
                dueSet = true;
            }
        }
        if (timed && now - r->Start >= r->Timeout) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                        "ZibKx_SecureConnection_WatchdogTimerCallback: Request %u timed out after %u msecs!\n",
                        r->RequestId, now - r->Start);
            *at = r->Next;
            if (r->Callback != NULL && r->Wake == NULL) {
                r->Next = handed;
                handed = r;
            } else {
                r->Next = expired;
                expired = r;
            }
            if (r->Kind == KIND_OPEN) {
                /* An unanswered renewal: the next tick of the renew timer
                 * tries again. */
                c->RenewUnderway = false;
            }
            readerExpired = readerExpired || (c->CallerReads && r->RequestId == c->ReaderRequest);
        } else {
            at = &r->Next;
        }
    }
    atomic_store_explicit(&c->NextDue, nextDue, memory_order_relaxed);
    atomic_store_explicit(&c->DueSet, dueSet, memory_order_relaxed);
    if (c->Borrowed && !c->TransportGone) {
        if (c->CallerReads) {
            if (readerExpired) {
                /* Its answer will not come: it waits for the end below. */
                c->CallerSide->Recall(c->Transport);
            }
        } else {
            /* An idle connection is the socket thread's to watch (and so is
             * one handed to a caller who has not taken it up). */
            GiveBackTransport(c, false);
        }
    }
    if (handed != NULL) {
        PendingRequest** tail = &c->Expired;
        while (*tail != NULL) {
            tail = &(*tail)->Next;
        }
        *tail = handed;
    }
    UnlockState(c);
    if (handed != NULL) {
        /* Refused only when a wake is pending already. */
        (void)P_CALLS->SemaphorePost(c->WorkerWake, 1);
    }
    if (expired != NULL || handed != NULL) {
        ZibKx_TestPoint_Reach(ZibKx_TestPoint_WatchdogExpired, c);
    }
    EndExpired(c, expired);
    return ZibKx_Good;
}

static ZibKx_StatusCode WatchdogKill(void* data, ZibKx_Timer timer, ZibKx_UInt32 elapsed)
{
    (void)timer;
    (void)elapsed;
    CancelOpenRequests((ZibKx_SecureConnection*)data, ZibKx_BadDisconnect);
    return ZibKx_Good;
}

static ZibKx_StatusCode NoKill(void* data, ZibKx_Timer timer, ZibKx_UInt32 elapsed)
{
    (void)data;
    (void)timer;
    (void)elapsed;
    return ZibKx_Good;
}

static void DeleteRenewTimer(ZibKx_SecureConnection* c)
{
    LockState(c);
    ZibKx_Timer timer = c->RenewTimer;
    c->RenewTimer = NULL;
    UnlockState(c);
    ZibKx_TestPoint_Reach(ZibKx_TestPoint_RenewTimerChanging, c);
    if (timer != NULL) {
        P_CALLS->TimerDelete(&timer);
    }
    ZibKx_TestPoint_Reach(ZibKx_TestPoint_RenewTimerChanged, c);
}

/* ------------------------------------------------------------------------ */
/* messages                                                                 */
/* ------------------------------------------------------------------------ */

static void MessageContext(ZibKx_SecureConnection* c, ZibKx_MessageContext* context)
{
    ZibKx_MessageContext_Initialize(context);
    context->NamespaceUris = c->NamespaceUris;
    context->KnownTypes = c->Types;
}

ZibKx_StatusCode ZibKx_SecureConnection_DecodeMessage(ZibKx_Connection* connection, ZibKx_Stream* stream,
                                                      ZibKx_EncodeableType** type, void** message,
                                                      ZibKx_Boolean* isFault)
{
    ZibKx_SecureConnection* c = StateOf(connection);
    if (c == NULL || stream == NULL || type == NULL || message == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *type = NULL;
    *message = NULL;
    ZibKx_MessageContext context;
    MessageContext(c, &context);
    ZibKx_Decoder* handle = NULL;
    ZibKx_StatusCode status = c->Decoder->Open(c->Decoder, stream, &context, &handle);
    if (!ZibKx_IsBad(status)) {
        status = handle->ReadMessage(handle, type, message);
        c->Decoder->Close(c->Decoder, &handle);
    }
    if (isFault != NULL) {
        *isFault = !ZibKx_IsBad(status) && *type != NULL && (*type)->TypeId == ZibKx_ServiceFault_EncodeableType.TypeId;
    }
    return status;
}

static ZibKx_StatusCode EncodeMessage(ZibKx_SecureConnection* c, ZibKx_Stream* stream, void* message,
                                      ZibKx_EncodeableType* type)
{
    ZibKx_MessageContext context;
    MessageContext(c, &context);
    ZibKx_Encoder* handle = NULL;
    ZibKx_StatusCode status = c->Encoder->Open(c->Encoder, stream, &context, &handle);
    if (!ZibKx_IsBad(status)) {
        status = handle->WriteMessage(handle, message, type);
        c->Encoder->Close(c->Encoder, &handle);
    }
    return status;
}

/* ------------------------------------------------------------------------ */
/* OpenSecureChannel                                                        */
/* ------------------------------------------------------------------------ */

static ZibKx_StatusCode BeginOpenSecureChannel(ZibKx_SecureConnection* c, ZibKx_UInt32 requestType)
{
    LockSend(c);
    LockState(c);
    ZibKx_UInt32 timeout = 0;
    ZibKx_StatusCode status = ZibKx_Good;
    if (requestType == 0) {
        if (c->State != ZIBKX_SECURECONNECTION_STATE_CONNECTING) {
            status = ZibKx_BadInvalidState;
        } else {
            if (c->Channel == NULL) {
                status = ZibKx_TcpSecureChannel_Create(&c->Channel);
            }
            /* After the channel: who reads the state without the lock finds
             * the channel with it. */
            StoreState(c, ZIBKX_SECURECONNECTION_STATE_OPENING);
            if (!ZibKx_IsBad(status) && c->Provider == NULL) {
                c->Provider = (ZibKx_CryptoProvider*)ZibKx_Memory_Alloc(sizeof(ZibKx_CryptoProvider));
                if (c->Provider == NULL) {
                    status = ZibKx_BadOutOfMemory;
                } else {
                    memset(c->Provider, 0, sizeof(*c->Provider));
                    status = ZibKx_CryptoProvider_Create(ZibKx_String_GetRawString(&c->PolicyUri), c->Provider);
                    if (ZibKx_IsBad(status)) {
                        ZibKx_SecureChannel_DeleteProvider(&c->Provider);
                    }
                }
            }
            if (!ZibKx_IsBad(status)) {
                c->Channel->SecurityMode = c->SecurityMode;
                ZibKx_TcpSecureChannel_SetTransportConnection(c->Channel, c->Record);
            }
        }
    } else if (requestType == 1) {
        if (c->State != ZIBKX_SECURECONNECTION_STATE_CONNECTED) {
            status = ZibKx_BadInvalidState;
        }
        timeout = c->RequestedLifetime / 2u;
    } else {
        status = ZibKx_BadInvalidArgument;
    }
    if (status == ZibKx_BadInvalidState) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO, "BeginOpenSecureChannel: Invalid State!\n");
    }
    /* The provider of the current token serves the renewal too. */
    ZibKx_CryptoProvider* provider = c->Provider;
    if (provider == NULL && c->Channel != NULL) {
        provider = c->Channel->Current.Provider;
    }
    UnlockState(c);
    if (ZibKx_IsBad(status)) {
        UnlockSend(c);
        return status;
    }
    if (provider == NULL) {
        UnlockSend(c);
        return ZibKx_BadInternalError;
    }
    ZibKx_Boolean secured = c->SecurityMode != ZIBKX_SECURITYMODE_NONE;
    ZibKx_Byte thumbprintBytes[64];
    ZibKx_ByteString thumbprint = {-1, NULL};
    if (secured) {
        thumbprint.Data = thumbprintBytes;
        thumbprint.Length = (ZibKx_Int32)sizeof(thumbprintBytes);
        status = provider->GetCertificateThumbprint(provider, &c->ServerCertificate, &thumbprint);
        if (!ZibKx_IsBad(status) && thumbprint.Length <= 0) {
            status = ZibKx_Bad;
        }
    }
    ZibKx_Stream* transport = NULL;
    ZibKx_Stream* stream = NULL;
    ZibKx_UInt32 requestId = 0;
    if (!ZibKx_IsBad(status)) {
        status = ZibKx_Connection_BeginSendRequest(c->Transport, &transport);
    }
    if (!ZibKx_IsBad(status)) {
        requestId = c->RequestIdCounter++;
        status = ZibKx_SecureStream_CreateOpenSecureChannelOutput(
            transport, c->Channel, requestId, &c->PolicyUri,
            secured ? ZIBKX_SECURITYMODE_SIGNANDENCRYPT : ZIBKX_SECURITYMODE_NONE, provider, &c->OwnCertificate,
            &c->PrivateKey, &c->ServerCertificate, &thumbprint, &stream);
    }
    /* The client nonce: one zero byte without security. */
    ZibKx_OpenSecureChannelRequest request;
    ZibKx_OpenSecureChannelRequest_Initialize(&request);
    if (!ZibKx_IsBad(status)) {
        if (secured) {
            ZibKx_Key nonce;
            ZibKx_Key_Initialize(&nonce);
            status = provider->GenerateKey(provider, -1, &nonce);
            if (!ZibKx_IsBad(status)) {
                nonce.Key.Data = (ZibKx_Byte*)ZibKx_Memory_Alloc((ZibKx_UInt32)nonce.Key.Length);
                status = nonce.Key.Data == NULL ? ZibKx_BadOutOfMemory : provider->GenerateKey(provider, -1, &nonce);
            }
            if (!ZibKx_IsBad(status)) {
                request.ClientNonce = nonce.Key;
            } else {
                ZibKx_Key_Clear(&nonce);
            }
        } else {
            request.ClientNonce.Data = (ZibKx_Byte*)ZibKx_Memory_Alloc(1);
            if (request.ClientNonce.Data == NULL) {
                status = ZibKx_BadOutOfMemory;
            } else {
                request.ClientNonce.Data[0] = 0;
                request.ClientNonce.Length = 1;
            }
        }
    }
    if (!ZibKx_IsBad(status)) {
        request.RequestHeader.Timestamp = P_CALLS->UtcNow();
        request.RequestType = (ZibKx_SecurityTokenRequestType)requestType;
        request.SecurityMode = (ZibKx_MessageSecurityMode)c->SecurityMode;
        request.RequestedLifetime = c->RequestedLifetime;
        status = EncodeMessage(c, stream, &request, &ZibKx_OpenSecureChannelRequest_EncodeableType);
    }
    ZibKx_Boolean registered = false;
    if (!ZibKx_IsBad(status)) {
        LockState(c);
        ZibKx_ByteString_Clear(&c->ClientNonce);
        c->ClientNonce = request.ClientNonce;
        request.ClientNonce.Data = NULL;
        request.ClientNonce.Length = -1;
        c->OpenRequestMode = c->SecurityMode;
        UnlockState(c);
        status = AddPending(c, KIND_OPEN, requestId, timeout, NULL, NULL, NULL, NULL);
        registered = !ZibKx_IsBad(status);
    }
    if (!ZibKx_IsBad(status)) {
        status = ZibKx_Stream_Close(stream);
    }
    if (!ZibKx_IsBad(status)) {
        status = ZibKx_Connection_EndSendRequest(c->Transport, &transport, timeout, NULL, NULL);
    } else if (transport != NULL) {
        ZibKx_Connection_AbortSendRequest(c->Transport, status, NULL, &transport);
    }
    if (ZibKx_IsBad(status) && registered) {
        PendingRequest* r = TakePending(c, requestId, KIND_OPEN);
        ZibKx_Memory_Free(r);
    }
    ZibKx_Stream_Delete(&stream);
    ZibKx_Stream_Delete(&transport);
    ZibKx_OpenSecureChannelRequest_Clear(&request);
    UnlockSend(c);
    return status;
}

/* Sends the wanted renewal, unless another holder of the send lock claimed
 * it already. Called with SendMutex held, by a sender after its message or
 * by the worker. */
static void SendWantedRenewal(ZibKx_SecureConnection* c)
{
    if (!__atomic_exchange_n(&c->RenewWanted, false, __ATOMIC_ACQ_REL)) {
        return;
    }
    ZibKx_StatusCode status = BeginOpenSecureChannel(c, 1);
    if (ZibKx_IsBad(status)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR,
                    "ZibKx_SecureConnection_RenewTimerCallback: Could not send OpenSecureChannel "
                    "request to renew the secure channel token! 0x%08X\n",
                    status);
        LockState(c);
        c->RenewUnderway = false;
        UnlockState(c);
        return;
    }
    ZibKx_TestPoint_Reach(ZibKx_TestPoint_RenewalSent, c);
}

/* The renew timer, on the timer thread: it marks the renewal wanted and
 * wakes the worker, and waits for nothing. The renewal goes out with the
 * next holder of the send lock. */
static ZibKx_StatusCode RenewTimer(void* data, ZibKx_Timer timer, ZibKx_UInt32 elapsed)
{
    (void)timer;
    ZibKx_SecureConnection* c = (ZibKx_SecureConnection*)data;
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO, "ZibKx_SecureConnection_RenewTimerCallback\n");
    LockState(c);
    ZibKx_UInt32 channelId = c->Channel != NULL ? c->Channel->SecureChannelId : 0;
    /* A timer that the socket thread made while Delete began has no
     * transport to renew on. */
    if (c->State != ZIBKX_SECURECONNECTION_STATE_CONNECTED || c->TransportGone) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                    "ZibKx_SecureConnection_RenewTimerCallback: Secure connection with channel %u in "
                    "invalid state (%u) for renew!\n",
                    channelId, c->State);
        UnlockState(c);
        return ZibKx_Good;
    }
    if (c->RenewUnderway) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO,
                    "ZibKx_SecureConnection_RenewTimerCallback: Renew secure channel token of "
                    "channel %u already under way! (%u msec)!\n",
                    channelId, elapsed);
        UnlockState(c);
        return ZibKx_Good;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO,
                "ZibKx_SecureConnection_RenewTimerCallback: Starting renew secure channel token "
                "of channel %u after %u msec!\n",
                channelId, elapsed);
    c->RenewUnderway = true;
    __atomic_store_n(&c->RenewWanted, true, __ATOMIC_RELEASE);
    UnlockState(c);
    /* Refused only when a wake is pending already. */
    (void)P_CALLS->SemaphorePost(c->WorkerWake, 1);
    ZibKx_TestPoint_Reach(ZibKx_TestPoint_RenewalHandedOver, c);
    return ZibKx_Good;
}

/* The worker: a thread of the connection's own for what the timer thread
 * hands it. It ends the requests that timed out with callbacks of their
 * own, then sends a wanted renewal, waiting for the send lock (a sender that
 * holds it may wait for the peer) and for the peer as long as they take:
 * it serves this connection alone. */
static void Worker(void* data)
{
    ZibKx_SecureConnection* c = (ZibKx_SecureConnection*)data;
    for (;;) {
        (void)P_CALLS->SemaphoreWait(c->WorkerWake);
        LockState(c);
        ZibKx_Boolean stop = c->WorkerStop;
        PendingRequest* expired = c->Expired;
        c->Expired = NULL;
        UnlockState(c);
        EndExpired(c, expired);
        if (stop) {
            return;
        }
        if (__atomic_load_n(&c->RenewWanted, __ATOMIC_ACQUIRE)) {
            LockSend(c);
            SendWantedRenewal(c);
            UnlockSend(c);
        }
    }
}

/* Fails a refused message: its request (if known) with `status`, the
 * transport dropped, every other request with BadDisconnect, the owner told.
 * Nothing ends twice: each request is taken out of the list before it ends. */
static void AbortAndClose(ZibKx_SecureConnection* c, ZibKx_UInt32 requestId, ZibKx_StatusCode status)
{
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                "ZibKx_SecureConnection_AbortResponseAndClose: Clearing current input stream. 0x%08X\n", status);
    ZibKx_Stream* pending = NULL;
    LockState(c);
    if (c->Channel != NULL) {
        pending = c->Channel->PendingInputStream;
        c->Channel->PendingInputStream = NULL;
    }
    ZibKx_UInt32 previous = c->State;
    StoreState(c, ZIBKX_SECURECONNECTION_STATE_DISCONNECTED);
    UnlockState(c);
    if (requestId == 0 && pending != NULL) {
        requestId = ZibKx_SecureStream_GetState(pending)->RequestId;
    }
    ZibKx_Stream_Delete(&pending);
    PendingRequest* r = requestId != 0 ? TakePending(c, requestId, 0) : NULL;
    if (requestId != 0 && r == NULL) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_SecureConnection_AbortResponseAndClose: Unknown response with id %u\n", requestId);
    }
    ZibKx_Connection_Disconnect(c->Transport, false);
    DeleteRenewTimer(c);
    if (r != NULL) {
        if (r->Kind == KIND_OPEN && r->Callback == NULL) {
            ZibKx_Memory_Free(r);
        } else {
            Complete(c, r, status, NULL);
        }
    }
    CancelOpenRequests(c, ZibKx_BadDisconnect);
    if (previous == ZIBKX_SECURECONNECTION_STATE_OPENING) {
        NotifyOwner(c, ZibKx_ConnectionEvent_Connect, status);
    } else if (previous == ZIBKX_SECURECONNECTION_STATE_CONNECTED) {
        NotifyOwner(c, ZibKx_ConnectionEvent_Disconnect, status);
    }
}

/* Reads, checks and stores an OpenSecureChannel response chunk. *requestId
 * gets the id of the response when it is known. */
static ZibKx_StatusCode ProcessOpenResponse(ZibKx_SecureConnection* c, ZibKx_Stream* transport, ZibKx_Boolean final,
                                            ZibKx_UInt32* requestId, ZibKx_Boolean* renewed)
{
    ZibKx_UInt32 channelId = 0;
    ZibKx_String policy;
    ZibKx_ByteString sender, thumbprint;
    ZibKx_StatusCode status =
        ZibKx_SecureStream_ReadAsymmetricHeader(transport, &channelId, &policy, &sender, &thumbprint);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    ZibKx_Stream* message = NULL;
    ZibKx_EncodeableType* type = NULL;
    ZibKx_OpenSecureChannelResponse* response = NULL;
    ZibKx_Boolean secured = sender.Length > 0;
    ZibKx_UInt32 lengthUri = ZibKx_String_StrLen(&policy);
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ProcessOpenSecureChannelResponse: SID %u, SURI \"%*.*s\"\n", channelId,
                (int)lengthUri, (int)lengthUri, lengthUri > 0 ? ZibKx_String_GetRawString(&policy) : "");
    if (c->SecurityMode != ZIBKX_SECURITYMODE_NONE && ZibKx_ByteString_Compare(&sender, &c->ServerCertificate) != 0) {
        status = ZibKx_BadCertificateInvalid;
    }
    if (!ZibKx_IsBad(status) && (sender.Length > 0) != (thumbprint.Length > 0)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO,
                    "ProcessOpenSecureChannelResponse: Invalid sender and/or receiver certificates specified!\n");
        status = ZibKx_BadCertificateInvalid;
    }
    if (!ZibKx_IsBad(status) && c->SecurityMode != ZIBKX_SECURITYMODE_NONE && !secured) {
        status = ZibKx_BadSecurityChecksFailed;
    }
    /* A renewal answer must name the channel it renews. */
    LockState(c);
    ZibKx_UInt32 state = c->State;
    ZibKx_UInt32 currentId = c->Channel->SecureChannelId;
    ZibKx_CryptoProvider* provider = c->Provider != NULL ? c->Provider : c->Channel->Current.Provider;
    UnlockState(c);
    if (!ZibKx_IsBad(status) && state == ZIBKX_SECURECONNECTION_STATE_CONNECTED && channelId != currentId) {
        status = ZibKx_BadSecureChannelIdInvalid;
    }
    if (!ZibKx_IsBad(status) && !final) {
        /* An OpenSecureChannel response has to fit one chunk. */
        status = ZibKx_BadEncodingLimitsExceeded;
    }
    ZibKx_UInt32 sequenceNumber = 0;
    if (!ZibKx_IsBad(status)) {
        status = ZibKx_SecureStream_CreateAsymmetricInput(
            provider, secured ? ZIBKX_SECURITYMODE_SIGNANDENCRYPT : ZIBKX_SECURITYMODE_NONE, &c->OwnCertificate,
            &c->PrivateKey, &sender, &thumbprint, 1, &message);
    }
    if (!ZibKx_IsBad(status)) {
        status = ZibKx_SecureStream_AppendInput(transport, message, NULL, provider, &sequenceNumber);
    }
    if (!ZibKx_IsBad(status)) {
        *requestId = ZibKx_SecureStream_GetState(message)->RequestId;
        status = ZibKx_TcpSecureChannel_CheckSequenceNumber(c->Channel, sequenceNumber);
    }
    PendingRequest* r = NULL;
    if (!ZibKx_IsBad(status)) {
        r = TakePending(c, *requestId, KIND_OPEN);
        if (r == NULL) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ProcessOpenSecureChannelResponse: Unknown response with id %u\n",
                        *requestId);
            status = ZibKx_BadUnknownResponse;
        }
        ZibKx_Memory_Free(r);
    }
    if (!ZibKx_IsBad(status)) {
        ZibKx_SecureStream_Rewind(message);
        ZibKx_Boolean isFault = false;
        status = ZibKx_SecureConnection_DecodeMessage(c->Record, message, &type, (void**)&response, &isFault);
        if (!ZibKx_IsBad(status) && isFault) {
            ZibKx_StatusCode result = ((ZibKx_ServiceFault*)response)->ResponseHeader.ServiceResult;
            status = ZibKx_IsBad(result) ? result : ZibKx_BadUnexpectedError;
        } else if (!ZibKx_IsBad(status) && type != &ZibKx_OpenSecureChannelResponse_EncodeableType &&
                   (type == NULL || type->TypeId != ZibKx_OpenSecureChannelResponse_EncodeableType.TypeId)) {
            status = ZibKx_BadUnknownResponse;
        }
    }
    ZibKx_SecurityKeyset* sending = NULL;
    ZibKx_SecurityKeyset* receiving = NULL;
    if (!ZibKx_IsBad(status)) {
        status = ZibKx_SecureChannel_DeriveKeysets(c->OpenRequestMode, provider, &c->ClientNonce,
                                                   &response->ServerNonce, &sending, &receiving);
    }
    if (!ZibKx_IsBad(status)) {
        ZibKx_ChannelSecurityToken* token = &response->SecurityToken;
        ZibKx_Boolean renewal =
            currentId != 0 && token->ChannelId == currentId && state == ZIBKX_SECURECONNECTION_STATE_CONNECTED;
        if (renewal) {
            LockState(c);
            c->RenewUnderway = false;
            UnlockState(c);
            status = c->Channel->Renew(c->Channel, c->Record, token->ChannelId, token->TokenId, token->CreatedAt,
                                       token->RevisedLifetime, c->SecurityMode, &c->OwnCertificate, &sender, receiving,
                                       sending, provider);
            if (!ZibKx_IsBad(status)) {
                ZibKx_TcpSecureChannel_ActivateCurrentToken(c->Channel);
            }
        } else {
            status = c->Channel->Open(c->Channel, c->Record, token->ChannelId, token->TokenId, token->CreatedAt,
                                      token->RevisedLifetime, c->SecurityMode, &c->OwnCertificate, &sender, receiving,
                                      sending, provider);
            if (!ZibKx_IsBad(status)) {
                LockState(c);
                c->Provider = NULL; /* the channel owns it now */
                UnlockState(c);
            }
        }
        if (ZibKx_IsBad(status)) {
            ZibKx_SecureChannel_DeleteKeyset(&sending);
            ZibKx_SecureChannel_DeleteKeyset(&receiving);
        }
        *renewed = renewal;
    }
    ZibKx_UInt32 lifetime = response != NULL ? response->SecurityToken.RevisedLifetime : 0;
    if (response != NULL) {
        ZibKx_EncodeableObject_Delete(type, (void**)&response);
    }
    ZibKx_Stream_Delete(&message);
    ZibKx_String_Clear(&policy);
    ZibKx_ByteString_Clear(&sender);
    ZibKx_ByteString_Clear(&thumbprint);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    LockState(c);
    StoreState(c, ZIBKX_SECURECONNECTION_STATE_CONNECTED);
    ZibKx_Boolean needTimer = c->RenewTimer == NULL;
    UnlockState(c);
    if (needTimer) {
        /* Created once, with the first token's lifetime. */
        ZibKx_UInt32 interval = (ZibKx_UInt32)((double)lifetime * 0.75);
        ZibKx_Timer timer = NULL;
        ZibKx_TestPoint_Reach(ZibKx_TestPoint_RenewTimerChanging, c);
        if (interval > 0 && !ZibKx_IsBad(P_CALLS->TimerCreate(&timer, interval, RenewTimer, NoKill, c))) {
            LockState(c);
            c->RenewTimer = timer;
            UnlockState(c);
        }
        ZibKx_TestPoint_Reach(ZibKx_TestPoint_RenewTimerChanged, c);
    }
    return ZibKx_Good;
}

/* ------------------------------------------------------------------------ */
/* service responses                                                        */
/* ------------------------------------------------------------------------ */

/* Leaves work for the socket thread; `stream` (if any) is taken over. */
static void Leave(ZibKx_SecureConnection* c, ZibKx_UInt32 kind, ZibKx_ConnectionEvent event, ZibKx_Stream** stream,
                  ZibKx_StatusCode status, PendingRequest* request, ZibKx_UInt32 requestId)
{
    LockState(c);
    c->Left.Kind = kind;
    c->Left.Event = event;
    c->Left.Stream = stream != NULL ? *stream : NULL;
    c->Left.Status = status;
    c->Left.Request = request;
    c->Left.RequestId = requestId;
    UnlockState(c);
    if (stream != NULL) {
        *stream = NULL;
    }
    ZibKx_TestPoint_Reach(ZibKx_TestPoint_LeftToSocketThread, c);
}

/* Reads one MSG chunk. *requestId gets the id of the message it belongs to
 * once known. On a reading caller's thread (`onReader`), the answer to a
 * request of the socket thread's is left to it (GoodCallAgain). */
static ZibKx_StatusCode ProcessServiceChunk(ZibKx_SecureConnection* c, ZibKx_Stream* transport, ZibKx_Boolean final,
                                            ZibKx_Boolean abort, ZibKx_UInt32* requestId, ZibKx_Boolean onReader)
{
    ZibKx_UInt32 channelId = 0, tokenId = 0;
    ZibKx_StatusCode status = ZibKx_SecureStream_ReadSymmetricHeader(transport, &channelId, &tokenId);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ProcessSessionCallResponse: Received chunk with SID %u, TID %u\n", channelId,
                tokenId);
    /* This thread is the channel's reader: the pending message, the tokens
     * (stored by this connection's reader alone) and the received sequence
     * numbers are its own, and need no lock. */
    ZibKx_SecureChannel* channel = c->Channel;
    ZibKx_Stream* message = channel->PendingInputStream;
    if (message != NULL) {
        *requestId = ZibKx_SecureStream_GetState(message)->RequestId;
    }
    ZibKx_SecurityKeyset* receiving = NULL;
    ZibKx_CryptoProvider* provider = NULL;
    status = ZibKx_TcpSecureChannel_GetReaderKeyset(channel, tokenId, &receiving, &provider);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    ZibKx_UInt32 sequenceNumber = 0;
    ZibKx_Boolean created = message == NULL;
    if (created) {
        if (c->KeptInput != NULL && !ZibKx_IsBad(ZibKx_SecureStream_ReuseInput(
                                        c->KeptInput, provider, channel->SecurityMode, c->MaxChunkCount))) {
            message = c->KeptInput;
            c->KeptInput = NULL;
        } else {
            ZibKx_Stream_Delete(&c->KeptInput);
            status = ZibKx_SecureStream_CreateInput(provider, channel->SecurityMode, c->MaxChunkCount, &message);
        }
    }
    if (!ZibKx_IsBad(status)) {
        status = ZibKx_SecureStream_AppendInput(transport, message, receiving, provider, &sequenceNumber);
    }
    if (!ZibKx_IsBad(status)) {
        *requestId = ZibKx_SecureStream_GetState(message)->RequestId;
        /* Checked once the chunk is verified, so that the request it
         * belongs to is known. */
        status = channelId != channel->SecureChannelId
                     ? ZibKx_BadSecureChannelIdInvalid
                     : ZibKx_TcpSecureChannel_CheckSequenceNumber(channel, sequenceNumber);
    }
    if (ZibKx_IsBad(status)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR,
                    "ZibKx_SecureConnection_ProcessSessionCallResponse: Could not append chunk! (0x%08X)\n", status);
        if (created) {
            ZibKx_Stream_Delete(&message);
        }
        /* The caller drops the pending message (it is still the channel's). */
        return status;
    }
    if (!final) {
        channel->PendingInputStream = message;
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_SecureConnection_ProcessSessionCallResponse: Waiting for more chunks!\n");
        return ZibKx_Good;
    }
    channel->PendingInputStream = NULL;
    ZibKx_SecureStream* state = ZibKx_SecureStream_GetState(message);
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                "ZibKx_SecureConnection_ProcessSessionCallResponse: All %u chunks received; start processing!\n",
                state->BufferCount);
    PendingRequest* r = TakePending(c, state->RequestId, KIND_SERVICE);
    if (r == NULL) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_SecureConnection_ProcessSessionCallResponse: Unknown response with id %u\n",
                    state->RequestId);
        ZibKx_Stream_Delete(&message);
        return ZibKx_BadUnknownResponse;
    }
    ZibKx_StatusCode answer = ZibKx_Good;
    if (abort) {
        ZibKx_StatusCode error = ZibKx_BadCommunicationError;
        ZibKx_SecureStream_ReadAbort(message, &error, NULL);
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_SecureConnection_AbortResponse: SID %u, TID %u, Status 0x%08X\n",
                    channelId, tokenId, error);
        /* An abort that claims success still ends the request unanswered. */
        answer = ZibKx_IsBad(error) ? error : ZibKx_BadCommunicationError;
        ZibKx_Stream_Delete(&message);
    } else {
        ZibKx_SecureStream_Rewind(message);
    }
    ZibKx_StatusCode result = ZibKx_Good;
    if (onReader && r->Wake == NULL) {
        Leave(c, LEFT_ANSWER, ZibKx_ConnectionEvent_Response, message != NULL ? &message : NULL, answer, r, 0);
        result = ZibKx_GoodCallAgain;
    } else {
        if (!onReader && r->Wake != NULL) {
            ZibKx_TestPoint_Reach(ZibKx_TestPoint_WaitingAnswerOnSocketThread, c);
        }
        Complete(c, r, answer, message != NULL ? &message : NULL);
        if (message != NULL && c->KeptInput == NULL) {
            c->KeptInput = message; /* for the next message, reset when it comes */
            message = NULL;
        }
    }
    ZibKx_Stream_Delete(&message);
    return result;
}

/* A received chunk (its stream at *stream). On a reading caller's thread
 * (`onReader`), what only the socket thread handles is left to it
 * (GoodCallAgain): an OpenSecureChannel answer as it came, an answer to a
 * request of the socket thread's, a failure. */
static ZibKx_StatusCode ProcessChunk(ZibKx_SecureConnection* c, ZibKx_Stream** stream, ZibKx_ConnectionEvent event,
                                     ZibKx_Boolean onReader)
{
    const ZibKx_Boolean final = event != ZibKx_ConnectionEvent_ResponsePartial;
    const ZibKx_Boolean abort = event == ZibKx_ConnectionEvent_ResponseAbort;
    ZibKx_Stream* transport = *stream;
    ZibKx_UInt32 kind = 0, requestId = 0;
    ZibKx_StatusCode status = ZibKx_SecureStream_CheckInputHeaderType(transport, &kind);
    ZibKx_UInt32 state = StateNow(c);
    ZibKx_Boolean hasChannel = c->Channel != NULL;
    if (!ZibKx_IsBad(status) && (!hasChannel || (state != ZIBKX_SECURECONNECTION_STATE_OPENING &&
                                                 state != ZIBKX_SECURECONNECTION_STATE_CONNECTED &&
                                                 state != ZIBKX_SECURECONNECTION_STATE_DISCONNECTING))) {
        return ZibKx_BadInvalidState; /* nothing is awaited */
    }
    if (!ZibKx_IsBad(status)) {
        if (kind == ZIBKX_SECURESTREAM_KIND_OPEN && !abort) {
            if (onReader) {
                /* A renewal's answer changes the keys the next chunks need:
                 * the socket thread reads it, then the rest. */
                ZibKx_Stream_SetPosition(transport, 0);
                Leave(c, LEFT_EVENT, event, stream, ZibKx_Good, NULL, 0);
                return ZibKx_GoodCallAgain;
            }
            ZibKx_Boolean renewed = false;
            status = ProcessOpenResponse(c, transport, final, &requestId, &renewed);
            if (status == ZibKx_BadUnknownResponse) {
                return status; /* an answer nobody asked for: dropped */
            }
            if (!ZibKx_IsBad(status)) {
                if (renewed) {
                    /* The owner was told when the channel opened; a renewal
                     * changes nothing it could act on. */
                    ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO,
                                "ZibKx_SecureConnection_OnNotify: Token of channel %u renewed.\n",
                                c->Channel->SecureChannelId);
                } else {
                    NotifyOwner(c, ZibKx_ConnectionEvent_Connect, ZibKx_Good);
                }
                return ZibKx_Good;
            }
        } else if (kind == ZIBKX_SECURESTREAM_KIND_MESSAGE) {
            status = ProcessServiceChunk(c, transport, final, abort, &requestId, onReader);
            if (status == ZibKx_BadUnknownResponse || status == ZibKx_GoodCallAgain) {
                return status; /* dropped, or left to the socket thread */
            }
        } else {
            status = ZibKx_Bad; /* CLO or anything else: never sent to a client */
        }
    }
    if (ZibKx_IsBad(status)) {
        if (onReader) {
            Leave(c, LEFT_FAILURE, event, NULL, status, NULL, requestId);
            return ZibKx_GoodCallAgain;
        }
        AbortAndClose(c, requestId, status);
    }
    return status;
}

/* ------------------------------------------------------------------------ */
/* transport events                                                         */
/* ------------------------------------------------------------------------ */

/* A transport event, on the socket thread or (`onReader`) on the thread of
 * a caller that reads the transport. */
static ZibKx_StatusCode HandleEvent(ZibKx_SecureConnection* c, ZibKx_ConnectionEvent event, ZibKx_Stream** stream,
                                    ZibKx_StatusCode status, ZibKx_Boolean onReader)
{
    const ZibKx_Boolean chunk = (event == ZibKx_ConnectionEvent_Response && !ZibKx_IsNotGood(status)) ||
                                event == ZibKx_ConnectionEvent_ResponsePartial ||
                                event == ZibKx_ConnectionEvent_ResponseAbort;
    if (onReader && (!chunk || stream == NULL || *stream == NULL)) {
        /* The connection's own news (a server's error, a refused chunk) is
         * the socket thread's to act on. */
        Leave(c, LEFT_EVENT, event, stream, status, NULL, 0);
        return ZibKx_GoodCallAgain;
    }
    ZibKx_UInt32 state = StateNow(c);
    switch (event) {
    case ZibKx_ConnectionEvent_Connect:
        if (ZibKx_IsBad(status)) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR, "ZibKx_SecureConnection_OnNotify: Connect event: ERROR 0x%08X!\n",
                        status);
            SetState(c, ZIBKX_SECURECONNECTION_STATE_ERROR);
            ZibKx_Connection_Disconnect(c->Transport, false);
            return NotifyOwner(c, ZibKx_ConnectionEvent_Connect, status);
        }
        {
            ZibKx_UInt32 receive = 0;
            ZibKx_Connection_GetReceiveBufferSize(c->Transport, &receive);
            ZibKx_Int32 maxMessage = ZibKx_ProxyStub_g_Configuration.MaxMessageSize;
            LockState(c);
            c->MaxChunkCount = receive > 0 && maxMessage > 0 ? (ZibKx_UInt32)maxMessage / receive + 1 : 0;
            UnlockState(c);
        }
        if (state == ZIBKX_SECURECONNECTION_STATE_CONNECTING) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                        "ZibKx_SecureConnection_OnNotify: Connect event: Trying to open secure channel.\n");
            ZibKx_StatusCode result = BeginOpenSecureChannel(c, 0);
            if (ZibKx_IsBad(result)) {
                ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR,
                            "ZibKx_SecureConnection_OnNotify: Could not send Open Secure Channel Request! 0x%08X\n",
                            result);
                SetState(c, ZIBKX_SECURECONNECTION_STATE_ERROR);
                ZibKx_Connection_Disconnect(c->Transport, false);
                return NotifyOwner(c, ZibKx_ConnectionEvent_Connect, result);
            }
        }
        return ZibKx_Good;
    case ZibKx_ConnectionEvent_Disconnect:
    case ZibKx_ConnectionEvent_UnexpectedError: {
        ZibKx_StatusCode reason = event == ZibKx_ConnectionEvent_Disconnect ? ZibKx_BadDisconnect : status;
        if (!ZibKx_IsBad(reason)) {
            reason = ZibKx_BadDisconnect;
        }
        if (state == ZIBKX_SECURECONNECTION_STATE_CONNECTING) {
            SetState(c, ZIBKX_SECURECONNECTION_STATE_DISCONNECTED);
            return NotifyOwner(c,
                               event == ZibKx_ConnectionEvent_Disconnect ? ZibKx_ConnectionEvent_Disconnect
                                                                         : ZibKx_ConnectionEvent_Connect,
                               reason);
        }
        if (state == ZIBKX_SECURECONNECTION_STATE_OPENING) {
            SetState(c, ZIBKX_SECURECONNECTION_STATE_DISCONNECTED);
            DeleteRenewTimer(c);
            CancelOpenRequests(c, ZibKx_BadDisconnect);
            return NotifyOwner(c, ZibKx_ConnectionEvent_Connect, ZibKx_BadConnectionClosed);
        }
        if (state == ZIBKX_SECURECONNECTION_STATE_CONNECTED) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO, "ZibKx_SecureConnection_OnNotify: Disconnected!\n");
            SetState(c, ZIBKX_SECURECONNECTION_STATE_DISCONNECTED);
            DeleteRenewTimer(c);
            ZibKx_Connection_Disconnect(c->Transport, false);
            /* Every pending request ends before the owner hears of it, so
             * that none waits for its timeout. */
            CancelOpenRequests(c, event == ZibKx_ConnectionEvent_Disconnect ? ZibKx_BadDisconnect : reason);
            return NotifyOwner(c,
                               event == ZibKx_ConnectionEvent_Disconnect ? ZibKx_ConnectionEvent_Disconnect
                                                                         : ZibKx_ConnectionEvent_UnexpectedError,
                               event == ZibKx_ConnectionEvent_Disconnect ? ZibKx_Good : reason);
        }
        return ZibKx_Good;
    }
    case ZibKx_ConnectionEvent_Response:
        if (ZibKx_IsNotGood(status) || stream == NULL || *stream == NULL) {
            AbortAndClose(c, 0, ZibKx_IsNotGood(status) ? status : ZibKx_BadInternalError);
            return status;
        }
        return ProcessChunk(c, stream, event, onReader);
    case ZibKx_ConnectionEvent_ResponsePartial:
        return stream != NULL && *stream != NULL ? ProcessChunk(c, stream, event, onReader) : ZibKx_BadInvalidArgument;
    case ZibKx_ConnectionEvent_ResponseAbort:
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_SecureConnection_OnNotify: ResponseAbort!\n");
        return stream != NULL && *stream != NULL ? ProcessChunk(c, stream, event, onReader) : ZibKx_BadInvalidArgument;
    default: return ZibKx_Good;
    }
}

static ZibKx_StatusCode OnNotify(ZibKx_Connection* transport, void* data, ZibKx_ConnectionEvent event,
                                 ZibKx_Stream** stream, ZibKx_StatusCode status)
{
    (void)transport;
    ZibKx_SecureConnection* c = (ZibKx_SecureConnection*)data;
    return HandleEvent(c, event, stream, status, t_reading == c);
}

/* What a reading caller left, on the socket thread before it reads on. */
static void RunLeftWork(void* data)
{
    ZibKx_SecureConnection* c = (ZibKx_SecureConnection*)data;
    LockState(c);
    LeftWork left = TakeLeftWork(c);
    UnlockState(c);
    switch (left.Kind) {
    case LEFT_EVENT:
        (void)HandleEvent(c, left.Event, left.Stream != NULL ? &left.Stream : NULL, left.Status, false);
        break;
    case LEFT_ANSWER: Complete(c, left.Request, left.Status, left.Stream != NULL ? &left.Stream : NULL); break;
    case LEFT_FAILURE: AbortAndClose(c, left.RequestId, left.Status); break;
    default: break;
    }
    ZibKx_Stream_Delete(&left.Stream);
}

/* ------------------------------------------------------------------------ */
/* members                                                                  */
/* ------------------------------------------------------------------------ */

static ZibKx_StatusCode SecureConnection_Connect(ZibKx_Connection* connection, const ZibKx_String* url,
                                                 ZibKx_ClientSecurityConfig* config, ZibKx_UInt32 timeout,
                                                 ZibKx_Connection_PfnNotify callback, void* callbackData)
{
    ZibKx_SecureConnection* c = StateOf(connection);
    if (c == NULL || url == NULL || config == NULL || callback == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    for (;;) {
        LockSend(c);
        LockState(c);
        /* After a failed connect the transport is closed too: it may start
         * again. */
        if (c->State != ZIBKX_SECURECONNECTION_STATE_DISCONNECTED && c->State != ZIBKX_SECURECONNECTION_STATE_ERROR) {
            UnlockState(c);
            UnlockSend(c);
            return ZibKx_BadInvalidState;
        }
        if (!c->CallerReads) {
            break;
        }
        /* A caller still reads the last socket: the new one waits until it
         * has left (its socket is closed, so it leaves at its next look). */
        c->ConnectWaits = true;
        UnlockState(c);
        UnlockSend(c);
        ZibKx_TestPoint_Reach(ZibKx_TestPoint_ConnectAwaitsReader, c);
        P_CALLS->SemaphoreWait(c->ReaderLeft);
    }
    ZibKx_String_Clear(&c->Url);
    ZibKx_String_Clear(&c->PolicyUri);
    ZibKx_ByteString_Clear(&c->OwnCertificate);
    ZibKx_ByteString_Clear(&c->ServerCertificate);
    ZibKx_StatusCode status = ZibKx_String_StrnCpy(&c->Url, url, 0xFFFFFFFFu);
    if (!ZibKx_IsBad(status)) status = ZibKx_String_StrnCpy(&c->PolicyUri, &config->SecurityPolicyUri, 0xFFFFFFFFu);
    if (!ZibKx_IsBad(status)) status = ZibKx_ByteString_Copy(&config->ClientCertificate, &c->OwnCertificate);
    if (!ZibKx_IsBad(status)) status = ZibKx_ByteString_Copy(&config->ServerCertificate, &c->ServerCertificate);
    if (!ZibKx_IsBad(status)) {
        ZibKx_Key_Clear(&c->PrivateKey);
        status = ZibKx_ByteString_Copy(&config->ClientPrivateKey, &c->PrivateKey.Key);
        c->PrivateKey.Type = ZibKx_Crypto_KeyType_Rsa_Private;
    }
    c->SecurityMode = config->SecurityMode;
    c->RequestedLifetime = config->RequestedLifetime;
    c->Callback = callback;
    c->CallbackData = callbackData;
    StoreState(c, ZIBKX_SECURECONNECTION_STATE_CONNECTING);
    c->Borrowed = false; /* a new socket; nobody reads (above) */
    /* A renewal of the channel before belongs to it: one under way when
     * that connection was lost would keep the new channel's renew timer
     * from ever renewing. */
    c->RenewUnderway = false;
    __atomic_store_n(&c->RenewWanted, false, __ATOMIC_RELAXED);
    /* A reconnect starts a new channel. */
    ZibKx_Stream_Delete(&c->KeptOutput); /* it belongs to the channel */
    ZibKx_TcpSecureChannel_Delete(&c->Channel);
    UnlockState(c);
    UnlockSend(c);
    if (!ZibKx_IsBad(status)) {
        status = ZibKx_Connection_Connect(c->Transport, url, config, timeout, OnNotify, c);
    }
    if (ZibKx_IsBad(status)) {
        LockState(c);
        c->Callback = NULL;
        StoreState(c, ZIBKX_SECURECONNECTION_STATE_ERROR);
        UnlockState(c);
    }
    return status;
}

static ZibKx_StatusCode SecureConnection_BeginSendRequest(ZibKx_Connection* connection, ZibKx_Stream** stream)
{
    ZibKx_SecureConnection* c = StateOf(connection);
    if (c == NULL || stream == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *stream = NULL;
    LockSend(c);
    /* The send lock guards the channel pointer, the counters and the
     * request ids; the state is read as it stands. */
    ZibKx_StatusCode status = ZibKx_Good;
    ZibKx_UInt32 state = StateNow(c);
    if (state != ZIBKX_SECURECONNECTION_STATE_CONNECTED && state != ZIBKX_SECURECONNECTION_STATE_DISCONNECTING) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                    "ZibKx_SecureConnection_BeginSendRequest: Connection is not connected!\n");
        status = ZibKx_BadInvalidState;
    } else if (c->Channel == NULL || !c->Channel->IsOpen(c->Channel)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                    "ZibKx_SecureConnection_BeginSendRequest: SecureChannel is not connected!\n");
        status = ZibKx_BadInvalidState;
    } else if (++c->Channel->ActiveOutputStreams == 0) {
        status = ZibKx_BadInternalError;
    }
    ZibKx_UInt32 requestId = c->RequestIdCounter++;
    if (ZibKx_IsBad(status)) {
        UnlockSend(c);
        return status;
    }
    ZibKx_Stream* transport = NULL;
    status = ZibKx_Connection_BeginSendRequest(c->Transport, &transport);
    if (!ZibKx_IsBad(status)) {
        if (c->KeptOutput != NULL &&
            !ZibKx_IsBad(ZibKx_SecureStream_ReuseOutput(c->KeptOutput, transport, requestId, c->Channel))) {
            *stream = c->KeptOutput;
            c->KeptOutput = NULL;
        } else {
            ZibKx_Stream_Delete(&c->KeptOutput);
            status = ZibKx_SecureStream_CreateOutput(transport, ZibKx_SecureStream_MessageType_Message, requestId,
                                                     c->Channel, stream);
        }
    }
    if (ZibKx_IsBad(status)) {
        c->Channel->ActiveOutputStreams--;
        if (transport != NULL) {
            ZibKx_Connection_AbortSendRequest(c->Transport, status, NULL, &transport);
        }
        UnlockSend(c);
        return status;
    }
    return ZibKx_Good;
}

static ZibKx_StatusCode EndSendRequest(ZibKx_Connection* connection, ZibKx_Stream** stream, ZibKx_UInt32 timeout,
                                       ZibKx_Connection_PfnOnResponse callback, void* callbackData,
                                       ZibKx_SecureConnection_PfnWake wake, ZibKx_UInt32* sentRequestId,
                                       ZibKx_Boolean* reads)
{
    ZibKx_SecureConnection* c = StateOf(connection);
    ZibKx_SecureStream* s = stream != NULL ? ZibKx_SecureStream_GetState(*stream) : NULL;
    if (c == NULL || s == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_UInt32 state = StateNow(c);
    if (state != ZIBKX_SECURECONNECTION_STATE_CONNECTED && state != ZIBKX_SECURECONNECTION_STATE_DISCONNECTING) {
        return ZibKx_BadInvalidState;
    }
    ZibKx_UInt32 requestId = s->RequestId;
    ZibKx_StatusCode status = ZibKx_Good;
    if (callback != NULL) {
        status = AddPending(c, KIND_SERVICE, requestId, timeout, callback, callbackData, wake, reads);
        if (ZibKx_IsBad(status)) {
            /* Not registered, so nobody ends it: the caller aborts the
             * stream and has the status. */
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                        "ZibKx_SecureConnection_EndSendRequest: ERROR WHILE SENDING REQUEST (0x%08X)\n", status);
            return status;
        }
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_SecureConnection_EndSendRequest: ID %u\n", requestId);
    if (!ZibKx_IsBad(status)) {
        status = ZibKx_Stream_Close(*stream);
    }
    if (!ZibKx_IsBad(status)) {
        /* The transport deletes its stream whatever the outcome. */
        ZibKx_Stream* transport = s->Transport;
        s->Transport = NULL;
        status = ZibKx_Connection_EndSendRequest(c->Transport, &transport, timeout, NULL, NULL);
    }
    if (ZibKx_IsBad(status)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_SecureConnection_EndSendRequest: ERROR WHILE SENDING REQUEST (0x%08X)\n", status);
        /* A failed write leaves the state as it is: the transport's socket
         * thread reports the loss, which ends the other requests and tells
         * the owner (or a disconnect under way does). */
        PendingRequest* r = callback != NULL ? TakePending(c, requestId, KIND_SERVICE) : NULL;
        LockState(c);
        if (c->CallerReads && c->ReaderRequest == requestId) {
            /* Its caller took the reading, but will not come to read. */
            (void)LeaveReading(c, ZibKx_BadOperationAbandoned);
        }
        UnlockState(c);
        if (reads != NULL) {
            *reads = false;
        }
        if (callback == NULL || r != NULL) {
            ZibKx_Memory_Free(r);
            /* The stream stays with the caller, who aborts it (which takes
             * the count and the send mutex back). */
            return status;
        }
        /* The lost connection has ended the request already (its callback
         * has the status): to the caller it went out. */
    }
    if (c->Channel->ActiveOutputStreams > 0) {
        c->Channel->ActiveOutputStreams--;
    }
    KeepOutput(c, stream);
    /* A renewal that fell due while this message was sent goes out right
     * after it. */
    if (__atomic_load_n(&c->RenewWanted, __ATOMIC_RELAXED)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO, "ZibKx_SecureConnection_EndSendRequest: Sending delayed renew message.\n");
        SendWantedRenewal(c);
    }
    UnlockSend(c);
    if (sentRequestId != NULL) {
        *sentRequestId = requestId;
    }
    return ZibKx_Good;
}

static ZibKx_StatusCode SecureConnection_EndSendRequest(ZibKx_Connection* connection, ZibKx_Stream** stream,
                                                        ZibKx_UInt32 timeout, ZibKx_Connection_PfnOnResponse callback,
                                                        void* callbackData)
{
    return EndSendRequest(connection, stream, timeout, callback, callbackData, NULL, NULL, NULL);
}

ZibKx_StatusCode ZibKx_SecureConnection_EndSendAwaitedRequest(ZibKx_Connection* connection, ZibKx_Stream** stream,
                                                              ZibKx_UInt32 timeout,
                                                              ZibKx_Connection_PfnOnResponse callback,
                                                              void* callbackData, ZibKx_SecureConnection_PfnWake wake,
                                                              ZibKx_UInt32* requestId, ZibKx_Boolean* reads)
{
    if (callback == NULL || wake == NULL || requestId == NULL || reads == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *requestId = 0;
    *reads = false;
    return EndSendRequest(connection, stream, timeout, callback, callbackData, wake, requestId, reads);
}

void ZibKx_SecureConnection_SetCallerSide(ZibKx_Connection* connection, const ZibKx_ConnectionCallerSide* reader)
{
    ZibKx_SecureConnection* c = StateOf(connection);
    if (c != NULL) {
        LockState(c);
        if (!c->Borrowed) {
            c->CallerSide = reader;
        }
        UnlockState(c);
    }
}

/* How the reader's first read waits. Every recall that can come while a
 * request without a timeout waits (a disconnect, a loss, a failed message)
 * closes the socket, which ends a wait in the receive itself; the watchdog
 * recalls a reader whose request timed out, and that reader stops waiting
 * by its request's end anyway. So the first wait is the receive itself,
 * which saves a system call a call; the reads after it (the reader reads
 * for others too, or its own limit passed) wait recallably. */
static ZibKx_UInt32 FirstWait(ZibKx_SecureConnection* c)
{
    if (c->ReaderTimeout == 0 || c->ReaderTimeout == 0xFFFFFFFFu) {
        return ZIBKX_SOCKET_READ_UNBOUNDED;
    }
    ZibKx_UInt32 elapsed = P_CALLS->GetTickCount() - c->ReaderStart;
    return elapsed < c->ReaderTimeout ? c->ReaderTimeout - elapsed : ZIBKX_SOCKET_READ_RECALLABLE;
}

/* The reading caller of `requestId` reads until its answer is in or the
 * reading stops, then leaves the reading. */
static ZibKx_StatusCode ReadAsReader(ZibKx_SecureConnection* c, ZibKx_UInt32 requestId,
                                     ZibKx_Boolean (*answered)(void* data), void* data)
{
    t_reading = c;
    ZibKx_StatusCode status = ZibKx_Good;
    ZibKx_Boolean done = false;
    ZibKx_UInt32 wait = FirstWait(c);
    while (!(done = answered(data))) {
        ZibKx_TestPoint_Reach(ZibKx_TestPoint_ReadingWaits, c);
        status = c->CallerSide->Read(c->Transport, wait);
        if (status != ZibKx_Good) {
            break;
        }
        wait = ZIBKX_SOCKET_READ_RECALLABLE;
    }
    t_reading = NULL;
    if (done && status == ZibKx_Good) {
        ZibKx_TestPoint_Reach(ZibKx_TestPoint_OwnAnswerRead, c);
    }
    LockState(c);
    ZibKx_Boolean passedOn = c->CallerReads && c->ReaderRequest == requestId && LeaveReading(c, status);
    UnlockState(c);
    if (passedOn) {
        ZibKx_TestPoint_Reach(ZibKx_TestPoint_ReadingPassedOn, c);
    }
    return done ? ZibKx_Good : ZibKx_BadInvalidState;
}

ZibKx_StatusCode ZibKx_SecureConnection_ReadOwnResponse(ZibKx_Connection* connection, ZibKx_UInt32 requestId,
                                                        ZibKx_Boolean reads, ZibKx_Boolean (*answered)(void* data),
                                                        void* data)
{
    ZibKx_SecureConnection* c = StateOf(connection);
    if (c == NULL || answered == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (reads && !answered(data)) {
        /* It took the reading with the transport lent: nobody else reads
         * nor gives the transport back until it leaves the reading, and an
         * end of its request (timeout, disconnect) recalls it, so it reads
         * without a look under the lock. */
        ZibKx_TestPoint_Reach(ZibKx_TestPoint_ReadingTaken, c);
        return ReadAsReader(c, requestId, answered, data);
    }
    if (answered(data)) {
        /* Ended before it came to read (timeout, disconnect): the reading it
         * took when it sent goes on or back. */
        LockState(c);
        if (c->CallerReads && c->ReaderRequest == requestId) {
            (void)LeaveReading(c, ZibKx_BadOperationAbandoned);
        }
        UnlockState(c);
        return ZibKx_Good;
    }
    ZibKx_TestPoint_Reach(ZibKx_TestPoint_ReadingAsked, c);
    LockState(c);
    /* Borrowed while its request is pending, under the lock the watchdog
     * and a disconnect end requests under: an end after this recalls it.
     * The caller may have claimed the reading when it sent the request; if
     * its request has ended since (its answer may have come to the socket
     * thread), it does not read for an answer that cannot come. */
    ZibKx_Boolean taken = c->CallerReads && c->ReaderRequest == requestId;
    if (taken && (!IsPending(c, requestId) || !Borrow(c))) {
        (void)LeaveReading(c, ZibKx_BadOperationAbandoned);
        taken = false;
    } else if (!taken) {
        taken = TakeReading(c, requestId, true);
    }
    UnlockState(c);
    if (!taken) {
        ZibKx_TestPoint_Reach(ZibKx_TestPoint_ReadingDeclined, c);
        return ZibKx_BadInvalidState;
    }
    ZibKx_TestPoint_Reach(ZibKx_TestPoint_ReadingTaken, c);
    return ReadAsReader(c, requestId, answered, data);
}

static ZibKx_StatusCode SecureConnection_AbortSendRequest(ZibKx_Connection* connection, ZibKx_StatusCode status,
                                                          const ZibKx_String* reason, ZibKx_Stream** stream)
{
    ZibKx_SecureConnection* c = StateOf(connection);
    ZibKx_SecureStream* s = stream != NULL ? ZibKx_SecureStream_GetState(*stream) : NULL;
    if (c == NULL || s == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (c->Channel != NULL && c->Channel->ActiveOutputStreams > 0) {
        c->Channel->ActiveOutputStreams--;
    }
    ZibKx_Stream* transport = s->Transport;
    if (s->FlushCount == 0) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO,
                    "ZibKx_SecureConnection_AbortSendRequest: called for unused stream! Just cleaning up.\n");
    } else if (status == ZibKx_BadCommunicationError || status == ZibKx_BadDisconnect ||
               status == ZibKx_BadConnectionClosed) {
        /* Lost while written: no abort can follow it, and the transport's
         * socket thread reports the loss. */
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO,
                    "ZibKx_SecureConnection_AbortSendRequest: connection lost, no abort message sent.\n");
    } else if (!s->Closed) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO,
                    "ZibKx_SecureConnection_AbortSendRequest: called for used stream! Triggering Abort Message!\n");
        ZibKx_StatusCode sent = ZibKx_SecureStream_MakeAbort(*stream, status, reason);
        if (!ZibKx_IsBad(sent)) sent = ZibKx_Stream_Close(*stream);
        if (ZibKx_IsBad(sent)) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR,
                        "ZibKx_SecureConnection_AbortSendRequest: Could not send abort message!\n");
        }
    }
    KeepOutput(c, stream);
    ZibKx_Connection_AbortSendRequest(c->Transport, status, reason, &transport);
    UnlockSend(c);
    return ZibKx_Good;
}

static ZibKx_StatusCode SendClose(ZibKx_SecureConnection* c)
{
    ZibKx_Stream* transport = NULL;
    ZibKx_Stream* stream = NULL;
    ZibKx_StatusCode status = ZibKx_Connection_BeginSendRequest(c->Transport, &transport);
    ZibKx_UInt32 requestId = c->RequestIdCounter++;
    c->Channel->ActiveOutputStreams++;
    if (!ZibKx_IsBad(status)) {
        status = ZibKx_SecureStream_CreateOutput(transport, ZibKx_SecureStream_MessageType_CloseSecureChannel,
                                                 requestId, c->Channel, &stream);
    }
    ZibKx_CloseSecureChannelRequest request;
    ZibKx_CloseSecureChannelRequest_Initialize(&request);
    request.RequestHeader.Timestamp = P_CALLS->UtcNow();
    if (!ZibKx_IsBad(status)) {
        status = EncodeMessage(c, stream, &request, &ZibKx_CloseSecureChannelRequest_EncodeableType);
    }
    if (!ZibKx_IsBad(status)) status = ZibKx_Stream_Close(stream);
    if (!ZibKx_IsBad(status)) {
        status = ZibKx_Connection_EndSendRequest(c->Transport, &transport, 0, NULL, NULL);
    } else if (transport != NULL) {
        ZibKx_Connection_AbortSendRequest(c->Transport, status, NULL, &transport);
    }
    c->Channel->ActiveOutputStreams--;
    ZibKx_Stream_Delete(&stream);
    ZibKx_Stream_Delete(&transport);
    return status;
}

static ZibKx_StatusCode SecureConnection_Disconnect(ZibKx_Connection* connection, ZibKx_Boolean notify)
{
    ZibKx_SecureConnection* c = StateOf(connection);
    if (c == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO, "ZibKx_SecureConnection_Disconnect: Disconnecting!\n");
    /* A sender may hold the send lock while its write waits for a peer that
     * stopped reading (and a renewal may wait for the lock behind it): the
     * transport ends such a write first, so that the lock comes free. */
    if (c->CallerSide != NULL && !c->TransportGone) {
        c->CallerSide->BeginDisconnect(c->Transport);
    }
    ZibKx_TestPoint_Reach(ZibKx_TestPoint_DisconnectBegun, c);
    DeleteRenewTimer(c);
    LockSend(c);
    LockState(c);
    ZibKx_UInt32 state = c->State;
    ZibKx_StatusCode status = ZibKx_Good;
    if (state == ZIBKX_SECURECONNECTION_STATE_CONNECTED) {
        StoreState(c, ZIBKX_SECURECONNECTION_STATE_DISCONNECTING);
        UnlockState(c);
        status = SendClose(c);
        if (ZibKx_IsBad(status)) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO,
                        "ZibKx_SecureConnection_Disconnect: Could NOT close securechannel remotely, "
                        "disconnecting transport\n");
        }
        if (status == ZibKx_BadConnectionClosed || status == ZibKx_BadDisconnect) {
            /* The transport was closed already (under a writer that waited
             * for room, or lost): the disconnect is done all the same. */
            status = ZibKx_Good;
        }
        LockState(c);
        StoreState(c, ZIBKX_SECURECONNECTION_STATE_DISCONNECTED);
        UnlockState(c);
        ZibKx_Connection_Disconnect(c->Transport, false);
    } else if (state == ZIBKX_SECURECONNECTION_STATE_CONNECTING || state == ZIBKX_SECURECONNECTION_STATE_OPENING) {
        StoreState(c, ZIBKX_SECURECONNECTION_STATE_DISCONNECTED);
        UnlockState(c);
        ZibKx_Connection_Disconnect(c->Transport, false);
    } else {
        UnlockState(c);
        status = ZibKx_BadInvalidState;
    }
    UnlockSend(c);
    /* No answer is awaited any more. */
    CancelOpenRequests(c, ZibKx_BadDisconnect);
    if (notify) {
        NotifyOwner(c, ZibKx_ConnectionEvent_Disconnect, ZibKx_Good);
    } else {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO, "ZibKx_SecureConnection_Disconnect: Callback is NULL!\n");
    }
    return status;
}

/* Ends the worker, before the transport goes: it sends on it. A renewal
 * it sends may wait for room on a peer that stopped reading; the caller
 * side's BeginDisconnect ends that write. */
static void StopWorker(ZibKx_SecureConnection* c)
{
    if (c->Worker == NULL) {
        return;
    }
    if (c->CallerSide != NULL && !c->TransportGone) {
        c->CallerSide->BeginDisconnect(c->Transport);
    }
    LockState(c);
    c->WorkerStop = true;
    UnlockState(c);
    (void)P_CALLS->SemaphorePost(c->WorkerWake, 1);
    P_CALLS->ThreadDelete(&c->Worker); /* waits for its end */
}

static void SecureConnection_Delete(ZibKx_Connection** connection)
{
    if (connection == NULL) {
        return;
    }
    ZibKx_SecureConnection* c = StateOf(*connection);
    if (c == NULL) {
        return;
    }
    DeleteRenewTimer(c);
    StopWorker(c);
    LockState(c);
    c->TransportGone = true;
    UnlockState(c);
    /* The transport's thread ends here: no event comes after it. */
    ZibKx_Connection_Delete(&c->Transport);
    /* That thread may have made a renew timer after the first delete, on
     * an answer that it was handling meanwhile. */
    DeleteRenewTimer(c);
    ZibKx_Timer watchdog = c->Watchdog;
    c->Watchdog = NULL;
    if (watchdog != NULL) {
        P_CALLS->TimerDelete(&watchdog); /* fails what is pending with BadDisconnect */
    }
    /* What timed out once the worker was gone. */
    LockState(c);
    PendingRequest* expired = c->Expired;
    c->Expired = NULL;
    UnlockState(c);
    EndExpired(c, expired);
    CancelOpenRequests(c, ZibKx_BadOperationAbandoned);
    LockSend(c);
    LockState(c);
    c->Signature = 0;
    ZibKx_Key_Clear(&c->PrivateKey);
    ZibKx_String_Clear(&c->Url);
    ZibKx_String_Clear(&c->PolicyUri);
    ZibKx_ByteString_Clear(&c->OwnCertificate);
    ZibKx_ByteString_Clear(&c->ServerCertificate);
    ZibKx_ByteString_Clear(&c->ClientNonce);
    ZibKx_Stream_Delete(&c->KeptOutput); /* it belongs to the channel */
    ZibKx_Stream_Delete(&c->KeptInput);
    ZibKx_TcpSecureChannel_Delete(&c->Channel);
    ZibKx_SecureChannel_DeleteProvider(&c->Provider);
    UnlockState(c);
    UnlockSend(c);
    P_CALLS->MutexDelete(&c->StateMutex);
    P_CALLS->MutexDelete(&c->SendMutex);
    P_CALLS->SemaphoreDelete(&c->WorkerWake);
    P_CALLS->SemaphoreDelete(&c->ReaderLeft);
    ZibKx_Memory_Free(c);
    ZibKx_Memory_Free(*connection);
    *connection = NULL;
}

ZibKx_StatusCode ZibKx_SecureConnection_Create(ZibKx_Connection* transport, ZibKx_Encoder* encoder,
                                               ZibKx_Decoder* decoder, ZibKx_StringTable* namespaceUris,
                                               ZibKx_EncodeableTypeTable* types, ZibKx_Connection** connection)
{
    if (connection == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *connection = NULL;
    if (transport == NULL || encoder == NULL || decoder == NULL || namespaceUris == NULL || types == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_Connection* r = (ZibKx_Connection*)ZibKx_Memory_Alloc(sizeof(ZibKx_Connection));
    ZibKx_SecureConnection* c = (ZibKx_SecureConnection*)ZibKx_Memory_Alloc(sizeof(ZibKx_SecureConnection));
    if (r == NULL || c == NULL) {
        ZibKx_Memory_Free(r);
        ZibKx_Memory_Free(c);
        return ZibKx_BadOutOfMemory;
    }
    memset(r, 0, sizeof(*r));
    memset(c, 0, sizeof(*c));
    ZibKx_StatusCode status = P_CALLS->MutexCreate(&c->StateMutex);
    if (!ZibKx_IsBad(status)) status = P_CALLS->MutexCreate(&c->SendMutex);
    if (!ZibKx_IsBad(status)) status = P_CALLS->SemaphoreCreate(&c->WorkerWake, 0, 1);
    if (!ZibKx_IsBad(status)) status = P_CALLS->SemaphoreCreate(&c->ReaderLeft, 0, 1);
    if (!ZibKx_IsBad(status)) status = P_CALLS->ThreadCreate(&c->Worker);
    ZibKx_Boolean started = false;
    if (!ZibKx_IsBad(status)) {
        status = P_CALLS->ThreadStart(c->Worker, Worker, c);
        started = !ZibKx_IsBad(status);
    }
    if (!ZibKx_IsBad(status)) {
        status =
            P_CALLS->TimerCreate(&c->Watchdog, ZIBKX_SECURECONNECTION_WATCHDOG_LOOK, WatchdogTimer, WatchdogKill, c);
    }
    if (ZibKx_IsBad(status)) {
        if (started) {
            StopWorker(c);
        }
        P_CALLS->ThreadDelete(&c->Worker);
        if (c->ReaderLeft != NULL) P_CALLS->SemaphoreDelete(&c->ReaderLeft);
        if (c->WorkerWake != NULL) P_CALLS->SemaphoreDelete(&c->WorkerWake);
        if (c->SendMutex != NULL) P_CALLS->MutexDelete(&c->SendMutex);
        if (c->StateMutex != NULL) P_CALLS->MutexDelete(&c->StateMutex);
        ZibKx_Memory_Free(r);
        ZibKx_Memory_Free(c);
        return status;
    }
    c->Signature = ZIBKX_SECURECONNECTION_SIGNATURE;
    StoreState(c, ZIBKX_SECURECONNECTION_STATE_DISCONNECTED);
    c->RequestIdCounter = 1;
    c->Transport = transport;
    c->Encoder = encoder;
    c->Decoder = decoder;
    c->NamespaceUris = namespaceUris;
    c->Types = types;
    ZibKx_String_Initialize(&c->Url);
    ZibKx_String_Initialize(&c->PolicyUri);
    ZibKx_ByteString_Initialize(&c->OwnCertificate);
    ZibKx_ByteString_Initialize(&c->ServerCertificate);
    ZibKx_ByteString_Initialize(&c->ClientNonce);
    ZibKx_Key_Initialize(&c->PrivateKey);
    c->Record = r;
    r->Handle = c;
    r->Connect = SecureConnection_Connect;
    r->Disconnect = SecureConnection_Disconnect;
    r->BeginSendRequest = SecureConnection_BeginSendRequest;
    r->EndSendRequest = SecureConnection_EndSendRequest;
    r->AbortSendRequest = SecureConnection_AbortSendRequest;
    r->Delete = SecureConnection_Delete;
    *connection = r;
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_SecureConnection_GetInfo(ZibKx_Connection* connection, ZibKx_UInt32* state,
                                                ZibKx_UInt32* channelId, ZibKx_UInt32* tokenId,
                                                ZibKx_UInt32* pendingRequests)
{
    ZibKx_SecureConnection* c = StateOf(connection);
    if (c == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    LockState(c);
    if (state) *state = c->State;
    if (channelId) *channelId = c->Channel != NULL ? c->Channel->SecureChannelId : 0;
    if (tokenId) *tokenId = c->Channel != NULL ? c->Channel->Current.TokenId : 0;
    if (pendingRequests) {
        ZibKx_UInt32 n = 0;
        for (PendingRequest* r = c->Pending; r != NULL; r = r->Next) ++n;
        *pendingRequests = n;
    }
    UnlockState(c);
    return ZibKx_Good;
}
