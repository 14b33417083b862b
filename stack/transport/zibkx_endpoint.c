/* The server endpoint: request decoding, the service table, responses. */
#include <stdatomic.h>
#include <string.h>

#include "zibkx_endpoint.h"
#include "zibkx_encoder.h"
#include "zibkx_proxystub.h"
#include "zibkx_securelistener.h"
#include "zibkx_serverstubs_generated.h"
#include "zibkx_tcplistener.h"
#include "zibkx_trace.h"
#include "zibkx_utilities.h"
#include "zibkx_platformcalls.h"

#define ENDPOINT_STATE_OPEN   1u
#define ENDPOINT_STATE_CLOSED 2u

/* Invariant: TcpListener and SecureListener are both set or both null;
 * Mutex guards State and the listeners while Open and Close run. State is
 * also read without the mutex (EndSendResponse, from any thread), so it is
 * atomic. */
struct _ZibKx_Endpoint {
    _Atomic ZibKx_UInt32 State;
    ZibKx_String Url;
    ZibKx_UInt32 Encoding;
    ZibKx_Endpoint_PfnEndpointCallback Callback;
    void* CallbackData;
    ZibKx_Listener* TcpListener;
    ZibKx_Listener* SecureListener;
    ZibKx_Encoder* Encoder;
    ZibKx_Decoder* Decoder;
    ZibKx_MessageContext MessageContext;
    ZibKx_ServiceTable ServiceTable;
    ZibKx_Mutex Mutex;
    ZibKx_Boolean ListenOnUrlHost;
    ZibKx_Endpoint_PfnRoom RoomCallback; /* set before Open, handed to the TCP listener */
    void* RoomData;
};

/* One request in service. Connection carries a request's reference of its
 * own, so the transport connection stays valid until the context goes,
 * whichever thread ends the request, and counts as waiting for an answer
 * until then.
 *
 * Phase: CONTEXT_IN_FUNCTION while the service function runs, CONTEXT_-
 * HANDED_OVER once it has returned without ending the request, CONTEXT_-
 * ENDED when the request was ended while the function still ran. The end of
 * a request frees the context only once the function has returned: ended
 * in the function, it is freed by the request processing after it. So a
 * function that ends its request and then reports a failure (for example
 * the failure of sending its answer) frees nothing twice. */
struct _ZibKx_Endpoint_RequestContext {
    ZibKx_Stream* RequestStream;
    ZibKx_Handle Connection;
    ZibKx_Stream* ResponseStream;
    ZibKx_ServiceType ServiceType;
    ZibKx_UInt32 SecureChannelId;
    /* The bytes of the request's encoded message, as decoding read them. */
    ZibKx_UInt32 MessageSize;
    /* What the decoded request holds of the allocator, as its decoder
     * counted it. */
    ZibKx_UInt64 RequestMemory;
    _Atomic ZibKx_UInt32 Phase;
};

#define CONTEXT_IN_FUNCTION 0u
#define CONTEXT_HANDED_OVER 1u
#define CONTEXT_ENDED       2u

/* Frees a context whatever its phase. The response stream is aborted before it is deleted, and the
   request stream is closed before it is deleted. The connection's request reference, taken in
   BeginProcessRequest, is given back last, so the connection outlives both streams. */
static void DeleteContext(ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext** context)
{
    if (endpoint == NULL || context == NULL || *context == NULL) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "ZibKx_Endpoint_DeleteContext: NULL!\n");
        return;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_Endpoint_DeleteContext!\n");
    if ((*context)->ResponseStream != NULL) {
        (void)ZibKx_Listener_AbortSendResponse(endpoint->SecureListener, ZibKx_Good, NULL, &(*context)->ResponseStream);
        ZibKx_Stream_Delete(&(*context)->ResponseStream);
    }
    if ((*context)->RequestStream != NULL) {
        (void)ZibKx_Stream_Close((*context)->RequestStream);
        ZibKx_Stream_Delete(&(*context)->RequestStream);
    }
    ZibKx_TcpListener_Connection_ReleaseRequest((*context)->Connection);
    ZibKx_Memory_Free(*context);
    *context = NULL;
}

/* The end of a request: the context goes now, or, while its service
 * function still runs, once it returns. *context is nulled. */
static void EndContext(ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext** context)
{
    ZibKx_UInt32 phase = CONTEXT_IN_FUNCTION;
    /* This succeeds only while the service function is still running. In that case the context is
       marked ended and left for BeginProcessRequest, which deletes it after the function returns.
       Example: a function that calls EndSendResponse from inside BeginInvoke reaches this point
       with Phase 0, sets it to 2, and frees nothing. Back in BeginProcessRequest the exchange from
       0 to 1 then fails, and that path deletes the context. A context already handed over (Phase
       1) is deleted here at once. */
    if (atomic_compare_exchange_strong(&(*context)->Phase, &phase, CONTEXT_ENDED)) {
        *context = NULL;
        return;
    }
    DeleteContext(endpoint, context);
}

/* ------------------------------------------------------------------------ */
/* Create, Open, Close, Delete                                               */
/* ------------------------------------------------------------------------ */

static void FreeEndpoint(ZibKx_Endpoint* endpoint)
{
    /* The secure listener is deleted before the TCP listener, and the encoder and decoder after
       both. Every member may be null, because Create and a failed Open leave them unset. */
    ZibKx_Listener_Delete(&endpoint->SecureListener);
    ZibKx_Listener_Delete(&endpoint->TcpListener);
    ZibKx_Encoder_Delete(&endpoint->Encoder);
    ZibKx_Encoder_Delete(&endpoint->Decoder);
    ZibKx_String_Clear(&endpoint->Url);
    ZibKx_ServiceTable_Clear(&endpoint->ServiceTable);
    if (endpoint->Mutex != NULL) {
        P_CALLS->MutexDelete(&endpoint->Mutex);
    }
    ZibKx_Memory_Free(endpoint);
    /* This balances the registration made in Create, so each created endpoint deregisters exactly
       once. */
    ZibKx_ProxyStub_DeRegisterEndpoint();
}

ZibKx_StatusCode ZibKx_Endpoint_Create(ZibKx_Endpoint** out, ZibKx_UInt32 encoding, ZibKx_ServiceType** services)
{
    ZibKx_Endpoint* endpoint;
    ZibKx_StatusCode status;

    if (out == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *out = NULL;
    /* Only the binary encoding is accepted. XML reports BadNotImplemented, and any other value
       reports BadInvalidArgument. Neither registers the endpoint. */
    if (encoding == ZibKx_EndpointEncoding_Xml) {
        return ZibKx_BadNotImplemented;
    }
    if (encoding != ZibKx_EndpointEncoding_Binary) {
        return ZibKx_BadInvalidArgument;
    }
    /* Registration comes before the allocation. That is why the allocation failure below has to
       deregister by hand. */
    ZibKx_ProxyStub_RegisterEndpoint();
    endpoint = (ZibKx_Endpoint*)ZibKx_Memory_Alloc(sizeof(ZibKx_Endpoint));
    if (endpoint == NULL) {
        ZibKx_ProxyStub_DeRegisterEndpoint();
        return ZibKx_BadOutOfMemory;
    }
    memset(endpoint, 0, sizeof(*endpoint));
    /* A new endpoint starts closed. Requests are refused until Open sets the state to open. */
    endpoint->State = ENDPOINT_STATE_CLOSED;
    endpoint->Encoding = encoding;
    ZibKx_String_Initialize(&endpoint->Url);
    status = P_CALLS->MutexCreate(&endpoint->Mutex);
    if (ZibKx_IsGood(status)) {
        /* A null services argument selects the built-in table of supported service types. */
        status = ZibKx_ServiceTable_AddServices(&endpoint->ServiceTable,
                                                services != NULL ? services : ZibKx_SupportedServiceTypes);
    }
    if (ZibKx_IsBad(status)) {
        /* FreeEndpoint tolerates the partly built endpoint. The listeners, encoder and decoder are
           still null here, and the mutex is deleted only if it was created. */
        FreeEndpoint(endpoint);
        return status;
    }
    *out = endpoint;
    return ZibKx_Good;
}

static ZibKx_StatusCode OnSecureChannelEvent(ZibKx_UInt32 secureChannelId, ZibKx_SecureChannelEvent event,
                                             ZibKx_StatusCode status, const ZibKx_ByteString* clientCertificate,
                                             const ZibKx_String* securityPolicyUri, ZibKx_UInt16 securityModes,
                                             void* callbackData)
{
    ZibKx_Endpoint* endpoint = (ZibKx_Endpoint*)callbackData;
    ZibKx_Endpoint_Event endpointEvent;

    switch (event) {
    /* Only the opened event passes on the client certificate, security policy and security modes.
       Every other case clears them, so the application never sees them except when a channel
       opens. */
    case ZibKx_SecureChannelEvent_Opened:
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_Endpoint_OnSecureChannelEvent: SecureChannel opened!\n");
        endpointEvent = ZibKx_Endpoint_Event_SecureChannelOpened;
        break;
    case ZibKx_SecureChannelEvent_Closed:
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_Endpoint_OnSecureChannelEvent: SecureChannel closed!\n");
        endpointEvent = ZibKx_Endpoint_Event_SecureChannelClosed;
        clientCertificate = NULL;
        securityPolicyUri = NULL;
        securityModes = 0;
        break;
    case ZibKx_SecureChannelEvent_Renewed:
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_Endpoint_OnSecureChannelEvent: SecureChannel renewed!\n");
        endpointEvent = ZibKx_Endpoint_Event_SecureChannelRenewed;
        clientCertificate = NULL;
        securityPolicyUri = NULL;
        securityModes = 0;
        break;
    case ZibKx_SecureChannelEvent_ConnectionLost:
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_Endpoint_OnSecureChannelEvent: SecureChannel lost its connection!\n");
        endpointEvent = ZibKx_Endpoint_Event_SecureChannelConnectionLost;
        clientCertificate = NULL;
        securityPolicyUri = NULL;
        securityModes = 0;
        break;
    case ZibKx_SecureChannelEvent_PeerEnded:
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_Endpoint_OnSecureChannelEvent: the client of a SecureChannel ended its sending!\n");
        endpointEvent = ZibKx_Endpoint_Event_SecureChannelPeerEnded;
        clientCertificate = NULL;
        securityPolicyUri = NULL;
        securityModes = 0;
        break;
    default:
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_Endpoint_OnSecureChannelEvent: unknown SecureChannel event!\n");
        endpointEvent = ZibKx_Endpoint_Event_Invalid;
        clientCertificate = NULL;
        securityPolicyUri = NULL;
        securityModes = 0;
        break;
    }
    /* With no endpoint or no callback, the event is dropped and reported as handled. */
    if (endpoint == NULL || endpoint->Callback == NULL) {
        return ZibKx_Good;
    }
    return endpoint->Callback(endpoint, endpoint->CallbackData, endpointEvent, status, secureChannelId,
                              clientCertificate, securityPolicyUri, securityModes);
}

static void RaiseEndpointEvent(ZibKx_Endpoint* endpoint, ZibKx_Endpoint_Event event, ZibKx_StatusCode status,
                               ZibKx_UInt32 secureChannelId)
{
    /* The callback's result is ignored. These events only inform the application and change
       nothing in request processing. */
    if (endpoint->Callback != NULL) {
        (void)endpoint->Callback(endpoint, endpoint->CallbackData, event, status, secureChannelId, NULL, NULL, 0);
    }
}

/* Runs from OnNotify with the endpoint mutex held. It drops the mutex around the service function
   and takes it back before returning. On any failure before the request stream moves into the
   context, *stream stays with the caller, because DeleteContext only closes
   context->RequestStream. */
static ZibKx_StatusCode BeginProcessRequest(ZibKx_Endpoint* endpoint, ZibKx_Handle connection, ZibKx_Stream** stream)
{
    ZibKx_Endpoint_RequestContext* context;
    ZibKx_Decoder* decoder = NULL;
    ZibKx_EncodeableType* requestType = NULL;
    void* request = NULL;
    ZibKx_StatusCode status;
    ZibKx_Buffer buffer;

    if (connection == NULL || stream == NULL || *stream == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* The request is dropped silently here. The stream is closed and deleted and Good is returned,
       so the caller treats the stream as consumed. */
    if (endpoint->State != ENDPOINT_STATE_OPEN) {
        (void)ZibKx_Stream_Close(*stream);
        ZibKx_Stream_Delete(stream);
        return ZibKx_Good;
    }
    context = (ZibKx_Endpoint_RequestContext*)ZibKx_Memory_Alloc(sizeof(ZibKx_Endpoint_RequestContext));
    if (context == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    memset(context, 0, sizeof(*context));
    /* This reference keeps the transport connection valid for as long as the context lives.
       DeleteContext gives it back on every path, including the failure path below. */
    ZibKx_TcpListener_Connection_AddRequest(connection);
    context->Connection = connection;

    status = endpoint->Decoder->Open(endpoint->Decoder, *stream, &endpoint->MessageContext, &decoder);
    if (ZibKx_IsGood(status)) {
        status = decoder->ReadMessage(decoder, &requestType, &request);
        /* If the decoder cannot report what it allocated, the count is zeroed. GetRequestMemory
           then returns 0 rather than a value that was never set. */
        if (ZibKx_IsGood(status) && ZibKx_IsBad(ZibKx_BinaryDecoder_GetAllocated(decoder, &context->RequestMemory))) {
            context->RequestMemory = 0;
        }
        ZibKx_Encoder_Close(decoder, &decoder);
    }
    /* After ReadMessage, the stream position is the number of bytes the message took, and that
       number is kept as the message size. For example, a request read up to position 412 reports
       412. If the position cannot be read, the size is 0. */
    if (ZibKx_IsGood(status) && ZibKx_IsBad(ZibKx_Stream_GetPosition(*stream, &context->MessageSize))) {
        context->MessageSize = 0;
    }
    if (ZibKx_IsBad(status)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                    "ZibKx_Endpoint_BeginProcessRequest: ERROR READING REQUEST! Status 0x%08X \n", status);
        /* A decoding failure is reported with channel id 0, because the channel has not been
           looked up yet. */
        RaiseEndpointEvent(endpoint, ZibKx_Endpoint_Event_DecoderError, status, 0);
        goto failed;
    }
    (void)ZibKx_SecureListener_GetSecureChannelId(endpoint->SecureListener, *stream, &context->SecureChannelId);

    /* The lookup's status is not checked. If it fails, SecureChannelId keeps the 0 from the
       memset. */
    status = ZibKx_ServiceTable_FindService(&endpoint->ServiceTable, requestType->TypeId, &context->ServiceType);
    /* An unsupported request type is the only lookup failure that raises an endpoint event. Other
       lookup failures, and a service with no BeginInvoke, go to the failure path silently. */
    if (ZibKx_GetCode(status) == ZibKx_BadServiceUnsupported) {
        ZibKx_Trace(
            ZIBKX_TRACE_LEVEL_INFO,
            "ZibKx_Endpoint_BeginProcessRequest: Unsupported Service with RequestTypeId %u requested! (HINT: %s)\n",
            requestType->TypeId, requestType->TypeName);
        RaiseEndpointEvent(endpoint, ZibKx_Endpoint_Event_UnsupportedServiceRequested, ZibKx_BadServiceUnsupported,
                           context->SecureChannelId);
        goto failed;
    }
    if (ZibKx_IsBad(status) || context->ServiceType.BeginInvoke == NULL) {
        /* A lookup that succeeds but finds no BeginInvoke is still reported as
           BadServiceUnsupported. */
        status = ZibKx_IsBad(status) ? status : ZibKx_BadServiceUnsupported;
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                    "ZibKx_Endpoint_BeginProcessRequest: Could not find service handler (0x%08X)\n", status);
        goto failed;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO,
                "ZibKx_Endpoint_BeginProcessRequest: Service with RequestTypeId %u called! (Request: %s)\n",
                requestType->TypeId, requestType->TypeName);

    /* The request is decoded: its chunk buffers are no longer needed. */
    context->RequestStream = *stream;
    *stream = NULL;
    /* The request stream stays in the context, because BeginSendResponse takes it. Only its buffer
       is detached and freed. */
    memset(&buffer, 0, sizeof(buffer));
    if (ZibKx_IsGood(ZibKx_Stream_DetachBuffer(context->RequestStream, &buffer))) {
        ZibKx_Buffer_Clear(&buffer);
    }

    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_Endpoint_BeginProcessRequest: Invoking service handler!\n");
    /* The phase must be set before the function starts. EndContext, possibly on another thread,
       decides from it whether it may free the context. */
    atomic_init(&context->Phase, CONTEXT_IN_FUNCTION);
    /* The endpoint mutex is released while the service function runs. This lets OnNotify and
       Open/Close proceed in the meantime, and lets the function end its request without waiting on
       the mutex. */
    P_CALLS->MutexUnlock(endpoint->Mutex);
    status = context->ServiceType.BeginInvoke(endpoint, context, &request, requestType);
    P_CALLS->MutexLock(endpoint->Mutex);
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_Endpoint_BeginProcessRequest: Service handler returned! (0x%08X)\n",
                status);
    ZibKx_UInt32 phase = CONTEXT_IN_FUNCTION;
    /* If the exchange from 0 to 1 fails, the request was ended inside the function. The context is
       then freed here, whatever status the function reported. If the exchange succeeds, the
       context now belongs to the function or to whoever ends the request later. */
    if (!atomic_compare_exchange_strong(&context->Phase, &phase, CONTEXT_HANDED_OVER)) {
        /* Ended while the function ran, whatever it reports: its end left
         * the context here. */
        DeleteContext(endpoint, &context);
        ZibKx_EncodeableObject_Delete(requestType, &request);
        return status;
    }
    /* The decoded request is always freed here. A function that needs it after returning must keep
       its own copy. */
    if (ZibKx_IsGood(status)) {
        ZibKx_EncodeableObject_Delete(requestType, &request);
        return ZibKx_Good;
    }
    /* For these two codes the context is not freed here, because the function remains responsible
       for ending the request. */
    if (ZibKx_GetCode(status) == ZibKx_BadDisconnect || ZibKx_GetCode(status) == ZibKx_BadConnectionClosed) {
        /* The function's contract: the context is left to it. */
        ZibKx_EncodeableObject_Delete(requestType, &request);
        return status;
    }

failed:
    /* A context with no response stream never reached BeginSendResponse, so no answer was begun
       for this request. */
    if (context->ResponseStream == NULL) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR,
                    "ZibKx_Endpoint_BeginProcessRequest: Not able to create/send response. (0x%08X)\n", status);
    }
    DeleteContext(endpoint, &context);
    ZibKx_EncodeableObject_Delete(requestType, &request);
    return status;
}

static ZibKx_StatusCode OnNotify(ZibKx_Listener* listener, void* callbackData, ZibKx_ListenerEvent event,
                                 ZibKx_Handle connection, ZibKx_Stream** stream, ZibKx_StatusCode status)
{
    ZibKx_Endpoint* endpoint = (ZibKx_Endpoint*)callbackData;
    ZibKx_StatusCode result = ZibKx_Good;

    (void)listener;
    (void)status;
    if (endpoint == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* Every listener event is handled under the endpoint mutex. A request raised while Open or
       Close holds the mutex waits for it. */
    P_CALLS->MutexLock(endpoint->Mutex);
    switch (event) {
    case ZibKx_ListenerEvent_Open:
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_Endpoint_OnNotify: Underlying listener raised open event!\n");
        break;
    case ZibKx_ListenerEvent_Close:
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_Endpoint_OnNotify: Underlying listener raised close event!\n");
        break;
    case ZibKx_ListenerEvent_UnexpectedError:
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_Endpoint_OnNotify: Underlying listener raised unexpected error event!\n");
        break;
    case ZibKx_ListenerEvent_Request:
        /* Once Close has set the state to closed, requests are refused with BadShutdown and the
           stream is left to the listener. */
        if (endpoint->State != ENDPOINT_STATE_OPEN) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO, "ZibKx_Endpoint_OnNotify: Shutting down! Ignoring request!\n");
            result = ZibKx_BadShutdown;
            break;
        }
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_Endpoint_OnNotify: Underlying listener raised request event!\n");
        result = BeginProcessRequest(endpoint, connection, stream);
        break;
    default:
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_Endpoint_OnNotify: Underlying listener raised unknown event!\n");
        break;
    }
    P_CALLS->MutexUnlock(endpoint->Mutex);
    return result;
}

ZibKx_StatusCode ZibKx_Endpoint_SetListenOnUrlHost(ZibKx_Endpoint* endpoint, ZibKx_Boolean onHost)
{
    if (endpoint == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    P_CALLS->MutexLock(endpoint->Mutex);
    endpoint->ListenOnUrlHost = onHost ? ZibKx_True : ZibKx_False;
    P_CALLS->MutexUnlock(endpoint->Mutex);
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_Endpoint_SetRoomCallback(ZibKx_Endpoint* endpoint, ZibKx_Endpoint_PfnRoom callback, void* data)
{
    ZibKx_StatusCode status = ZibKx_Good;

    if (endpoint == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    P_CALLS->MutexLock(endpoint->Mutex);
    /* The room callback is handed to the TCP listener only when Open creates it. Once the listener
       exists, any change is refused with BadInvalidState. */
    if (endpoint->TcpListener != NULL) {
        status = ZibKx_BadInvalidState;
    } else {
        endpoint->RoomCallback = callback;
        /* Data is dropped when the callback is cleared, so no stale data is handed over with a
           null callback. */
        endpoint->RoomData = callback != NULL ? data : NULL;
    }
    P_CALLS->MutexUnlock(endpoint->Mutex);
    return status;
}

ZibKx_StatusCode ZibKx_Endpoint_Open(ZibKx_Endpoint* endpoint, const ZibKx_CharA* url,
                                     ZibKx_Endpoint_PfnEndpointCallback callback, void* callbackData,
                                     ZibKx_ByteString* serverCertificate, ZibKx_Key* serverPrivateKey,
                                     ZibKx_PKIConfig* pkiConfig, ZibKx_UInt32 policyCount,
                                     const ZibKx_SecureListener_SecurityPolicyConfiguration* policies)
{
    ZibKx_StatusCode status;

    if (endpoint == NULL || url == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    P_CALLS->MutexLock(endpoint->Mutex);
    /* State becomes open before the listeners exist. Request events still cannot be handled yet,
       because OnNotify needs the mutex that Open holds until it returns. */
    endpoint->State = ENDPOINT_STATE_OPEN;
    status = ZibKx_String_CopyFromCString(&endpoint->Url, url);
    /* Create only accepts binary, so this check only guards against an encoding changed later. */
    if (ZibKx_IsGood(status) && endpoint->Encoding != ZibKx_EndpointEncoding_Binary) {
        status = ZibKx_BadNotSupported;
    }
    if (ZibKx_IsGood(status)) {
        status = ZibKx_BinaryEncoder_Create(&endpoint->Encoder);
    }
    if (ZibKx_IsGood(status)) {
        status = ZibKx_BinaryDecoder_Create(&endpoint->Decoder);
    }
    /* The URL scheme is compared case-insensitively over its first 8 characters. Any other scheme
       fails with BadNotSupported before a listener is created. */
    if (ZibKx_IsGood(status) && P_CALLS->StrniCmp(url, "zib.tcp:", 8) != 0) {
        status = ZibKx_BadNotSupported;
    }
    if (ZibKx_IsGood(status)) {
        ZibKx_MessageContext_Initialize(&endpoint->MessageContext);
        endpoint->MessageContext.NamespaceUris = &ZibKx_ProxyStub_g_NamespaceUris;
        endpoint->MessageContext.KnownTypes = &ZibKx_ProxyStub_g_EncodeableTypes;
        status = ZibKx_TcpListener_Create(&endpoint->TcpListener);
    }
    /* ListenOnUrlHost is read here only. Changing it after Open has no effect until the next Open. */
    if (ZibKx_IsGood(status) && endpoint->ListenOnUrlHost) {
        status = ZibKx_TcpListener_SetBindToUrlHost(endpoint->TcpListener, ZibKx_True);
    }
    if (ZibKx_IsGood(status) && endpoint->RoomCallback != NULL) {
        /* Reports carry the channel id a watch was armed with, so they go
         * to the application as they come. */
        status = ZibKx_TcpListener_SetRoomCallback(endpoint->TcpListener, endpoint->RoomCallback, endpoint->RoomData);
    }
    if (ZibKx_IsGood(status)) {
        /* The callback is set before the secure listener is created, so channel events raised
           during creation or opening already reach the application. */
        endpoint->Callback = callback;
        endpoint->CallbackData = callbackData;
        status = ZibKx_SecureListener_Create(endpoint->TcpListener, endpoint->Decoder, endpoint->Encoder,
                                             &ZibKx_ProxyStub_g_NamespaceUris, &ZibKx_ProxyStub_g_EncodeableTypes,
                                             serverCertificate, serverPrivateKey, pkiConfig, policyCount, policies,
                                             OnSecureChannelEvent, endpoint, &endpoint->SecureListener);
    }
    if (ZibKx_IsGood(status)) {
        status = ZibKx_Listener_Open(endpoint->SecureListener, &endpoint->Url, OnNotify, endpoint);
    }
    /* On failure, everything built here is deleted again, which leaves TcpListener and
       SecureListener both null. The URL copy and the open state are left as they are. */
    if (ZibKx_IsBad(status)) {
        ZibKx_Listener_Delete(&endpoint->SecureListener);
        ZibKx_Listener_Delete(&endpoint->TcpListener);
        ZibKx_Encoder_Delete(&endpoint->Encoder);
        ZibKx_Encoder_Delete(&endpoint->Decoder);
    }
    P_CALLS->MutexUnlock(endpoint->Mutex);
    /* Any status that is not bad, including uncertain ones, is reported as Good. */
    return ZibKx_IsBad(status) ? status : ZibKx_Good;
}

ZibKx_StatusCode ZibKx_Endpoint_Close(ZibKx_Endpoint* endpoint)
{
    ZibKx_StatusCode status;
    ZibKx_Listener* secureListener;

    if (endpoint == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_Endpoint_Close: Cleaning up!\n");
    P_CALLS->MutexLock(endpoint->Mutex);
    /* Requests arriving from now on see the closed state and are refused. Requests already inside
       a service function can still end, because EndSendResponse checks the state and then only
       frees the context. */
    endpoint->State = ENDPOINT_STATE_CLOSED;
    secureListener = endpoint->SecureListener;
    P_CALLS->MutexUnlock(endpoint->Mutex);
    /* Closing waits for the listener's thread, which may be waiting for the
     * endpoint mutex in a request event: it is not held here. */
    status = ZibKx_Listener_Close(secureListener);
    if (ZibKx_IsGood(status)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_Endpoint_Close: Done!\n");
    }
    return status;
}

void ZibKx_Endpoint_Delete(ZibKx_Endpoint** endpoint)
{
    ZibKx_Endpoint* target;

    if (endpoint == NULL || *endpoint == NULL) {
        return;
    }
    target = *endpoint;
    *endpoint = NULL;
    /* An open endpoint is closed before it is freed. An endpoint that was never opened, or whose
       Open failed, goes straight to FreeEndpoint. */
    if (target->State == ENDPOINT_STATE_OPEN && target->SecureListener != NULL) {
        (void)ZibKx_Endpoint_Close(target);
    }
    /* The secure listener goes first: its channels hold references of
     * connections of the TCP listener. */
    FreeEndpoint(target);
}

/* ------------------------------------------------------------------------ */
/* Responses                                                                 */
/* ------------------------------------------------------------------------ */

ZibKx_StatusCode ZibKx_Endpoint_CreateResponse(ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext* context,
                                               void** response, ZibKx_EncodeableType** responseType)
{
    ZibKx_StatusCode status;

    if (response != NULL) {
        *response = NULL;
    }
    if (responseType != NULL) {
        *responseType = NULL;
    }
    /* Both outputs are nulled first, so on any failure the caller finds null rather than stale
       values. The response type comes from the service table entry matched in BeginProcessRequest. */
    if (endpoint == NULL || context == NULL || response == NULL || responseType == NULL ||
        context->ServiceType.ResponseType == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    status = ZibKx_EncodeableObject_Create(context->ServiceType.ResponseType, response);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    *responseType = context->ServiceType.ResponseType;
    return ZibKx_Good;
}

static ZibKx_StatusCode WriteResponse(ZibKx_Endpoint* endpoint, ZibKx_Stream** stream, ZibKx_StatusCode status,
                                      void* response, ZibKx_EncodeableType* responseType)
{
    ZibKx_Encoder* encoder = NULL;

    /* Any status that is not good, including uncertain ones, skips encoding. The listener then
       finishes the response with that status and without a body. */
    if (ZibKx_IsNotGood(status)) {
        return ZibKx_Listener_EndSendResponse(endpoint->SecureListener, status, stream);
    }
    status = endpoint->Encoder->Open(endpoint->Encoder, *stream, &endpoint->MessageContext, &encoder);
    if (ZibKx_IsGood(status)) {
        status = encoder->WriteMessage(encoder, response, responseType);
        ZibKx_Encoder_Close(encoder, &encoder);
    }
    if (ZibKx_IsGood(status)) {
        return ZibKx_Listener_EndSendResponse(endpoint->SecureListener, ZibKx_Good, stream);
    }
    /* After these communication errors the listener is not asked to finish the response. The error
       is returned instead, and EndSendResponse then aborts the stream through CancelSendResponse. */
    if (ZibKx_GetCode(status) == ZibKx_BadCommunicationError || ZibKx_GetCode(status) == ZibKx_BadNoCommunication ||
        ZibKx_GetCode(status) == ZibKx_BadDisconnect) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR,
                    "ZibKx_Endpoint_WriteResponse: Response could not be sent; connection lost!\n");
        return status;
    }
    /* Any other encoding failure still goes through the listener, which finishes the response with
       the failure status. */
    return ZibKx_Listener_EndSendResponse(endpoint->SecureListener, status, stream);
}

ZibKx_StatusCode ZibKx_Endpoint_EndSendResponse(ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext** context,
                                                ZibKx_StatusCode status, void* response,
                                                ZibKx_EncodeableType* responseType)
{
    ZibKx_StatusCode result;

    /* On every path past this check *context is nulled, through EndContext directly or via
       CancelSendResponse. The caller must not touch the context after this call, whatever it
       returns. */
    if (endpoint == NULL || context == NULL || *context == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_Endpoint_EndSendResponse (0x%08X)!\n", status);
    /* State is atomic, so this read needs no mutex. That matters because the call may come from
       any thread after the service function has returned. */
    if (endpoint->State != ENDPOINT_STATE_OPEN) {
        /* Nothing can be sent any more; the context must not leak. */
        EndContext(endpoint, context);
        return ZibKx_BadInvalidState;
    }
    /* A bad service status sends no response body. The request is cancelled with that status, and
       the call itself reports success. */
    if (ZibKx_IsBad(status)) {
        (void)ZibKx_Endpoint_CancelSendResponse(endpoint, status, NULL, context);
        return ZibKx_Good;
    }
    if (response == NULL || responseType == NULL) {
        (void)ZibKx_Endpoint_CancelSendResponse(endpoint, ZibKx_Good, NULL, context);
        return ZibKx_BadInvalidArgument;
    }
    result = ZibKx_Listener_BeginSendResponse(endpoint->SecureListener, (*context)->Connection,
                                              &(*context)->RequestStream, &(*context)->ResponseStream);
    /* BeginSendResponse failed, so ResponseStream may still be null. CancelSendResponse only
       aborts a stream that exists. */
    if (ZibKx_IsBad(result)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                    "ZibKx_Endpoint_BeginSendResponse: Could not allocate response stream! (0x%08X)\n", result);
    } else {
        result = WriteResponse(endpoint, &(*context)->ResponseStream, status, response, responseType);
    }
    if (ZibKx_IsBad(result)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR, "ZibKx_Endpoint_EndSendResponse: Error 0x%08X! Cancelling response!\n",
                    result);
        (void)ZibKx_Endpoint_CancelSendResponse(endpoint, ZibKx_Good, NULL, context);
        return result;
    }
    EndContext(endpoint, context);
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_Endpoint_CancelSendResponse(ZibKx_Endpoint* endpoint, ZibKx_StatusCode status,
                                                   const ZibKx_String* reason, ZibKx_Endpoint_RequestContext** context)
{
    /* The response stream is aborted only if BeginSendResponse created one. A request cancelled
       before that point only has its context ended. */
    if (endpoint == NULL || context == NULL || *context == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if ((*context)->ResponseStream != NULL) {
        (void)ZibKx_Listener_AbortSendResponse(endpoint->SecureListener, status, reason, &(*context)->ResponseStream);
    }
    EndContext(endpoint, context);
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_Endpoint_HoldChannel(ZibKx_Endpoint* endpoint, ZibKx_UInt32 secureChannelId, ZibKx_Boolean hold)
{
    ZibKx_Handle connection;
    ZibKx_StatusCode status;

    if (endpoint == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* GetChannelConnection hands back a connection reference, which is released once the hold is
       set. No connection for the channel id means it is closed. */
    connection = ZibKx_SecureListener_GetChannelConnection(endpoint->SecureListener, secureChannelId);
    if (connection == NULL) {
        return ZibKx_BadConnectionClosed;
    }
    status = ZibKx_TcpListener_HoldReading(connection, hold);
    ZibKx_TcpListener_Connection_Release(connection);
    return status;
}

ZibKx_StatusCode ZibKx_Endpoint_WatchRoomOnChannel(ZibKx_Endpoint* endpoint, ZibKx_UInt32 secureChannelId,
                                                   ZibKx_Boolean* room)
{
    ZibKx_Handle connection;
    ZibKx_StatusCode status;

    if (endpoint == NULL || room == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    connection = ZibKx_SecureListener_GetChannelConnection(endpoint->SecureListener, secureChannelId);
    /* With no connection, room is reported as available. A caller waiting for room therefore does
       not wait on a connection that is gone. */
    if (connection == NULL) {
        *room = ZibKx_True;
        return ZibKx_BadConnectionClosed;
    }
    status = ZibKx_TcpListener_WatchRoom(connection, secureChannelId, room);
    ZibKx_TcpListener_Connection_Release(connection);
    return status;
}

ZibKx_StatusCode ZibKx_Endpoint_GetMessageSecureChannelId(ZibKx_Endpoint* endpoint,
                                                          ZibKx_Endpoint_RequestContext* context,
                                                          ZibKx_UInt32* secureChannelId)
{
    /* These getters return values fixed in BeginProcessRequest. The context must still be live,
       that is, not yet ended through EndSendResponse or CancelSendResponse. */
    if (endpoint == NULL || context == NULL || secureChannelId == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *secureChannelId = context->SecureChannelId;
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_Endpoint_GetMessageSize(ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext* context,
                                               ZibKx_UInt32* size)
{
    if (endpoint == NULL || context == NULL || size == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *size = context->MessageSize;
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_Endpoint_GetRequestMemory(ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext* context,
                                                 ZibKx_UInt64* bytes)
{
    if (endpoint == NULL || context == NULL || bytes == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *bytes = context->RequestMemory;
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_Endpoint_GetServiceFunction(ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext* context,
                                                   ZibKx_PfnInvokeService* function)
{
    if (endpoint == NULL || context == NULL || function == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *function = context->ServiceType.Invoke;
    return ZibKx_Good;
}

ZibKx_Listener* ZibKx_Endpoint_GetSecureListener(ZibKx_Endpoint* endpoint)
{
    return endpoint != NULL ? endpoint->SecureListener : NULL;
}

ZibKx_StatusCode ZibKx_ServerApi_CreateFault(const ZibKx_RequestHeader* requestHeader, ZibKx_StatusCode serviceResult,
                                             ZibKx_DiagnosticInfo* diagnosticInfo, ZibKx_Int32* noOfStringTable,
                                             ZibKx_String** stringTable, void** fault, ZibKx_EncodeableType** faultType)
{
    ZibKx_ServiceFault* serviceFault = NULL;
    ZibKx_StatusCode status;

    /* Both outputs are nulled before any check, so a failed call leaves null rather than stale
       values. */
    if (fault != NULL) {
        *fault = NULL;
    }
    if (faultType != NULL) {
        *faultType = NULL;
    }
    if (requestHeader == NULL || fault == NULL || faultType == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    status = ZibKx_EncodeableObject_Create(&ZibKx_ServiceFault_EncodeableType, (void**)&serviceFault);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    serviceFault->ResponseHeader.Timestamp = ZibKx_DateTime_UtcNow();
    serviceFault->ResponseHeader.RequestHandle = requestHeader->RequestHandle;
    serviceFault->ResponseHeader.ServiceResult = serviceResult;
    if (diagnosticInfo != NULL) {
        /* The diagnostic info moves into the fault by a struct copy, and the caller's copy is then
           reset. This way only the fault frees what it owns. */
        serviceFault->ResponseHeader.ServiceDiagnostics = *diagnosticInfo;
        ZibKx_DiagnosticInfo_Initialize(diagnosticInfo);
    }
    /* The string table moves only when its count is positive. The caller's count and pointer are
       cleared, so the fault becomes the sole owner. With a count of 0 the caller keeps its table. */
    if (noOfStringTable != NULL && stringTable != NULL && *noOfStringTable > 0) {
        serviceFault->ResponseHeader.NoOfStringTable = *noOfStringTable;
        serviceFault->ResponseHeader.StringTable = *stringTable;
        *noOfStringTable = 0;
        *stringTable = NULL;
    }
    *fault = serviceFault;
    *faultType = &ZibKx_ServiceFault_EncodeableType;
    return ZibKx_Good;
}
