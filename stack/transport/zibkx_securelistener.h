/*
 * zibkx_securelistener.h - the server's secure conversation layer: the
 * secure listener between the TCP listener and the endpoint, its secure
 * channel manager and its policy manager.
 *
 * The secure listener is a ZibKx_Listener (zibkx_transport.h) whose upper
 * side is the endpoint. It keeps one secure channel per transport connection,
 * answers OpenSecureChannel and CloseSecureChannel itself, assembles the
 * chunks of each service request into a secure input stream and passes the
 * complete request up as ZibKx_ListenerEvent_Request. Responses go out
 * through BeginSendResponse / EndSendResponse / AbortSendResponse.
 *
 * A secure channel belongs to the transport connection that opened it: a
 * message naming another connection's channel, channel id 0 or a channel
 * that is not open fails with BadSecureChannelIdInvalid (the TCP listener
 * then sends an ERR and drops the sender; the named channel is untouched).
 * Received sequence numbers must follow one another per channel, from the
 * issuing OpenSecureChannel's number on; else BadSecurityChecksFailed.
 *
 * Private to the stack (not installed): a server program reaches all this
 * through the endpoint.
 */
#ifndef ZIBKX_SECURELISTENER_H
#define ZIBKX_SECURELISTENER_H

#include "zibkx_builtintypes.h"
#include "zibkx_crypto.h"
#include "zibkx_pki.h"
#include "zibkx_securitypolicy.h"
#include "zibkx_transport.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _ZibKx_SecureChannel;
struct _ZibKx_Decoder;
struct _ZibKx_Encoder;
struct _ZibKx_StringTable;
struct _ZibKx_EncodeableTypeTable;

/* ---- policy manager -------------------------------------------------------- */

typedef struct _ZibKx_SecureListener_PolicyManager ZibKx_SecureListener_PolicyManager;

/* BadInvalidArgument: null out. BadOutOfMemory. */
ZibKx_StatusCode ZibKx_SecureListener_PolicyManager_Create(ZibKx_SecureListener_PolicyManager** manager);
/* Frees every entry; nulls *manager. Null does nothing. */
void ZibKx_SecureListener_PolicyManager_Delete(ZibKx_SecureListener_PolicyManager** manager);
/* Appends a copy of the URI and the mode mask. BadInvalidArgument: null
 * argument. BadOutOfMemory: nothing was added. */
ZibKx_StatusCode ZibKx_SecureListener_PolicyManager_AddSecurityPolicyConfiguration(
    ZibKx_SecureListener_PolicyManager* manager, const ZibKx_SecureListener_SecurityPolicyConfiguration* policy);
/* Good when a configured URI equals `securityPolicyUri` over its whole
 * length, letter case ignored; else BadSecurityPolicyRejected.
 * BadInvalidArgument: null argument. */
ZibKx_StatusCode PolicyManager_IsValidSecurityPolicy(ZibKx_SecureListener_PolicyManager* manager,
                                                     const ZibKx_String* securityPolicyUri);
/* As IsValidSecurityPolicy, and on success copies the matching entry's own
 * URI (its configured spelling) into *configuredUri (cleared first; may be
 * null). BadOutOfMemory: the copy failed. */
ZibKx_StatusCode PolicyManager_MatchSecurityPolicy(ZibKx_SecureListener_PolicyManager* manager,
                                                   const ZibKx_String* securityPolicyUri, ZibKx_String* configuredUri);
/* Good when an entry of that URI (as above) shares a bit with `modes`;
 * BadSecurityModeRejected when entries of the URI exist but none does;
 * BadSecurityPolicyRejected when none has the URI. */
ZibKx_StatusCode ZibKx_SecureListener_PolicyManager_IsValidSecurityMode(ZibKx_SecureListener_PolicyManager* manager,
                                                                        const ZibKx_String* securityPolicyUri,
                                                                        ZibKx_UInt16 modes);

/* ---- secure channel manager ------------------------------------------------ */

/*
 * The server's secure channels: found by id and by transport connection
 * through an index each (neither walks the channels), swept every
 * 10000 ms, and kept for a while once their connection ended.
 *
 * A channel whose connection ended is kept (KeepChannel) until its token
 * expires, as the sweep judges it, but at most MaxKept such channels are:
 * when one more comes, the one whose connection ended first gives way at
 * once, removed as the sweep removes a channel in its state (an open or
 * never-opened one through the removed callback, a closed one without).
 * So what peers that open channels and hang up can make the server hold is
 * bounded, however fast they come.
 *
 * Locks: the manager has a list lock and an index lock of its own. Order:
 * the list lock, then a channel's mutex, then the index lock; callers hold
 * no channel's mutex when they call in (SetChannelId aside), and no
 * callback runs with a lock of the manager held. Every lookup hands out a
 * reference, counted under the list lock; a channel taken out of the list
 * (by the sweep, by the bound on kept channels, by Delete) while references
 * are out is deleted by the last ReleaseChannel, never before.
 */
typedef struct _ZibKx_SecureListener_ChannelManager ZibKx_SecureListener_ChannelManager;

/* Called without a lock of the manager for each channel removed because
 * its token expired, it was never opened, or it gave way to more recently
 * kept ones: on the timer thread for the sweep's, on the thread that called
 * KeepChannel for the one that gave way. The manager deletes the channel
 * after the call (or the last release of a lookup still out does). */
typedef void (*ZibKx_SecureListener_PfnChannelRemoved)(struct _ZibKx_SecureChannel* channel, void* callbackData);

/* Called once for every channel just before the manager deletes it (by the
 * sweep, the bound, the last release or Delete), so that the owner can let
 * go of what the channel's connection field refers to. May be null. */
typedef void (*ZibKx_SecureListener_PfnChannelRelease)(struct _ZibKx_SecureChannel* channel, void* callbackData);

/* Sweep interval of the channel manager. */
#define ZIBKX_SECURELISTENER_SWEEP_INTERVAL 10000u

/* Channels the secure listener keeps after their connection ended: four
 * times the connections the TCP listener takes. */
#define ZIBKX_SECURELISTENER_MAX_KEPT_CHANNELS 200u

/* Creates the manager and starts the 10000 ms sweep timer; at most `maxKept`
 * channels whose connection ended are kept. BadInvalidArgument: null out,
 * maxKept 0. BadOutOfMemory. A timer failure is returned (nothing is left
 * allocated). */
ZibKx_StatusCode ZibKx_SecureListener_ChannelManager_Create(ZibKx_SecureListener_PfnChannelRemoved removed,
                                                            ZibKx_SecureListener_PfnChannelRelease release,
                                                            void* callbackData, ZibKx_UInt32 maxKept,
                                                            ZibKx_SecureListener_ChannelManager** manager);
/* Stops the timer (waiting for a sweep in progress), deletes every channel
 * (listed, or removed with references out: their threads must have
 * stopped) and the manager; nulls *manager. Null does nothing. */
void ZibKx_SecureListener_ChannelManager_Delete(ZibKx_SecureListener_ChannelManager** manager);
/* Appends the channel; the manager owns it from now on. It is indexed under
 * the id and the transport connection it has now (either may be unset).
 * BadInvalidArgument: null argument. BadOutOfMemory: not added. */
ZibKx_StatusCode ZibKx_SecureListener_ChannelManager_AddChannel(ZibKx_SecureListener_ChannelManager* manager,
                                                                struct _ZibKx_SecureChannel* channel);
/* Gives a listed channel its secure channel id and indexes it under it.
 * The one way to change the id of a channel the manager holds; the caller
 * holds a reference and the channel's mutex. Null does nothing. */
void ZibKx_SecureListener_ChannelManager_SetChannelId(ZibKx_SecureListener_ChannelManager* manager,
                                                      struct _ZibKx_SecureChannel* channel, ZibKx_UInt32 id);
/*
 * Lookups. On Good *channel is the first listed channel with that id (id 0,
 * a channel not opened, is never found), or with that transport connection
 * set now (a kept channel has none), and carries a reference taken under
 * the list lock: the caller gives it back with ReleaseChannel, and the
 * channel is not deleted before. A kept channel is found by its id until it
 * expires or gives way. BadSecureChannelIdInvalid: none. BadInvalidArgument:
 * null argument.
 */
ZibKx_StatusCode ZibKx_SecureListener_ChannelManager_GetChannelBySecureChannelID(
    ZibKx_SecureListener_ChannelManager* manager, ZibKx_UInt32 secureChannelId, struct _ZibKx_SecureChannel** channel);
ZibKx_StatusCode ZibKx_SecureListener_ChannelManager_GetChannelByTransportConnection(
    ZibKx_SecureListener_ChannelManager* manager, ZibKx_Handle connection, struct _ZibKx_SecureChannel** channel);
/* Gives back a reference of a lookup; nulls *channel. A channel removed
 * meanwhile is deleted by the last release. */
void ZibKx_SecureListener_ChannelManager_ReleaseChannel(ZibKx_SecureListener_ChannelManager* manager,
                                                        struct _ZibKx_SecureChannel** channel);
/* The channel's connection ended (the caller has cleared it, and holds a
 * reference): the channel is kept from now on, no longer found by its
 * connection. When that makes more than maxKept, the channel kept longest
 * is removed, with the removed callback unless it is closed, on this
 * thread before the call returns. A channel kept already, or removed,
 * stays as it is. Null does nothing. */
void ZibKx_SecureListener_ChannelManager_KeepChannel(ZibKx_SecureListener_ChannelManager* manager,
                                                     struct _ZibKx_SecureChannel* channel);
/* Whether the server holds the connection `connection` now (does not read
 * it) or did within the last `span` ms. Called by the sweep with the
 * manager's lock and the channel's mutex held: it takes only locks below
 * them, and waits for nothing. */
typedef ZibKx_Boolean (*ZibKx_SecureListener_PfnConnectionHeld)(ZibKx_Handle connection, ZibKx_UInt32 span);

/* The sweep counts no tick of a channel's lifetime (nor of its grace, nor
 * of the grace of a channel not open yet) while `held` says its connection
 * was held within the last sweep interval: a renewal, or an
 * OpenSecureChannel, that waits unread in the connection's socket then is
 * not the client's fault, and it is read once the server reads again. The
 * lifetime runs again from the first sweep after the hold. Null (the
 * default) counts every tick. Any thread. Null manager does nothing. */
void ZibKx_SecureListener_ChannelManager_SetHeldCheck(ZibKx_SecureListener_ChannelManager* manager,
                                                      ZibKx_SecureListener_PfnConnectionHeld held);
/* Runs one sweep at once, as the timer does every 10000 ms (for tests). */
void ZibKx_SecureListener_ChannelManager_Sweep(ZibKx_SecureListener_ChannelManager* manager);
/* Sweeps completed so far (by the timer or by Sweep). */
ZibKx_UInt32 ZibKx_SecureListener_ChannelManager_GetSweepCount(ZibKx_SecureListener_ChannelManager* manager);
/* Number of listed channels, kept ones among them. */
ZibKx_UInt32 ZibKx_SecureListener_ChannelManager_GetChannelCount(ZibKx_SecureListener_ChannelManager* manager);
/* Number of channels kept after their connection ended. */
ZibKx_UInt32 ZibKx_SecureListener_ChannelManager_GetKeptChannelCount(ZibKx_SecureListener_ChannelManager* manager);

/* ---- secure listener -------------------------------------------------------- */

typedef enum {
    /* An issue was answered (status: the result of sending), or its client
     * certificate was refused (status: the validation failure). */
    ZibKx_SecureChannelEvent_Opened = 0,
    /* CloseSecureChannel processed (Good), or the channel was removed by the
     * sweep or gave way to channels kept after it (BadSecureChannelClosed). */
    ZibKx_SecureChannelEvent_Closed = 1,
    /* A renew was answered (status: the result of sending, or
     * GoodCompletesAsynchronously when the response was held back). */
    ZibKx_SecureChannelEvent_Renewed = 2,
    /* The transport connection of a channel that was opened has ended,
     * whichever way (the client hung up, or the connection was dropped after
     * an error or a CloseSecureChannel); status Good. The channel itself
     * is kept until it is removed by the sweep or gives way to channels kept
     * after it (at most ZIBKX_SECURELISTENER_MAX_KEPT_CHANNELS are kept),
     * but no request can reach it any more: what the application keeps for
     * it can go now. */
    ZibKx_SecureChannelEvent_ConnectionLost = 3,
    /* The client of an opened channel ended its sending while answers are
     * owed to it (status Good): its connection stays until they went out
     * or the send deadline passed, unless the application ends the
     * requests it keeps for it sooner. */
    ZibKx_SecureChannelEvent_PeerEnded = 4
} ZibKx_SecureChannelEvent;

typedef ZibKx_StatusCode (*ZibKx_SecureListener_PfnSecureChannelCallback)(
    ZibKx_UInt32 secureChannelId, ZibKx_SecureChannelEvent event, ZibKx_StatusCode status,
    const ZibKx_ByteString* clientCertificate, const ZibKx_String* securityPolicyUri, ZibKx_UInt16 securityModes,
    void* callbackData);

/*
 * Creates a secure listener over `transport` (a TCP listener made by
 * ZibKx_TcpListener_Create; not owned: the caller deletes it after this
 * one). Certificate, key, namespace and type tables are kept by reference and
 * must outlive the listener; the PKI configuration too (the PKI provider
 * keeps a pointer to it); policies are copied.
 * BadInvalidArgument: any null argument, a key without data, policyCount 0.
 * BadOutOfMemory, or a failure of the thread pool, timer or PKI provider
 * (nothing is left allocated).
 */
ZibKx_StatusCode ZibKx_SecureListener_Create(ZibKx_Listener* transport, struct _ZibKx_Decoder* decoder,
                                             struct _ZibKx_Encoder* encoder, struct _ZibKx_StringTable* namespaceUris,
                                             struct _ZibKx_EncodeableTypeTable* knownTypes,
                                             ZibKx_ByteString* serverCertificate, ZibKx_Key* serverPrivateKey,
                                             ZibKx_PKIConfig* pkiConfig, ZibKx_UInt32 policyCount,
                                             const ZibKx_SecureListener_SecurityPolicyConfiguration* policies,
                                             ZibKx_SecureListener_PfnSecureChannelCallback channelCallback,
                                             void* channelCallbackData, ZibKx_Listener** listener);

/* The secure channel id recorded in a request's secure input stream.
 * BadInvalidArgument: null argument or not a secure stream. */
ZibKx_StatusCode ZibKx_SecureListener_GetSecureChannelId(ZibKx_Listener* listener, ZibKx_Stream* stream,
                                                         ZibKx_UInt32* secureChannelId);

/* The transport connection that carries secure channel `secureChannelId`
 * now, read under the channel's mutex, with a reference for the caller
 * (ZibKx_TcpListener_Connection_Release); null when the listener does not
 * know the channel or the channel has lost its connection. */
ZibKx_Handle ZibKx_SecureListener_GetChannelConnection(ZibKx_Listener* listener, ZibKx_UInt32 secureChannelId);

/* The listener's channel manager (for tests: sweeps and counts). */
ZibKx_SecureListener_ChannelManager* ZibKx_SecureListener_GetChannelManager(ZibKx_Listener* listener);

/* Bytes the unfinished messages of the listener's channels hold now (0 for
 * anything that is not a secure listener). */
size_t ZibKx_SecureListener_GetPendingInputSize(ZibKx_Listener* listener);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_SECURELISTENER_H */
