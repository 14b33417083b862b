/*
 * The secure listener: one secure channel per transport connection, service
 * request assembly, the response streams and their counts per channel.
 * OpenSecureChannel and CloseSecureChannel are in zibkx_securelistener_opn.c.
 *
 * Locks, in the order they may be taken: a connection's send lock (held by
 * the TCP listener while a message is written), the channel manager's lock,
 * a channel's mutex, the channel manager's index lock. Message processing runs on the TCP listener's thread;
 * no lock of this layer is held while it calls into the TCP listener's send
 * path or raises a request to the endpoint.
 */
#include <stdatomic.h>
#include <string.h>

#include "zibkx_securelistener_internal.h"
#include "zibkx_tcplistener.h"
#include "zibkx_tcpstream.h"
#include "zibkx_testpoints.h"
#include "zibkx_trace.h"

/* What peers can make the server keep grows with what it lets them connect. */
_Static_assert(ZIBKX_SECURELISTENER_MAX_KEPT_CHANNELS == 4u * (ZIBKX_TCPLISTENER_MAX_SOCKETS - 1u),
               "kept channels: four times the connections the TCP listener takes");

/* State is changed under the mutex, but the request path on the transport's
 * socket thread reads it without taking the mutex while another thread may
 * close the listener: every access is an atomic load or store. */
static ZibKx_UInt32 GetState(const ZibKx_SecureListener* listener)
{
    /* The acquire load pairs with the release store in SetState, so a thread that reads a state
       also sees what was written before it was stored. An example is the request callback stored
       in Open before the state leaves CLOSED. */
    return atomic_load_explicit(&listener->State, memory_order_acquire);
}

/* Every caller here holds the listener's mutex around the store, which keeps writers in order. The
   atomic store is what lets ProcessRequest read the state on the socket thread without taking that
   mutex. */
static void SetState(ZibKx_SecureListener* listener, ZibKx_UInt32 state)
{
    atomic_store_explicit(&listener->State, state, memory_order_release);
}

static ZibKx_StatusCode SecureListener_Open(ZibKx_Listener* record, const ZibKx_String* url,
                                            ZibKx_Listener_PfnNotify callback, void* callbackData);
static ZibKx_StatusCode SecureListener_Close(ZibKx_Listener* record);
static ZibKx_StatusCode SecureListener_BeginSendResponse(ZibKx_Listener* record, ZibKx_Handle connection,
                                                         ZibKx_Stream** requestStream, ZibKx_Stream** responseStream);
static ZibKx_StatusCode SecureListener_EndSendResponse(ZibKx_Listener* record, ZibKx_StatusCode status,
                                                       ZibKx_Stream** responseStream);
static ZibKx_StatusCode SecureListener_AbortSendResponse(ZibKx_Listener* record, ZibKx_StatusCode status,
                                                         const ZibKx_String* reason, ZibKx_Stream** responseStream);
static void SecureListener_Delete(ZibKx_Listener** record);

/* Every entry point of the record, and OnNotify through its callback data, turns a record back
   into the listener here. It returns NULL for a null record, a null handle, or a handle whose
   Sanity is not the signature. Delete clears Sanity before freeing, so a deleted record no longer
   passes. Callers answer NULL with BadInvalidArgument, or do nothing. */
ZibKx_SecureListener* ZibKx_SecureListener_FromRecord(ZibKx_Listener* record)
{
    ZibKx_SecureListener* listener;
    if (record == NULL || record->Handle == NULL) {
        return NULL;
    }
    listener = (ZibKx_SecureListener*)record->Handle;
    return listener->Sanity == ZIBKX_SECURELISTENER_SIGNATURE ? listener : NULL;
}

/* Closes before deleting, so a stream that was partly written or read is closed first; the status
   of the close is not used. A null pointer or a null *stream does nothing. */
void ZibKx_SecureListener_DropStream(ZibKx_Stream** stream)
{
    if (stream != NULL && *stream != NULL) {
        (void)ZibKx_Stream_Close(*stream);
        ZibKx_Stream_Delete(stream);
    }
}

/* ------------------------------------------------------------------------ */
/* Channel manager callbacks                                                 */
/* ------------------------------------------------------------------------ */

/* Lets go of what a channel refers to before the manager deletes it. */
static void ChannelRelease(ZibKx_SecureChannel* channel, void* data)
{
    /* Runs when the manager deletes a channel. The connection pointer is read and cleared under
       the channel's mutex, so no lookup by connection can match it any more. The reference the
       channel held (taken when the connection opened) is released only after the mutex is let go.
       After that, any response held for the channel is dropped. */
    ZibKx_SecureListener* listener = (ZibKx_SecureListener*)data;
    ZibKx_Handle connection;

    P_CALLS->MutexLock(channel->Mutex);
    connection = channel->TransportConnection;
    ZibKx_TcpSecureChannel_SetTransportConnection(channel, NULL);
    P_CALLS->MutexUnlock(channel->Mutex);
    /* The mutex is released before this call, so no lock of this layer is held while the TCP
       listener is called. */
    ZibKx_TcpListener_Connection_Release(connection);
    ZibKx_SecureListener_DropHeldResponse(listener, channel);
}

/* An expired or never-opened channel: its connection is closed (no ERR) and
 * the endpoint hears Closed with BadSecureChannelClosed. */
static void ChannelRemoved(ZibKx_SecureChannel* channel, void* data)
{
    /* The channel keeps its connection pointer here: the reference is taken under the channel's
       mutex, so the connection stays valid for the close even if another thread lets go of the
       channel's own reference meanwhile. Closing with Good sends no ERR. The endpoint then hears
       Closed with the id read under the mutex. */
    ZibKx_SecureListener* listener = (ZibKx_SecureListener*)data;
    ZibKx_Handle connection;
    ZibKx_UInt32 id;

    P_CALLS->MutexLock(channel->Mutex);
    id = channel->SecureChannelId;
    connection = channel->TransportConnection;
    ZibKx_TcpListener_Connection_AddRef(connection);
    P_CALLS->MutexUnlock(channel->Mutex);
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO, "ZibKx_SecureListener_ChannelRemovedCallback: SecureChannel %u timed out!\n",
                id);
    if (connection != NULL) {
        (void)ZibKx_Listener_CloseConnection(listener->Transport, connection, ZibKx_Good);
        ZibKx_TcpListener_Connection_Release(connection);
    } else {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_SecureListener_ChannelRemovedCallback: SecureChannel %u has no transport connection set!\n",
                    id);
    }
    /* Raised after the connection is closed and with no channel mutex held, so the callback may
       call back into this listener. */
    ZibKx_SecureListener_RaiseChannelEvent(listener, id, ZibKx_SecureChannelEvent_Closed, ZibKx_BadSecureChannelClosed,
                                           NULL, NULL, 0);
}

/* The return of the channel callback is not used. When Create got no channel callback, no event
   goes anywhere. */
void ZibKx_SecureListener_RaiseChannelEvent(ZibKx_SecureListener* listener, ZibKx_UInt32 id,
                                            ZibKx_SecureChannelEvent event, ZibKx_StatusCode status,
                                            const ZibKx_ByteString* certificate, const ZibKx_String* uri,
                                            ZibKx_UInt16 modes)
{
    if (listener->ChannelCallback != NULL) {
        (void)listener->ChannelCallback(id, event, status, certificate, uri, modes, listener->ChannelCallbackData);
    }
}

/* ------------------------------------------------------------------------ */
/* Service requests                                                          */
/* ------------------------------------------------------------------------ */

/* The channel a MSG, CLO or abort chunk names, provided it is open and
 * belongs to the connection the chunk came on; else BadSecureChannelIdInvalid
 * and the named channel is left alone. */
ZibKx_StatusCode ZibKx_SecureListener_GetOwnChannel(ZibKx_SecureListener* listener, ZibKx_UInt32 channelId,
                                                    ZibKx_Handle connection, ZibKx_SecureChannel** channel)
{
    /* On Good the caller holds a reference to *channel and must release it. On a mismatch this
       function releases the reference it took itself and sets nothing for the caller. Id 0 is
       refused before any lookup. */
    ZibKx_StatusCode status;
    ZibKx_Boolean own;

    *channel = NULL;
    if (channelId == 0) {
        return ZibKx_BadSecureChannelIdInvalid;
    }
    status =
        ZibKx_SecureListener_ChannelManager_GetChannelBySecureChannelID(listener->ChannelManager, channelId, channel);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    P_CALLS->MutexLock((*channel)->Mutex);
    /* Both conditions are read under the channel's mutex. A channel whose connection was detached
       by ConnectionClosed (pointer set to NULL) or moved elsewhere fails the first test. A channel
       that is not yet open, or is closed, fails the second. */
    own = (*channel)->TransportConnection == connection && (*channel)->State == ZIBKX_SECURECHANNEL_STATE_OPEN;
    P_CALLS->MutexUnlock((*channel)->Mutex);
    if (!own) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                    "ZibKx_SecureListener: SecureChannel %u is not open on the connection it was named on!\n",
                    channelId);
        ZibKx_SecureListener_ChannelManager_ReleaseChannel(listener->ChannelManager, channel);
        return ZibKx_BadSecureChannelIdInvalid;
    }
    return ZibKx_Good;
}

/* Verifies, decrypts and appends one symmetric chunk to the channel's
 * pending message (a new one when there is none) and checks its sequence
 * number. On Good *message is the message, taken out of the channel; on
 * failure the channel has no pending message any more. */
ZibKx_StatusCode ZibKx_SecureListener_AppendSymmetricChunk(ZibKx_SecureListener* listener, ZibKx_SecureChannel* channel,
                                                           ZibKx_UInt32 tokenId, ZibKx_Stream* transport,
                                                           ZibKx_Stream** message)
{
    /* The pending message is always taken out of the channel, on success and on failure alike. A
       caller with a non-final chunk must hand it back through KeepPending, or the chunks received
       so far are lost. */
    ZibKx_SecurityKeyset* receiving = NULL;
    ZibKx_CryptoProvider* provider = NULL;
    ZibKx_UInt32 sequenceNumber = 0;
    ZibKx_StatusCode status;

    (void)listener;
    *message = NULL;
    /* Only the receiving keyset and the provider are asked for. On failure nothing is held, so
       ReleaseSecurityKeyset is skipped; the pending message is still dropped so a later chunk
       cannot continue it. */
    status = channel->GetSecurityKeyset(channel, tokenId, &receiving, NULL, &provider);
    if (ZibKx_IsBad(status)) {
        ZibKx_Stream* pending = ZibKx_TcpSecureChannel_GetPendingInputStream(channel);
        (void)ZibKx_TcpSecureChannel_SetPendingInputStream(channel, NULL);
        ZibKx_SecureListener_DropStream(&pending);
        return status;
    }
    /* The keyset call holds the channel's mutex until the release below. */
    *message = ZibKx_TcpSecureChannel_GetPendingInputStream(channel);
    (void)ZibKx_TcpSecureChannel_SetPendingInputStream(channel, NULL);
    /* The first chunk of a message starts a new input stream, bounded by the channel's
       MaxChunkCount, which OnNotify set from the receive buffer size. */
    if (*message == NULL) {
        status = ZibKx_SecureStream_CreateInput(provider, channel->SecurityMode, channel->MaxChunkCount, message);
        if (ZibKx_IsGood(status)) {
            /* The channel id is stamped on the message stream. BeginSendResponse finds the channel
               again by this id, after the request has been handed to the endpoint. */
            ZibKx_SecureStream_GetState(*message)->SecureChannelId = channel->SecureChannelId;
        }
    }
    if (ZibKx_IsGood(status)) {
        status = ZibKx_SecureStream_AppendInput(transport, *message, receiving, provider, &sequenceNumber);
    }
    if (ZibKx_IsGood(status)) {
        /* The sequence number is checked only after the chunk has been verified and appended. A
           refused number therefore fails a chunk whose content was already accepted into the
           message, and that message is dropped below. */
        status = ZibKx_TcpSecureChannel_CheckSequenceNumber(channel, sequenceNumber);
        if (ZibKx_IsBad(status)) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                        "ZibKx_SecureListener: SecureChannel %u: sequence number %u refused!\n",
                        channel->SecureChannelId, sequenceNumber);
        }
    }
    (void)channel->ReleaseSecurityKeyset(channel, tokenId);
    if (ZibKx_IsBad(status)) {
        ZibKx_SecureListener_DropStream(message);
    }
    return status;
}

/* The unfinished message counts against the listener-wide bound PendingInput. That bound is shared
   by every channel, so one peer's partial messages can take the room of another's. When the charge
   fails, the message is dropped, so the channel has no pending message, and the budget's status
   goes back up. ProcessRequest then closes the sender's channel. On Good the channel owns the
   stream and *message is NULL. The final chunk gives the room back through Uncharge. */
ZibKx_StatusCode ZibKx_SecureListener_KeepPending(ZibKx_SecureListener* listener, ZibKx_SecureChannel* channel,
                                                  ZibKx_Stream** message)
{
    ZibKx_StatusCode status = ZibKx_SecureStream_Charge(*message, listener->PendingInput);
    if (ZibKx_IsBad(status)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                    "ZibKx_SecureListener: Unfinished messages hold %zu bytes; no room for more of SecureChannel %u "
                    "(0x%08X)!\n",
                    ZibKx_SecureStream_Budget_Used(listener->PendingInput), channel->SecureChannelId, status);
        ZibKx_SecureListener_DropStream(message);
        return status;
    }
    (void)ZibKx_TcpSecureChannel_SetPendingInputStream(channel, *message);
    *message = NULL;
    return ZibKx_Good;
}

/* A discovery-only channel serves FindServers and GetEndpoints only: the
 * first four body bytes are the request's binary encoding id. */
static ZibKx_StatusCode ValidateDiscoveryChannel(ZibKx_Stream* message)
{
    static const ZibKx_Byte findServers[4] = {0x01, 0x00, 0xA6, 0x01};
    static const ZibKx_Byte getEndpoints[4] = {0x01, 0x00, 0xAC, 0x01};
    ZibKx_Byte head[4] = {0, 0, 0, 0};
    ZibKx_UInt32 count = 4;
    /* A read shorter than four bytes is refused the same way as a head that matches neither table. */
    ZibKx_StatusCode status = ZibKx_Stream_Read(message, head, &count);

    (void)ZibKx_SecureStream_Rewind(message);
    if (ZibKx_IsBad(status) || count != 4 ||
        (memcmp(head, findServers, 4) != 0 && memcmp(head, getEndpoints, 4) != 0)) {
        return ZibKx_BadServiceUnsupported;
    }
    return ZibKx_Good;
}

/* Carries a request to a pool thread. Connection carries a request count taken in
   ProcessSessionCallRequest, which the job releases when done. Message belongs to the job, and
   whatever the endpoint leaves in it is dropped at the end. */
typedef struct {
    ZibKx_SecureListener* Listener;
    ZibKx_Handle Connection; /* a request's reference of the job's own */
    ZibKx_Stream* Message;
} RequestJob;

/* Runs on a pool thread, with no lock of this layer held. It does what the inline path does when
   no pool exists, and then gives back the request count, the message and the job in every case. */
static void RequestJobMain(void* argument)
{
    RequestJob* job = (RequestJob*)argument;
    ZibKx_StatusCode status;

    /* AddJob is always given a job here, so NULL only traces and returns. */
    if (job == NULL) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR, "SecureListener: Empty Arg!!\n");
        return;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_SecureListener_ThreadPoolJobMain started processing of job %p\n",
                (void*)job);
    /* The message goes by address, so the endpoint may take it over. DropStream below deletes only
       what is left in job->Message. */
    status = job->Listener->RequestCallback(&job->Listener->Record, job->Listener->RequestCallbackData,
                                            ZibKx_ListenerEvent_Request, job->Connection, &job->Message, ZibKx_Good);
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                "ZibKx_SecureListener_ThreadPoolJobMain: Endpoint returned with status 0x%08X\n", status);
    if (ZibKx_IsBad(status)) {
        /* The request was not taken: the sender's connection ends, as it
         * would without the pool. */
        (void)ZibKx_Listener_CloseConnection(job->Listener->Transport, job->Connection, status);
    }
    ZibKx_SecureListener_DropStream(&job->Message);
    ZibKx_TcpListener_Connection_ReleaseRequest(job->Connection);
    ZibKx_Memory_Free(job);
}

/* Handles a MSG chunk. It reads the symmetric header, checks that the named channel is open and
   owned by this connection, and appends the chunk. A non-final chunk is then parked on the
   channel. The final one completes the message, which goes to the endpoint either inline on this
   thread or as a pool job. A Bad return makes ProcessRequest drop the transport stream and close
   the sender's channel. */
static ZibKx_StatusCode ProcessSessionCallRequest(ZibKx_SecureListener* listener, ZibKx_Handle connection,
                                                  ZibKx_Stream** transport, ZibKx_Boolean final)
{
    ZibKx_UInt32 channelId = 0;
    ZibKx_UInt32 tokenId = 0;
    ZibKx_SecureChannel* channel = NULL;
    ZibKx_Stream* message = NULL;
    ZibKx_Boolean discoveryOnly;
    ZibKx_UInt32 chunks;
    ZibKx_StatusCode status;
    RequestJob* job;

    /* On a header failure the transport stream is still the caller's; ProcessRequest drops it. */
    status = ZibKx_SecureStream_ReadSymmetricHeader(*transport, &channelId, &tokenId);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ProcessSessionCallRequest: SID %u, TID %u\n", channelId, tokenId);
    /* A chunk that names another connection's channel fails here, and that channel is left
       untouched. */
    status = ZibKx_SecureListener_GetOwnChannel(listener, channelId, connection, &channel);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    status = ZibKx_SecureListener_AppendSymmetricChunk(listener, channel, tokenId, *transport, &message);
    /* The chunk has been decrypted into the message, or refused, so the transport stream is
       dropped on both outcomes. */
    ZibKx_SecureListener_DropStream(transport);
    if (ZibKx_IsBad(status)) {
        ZibKx_SecureListener_ChannelManager_ReleaseChannel(listener->ChannelManager, &channel);
        return status;
    }
    if (!final) {
        status = ZibKx_SecureListener_KeepPending(listener, channel, &message);
        if (ZibKx_IsGood(status)) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                        "ZibKx_SecureListener_ProcessSessionCallRequest: Waiting for more chunks!\n");
        }
        /* The channel reference is released whether or not the message could be kept. */
        ZibKx_SecureListener_ChannelManager_ReleaseChannel(listener->ChannelManager, &channel);
        return status;
    }
    /* Complete: the message leaves the bound on unfinished ones. */
    ZibKx_SecureStream_Uncharge(message);
    chunks = ZibKx_SecureStream_GetState(message)->BufferCount;
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                "ZibKx_SecureListener_ProcessSessionCallRequest: All %u chunks received; start processing!\n", chunks);
    P_CALLS->MutexLock(channel->Mutex);
    discoveryOnly = channel->DiscoveryOnly;
    P_CALLS->MutexUnlock(channel->Mutex);
    /* The reference is released before the endpoint runs. BeginSendResponse looks the channel up
       again by the id stamped on the message, and fails if the channel went away in between. */
    ZibKx_SecureListener_ChannelManager_ReleaseChannel(listener->ChannelManager, &channel);

    status = ZibKx_SecureStream_Rewind(message);
    if (ZibKx_IsGood(status) && discoveryOnly) {
        status = ValidateDiscoveryChannel(message);
        if (ZibKx_IsBad(status)) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "ZibKx_SecureListener_ProcessSessionCallRequest: NonDiscovery "
                                                   "Service requested through non secure channel.\n");
        }
    }
    /* Without a request callback the complete message is dropped and the status, Good on this
       path, is returned. The sender's channel stays open. */
    if (ZibKx_IsBad(status) || listener->RequestCallback == NULL) {
        ZibKx_SecureListener_DropStream(&message);
        return status;
    }
    /* With no pool, the endpoint runs on the TCP listener's thread, and its status is returned to
       ProcessRequest. A Bad status there closes the sender's channel. */
    if (listener->Pool == NULL) {
        status = listener->RequestCallback(&listener->Record, listener->RequestCallbackData,
                                           ZibKx_ListenerEvent_Request, connection, &message, ZibKx_Good);
        ZibKx_SecureListener_DropStream(&message);
        return status;
    }
    job = (RequestJob*)ZibKx_Memory_Alloc(sizeof(RequestJob));
    if (job == NULL) {
        ZibKx_SecureListener_DropStream(&message);
        return ZibKx_BadOutOfMemory;
    }
    job->Listener = listener;
    job->Connection = connection;
    job->Message = message;
    /* A queued request is owed an answer as well (see the TCP listener's
     * output limit). */
    ZibKx_TcpListener_Connection_AddRequest(connection);
    status = ZibKx_ThreadPool_AddJob(listener->Pool, RequestJobMain, job);
    if (ZibKx_IsBad(status)) {
        ZibKx_TcpListener_Connection_ReleaseRequest(connection);
        ZibKx_SecureListener_DropStream(&job->Message);
        ZibKx_Memory_Free(job);
        /* A full pool that does not block on add reports BadWouldBlock. GetCode compares only the
           code part, so that case is reported as BadTcpServerTooBusy, and any other failure is
           passed on as it is. */
        return ZibKx_GetCode(status) == ZibKx_BadWouldBlock ? ZibKx_BadTcpServerTooBusy : status;
    }
    return ZibKx_Good;
}

/* Drops the partly received message of the connection's channel and closes
 * the connection with `status` (an ERR when it is Bad). */
static ZibKx_StatusCode AbortRequestAndClose(ZibKx_SecureListener* listener, ZibKx_StatusCode status,
                                             ZibKx_Handle connection)
{
    ZibKx_SecureChannel* channel = NULL;
    ZibKx_Stream* pending;
    ZibKx_StatusCode result;

    ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                "ZibKx_SecureListener_AbortRequestAndClose: Clearing current input stream. 0x%08X\n", status);
    result = ZibKx_SecureListener_ChannelManager_GetChannelByTransportConnection(listener->ChannelManager, connection,
                                                                                 &channel);
    if (ZibKx_IsGood(result)) {
        P_CALLS->MutexLock(channel->Mutex);
        pending = ZibKx_TcpSecureChannel_GetPendingInputStream(channel);
        (void)ZibKx_TcpSecureChannel_SetPendingInputStream(channel, NULL);
        P_CALLS->MutexUnlock(channel->Mutex);
        ZibKx_SecureListener_DropStream(&pending);
        ZibKx_SecureListener_ChannelManager_ReleaseChannel(listener->ChannelManager, &channel);
    }
    (void)ZibKx_Listener_CloseConnection(listener->Transport, connection, status);
    return result;
}

/* An abort chunk ends the partly received request of its channel. */
static ZibKx_StatusCode AbortRequest(ZibKx_SecureListener* listener, ZibKx_Handle connection, ZibKx_Stream** transport)
{
    ZibKx_UInt32 kind = 0;
    ZibKx_UInt32 channelId = 0;
    ZibKx_UInt32 tokenId = 0;
    ZibKx_SecureChannel* channel = NULL;
    ZibKx_Stream* message = NULL;
    ZibKx_Stream* pending;
    ZibKx_StatusCode status;

    status = ZibKx_Stream_SetPosition(*transport, 0);
    if (ZibKx_IsGood(status)) {
        status = ZibKx_SecureStream_CheckInputHeaderType(*transport, &kind);
    }
    if (ZibKx_IsGood(status)) {
        status = ZibKx_SecureStream_ReadSymmetricHeader(*transport, &channelId, &tokenId);
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_SecureListener_AbortRequest: SID %u, TID %u, Status 0x%08X\n",
                channelId, tokenId, status);
    if (ZibKx_IsGood(status)) {
        status = ZibKx_SecureListener_GetOwnChannel(listener, channelId, connection, &channel);
    }
    if (ZibKx_IsGood(status)) {
        P_CALLS->MutexLock(channel->Mutex);
        pending = ZibKx_TcpSecureChannel_GetPendingInputStream(channel);
        P_CALLS->MutexUnlock(channel->Mutex);
        /* Without a pending message there is nothing to abort, and BadInvalidState closes the
           connection below. */
        if (pending == NULL) {
            /* An abort without a request being received. */
            status = ZibKx_BadInvalidState;
        } else {
            status = ZibKx_SecureListener_AppendSymmetricChunk(listener, channel, tokenId, *transport, &message);
        }
        ZibKx_SecureListener_ChannelManager_ReleaseChannel(listener->ChannelManager, &channel);
    }
    ZibKx_SecureListener_DropStream(transport);
    /* AppendSymmetricChunk has already taken the message out of the channel. Dropping it here
       discards everything received, the abort chunk included. */
    if (ZibKx_IsGood(status)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "ZibKx_SecureListener_AbortRequest: Clearing current input stream.\n");
        ZibKx_SecureListener_DropStream(&message);
        return ZibKx_Good;
    }
    (void)AbortRequestAndClose(listener, status, connection);
    return ZibKx_Good;
}

/* Dispatches one chunk by its message type. Good and Uncertain come back unchanged, and the stream
   is left to the handler. On a Bad status the stream is dropped. A failure on a CLO chunk closes
   no channel. A failure before the type could be read also closes no channel. Any other failure
   closes the channel that the connection owns. For example, an unknown type sets status Bad with
   kind not at the sentinel, so that channel is closed. */
static ZibKx_StatusCode ProcessRequest(ZibKx_SecureListener* listener, ZibKx_Stream** transport,
                                       ZibKx_Handle connection, ZibKx_Boolean final)
{
    ZibKx_UInt32 kind = 0xFFFFFFFFu;
    ZibKx_StatusCode status;
    ZibKx_SecureChannel* channel = NULL;

    /* Read without the mutex, through the atomic load. While the listener is opening or closed,
       every chunk fails with BadShutdown, and since kind stays at the sentinel no channel is
       closed. */
    if (GetState(listener) != ZIBKX_SECURELISTENER_STATE_OPEN) {
        status = ZibKx_BadShutdown;
    } else {
        /* The transport hands the chunk over behind its header. */
        status = ZibKx_Stream_SetPosition(*transport, 0);
        if (ZibKx_IsGood(status)) {
            status = ZibKx_SecureStream_CheckInputHeaderType(*transport, &kind);
        }
    }
    if (ZibKx_IsGood(status)) {
        switch (kind) {
        case ZIBKX_SECURESTREAM_KIND_OPEN:
            status = ZibKx_SecureListener_ProcessOpenSecureChannelRequest(listener, connection, transport, final);
            break;
        case ZIBKX_SECURESTREAM_KIND_CLOSE:
            status = ZibKx_SecureListener_ProcessCloseSecureChannelRequest(listener, connection, transport, final);
            break;
        case ZIBKX_SECURESTREAM_KIND_MESSAGE:
            status = ProcessSessionCallRequest(listener, connection, transport, final);
            break;
        default:
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "ProcessRequest: Invalid message header detected!\n");
            status = ZibKx_Bad;
            break;
        }
    } else {
        /* The sentinel marks "type not known". It is reset here so that a failed header read never
           counts as a type and closes a channel. */
        kind = 0xFFFFFFFFu;
    }
    if (ZibKx_IsGood(status) || ZibKx_IsUncertain(status)) {
        return status;
    }
    ZibKx_SecureListener_DropStream(transport);
    if (kind == ZIBKX_SECURESTREAM_KIND_CLOSE) {
        return status;
    }
    /* The lookup is by connection, so a channel id the peer merely named is never closed for its
       chunk's failure. */
    if (kind != 0xFFFFFFFFu && ZibKx_IsGood(ZibKx_SecureListener_ChannelManager_GetChannelByTransportConnection(
                                   listener->ChannelManager, connection, &channel))) {
        /* The sender's own channel is closed; a channel it named but does
         * not own is never touched. */
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR, "ZibKx_SecureListener_ProcessRequest: Closing channel due error 0x%08X!\n",
                    status);
        P_CALLS->MutexLock(channel->Mutex);
        (void)channel->Close(channel);
        P_CALLS->MutexUnlock(channel->Mutex);
        ZibKx_SecureListener_ChannelManager_ReleaseChannel(listener->ChannelManager, &channel);
    } else {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR,
                    "ZibKx_SecureListener_ProcessRequest: NOT closing channel due error 0x%08X! Ignored!\n", status);
    }
    return status;
}

/* The channel made for the transport connection `connection`, looked up
 * with a reference (`*channel`, to be released), and under its mutex its
 * id (`*id`) and whether the connection is still its own (`*own`): a
 * channel is only used from the connection it was opened on. `detach` lets
 * an own channel go of the connection and hands its unfinished message to
 * `*pending` (no chunk can follow on a lost connection). The lookup's
 * status: bad when no channel was made for the connection. */
static ZibKx_StatusCode ChannelOfConnection(ZibKx_SecureListener* listener, ZibKx_Handle connection,
                                            ZibKx_Boolean detach, ZibKx_SecureChannel** channel, ZibKx_UInt32* id,
                                            ZibKx_Boolean* own, ZibKx_Stream** pending)
{
    ZibKx_StatusCode result = ZibKx_SecureListener_ChannelManager_GetChannelByTransportConnection(
        listener->ChannelManager, connection, channel);
    if (ZibKx_IsBad(result)) {
        return result;
    }
    P_CALLS->MutexLock((*channel)->Mutex);
    *id = (*channel)->SecureChannelId;
    *own = (*channel)->TransportConnection == connection;
    if (*own && detach) {
        ZibKx_TcpSecureChannel_SetTransportConnection(*channel, NULL);
        *pending = ZibKx_TcpSecureChannel_GetPendingInputStream(*channel);
        (void)ZibKx_TcpSecureChannel_SetPendingInputStream(*channel, NULL);
    }
    P_CALLS->MutexUnlock((*channel)->Mutex);
    return ZibKx_Good;
}

/* The transport connection closed: its channel lets go of it, drops its
 * unfinished message and is kept for a reconnect; the layer above hears of
 * the loss of a channel that was opened. */
static ZibKx_StatusCode ConnectionClosed(ZibKx_SecureListener* listener, ZibKx_Handle connection)
{
    ZibKx_SecureChannel* channel = NULL;
    ZibKx_Stream* pending = NULL;
    ZibKx_UInt32 id = 0;
    ZibKx_Boolean own = ZibKx_False;
    ZibKx_StatusCode result;

    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_SecureListener_OnNotify: Transport Connection %p closed\n", connection);
    result = ChannelOfConnection(listener, connection, ZibKx_True, &channel, &id, &own, &pending);
    if (ZibKx_IsBad(result)) {
        return result;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO,
                "ZibKx_SecureListener_OnNotify: Transport Connection %p lost for SecureChannel %u\n", connection, id);
    if (pending != NULL) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_SecureListener_OnNotify: Dropping the unfinished message of the lost connection %p\n",
                    (void*)connection);
        ZibKx_SecureListener_DropStream(&pending);
    }
    if (own) {
        /* Kept until its token expires, or until channels whose connection
         * ended later push it out. */
        ZibKx_SecureListener_ChannelManager_KeepChannel(listener->ChannelManager, channel);
        /* The reference taken at ConnectionOpened is released, since the channel no longer points
           to the connection. */
        ZibKx_TcpListener_Connection_Release(connection);
    }
    ZibKx_SecureListener_ChannelManager_ReleaseChannel(listener->ChannelManager, &channel);
    /* Only a channel that was opened (it has an id) is known above. */
    if (own && id != 0) {
        ZibKx_SecureListener_RaiseChannelEvent(listener, id, ZibKx_SecureChannelEvent_ConnectionLost, ZibKx_Good, NULL,
                                               NULL, 0);
    }
    return ZibKx_Good;
}

/* The peer of the transport connection ended its sending: the layer above
 * hears of it for the channel opened on it (no channel, nothing is owed). */
static void PeerEnded(ZibKx_SecureListener* listener, ZibKx_Handle connection)
{
    ZibKx_SecureChannel* channel = NULL;
    ZibKx_UInt32 id = 0;
    ZibKx_Boolean own = ZibKx_False;

    if (ZibKx_IsBad(ChannelOfConnection(listener, connection, ZibKx_False, &channel, &id, &own, NULL))) {
        return;
    }
    ZibKx_SecureListener_ChannelManager_ReleaseChannel(listener->ChannelManager, &channel);
    /* A channel that has moved to another connection counts as none, so no event is raised for it. */
    id = own ? id : 0u;
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                "ZibKx_SecureListener_OnNotify: the peer of connection %p ended its sending (SecureChannel %u)\n",
                connection, id);
    if (id != 0) {
        ZibKx_SecureListener_RaiseChannelEvent(listener, id, ZibKx_SecureChannelEvent_PeerEnded, ZibKx_Good, NULL, NULL,
                                               0);
    }
}

/* The transport listener's one callback. Its data is this listener's own record, as Open passes
   it. Connection and request events return from the switch. Open, Close, UnexpectedError and
   unknown events go on to the state update at the end. */
static ZibKx_StatusCode OnNotify(ZibKx_Listener* transportListener, void* data, ZibKx_ListenerEvent event,
                                 ZibKx_Handle connection, ZibKx_Stream** stream, ZibKx_StatusCode status)
{
    ZibKx_SecureListener* listener = ZibKx_SecureListener_FromRecord((ZibKx_Listener*)data);
    ZibKx_SecureChannel* channel = NULL;
    ZibKx_UInt32 receiveBuffer = 0;
    ZibKx_StatusCode result;

    (void)transportListener;
    if (listener == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    switch (event) {
    case ZibKx_ListenerEvent_Open:
    case ZibKx_ListenerEvent_Close:
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, event == ZibKx_ListenerEvent_Open
                                                 ? "ZibKx_SecureListener_OnNotify: Transport Open\n"
                                                 : "ZibKx_SecureListener_OnNotify: Transport Close\n");
        if (listener->RequestCallback != NULL) {
            (void)listener->RequestCallback(&listener->Record, listener->RequestCallbackData, event, NULL, NULL,
                                            status);
        }
        break;
    case ZibKx_ListenerEvent_ConnectionOpened:
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_SecureListener_OnNotify: Transport Connection Opened\n");
        /* Every transport connection gets a channel at once, before any OPN arrives. The channel
           has no id until it is opened. */
        result = ZibKx_TcpSecureChannel_Create(&channel);
        if (ZibKx_IsBad(result)) {
            return result;
        }
        (void)ZibKx_Listener_GetReceiveBufferSize(listener->Transport, connection, &receiveBuffer);
        channel->GraceTicks = 1;
        /* The receive buffer size turns the message size limit into a chunk limit, and +1 covers a
           remainder. With MaxMessageSize 65536 and a buffer of 10000, that is 65536/10000 = 6,
           plus 1, so 7 chunks. When the size is unknown (0), the limit is 1. */
        channel->MaxChunkCount = (receiveBuffer != 0 ? listener->MaxMessageSize / receiveBuffer : 0) + 1;
        /* The channel holds its own reference to the connection. It is released in
           ConnectionClosed, in ChannelRelease, or just below if the manager refuses the channel. */
        ZibKx_TcpListener_Connection_AddRef(connection);
        ZibKx_TcpSecureChannel_SetTransportConnection(channel, connection);
        result = ZibKx_SecureListener_ChannelManager_AddChannel(listener->ChannelManager, channel);
        if (ZibKx_IsBad(result)) {
            ZibKx_TcpSecureChannel_SetTransportConnection(channel, NULL);
            ZibKx_TcpListener_Connection_Release(connection);
            ZibKx_TcpSecureChannel_Delete(&channel);
            return result;
        }
        ZibKx_TestPoint_Reach(ZibKx_TestPoint_ChannelAwaitsOpen, connection);
        return ZibKx_Good;
    case ZibKx_ListenerEvent_ConnectionClosed: return ConnectionClosed(listener, connection);
    case ZibKx_ListenerEvent_PeerEnded: PeerEnded(listener, connection); return ZibKx_Good;
    case ZibKx_ListenerEvent_Request:
    case ZibKx_ListenerEvent_RequestPartial:
        /* A request event with a Bad status is not parsed. The sender's unfinished message is
           dropped and its connection closed with that status. */
        if (ZibKx_IsBad(status)) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                        "ZibKx_SecureListener_OnNotify: Request with 0x%08X; aborting and closing connection ...\n",
                        status);
            return AbortRequestAndClose(listener, status, connection);
        }
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, event == ZibKx_ListenerEvent_Request
                                                 ? "ZibKx_SecureListener_OnNotify: Request\n"
                                                 : "ZibKx_SecureListener_OnNotify: RequestPartial\n");
        /* Only the Request event carries the final chunk of a message; RequestPartial carries the
           ones before it. */
        return ProcessRequest(listener, stream, connection, event == ZibKx_ListenerEvent_Request);
    case ZibKx_ListenerEvent_RequestAbort:
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_SecureListener_OnNotify: RequestAbort!\n");
        return AbortRequest(listener, connection, stream);
    case ZibKx_ListenerEvent_UnexpectedError:
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_SecureListener_OnNotify: Unexpected error for transport connection %p\n", connection);
        break;
    default: ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_SecureListener_OnNotify: Default\n"); break;
    }
    /* Any Bad status on these events closes the listener. Open with Good makes it OPEN, so
       requests are accepted only after the transport reports it open. The endpoint has already
       heard the Open event above by then. Close with Good changes nothing, because
       SecureListener_Close set CLOSED itself. */
    P_CALLS->MutexLock(listener->Mutex);
    if (ZibKx_IsBad(status)) {
        SetState(listener, ZIBKX_SECURELISTENER_STATE_CLOSED);
    } else if (event == ZibKx_ListenerEvent_Open) {
        SetState(listener, ZIBKX_SECURELISTENER_STATE_OPEN);
    }
    P_CALLS->MutexUnlock(listener->Mutex);
    return ZibKx_Good;
}

/* ------------------------------------------------------------------------ */
/* Responses                                                                 */
/* ------------------------------------------------------------------------ */

static ZibKx_StatusCode SecureListener_BeginSendResponse(ZibKx_Listener* record, ZibKx_Handle connection,
                                                         ZibKx_Stream** requestStream, ZibKx_Stream** responseStream)
{
    ZibKx_SecureListener* listener = ZibKx_SecureListener_FromRecord(record);
    ZibKx_SecureStream* request;
    ZibKx_SecureChannel* channel = NULL;
    ZibKx_Stream* transport = NULL;
    ZibKx_StatusCode status;
    ZibKx_UInt32 requestId;

    if (responseStream != NULL) {
        *responseStream = NULL;
    }
    if (listener == NULL || requestStream == NULL || responseStream == NULL ||
        (request = ZibKx_SecureStream_GetState(*requestStream)) == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    requestId = request->RequestId;
    status = ZibKx_SecureListener_ChannelManager_GetChannelBySecureChannelID(listener->ChannelManager,
                                                                             request->SecureChannelId, &channel);
    ZibKx_SecureListener_DropStream(requestStream);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    P_CALLS->MutexLock(channel->Mutex);
    if (channel->State != ZIBKX_SECURECHANNEL_STATE_OPEN) {
        status = ZibKx_BadInvalidState;
    } else if (channel->TransportConnection == NULL || channel->TransportConnection != connection) {
        /* A channel detached by a lost connection, or taken up by another connection, does not
           send on the connection the request came from. */
        status = ZibKx_BadNotConnected;
    } else if (++channel->ActiveOutputStreams == 0) {
        ZibKx_Trace(
            ZIBKX_TRACE_LEVEL_ERROR,
            "ZibKx_SecureListener_BeginSendResponse: Internal error. Number of output data streams too high! (0x%08X)",
            ZibKx_BadInternalError);
        channel->ActiveOutputStreams--;
        status = ZibKx_BadInternalError;
    } else {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_SecureListener_BeginSendResponse: %u streams now active at channel %u\n",
                    channel->ActiveOutputStreams, channel->SecureChannelId);
    }
    P_CALLS->MutexUnlock(channel->Mutex);
    if (ZibKx_IsBad(status)) {
        ZibKx_SecureListener_ChannelManager_ReleaseChannel(listener->ChannelManager, &channel);
        return status;
    }
    /* No lock of this layer is held here: the transport takes the
     * connection's send lock, which a writer holds before any channel mutex. */
    status = ZibKx_Listener_BeginSendResponse(listener->Transport, connection, NULL, &transport);
    if (ZibKx_IsGood(status)) {
        /* The secure stream is bound to the channel and the request id. End and Abort later reach
           the channel and the transport stream through that stream's state. */
        status = ZibKx_SecureStream_CreateOutput(transport, ZibKx_SecureStream_MessageType_Message, requestId, channel,
                                                 responseStream);
    }
    if (ZibKx_IsBad(status)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR, "ZibKx_SecureListener_BeginSendResponse: fail with 0x%08X\n", status);
        (void)ZibKx_Listener_AbortSendResponse(listener->Transport, status, NULL, &transport);
        P_CALLS->MutexLock(channel->Mutex);
        channel->ActiveOutputStreams--;
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR,
                    "ZibKx_SecureListener_BeginSendResponse: %u streams remaining at channel %u.\n",
                    channel->ActiveOutputStreams, channel->SecureChannelId);
        P_CALLS->MutexUnlock(channel->Mutex);
        ZibKx_SecureListener_ChannelManager_ReleaseChannel(listener->ChannelManager, &channel);
        return status;
    }
    /* The channel's reference now belongs to the response stream. */
    return ZibKx_Good;
}

/* Lowers the channel's count of active response streams; BadInternalError
 * when it was 0 already. */
static ZibKx_StatusCode EndStream(ZibKx_SecureChannel* channel)
{
    ZibKx_StatusCode status = ZibKx_Good;
    P_CALLS->MutexLock(channel->Mutex);
    if (channel->ActiveOutputStreams == 0) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR,
                    "ZibKx_SecureListener_EndSendResponse: Inconsistent state! No data streams active!\n");
        status = ZibKx_BadInternalError;
    } else {
        channel->ActiveOutputStreams--;
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_SecureListener_EndSendResponse: %u stream remaining at channel %u!\n",
                    channel->ActiveOutputStreams, channel->SecureChannelId);
    }
    P_CALLS->MutexUnlock(channel->Mutex);
    return status;
}

/* With a Good status the secure stream is closed, which sends its last chunk. The transport then
   ends with Good, or with BadDisconnect when that close failed. A Bad status skips the close and
   is passed to the transport. Only after a Good result does the channel's held response get sent.
   Then the channel reference the stream carried is released. */
static ZibKx_StatusCode SecureListener_EndSendResponse(ZibKx_Listener* record, ZibKx_StatusCode status,
                                                       ZibKx_Stream** responseStream)
{
    ZibKx_SecureListener* listener = ZibKx_SecureListener_FromRecord(record);
    ZibKx_SecureStream* state;
    ZibKx_SecureChannel* channel;
    ZibKx_Stream* transport;
    ZibKx_StatusCode result;

    if (listener == NULL || responseStream == NULL || (state = ZibKx_SecureStream_GetState(*responseStream)) == NULL ||
        state->Channel == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_SecureListener_EndSendResponse: ID %u, Status 0x%08X\n",
                state->RequestId, status);
    channel = state->Channel;
    transport = state->Transport;
    result = EndStream(channel);
    if (ZibKx_IsGood(status)) {
        result = ZibKx_Stream_Close(*responseStream);
        if (ZibKx_IsBad(result)) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                        "ZibKx_SecureListener_EndSendResponse: closing transport stream reported error 0x%08X!\n",
                        result);
            (void)ZibKx_Listener_EndSendResponse(listener->Transport, ZibKx_BadDisconnect, &transport);
        } else {
            result = ZibKx_Listener_EndSendResponse(listener->Transport, ZibKx_Good, &transport);
        }
    } else {
        result = ZibKx_Listener_EndSendResponse(listener->Transport, status, &transport);
    }
    ZibKx_Stream_Delete(responseStream);
    if (ZibKx_IsGood(result)) {
        (void)ZibKx_SecureListener_SendHeldResponse(listener, channel);
    }
    ZibKx_SecureListener_ChannelManager_ReleaseChannel(listener->ChannelManager, &channel);
    return result;
}

/* An abort chunk is written only when chunks of this response already went out and the status is
   Bad. In every other case the client sees nothing of this response. The transport stream is
   aborted in every case, and the channel reference is released. The result is that of sending the
   abort, and Good when none was sent. */
static ZibKx_StatusCode SecureListener_AbortSendResponse(ZibKx_Listener* record, ZibKx_StatusCode status,
                                                         const ZibKx_String* reason, ZibKx_Stream** responseStream)
{
    ZibKx_SecureListener* listener = ZibKx_SecureListener_FromRecord(record);
    ZibKx_SecureStream* state;
    ZibKx_SecureChannel* channel;
    ZibKx_Stream* transport;
    ZibKx_StatusCode result = ZibKx_Good;

    if (listener == NULL || responseStream == NULL || (state = ZibKx_SecureStream_GetState(*responseStream)) == NULL ||
        state->Channel == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO,
                "ZibKx_SecureListener_AbortSendResponse: called for used stream! Triggering Abort Message!\n");
    channel = state->Channel;
    transport = state->Transport;
    (void)EndStream(channel);
    if (state->FlushCount > 0 && ZibKx_IsBad(status)) {
        /* Chunks of this message went out: the client hears the abort. */
        result = ZibKx_SecureStream_MakeAbort(*responseStream, status, reason);
        if (ZibKx_IsGood(result)) {
            result = ZibKx_Stream_Close(*responseStream);
        }
        if (ZibKx_IsBad(result)) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR,
                        "ZibKx_SecureListener_AbortSendResponse: Could not send abort message!\n");
        }
    }
    /* The secure stream is deleted before the transport stream is aborted, because the secure
       stream writes through the transport stream. */
    ZibKx_Stream_Delete(responseStream);
    /* The transport stream goes down with the abort, so the connection's
     * record of its active stream is cleared in the same call. */
    (void)ZibKx_Listener_AbortSendResponse(listener->Transport, status, reason, &transport);
    ZibKx_SecureListener_ChannelManager_ReleaseChannel(listener->ChannelManager, &channel);
    return result;
}

/* ------------------------------------------------------------------------ */
/* Create, Open, Close, Delete                                               */
/* ------------------------------------------------------------------------ */

static ZibKx_StatusCode SecureListener_Open(ZibKx_Listener* record, const ZibKx_String* url,
                                            ZibKx_Listener_PfnNotify callback, void* callbackData)
{
    /* Allowed only from CLOSED. The callback is stored under the mutex before the state leaves
       CLOSED, and that store is what ProcessRequest's acquire load sees. The mutex is not held
       across the transport's Open, whose Open event reaches OnNotify, which takes that mutex. A
       failed transport Open puts the state back to CLOSED. */
    ZibKx_SecureListener* listener = ZibKx_SecureListener_FromRecord(record);
    ZibKx_StatusCode status;

    if (listener == NULL || url == NULL || callback == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    P_CALLS->MutexLock(listener->Mutex);
    if (GetState(listener) != ZIBKX_SECURELISTENER_STATE_CLOSED) {
        P_CALLS->MutexUnlock(listener->Mutex);
        return ZibKx_BadInvalidState;
    }
    listener->RequestCallback = callback;
    listener->RequestCallbackData = callbackData;
    SetState(listener, ZIBKX_SECURELISTENER_STATE_OPENING);
    P_CALLS->MutexUnlock(listener->Mutex);
    status = ZibKx_Listener_Open(listener->Transport, url, OnNotify, &listener->Record);
    if (ZibKx_IsBad(status)) {
        P_CALLS->MutexLock(listener->Mutex);
        SetState(listener, ZIBKX_SECURELISTENER_STATE_CLOSED);
        P_CALLS->MutexUnlock(listener->Mutex);
    }
    return status;
}

static ZibKx_StatusCode SecureListener_Close(ZibKx_Listener* record)
{
    ZibKx_SecureListener* listener = ZibKx_SecureListener_FromRecord(record);

    if (listener == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    P_CALLS->MutexLock(listener->Mutex);
    if (GetState(listener) != ZIBKX_SECURELISTENER_STATE_OPEN) {
        P_CALLS->MutexUnlock(listener->Mutex);
        return ZibKx_BadInvalidState;
    }
    SetState(listener, ZIBKX_SECURELISTENER_STATE_CLOSED);
    P_CALLS->MutexUnlock(listener->Mutex);
    return ZibKx_Listener_Close(listener->Transport);
}

static void SecureListener_Delete(ZibKx_Listener** record)
{
    ZibKx_SecureListener* listener;

    if (record == NULL || (listener = ZibKx_SecureListener_FromRecord(*record)) == NULL) {
        return;
    }
    if (GetState(listener) == ZIBKX_SECURELISTENER_STATE_OPEN) {
        (void)SecureListener_Close(*record);
    }
    /* The pool first: its jobs call into this listener. */
    ZibKx_ThreadPool_Delete(&listener->Pool);
    ZibKx_SecureListener_ChannelManager_Delete(&listener->ChannelManager);
    /* After the channels: their unfinished messages give back to it. */
    ZibKx_SecureStream_Budget_Delete(&listener->PendingInput);
    ZibKx_SecureListener_PolicyManager_Delete(&listener->PolicyManager);
    ZibKx_SecureListener_DropHeldResponses(listener);
    ZibKx_List_Delete(&listener->HeldResponses);
    (void)ZibKx_PKIProvider_Delete(&listener->Pki);
    listener->Sanity = 0;
    P_CALLS->MutexDelete(&listener->Mutex);
    ZibKx_Memory_Free(listener);
    *record = NULL;
}

/* Every pointer argument and at least one policy are required. Each part is made in turn, and the
   first failure stops the chain. On failure, every part is deleted, including members still zero
   from the memset, and the PKI provider only when PkiCreated says it was made. The listener's
   fields are filled in only after all parts exist, and the record goes out in the CLOSED state. */
ZibKx_StatusCode ZibKx_SecureListener_Create(ZibKx_Listener* transport, ZibKx_Decoder* decoder, ZibKx_Encoder* encoder,
                                             ZibKx_StringTable* namespaceUris, ZibKx_EncodeableTypeTable* knownTypes,
                                             ZibKx_ByteString* serverCertificate, ZibKx_Key* serverPrivateKey,
                                             ZibKx_PKIConfig* pkiConfig, ZibKx_UInt32 policyCount,
                                             const ZibKx_SecureListener_SecurityPolicyConfiguration* policies,
                                             ZibKx_SecureListener_PfnSecureChannelCallback channelCallback,
                                             void* channelCallbackData, ZibKx_Listener** out)
{
    ZibKx_SecureListener* listener;
    ZibKx_StatusCode status = ZibKx_Good;
    const ZibKx_ProxyStubConfiguration* config = &ZibKx_ProxyStub_g_Configuration;
    ZibKx_UInt32 i;

    if (out != NULL) {
        *out = NULL;
    }
    if (transport == NULL || decoder == NULL || encoder == NULL || namespaceUris == NULL || knownTypes == NULL ||
        serverCertificate == NULL || serverPrivateKey == NULL || pkiConfig == NULL || policies == NULL ||
        policyCount == 0 || out == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    listener = (ZibKx_SecureListener*)ZibKx_Memory_Alloc(sizeof(ZibKx_SecureListener));
    if (listener == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    memset(listener, 0, sizeof(*listener));
    /* The pool is optional. A configured value of 0 or less takes the defaults of 5 threads
       minimum, 5 maximum and 20 queued jobs. */
    if (config->SecureListenerThreadPoolEnabled != 0) {
        status = ZibKx_ThreadPool_Create(
            &listener->Pool,
            config->SecureListenerThreadPoolMinThreads > 0 ? (ZibKx_UInt32)config->SecureListenerThreadPoolMinThreads
                                                           : 5u,
            config->SecureListenerThreadPoolMaxThreads > 0 ? (ZibKx_UInt32)config->SecureListenerThreadPoolMaxThreads
                                                           : 5u,
            config->SecureListenerThreadPoolMaxJobs > 0 ? (ZibKx_UInt32)config->SecureListenerThreadPoolMaxJobs : 20u,
            config->SecureListenerThreadPoolBlockOnAdd != 0, (ZibKx_UInt32)config->SecureListenerThreadPoolTimeout);
    }
    if (ZibKx_IsGood(status)) {
        /* The kept-channel limit is tied by the static assert to the TCP listener's connection
           limit. ChannelRemoved and ChannelRelease get this listener as their data. */
        status = ZibKx_SecureListener_ChannelManager_Create(ChannelRemoved, ChannelRelease, listener,
                                                            ZIBKX_SECURELISTENER_MAX_KEPT_CHANNELS,
                                                            &listener->ChannelManager);
    }
    if (ZibKx_IsGood(status)) {
        /* A renewal that waits unread while the TCP listener holds the
         * connection is the server's doing: the lifetime does not run then. */
        ZibKx_SecureListener_ChannelManager_SetHeldCheck(listener->ChannelManager,
                                                         ZibKx_TcpListener_Connection_HeldWithin);
    }
    if (ZibKx_IsGood(status)) {
        status = ZibKx_SecureListener_PolicyManager_Create(&listener->PolicyManager);
    }
    for (i = 0; i < policyCount && ZibKx_IsGood(status); i++) {
        status =
            ZibKx_SecureListener_PolicyManager_AddSecurityPolicyConfiguration(listener->PolicyManager, &policies[i]);
    }
    if (ZibKx_IsGood(status)) {
        status = ZibKx_List_Create(&listener->HeldResponses);
    }
    if (ZibKx_IsGood(status)) {
        /* -1 (the record never configured) takes the default; 0 is no bound. */
        status = ZibKx_SecureStream_Budget_Create(config->SecureListenerMaxPendingInputSize < 0
                                                      ? (size_t)ZIBKX_DEFAULT_MAX_PENDING_INPUT_SIZE
                                                      : (size_t)config->SecureListenerMaxPendingInputSize,
                                                  &listener->PendingInput);
    }
    if (ZibKx_IsGood(status)) {
        status = ZibKx_PKIProvider_Create(pkiConfig, &listener->Pki);
        listener->PkiCreated = ZibKx_IsGood(status);
    }
    if (ZibKx_IsGood(status)) {
        status = P_CALLS->MutexCreate(&listener->Mutex);
    }
    if (ZibKx_IsBad(status)) {
        if (listener->PkiCreated) {
            (void)ZibKx_PKIProvider_Delete(&listener->Pki);
        }
        ZibKx_SecureStream_Budget_Delete(&listener->PendingInput);
        ZibKx_List_Delete(&listener->HeldResponses);
        ZibKx_SecureListener_PolicyManager_Delete(&listener->PolicyManager);
        ZibKx_SecureListener_ChannelManager_Delete(&listener->ChannelManager);
        ZibKx_ThreadPool_Delete(&listener->Pool);
        ZibKx_Memory_Free(listener);
        return status;
    }
    listener->Sanity = ZIBKX_SECURELISTENER_SIGNATURE;
    listener->Transport = transport;
    listener->Decoder = decoder;
    listener->Encoder = encoder;
    ZibKx_MessageContext_Initialize(&listener->MessageContext);
    listener->MessageContext.NamespaceUris = namespaceUris;
    listener->MessageContext.KnownTypes = knownTypes;
    listener->ServerCertificate = serverCertificate;
    listener->ServerPrivateKey = serverPrivateKey;
    listener->ChannelCallback = channelCallback;
    listener->ChannelCallbackData = channelCallbackData;
    SetState(listener, ZIBKX_SECURELISTENER_STATE_CLOSED);
    /* Ids start at 1. The id 0 is what GetOwnChannel refuses and what ConnectionClosed treats as a
       channel not yet opened. */
    listener->NextChannelId = 1;
    /* Used in OnNotify to derive each channel's chunk limit. A configured value of 0 or less takes
       the default. */
    listener->MaxMessageSize = config->MaxMessageSize > 0 ? (ZibKx_UInt32)config->MaxMessageSize
                                                          : (ZibKx_UInt32)ZIBKX_DEFAULT_MAX_MESSAGE_SIZE;
    listener->Record.Handle = listener;
    listener->Record.Open = SecureListener_Open;
    listener->Record.Close = SecureListener_Close;
    listener->Record.BeginSendResponse = SecureListener_BeginSendResponse;
    listener->Record.EndSendResponse = SecureListener_EndSendResponse;
    listener->Record.AbortSendResponse = SecureListener_AbortSendResponse;
    /* This layer offers no receive buffer size or connection close of its own. */
    listener->Record.GetReceiveBufferSize = NULL;
    listener->Record.CloseConnection = NULL;
    listener->Record.Delete = SecureListener_Delete;
    *out = &listener->Record;
    return ZibKx_Good;
}

/* Reads the id stamped on any secure stream; the record is not used. A stream without secure state
   gives BadInvalidArgument. */
ZibKx_StatusCode ZibKx_SecureListener_GetSecureChannelId(ZibKx_Listener* record, ZibKx_Stream* stream,
                                                         ZibKx_UInt32* secureChannelId)
{
    ZibKx_SecureStream* state = ZibKx_SecureStream_GetState(stream);
    (void)record;
    if (state == NULL || secureChannelId == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *secureChannelId = state->SecureChannelId;
    return ZibKx_Good;
}

/* The connection is returned with a reference, taken under the channel's mutex, and the caller
   must release it. The result is NULL for a foreign record, for id 0, or for an unknown id. */
ZibKx_Handle ZibKx_SecureListener_GetChannelConnection(ZibKx_Listener* record, ZibKx_UInt32 secureChannelId)
{
    ZibKx_SecureListener* listener = ZibKx_SecureListener_FromRecord(record);
    ZibKx_SecureChannel* channel = NULL;
    ZibKx_Handle connection = NULL;

    if (listener == NULL || secureChannelId == 0 ||
        ZibKx_IsBad(ZibKx_SecureListener_ChannelManager_GetChannelBySecureChannelID(listener->ChannelManager,
                                                                                    secureChannelId, &channel))) {
        return NULL;
    }
    P_CALLS->MutexLock(channel->Mutex);
    connection = channel->TransportConnection;
    ZibKx_TcpListener_Connection_AddRef(connection);
    P_CALLS->MutexUnlock(channel->Mutex);
    ZibKx_SecureListener_ChannelManager_ReleaseChannel(listener->ChannelManager, &channel);
    return connection;
}

ZibKx_SecureListener_ChannelManager* ZibKx_SecureListener_GetChannelManager(ZibKx_Listener* record)
{
    ZibKx_SecureListener* listener = ZibKx_SecureListener_FromRecord(record);
    return listener != NULL ? listener->ChannelManager : NULL;
}

/* A foreign record reads as 0, the same as an empty budget. */
size_t ZibKx_SecureListener_GetPendingInputSize(ZibKx_Listener* record)
{
    ZibKx_SecureListener* listener = ZibKx_SecureListener_FromRecord(record);
    return listener != NULL ? ZibKx_SecureStream_Budget_Used(listener->PendingInput) : 0;
}
