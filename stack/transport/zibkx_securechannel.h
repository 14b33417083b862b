/*
 * zibkx_securechannel.h - the state of one secure channel, kept by the client
 * (one per secure connection) and the server (one per client): id, mode and
 * policy, the current security token and the one before it with their
 * keysets and crypto providers, the sequence counters and the message being
 * received. Keeping the previous token lets chunks secured with it still be
 * read after a renewal. Not installed.
 *
 * The operations that change tokens take the channel's (recursive) mutex.
 * GetSecurityKeyset and GetCurrentSecuritySet return with it held, so that
 * no renewal frees the keysets while a chunk is secured or verified; each
 * successful call must be paired with ReleaseSecurityKeyset on the same
 * thread. IsOpen and GetSequenceNumber are atomic reads and increments.
 * The reader of the channel (the one thread at a time that reads its
 * chunks) owns the received sequence numbers and, on the client, the
 * pending input message; on the client the reader also stores every token
 * (opening and renewal answers are read there), so it may look its keysets
 * up without the lock (ZibKx_TcpSecureChannel_GetReaderKeyset).
 */
#ifndef ZIBKX_SECURECHANNEL_H
#define ZIBKX_SECURECHANNEL_H

#include "zibkx_crypto.h"
#include "zibkx_platform.h"
#include "zibkx_transport.h"
#include "zibkx_types_generated.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Channel states. */
#define ZIBKX_SECURECHANNEL_STATE_NEW    0u
#define ZIBKX_SECURECHANNEL_STATE_OPEN   1u
#define ZIBKX_SECURECHANNEL_STATE_CLOSED 2u

/* Security modes (the standard's MessageSecurityMode). */
#define ZIBKX_SECURITYMODE_NONE           1u
#define ZIBKX_SECURITYMODE_SIGN           2u
#define ZIBKX_SECURITYMODE_SIGNANDENCRYPT 3u

/* Lifetimes a token may get, in milliseconds. */
#define ZIBKX_SECURECHANNEL_MIN_LIFETIME 600000u
#define ZIBKX_SECURECHANNEL_MAX_LIFETIME 3600000u

/* The first sequence number is 51. */
#define ZIBKX_SECURECHANNEL_FIRST_SEQUENCE_COUNTER 50u

/* Received sequence numbers wrap after this value to one below 1024. */
#define ZIBKX_SECURECHANNEL_SEQUENCE_WRAP_FROM 4294966271u
#define ZIBKX_SECURECHANNEL_SEQUENCE_WRAP_TO   1024u

struct _ZibKx_SecureChannel;

/* The material of one token. The channel owns the provider and both keysets
 * (the previous token may share the current token's provider). */
typedef struct _ZibKx_SecureChannelToken {
    ZibKx_CryptoProvider* Provider;
    ZibKx_SecurityKeyset* ReceivingKeyset;
    ZibKx_SecurityKeyset* SendingKeyset;
    ZibKx_UInt32 ChannelId;
    ZibKx_UInt32 TokenId;
    ZibKx_DateTime CreatedAt;
    ZibKx_UInt32 RevisedLifetime;
} ZibKx_SecureChannelToken;

/* Open and Renew: stores a token. The keysets and the provider are taken
 * over on success only (on failure the caller keeps them); the certificates
 * are copied (empty or null ones are stored empty). */
typedef ZibKx_StatusCode (*ZibKx_SecureChannel_PfnOpen)(
    struct _ZibKx_SecureChannel* channel, ZibKx_Handle connection, ZibKx_UInt32 channelId, ZibKx_UInt32 tokenId,
    ZibKx_DateTime createdAt, ZibKx_UInt32 revisedLifetime, ZibKx_UInt32 securityMode,
    const ZibKx_ByteString* certificate1, const ZibKx_ByteString* certificate2, ZibKx_SecurityKeyset* receivingKeyset,
    ZibKx_SecurityKeyset* sendingKeyset, ZibKx_CryptoProvider* provider);
typedef ZibKx_StatusCode (*ZibKx_SecureChannel_PfnClose)(struct _ZibKx_SecureChannel* channel);
typedef ZibKx_StatusCode (*ZibKx_SecureChannel_PfnGenerateSecurityToken)(struct _ZibKx_SecureChannel* channel,
                                                                         ZibKx_UInt32 requestedLifetime,
                                                                         ZibKx_ChannelSecurityToken* token);
typedef ZibKx_StatusCode (*ZibKx_SecureChannel_PfnRenewSecurityToken)(struct _ZibKx_SecureChannel* channel,
                                                                      const ZibKx_ChannelSecurityToken* current,
                                                                      ZibKx_UInt32 requestedLifetime,
                                                                      ZibKx_ChannelSecurityToken* token);
typedef ZibKx_StatusCode (*ZibKx_SecureChannel_PfnGetSecurityKeyset)(struct _ZibKx_SecureChannel* channel,
                                                                     ZibKx_UInt32 tokenId,
                                                                     ZibKx_SecurityKeyset** receivingKeyset,
                                                                     ZibKx_SecurityKeyset** sendingKeyset,
                                                                     ZibKx_CryptoProvider** provider);
typedef ZibKx_StatusCode (*ZibKx_SecureChannel_PfnGetCurrentSecuritySet)(struct _ZibKx_SecureChannel* channel,
                                                                         ZibKx_UInt32* tokenId,
                                                                         ZibKx_SecurityKeyset** receivingKeyset,
                                                                         ZibKx_SecurityKeyset** sendingKeyset,
                                                                         ZibKx_CryptoProvider** provider);
typedef ZibKx_StatusCode (*ZibKx_SecureChannel_PfnReleaseSecurityKeyset)(struct _ZibKx_SecureChannel* channel,
                                                                         ZibKx_UInt32 tokenId);
typedef ZibKx_UInt32 (*ZibKx_SecureChannel_PfnGetSequenceNumber)(struct _ZibKx_SecureChannel* channel);
typedef ZibKx_Boolean (*ZibKx_SecureChannel_PfnIsOpen)(struct _ZibKx_SecureChannel* channel);

/*
 * Invariants: Mutex is set from Create to Delete; State is one of the
 * ZIBKX_SECURECHANNEL_STATE_* values; Current.TokenId != Previous.TokenId
 * once a renewal happened; Previous.Provider is null or Current.Provider or
 * a provider of its own.
 */
typedef struct _ZibKx_SecureChannel {
    ZibKx_Handle Handle;
    ZibKx_UInt32 SecureChannelId; /* 0 until the first token */
    ZibKx_SecureChannel_PfnOpen Open;
    ZibKx_SecureChannel_PfnOpen Renew;
    ZibKx_SecureChannel_PfnClose Close;
    ZibKx_SecureChannel_PfnGenerateSecurityToken GenerateSecurityToken;
    ZibKx_SecureChannel_PfnRenewSecurityToken RenewSecurityToken;
    ZibKx_SecureChannel_PfnGetSecurityKeyset GetSecurityKeyset;
    ZibKx_SecureChannel_PfnGetCurrentSecuritySet GetCurrentSecuritySet;
    ZibKx_SecureChannel_PfnReleaseSecurityKeyset ReleaseSecurityKeyset;
    ZibKx_SecureChannel_PfnGetSequenceNumber GetSequenceNumber;
    ZibKx_SecureChannel_PfnIsOpen IsOpen;
    ZibKx_Mutex Mutex;
    /* The connection it belongs to; null once gone. Stored through
     * SetTransportConnection only (atomic), and read without a lock through
     * GetTransportConnection; a plain read needs Mutex, under which the
     * server changes it. */
    ZibKx_Handle TransportConnection;
    ZibKx_Stream* PendingInputStream; /* message whose final chunk is awaited */
    ZibKx_Handle ServerConnection;    /* server side only */
    void* ManagerEntry;               /* server side: the channel manager's record of it, from AddChannel on */
    ZibKx_UInt32 SequenceCounter;     /* last sequence number sent */
    ZibKx_UInt32 ActiveOutputStreams; /* messages being written */
    ZibKx_UInt32 MaxChunkCount;       /* server side: chunks of a received message */
    ZibKx_UInt32 State;
    ZibKx_UInt32 SecurityMode;
    ZibKx_String SecurityPolicyUri;
    ZibKx_Boolean DiscoveryOnly;      /* set by the server side */
    ZibKx_ByteString Certificate1;    /* client: own certificate */
    ZibKx_ByteString Certificate2;    /* client: the server's */
    ZibKx_Boolean CurrentTokenActive; /* sending uses Current (else Previous) */
    ZibKx_UInt32 SendingTokenId;      /* the id of the token sending uses (atomic: see GetSendingTokenId) */
    ZibKx_UInt32 TokenIdCounter;      /* next token id given out, from 1 */
    ZibKx_SecureChannelToken Current;
    ZibKx_SecureChannelToken Previous;
    ZibKx_UInt32 LifetimeTicks; /* in units of the server's 10 s sweep */
    ZibKx_UInt32 GraceTicks;
    /* Received sequence numbers: after the first, each must follow the one
     * before (ZibKx_TcpSecureChannel_CheckSequenceNumber). */
    ZibKx_Boolean HasReceivedSequenceNumber;
    ZibKx_UInt32 LastReceivedSequenceNumber;
    /* Server side only: an OpenSecureChannel response held back while other
     * streams are active, and a response object with its type. */
    ZibKx_Stream* HeldBackStream;
    void* ResponseObject;
    ZibKx_EncodeableType* ResponseType;
} ZibKx_SecureChannel;

/* A new channel: state 0, mode None, token ids from 1, sequence counter 50.
 * BadInvalidArgument: null out. BadOutOfMemory or the mutex's failure. */
ZibKx_StatusCode ZibKx_TcpSecureChannel_Create(ZibKx_SecureChannel** channel);

/* Frees what the channel holds (keysets, providers once each, certificates,
 * policy URI, the pending and held-back streams, the response object) and
 * leaves the record empty; the mutex is deleted too. */
void ZibKx_TcpSecureChannel_Clear(ZibKx_SecureChannel* channel);

/* Clears and frees the channel and nulls *channel. Null does nothing. */
void ZibKx_TcpSecureChannel_Delete(ZibKx_SecureChannel** channel);

/* 600000 .. 3600000 ms. */
ZibKx_UInt32 ZibKx_TcpSecureChannel_ClampLifetime(ZibKx_UInt32 requested);

/* The pending input stream (read and replace; the channel takes the given
 * stream over, the caller takes the old one). */
ZibKx_Stream* ZibKx_TcpSecureChannel_GetPendingInputStream(ZibKx_SecureChannel* channel);
ZibKx_StatusCode ZibKx_TcpSecureChannel_SetPendingInputStream(ZibKx_SecureChannel* channel, ZibKx_Stream* stream);

/* The id of the token that sending uses now, without the lock: it is
 * stored (release) whenever the tokens or the one in use change. Enough for
 * a chunk that is neither signed nor encrypted (mode None), whose keys are
 * never read. */
ZibKx_UInt32 ZibKx_TcpSecureChannel_GetSendingTokenId(ZibKx_SecureChannel* channel);

/* The connection the channel belongs to (null once gone), read without the
 * lock: a sender that asks on every chunk takes no lock for it, while the
 * thread that loses the connection takes it from the channel under the
 * mutex. Set stores it (release) for such readers; the caller holds the
 * mutex once other threads may see the channel. */
ZibKx_Handle ZibKx_TcpSecureChannel_GetTransportConnection(ZibKx_SecureChannel* channel);
void ZibKx_TcpSecureChannel_SetTransportConnection(ZibKx_SecureChannel* channel, ZibKx_Handle connection);

/* Activates the current token for sending (after a renewal). */
ZibKx_StatusCode ZibKx_TcpSecureChannel_ActivateCurrentToken(ZibKx_SecureChannel* channel);

/* The keysets of `tokenId` for a reader that also stores the tokens (the
 * client's, whose renewals are read on the reading thread): no lock, and no
 * release. BadSecureChannelTokenUnknown, BadInvalidArgument. */
ZibKx_StatusCode ZibKx_TcpSecureChannel_GetReaderKeyset(ZibKx_SecureChannel* channel, ZibKx_UInt32 tokenId,
                                                        ZibKx_SecurityKeyset** receiving,
                                                        ZibKx_CryptoProvider** provider);

/* Checks a received SequenceNumber (the reader's alone, no lock): the first one of the channel is taken as
 * it is; every later one must be the previous + 1, and after a number above
 * 4294966271 also any number below 1024 is accepted. Good, or
 * BadSecurityChecksFailed (the number is not recorded). */
ZibKx_StatusCode ZibKx_TcpSecureChannel_CheckSequenceNumber(ZibKx_SecureChannel* channel, ZibKx_UInt32 sequenceNumber);

/* Two keysets from the nonces: modes Sign and SignAndEncrypt through the
 * provider (the first keyset from (server nonce, client nonce) as the
 * provider's first, the second the other way round; on the client the first
 * is the sending keyset); mode None gives placeholder keys of one byte.
 * On failure both are null. BadInvalidArgument, BadOutOfMemory, the
 * provider's failures. */
ZibKx_StatusCode ZibKx_SecureChannel_DeriveKeysets(ZibKx_UInt32 securityMode, ZibKx_CryptoProvider* provider,
                                                   const ZibKx_ByteString* clientNonce,
                                                   const ZibKx_ByteString* serverNonce,
                                                   ZibKx_SecurityKeyset** firstKeyset,
                                                   ZibKx_SecurityKeyset** secondKeyset);

/* Frees a keyset allocated by DeriveKeysets and nulls the pointer. */
void ZibKx_SecureChannel_DeleteKeyset(ZibKx_SecurityKeyset** keyset);

/* Frees a provider allocated by the secure connection or listener (delete +
 * free) and nulls the pointer. */
void ZibKx_SecureChannel_DeleteProvider(ZibKx_CryptoProvider** provider);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_SECURECHANNEL_H */
