/*
 * The TCP listener: listen socket, HEL/ACK handshake, chunk assembly per
 * connection, response streams, ERR messages and connection shutdown.
 *
 * Lifetime of a connection: created by a valid HEL with one reference, held
 * by the connection list. Every path that drops the connection takes it out
 * of the list first (so only one path drops it), clears its connected flag
 * and closes its socket under the connection mutex (never waiting for a
 * writer), raises ZibKx_ListenerEvent_ConnectionClosed and gives the list's
 * reference back.
 * Output streams, callbacks in progress and lookups hold references of their
 * own, so the record outlives every user; the memory goes with the last
 * reference.
 */
#include <stdatomic.h>
#include <stdint.h>
#include <string.h>

#include "zibkx_tcplistener_internal.h"
#include "zibkx_tcpeviction.h"
#include "zibkx_tcpstream.h"
#include "zibkx_testpoints.h"
#include "zibkx_encoder.h"
#include "zibkx_proxystub.h"
#include "zibkx_trace.h"
#include "zibkx_utilities.h"

#define TCPLISTENER_SANITY ZIBKX_TCPLISTENER_SIGNATURE

/* A reference, and one that a request taken up holds as well. */
#define REFERENCE         1u
#define REQUEST_REFERENCE ((((ZibKx_UInt64)1u) << 32) | 1u)

/* An accepted socket on its way to a connection. */
typedef struct {
    ZibKx_Socket Socket;
    ZibKx_UInt32 AcceptedAt;  /* tick count */
    ZibKx_UInt32 Received;    /* bytes of its HEL so far */
    atomic_uint ArmedSeconds; /* the socket's idle limit as last set */
} Handshake;

static ZibKx_StatusCode TcpListener_Open(ZibKx_Listener* record, const ZibKx_String* url,
                                         ZibKx_Listener_PfnNotify callback, void* callbackData);
static ZibKx_StatusCode TcpListener_Close(ZibKx_Listener* record);
static ZibKx_StatusCode TcpListener_BeginSendResponse(ZibKx_Listener* record, ZibKx_Handle connection,
                                                      ZibKx_Stream** requestStream, ZibKx_Stream** responseStream);
static ZibKx_StatusCode TcpListener_EndSendResponse(ZibKx_Listener* record, ZibKx_StatusCode status,
                                                    ZibKx_Stream** responseStream);
static ZibKx_StatusCode TcpListener_AbortSendResponse(ZibKx_Listener* record, ZibKx_StatusCode status,
                                                      const ZibKx_String* reason, ZibKx_Stream** responseStream);
static ZibKx_StatusCode TcpListener_GetReceiveBufferSize(ZibKx_Listener* record, ZibKx_Handle connection,
                                                         ZibKx_UInt32* size);
static ZibKx_StatusCode TcpListener_CloseConnection(ZibKx_Listener* record, ZibKx_Handle connection,
                                                    ZibKx_StatusCode status);
static void TcpListener_Delete(ZibKx_Listener** record);

/* ------------------------------------------------------------------------ */
/* TCP stream fields                                                         */
/* ------------------------------------------------------------------------ */

static ZibKx_Socket StreamSocket(ZibKx_Stream* stream)
{
    ZibKx_TcpStream* state = ZibKx_TcpStream_GetState(stream);
    return state != NULL ? state->Socket : NULL;
}

static ZibKx_UInt32 StreamMessageType(ZibKx_Stream* stream)
{
    ZibKx_TcpStream* state = ZibKx_TcpStream_GetState(stream);
    return state != NULL ? (ZibKx_UInt32)state->MessageType : 0u;
}

static ZibKx_Boolean StreamIsFinal(ZibKx_Stream* stream)
{
    ZibKx_TcpStream* state = ZibKx_TcpStream_GetState(stream);
    return state != NULL && state->IsFinal;
}

static ZibKx_Boolean StreamIsAbort(ZibKx_Stream* stream)
{
    ZibKx_TcpStream* state = ZibKx_TcpStream_GetState(stream);
    return state != NULL && state->IsAbort;
}

/* The connection an output stream was made for: the argument of its
 * disconnect notification. */
static ZibKx_Handle StreamOwner(ZibKx_Stream* stream)
{
    ZibKx_TcpStream* state = ZibKx_TcpStream_GetState(stream);
    return state != NULL ? state->NotifyDisconnectData : NULL;
}

static void OutputDisconnected(ZibKx_Handle connection)
{
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO,
                "ZibKx_TcpListener_ConnectionDisconnectCB: Connection %p is being reported as disconnected!\n",
                connection);
}

/* Input streams are freed only once closed. */
static void DropInputStream(ZibKx_Stream** stream)
{
    if (stream != NULL && *stream != NULL) {
        (void)ZibKx_Stream_Close(*stream);
        ZibKx_Stream_Delete(stream);
    }
}

/* ------------------------------------------------------------------------ */
/* Gates                                                                     */
/* ------------------------------------------------------------------------ */

/*
 * Socket events reach a listener through a gate. With a thread per client
 * the sockets' threads outlive the listener's socket manager, so an event
 * may arrive while the listener closes or after it is freed. The socket
 * callback's data is therefore a token (gate index and generation), never
 * the listener's address: a callback whose gate is closed or taken by
 * another listener since does nothing, and Close waits for the callbacks
 * in progress before the listener goes. Gates are static and never freed.
 */
#define GATE_COUNT 64u

typedef struct {
    TcpListener* Listener; /* null while the gate is closed */
    ZibKx_UInt32 Generation;
    ZibKx_UInt32 InFlight; /* callbacks in progress */
} Gate;

static Gate g_gates[GATE_COUNT];
static atomic_flag g_gatesLock = ATOMIC_FLAG_INIT;

static void GatesLock(void)
{
    while (atomic_flag_test_and_set_explicit(&g_gatesLock, memory_order_acquire)) {
    }
}

static void GatesUnlock(void)
{
    atomic_flag_clear_explicit(&g_gatesLock, memory_order_release);
}

/* Opens a gate for the listener; the token, or null when all are in use. */
static void* Gate_Open(TcpListener* listener)
{
    void* token = NULL;
    ZibKx_UInt32 i;
    GatesLock();
    for (i = 0; i < GATE_COUNT; i++) {
        if (g_gates[i].Listener == NULL && g_gates[i].InFlight == 0) {
            g_gates[i].Listener = listener;
            g_gates[i].Generation++;
            listener->Gate = i;
            token = (void*)(((uintptr_t)(g_gates[i].Generation & 0xFFFFFFu) << 8) | (uintptr_t)(i + 1u));
            break;
        }
    }
    GatesUnlock();
    return token;
}

/* The listener behind a token, counted as a callback in progress; null
 * when the gate is closed or belongs to another listener now. */
static TcpListener* Gate_Enter(void* token, ZibKx_UInt32* index)
{
    uintptr_t value = (uintptr_t)token;
    ZibKx_UInt32 i = (ZibKx_UInt32)(value & 0xFFu);
    TcpListener* listener = NULL;
    if (i == 0 || i > GATE_COUNT) {
        return NULL;
    }
    i--;
    GatesLock();
    if (g_gates[i].Listener != NULL && (g_gates[i].Generation & 0xFFFFFFu) == (ZibKx_UInt32)(value >> 8)) {
        g_gates[i].InFlight++;
        listener = g_gates[i].Listener;
    }
    GatesUnlock();
    *index = i;
    return listener;
}

static void Gate_Leave(ZibKx_UInt32 index)
{
    GatesLock();
    g_gates[index].InFlight--;
    GatesUnlock();
}

/* Closes the listener's gate and waits until no callback is in progress. */
static void Gate_Close(TcpListener* listener)
{
    ZibKx_UInt32 i = listener->Gate;
    ZibKx_Boolean busy = ZibKx_True;
    GatesLock();
    if (i < GATE_COUNT && g_gates[i].Listener == listener) {
        g_gates[i].Listener = NULL;
    } else {
        busy = ZibKx_False;
    }
    GatesUnlock();
    while (busy) {
        GatesLock();
        busy = g_gates[i].InFlight != 0;
        GatesUnlock();
        if (busy) {
            P_CALLS->ThreadSleep(1);
        }
    }
    listener->Gate = GATE_COUNT;
}

/* With a thread per client: an accepted socket no connection owns yet is
 * closed by the listener's Close, so that its thread ends. */
static void Accepted_Add(TcpListener* listener, ZibKx_Socket socket)
{
    if (listener->ClientThreads) {
        ZibKx_List_Enter(listener->Accepted);
        (void)ZibKx_List_AddElementToEnd(listener->Accepted, socket);
        ZibKx_List_Leave(listener->Accepted);
    }
}

static void Accepted_Remove(TcpListener* listener, ZibKx_Socket socket)
{
    if (listener->ClientThreads) {
        ZibKx_List_Enter(listener->Accepted);
        (void)ZibKx_List_DeleteElement(listener->Accepted, socket);
        ZibKx_List_Leave(listener->Accepted);
    }
}

/* ------------------------------------------------------------------------ */
/* Deadlines                                                                 */
/* ------------------------------------------------------------------------ */

void ZibKx_TcpListener_ArmSocket(ZibKx_Socket socket, atomic_uint* armed, ZibKx_UInt32 remaining)
{
    ZibKx_UInt32 seconds = ZibKx_TcpDeadline_IdleLimit(remaining);
    if (seconds != atomic_load_explicit(armed, memory_order_relaxed)) {
        atomic_store_explicit(armed, seconds, memory_order_relaxed);
        if (P_CALLS->SocketSetTimeout != NULL) {
            (void)P_CALLS->SocketSetTimeout(socket, seconds);
        }
    }
}

/* ------------------------------------------------------------------------ */
/* Handshakes: sockets between accept and a completed HEL                    */
/* ------------------------------------------------------------------------ */

/* The socket's entry, with the list's lock held by the caller; null when it
 * is not listed. The list's current element is the entry then. */
static Handshake* Handshakes_FindLocked(TcpListener* listener, ZibKx_Socket socket)
{
    Handshake* entry;
    ZibKx_List_ResetToFirst(listener->Handshakes);
    for (entry = (Handshake*)ZibKx_List_GetCurrentElement(listener->Handshakes); entry != NULL;
         entry = (Handshake*)ZibKx_List_GetNextElement(listener->Handshakes)) {
        if (entry->Socket == socket) {
            return entry;
        }
    }
    return NULL;
}

static void Handshakes_Remove(TcpListener* listener, ZibKx_Socket socket)
{
    Handshake* entry;
    ZibKx_List_Enter(listener->Handshakes);
    entry = Handshakes_FindLocked(listener, socket);
    if (entry != NULL) {
        ZibKx_List_DeleteCurrentElement(listener->Handshakes);
        ZibKx_Memory_Free(entry);
    }
    ZibKx_List_Leave(listener->Handshakes);
}

/* Lists an accepted socket with its HEL's deadline. BadOutOfMemory: not
 * listed (a socket whose deadline nobody keeps is not served). */
static ZibKx_StatusCode Handshakes_Add(TcpListener* listener, ZibKx_Socket socket)
{
    Handshake* entry;
    ZibKx_StatusCode status;
    Handshakes_Remove(listener, socket); /* a slot taken again */
    entry = (Handshake*)ZibKx_Memory_Alloc(sizeof(Handshake));
    if (entry == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    entry->Socket = socket;
    entry->AcceptedAt = ZibKx_GetTickCount();
    entry->Received = 0;
    atomic_init(&entry->ArmedSeconds, ZibKx_TcpDeadline_IdleLimit(listener->ChunkTimeout));
    ZibKx_List_Enter(listener->Handshakes);
    status = ZibKx_List_AddElementToEnd(listener->Handshakes, entry);
    if (ZibKx_IsBad(status)) {
        ZibKx_Memory_Free(entry);
    }
    ZibKx_List_Leave(listener->Handshakes);
    return status;
}

/* The state of a socket that has no connection: in its handshake (listed),
 * or not listed, because it was closed. */
typedef enum {
    Handshake_Unlisted,
    Handshake_InTime,
    Handshake_Overdue
} HandshakeState;

/* Judges the HEL of a socket that a read left unfinished, with the
 * `received` bytes it has so far: overdue once its deadline has passed;
 * otherwise the socket's idle limit is set for the rest of it. */
static HandshakeState Handshakes_Judge(TcpListener* listener, ZibKx_Socket socket, ZibKx_UInt32 received,
                                       ZibKx_UInt32 now)
{
    Handshake* entry;
    HandshakeState state = Handshake_Unlisted;

    ZibKx_List_Enter(listener->Handshakes);
    entry = Handshakes_FindLocked(listener, socket);
    if (entry != NULL) {
        ZibKx_UInt32 remaining;
        entry->Received = received;
        remaining = ZibKx_TcpDeadline_RemainingAtRate(&listener->Rate, entry->AcceptedAt, listener->ChunkTimeout,
                                                      received, now);
        state = remaining == 0 ? Handshake_Overdue : Handshake_InTime;
        if (remaining != 0) {
            ZibKx_TcpListener_ArmSocket(socket, &entry->ArmedSeconds, remaining);
        }
    }
    ZibKx_List_Leave(listener->Handshakes);
    return state;
}

static ZibKx_Boolean Handshakes_Contains(TcpListener* listener, ZibKx_Socket socket)
{
    ZibKx_Boolean found;
    ZibKx_List_Enter(listener->Handshakes);
    found = Handshakes_FindLocked(listener, socket) != NULL;
    ZibKx_List_Leave(listener->Handshakes);
    return found;
}

static ZibKx_UInt32 ListCount(ZibKx_List* list)
{
    ZibKx_UInt32 count = 0;
    ZibKx_List_Enter(list);
    (void)ZibKx_List_GetNumberOfElements(list, &count);
    ZibKx_List_Leave(list);
    return count;
}

static void Handshakes_Clear(TcpListener* listener)
{
    Handshake* entry;
    ZibKx_List_Enter(listener->Handshakes);
    while ((entry = (Handshake*)ZibKx_List_RemoveFirstElement(listener->Handshakes)) != NULL) {
        ZibKx_Memory_Free(entry);
    }
    ZibKx_List_Leave(listener->Handshakes);
}

/* Closes a socket that no connection owns. */
static void CloseUnowned(TcpListener* listener, ZibKx_Socket socket)
{
    Accepted_Remove(listener, socket);
    Handshakes_Remove(listener, socket);
    (void)P_CALLS->SocketClose(socket);
}

/* ------------------------------------------------------------------------ */
/* Connections and their output                                              */
/* ------------------------------------------------------------------------ */

/* Whether output can be kept for the socket's thread: the platform reports
 * room on a socket and ends a connection from any thread. A host's own call
 * table without those members has writes wait for room, as they always
 * did. */
static ZibKx_Boolean KeepsOutput(void)
{
    return P_CALLS->SocketWatchWritable != NULL && P_CALLS->SocketShutdown != NULL;
}

/* What the deadlines of the message and chunk under way have not run for
 * while the connection was held: their start moves on by it. On the thread
 * that serves the connection's socket (the progress fields are its own),
 * with the Mutex held. */
static void Progress_TakeShift(TcpConnection* connection)
{
    ZibKx_UInt32 shift = ZibKx_TcpReading_TakeShift(&connection->Flow);
    if (shift != 0 && connection->MessageOpen) {
        connection->MessageBegunAt += shift;
        if (connection->PendingInputStream != NULL) {
            connection->ChunkBegunAt += shift;
        }
    }
}

/* The sink of the connection's output streams, on the writer's thread: the
 * socket takes what it can at once and the rest is kept
 * (ZibKx_TcpFlow_Write), or, when output cannot be kept (KeepsOutput), the
 * write waits for room as it always did. Good. BadDisconnect: the
 * connection is gone or its socket failed (its socket's thread finds
 * that). ZibKx_TcpFlow_Write's failures, and BadTcpServerTooBusy when
 * keeping this output passed the listener's budget and the connection was
 * closed for it. */
static ZibKx_StatusCode Connection_Output(ZibKx_Handle handle, const ZibKx_Byte* data, ZibKx_UInt32 length)
{
    TcpConnection* connection = (TcpConnection*)handle;
    ZibKx_StatusCode status = ZibKx_Good;
    ZibKx_Boolean overBudget = ZibKx_False;
    ZibKx_Socket socket;
    ZibKx_Int32 written;

    P_CALLS->MutexLock(connection->Mutex);
    socket = connection->Ended ? NULL : connection->Socket;
    if (socket != NULL && !KeepsOutput()) {
        P_CALLS->MutexUnlock(connection->Mutex);
        written = P_CALLS->SocketWrite(socket, data, length, ZibKx_True);
        return written >= 0 && (ZibKx_UInt32)written == length ? ZibKx_Good : ZibKx_BadDisconnect;
    }
    status = socket == NULL ? ZibKx_BadDisconnect : ZibKx_TcpFlow_Write(connection, data, length, &overBudget);
    P_CALLS->MutexUnlock(connection->Mutex);
    if (overBudget) {
        ZibKx_TcpFlow_EnforceBudget(connection->Listener);
        P_CALLS->MutexLock(connection->Mutex);
        if (connection->Ended && ZibKx_IsGood(status)) {
            status = ZibKx_BadTcpServerTooBusy;
        }
        P_CALLS->MutexUnlock(connection->Mutex);
    }
    return status;
}

static TcpConnection* Connection_Create(TcpListener* listener, ZibKx_Socket socket)
{
    TcpConnection* connection = (TcpConnection*)ZibKx_Memory_Alloc(sizeof(TcpConnection));
    if (connection == NULL) {
        return NULL;
    }
    memset(connection, 0, sizeof(*connection));
    if (ZibKx_IsBad(P_CALLS->MutexCreate(&connection->Mutex))) {
        ZibKx_Memory_Free(connection);
        return NULL;
    }
    if (ZibKx_IsBad(P_CALLS->MutexCreate(&connection->SendMutex))) {
        P_CALLS->MutexDelete(&connection->Mutex);
        ZibKx_Memory_Free(connection);
        return NULL;
    }
    connection->Signature = ZIBKX_TCPLISTENER_CONNECTION_SIGNATURE;
    atomic_init(&connection->RefCount, (ZibKx_UInt64)REFERENCE);
    connection->Socket = socket;
    connection->Listener = listener;
    atomic_init(&connection->ArmedSeconds, ZIBKX_TCPDEADLINE_NONE); /* as the handshake left it */
    atomic_init(&connection->EndRead, ZibKx_False);
    ZibKx_String_Initialize(&connection->EndpointUrl);
    return connection;
}

static void Connection_Free(TcpConnection* connection)
{
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_TcpListener_Connection_Clear: clearing %p!\n", (void*)connection);
    if (connection->Socket != NULL) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR, "ZibKx_TcpListener_Connection_Delete: HANDLE LEAK!\n");
    }
    if (connection->PendingInputStream != NULL) {
        DropInputStream(&connection->PendingInputStream);
    }
    ZibKx_TcpOutput_Clear(&connection->Output);
    ZibKx_String_Clear(&connection->EndpointUrl);
    P_CALLS->MutexDelete(&connection->SendMutex);
    P_CALLS->MutexDelete(&connection->Mutex);
    connection->Signature = 0;
    ZibKx_Memory_Free(connection);
}

static void Connection_Hold(ZibKx_Handle handle, ZibKx_UInt64 reference)
{
    TcpConnection* connection = ZibKx_TcpListener_ConnectionOf(handle);
    if (connection != NULL) {
        atomic_fetch_add(&connection->RefCount, reference);
    }
}

/* Wakes the socket's thread of a connection whose peer ended its sending,
 * once a response was written or a request owed ended, so that it looks
 * whether everything owed went out: with nothing kept (kept output brings its write events
 * anyway), the socket's write event comes at its loop's next pass. With
 * the Mutex held, by a holder of a reference. */
static void WakeToEnd(TcpConnection* connection)
{
    if (connection->Flow.Ended && connection->Socket != NULL && connection->Output.Head == NULL && !connection->Ended) {
        (void)P_CALLS->SocketWatchWritable(connection->Socket, ZibKx_True);
    }
}

static void Connection_LetGo(ZibKx_Handle handle, ZibKx_UInt64 reference)
{
    TcpConnection* connection = ZibKx_TcpListener_ConnectionOf(handle);
    if (connection != NULL && (atomic_fetch_sub(&connection->RefCount, reference) & 0xFFFFFFFFu) == 1u) {
        Connection_Free(connection);
    }
}

void ZibKx_TcpListener_Connection_AddRef(ZibKx_Handle handle)
{
    Connection_Hold(handle, REFERENCE);
}

void ZibKx_TcpListener_Connection_Release(ZibKx_Handle handle)
{
    Connection_LetGo(handle, REFERENCE);
}

void ZibKx_TcpListener_Connection_AddRequest(ZibKx_Handle handle)
{
    Connection_Hold(handle, REQUEST_REFERENCE);
}

void ZibKx_TcpListener_Connection_ReleaseRequest(ZibKx_Handle handle)
{
    TcpConnection* connection = ZibKx_TcpListener_ConnectionOf(handle);
    if (connection == NULL || !atomic_load(&connection->EndRead)) {
        Connection_LetGo(handle, REQUEST_REFERENCE);
        return;
    }
    /* Its peer ended its sending, and the connection stays only for what is
     * owed: a request ended without an answer (cancelled, as an application
     * that lets such a client go ends them) wakes its socket's thread to
     * look again now, rather than at its next look a second or two away.
     * A reference of its own keeps it for the wake once the request's is
     * given back. */
    Connection_Hold(handle, REFERENCE);
    Connection_LetGo(handle, REQUEST_REFERENCE);
    P_CALLS->MutexLock(connection->Mutex);
    WakeToEnd(connection);
    P_CALLS->MutexUnlock(connection->Mutex);
    Connection_LetGo(handle, REFERENCE);
}

ZibKx_StatusCode ZibKx_TcpListener_GetConnectionInfo(ZibKx_Handle handle, ZibKx_TcpListener_ConnectionInfo* info)
{
    TcpConnection* connection = ZibKx_TcpListener_ConnectionOf(handle);
    if (connection == NULL || info == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    info->ProtocolVersion = connection->ProtocolVersion;
    info->ReceiveBufferSize = connection->ReceiveBufferSize;
    info->SendBufferSize = connection->SendBufferSize;
    info->MaxMessageSize = connection->MaxMessageSize;
    info->MaxChunkCount = connection->MaxChunkCount;
    P_CALLS->MutexLock(connection->Mutex);
    info->KeptOutput = connection->Output.Bytes;
    info->Reading = !connection->Flow.Stopped;
    info->PeerEnded = connection->Flow.Ended || connection->PeerLeft;
    P_CALLS->MutexUnlock(connection->Mutex);
    return ZibKx_Good;
}


/* The listed connection of `socket`, with a reference for the caller; null
 * when none. */
static TcpConnection* Connections_FindBySocket(TcpListener* listener, ZibKx_Socket socket)
{
    TcpConnection* found = NULL;
    TcpConnection* connection;

    ZibKx_List_Enter(listener->Connections);
    ZibKx_List_ResetToFirst(listener->Connections);
    for (connection = (TcpConnection*)ZibKx_List_GetCurrentElement(listener->Connections); connection != NULL;
         connection = (TcpConnection*)ZibKx_List_GetNextElement(listener->Connections)) {
        if (connection->Socket == socket) {
            found = connection;
            atomic_fetch_add(&found->RefCount, 1u);
            break;
        }
    }
    ZibKx_List_Leave(listener->Connections);
    return found;
}

/* Takes the connection out of the list. Good: the caller now holds the
 * list's reference and must drop the connection. BadNotFound: not listed
 * (another path is dropping it or dropped it). */
static ZibKx_StatusCode Connections_Remove(TcpListener* listener, TcpConnection* connection)
{
    ZibKx_StatusCode status;

    ZibKx_List_Enter(listener->Connections);
    status = ZibKx_List_DeleteElement(listener->Connections, connection);
    ZibKx_List_Leave(listener->Connections);
    if (ZibKx_IsBad(status)) {
        status = ZibKx_BadNotFound;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO,
                "ZibKx_TcpListener_ConnectionManager_RemoveConnection: %p removed with status 0x%08X!\n",
                (void*)connection, status);
    return status;
}

/* Closes the connection's socket once and frees its kept output. It waits
 * for no writer: a response being written fails at its next chunk (which
 * finds no socket), as nothing here may wait for a peer, and a writer never
 * uses the socket outside the Mutex (a closed socket's handle never reaches
 * the slot's next socket anyway). */
static void CloseSocket(TcpConnection* connection, ZibKx_Boolean disconnect, ZibKx_TcpRoomReport* report)
{
    P_CALLS->MutexLock(connection->Mutex);
    if (disconnect) {
        connection->Connected = ZibKx_False;
    }
    if (connection->Socket != NULL) {
        (void)P_CALLS->SocketClose(connection->Socket);
        connection->Socket = NULL;
    }
    ZibKx_TcpFlow_Discard(connection);
    ZibKx_TcpFlow_ReportRoom(connection, 0, ZibKx_True, report);
    P_CALLS->MutexUnlock(connection->Mutex);
}

static ZibKx_StatusCode RaiseEvent(TcpListener* listener, ZibKx_ListenerEvent event, TcpConnection* connection,
                                   ZibKx_Stream** stream, ZibKx_StatusCode status)
{
    ZibKx_Listener_PfnNotify callback = listener->Callback;
    if (callback == NULL) {
        return ZibKx_Good;
    }
    return callback(&listener->Record, listener->CallbackData, event, (ZibKx_Handle)connection, stream, status);
}

/* Drops a connection taken out of the list by the caller (who holds the
 * list's reference): closes its socket, tells the layer above (so it lets go
 * of the connection) and gives the reference back. A watch of its room
 * gets its last report: here, or, for a writer that holds the connection's
 * send lock (`writer` set), once the writer let go of it. */
static void Connection_Drop(TcpListener* listener, TcpConnection* connection, ZibKx_TcpRoomReport* writer)
{
    ZibKx_Boolean wasConnected;
    ZibKx_TcpRoomReport report;

    P_CALLS->MutexLock(connection->Mutex);
    wasConnected = connection->Connected;
    P_CALLS->MutexUnlock(connection->Mutex);
    CloseSocket(connection, ZibKx_True, &report);
    if (wasConnected && !atomic_load(&listener->ShuttingDown)) {
        if (writer != NULL) {
            *writer = report;
        } else {
            ZibKx_TcpFlow_TellRoom(listener, &report);
        }
        (void)RaiseEvent(listener, ZibKx_ListenerEvent_ConnectionClosed, connection, NULL, ZibKx_Good);
    }
    ZibKx_TcpListener_Connection_Release(connection);
}

static const ZibKx_CharA* SocketEventName(ZibKx_UInt32 event)
{
    switch (event) {
    case ZIBKX_SOCKET_NO_EVENT: return "ZIBKX_SOCKET_NO_EVENT";
    case ZIBKX_SOCKET_READ_EVENT: return "ZIBKX_SOCKET_READ_EVENT";
    case ZIBKX_SOCKET_WRITE_EVENT: return "ZIBKX_SOCKET_WRITE_EVENT";
    case ZIBKX_SOCKET_CLOSE_EVENT: return "ZIBKX_SOCKET_CLOSE_EVENT";
    case ZIBKX_SOCKET_EXCEPT_EVENT: return "ZIBKX_SOCKET_EXCEPT_EVENT";
    case ZIBKX_SOCKET_TIMEOUT_EVENT: return "ZIBKX_SOCKET_TIMEOUT_EVENT";
    case ZIBKX_SOCKET_SHUTDOWN_EVENT: return "ZIBKX_SOCKET_SHUTDOWN_EVENT";
    case ZIBKX_SOCKET_CONNECT_EVENT: return "ZIBKX_SOCKET_CONNECT_EVENT";
    case ZIBKX_SOCKET_ACCEPT_EVENT: return "ZIBKX_SOCKET_ACCEPT_EVENT";
    case ZIBKX_SOCKET_NEED_BUFFER_EVENT: return "ZIBKX_SOCKET_NEED_BUFFER_EVENT";
    case ZIBKX_SOCKET_FREE_BUFFER_EVENT: return "ZIBKX_SOCKET_FREE_BUFFER_EVENT";
    default: return "ERROR DEFAULT!";
    }
}

/* ------------------------------------------------------------------------ */
/* ERR messages                                                              */
/* ------------------------------------------------------------------------ */

/* Size of an ERR without reason: header, status and a null string. */
#define ERR_SIZE 16u

/*
 * Sends an ERR with `error` (and no reason) before the connection is
 * dropped, but only when it goes out at once, whole and behind nothing: no
 * output kept, no response of another thread under way (`asWriter`: the
 * caller writes the response under way itself, which the ERR replaces),
 * and room in the socket. The connection ends anyway, and an ERR is not
 * worth waiting for: a thread that serves many peers never waits for one,
 * nor takes the send lock that a writer holds.
 * Good: sent. BadWouldBlock: not sent (its place was taken, or the socket
 * took only part of it). BadDisconnect: no socket.
 */
static ZibKx_StatusCode SendErrorMessage(TcpListener* listener, TcpConnection* connection, ZibKx_StatusCode error,
                                         ZibKx_Boolean asWriter)
{
    ZibKx_Byte message[ERR_SIZE] = {'E', 'R', 'R', 'F'};
    ZibKx_StatusCode status = ZibKx_BadWouldBlock;

    ZibKx_UInt32_PutWire(message + 4, ERR_SIZE);
    ZibKx_UInt32_PutWire(message + 8, error);
    ZibKx_UInt32_PutWire(message + 12, 0xFFFFFFFFu);
    ZibKx_TestPoint_Reach(ZibKx_TestPoint_ErrorMessageBegins, connection);
    P_CALLS->MutexLock(connection->Mutex);
    /* Connected is written under the Mutex by whichever thread closes the
     * socket: it is read under it too. */
    if (atomic_load(&listener->ShuttingDown) && connection->Connected) {
        P_CALLS->MutexUnlock(connection->Mutex);
        return ZibKx_Good;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_CONNECT,
                "ZibKx_TcpListener_SendErrorMessage: to %s (socket %p) with StatusCode 0x%08X\n", connection->PeerInfo,
                connection->Socket, error);
    if (connection->Socket == NULL || connection->Ended) {
        status = ZibKx_BadDisconnect;
    } else if (connection->Output.Head == NULL && (asWriter || !connection->Writing)) {
        if (P_CALLS->SocketWrite(connection->Socket, message, ERR_SIZE, !KeepsOutput()) == (ZibKx_Int32)ERR_SIZE) {
            status = ZibKx_Good;
        }
    }
    if (status == ZibKx_BadWouldBlock) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                    "ZibKx_TcpListener_SendErrorMessage: ERR not sent to %s: it would have to wait\n",
                    connection->PeerInfo);
    }
    P_CALLS->MutexUnlock(connection->Mutex);
    return status;
}

/* Ends a listed connection: takes it out of the list (so that only one path
 * drops it), sends an ERR with `error` when that is Bad (when it can go at
 * once) and drops it. `writer` is set by the writer of a response, who
 * holds the send lock (as for SendErrorMessage's asWriter): its room report
 * is left there for the writer to tell (Connection_Drop). Good: ended.
 * BadNotFound: another path took it out first; nothing was done.
 * BadDisconnect: ended, but the ERR found no socket. */
static ZibKx_StatusCode Connection_End(TcpListener* listener, TcpConnection* connection, ZibKx_StatusCode error,
                                       ZibKx_TcpRoomReport* writer)
{
    ZibKx_StatusCode status = Connections_Remove(listener, connection);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    if (ZibKx_IsBad(error) && SendErrorMessage(listener, connection, error, writer != NULL) == ZibKx_BadDisconnect) {
        status = ZibKx_BadDisconnect;
    }
    Connection_Drop(listener, connection, writer);
    return status;
}

/* ------------------------------------------------------------------------ */
/* HEL / ACK                                                                 */
/* ------------------------------------------------------------------------ */

static ZibKx_UInt32 MinU32(ZibKx_UInt32 a, ZibKx_UInt32 b)
{
    return a < b ? a : b;
}

static ZibKx_StatusCode ReadUInt32(ZibKx_Stream* stream, ZibKx_UInt32* value)
{
    ZibKx_Int32 raw = 0;
    ZibKx_StatusCode status = ZibKx_Int32_BinaryDecode(&raw, stream);
    *value = (ZibKx_UInt32)raw;
    return status;
}

static ZibKx_StatusCode SendAcknowledge(TcpConnection* connection)
{
    ZibKx_Stream* stream = NULL;
    ZibKx_StatusCode status;
    ZibKx_UInt32 values[5];
    ZibKx_UInt32 i;

    values[0] = connection->ProtocolVersion;
    values[1] = connection->ReceiveBufferSize;
    values[2] = connection->SendBufferSize;
    values[3] = connection->MaxMessageSize;
    values[4] = connection->MaxChunkCount;
    /* The first message of the connection: no other writer knows it yet. */
    status = ZibKx_TcpStream_CreateOutput(connection->Socket, ZibKx_TcpStream_MessageType_Acknowledge, NULL,
                                          connection->SendBufferSize, OutputDisconnected, connection,
                                          connection->MaxChunkCount, &stream);
    if (ZibKx_IsGood(status)) {
        ZibKx_TcpStream_SetSink(stream, Connection_Output, connection);
    }
    for (i = 0; i < 5 && ZibKx_IsGood(status); i++) {
        status = ZibKx_Int32_BinaryEncode((ZibKx_Int32)values[i], stream);
    }
    if (ZibKx_IsGood(status)) {
        status = ZibKx_Stream_Close(stream);
    }
    ZibKx_Stream_Delete(&stream);
    return status;
}

static ZibKx_StatusCode ProcessHelloMessage(TcpListener* listener, ZibKx_Stream* stream)
{
    ZibKx_Socket socket = StreamSocket(stream);
    TcpConnection* connection;
    ZibKx_UInt32 receiveBuffer = 0;
    ZibKx_UInt32 sendBuffer = 0;
    ZibKx_UInt32 maxMessage = 0;
    ZibKx_UInt32 maxChunks = 0;
    ZibKx_StatusCode status;

    connection = Connection_Create(listener, socket);
    if (connection == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    if (ZibKx_IsGood(P_CALLS->SocketGetPeerInfo(socket, connection->PeerInfo, sizeof(connection->PeerInfo)))) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_CONNECT,
                    "ZibKx_TcpListener_ProcessHelloMessage: Transport connection from %s accepted on socket %p!\n",
                    connection->PeerInfo, socket);
    } else {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                    "ZibKx_TcpListener_ProcessHelloMessage: Could not retrieve connection information for socket %p!\n",
                    socket);
    }

    status = ReadUInt32(stream, &connection->ProtocolVersion);
    if (ZibKx_IsGood(status)) {
        status = ReadUInt32(stream, &receiveBuffer);
    }
    if (ZibKx_IsGood(status)) {
        status = ReadUInt32(stream, &sendBuffer);
    }
    if (ZibKx_IsGood(status)) {
        status = ReadUInt32(stream, &maxMessage);
    }
    if (ZibKx_IsGood(status)) {
        status = ReadUInt32(stream, &maxChunks);
    }
    if (ZibKx_IsGood(status)) {
        status = ZibKx_String_BinaryDecode(&connection->EndpointUrl, ZIBKX_TCPLISTENER_MAX_URL_LENGTH, stream);
    }
    if (ZibKx_IsBad(status)) {
        /* The socket stays with the read handler's close; the connection was
         * never listed. */
        connection->Socket = NULL;
        ZibKx_TcpListener_Connection_Release(connection);
        return status;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "Requested: PV:%u SB:%u RB:%u MMS:%u MCC:%u\n", connection->ProtocolVersion,
                sendBuffer, receiveBuffer, maxMessage, maxChunks);

    connection->ReceiveBufferSize = MinU32(listener->DefaultBufferSize, receiveBuffer);
    if (connection->ReceiveBufferSize < ZIBKX_TCPLISTENER_MIN_BUFFER_SIZE) {
        connection->ReceiveBufferSize = ZIBKX_TCPLISTENER_MIN_BUFFER_SIZE;
    }
    connection->SendBufferSize = MinU32(listener->DefaultBufferSize, sendBuffer);
    if (connection->SendBufferSize < ZIBKX_TCPLISTENER_MIN_BUFFER_SIZE) {
        connection->SendBufferSize = ZIBKX_TCPLISTENER_MIN_BUFFER_SIZE;
    }
    connection->MaxMessageSize = MinU32(listener->MaxMessageLength, maxMessage);
    connection->MaxChunkCount =
        (maxChunks == 0 || maxChunks > listener->MaxChunkCount) ? listener->MaxChunkCount : maxChunks;
    /* Output kept for the peer beyond a chunk stops its requests (see
     * Output_PauseReading). */
    connection->RoomBound = connection->SendBufferSize;
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "Set:            SB:%u RB:%u MMS:%u MCC:%u\n", connection->SendBufferSize,
                connection->ReceiveBufferSize, connection->MaxMessageSize, connection->MaxChunkCount);

    ZibKx_List_Enter(listener->Connections);
    status = ZibKx_List_AddElementToEnd(listener->Connections, connection);
    ZibKx_List_Leave(listener->Connections);
    if (ZibKx_IsBad(status)) {
        connection->Socket = NULL;
        ZibKx_TcpListener_Connection_Release(connection);
        return status;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_TcpListener_ConnectionManager_AddConnection: Connection added!\n");
    Accepted_Remove(listener, socket); /* the connection owns it now */

    connection->Connected = ZibKx_True;
    connection->LastMessageAt = ZibKx_GetTickCount();
    /* Between messages no deadline runs: the socket's idle limit that the
     * handshake set is lifted. */
    ZibKx_TcpListener_ArmSocket(socket, &connection->ArmedSeconds, ZIBKX_TCPDEADLINE_NONE);
    (void)SendAcknowledge(connection);
    atomic_fetch_add(&connection->RefCount, 1u);
    (void)RaiseEvent(listener, ZibKx_ListenerEvent_ConnectionOpened, connection, NULL, ZibKx_Good);
    ZibKx_TcpListener_Connection_Release(connection);
    return ZibKx_Good;
}

/* ------------------------------------------------------------------------ */
/* Chunks                                                                    */
/* ------------------------------------------------------------------------ */

/* A complete secure-channel chunk of a connection. A final or abort chunk
 * ends the message (its end counts as the connection's progress). */
static ZibKx_StatusCode ProcessRequest(TcpListener* listener, TcpConnection* connection, ZibKx_Stream** stream,
                                       ZibKx_UInt32 now)
{
    ZibKx_ListenerEvent event;
    ZibKx_StatusCode eventStatus = ZibKx_Good;

    if (StreamIsAbort(*stream)) {
        ZibKx_Trace(
            ZIBKX_TRACE_LEVEL_INFO,
            "ZibKx_TcpListener_ProcessRequest: Message aborted after %u received chunks while %u are allowed!\n",
            connection->ChunkCounter, connection->MaxChunkCount);
        connection->ChunkCounter = 0;
        connection->LastMessageAt = now;
        event = ZibKx_ListenerEvent_RequestAbort;
    } else if (StreamIsFinal(*stream)) {
        connection->ChunkCounter = 0;
        connection->LastMessageAt = now;
        event = ZibKx_ListenerEvent_Request;
    } else {
        connection->ChunkCounter++;
        if (connection->MaxChunkCount != 0 && connection->ChunkCounter >= connection->MaxChunkCount) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "ZibKx_TcpListener_ProcessRequest: Chunk count limit exceeded!\n");
            connection->ChunkCounter = 0;
            DropInputStream(stream);
            (void)RaiseEvent(listener, ZibKx_ListenerEvent_Request, connection, NULL, ZibKx_BadTcpMessageTooLarge);
            return ZibKx_Good;
        }
        event = ZibKx_ListenerEvent_RequestPartial;
    }
    if (listener->Callback == NULL) {
        DropInputStream(stream);
        return ZibKx_Good;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                "ZibKx_TcpListener_ProcessRequest: Handing TcpInputStream %p to upper layer!\n", (void*)*stream);
    eventStatus = RaiseEvent(listener, event, connection, stream, ZibKx_Good);
    return eventStatus;
}

static const ZibKx_CharA* ReadErrorText(ZibKx_StatusCode status)
{
    switch (ZibKx_GetCode(status)) {
    case ZibKx_BadCommunicationError: return "ZibKx_BadCommunicationError";
    case ZibKx_BadDecodingError: return "ZibKx_BadDecodingError";
    case ZibKx_BadDisconnect: return "ZibKx_BadDisconnect";
    case ZibKx_BadConnectionClosed: return "ZibKx_BadConnectionClosed";
    default: return "unmapped";
    }
}

/* Takes the pending stream of a socket without a connection out of the list. */
static ZibKx_Stream* PendingStreams_Take(TcpListener* listener, ZibKx_Socket socket)
{
    ZibKx_Stream* found = NULL;
    ZibKx_Stream* stream;

    ZibKx_List_Enter(listener->PendingInputStreams);
    ZibKx_List_ResetToFirst(listener->PendingInputStreams);
    for (stream = (ZibKx_Stream*)ZibKx_List_GetCurrentElement(listener->PendingInputStreams); stream != NULL;
         stream = (ZibKx_Stream*)ZibKx_List_GetNextElement(listener->PendingInputStreams)) {
        if (StreamSocket(stream) == socket) {
            found = stream;
            ZibKx_List_DeleteCurrentElement(listener->PendingInputStreams);
            break;
        }
    }
    ZibKx_List_Leave(listener->PendingInputStreams);
    return found;
}

/* Closes a socket that no connection owns, with its partial message. */
static void DropUnowned(TcpListener* listener, ZibKx_Socket socket)
{
    ZibKx_Stream* stream = PendingStreams_Take(listener, socket);
    DropInputStream(&stream);
    CloseUnowned(listener, socket);
}

/* A new client was accepted: its HEL gets a deadline, and the socket the
 * idle limit that brings a timeout event when the deadline has passed. A
 * socket whose deadline cannot be kept (no memory for it) is refused. */
static void AcceptEventHandler(TcpListener* listener, ZibKx_Socket socket)
{
    Accepted_Add(listener, socket);
    if (P_CALLS->SocketSetTimeout != NULL) {
        (void)P_CALLS->SocketSetTimeout(socket, ZibKx_TcpDeadline_IdleLimit(listener->ChunkTimeout));
    }
    if (ZibKx_IsBad(Handshakes_Add(listener, socket))) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                    "ZibKx_TcpListener_AcceptEventHandler: No room to track socket %p; closing it!\n", socket);
        CloseUnowned(listener, socket);
    }
}

/* A chunk of the connection begins (its first bytes were read), and with it
 * a message, unless one is under way. */
static void BeginChunk(TcpConnection* connection, ZibKx_UInt32 now)
{
    connection->ChunkBegunAt = now;
    connection->ChunkReceived = 0;
    if (!connection->MessageOpen) {
        connection->MessageOpen = ZibKx_True;
        connection->MessageBegunAt = now;
        connection->MessageReceived = 0;
    }
}

/* What is left of the deadlines of the connection's unfinished message and
 * of its chunk under way. With the Mutex held. */
static ZibKx_UInt32 InputRemaining(TcpListener* listener, TcpConnection* connection, ZibKx_UInt32 now)
{
    ZibKx_UInt32 remaining =
        ZibKx_TcpDeadline_RemainingAtRate(&listener->Rate, connection->MessageBegunAt, listener->MessageTimeout,
                                          connection->MessageReceived + connection->ChunkReceived, now);
    if (connection->PendingInputStream != NULL) {
        remaining = MinU32(remaining,
                           ZibKx_TcpDeadline_RemainingAtRate(&listener->Rate, connection->ChunkBegunAt,
                                                             listener->ChunkTimeout, connection->ChunkReceived, now));
    }
    return remaining;
}

/*
 * Judges a connection on its socket's thread, after a read or once its
 * socket has been quiet for its idle limit. A chunk or message still
 * unfinished once its deadline has passed (counted from its first byte and
 * grown by the allowance of what it has received) closes the connection with
 * an ERR (BadTimeout); output kept for it that has not moved for the send
 * deadline closes it without one (the ERR could not go out either). Only
 * bytes from the peer are its progress: the server's own answers buy it no
 * time; nor does a time the server held the connection (its reading
 * stopped). Otherwise the socket's idle limit is set for the nearest deadline,
 * so that a peer that goes quiet is judged again once it has passed. False
 * when the connection was closed.
 */
static ZibKx_Boolean JudgeConnection(TcpListener* listener, TcpConnection* connection, ZibKx_UInt32 now)
{
    ZibKx_Stream* stream = NULL;
    ZibKx_UInt32 remaining = ZIBKX_TCPDEADLINE_NONE;
    ZibKx_Boolean late = ZibKx_False;
    ZibKx_Boolean stuck = ZibKx_False;
    ZibKx_Boolean done = ZibKx_False;
    ZibKx_TcpJudgement output;
    ZibKx_Boolean left = ZibKx_False;
    ZibKx_TcpRoomReport report;

    if (!connection->MessageOpen && atomic_load_explicit(&connection->ArmedSeconds, memory_order_relaxed) == 0) {
        /* Between messages and no output kept (keeping it arms the socket):
         * nothing to judge. The common case after a request, so it takes
         * no lock. */
        return ZibKx_True;
    }
    P_CALLS->MutexLock(connection->Mutex);
    /* While the server holds the connection (reading stopped for its kept
     * output), the peer's bytes wait in its socket by the server's choice:
     * its input deadlines do not run (they are shifted by the time held
     * when reading resumes). */
    Progress_TakeShift(connection);
    if (connection->MessageOpen && !connection->Flow.Stopped) {
        remaining = InputRemaining(listener, connection, now);
        late = remaining == 0;
    }
    output = ZibKx_TcpFlow_JudgeOutput(connection, now, &remaining, &report);
    if (connection->Output.Head != NULL) {
        stuck = output.Stuck;
    } else if (connection->Flow.Ended) {
        /* Its peer ended its sending: done once no answer is owed or being
         * written, and given up once none went out for the send deadline. */
        if (!connection->Writing && ZibKx_TcpListener_AnswersOwed(connection) == 0) {
            done = ZibKx_True;
        } else {
            /* Looked at again within about a second, besides the wake of
             * each request owed that ends (WakeToEnd), in case one ended
             * as the end was being read. */
            ZibKx_UInt32 quiet = ZibKx_TcpDeadline_Remaining(connection->PeerEndedAt, listener->SendTimeout, now);
            stuck = quiet == 0;
            remaining = MinU32(remaining, MinU32(quiet, 1000u));
        }
    } else if (connection->PeerLeft) {
        /* Its peer closed with what it sent before still unread: that is
         * read once nothing holds the connection (its end then, as above);
         * while held, it is given up once it was held for the send
         * deadline since the close or since it was last seen read. */
        ZibKx_UInt32 quiet;
        if (!connection->Flow.Stopped) {
            connection->PeerEndedAt = now;
        }
        quiet = ZibKx_TcpDeadline_Remaining(connection->PeerEndedAt, listener->SendTimeout, now);
        stuck = quiet == 0;
        left = stuck;
        remaining = MinU32(remaining, quiet);
    }
    if (late || stuck || done) {
        stream = connection->PendingInputStream;
        connection->PendingInputStream = NULL;
    } else if (connection->Socket != NULL) {
        ZibKx_TcpListener_ArmSocket(connection->Socket, &connection->ArmedSeconds, remaining);
    }
    P_CALLS->MutexUnlock(connection->Mutex);
    ZibKx_TcpFlow_TellRoom(listener, &report);

    if (!late && !stuck && !done) {
        if (output.Enforce) {
            ZibKx_TcpFlow_EnforceBudget(listener);
        }
        return ZibKx_True;
    }
    DropInputStream(&stream);
    ZibKx_Trace(done ? ZIBKX_TRACE_LEVEL_DEBUG : ZIBKX_TRACE_LEVEL_WARNING,
                "ZibKx_TcpListener_JudgeConnection: %s on connection %p; closing it!\n",
                late   ? "Chunk or message not complete in time"
                : done ? "Every answer owed to a peer that ended its sending went out"
                : left ? "Held for the send deadline after its peer closed"
                       : "Output not taken in time",
                (void*)connection);
    (void)Connection_End(listener, connection, late ? ZibKx_BadTimeout : ZibKx_Good, NULL);
    return ZibKx_False;
}

static void DeleteStreams(ZibKx_List* list)
{
    ZibKx_Stream* stream;
    ZibKx_List_Enter(list);
    while ((stream = (ZibKx_Stream*)ZibKx_List_RemoveFirstElement(list)) != NULL) {
        DropInputStream(&stream);
    }
    ZibKx_List_Leave(list);
}

/* The connection lost its peer (read error or except event), or a writer
 * ended it: it leaves the list and is dropped, unless another path took it
 * out first. */
static void ProcessDisconnect(TcpListener* listener, TcpConnection* connection)
{
    ZibKx_TcpRoomReport report;

    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_TcpListener_ProcessDisconnect: Connection %p reported as lost!\n",
                (void*)connection);
    /* The socket is done whoever drops the connection: with a thread per
     * client its slot lives only as long as that thread, which ends once
     * this event returns, so no path may reach the slot later. */
    CloseSocket(connection, ZibKx_False, &report);
    if (!atomic_load(&listener->ShuttingDown)) {
        ZibKx_TcpFlow_TellRoom(listener, &report);
    }
    if (Connection_End(listener, connection, ZibKx_Good, NULL) == ZibKx_BadNotFound) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_TcpListener_ProcessDisconnect: Client connection %p already removed!\n", (void*)connection);
    }
}

/* Bytes the stream has received so far. */
static ZibKx_UInt32 StreamReceived(ZibKx_Stream* stream)
{
    ZibKx_TcpStream* state = ZibKx_TcpStream_GetState(stream);
    return state != NULL ? state->Buffer.EndOfData : 0u;
}

/* ------------------------------------------------------------------------ */
/* Socket events                                                             */
/* ------------------------------------------------------------------------ */

/* The reads of the listener's input streams tell the peer's end of its
 * sending apart from a hang-up, so that the answers it is owed still go
 * out (Connection_PeerEnded). */
static ZibKx_StatusCode ListenerRead(ZibKx_Socket socket, ZibKx_Byte* buffer, ZibKx_UInt32 size, ZibKx_UInt32* read)
{
    return P_CALLS->SocketReadUntilEnd != NULL ? P_CALLS->SocketReadUntilEnd(socket, buffer, size, read)
                                               : P_CALLS->SocketRead(socket, buffer, size, read);
}

static ZibKx_Int32 ListenerWrite(ZibKx_Socket socket, const ZibKx_Byte* data, ZibKx_UInt32 length,
                                 ZibKx_Boolean blocking)
{
    return P_CALLS->SocketWrite(socket, data, length, blocking);
}

static ZibKx_StatusCode ListenerLastError(ZibKx_Socket socket)
{
    return P_CALLS->SocketGetLastError(socket);
}

static const ZibKx_TcpStream_Io g_listenerIo = {ListenerRead, ListenerWrite, ListenerLastError};

/* What a read works on: the socket, its connection (with a reference; null
 * while its HEL is under way) and its unfinished chunk or HEL, taken out of
 * its place, or a new stream. Whoever handles the read takes the stream or
 * leaves it to Reading_End. */
typedef struct {
    ZibKx_Socket Socket;
    TcpConnection* Connection;
    ZibKx_Stream* Stream;
    ZibKx_Boolean Fresh; /* the stream is new: its first bytes begin a chunk */
} Reading;

/* Finds the socket's connection and takes its unfinished chunk, or the
 * socket's unfinished HEL. A connection that a writer ended (its output
 * could not be kept) is dropped instead: BadDisconnect. A connection whose
 * reading is stopped is only judged: GoodCallAgain. A stream that cannot be
 * made: its failure. Nothing is held unless Good. */
static ZibKx_StatusCode Reading_Begin(TcpListener* listener, ZibKx_Socket socket, Reading* reading)
{
    TcpConnection* connection = Connections_FindBySocket(listener, socket);
    ZibKx_Boolean ended = ZibKx_False;
    ZibKx_Boolean paused = ZibKx_False;
    ZibKx_StatusCode status;

    reading->Socket = socket;
    reading->Connection = connection;
    reading->Stream = NULL;
    if (connection != NULL) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_TcpListener_ReadEventHandler: Connection %p.\n", (void*)connection);
        P_CALLS->MutexLock(connection->Mutex);
        ended = connection->Ended;
        paused = connection->Flow.Stopped;
        Progress_TakeShift(connection);
        if (!paused) {
            reading->Stream = connection->PendingInputStream;
            connection->PendingInputStream = NULL;
        }
        P_CALLS->MutexUnlock(connection->Mutex);
        if (paused && !ended) {
            /* Its answers are not taken: its requests wait in the socket,
             * whatever asked for the read (a timeout event, a full table). */
            (void)JudgeConnection(listener, connection, ZibKx_GetTickCount());
            ZibKx_TcpListener_Connection_Release(connection);
            return ZibKx_GoodCallAgain;
        }
        if (ended) {
            DropInputStream(&reading->Stream);
            ProcessDisconnect(listener, connection);
            ZibKx_TcpListener_Connection_Release(connection);
            return ZibKx_BadDisconnect;
        }
    } else {
        reading->Stream = PendingStreams_Take(listener, socket);
    }
    reading->Fresh = reading->Stream == NULL;
    if (reading->Fresh) {
        status = ZibKx_TcpStream_CreateInput(
            socket, connection != NULL ? connection->ReceiveBufferSize : listener->DefaultBufferSize, &reading->Stream);
        if (ZibKx_IsBad(status)) {
            ZibKx_TcpListener_Connection_Release(connection);
            return status;
        }
        ZibKx_TcpStream_SetIo(reading->Stream, &g_listenerIo);
    }
    return ZibKx_Good;
}

static void Reading_End(Reading* reading)
{
    DropInputStream(&reading->Stream);
    ZibKx_TcpListener_Connection_Release(reading->Connection);
}

/* The read left the chunk or HEL unfinished: it waits for the next read
 * event where it was, and its deadlines are judged. A socket without
 * connection whose HEL is overdue, or that the handshake list does not
 * know, is closed. */
static ZibKx_StatusCode Reading_KeepUnfinished(TcpListener* listener, Reading* reading, ZibKx_UInt32 now)
{
    ZibKx_UInt32 received = StreamReceived(reading->Stream);
    TcpConnection* connection = reading->Connection;
    ZibKx_StatusCode status;

    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                "ZibKx_TcpListener_ReadEventHandler: CallAgain result for stream %p on socket %p!\n",
                (void*)reading->Stream, reading->Socket);
    if (reading->Fresh && received == 0) {
        DropInputStream(&reading->Stream); /* no byte: nothing has begun */
    }
    if (connection != NULL) {
        if (reading->Stream != NULL) {
            if (reading->Fresh) {
                BeginChunk(connection, now);
            }
            connection->ChunkReceived = received;
            P_CALLS->MutexLock(connection->Mutex);
            connection->PendingInputStream = reading->Stream;
            reading->Stream = NULL;
            P_CALLS->MutexUnlock(connection->Mutex);
        }
        (void)JudgeConnection(listener, connection, now);
        return ZibKx_GoodCallAgain;
    }
    if (Handshakes_Judge(listener, reading->Socket, received, now) != Handshake_InTime) {
        /* A HEL trickling in byte by byte keeps the socket busy but earns
         * only its allowance. */
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                    "ZibKx_TcpListener_ReadEventHandler: No HEL from socket %p in time; closing it!\n",
                    reading->Socket);
        DropInputStream(&reading->Stream);
        CloseUnowned(listener, reading->Socket);
        return ZibKx_Good;
    }
    if (reading->Stream == NULL) {
        return ZibKx_Good;
    }
    ZibKx_List_Enter(listener->PendingInputStreams);
    status = ZibKx_List_AddElementToEnd(listener->PendingInputStreams, reading->Stream);
    ZibKx_List_Leave(listener->PendingInputStreams);
    if (ZibKx_IsBad(status)) {
        DropInputStream(&reading->Stream);
        CloseUnowned(listener, reading->Socket);
        return status;
    }
    reading->Stream = NULL;
    return ZibKx_Good;
}

/* The peer ended its sending (a client that sent all it will send and
 * waits for its answers): nothing more comes to read, and what it had under
 * way can never be complete. Its reading stops; the connection stays until
 * the answers to everything it sent have gone out, then closes
 * (JudgeConnection), or once nothing went out for the send deadline. Where
 * reading cannot be stopped (a host's table without SocketWatchReadable),
 * it ends now, as after a hang-up. */
static void Connection_PeerEnded(TcpListener* listener, TcpConnection* connection)
{
    ZibKx_UInt32 now = ZibKx_GetTickCount();
    ZibKx_Boolean stopped;
    ZibKx_Boolean owed;

    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                "ZibKx_TcpListener_ReadEventHandler: the peer of connection %p ended its sending\n", (void*)connection);
    connection->MessageOpen = ZibKx_False;
    connection->ChunkReceived = 0;
    P_CALLS->MutexLock(connection->Mutex);
    connection->Flow.Ended = ZibKx_True;
    atomic_store(&connection->EndRead, ZibKx_True);
    connection->PeerEndedAt = now;
    ZibKx_TcpFlow_Settle(connection, now);
    stopped = connection->Flow.Stopped;
    /* From here on a deadline always runs (see JudgeConnection): its
     * socket's thread never takes it for a connection between messages
     * with nothing to judge. */
    ZibKx_TcpListener_ArmSocket(connection->Socket, &connection->ArmedSeconds, listener->SendTimeout);
    owed = connection->Writing || ZibKx_TcpListener_AnswersOwed(connection) > 0;
    P_CALLS->MutexUnlock(connection->Mutex);
    if (!stopped) {
        ProcessDisconnect(listener, connection);
        return;
    }
    /* Told before the judgement, so that a layer above that ends what it
     * owes now (its answers may not come soon) lets the peer go with it. */
    if (owed && !atomic_load(&listener->ShuttingDown)) {
        (void)RaiseEvent(listener, ZibKx_ListenerEvent_PeerEnded, connection, NULL, ZibKx_Good);
    }
    (void)JudgeConnection(listener, connection, now);
}

/* A read error, a malformed header or a MessageSize the receive buffer
 * cannot hold: the socket is closed before any body byte. The peer's end
 * of its sending leaves the connection to send what it owes. */
static ZibKx_StatusCode Reading_Failed(TcpListener* listener, Reading* reading, ZibKx_StatusCode status)
{
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_TcpListener_ReadEventHandler: socket %p; status 0x%08X (%s)\n",
                reading->Socket, status, ReadErrorText(status));
    DropInputStream(&reading->Stream);
    if (reading->Connection != NULL && ZibKx_GetCode(status) == ZibKx_BadEndOfStream) {
        Connection_PeerEnded(listener, reading->Connection);
    } else if (reading->Connection != NULL) {
        ProcessDisconnect(listener, reading->Connection);
    } else {
        CloseUnowned(listener, reading->Socket);
    }
    return status;
}

/* A complete HEL: it makes the socket's connection (and is taken even when
 * read only after its deadline, the listener's thread having been busy
 * meanwhile). A second HEL on a connection closes the connection (the layer
 * above hears ConnectionClosed and lets go of it). */
static ZibKx_StatusCode Reading_Hello(TcpListener* listener, Reading* reading)
{
    TcpConnection* connection = reading->Connection;
    ZibKx_StatusCode status;

    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_TcpListener_ReadEventHandler: MessageType HELLO\n");
    if (connection != NULL) {
        DropInputStream(&reading->Stream);
        (void)Connection_End(listener, connection, ZibKx_BadUnexpectedError, NULL);
        return ZibKx_BadUnexpectedError;
    }
    Handshakes_Remove(listener, reading->Socket);
    status = ProcessHelloMessage(listener, reading->Stream);
    DropInputStream(&reading->Stream);
    if (ZibKx_IsBad(status)) {
        /* No connection was made (nothing was listed): the socket is done,
         * without an ACK. */
        CloseUnowned(listener, reading->Socket);
    }
    return status;
}

/* A complete secure-channel chunk goes up to the layer above; its failure
 * (but BadDisconnect) ends the connection with an ERR. */
static ZibKx_StatusCode Reading_Chunk(TcpListener* listener, Reading* reading, ZibKx_UInt32 now)
{
    TcpConnection* connection = reading->Connection;
    ZibKx_StatusCode status;

    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_TcpListener_ReadEventHandler: MessageType SecureChannel Message\n");
    if (connection == NULL) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                    "ZibKx_TcpListener_ReadEventHandler: Received request for nonexisting connection!\n");
        CloseUnowned(listener, reading->Socket);
        DropInputStream(&reading->Stream);
        return ZibKx_Good;
    }
    if (reading->Fresh) {
        BeginChunk(connection, now);
    }
    connection->MessageReceived += StreamReceived(reading->Stream);
    connection->ChunkReceived = 0;
    status = ProcessRequest(listener, connection, &reading->Stream, now);
    /* The message goes on while the layer above holds chunks of it. */
    connection->MessageOpen = connection->ChunkCounter > 0;
    if (reading->Stream != NULL) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR,
                    "ZibKx_TcpListener_ReadEventHandler: InputStream wasn't correctly released! Deleting it!\n");
        DropInputStream(&reading->Stream);
    }
    if (ZibKx_IsGood(status)) {
        (void)JudgeConnection(listener, connection, now);
        return status;
    }
    if (ZibKx_GetCode(status) != ZibKx_BadDisconnect) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                    "ZibKx_TcpListener_ReadEventHandler: Process Request returned an error (0x%08X)!\n", status);
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_CONNECT, "ZibKx_TcpListener_ReadEventHandler: Closing connection %p!\n",
                (void*)connection);
    /* A lost peer gets no ERR. */
    (void)Connection_End(listener, connection, ZibKx_GetCode(status) == ZibKx_BadDisconnect ? ZibKx_Good : status,
                         ZibKx_False);
    return status;
}

/* A complete chunk of no type the listener serves: dropped. */
static ZibKx_StatusCode Reading_Unknown(TcpListener* listener, Reading* reading, ZibKx_UInt32 now)
{
    TcpConnection* connection = reading->Connection;

    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_TcpListener_ReadEventHandler: Invalid MessageType (%u)\n",
                StreamMessageType(reading->Stream));
    DropInputStream(&reading->Stream);
    if (connection != NULL) {
        connection->ChunkReceived = 0;
        connection->MessageOpen = connection->ChunkCounter > 0;
        (void)JudgeConnection(listener, connection, now);
    }
    return ZibKx_Good;
}

/* Reads what the socket holds and handles a chunk or HEL that is complete
 * then; what is still unfinished waits for the next read, within its
 * deadlines. Also the timeout event's handler: a deadline has passed once a
 * socket has been quiet for its idle limit, and what the socket holds is
 * read first (the listener's thread may have been busy while it came). */
static ZibKx_StatusCode ReadEventHandler(TcpListener* listener, ZibKx_Socket socket)
{
    Reading reading;
    ZibKx_StatusCode status = Reading_Begin(listener, socket, &reading);
    ZibKx_UInt32 now;

    if (status != ZibKx_Good) {
        return status;
    }
    status = ZibKx_TcpStream_DataReady(reading.Stream);
    now = ZibKx_GetTickCount();
    if (status == ZibKx_GoodCallAgain) {
        status = Reading_KeepUnfinished(listener, &reading, now);
    } else if (ZibKx_IsBad(status)) {
        status = Reading_Failed(listener, &reading, status);
    } else {
        switch (StreamMessageType(reading.Stream)) {
        case ZibKx_TcpStream_MessageType_Hello: status = Reading_Hello(listener, &reading); break;
        case ZibKx_TcpStream_MessageType_SecureChannel: status = Reading_Chunk(listener, &reading, now); break;
        default: status = Reading_Unknown(listener, &reading, now); break;
        }
    }
    Reading_End(&reading);
    return status;
}

/* The socket takes bytes again: the connection's kept output goes out as
 * far as it takes them. Once it is back within the room bound, a stopped
 * reading resumes and the threads waiting for room wake. Once all is out
 * the write event is turned off, under
 * the Mutex that writers keep output under, so that output kept meanwhile
 * turns it on again after; the event is never turned off by the status
 * returned (GoodCallAgain), which would come after a writer's. */
static ZibKx_StatusCode WriteEventHandler(TcpListener* listener, ZibKx_Socket socket)
{
    TcpConnection* connection = Connections_FindBySocket(listener, socket);
    ZibKx_UInt32 now = ZibKx_GetTickCount();
    ZibKx_TcpRoomReport report;
    ZibKx_TcpSent sent;

    if (connection == NULL) {
        return ZibKx_Good; /* nothing to send: the event ends */
    }
    sent = ZibKx_TcpFlow_SendKept(connection, now, &report);
    ZibKx_TestPoint_Reach(ZibKx_TestPoint_RoomMade, connection);
    ZibKx_TcpFlow_TellRoom(listener, &report);
    if (sent.Failed) {
        ProcessDisconnect(listener, connection);
    } else if (sent.Emptied || sent.Resumed) {
        (void)JudgeConnection(listener, connection, now); /* the send deadline ends, the input ones go on */
    }
    ZibKx_TcpListener_Connection_Release(connection);
    return ZibKx_GoodCallAgain;
}

/* A socket of the full table that may give way to a new client: a socket in
 * its handshake (Connection null) or a connection, with a reference. */
typedef struct {
    ZibKx_Socket Socket;
    TcpConnection* Connection;
    ZibKx_Boolean Unfinished; /* a HEL or message under way */
    ZibKx_UInt32 Since;       /* when it began, or (a connection between messages) when the last one ended */
} Candidate;

/* The most sockets a snapshot of the table holds: the handshakes' and the
 * connections' lists together never hold more than the socket manager. */
#define TABLE_PLACES (2u * ZIBKX_TCPLISTENER_MAX_SOCKETS)

/* The socket of the table that has made the least progress
 * (zibkx_tcpeviction.h), from a snapshot of the handshakes and of the
 * connections: the handshakes first, then the connections in the list's
 * order. On the listener's thread, which owns the connections' progress
 * fields. False when no socket can go. */
static ZibKx_Boolean LeastProgress(TcpListener* listener, ZibKx_UInt32 now, Candidate* out)
{
    ZibKx_TcpEviction_Place places[TABLE_PLACES];
    Candidate candidates[TABLE_PLACES];
    ZibKx_UInt32 count = 0;
    ZibKx_UInt32 chosen;
    Handshake* entry;
    TcpConnection* connection;

    memset(places, 0, sizeof(places));
    ZibKx_List_Enter(listener->Handshakes);
    ZibKx_List_ResetToFirst(listener->Handshakes);
    for (entry = (Handshake*)ZibKx_List_GetCurrentElement(listener->Handshakes); entry != NULL && count < TABLE_PLACES;
         entry = (Handshake*)ZibKx_List_GetNextElement(listener->Handshakes)) {
        places[count].Unfinished = ZibKx_True;
        places[count].Since = entry->AcceptedAt;
        places[count].Received = entry->Received;
        candidates[count].Socket = entry->Socket;
        candidates[count].Connection = NULL;
        candidates[count].Unfinished = ZibKx_True;
        candidates[count].Since = 0;
        count++;
    }
    ZibKx_List_Leave(listener->Handshakes);

    ZibKx_List_Enter(listener->Connections);
    ZibKx_List_ResetToFirst(listener->Connections);
    for (connection = (TcpConnection*)ZibKx_List_GetCurrentElement(listener->Connections);
         connection != NULL && count < TABLE_PLACES;
         connection = (TcpConnection*)ZibKx_List_GetNextElement(listener->Connections)) {
        ZibKx_TcpEviction_Place* place = &places[count];
        ZibKx_Socket socket;
        P_CALLS->MutexLock(connection->Mutex);
        socket = connection->Connected && !connection->Ended ? connection->Socket : NULL;
        Progress_TakeShift(connection);
        place->HeldFor = ZibKx_TcpDeadline_Age(ZibKx_TcpReading_InputClock(&connection->Flow, now), now);
        place->HeldAbove = connection->Flow.Holds > 0;
        place->Ended = connection->Flow.Ended;
        place->Kept = connection->Output.Head != NULL;
        place->Taking = ZibKx_TcpFlow_Taking(connection, now);
        place->MovedAt = connection->Taking.MovedAt;
        P_CALLS->MutexUnlock(connection->Mutex);
        if (socket == NULL) {
            continue;
        }
        place->Connection = ZibKx_True;
        place->Unfinished = connection->MessageOpen;
        place->Since = connection->MessageOpen ? connection->MessageBegunAt : connection->LastMessageAt;
        place->Received = connection->MessageReceived + connection->ChunkReceived;
        place->Owed = ZibKx_TcpListener_AnswersOwed(connection);
        candidates[count].Socket = socket;
        candidates[count].Connection = connection;
        candidates[count].Unfinished = place->Unfinished;
        candidates[count].Since = place->Since;
        count++;
    }
    chosen = ZibKx_TcpEviction_Choose(&listener->Rate, places, count, now);
    if (chosen < count) {
        *out = candidates[chosen];
        if (out->Connection != NULL) {
            ZibKx_TcpListener_Connection_AddRef(out->Connection);
        }
    }
    ZibKx_List_Leave(listener->Connections);
    return chosen < count;
}

static ZibKx_Boolean Connections_Contains(TcpListener* listener, TcpConnection* connection)
{
    TcpConnection* listed;
    ZibKx_List_Enter(listener->Connections);
    ZibKx_List_ResetToFirst(listener->Connections);
    for (listed = (TcpConnection*)ZibKx_List_GetCurrentElement(listener->Connections);
         listed != NULL && listed != connection;
         listed = (TcpConnection*)ZibKx_List_GetNextElement(listener->Connections)) {
    }
    ZibKx_List_Leave(listener->Connections);
    return listed != NULL;
}

/* The socket table is full while a client waits to be accepted: the socket
 * that has made the least progress is closed to make room, so that no peer
 * can keep a well-formed client out. A candidate is first read: its HEL or
 * message may be complete by now (a new client's HEL that arrived together
 * with the next client's connect), or overdue. Each round makes room or
 * finds a socket whose HEL or message has ended, which can happen once per
 * socket. Nothing here waits for a peer: a connection that goes gets an ERR
 * only when it can go out at once. */
static void TableFullEventHandler(TcpListener* listener)
{
    Candidate victim;
    ZibKx_UInt32 round;

    for (round = 0; round < ZIBKX_TCPLISTENER_MAX_SOCKETS; round++) {
        ZibKx_Boolean gone = ZibKx_False;
        ZibKx_Boolean evict = ZibKx_True;

        ZibKx_UInt32 now = ZibKx_GetTickCount();

        /* What each peer took is asked of the system first, with no lock of
         * the lists held. */
        ZibKx_TcpFlow_MeasureKept(listener, now);
        if (!LeastProgress(listener, now, &victim)) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                        "ZibKx_TcpListener_TableFullEventHandler: Socket table full; no socket can give way!\n");
            return;
        }
        (void)ReadEventHandler(listener, victim.Socket);
        if (victim.Connection != NULL) {
            TcpConnection* c = victim.Connection;
            gone = !Connections_Contains(listener, c);
            evict = !gone && c->MessageOpen == victim.Unfinished &&
                    (c->MessageOpen ? c->MessageBegunAt : c->LastMessageAt) == victim.Since;
        } else if (!Handshakes_Contains(listener, victim.Socket)) {
            TcpConnection* made = Connections_FindBySocket(listener, victim.Socket);
            gone = made == NULL;
            evict = ZibKx_False;
            ZibKx_TcpListener_Connection_Release(made);
        }
        if (evict) {
            if (victim.Connection == NULL) {
                ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                            "ZibKx_TcpListener_TableFullEventHandler: Socket table full; closing socket %p, which has "
                            "not completed its HEL!\n",
                            victim.Socket);
                DropUnowned(listener, victim.Socket);
            } else {
                ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                            "ZibKx_TcpListener_TableFullEventHandler: Socket table full; closing connection %p (%s)!\n",
                            (void*)victim.Connection,
                            victim.Unfinished ? "its message came slowest" : "idle for longest");
                (void)Connection_End(listener, victim.Connection, ZibKx_BadTcpServerTooBusy, NULL);
            }
            gone = ZibKx_True;
        }
        ZibKx_TcpListener_Connection_Release(victim.Connection);
        if (gone) {
            return;
        }
    }
}

static void ExceptEventHandler(TcpListener* listener, ZibKx_Socket socket)
{
    TcpConnection* connection = Connections_FindBySocket(listener, socket);
    ZibKx_Stream* stream;

    if (connection == NULL) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_TcpListener_ExceptEventHandler: Except event for socket without registered connection!\n");
        stream = PendingStreams_Take(listener, socket);
        DropInputStream(&stream);
        CloseUnowned(listener, socket);
        return;
    }
    ProcessDisconnect(listener, connection);
    ZibKx_TcpListener_Connection_Release(connection);
}

/*
 * The peer of a connection that is not read closed (the platform's close
 * event; a host's table may never send it, and the end is then found once
 * reading resumes). It has ended its sending, but what it sent before may
 * still wait unread behind a hold. Nothing waiting: its end is as found by a
 * read (Connection_PeerEnded), and a client owed nothing goes at once.
 * Bytes waiting: they are read once nothing holds it (at once when nothing
 * does), up to its end; while it is held, it stays for the send deadline
 * (JudgeConnection). The socket layer tells of the close once only, so
 * that mark stays until the end is read, in case it is held again before.
 */
static void CloseEventHandler(TcpListener* listener, ZibKx_Socket socket)
{
    TcpConnection* connection = Connections_FindBySocket(listener, socket);
    ZibKx_UInt32 now = ZibKx_GetTickCount();
    ZibKx_UInt32 unread = 1u; /* unknown: taken to wait */
    ZibKx_Boolean ended;
    ZibKx_Boolean left = ZibKx_False;

    if (connection == NULL) {
        return; /* a socket in its handshake is read all the while: its next read finds the end */
    }
    if (P_CALLS->SocketUnreadBytes != NULL && ZibKx_IsBad(P_CALLS->SocketUnreadBytes(socket, &unread))) {
        unread = 1u;
    }
    P_CALLS->MutexLock(connection->Mutex);
    ended = connection->Ended || connection->Flow.Ended || connection->Socket == NULL;
    if (!ended && unread > 0 && !connection->PeerLeft) {
        left = connection->Flow.Stopped;
        connection->PeerLeft = ZibKx_True;
        connection->PeerEndedAt = now;
        /* A deadline runs from here on (see JudgeConnection). */
        ZibKx_TcpListener_ArmSocket(connection->Socket, &connection->ArmedSeconds, listener->SendTimeout);
    }
    P_CALLS->MutexUnlock(connection->Mutex);
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                "ZibKx_TcpListener_CloseEventHandler: the peer of connection %p closed, %u bytes unread%s\n",
                (void*)connection, unread, left ? " behind its hold" : "");
    if (!ended && unread == 0) {
        Connection_PeerEnded(listener, connection);
    } else if (!ended) {
        (void)JudgeConnection(listener, connection, now);
    }
    ZibKx_TcpListener_Connection_Release(connection);
}

static ZibKx_StatusCode SocketEventCallback(ZibKx_Socket socket, ZibKx_UInt32 event, void* data, ZibKx_UInt16 port,
                                            ZibKx_Boolean flag)
{
    ZibKx_UInt32 gate = 0;
    TcpListener* listener = Gate_Enter(data, &gate);
    ZibKx_StatusCode status = ZibKx_Good;

    (void)flag;
    if (listener == NULL) {
        return ZibKx_Good; /* the listener closed */
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, " * ZibKx_TcpListener_EventCallback: Socket(%p), Port(%u), Event(%s)\n",
                socket, (unsigned)port, SocketEventName(event));
    if (atomic_load(&listener->ShuttingDown)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, " * ZibKx_TcpListener_EventCallback: Shutting down, ignoring Event.\n");
        Gate_Leave(gate);
        return ZibKx_Good;
    }
    switch (event) {
    case ZIBKX_SOCKET_READ_EVENT:
    case ZIBKX_SOCKET_TIMEOUT_EVENT: status = ReadEventHandler(listener, socket); break;
    case ZIBKX_SOCKET_WRITE_EVENT: status = WriteEventHandler(listener, socket); break;
    case ZIBKX_SOCKET_EXCEPT_EVENT: ExceptEventHandler(listener, socket); break;
    case ZIBKX_SOCKET_ACCEPT_EVENT: AcceptEventHandler(listener, socket); break;
    case ZIBKX_SOCKET_TABLE_FULL_EVENT: TableFullEventHandler(listener); break;
    case ZIBKX_SOCKET_CLOSE_EVENT: CloseEventHandler(listener, socket); break;
    case ZIBKX_SOCKET_NO_EVENT:
    case ZIBKX_SOCKET_SHUTDOWN_EVENT:
    case ZIBKX_SOCKET_NEED_BUFFER_EVENT:
    case ZIBKX_SOCKET_FREE_BUFFER_EVENT: break;
    default: (void)RaiseEvent(listener, ZibKx_ListenerEvent_UnexpectedError, NULL, NULL, ZibKx_Good); break;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, " * ZibKx_TcpListener_EventCallback: Event Handler returned.\n");
    Gate_Leave(gate);
    return ZibKx_GetCode(status);
}

/* ------------------------------------------------------------------------ */
/* The record's members                                                      */
/* ------------------------------------------------------------------------ */

static TcpListener* Listener_FromRecord(ZibKx_Listener* record)
{
    TcpListener* listener;
    if (record == NULL || record->Handle == NULL) {
        return NULL;
    }
    listener = (TcpListener*)record->Handle;
    if (listener->Sanity != TCPLISTENER_SANITY) {
        return NULL;
    }
    return listener;
}

ZibKx_StatusCode ZibKx_TcpListener_SetBindToUrlHost(ZibKx_Listener* record, ZibKx_Boolean onHost)
{
    TcpListener* listener = Listener_FromRecord(record);

    if (listener == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    P_CALLS->MutexLock(listener->Mutex);
    listener->BindUrlHost = onHost ? ZibKx_True : ZibKx_False;
    P_CALLS->MutexUnlock(listener->Mutex);
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_TcpListener_SetRoomCallback(ZibKx_Listener* record, ZibKx_TcpListener_PfnRoom callback,
                                                   void* data)
{
    TcpListener* listener = Listener_FromRecord(record);
    ZibKx_StatusCode status = ZibKx_Good;

    if (listener == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    P_CALLS->MutexLock(listener->Mutex);
    if (listener->SocketManager != NULL) {
        status = ZibKx_BadInvalidState; /* its threads read the callback without a lock */
    } else {
        listener->RoomCallback = callback;
        listener->RoomData = callback != NULL ? data : NULL;
    }
    P_CALLS->MutexUnlock(listener->Mutex);
    return status;
}

static ZibKx_StatusCode TcpListener_Open(ZibKx_Listener* record, const ZibKx_String* url,
                                         ZibKx_Listener_PfnNotify callback, void* callbackData)
{
    TcpListener* listener = Listener_FromRecord(record);
    ZibKx_StatusCode status;
    void* token;

    if (listener == NULL || url == NULL || record->Open != TcpListener_Open || ZibKx_String_GetRawString(url) == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    atomic_store(&listener->ShuttingDown, ZibKx_False);
    P_CALLS->MutexLock(listener->Mutex);
    if (listener->ListenSocket != NULL || listener->SocketManager != NULL) {
        P_CALLS->MutexUnlock(listener->Mutex);
        return ZibKx_BadInvalidState;
    }
    listener->Callback = callback;
    listener->CallbackData = callbackData;
    token = Gate_Open(listener);
    status = token != NULL ? ZibKx_Good : ZibKx_BadResourceUnavailable;
    if (ZibKx_IsGood(status)) {
        status = P_CALLS->SocketManagerCreate(&listener->SocketManager, ZIBKX_TCPLISTENER_MAX_SOCKETS,
                                              listener->ClientThreads ? 5u : 0u);
    }
    if (ZibKx_IsGood(status)) {
        status = (listener->BindUrlHost
                      ? P_CALLS->SocketManagerCreateServerOnHost
                      : P_CALLS->SocketManagerCreateServer)(listener->SocketManager, ZibKx_String_GetRawString(url),
                                                            SocketEventCallback, token, &listener->ListenSocket);
        if (ZibKx_IsBad(status)) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "ZibKx_TcpListener_Open: Failed to create listen socket!\n");
            listener->ListenSocket = NULL;
        }
    }
    if (ZibKx_IsGood(status)) {
        (void)RaiseEvent(listener, ZibKx_ListenerEvent_Open, NULL, NULL, ZibKx_Good);
        P_CALLS->MutexUnlock(listener->Mutex);
        return ZibKx_Good;
    }
    P_CALLS->MutexUnlock(listener->Mutex);
    (void)TcpListener_Close(record);
    return status;
}

static ZibKx_StatusCode TcpListener_Close(ZibKx_Listener* record)
{
    TcpListener* listener = Listener_FromRecord(record);
    TcpConnection* connection;
    ZibKx_SocketManager manager;

    if (listener == NULL || record->Close != TcpListener_Close) {
        return ZibKx_BadInvalidArgument;
    }
    P_CALLS->MutexLock(listener->Mutex);
    atomic_store(&listener->ShuttingDown, ZibKx_True);
    /* From here on no socket event reaches the listener, and none is in
     * progress any more. */
    Gate_Close(listener);
    if (listener->ListenSocket != NULL) {
        (void)P_CALLS->SocketClose(listener->ListenSocket);
        listener->ListenSocket = NULL;
    }
    if (listener->ClientThreads) {
        /* Accepted sockets without a connection: closing them ends their
         * threads. */
        ZibKx_Socket socket;
        ZibKx_List_Enter(listener->Accepted);
        while ((socket = ZibKx_List_RemoveFirstElement(listener->Accepted)) != NULL) {
            (void)P_CALLS->SocketClose(socket);
        }
        ZibKx_List_Leave(listener->Accepted);
    }
    for (;;) {
        ZibKx_List_Enter(listener->Connections);
        connection = (TcpConnection*)ZibKx_List_RemoveFirstElement(listener->Connections);
        ZibKx_List_Leave(listener->Connections);
        if (connection == NULL) {
            break;
        }
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_TcpListener_ConnectionDeleteCallback: Connection to peer %s (socket %p) gets closed!!\n",
                    connection->PeerInfo, connection->Socket);
        Connection_Drop(listener, connection, NULL);
    }
    Handshakes_Clear(listener);
    manager = listener->SocketManager;
    listener->SocketManager = NULL;
    P_CALLS->MutexUnlock(listener->Mutex);

    if (manager != NULL) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO, "ZibKx_TcpListener_Close: Stopping communication.\n");
        P_CALLS->SocketManagerDelete(&manager);
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO, "ZibKx_TcpListener_Close: Communication stopped.\n");
        /* Sockets of the manager are gone: drop the streams that waited on
         * them. */
        DeleteStreams(listener->PendingInputStreams);
        (void)RaiseEvent(listener, ZibKx_ListenerEvent_Close, NULL, NULL, ZibKx_Good);
    }
    return ZibKx_Good;
}

static ZibKx_StatusCode TcpListener_BeginSendResponse(ZibKx_Listener* record, ZibKx_Handle handle,
                                                      ZibKx_Stream** requestStream, ZibKx_Stream** responseStream)
{
    TcpListener* listener = Listener_FromRecord(record);
    TcpConnection* connection = ZibKx_TcpListener_ConnectionOf(handle);
    ZibKx_StatusCode status;

    if (listener == NULL || connection == NULL || responseStream == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *responseStream = NULL;
    if (connection->SendBufferSize > listener->DefaultBufferSize) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR,
                    "ZibKx_TcpListener_BeginSendResponse: Stored send buffer size of %u is too large in connection %p. "
                    "Cancelling!\n",
                    connection->SendBufferSize, (void*)connection);
        return ZibKx_BadInternalError;
    }
    /* Held by writers only, and only while they encode and hand over
     * chunks, which never wait for the peer. */
    P_CALLS->MutexLock(connection->SendMutex);
    P_CALLS->MutexLock(connection->Mutex);
    if (connection->Socket == NULL || !connection->Connected || connection->Ended) {
        P_CALLS->MutexUnlock(connection->Mutex);
        P_CALLS->MutexUnlock(connection->SendMutex);
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "ZibKx_TcpListener_BeginSendResponse: Connection %p is not connected!\n",
                    (void*)connection);
        return ZibKx_BadDisconnect;
    }
    status = ZibKx_TcpStream_CreateOutput(connection->Socket, ZibKx_TcpStream_MessageType_SecureChannel, NULL,
                                          connection->SendBufferSize, OutputDisconnected, connection,
                                          connection->MaxChunkCount, responseStream);
    if (ZibKx_IsBad(status)) {
        P_CALLS->MutexUnlock(connection->Mutex);
        P_CALLS->MutexUnlock(connection->SendMutex);
        return status;
    }
    ZibKx_TcpStream_SetSink(*responseStream, Connection_Output, connection);
    atomic_fetch_add(&connection->RefCount, 1u);
    if (connection->ActiveOutputStream != NULL) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "ZibKx_TcpListener_BeginSendResponse: Stacking output streams!\n");
    }
    connection->ActiveOutputStream = *responseStream;
    connection->Writing = ZibKx_True;
    P_CALLS->MutexUnlock(connection->Mutex);
    if (requestStream != NULL && *requestStream != NULL) {
        (void)ZibKx_Stream_Close(*requestStream);
        ZibKx_Stream_Delete(requestStream);
    }
    /* The send lock stays taken until the stream is ended or aborted. */
    return ZibKx_Good;
}

/* Ends the bookkeeping of a response stream: clears the active-stream record,
 * deletes the stream, releases the send lock and the stream's reference. */
static void FinishResponseStream(TcpConnection* connection, ZibKx_Stream** stream)
{
    P_CALLS->MutexLock(connection->Mutex);
    if (connection->ActiveOutputStream == *stream) {
        connection->ActiveOutputStream = NULL;
    }
    connection->Writing = ZibKx_False;
    WakeToEnd(connection);
    P_CALLS->MutexUnlock(connection->Mutex);
    ZibKx_Stream_Delete(stream);
    P_CALLS->MutexUnlock(connection->SendMutex);
    ZibKx_TcpListener_Connection_Release(connection);
}

static ZibKx_StatusCode TcpListener_EndSendResponse(ZibKx_Listener* record, ZibKx_StatusCode status,
                                                    ZibKx_Stream** responseStream)
{
    TcpListener* listener = Listener_FromRecord(record);
    TcpConnection* connection;
    ZibKx_StatusCode result = ZibKx_Good;
    ZibKx_Boolean connected;
    ZibKx_TcpRoomReport report = {ZibKx_False, 0, 0, ZibKx_False};

    if (listener == NULL || responseStream == NULL || *responseStream == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    connection = ZibKx_TcpListener_ConnectionOf(StreamOwner(*responseStream));
    if (connection == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_TcpListener_EndSendResponse: Status 0x%08X, Stream %p, Connection %p\n",
                status, (void*)*responseStream, (void*)connection);
    P_CALLS->MutexLock(connection->Mutex);
    if (connection->ActiveOutputStream != *responseStream) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                    "ZibKx_TcpListener_EndSendResponse: Given stream %p does not match registered stream %p.\n",
                    (void*)*responseStream, (void*)connection->ActiveOutputStream);
    }
    connected = connection->Connected && connection->Socket != NULL;
    P_CALLS->MutexUnlock(connection->Mutex);

    if (!connected) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_TcpListener_EndSendResponse: Client connection %p with socket %p already disconnected!\n",
                    (void*)connection, connection->Socket);
        FinishResponseStream(connection, responseStream);
        return ZibKx_Good;
    }
    if (ZibKx_IsGood(status) || ZibKx_GetCode(status) == ZibKx_BadDisconnect) {
        result = ZibKx_Stream_Close(*responseStream);
        FinishResponseStream(connection, responseStream);
        return ZibKx_IsBad(result) ? result : ZibKx_GetCode(result);
    }
    /* Any other status: an ERR instead of the response (when it can go
     * out at once), then the connection is dropped. The send lock is still
     * held, so the ERR follows whole messages only; the reference of the
     * stream keeps the record alive. */
    (void)Connection_End(listener, connection, status, &report);
    FinishResponseStream(connection, responseStream);
    ZibKx_TcpFlow_TellRoom(listener, &report);
    return ZibKx_Good;
}

static ZibKx_StatusCode TcpListener_AbortSendResponse(ZibKx_Listener* record, ZibKx_StatusCode status,
                                                      const ZibKx_String* reason, ZibKx_Stream** responseStream)
{
    TcpListener* listener = Listener_FromRecord(record);
    TcpConnection* connection;

    (void)status;
    (void)reason;
    if (responseStream == NULL || *responseStream == NULL) {
        return ZibKx_Good;
    }
    if (listener == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_TcpListener_AbortSendResponse: called for stream %p\n",
                (void*)*responseStream);
    connection = ZibKx_TcpListener_ConnectionOf(StreamOwner(*responseStream));
    if (connection == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    FinishResponseStream(connection, responseStream);
    return ZibKx_Good;
}

static ZibKx_StatusCode TcpListener_GetReceiveBufferSize(ZibKx_Listener* record, ZibKx_Handle handle,
                                                         ZibKx_UInt32* size)
{
    TcpConnection* connection = ZibKx_TcpListener_ConnectionOf(handle);
    if (Listener_FromRecord(record) == NULL || connection == NULL || size == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *size = connection->ReceiveBufferSize;
    return ZibKx_Good;
}

static ZibKx_StatusCode TcpListener_CloseConnection(ZibKx_Listener* record, ZibKx_Handle handle,
                                                    ZibKx_StatusCode status)
{
    TcpListener* listener = Listener_FromRecord(record);
    TcpConnection* connection = ZibKx_TcpListener_ConnectionOf(handle);
    ZibKx_StatusCode result = ZibKx_Good;

    if (listener == NULL || connection == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO, "ZibKx_TcpListener_CloseConnection: Connection %p is being closed! %08X\n",
                (void*)connection, status);
    result = Connection_End(listener, connection, status, NULL);
    if (result == ZibKx_BadNotFound) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR, "ZibKx_TcpListener_CloseConnection: connection %p is not listed!\n",
                    (void*)connection);
    }
    return result;
}

static void TcpListener_Delete(ZibKx_Listener** record)
{
    TcpListener* listener;

    if (record == NULL) {
        return;
    }
    listener = Listener_FromRecord(*record);
    if (listener == NULL) {
        return;
    }
    /* A listener that still listens is closed first: its socket-manager
     * thread must not call into freed memory. */
    (void)TcpListener_Close(&listener->Record);
    P_CALLS->MutexLock(listener->Mutex);
    listener->Sanity = 0;
    DeleteStreams(listener->PendingInputStreams);
    ZibKx_List_Delete(&listener->PendingInputStreams);
    ZibKx_List_Delete(&listener->Connections);
    ZibKx_List_Delete(&listener->Accepted);
    Handshakes_Clear(listener);
    ZibKx_List_Delete(&listener->Handshakes);
    P_CALLS->MutexUnlock(listener->Mutex);
    P_CALLS->MutexDelete(&listener->Mutex);
    ZibKx_Memory_Free(listener);
    *record = NULL;
}

static ZibKx_UInt32 ConfigValue(ZibKx_Int32 value, ZibKx_UInt32 fallback)
{
    return value > 0 ? (ZibKx_UInt32)value : fallback;
}

ZibKx_StatusCode ZibKx_TcpListener_Create(ZibKx_Listener** record)
{
    TcpListener* listener;
    ZibKx_StatusCode status;

    if (record == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *record = NULL;
    listener = (TcpListener*)ZibKx_Memory_Alloc(sizeof(TcpListener));
    if (listener == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    memset(listener, 0, sizeof(*listener));
    status = P_CALLS->MutexCreate(&listener->Mutex);
    if (ZibKx_IsGood(status)) {
        status = ZibKx_List_Create(&listener->PendingInputStreams);
    }
    if (ZibKx_IsGood(status)) {
        status = ZibKx_List_Create(&listener->Connections);
    }
    if (ZibKx_IsGood(status)) {
        status = ZibKx_List_Create(&listener->Accepted);
    }
    if (ZibKx_IsGood(status)) {
        status = ZibKx_List_Create(&listener->Handshakes);
    }
    if (ZibKx_IsBad(status)) {
        ZibKx_List_Delete(&listener->Accepted);
        ZibKx_List_Delete(&listener->Connections);
        ZibKx_List_Delete(&listener->PendingInputStreams);
        if (listener->Mutex != NULL) {
            P_CALLS->MutexDelete(&listener->Mutex);
        }
        ZibKx_Memory_Free(listener);
        return status;
    }
    listener->Sanity = TCPLISTENER_SANITY;
    listener->Gate = GATE_COUNT;
    listener->DefaultBufferSize =
        ConfigValue(ZibKx_ProxyStub_g_Configuration.TcpListenerDefaultChunkSize, ZIBKX_DEFAULT_TCP_LISTENER_CHUNK_SIZE);
    listener->MaxMessageLength =
        ConfigValue(ZibKx_ProxyStub_g_Configuration.TcpTransportMaxMessageLength, ZIBKX_DEFAULT_TCP_MAX_MESSAGE_LENGTH);
    listener->MaxChunkCount = ZibKx_ProxyStub_g_Configuration.TcpTransportMaxChunkCount > 0
                                  ? (ZibKx_UInt32)ZibKx_ProxyStub_g_Configuration.TcpTransportMaxChunkCount
                                  : 0u;
    listener->ClientThreads = ZibKx_ProxyStub_g_Configuration.TcpListenerClientThreadsEnabled != 0;
    listener->ChunkTimeout =
        ConfigValue(ZibKx_ProxyStub_g_Configuration.TcpListenerHandshakeTimeout, ZIBKX_DEFAULT_TCP_HANDSHAKE_TIMEOUT);
    listener->MessageTimeout =
        ConfigValue(ZibKx_ProxyStub_g_Configuration.TcpListenerMessageTimeout, ZIBKX_DEFAULT_TCP_MESSAGE_TIMEOUT);
    listener->Rate.MinRate =
        ConfigValue(ZibKx_ProxyStub_g_Configuration.TcpListenerMinRate, ZIBKX_DEFAULT_TCP_MIN_RATE);
    listener->Rate.Ceiling =
        ConfigValue(ZibKx_ProxyStub_g_Configuration.TcpListenerDeadlineCeiling, ZIBKX_DEFAULT_TCP_DEADLINE_CEILING);
    listener->SendTimeout =
        ConfigValue(ZibKx_ProxyStub_g_Configuration.TcpListenerSendTimeout, ZIBKX_DEFAULT_TCP_SEND_TIMEOUT);
    listener->Limits.Budget =
        ConfigValue(ZibKx_ProxyStub_g_Configuration.TcpListenerOutputBudget, ZIBKX_DEFAULT_TCP_OUTPUT_BUDGET);
    /* The line is twice the budget, set with it; the ceiling lets one
     * largest message more through to clients that take their answers as
     * they come (ZibKx_TcpTaking_ChooseShed). */
    listener->Limits.Line = 2u * listener->Limits.Budget;
    listener->Limits.Ceiling = listener->Limits.Line + listener->MaxMessageLength;
    atomic_init(&listener->KeptTotal, 0u);
    /* As if looked at long ago: the first time either is passed, it is
     * enforced at once. */
    atomic_init(&listener->BudgetLookedAt, ZibKx_GetTickCount() - 60000u);
    atomic_init(&listener->LineRetryAt, ZibKx_GetTickCount() - 60000u);
    atomic_init(&listener->ShuttingDown, ZibKx_False);
    listener->Record.Handle = listener;
    listener->Record.Open = TcpListener_Open;
    listener->Record.Close = TcpListener_Close;
    listener->Record.BeginSendResponse = TcpListener_BeginSendResponse;
    listener->Record.EndSendResponse = TcpListener_EndSendResponse;
    listener->Record.AbortSendResponse = TcpListener_AbortSendResponse;
    listener->Record.GetReceiveBufferSize = TcpListener_GetReceiveBufferSize;
    listener->Record.CloseConnection = TcpListener_CloseConnection;
    listener->Record.Delete = TcpListener_Delete;
    *record = &listener->Record;
    return ZibKx_Good;
}

ZibKx_UInt32 ZibKx_TcpListener_GetConnectionCount(ZibKx_Listener* record)
{
    TcpListener* listener = Listener_FromRecord(record);
    ZibKx_UInt32 count = 0;
    if (listener != NULL) {
        ZibKx_List_Enter(listener->Connections);
        (void)ZibKx_List_GetNumberOfElements(listener->Connections, &count);
        ZibKx_List_Leave(listener->Connections);
    }
    return count;
}

ZibKx_UInt32 ZibKx_TcpListener_GetHandshakeCount(ZibKx_Listener* record)
{
    TcpListener* listener = Listener_FromRecord(record);
    return listener != NULL ? ListCount(listener->Handshakes) : 0u;
}
