/* The client channel and the wait of synchronous calls. */
#include "zibkx_channel.h"

#include <stdatomic.h>
#include <stdbool.h>
#include <string.h>

#include "zibkx_encoder.h"
#include "zibkx_platform.h"
#include "zibkx_proxystub.h"
#include "zibkx_secureconnection.h"
#include "zibkx_tcpconnection.h"
#include "zibkx_testpoints.h"
#include "zibkx_trace.h"
#include "zibkx_types_generated.h"
#include "zibkx_platformcalls.h"

#define ZIBKX_CHANNEL_SPARE_STATES 4

/* A secure connection (which deletes its transport with itself) and the
 * holds on it: one of the channel while it is the channel's connection, and
 * one of each call or disconnect that uses it. Whoever lets go of the last
 * hold deletes the connection, so a disconnect never frees a connection
 * under a call on another thread: that call ends with the disconnect's bad
 * status and lets go. Holds are taken under the channel's mutex (so that
 * the channel's own hold cannot go in between) and released without it.
 *
 * A call begun in a callback of its channel holds on the connection's own
 * thread (its socket thread, or the timer thread). Deleting the connection
 * there would wait for that very thread, so when such a hold is the last,
 * the link is parked in its channel (Next) instead, and deleted by the
 * channel's next connect, disconnect or delete, on an application's
 * thread. Only a thread that runs a callback of the link's own channel
 * parks it: a channel deleted in another channel's callback takes its
 * links, and their threads, with it. Serial names the link among the
 * channel's links, unlike its address, which a later link may take.
 *
 * State tells a call, as it takes its hold, what the link is to its
 * channel's application (guarded by the channel's Mutex): LINK_CONNECTING
 * from a connect until its answer, LINK_UP once that answer was good,
 * LINK_DOWN from a failed connect, the begin of a disconnect or the news of
 * a loss until the next connect. A call that finds the link down is refused
 * (BadServerNotConnected) and never goes out; one that found it up and then
 * fails because the connection went away meanwhile ends with BadDisconnect,
 * whichever layer noticed first and however its status read. */
#define LINK_CONNECTING 0u
#define LINK_UP         1u
#define LINK_DOWN       2u

typedef struct _ChannelLink {
    ZibKx_Connection* Secure;
    atomic_uint Holds;
    ZibKx_Channel* Channel;
    ZibKx_UInt32 Serial;
    ZibKx_UInt32 State;
    struct _ChannelLink* Next; /* parked links, guarded by the channel's Mutex */
} ChannelLink;

/* The channels whose application callbacks run on this thread, innermost
 * first. The thread is then one of those channels' connection threads (a
 * socket thread, or the timer thread), where deleting their connections
 * would wait for itself or end a timer under its own callback; another
 * channel's connection may be deleted there. */
typedef struct _CallbackFrame {
    const struct _ZibKx_Channel* Channel;
    struct _CallbackFrame* Outer;
} CallbackFrame;
static _Thread_local CallbackFrame* t_callbacks = NULL;

static ZibKx_Boolean InCallbackOf(const struct _ZibKx_Channel* c)
{
    for (const CallbackFrame* f = t_callbacks; f != NULL; f = f->Outer) {
        if (f->Channel == c) {
            return true;
        }
    }
    return false;
}

/* Calls an application's connection-state callback of `c` on this thread,
 * which runs a callback of `c` for as long. */
static ZibKx_StatusCode CallStateCallback(ZibKx_Channel* c, ZibKx_Channel_PfnConnectionStateChanged callback,
                                          void* callbackData, ZibKx_Channel_Event event, ZibKx_StatusCode status)
{
    CallbackFrame frame = {c, t_callbacks};
    t_callbacks = &frame;
    ZibKx_StatusCode result = callback(c, callbackData, event, status);
    t_callbacks = frame.Outer;
    return result;
}

struct _ZibKx_Channel {
    ZibKx_String Url;
    ZibKx_UInt32 ConnectTimeout;
    ZibKx_Connection* TransportConnection;
    ChannelLink* SecureConnection; /* guarded by Mutex */
    ZibKx_Encoder* Encoder;
    ZibKx_Decoder* Decoder;
    ZibKx_Mutex Mutex;
    ZibKx_Channel_PfnConnectionStateChanged Callback;
    void* CallbackData;
    /* Guarded by Mutex: Callback is a connect's, not yet answered. A
     * disconnect that comes first answers it, so that a connect waiting
     * on a silent server ends with the disconnect. */
    ZibKx_Boolean ConnectPending;
    /* Synchronous disconnects take turns: they share the one callback slot.
     * One that waited for another on the same link returns its result,
     * kept with the link's serial. */
    ZibKx_Mutex DisconnectMutex;
    ZibKx_UInt32 LinkSerials;            /* guarded by Mutex: the last serial given */
    ZibKx_UInt32 DisconnectedSerial;     /* guarded by Mutex: 0 for none */
    ZibKx_StatusCode DisconnectedStatus; /* guarded by Mutex */
    ChannelLink* Parked;                 /* guarded by Mutex */
    /* Completions of finished synchronous calls, kept for the next ones so
     * that a call does not create and destroy a semaphore. Each slot is
     * taken and filled with one atomic exchange: a state taken is its
     * caller's alone, and acquire on taking pairs with release on giving
     * back, so the next caller sees the state as the last one left it. */
    _Atomic(ZibKx_AsyncCallState*) SpareStates[ZIBKX_CHANNEL_SPARE_STATES];
    /* Guarded by Mutex: the keep mode each connect gives the connection, and
     * the owner's report of kept bytes and its bound (UnsentReport relays it). */
    ZibKx_Boolean KeepUnsent;
    ZibKx_UInt32 UnsentBound;
    ZibKx_Channel_PfnUnsentDrained UnsentDrained;
    void* UnsentDrainedData;
};

static void Lock(ZibKx_Channel* c)
{
    P_CALLS->MutexLock(c->Mutex);
}
static void Unlock(ZibKx_Channel* c)
{
    P_CALLS->MutexUnlock(c->Mutex);
}

/* Takes a hold on the channel's link (null: none); *state (may be null)
 * gets the link's State as the hold was taken. */
static ChannelLink* HoldLink(ZibKx_Channel* c, ZibKx_UInt32* state)
{
    Lock(c);
    ChannelLink* link = c->SecureConnection;
    if (link != NULL) {
        atomic_fetch_add_explicit(&link->Holds, 1u, memory_order_relaxed);
        if (state != NULL) {
            *state = link->State;
        }
    }
    Unlock(c);
    return link;
}

static void DeleteLink(ChannelLink* l)
{
    /* The secure connection deletes its transport with itself. */
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_Channel_Clear: deleting secure connection\n");
    ZibKx_Connection_Delete(&l->Secure);
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_Channel_Clear: secure connection deleted\n");
    ZibKx_Memory_Free(l);
}

static void ReleaseLink(ChannelLink** link)
{
    ChannelLink* l = *link;
    *link = NULL;
    if (l != NULL && atomic_fetch_sub_explicit(&l->Holds, 1u, memory_order_acq_rel) == 1u) {
        if (InCallbackOf(l->Channel)) {
            ZibKx_Channel* c = l->Channel;
            Lock(c);
            l->Next = c->Parked;
            c->Parked = l;
            Unlock(c);
            ZibKx_TestPoint_Reach(ZibKx_TestPoint_LinkParked, c);
        } else {
            DeleteLink(l);
        }
    }
}

/* Deletes the links that were let go of on their connections' threads;
 * nothing on such a thread. */
static void DeleteParkedLinks(ZibKx_Channel* c)
{
    if (InCallbackOf(c)) {
        return;
    }
    Lock(c);
    ChannelLink* parked = c->Parked;
    c->Parked = NULL;
    Unlock(c);
    while (parked != NULL) {
        ChannelLink* next = parked->Next;
        ZibKx_TestPoint_Reach(ZibKx_TestPoint_ParkedLinkDeleted, c);
        DeleteLink(parked);
        parked = next;
    }
}

/* Takes a hold on the channel's link (null: none), and gives its transport. */
static ChannelLink* HoldTransport(ZibKx_Channel* c, ZibKx_Connection** transport)
{
    Lock(c);
    ChannelLink* link = c->SecureConnection;
    *transport = c->TransportConnection;
    if (link != NULL) {
        atomic_fetch_add_explicit(&link->Holds, 1u, memory_order_relaxed);
    }
    Unlock(c);
    return link;
}

/* Takes `link` (any link when null) from the channel and lets go of the
 * channel's hold on it. */
static void DropLink(ZibKx_Channel* c, ChannelLink* link)
{
    Lock(c);
    ChannelLink* dropped = c->SecureConnection;
    if (dropped != NULL && (link == NULL || dropped == link)) {
        c->SecureConnection = NULL;
        c->TransportConnection = NULL;
    } else {
        dropped = NULL;
    }
    Unlock(c);
    ReleaseLink(&dropped);
}

/* ------------------------------------------------------------------------ */
/* async call state                                                         */
/* ------------------------------------------------------------------------ */

/* The status of a state is the one field that the completing thread and
 * the waiting thread both touch while the call is under way: it is read and
 * written with atomic operations, and everything the completion stores
 * before it (the response) is published by its store. Both are sequentially
 * consistent, as the semaphore's take and post are: a completion's post may
 * be refused because another post (a hand-over of the reading) left a count
 * already, and the waiter that takes that count must then find the status. */
static ZibKx_StatusCode StatusOf(const ZibKx_AsyncCallState* state)
{
    return __atomic_load_n(&state->Status, __ATOMIC_SEQ_CST);
}

static void SetStatus(ZibKx_AsyncCallState* state, ZibKx_StatusCode status)
{
    __atomic_store_n(&state->Status, status, __ATOMIC_SEQ_CST);
}

ZibKx_StatusCode ZibKx_AsyncCallState_Create(ZibKx_Channel* channel, ZibKx_Int32 word, void* value,
                                             ZibKx_AsyncCallState** state)
{
    if (state == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *state = NULL;
    ZibKx_AsyncCallState* s = (ZibKx_AsyncCallState*)ZibKx_Memory_Alloc(sizeof(ZibKx_AsyncCallState));
    if (s == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    memset(s, 0, sizeof(*s));
    s->Channel = channel;
    s->Word = word;
    s->Value = value;
    s->Status = ZibKx_BadWaitingForResponse;
    ZibKx_StatusCode status = P_CALLS->SemaphoreCreate((ZibKx_Semaphore*)&s->Semaphore, 0, 1);
    if (ZibKx_IsBad(status)) {
        ZibKx_Memory_Free(s);
        return status;
    }
    *state = s;
    return ZibKx_Good;
}

void ZibKx_AsyncCallState_Delete(ZibKx_AsyncCallState** state)
{
    if (state == NULL || *state == NULL) {
        return;
    }
    ZibKx_AsyncCallState* s = *state;
    P_CALLS->SemaphoreDelete((ZibKx_Semaphore*)&s->Semaphore);
    ZibKx_Memory_Free(s);
    *state = NULL;
}

/* The status is stored before the semaphore is posted: the post is the
 * signaller's last touch of the state, and the woken waiter finds the
 * status. A state is signalled once. */
ZibKx_StatusCode ZibKx_AsyncCallState_SignalCompletion(ZibKx_AsyncCallState* state, ZibKx_StatusCode status)
{
    if (state == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    SetStatus(state, status);
    if (P_CALLS->SemaphorePost(state->Semaphore, 1) == ZibKx_BadSemaphoreOverflow) {
        ZibKx_TestPoint_Reach(ZibKx_TestPoint_CompletionPostRefused, state);
    }
    return ZibKx_Good;
}

/* The waiter consumes the post before it reads the status, so that it never
 * returns (and frees the state) while the signaller still posts. A wait
 * that runs out marks the state abandoned, unless the signal came first:
 * the two meet in one compare-and-swap of the status. */
ZibKx_StatusCode ZibKx_AsyncCallState_WaitForCompletion(ZibKx_AsyncCallState* state, ZibKx_UInt32 timeout)
{
    if (state == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* The caller sleeps at once: a look for the answer before it sleeps
     * would take the core that the answer needs. */
    ZibKx_StatusCode waited = timeout != 0 ? P_CALLS->SemaphoreTimedWait(state->Semaphore, timeout)
                                           : P_CALLS->SemaphoreWait(state->Semaphore);
    if (ZibKx_IsBad(waited)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR,
                    "ZibKx_AsyncCallState_WaitForCompletion: ZIBKX_P_SEMAPHORE_TIMEDWAIT returned error 0x%08X!\n",
                    waited);
        return waited;
    }
    if (waited == ZibKx_GoodNonCriticalTimeout) {
        ZibKx_StatusCode waiting = ZibKx_BadWaitingForResponse;
        if (__atomic_compare_exchange_n(&state->Status, &waiting, ZibKx_BadOperationAbandoned, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST)) {
            return ZibKx_BadTimeout;
        }
        /* Signalled just as the wait ran out: its post is on its way. */
        P_CALLS->SemaphoreWait(state->Semaphore);
    }
    return StatusOf(state);
}

/* ------------------------------------------------------------------------ */
/* channel                                                                  */
/* ------------------------------------------------------------------------ */

static void Clear(ZibKx_Channel* c)
{
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_Channel_Clear: waiting for channel access\n");
    DropLink(c, NULL);
    DeleteParkedLinks(c);
    ZibKx_Encoder_Delete(&c->Encoder);
    ZibKx_Encoder_Delete(&c->Decoder);
    for (ZibKx_UInt32 i = 0; i < ZIBKX_CHANNEL_SPARE_STATES; ++i) {
        ZibKx_AsyncCallState* spare = atomic_exchange_explicit(&c->SpareStates[i], NULL, memory_order_acquire);
        ZibKx_AsyncCallState_Delete(&spare);
    }
    ZibKx_String_Clear(&c->Url);
    if (c->DisconnectMutex != NULL) {
        P_CALLS->MutexDelete(&c->DisconnectMutex);
    }
    P_CALLS->MutexDelete(&c->Mutex);
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_Channel_Clear: done\n");
}

ZibKx_StatusCode ZibKx_Channel_Create(ZibKx_Channel** channel, ZibKx_UInt32 serializerType)
{
    if (channel == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *channel = NULL;
    if (serializerType != ZIBKX_CHANNEL_SERIALIZER_BINARY) {
        return ZibKx_BadNotSupported;
    }
    ZibKx_Channel* c = (ZibKx_Channel*)ZibKx_Memory_Alloc(sizeof(ZibKx_Channel));
    if (c == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    memset(c, 0, sizeof(*c));
    ZibKx_String_Initialize(&c->Url);
    ZibKx_StatusCode status = P_CALLS->MutexCreate(&c->Mutex);
    if (!ZibKx_IsBad(status)) status = P_CALLS->MutexCreate(&c->DisconnectMutex);
    if (!ZibKx_IsBad(status)) status = ZibKx_BinaryEncoder_Create(&c->Encoder);
    if (!ZibKx_IsBad(status)) status = ZibKx_BinaryDecoder_Create(&c->Decoder);
    if (ZibKx_IsBad(status)) {
        if (c->Mutex != NULL) {
            Clear(c);
        }
        ZibKx_Memory_Free(c);
        return status;
    }
    ZibKx_ProxyStub_RegisterChannel();
    *channel = c;
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_Channel_Delete(ZibKx_Channel** channel)
{
    if (channel == NULL || *channel == NULL) {
        return ZibKx_Good;
    }
    ZibKx_Channel* c = *channel;
    if (InCallbackOf(c)) {
        /* This thread runs inside the channel: its connection could not
         * be ended from here, and the channel would be freed under the
         * code that called the callback and goes on using it. */
        return ZibKx_BadInvalidState;
    }
    *channel = NULL;
    Clear(c);
    ZibKx_Memory_Free(c);
    ZibKx_ProxyStub_DeRegisterChannel();
    return ZibKx_Good;
}

/* Events of the secure connection: Connect, Disconnect and UnexpectedError
 * go to the one-shot callback. */
static ZibKx_StatusCode OnNotify(ZibKx_Connection* connection, void* data, ZibKx_ConnectionEvent event,
                                 ZibKx_Stream** stream, ZibKx_StatusCode status)
{
    (void)stream;
    ZibKx_Channel* c = (ZibKx_Channel*)data;
    ZibKx_Channel_Event channelEvent;
    switch (event) {
    case ZibKx_ConnectionEvent_Connect:
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_Channel_OnNotify: Underlying connection raised connect event with status 0x%08X!\n", status);
        if (!ZibKx_IsNotGood(status)) {
            status = ZibKx_Good;
        }
        channelEvent = ZibKx_Channel_Event_Connected;
        break;
    case ZibKx_ConnectionEvent_Disconnect:
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_Channel_OnNotify: Underlying connection raised disconnect event!\n");
        channelEvent = ZibKx_Channel_Event_Disconnected;
        break;
    case ZibKx_ConnectionEvent_UnexpectedError:
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR,
                    "ZibKx_Channel_OnNotify: Underlying connection raised unexpected error event!\n");
        channelEvent = ZibKx_Channel_Event_Disconnected;
        break;
    default:
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR,
                    "ZibKx_Channel_OnNotify: Underlying connection raised unspecified event!\n");
        return ZibKx_Good;
    }
    Lock(c);
    if (event == ZibKx_ConnectionEvent_Connect && !c->ConnectPending) {
        /* A disconnect answered the connect already; the callback now
         * waits for the disconnect's end. */
        Unlock(c);
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_Channel_OnNotify: Connect given up before it completed!\n");
        return ZibKx_Good;
    }
    c->ConnectPending = false;
    if (c->SecureConnection != NULL && c->SecureConnection->Secure == connection) {
        c->SecureConnection->State =
            event == ZibKx_ConnectionEvent_Connect && status == ZibKx_Good ? LINK_UP : LINK_DOWN;
    }
    ZibKx_Channel_PfnConnectionStateChanged callback = c->Callback;
    void* callbackData = c->CallbackData;
    c->Callback = NULL;
    c->CallbackData = NULL;
    ZibKx_StatusCode result = ZibKx_Good;
    if (callback != NULL) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_Channel_OnNotify: Notifying application!\n");
        result = CallStateCallback(c, callback, callbackData, channelEvent, status);
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_Channel_OnNotify: Notifying application done!\n");
    } else {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_Channel_OnNotify: Can not notify application!\n");
    }
    Unlock(c);
    return result;
}

/* A connect after BeginDisconnect or a loss reuses the channel's
 * connection, whose socket thread may still be telling the news of the
 * last socket (its loss, which came with the disconnect, say): the connect
 * waits until it has, so that the news neither ends the new connect nor
 * answers its callback. Not in a callback of the channel: the news may be
 * on its way to the channel's mutex, which that callback's caller holds;
 * there the transport's own check is all (it tells nothing of the last
 * socket once the new connect has begun). */
static void AwaitLastNews(ZibKx_Channel* c)
{
    if (InCallbackOf(c)) {
        return;
    }
    Lock(c);
    ZibKx_Connection* transport = c->TransportConnection;
    ChannelLink* link = c->SecureConnection;
    if (link != NULL) {
        /* Held, so that its transport lives while this thread waits. */
        atomic_fetch_add_explicit(&link->Holds, 1u, memory_order_relaxed);
    }
    Unlock(c);
    if (link != NULL) {
        ZibKx_TcpConnection_AwaitEvents(transport);
        ReleaseLink(&link);
    }
}

/* Relays the connection's report of kept bytes to the owner's callback, as
 * a callback of the channel. */
static void UnsentReport(void* data, ZibKx_UInt32 unsent)
{
    ZibKx_Channel* c = (ZibKx_Channel*)data;
    Lock(c);
    ZibKx_Channel_PfnUnsentDrained callback = c->UnsentDrained;
    void* callbackData = c->UnsentDrainedData;
    Unlock(c);
    if (callback != NULL) {
        CallbackFrame frame = {c, t_callbacks};
        t_callbacks = &frame;
        callback(c, callbackData, unsent);
        t_callbacks = frame.Outer;
    }
}

static ZibKx_Boolean HasBytes(const ZibKx_ByteString* b)
{
    return b != NULL && b->Length > 0 && b->Data != NULL;
}

ZibKx_StatusCode ZibKx_Channel_BeginConnect(ZibKx_Channel* c, const ZibKx_CharA* url,
                                            const ZibKx_ByteString* clientCertificate,
                                            const ZibKx_ByteString* clientPrivateKey,
                                            const ZibKx_ByteString* serverCertificate, ZibKx_PKIConfig* pkiConfig,
                                            const ZibKx_String* securityPolicyUri, ZibKx_UInt32 requestedLifetime,
                                            ZibKx_UInt32 securityMode, void* unused, ZibKx_UInt32 timeout,
                                            ZibKx_Channel_PfnConnectionStateChanged callback, void* callbackData)
{
    (void)unused;
    if (c == NULL || url == NULL || callback == NULL || timeout == 0) {
        return ZibKx_BadInvalidArgument;
    }
    if (securityMode != 1 &&
        (!HasBytes(clientCertificate) || !HasBytes(clientPrivateKey) || !HasBytes(serverCertificate))) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR,
                    "ZibKx_Channel_BeginConnect: Cannot create secure channel without certificates!\n");
        return ZibKx_BadInvalidArgument;
    }
    DeleteParkedLinks(c);
    AwaitLastNews(c);
    Lock(c);
    if (c->ConnectPending) {
        /* One connect at a time: its callback stays the one answered. */
        Unlock(c);
        return ZibKx_BadInvalidState;
    }
    ZibKx_String_Clear(&c->Url);
    ZibKx_StatusCode status = ZibKx_String_CopyFromCString(&c->Url, url);
    c->ConnectTimeout = timeout;
    if (!ZibKx_IsBad(status)) {
        if (c->SecureConnection != NULL) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_Channel_BeginConnect: secure connection exists!\n");
            c->SecureConnection->State = LINK_CONNECTING;
        } else if (P_CALLS->StrniCmp(url, "zib.tcp:", 8) != 0) {
            status = ZibKx_BadNotSupported;
        } else {
            ChannelLink* link = (ChannelLink*)ZibKx_Memory_Alloc(sizeof(ChannelLink));
            status = link != NULL ? ZibKx_TcpConnection_Create(&c->TransportConnection) : ZibKx_BadOutOfMemory;
            if (!ZibKx_IsBad(status)) {
                link->Secure = NULL;
                atomic_init(&link->Holds, 1u);
                link->Channel = c;
                link->Serial = ++c->LinkSerials;
                link->State = LINK_CONNECTING;
                link->Next = NULL;
                status = ZibKx_SecureConnection_Create(c->TransportConnection, c->Encoder, c->Decoder,
                                                       &ZibKx_ProxyStub_g_NamespaceUris,
                                                       &ZibKx_ProxyStub_g_EncodeableTypes, &link->Secure);
                if (ZibKx_IsBad(status)) {
                    ZibKx_Connection_Delete(&c->TransportConnection);
                } else {
                    /* Its waiting callers read it themselves. */
                    ZibKx_SecureConnection_SetCallerSide(link->Secure, &ZibKx_TcpConnection_CallerSide);
                }
            }
            if (ZibKx_IsBad(status)) {
                ZibKx_Memory_Free(link);
            } else {
                c->SecureConnection = link;
            }
        }
    }
    if (ZibKx_IsBad(status)) {
        Unlock(c);
        return status;
    }
    c->Callback = callback;
    c->CallbackData = callbackData;
    c->ConnectPending = true;
    /* Disconnected (else the connect would not start): it takes the mode. */
    (void)ZibKx_TcpConnection_SetKeepUnsent(c->TransportConnection, c->KeepUnsent);
    (void)ZibKx_TcpConnection_SetUnsentReport(c->TransportConnection, c->UnsentBound, UnsentReport, c);
    ZibKx_ClientSecurityConfig config;
    memset(&config, 0, sizeof(config));
    ZibKx_ByteString none = {-1, NULL};
    config.ClientCertificate = clientCertificate != NULL ? *clientCertificate : none;
    config.ClientPrivateKey = clientPrivateKey != NULL ? *clientPrivateKey : none;
    config.ServerCertificate = serverCertificate != NULL ? *serverCertificate : none;
    config.PkiConfig = pkiConfig;
    ZibKx_String_Initialize(&config.SecurityPolicyUri);
    if (securityPolicyUri != NULL) {
        config.SecurityPolicyUri = *securityPolicyUri; /* read during Connect only */
    }
    config.RequestedLifetime = requestedLifetime;
    config.SecurityMode = securityMode;
    /* Held: a disconnect on another thread may take it from the channel. */
    ChannelLink* link = HoldLink(c, NULL);
    ZibKx_String urlCopy = c->Url;
    Unlock(c);
    status = ZibKx_Connection_Connect(link->Secure, &urlCopy, &config, timeout, OnNotify, c);
    if (ZibKx_IsBad(status)) {
        /* A connect that did not start calls nobody back: no later
         * disconnect may answer it either. */
        Lock(c);
        if (c->ConnectPending && c->Callback == callback && c->CallbackData == callbackData) {
            c->ConnectPending = false;
            c->Callback = NULL;
            c->CallbackData = NULL;
        }
        Unlock(c);
    }
    ReleaseLink(&link);
    return status;
}

static ZibKx_StatusCode InternalConnectComplete(ZibKx_Channel* channel, void* data, ZibKx_Channel_Event event,
                                                ZibKx_StatusCode status)
{
    (void)channel;
    (void)event;
    return ZibKx_AsyncCallState_SignalCompletion((ZibKx_AsyncCallState*)data, status);
}

ZibKx_StatusCode ZibKx_Channel_Connect(ZibKx_Channel* c, const ZibKx_CharA* url,
                                       ZibKx_Channel_PfnConnectionStateChanged callback, void* callbackData,
                                       const ZibKx_ByteString* clientCertificate,
                                       const ZibKx_ByteString* clientPrivateKey,
                                       const ZibKx_ByteString* serverCertificate, ZibKx_PKIConfig* pkiConfig,
                                       const ZibKx_String* securityPolicyUri, ZibKx_UInt32 requestedLifetime,
                                       ZibKx_UInt32 securityMode, void* unused, ZibKx_UInt32 timeout)
{
    if (c == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_AsyncCallState* state = NULL;
    ZibKx_StatusCode status = ZibKx_AsyncCallState_Create(c, 0, NULL, &state);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    status = ZibKx_Channel_BeginConnect(c, url, clientCertificate, clientPrivateKey, serverCertificate, pkiConfig,
                                        securityPolicyUri, requestedLifetime, securityMode, unused, timeout,
                                        InternalConnectComplete, state);
    if (ZibKx_IsBad(status)) {
        /* Refused (another connect is under way, say) or not started: the
         * channel's callback, whoever's it is, stays as it was. */
        ZibKx_AsyncCallState_Delete(&state);
        return status;
    }
    status = ZibKx_AsyncCallState_WaitForCompletion(state, timeout);
    if (ZibKx_IsBad(status)) {
        /* A failed or timed-out connect leaves no connection behind, so
         * the next connect starts afresh. The disconnect answers the
         * connect's callback if nothing did, while the state lives. */
        ZibKx_Channel_Disconnect(c);
    }
    Lock(c);
    if (c->Callback == InternalConnectComplete && c->CallbackData == state) {
        c->Callback = NULL;
        c->CallbackData = NULL;
        c->ConnectPending = false;
    }
    if (callback != NULL && !c->ConnectPending) {
        /* Unless a connect begun meanwhile has its own callback waiting. */
        c->Callback = callback;
        c->CallbackData = callbackData;
    }
    Unlock(c);
    ZibKx_AsyncCallState_Delete(&state);
    return status;
}

/* Disconnects `link` with the channel's callback set to `callback`. */
static ZibKx_StatusCode BeginDisconnect(ZibKx_Channel* c, ChannelLink* link,
                                        ZibKx_Channel_PfnConnectionStateChanged callback, void* callbackData)
{
    Lock(c);
    ZibKx_Channel_PfnConnectionStateChanged connecting = c->ConnectPending ? c->Callback : NULL;
    void* connectingData = c->CallbackData;
    c->ConnectPending = false;
    c->Callback = callback;
    c->CallbackData = callbackData;
    link->State = LINK_DOWN; /* calls from now on are refused */
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_Channel_BeginDisconnect: Beginning to disconnect!\n");
    if (connecting != NULL) {
        /* The connect under way ends here; its own answer is dropped. */
        (void)CallStateCallback(c, connecting, connectingData, ZibKx_Channel_Event_Disconnected, ZibKx_BadDisconnect);
    }
    Unlock(c);
    return ZibKx_Connection_Disconnect(link->Secure, true);
}

ZibKx_StatusCode ZibKx_Channel_BeginDisconnect(ZibKx_Channel* c, ZibKx_Channel_PfnConnectionStateChanged callback,
                                               void* callbackData)
{
    if (c == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (InCallbackOf(c)) {
        return ZibKx_BadInvalidState;
    }
    ChannelLink* link = HoldLink(c, NULL);
    if (link == NULL) {
        return ZibKx_BadServerNotConnected;
    }
    ZibKx_StatusCode status = BeginDisconnect(c, link, callback, callbackData);
    ReleaseLink(&link);
    return status;
}

static ZibKx_StatusCode InternalDisconnectComplete(ZibKx_Channel* c, void* data, ZibKx_Channel_Event event,
                                                   ZibKx_StatusCode status)
{
    (void)event;
    (void)c;
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_Channel_InternalDisconnectComplete called!\n");
    return ZibKx_AsyncCallState_SignalCompletion((ZibKx_AsyncCallState*)data, status);
}

ZibKx_StatusCode ZibKx_Channel_Disconnect(ZibKx_Channel* c)
{
    if (c == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (InCallbackOf(c)) {
        return ZibKx_BadInvalidState;
    }
    DeleteParkedLinks(c);
    ChannelLink* link = HoldLink(c, NULL);
    if (link == NULL) {
        return ZibKx_BadServerNotConnected;
    }
    P_CALLS->MutexLock(c->DisconnectMutex);
    Lock(c);
    ZibKx_Boolean current = c->SecureConnection == link;
    ZibKx_StatusCode status = c->DisconnectedSerial == link->Serial ? c->DisconnectedStatus : ZibKx_Good;
    Unlock(c);
    if (!current) {
        /* Another disconnect (or a connect that failed) let go of it. */
        P_CALLS->MutexUnlock(c->DisconnectMutex);
        ReleaseLink(&link);
        return status;
    }
    ZibKx_AsyncCallState* state = NULL;
    status = ZibKx_AsyncCallState_Create(c, 0, NULL, &state);
    if (ZibKx_IsBad(status)) {
        P_CALLS->MutexUnlock(c->DisconnectMutex);
        ReleaseLink(&link);
        return status;
    }
    status = BeginDisconnect(c, link, InternalDisconnectComplete, state);
    ZibKx_StatusCode waited = ZibKx_AsyncCallState_WaitForCompletion(state, 0xFFFFFFFFu);
    if (!ZibKx_IsBad(status)) {
        status = waited;
    }
    if (status == ZibKx_BadInvalidState) {
        status = ZibKx_Good;
    }
    Lock(c);
    c->DisconnectedSerial = link->Serial;
    c->DisconnectedStatus = status;
    Unlock(c);
    /* The connection goes with the last hold: here, or in the last call
     * that still uses it (which the disconnect has ended). */
    DropLink(c, link);
    P_CALLS->MutexUnlock(c->DisconnectMutex);
    ReleaseLink(&link);
    ZibKx_AsyncCallState_Delete(&state);
    return status;
}

/* The completion of a request, on the socket thread or the timer thread. */
static ZibKx_StatusCode ResponseAvailable(ZibKx_Connection* connection, void* data, ZibKx_StatusCode status,
                                          ZibKx_Stream** stream)
{
    /* The request ends once: the state is this thread's until it is
     * signalled (or, with a callback, deleted here). */
    ZibKx_AsyncCallState* state = (ZibKx_AsyncCallState*)data;
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_Channel_ResponseAvailable: Operation Status 0x%X\n", status);
    void* response = NULL;
    ZibKx_EncodeableType* type = NULL;
    if (ZibKx_IsBad(status)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "ZibKx_Channel_ResponseAvailable: Request failed! (0x%08X)\n", status);
    } else if (stream != NULL && *stream != NULL) {
        status = ZibKx_SecureConnection_DecodeMessage(connection, *stream, &type, &response, NULL);
        /* Decoded: the message's chunks are needed no more. They go now, not
         * when the connection reuses the stream for its next message, so
         * that neither a callback that takes long nor a connection idle
         * after an answer holds the answer twice. */
        ZibKx_Buffer chunks;
        memset(&chunks, 0, sizeof(chunks));
        if (ZibKx_IsGood(ZibKx_Stream_DetachBuffer(*stream, &chunks))) {
            ZibKx_Buffer_Clear(&chunks);
        }
        if (ZibKx_IsBad(status)) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "ZibKx_Channel_ResponseAvailable: Decoding failed! (0x%08X)\n",
                        status);
            if (response != NULL && type != NULL) {
                ZibKx_EncodeableObject_Delete(type, &response);
            }
            response = NULL;
            type = NULL;
        } else if (type != NULL) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO, "ZibKx_Channel_ResponseAvailable: %s\n", type->TypeName);
        }
    } else {
        /* Good without a response is no answer. */
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "ZibKx_Channel_ResponseAvailable: Empty or unknown response! (0x%08X)\n",
                    status);
        status = ZibKx_BadUnknownResponse;
    }
    if (state->Callback != NULL) {
        state->Status = status;
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_Channel_ResponseAvailable: Calling Application Callback!\n");
        CallbackFrame frame = {state->Channel, t_callbacks};
        t_callbacks = &frame;
        state->Callback(state->Channel, response, type, state->CallbackData, status);
        t_callbacks = frame.Outer;
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_Channel_ResponseAvailable: Calling Application Callback Done!\n");
        ZibKx_AsyncCallState_Delete(&state);
        return ZibKx_Good;
    }
    state->ResponseData = response;
    state->ResponseType = type;
    /* The waiter may free the state as soon as it is signalled. */
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_Channel_ResponseAvailable: Signalling Response!\n");
    ZibKx_AsyncCallState_SignalCompletion(state, status);
    return ZibKx_Good;
}

/* Hands a waiting synchronous caller the reading of its connection: its
 * wait ends without an answer. */
static void HandReading(void* data)
{
    P_CALLS->SemaphorePost(((ZibKx_AsyncCallState*)data)->Semaphore, 1);
}

/* Writes and sends the request on the held `link`, whose State was
 * `linkState` as the hold was taken; `state` gets its completion. With
 * `requestId`, the caller waits for it (and *requestId gets its id, *reads
 * whether it reads at once). */
static ZibKx_StatusCode Send(ZibKx_Channel* c, ChannelLink* link, ZibKx_UInt32 linkState, void* request,
                             ZibKx_EncodeableType* requestType, ZibKx_AsyncCallState* state, ZibKx_UInt32* requestId,
                             ZibKx_Boolean* reads)
{
    if (link == NULL || linkState == LINK_DOWN) {
        return ZibKx_BadServerNotConnected;
    }
    ZibKx_Connection* secure = link->Secure;
    ZibKx_UInt32 timeout = ((ZibKx_RequestHeader*)request)->TimeoutHint;
    ZibKx_Stream* stream = NULL;
    ZibKx_StatusCode status = ZibKx_Connection_BeginSendRequest(secure, &stream);
    if (status == ZibKx_BadInvalidState) {
        /* Not connected: any more, when it was up as the call began (a
         * disconnect or a loss took the send lock first); else not yet. */
        return linkState == LINK_UP ? ZibKx_BadDisconnect : ZibKx_BadServerNotConnected;
    }
    if (!ZibKx_IsBad(status)) {
        ZibKx_MessageContext context;
        ZibKx_MessageContext_Initialize(&context);
        context.NamespaceUris = &ZibKx_ProxyStub_g_NamespaceUris;
        context.KnownTypes = &ZibKx_ProxyStub_g_EncodeableTypes;
        ZibKx_Encoder* handle = NULL;
        status = c->Encoder->Open(c->Encoder, stream, &context, &handle);
        if (!ZibKx_IsBad(status)) {
            status = handle->WriteMessage(handle, request, requestType);
            c->Encoder->Close(c->Encoder, &handle);
        }
        if (!ZibKx_IsBad(status)) {
            status = requestId != NULL
                         ? ZibKx_SecureConnection_EndSendAwaitedRequest(secure, &stream, timeout, ResponseAvailable,
                                                                        state, HandReading, requestId, reads)
                         : ZibKx_Connection_EndSendRequest(secure, &stream, timeout, ResponseAvailable, state);
        }
        if (ZibKx_IsBad(status)) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR, "ZibKx_Channel_BeginInvokeService: failed with 0x%08X!\n", status);
            ZibKx_Connection_AbortSendRequest(secure, status, NULL, &stream);
        }
    }
    /* The transport found its socket closed or lost under the call (a
     * disconnect that ended the write before, say): to the caller, the
     * connection went away meanwhile. */
    return status == ZibKx_BadConnectionClosed ? ZibKx_BadDisconnect : status;
}

ZibKx_StatusCode ZibKx_Channel_BeginInvokeService(ZibKx_Channel* c, const ZibKx_CharA* serviceName, void* request,
                                                  ZibKx_EncodeableType* requestType,
                                                  ZibKx_Channel_PfnRequestComplete callback, void* callbackData)
{
    (void)serviceName;
    if (c == NULL || request == NULL || requestType == NULL || callback == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO, "ZibKx_Channel_BeginInvokeService: called for %s!\n", requestType->TypeName);
    ZibKx_AsyncCallState* state = NULL;
    ZibKx_StatusCode status = ZibKx_AsyncCallState_Create(c, 0, NULL, &state);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    state->Callback = callback;
    state->CallbackData = callbackData;
    /* Held while sending only: the completion runs on the connection's
     * threads, which a disconnect ends with BadDisconnect. */
    ZibKx_UInt32 linkState = LINK_DOWN;
    ChannelLink* link = HoldLink(c, &linkState);
    ZibKx_TestPoint_Reach(ZibKx_TestPoint_CallHeld, c);
    status = Send(c, link, linkState, request, requestType, state, NULL, NULL);
    ReleaseLink(&link);
    if (ZibKx_IsBad(status)) {
        ZibKx_AsyncCallState_Delete(&state);
    }
    return status;
}

static ZibKx_Boolean Answered(void* data)
{
    return StatusOf((ZibKx_AsyncCallState*)data) != ZibKx_BadWaitingForResponse;
}

/* A completion for a synchronous call: a spare one when there is one. */
static ZibKx_StatusCode TakeCallState(ZibKx_Channel* c, ZibKx_AsyncCallState** state)
{
    for (ZibKx_UInt32 i = 0; i < ZIBKX_CHANNEL_SPARE_STATES; ++i) {
        if (atomic_load_explicit(&c->SpareStates[i], memory_order_relaxed) != NULL) {
            ZibKx_AsyncCallState* spare = atomic_exchange_explicit(&c->SpareStates[i], NULL, memory_order_acquire);
            if (spare != NULL) {
                *state = spare;
                return ZibKx_Good;
            }
        }
    }
    return ZibKx_AsyncCallState_Create(c, 0, NULL, state);
}

/* Keeps a completed state for the next call. Only a state whose signal was
 * consumed is kept: its semaphore is back at zero and nobody touches it any
 * more. */
static void GiveBackCallState(ZibKx_Channel* c, ZibKx_AsyncCallState** state)
{
    ZibKx_AsyncCallState* s = *state;
    *state = NULL;
    s->ResponseData = NULL;
    s->ResponseType = NULL;
    s->Status = ZibKx_BadWaitingForResponse;
    for (ZibKx_UInt32 i = 0; i < ZIBKX_CHANNEL_SPARE_STATES && s != NULL; ++i) {
        ZibKx_AsyncCallState* none = NULL;
        if (atomic_compare_exchange_strong_explicit(&c->SpareStates[i], &none, s, memory_order_release,
                                                    memory_order_relaxed)) {
            s = NULL;
        }
    }
    ZibKx_AsyncCallState_Delete(&s);
}

ZibKx_StatusCode ZibKx_Channel_InvokeService(ZibKx_Channel* c, const ZibKx_CharA* serviceName, void* request,
                                             ZibKx_EncodeableType* requestType, void** response,
                                             ZibKx_EncodeableType** responseType)
{
    (void)serviceName;
    if (c == NULL || request == NULL || requestType == NULL || response == NULL || responseType == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *response = NULL;
    *responseType = NULL;
    ZibKx_AsyncCallState* state = NULL;
    ZibKx_StatusCode status = TakeCallState(c, &state);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    /* Held for the whole call: a disconnect on another thread ends the call
     * with BadDisconnect but leaves the connection to this thread until it
     * lets go. */
    ZibKx_UInt32 linkState = LINK_DOWN;
    ChannelLink* link = HoldLink(c, &linkState);
    ZibKx_TestPoint_Reach(ZibKx_TestPoint_CallHeld, c);
    ZibKx_UInt32 requestId = 0;
    ZibKx_Boolean reads = false;
    status = Send(c, link, linkState, request, requestType, state, &requestId, &reads);
    if (ZibKx_IsBad(status)) {
        /* Never handed to the connection: nobody signals it. */
        ReleaseLink(&link);
        GiveBackCallState(c, &state);
        return status;
    }
    /* The caller reads its answer itself when nobody else reads; otherwise
     * the reader's (or the socket thread's) completion wakes it, or the
     * reader hands it the reading when its own answer is in. */
    ZibKx_StatusCode waited;
    do {
        (void)ZibKx_SecureConnection_ReadOwnResponse(link->Secure, requestId, reads, Answered, state);
        reads = false;
        waited = ZibKx_AsyncCallState_WaitForCompletion(state, 0xFFFFFFFFu);
    } while (waited == ZibKx_BadWaitingForResponse);
    ReleaseLink(&link);
    ZibKx_StatusCode ended = StatusOf(state);
    ZibKx_Boolean consumed =
        (ZibKx_Boolean)(ended != ZibKx_BadWaitingForResponse && ended != ZibKx_BadOperationAbandoned);
    if (!ZibKx_IsBad(waited)) {
        *response = state->ResponseData;
        *responseType = state->ResponseType;
    } else if (state->ResponseData != NULL) {
        ZibKx_EncodeableObject_Delete(state->ResponseType, &state->ResponseData);
    }
    if (consumed) {
        GiveBackCallState(c, &state);
    } else {
        ZibKx_AsyncCallState_Delete(&state);
    }
    return waited;
}

/* ------------------------------------------------------------------------ */
/* keep mode and read metering                                              */
/* ------------------------------------------------------------------------ */

ZibKx_StatusCode ZibKx_Channel_SetKeepUnsent(ZibKx_Channel* c, ZibKx_Boolean keep)
{
    if (c == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    Lock(c);
    /* Taken by the next connect; refused while one connection is under way or up. */
    ZibKx_StatusCode status =
        c->ConnectPending || (c->SecureConnection != NULL && c->SecureConnection->State != LINK_DOWN)
            ? ZibKx_BadInvalidState
            : ZibKx_Good;
    if (status == ZibKx_Good) {
        c->KeepUnsent = keep ? true : false;
    }
    Unlock(c);
    return status;
}

ZibKx_UInt32 ZibKx_Channel_GetUnsentBytes(ZibKx_Channel* c)
{
    if (c == NULL) {
        return 0;
    }
    ZibKx_Connection* transport = NULL;
    ChannelLink* link = HoldTransport(c, &transport);
    ZibKx_UInt32 unsent = link != NULL ? ZibKx_TcpConnection_GetUnsentBytes(transport) : 0;
    ReleaseLink(&link);
    return unsent;
}

ZibKx_StatusCode ZibKx_Channel_GetKeptTotals(ZibKx_Channel* c, ZibKx_UInt64* kept, ZibKx_UInt64* settled)
{
    if (c == NULL || kept == NULL || settled == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_Connection* transport = NULL;
    ChannelLink* link = HoldTransport(c, &transport);
    *kept = 0;
    *settled = 0;
    if (link != NULL) {
        ZibKx_TcpConnection_GetKeptTotals(transport, kept, settled);
    }
    ReleaseLink(&link);
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_Channel_SetUnsentDrainedCallback(ZibKx_Channel* c, ZibKx_UInt32 bound,
                                                        ZibKx_Channel_PfnUnsentDrained callback, void* data)
{
    if (c == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    Lock(c);
    c->UnsentBound = bound;
    c->UnsentDrained = callback;
    c->UnsentDrainedData = data;
    ZibKx_Connection* transport = c->TransportConnection;
    ChannelLink* link = c->SecureConnection;
    if (link != NULL) {
        /* The connection of now takes the bound at once, the next ones at
         * their connect. */
        (void)ZibKx_TcpConnection_SetUnsentReport(transport, bound, UnsentReport, c);
    }
    Unlock(c);
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_Channel_MeterReading(ZibKx_Channel* c, ZibKx_Boolean metered)
{
    if (c == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_Connection* transport = NULL;
    ChannelLink* link = HoldTransport(c, &transport);
    if (link == NULL) {
        return ZibKx_BadServerNotConnected;
    }
    ZibKx_StatusCode status = ZibKx_TcpConnection_MeterReading(transport, metered);
    ReleaseLink(&link);
    return status;
}

ZibKx_StatusCode ZibKx_Channel_GrantReading(ZibKx_Channel* c, ZibKx_UInt32 bytes)
{
    if (c == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_Connection* transport = NULL;
    ChannelLink* link = HoldTransport(c, &transport);
    if (link == NULL) {
        return ZibKx_BadServerNotConnected;
    }
    ZibKx_StatusCode status = ZibKx_TcpConnection_GrantReading(transport, bytes);
    ReleaseLink(&link);
    return status;
}
