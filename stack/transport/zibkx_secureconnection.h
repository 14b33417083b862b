/*
 * zibkx_secureconnection.h - the client side of the secure conversation: a
 * ZibKx_Connection on top of a transport connection. It opens the secure
 * channel when the transport is up (Connect event to the owner), renews the
 * token at three quarters of its lifetime, secures every request through a
 * secure output stream, assembles and checks the response chunks, hands each
 * response to the callback of its request, fails requests that outlive their
 * timeout (1000 ms watchdog) and closes the channel on Disconnect. Not
 * installed.
 *
 * Every request registered with EndSendRequest ends exactly once: with its
 * response, BadTimeout, BadDisconnect (connection lost or closed), the Error
 * of an abort chunk, the status of a refused chunk, or BadOperationAbandoned
 * (the connection is deleted).
 *
 * Threads: transport events (and response callbacks) on the transport's
 * socket thread; watchdog and renewal on the platform timer thread; requests
 * on the callers' threads. The send mutex is held from BeginSendRequest to
 * EndSendRequest or AbortSendRequest, so a message goes out whole; owner
 * callbacks are made without the connection's mutexes.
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

/* Interval of the watchdog that times requests out, in milliseconds. */
#define ZIBKX_SECURECONNECTION_WATCHDOG_INTERVAL 1000u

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
 * socket thread) and tables. BadInvalidArgument: a null argument.
 * BadOutOfMemory, mutex and timer failures. */
ZibKx_StatusCode ZibKx_SecureConnection_Create(ZibKx_Connection* transport, ZibKx_Encoder* encoder,
                                               ZibKx_Decoder* decoder, ZibKx_StringTable* namespaceUris,
                                               ZibKx_EncodeableTypeTable* types, ZibKx_Connection** connection);

/* Decodes one message from a secure input stream: *type and *message are
 * the caller's (ZibKx_EncodeableObject_Delete); *isFault tells a
 * ServiceFault (type id 395). The decoder's statuses. */
ZibKx_StatusCode ZibKx_SecureConnection_DecodeMessage(ZibKx_Connection* connection, ZibKx_Stream* stream,
                                                      ZibKx_EncodeableType** type, void** message,
                                                      ZibKx_Boolean* isFault);

/* The state and the channel's current token (for tests). */
ZibKx_StatusCode ZibKx_SecureConnection_GetInfo(ZibKx_Connection* connection, ZibKx_UInt32* state,
                                                ZibKx_UInt32* channelId, ZibKx_UInt32* tokenId,
                                                ZibKx_UInt32* pendingRequests);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_SECURECONNECTION_H */
