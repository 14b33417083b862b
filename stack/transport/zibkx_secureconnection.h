/*
 * zibkx_secureconnection.h - the client side of the secure conversation: a
 * ZibKx_Connection on top of a transport connection. It opens the secure
 * channel when the transport is up (Connect event to the owner), renews the
 * token at three quarters of its lifetime, secures every request through a
 * secure output stream, assembles and checks the response chunks, hands each
 * response to the callback of its request, fails requests that outlive their
 * timeout (a watchdog that looks every 50 ms) and closes the channel on
 * Disconnect. Not installed.
 *
 * Every request registered with EndSendRequest ends exactly once: with its
 * response, BadTimeout, BadDisconnect (connection lost or closed), the Error
 * of an abort chunk, the status of a refused chunk, or BadOperationAbandoned
 * (the connection is deleted).
 *
 * Threads: transport events (and response callbacks) on the transport's
 * socket thread; requests on the callers' threads; the watchdog and the
 * renew timer on the platform timer thread, and what they start that may
 * wait on the connection's worker, a thread of its own that Create starts
 * and Delete ends. The timer thread serves every connection of the
 * process, so no timer callback waits for a connection's send lock, nor for
 * its peer: a sender may hold that lock for as long as a peer that stopped
 * reading leaves its write waiting for room, and a write of the timer
 * thread's would wait so itself. The renew timer only marks the renewal
 * wanted: the next holder of the send lock sends it, a sender right after
 * its message or else the worker, which waits for the lock (so a renewal
 * that falls due while a message is sent goes out after it, and none is
 * lost). The watchdog ends a timed-out request there when its callback only
 * wakes a waiting caller (EndSendAwaitedRequest); a callback of
 * EndSendRequest's, which may send on this connection, runs on the worker,
 * after a renewal that the worker may be waiting to send. A caller that
 * waits for its answer may read the
 * transport on its own thread (ReadOwnResponse), whatever else is
 * outstanding: it completes there the requests whose callers wait like it,
 * and leaves everything else to the socket thread, so that the callbacks of
 * requests sent with EndSendRequest, the owner's events and the handling of
 * a renewal or a failure run on the socket thread (or the worker) all
 * the same. The send mutex is held from BeginSendRequest to EndSendRequest
 * or AbortSendRequest, so a message goes out whole; owner callbacks are made
 * without the connection's mutexes. Disconnect takes the send mutex too, but
 * first has the transport end a write that waits for room on a peer that
 * stopped reading (the caller side's BeginDisconnect): it never waits for
 * such a sender, whose request then fails with BadDisconnect (ended once,
 * as on a lost connection), and the closing message is left out when the
 * transport was closed under it. A Connect after a disconnect or a loss
 * (the connection is reused) waits until a caller that still reads the
 * last socket has left the reading, which it does at its next look, that
 * socket being closed: the transport's new socket never starts under it.
 * One Connect at a time (its owner sees to it).
 */
#ifndef ZIBKX_SECURECONNECTION_H
#define ZIBKX_SECURECONNECTION_H

#include "zibkx_encoder.h"
#include "zibkx_pki.h"
#include "zibkx_stringtable.h"
#include "zibkx_transport.h"
#include "zibkx_typeregistry.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Secure connection states. */
#define ZIBKX_SECURECONNECTION_STATE_CONNECTING    1u
#define ZIBKX_SECURECONNECTION_STATE_OPENING       2u
#define ZIBKX_SECURECONNECTION_STATE_CONNECTED     3u
#define ZIBKX_SECURECONNECTION_STATE_DISCONNECTING 5u
#define ZIBKX_SECURECONNECTION_STATE_DISCONNECTED  6u
#define ZIBKX_SECURECONNECTION_STATE_ERROR         10u

/* The watchdog that times requests out: it looks every LOOK ms, without a
 * lock, whether a pending request's time is up, and makes its round (under
 * the connection's state lock) when one is, or every INTERVAL ms at the
 * latest. A request ends with BadTimeout within LOOK ms of its timeout. */
#define ZIBKX_SECURECONNECTION_WATCHDOG_INTERVAL 1000u
#define ZIBKX_SECURECONNECTION_WATCHDOG_LOOK     50u

/* What Connect needs to open the secure channel. The byte strings are read
 * during Connect (they are copied). ClientPrivateKey: PKCS#1 DER. */
struct _ZibKx_ClientSecurityConfig {
    ZibKx_ByteString ClientCertificate;
    ZibKx_ByteString ClientPrivateKey;
    ZibKx_ByteString ServerCertificate;
    ZibKx_PKIConfig* PkiConfig; /* may be null */
    ZibKx_String SecurityPolicyUri;
    ZibKx_UInt32 RequestedLifetime; /* ms */
    ZibKx_UInt32 SecurityMode;      /* 1 None, 2 Sign, 3 SignAndEncrypt */
};

/* A secure connection over `transport` (which it deletes with itself), with
 * the caller's encoder and decoder (used under the send mutex and on the
 * socket thread) and tables, and its worker thread. BadInvalidArgument: a
 * null argument. BadOutOfMemory, mutex, semaphore, thread and timer
 * failures. Its Delete ends the worker first (after the work it has begun:
 * the caller side's BeginDisconnect ends a renewal's write that waits for
 * room), and ends with BadTimeout what timed out after. */
ZibKx_StatusCode ZibKx_SecureConnection_Create(ZibKx_Connection* transport, ZibKx_Encoder* encoder,
                                               ZibKx_Decoder* decoder, ZibKx_StringTable* namespaceUris,
                                               ZibKx_EncodeableTypeTable* types, ZibKx_Connection** connection);

/* Decodes one message from a secure input stream: *type and *message are
 * the caller's (ZibKx_EncodeableObject_Delete); *isFault tells a
 * ServiceFault (type id 395). The decoder's statuses. */
ZibKx_StatusCode ZibKx_SecureConnection_DecodeMessage(ZibKx_Connection* connection, ZibKx_Stream* stream,
                                                      ZibKx_EncodeableType** type, void** message,
                                                      ZibKx_Boolean* isFault);

/* Hands the reading of the transport to the caller of an awaited request
 * (EndSendAwaitedRequest), given its callback data: its wait ends without
 * an answer, and it calls ReadOwnResponse again. Called with the secure
 * connection's state lock held, while the request is pending. */
typedef void (*ZibKx_SecureConnection_PfnWake)(void* callbackData);

/* Lets the callers of awaited requests read the transport through `reader`
 * (the transport's ZibKx_ConnectionCallerSide); without one they never read.
 * Set before the connection connects. Nothing for a foreign record. */
void ZibKx_SecureConnection_SetCallerSide(ZibKx_Connection* connection, const ZibKx_ConnectionCallerSide* reader);

/* EndSendRequest for a request whose caller waits for it: its callback may
 * run on the thread of any caller that reads the transport, so it must only
 * store the answer and wake its caller, and `wake` may hand that caller the
 * reading. When nobody reads, the caller takes the reading before the
 * request goes out (it borrows the transport only when it comes to read,
 * unless it is lent already); it must then call ReadOwnResponse, which
 * hands the reading on or back. *requestId gets the request's
 * id for ReadOwnResponse (0 on failure); *reads tells that the caller took
 * the reading with the transport lent to callers already (it passes it on to
 * ReadOwnResponse, which then reads at once). The statuses of
 * EndSendRequest, and BadInvalidArgument for a null callback, wake,
 * requestId or reads. */
ZibKx_StatusCode ZibKx_SecureConnection_EndSendAwaitedRequest(ZibKx_Connection* connection, ZibKx_Stream** stream,
                                                              ZibKx_UInt32 timeout,
                                                              ZibKx_Connection_PfnOnResponse callback,
                                                              void* callbackData, ZibKx_SecureConnection_PfnWake wake,
                                                              ZibKx_UInt32* requestId, ZibKx_Boolean* reads);

/* Reads the transport on the calling thread until `answered(data)` holds,
 * when the caller's request `requestId` (sent with EndSendAwaitedRequest) is
 * pending and nobody else reads: from then on the answer wakes this thread
 * alone, not the socket thread. `reads`: what EndSendAwaitedRequest told on
 * the first call after the send, false on the calls after a wake. The first
 * wait for bytes is the transport's receive itself, bounded by what is left
 * of the request's timeout (unbounded without one): whatever else would
 * recall the reader then closes the socket, which ends that receive; the
 * waits after it are recallable. Answers to other waiting callers are completed on
 * the way; anything of the socket thread's is left to it, and the reading
 * stops there. When the answer is in, the transport is kept for the next
 * caller while nothing is outstanding (the watchdog gives it back at its
 * next tick, so that the socket thread watches an idle connection), handed
 * to another waiting caller (its wake), or given back.
 * Good: answered. BadInvalidState: the caller is to wait for its callback
 * instead: no reader is set, the connection is not connected, another
 * caller reads, work left to the socket thread is not done yet, the request
 * has ended already or is unknown, the transport could not be borrowed, or
 * the reading stopped before the answer (recalled because the request
 * ended, work left to the socket thread, the connection lost).
 * BadInvalidArgument: a foreign record or a null `answered`. */
ZibKx_StatusCode ZibKx_SecureConnection_ReadOwnResponse(ZibKx_Connection* connection, ZibKx_UInt32 requestId,
                                                        ZibKx_Boolean reads, ZibKx_Boolean (*answered)(void* data),
                                                        void* data);

/* The state and the channel's current token (for tests). */
ZibKx_StatusCode ZibKx_SecureConnection_GetInfo(ZibKx_Connection* connection, ZibKx_UInt32* state,
                                                ZibKx_UInt32* channelId, ZibKx_UInt32* tokenId,
                                                ZibKx_UInt32* pendingRequests);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_SECURECONNECTION_H */
