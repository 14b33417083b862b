/*
 * zibkx_channel.h - the client channel: what a program holds to talk to one
 * server. A channel owns a TCP connection and the secure connection above it
 * plus a binary encoder and decoder; it connects synchronously or
 * asynchronously, calls services synchronously (waiting for the response)
 * or asynchronously (with a callback), and tells the application about
 * connects, disconnects and errors through a one-shot connection-state
 * callback. The typed calls of zibkx_clientapi.h build on it.
 *
 * Threads: asynchronous completions run on the connection's socket thread
 * (responses, lost connections) or its worker thread (timeouts), never on
 * the platform timer thread, which serves every channel and so waits for
 * none; synchronous calls block the calling thread. A call holds the connection's
 * sending side while it writes its request; a write that waits for room
 * (a peer that stopped reading) is the one wait a disconnect does not sit
 * out: it ends that write at once. In keep mode (SetKeepUnsent, below) no
 * write waits for room at all. A synchronous call reads and
 * decodes its answer on its own thread (out of keep mode) whenever no other
 * caller of the channel reads (one thread woken per answer, not the socket
 * thread and then the caller), whatever else is outstanding; on the way it completes
 * the answers of other synchronous calls, and when its own is in it hands
 * the reading to one of them that still waits. Asynchronous callbacks, the
 * connection-state callback and the handling of a lost connection never
 * run on a synchronous caller's thread.
 *
 * The connection-state callback is called with the channel's mutex held.
 * Besides the connection's threads, a callback runs on an application's
 * thread whose disconnect ends a call under way or answers a connect, and
 * on the thread that deletes the channel, for the calls that the deletion
 * ends. A callback cannot disconnect or delete its own channel, on any of
 * these threads: a disconnect there would wait for what the callback itself
 * holds up, and a deletion would free the channel under the code that
 * called the callback. Delete, Disconnect and BeginDisconnect called on a
 * channel from one of its callbacks are refused with BadInvalidState and
 * change nothing (as a thread that joins itself is refused); the callback
 * hands such work to another thread. It may delete another channel: that
 * channel's connections, their socket thread and their callbacks end with
 * it.
 * It may begin calls: when another thread disconnects meanwhile, such a
 * call ends as Disconnect says, and a connection that the call
 * held last is deleted by the channel's next Connect, Disconnect or Delete
 * on an application's thread, never on the callback's own thread, where
 * the deletion would wait for itself. Delete a channel only when none of
 * its calls runs on another thread, its callbacks' calls included.
 */
#ifndef ZIBKX_CHANNEL_H
#define ZIBKX_CHANNEL_H

#include "zibkx_builtintypes.h"
#include "zibkx_encodeable.h"
#include "zibkx_pki.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Serializer types of ZibKx_Channel_Create. */
#define ZIBKX_CHANNEL_SERIALIZER_BINARY 1u

typedef struct _ZibKx_Channel ZibKx_Channel;

/* Channel events of the connection-state callback. */
typedef enum {
    ZibKx_Channel_Event_Connected = 1,
    ZibKx_Channel_Event_Disconnected = 2
} ZibKx_Channel_Event;

/* Called once with the next connect, disconnect or error, then forgotten. */
typedef ZibKx_StatusCode (*ZibKx_Channel_PfnConnectionStateChanged)(ZibKx_Channel* channel, void* callbackData,
                                                                    ZibKx_Channel_Event event, ZibKx_StatusCode status);

/* Completion of an asynchronous call: called exactly once after a good
 * BeginInvokeService. `response` (null when the call failed) belongs to the
 * callback (ZibKx_EncodeableObject_Delete with `responseType`). A
 * ServiceFault arrives as a good response of type id 395. */
typedef ZibKx_StatusCode (*ZibKx_Channel_PfnRequestComplete)(ZibKx_Channel* channel, void* response,
                                                             ZibKx_EncodeableType* responseType, void* callbackData,
                                                             ZibKx_StatusCode status);

/* A new channel, registered with the proxy stub. BadInvalidArgument: null
 * out. BadNotSupported: a serializer type other than 1. BadOutOfMemory. */
ZibKx_StatusCode ZibKx_Channel_Create(ZibKx_Channel** channel, ZibKx_UInt32 serializerType);

/* Clears and frees the channel (its connections too), takes its
 * registration back and nulls *channel: Good. A null `channel` or *channel
 * does nothing: Good. BadInvalidState: called from a callback of the
 * channel (see above); the channel and *channel stay as they were. */
ZibKx_StatusCode ZibKx_Channel_Delete(ZibKx_Channel** channel);

/* Starts connecting to `url` ("zib.tcp://host:port", the scheme compared
 * without regard to case). The result arrives through `callback`.
 * GoodCompletesAsynchronously while under way. BadInvalidArgument: null
 * channel or callback, a timeout of 0, or (unless securityMode is 1, None)
 * an empty client certificate, client private key (PKCS#1 DER) or server
 * certificate. BadNotSupported: another scheme. `unused` is not read.
 * BadInvalidState: another connect of the channel is under way. A
 * disconnect before the answer ends the connect: `callback` then hears
 * Disconnected with BadDisconnect, and nothing more of the connect. A
 * connect after BeginDisconnect or a loss (the channel's connection is
 * reused) first waits until the connection's socket thread has handled the
 * event it handles right now, so that nothing of the last connection (its
 * loss, say) answers the new connect. Begun in a callback of the channel,
 * it does not wait (the event may be on its way to that callback's caller):
 * then only the news the socket thread had not begun to tell before the
 * connect is kept from it. */
ZibKx_StatusCode ZibKx_Channel_BeginConnect(ZibKx_Channel* channel, const ZibKx_CharA* url,
                                            const ZibKx_ByteString* clientCertificate,
                                            const ZibKx_ByteString* clientPrivateKey,
                                            const ZibKx_ByteString* serverCertificate, ZibKx_PKIConfig* pkiConfig,
                                            const ZibKx_String* securityPolicyUri, ZibKx_UInt32 requestedLifetime,
                                            ZibKx_UInt32 securityMode, void* unused, ZibKx_UInt32 timeout,
                                            ZibKx_Channel_PfnConnectionStateChanged callback, void* callbackData);

/* Connects and waits up to `timeout` ms. Good, the connect failure,
 * BadTimeout (the channel is then disconnected), or BadDisconnect at once
 * when another thread disconnects the channel meanwhile. Afterwards `callback` (if
 * given) reports the next disconnect or error. Arguments as BeginConnect.
 * A connect refused at once (BadInvalidState while another connect of the
 * channel is under way, a bad argument) changes nothing: the connect under
 * way keeps its answer, and `callback` is not taken. */
ZibKx_StatusCode ZibKx_Channel_Connect(ZibKx_Channel* channel, const ZibKx_CharA* url,
                                       ZibKx_Channel_PfnConnectionStateChanged callback, void* callbackData,
                                       const ZibKx_ByteString* clientCertificate,
                                       const ZibKx_ByteString* clientPrivateKey,
                                       const ZibKx_ByteString* serverCertificate, ZibKx_PKIConfig* pkiConfig,
                                       const ZibKx_String* securityPolicyUri, ZibKx_UInt32 requestedLifetime,
                                       ZibKx_UInt32 securityMode, void* unused, ZibKx_UInt32 timeout);

/* Closes the secure channel (CloseSecureChannel, no answer awaited) and the
 * transport; `callback` hears of it. The calls of the channel end as with
 * Disconnect (below); the connection stays the channel's until the next
 * connect, and a call until then gets BadServerNotConnected.
 * BadServerNotConnected without connections. BadInvalidArgument: null
 * channel. BadInvalidState: called from a callback of the channel (nothing
 * changes, and `callback` is not taken). */
ZibKx_StatusCode ZibKx_Channel_BeginDisconnect(ZibKx_Channel* channel, ZibKx_Channel_PfnConnectionStateChanged callback,
                                               void* callbackData);

/* Disconnects and lets go of the connections; a later call needs a new
 * connect (BadServerNotConnected until then). Safe while other threads are
 * inside calls on the channel; the connections are deleted by whichever of
 * this thread and those calls lets go of them last. What a call gets, by
 * where it is when the disconnect begins:
 * - its request being written: BadDisconnect. The disconnect never waits
 *   behind a write that waits for room in the socket (a peer that stopped
 *   reading): the write ends at once, and the connection is closed without
 *   the closing message, which could not go out behind it (Good then too);
 * - waiting for the connection's sending side (behind a request being
 *   written), whether it gets it before the disconnect or after:
 *   BadDisconnect, its request not sent;
 * - its request out, awaiting the answer: BadDisconnect (unless the answer
 *   came first); in keep mode a request kept, wholly or in part, counts as
 *   out here;
 * - begun once the disconnect has begun, while it is under way or after
 *   it returned: BadServerNotConnected at once; its request never goes out.
 * A lost connection ends calls alike: BadDisconnect for those that had the
 * connection as it went, BadServerNotConnected once the channel's callback
 * was told. A synchronous call returns that status. An asynchronous call
 * returns it from BeginInvokeService while its request has not gone out
 * (its callback is then never called); once it has, the callback gets it.
 * So a call refused with BadServerNotConnected never reached the server;
 * one that ended with BadDisconnect may have, when its request was out.
 * Good, BadServerNotConnected without connections, BadInvalidArgument for a
 * null channel, BadInvalidState from a callback of the channel (nothing
 * changes). */
ZibKx_StatusCode ZibKx_Channel_Disconnect(ZibKx_Channel* channel);

/* Sends `request` (of `requestType`; not taken over) and returns once it is
 * sent (in keep mode: sent, or kept to be sent); `callback` gets the response. The request's RequestHeader.TimeoutHint
 * bounds the wait (0: none). BadInvalidArgument, BadServerNotConnected (no
 * connection, one not connected yet, or one whose disconnect had begun or
 * whose loss had been told as the call began), BadDisconnect (the
 * connection was disconnected or lost before the request was out; see
 * Disconnect), or the encoding or sending failure (the callback is then
 * never called). After a good return the callback gets BadDisconnect when
 * the connection goes before the answer. `serviceName` is for the caller's
 * own use. */
ZibKx_StatusCode ZibKx_Channel_BeginInvokeService(ZibKx_Channel* channel, const ZibKx_CharA* serviceName, void* request,
                                                  ZibKx_EncodeableType* requestType,
                                                  ZibKx_Channel_PfnRequestComplete callback, void* callbackData);

/* Sends `request` and waits for the response, which the caller owns. The
 * status of BeginInvokeService, BadTimeout (TimeoutHint passed),
 * BadDisconnect (the connection was lost or disconnected meanwhile, the
 * request sent or not; see Disconnect), a decoding failure. */
ZibKx_StatusCode ZibKx_Channel_InvokeService(ZibKx_Channel* channel, const ZibKx_CharA* serviceName, void* request,
                                             ZibKx_EncodeableType* requestType, void** response,
                                             ZibKx_EncodeableType** responseType);

/* ---- keep mode ------------------------------------------------------------- */

/* Keep mode, for an owner whose threads must never wait on this channel's
 * server: a thread that serves many peers, say. Out of it (the default), a
 * call writes its request whole before it goes on, waiting for room in the
 * socket while the server does not read.
 *
 * In keep mode what the socket does not take of a request at once is kept
 * by the channel's connection, and later requests queue behind it in
 * order; the connection's socket thread sends it as the server takes more.
 * So no caller of BeginInvokeService or InvokeService waits for room in the
 * socket, and neither does the renewal of the secure channel (sent by a
 * caller or the connection's worker) nor a disconnect. A request kept
 * counts as sent: BeginInvokeService returns Good, and the call ends as a
 * sent call ends, with its answer, with BadTimeout once its TimeoutHint has
 * passed (kept or not), or with BadDisconnect. A request the socket takes
 * at once costs what it costs out of keep mode.
 * A disconnect (Disconnect, BeginDisconnect, Delete) drops what is kept at
 * once and never waits for the server: the closing message goes out only
 * when nothing was kept and the socket takes it whole, and the socket is
 * closed. Every call whose answer had not come, its request wholly out or
 * not, ends once with BadDisconnect (as Disconnect says); a lost connection
 * drops what is kept and ends them alike.
 * In keep mode a synchronous call does not read the socket on its own
 * thread: the socket thread reads every answer (so a request kept behind a
 * caller that waits for its answer always goes out), which costs such a
 * call two thread switches more.
 * Set before a connect or between connects: each connect takes the mode set
 * last. Any thread. Good. BadInvalidArgument: null channel.
 * BadInvalidState: a connect is under way or the channel is connected
 * (nothing changes). */
ZibKx_StatusCode ZibKx_Channel_SetKeepUnsent(ZibKx_Channel* channel, ZibKx_Boolean keep);

/* The bytes of requests that the connection keeps and the socket has not
 * taken yet: 0 without a connection, out of keep mode, and when nothing is
 * kept. Any thread, also inside a callback of the channel; it takes the
 * channel's mutex for a moment, and never waits for the server. */
ZibKx_UInt32 ZibKx_Channel_GetUnsentBytes(ZibKx_Channel* channel);

/* Whether a request kept has left, for an owner that must tell the calls
 * whose requests the server may have whole from those it cannot have yet.
 * *kept: every byte the connection of now has kept so far, in the order
 * written; *settled: those of them no longer kept, taken by the socket or
 * dropped as the connection ended. Read *kept once BeginInvokeService
 * returned Good: the request is wholly out of the channel (sent, or
 * dropped with its connection, which ends the call) once *settled reaches
 * that value, and was so at once when the socket took it whole. Another
 * thread's message (a renewal, another caller's request) shifts that a
 * little either way: one kept behind the request meanwhile counts in the
 * value read, so the request may be out before *settled says so; and the
 * chunks of a request that a thread writing at that moment took on (see
 * the transport's Flush) are kept or sent by it a moment after the call
 * returned, so the value read may come before them. Both only grow while
 * the connection lasts; both 0 without a connection and out of keep mode.
 * Any thread, also inside a callback of the channel; it takes the
 * channel's mutex for a moment, and never waits for the server. Good.
 * BadInvalidArgument: a null argument. */
ZibKx_StatusCode ZibKx_Channel_GetKeptTotals(ZibKx_Channel* channel, ZibKx_UInt64* kept, ZibKx_UInt64* settled);

/* The report of kept bytes that drained. `unsent`: the bytes kept left. */
typedef void (*ZibKx_Channel_PfnUnsentDrained)(ZibKx_Channel* channel, void* data, ZibKx_UInt32 unsent);

/* Sets the report (null: none) and its bound, for the connection of now and
 * the next ones. The callback is called:
 * - on the connection's socket thread, each time the bytes kept fall to
 *   `bound` or below after they had been above it since the last report
 *   (also when they were above it as the report was set); while a caller
 *   keeps a long request chunk by chunk, the socket thread's sends may
 *   bring them down to the bound between two of its chunks, and report it,
 *   before they rise again: an owner that holds back work while the bytes
 *   kept stand above the bound looks at GetUnsentBytes after its own
 *   calls too;
 * - once, with 0, when the connection ends with bytes kept, as they are
 *   dropped: on the socket thread for a lost connection (or an answer the
 *   channel refused), else on the thread of the Disconnect,
 *   BeginDisconnect or Delete that ends it.
 * It runs without the channel's mutex, as a callback of the channel: it
 * must not wait (on the socket thread it holds up the channel's answers),
 * it may call the channel's functions, and Delete, Disconnect and
 * BeginDisconnect of its own channel are refused there (BadInvalidState).
 * A report under way as the callback is changed may still reach the one
 * set before. Any thread. Good. BadInvalidArgument: null channel. */
ZibKx_StatusCode ZibKx_Channel_SetUnsentDrainedCallback(ZibKx_Channel* channel, ZibKx_UInt32 bound,
                                                        ZibKx_Channel_PfnUnsentDrained callback, void* data);

/* ---- read metering --------------------------------------------------------- */

/* Read metering, for an owner that hands the server's answers on at
 * another's pace and would rather have them wait in the server than in its
 * memory. Metered, the connection's socket thread reads from the socket
 * only while the allowance granted is above 0: each read takes what the
 * socket holds, up to its read-ahead block (64 KiB), and subtracts it (to
 * 0 at least); at 0 it reads no more and turns the socket's read event off
 * until a grant, so the server's bytes wait in the socket and then in the
 * server (which, as any server may, may stop reading the channel's
 * requests meanwhile). What was read before (one read at most) is still
 * handed on. Unmetered, the default, it reads as always.
 * A lost connection is still found while reading is off (the platform
 * reports the server's close or a reset), and ends the calls as a loss
 * does; answers that were not read by then are lost with it. (A close that
 * the server makes behind answers it could not send yet, the socket being
 * full, reaches the channel only behind them: once they are read.)
 * Metering covers what the socket thread reads. Out of keep mode a
 * synchronous call may read the socket on its own thread (see InvokeService):
 * such a caller reads unmetered, what it reads is not counted, and what it
 * hands back to the socket thread is handled before the socket thread
 * stops again. In keep mode the socket thread alone reads.
 * Metering belongs to the connection of now: each connect starts unmetered.
 *
 * MeterReading: metered (true) or not; either way the allowance starts at 0,
 * and unmetered reading resumes at once. GrantReading: adds `bytes` to the
 * allowance (up to 0xFFFFFFFF) and resumes reading; nothing unmetered.
 * Both may be called from any thread, also on the socket thread inside a
 * callback of the channel (the socket thread's next read of the socket
 * sees the change); they never wait for the server, and a grant that meets
 * the socket thread stopping at the same moment is never lost. Good.
 * BadInvalidArgument: null channel. BadServerNotConnected: the channel has
 * no connection. */
ZibKx_StatusCode ZibKx_Channel_MeterReading(ZibKx_Channel* channel, ZibKx_Boolean metered);
ZibKx_StatusCode ZibKx_Channel_GrantReading(ZibKx_Channel* channel, ZibKx_UInt32 bytes);

/* ---- the wait of a synchronous call ---------------------------------------- */

typedef struct _ZibKx_AsyncCallState {
    ZibKx_Channel* Channel;
    ZibKx_Int32 Word; /* given at creation (0 in every use) */
    void* Value;      /* given at creation (null in every use) */
    void* ResponseData;
    ZibKx_EncodeableType* ResponseType;
    /* BadWaitingForResponse until completed. Read and written atomically:
     * the completion stores the response, then the status (release), then
     * posts; whoever reads the status (acquire) finds the response. */
    ZibKx_StatusCode Status;
    void* Semaphore;                           /* initial 0, maximum 1 */
    ZibKx_Channel_PfnRequestComplete Callback; /* null for synchronous calls */
    void* CallbackData;
} ZibKx_AsyncCallState;

ZibKx_StatusCode ZibKx_AsyncCallState_Create(ZibKx_Channel* channel, ZibKx_Int32 word, void* value,
                                             ZibKx_AsyncCallState** state);
void ZibKx_AsyncCallState_Delete(ZibKx_AsyncCallState** state);
/* Stores the status and wakes the waiter; a state is signalled once. */
ZibKx_StatusCode ZibKx_AsyncCallState_SignalCompletion(ZibKx_AsyncCallState* state, ZibKx_StatusCode status);
/* Waits until completed or `timeout` ms passed (0: no limit): the stored
 * status, or BadTimeout (the state's status becomes BadOperationAbandoned). */
ZibKx_StatusCode ZibKx_AsyncCallState_WaitForCompletion(ZibKx_AsyncCallState* state, ZibKx_UInt32 timeout);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_CHANNEL_H */
