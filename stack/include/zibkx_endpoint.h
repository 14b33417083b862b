/*
 * zibkx_endpoint.h - the stack's server interface.
 *
 * An application creates an endpoint with its table of services, opens it
 * on a "zib.tcp:" URL with its certificate, private key, PKI configuration
 * and allowed security policies, and receives each decoded request in the
 * service function of the request type's entry (zibkx_servicetable.h). The
 * function, or a later thread, ends the request with
 * ZibKx_Endpoint_EndSendResponse. Without a service list of its own the
 * endpoint uses the stack's 37 service stubs, whose default handlers answer
 * every service with a ServiceFault carrying BadNotImplemented.
 *
 * Threads: the application callback, the request processing and the service
 * functions run on the TCP listener's socket-manager thread (on a pool
 * thread when the configuration enables the secure listener's thread pool);
 * channel-removed events come from the platform timer thread. A
 * connection-lost event comes from whichever thread ended the connection:
 * the listener's, the timer thread, or a thread whose EndSendResponse or
 * CancelSendResponse dropped it (with that connection's send lock held), so
 * the callback hands lengthy work for it to a thread of its own.
 * EndSendResponse, CancelSendResponse and CreateResponse may be called from
 * any thread.
 */
#ifndef ZIBKX_ENDPOINT_H
#define ZIBKX_ENDPOINT_H

#include "zibkx_builtintypes.h"
#include "zibkx_crypto.h"
#include "zibkx_encodeable.h"
#include "zibkx_pki.h"
#include "zibkx_securitypolicy.h"
#include "zibkx_servicetable.h"
#include "zibkx_transport.h"
#include "zibkx_types_generated.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _ZibKx_Endpoint ZibKx_Endpoint;
typedef struct _ZibKx_Endpoint_RequestContext ZibKx_Endpoint_RequestContext;

typedef enum {
    ZibKx_EndpointEncoding_Binary = 1,
    ZibKx_EndpointEncoding_Xml = 2
} ZibKx_EndpointEncoding;

typedef enum {
    ZibKx_Endpoint_Event_Invalid = 0,                     /* unknown secure channel event (status, id) */
    ZibKx_Endpoint_Event_SecureChannelOpened = 1,         /* opened or certificate refused (all arguments) */
    ZibKx_Endpoint_Event_SecureChannelClosed = 2,         /* closed or removed (status, id) */
    ZibKx_Endpoint_Event_SecureChannelRenewed = 3,        /* token renewed (status, id) */
    ZibKx_Endpoint_Event_UnsupportedServiceRequested = 4, /* no entry (BadServiceUnsupported, id) */
    ZibKx_Endpoint_Event_DecoderError = 5,                /* undecodable request (status) */
    /* The client's connection of an opened channel ended, whichever way
     * (Good, id); the channel takes no more requests. Closed follows when
     * the channel is closed or removed, not before. */
    ZibKx_Endpoint_Event_SecureChannelConnectionLost = 6,
    /* The client of an opened channel ended its sending (Good, id) while
     * answers are owed to it: a client that closed its socket, or one that
     * only shut its sending side down and waits for them; the two look
     * alike until something is written. Its connection stays until no
     * answer is owed (each request ended with an answer, or cancelled) or
     * nothing went out for the send deadline; ConnectionLost follows then.
     * An application whose answers may not come soon can end the requests
     * now and so let the client go. */
    ZibKx_Endpoint_Event_SecureChannelPeerEnded = 7
} ZibKx_Endpoint_Event;

/* The application callback; certificate, URI and modes are filled for
 * SecureChannelOpened only (null and 0 otherwise). */
typedef ZibKx_StatusCode (*ZibKx_Endpoint_PfnEndpointCallback)(ZibKx_Endpoint* endpoint, void* callbackData,
                                                               ZibKx_Endpoint_Event event, ZibKx_StatusCode status,
                                                               ZibKx_UInt32 secureChannelId,
                                                               const ZibKx_ByteString* clientCertificate,
                                                               const ZibKx_String* securityPolicyUri,
                                                               ZibKx_UInt16 securityModes);

/*
 * Creates a closed endpoint and registers it with the proxy stub.
 * `services`: null-terminated list of entry pointers (copied), or null for
 * the stack's default list (ZibKx_SupportedServiceTypes).
 * BadInvalidArgument: null out, an encoding other than 1 or 2.
 * BadNotImplemented: encoding 2 (XML). BadOutOfMemory. On failure nothing is
 * left registered or allocated and *endpoint is null.
 */
ZibKx_StatusCode ZibKx_Endpoint_Create(ZibKx_Endpoint** endpoint, ZibKx_UInt32 encoding, ZibKx_ServiceType** services);

/*
 * Opens the endpoint: creates the encoder, decoder, TCP listener and secure
 * listener and listens on the URL. Certificate, key and PKI configuration
 * are used by reference and must outlive the endpoint; policies are copied.
 * BadInvalidArgument: null endpoint or URL (and the secure listener's
 * argument checks). BadNotSupported: a URL that does not begin with
 * "zib.tcp:" (letter case ignored). Listener failures are returned; the
 * endpoint is then to be deleted.
 */
ZibKx_StatusCode ZibKx_Endpoint_Open(ZibKx_Endpoint* endpoint, const ZibKx_CharA* url,
                                     ZibKx_Endpoint_PfnEndpointCallback callback, void* callbackData,
                                     ZibKx_ByteString* serverCertificate, ZibKx_Key* serverPrivateKey,
                                     ZibKx_PKIConfig* pkiConfig, ZibKx_UInt32 policyCount,
                                     const ZibKx_SecureListener_SecurityPolicyConfiguration* policies);

/* Before Open: listen on the URL's host only (true) instead of every local
 * address (false, the default). BadInvalidArgument: null endpoint. */
ZibKx_StatusCode ZibKx_Endpoint_SetListenOnUrlHost(ZibKx_Endpoint* endpoint, ZibKx_Boolean onHost);

/* Closes the listeners (must not be called from a service function on the
 * listener's thread). Requests arriving later are refused with BadShutdown;
 * EndSendResponse answers BadInvalidState. */
ZibKx_StatusCode ZibKx_Endpoint_Close(ZibKx_Endpoint* endpoint);

/* Closes an open endpoint first, then frees everything and deregisters it;
 * nulls the reference. Null does nothing. Contexts of requests not yet ended
 * must be ended or cancelled before. */
void ZibKx_Endpoint_Delete(ZibKx_Endpoint** endpoint);

/* A new empty response object of the context's response type.
 * BadInvalidArgument: null argument. On failure both outs are null. */
ZibKx_StatusCode ZibKx_Endpoint_CreateResponse(ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext* context,
                                               void** response, ZibKx_EncodeableType** responseType);

/*
 * Ends a request, exactly once, from any thread; *context is deleted and
 * nulled in every case but BadInvalidArgument/BadInvalidState.
 * Good status: encodes `response` (still the caller's) and sends it; the
 * result of sending is returned. Bad status: nothing is sent, Good.
 * BadInvalidArgument: null endpoint or context. BadInvalidState: the
 * endpoint is not open.
 */
ZibKx_StatusCode ZibKx_Endpoint_EndSendResponse(ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext** context,
                                                ZibKx_StatusCode status, void* response,
                                                ZibKx_EncodeableType* responseType);

/* Aborts a response stream already made and deletes the context. Good. */
ZibKx_StatusCode ZibKx_Endpoint_CancelSendResponse(ZibKx_Endpoint* endpoint, ZibKx_StatusCode status,
                                                   const ZibKx_String* reason, ZibKx_Endpoint_RequestContext** context);

/*
 * Holding a client, for a server that waits on no thread for a client or
 * for a server behind it. HoldChannel stops (hold true) or resumes (false)
 * reading the requests of the connection that carries secure channel
 * `secureChannelId`: they wait in the client's socket meanwhile. Holds are
 * counted (a release without a hold does nothing), and reading resumes
 * once none is left and the server does not hold the client for its own
 * reason either (answers it does not take). While held, the deadlines of what the client has under way stand
 * still, it is not counted as being served when a new client needs its
 * place unless its answers move, and its channel's lifetime does not run
 * out: a renewal waiting unread in its socket is read once it is let go.
 * A request being read as the hold comes may still arrive. Any thread, the
 * listener's too (in a service function); never waits.
 * Good. BadConnectionClosed: the channel has no connection (any more), or
 * the endpoint does not know it. BadInvalidArgument: null endpoint.
 */
ZibKx_StatusCode ZibKx_Endpoint_HoldChannel(ZibKx_Endpoint* endpoint, ZibKx_UInt32 secureChannelId, ZibKx_Boolean hold);

/*
 * Room reports: what a client takes of the answers kept for it, told as it
 * takes them, so that no thread waits for room.
 * WatchRoomOnChannel arms a watch on the connection of the channel and
 * returns, atomically with arming it, whether it has room now (*room: its
 * kept answers are within their bound, a send buffer; no watch is armed
 * then). While armed, the listener's thread that serves the connection
 * calls the callback after each write event that moved its kept answers:
 * `taken` = bytes the client took since the last report (or since the
 * watch was armed), `room` = within the bound now. The report with room
 * true is the last: the watch is disarmed with it; a connection that ends
 * while watched reports room true too, on the thread that ends it (not
 * while the endpoint closes). Arming an armed watch is Good and changes
 * nothing but the answer. The callback runs with no lock of the listener
 * held, on a thread that serves many clients: it must not wait; it may
 * hold, watch and answer.
 * SetRoomCallback: before Open (null: none). BadInvalidArgument: null
 * endpoint. BadInvalidState: opened already.
 * WatchRoomOnChannel: any thread; never waits. Good (*room set).
 * BadConnectionClosed: no connection (any more), or an id the endpoint
 * does not know (*room true). BadInvalidArgument: null endpoint or room.
 */
typedef void (*ZibKx_Endpoint_PfnRoom)(void* data, ZibKx_UInt32 secureChannelId, ZibKx_UInt32 taken,
                                       ZibKx_Boolean room);
ZibKx_StatusCode ZibKx_Endpoint_SetRoomCallback(ZibKx_Endpoint* endpoint, ZibKx_Endpoint_PfnRoom callback, void* data);
ZibKx_StatusCode ZibKx_Endpoint_WatchRoomOnChannel(ZibKx_Endpoint* endpoint, ZibKx_UInt32 secureChannelId,
                                                   ZibKx_Boolean* room);

/* The secure channel id of the request. BadInvalidArgument: null argument. */
ZibKx_StatusCode ZibKx_Endpoint_GetMessageSecureChannelId(ZibKx_Endpoint* endpoint,
                                                          ZibKx_Endpoint_RequestContext* context,
                                                          ZibKx_UInt32* secureChannelId);

/* The size in bytes of the request's encoded message as it arrived (its
 * body, without the chunks' headers): what the request took on the wire
 * (what its decoded object holds is ZibKx_Endpoint_GetRequestMemory's). Any
 * thread, until the request is ended. BadInvalidArgument: null argument. */
ZibKx_StatusCode ZibKx_Endpoint_GetMessageSize(ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext* context,
                                               ZibKx_UInt32* size);

/* The memory the request's decoded object holds, as its decoder counted it
 * (ZibKx_BinaryDecoder_GetAllocated): what the request object handed to the
 * service function costs whoever keeps it, for a server that bounds what it
 * holds of requests not yet served (their size on the wire may be a
 * sixteenth of it). Any thread, until the request is ended.
 * BadInvalidArgument: null argument. */
ZibKx_StatusCode ZibKx_Endpoint_GetRequestMemory(ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext* context,
                                                 ZibKx_UInt64* bytes);

/* The typed handler of the context's entry. BadInvalidArgument: null argument. */
ZibKx_StatusCode ZibKx_Endpoint_GetServiceFunction(ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext* context,
                                                   ZibKx_PfnInvokeService* function);

/* The endpoint's secure listener (tests reach its channel manager). */
ZibKx_Listener* ZibKx_Endpoint_GetSecureListener(ZibKx_Endpoint* endpoint);

/*
 * A ServiceFault answering `requestHeader`: Timestamp now, the request's
 * RequestHandle, ServiceResult = serviceResult. A given diagnostic info is
 * moved into ServiceDiagnostics (the source left empty); a string table with
 * a count above 0 is moved into StringTable (sources set to 0 and null).
 * BadInvalidArgument: null header or outs. On failure both outs are null.
 */
ZibKx_StatusCode ZibKx_ServerApi_CreateFault(const ZibKx_RequestHeader* requestHeader, ZibKx_StatusCode serviceResult,
                                             ZibKx_DiagnosticInfo* diagnosticInfo, ZibKx_Int32* noOfStringTable,
                                             ZibKx_String** stringTable, void** fault,
                                             ZibKx_EncodeableType** faultType);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_ENDPOINT_H */
