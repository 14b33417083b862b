/*
 * zibkx_securestream.h - the secure stream: the messages of a secure channel
 * as chunks with security headers, sequence header, padding and signature,
 * signed and encrypted in place as the security mode requires. Not
 * installed.
 *
 * Chunk layouts (after the 8-byte TCP header):
 *   OPN (asymmetric): UInt32 SecureChannelId, String SecurityPolicyUri,
 *     ByteString SenderCertificate, ByteString ReceiverCertificateThumbprint
 *     (both null in mode None), then the sequence header.
 *   MSG, CLO (symmetric): UInt32 SecureChannelId, UInt32 TokenId, then the
 *     sequence header.
 *   Sequence header: UInt32 SequenceNumber, UInt32 RequestId; then the body,
 *   the padding (mode SignAndEncrypt: PaddingSize + 1 bytes of value
 *   PaddingSize) and the signature (modes Sign and SignAndEncrypt). The
 *   encrypted part runs from the sequence header to the end of the
 *   signature, in whole blocks. An abort chunk ("A") carries UInt32 Error and
 *   String Reason as its body.
 *
 * An OpenSecureChannel message goes out in mode None when the channel's mode
 * is None, else signed and encrypted (also for mode Sign), and must fit one
 * chunk.
 *
 * Output: created over a TCP output stream, written (a full chunk is secured
 * and handed to the transport with AttachBuffer, Flush and DetachBuffer),
 * closed (the last chunk) and deleted. Input: created on the first chunk of
 * a message, every chunk appended (AppendInput verifies and decrypts it in
 * its buffer, taken over from the transport stream), then rewound and read
 * by the decoder as one body. Read reports the bytes it delivered also
 * when it ends with BadEndOfStream; SetPosition moves back only inside the
 * first chunk.
 */
#ifndef ZIBKX_SECURESTREAM_H
#define ZIBKX_SECURESTREAM_H

#include "zibkx_securechannel.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ZibKx_SecureStream_MessageType_Message = 1,
    ZibKx_SecureStream_MessageType_OpenSecureChannel = 2,
    ZibKx_SecureStream_MessageType_CloseSecureChannel = 3,
    ZibKx_SecureStream_MessageType_Abort = 4
} ZibKx_SecureStream_MessageType;

/* Kinds of CheckInputHeaderType. */
#define ZIBKX_SECURESTREAM_KIND_OPEN    0u
#define ZIBKX_SECURESTREAM_KIND_CLOSE   1u
#define ZIBKX_SECURESTREAM_KIND_MESSAGE 2u

/* Limits of the asymmetric header's fields. */
#define ZIBKX_SECURESTREAM_MAX_POLICY_URI  500u
#define ZIBKX_SECURESTREAM_MAX_CERTIFICATE 5000u

/* Largest RSA key of an OpenSecureChannel message: its padding size must fit
 * one byte. */
#define ZIBKX_SECURESTREAM_MAX_ASYMMETRIC_KEY_BYTES 256

typedef struct _ZibKx_SecureStream {
    ZibKx_UInt32 Signature;  /* ZIBKX_SECURESTREAM_SIGNATURE */
    ZibKx_UInt32 FlushCount; /* chunks sent */
    ZibKx_Stream* Transport; /* output: the TCP stream the chunks go through */
    ZibKx_Boolean Closed;
    ZibKx_Buffer* Buffers;    /* chunks; BufferCount <= BufferCapacity */
    ZibKx_UInt32* BodyStarts; /* input: where each chunk's body begins */
    ZibKx_UInt32 BufferCount;
    ZibKx_UInt32 BufferCapacity;
    ZibKx_UInt32 MaxChunks; /* input: chunks a message may have (0 = no limit) */
    ZibKx_UInt32 CurrentIndex;
    ZibKx_UInt32 Position; /* input: body bytes read over all chunks */
    ZibKx_UInt32 RequestId;
    ZibKx_UInt32 SecureChannelId;
    ZibKx_SecureChannel* Channel;        /* output */
    ZibKx_CryptoProvider* Provider;      /* not owned */
    ZibKx_UInt32 MessageType;            /* ZibKx_SecureStream_MessageType */
    char Letters[4];                     /* output: "MSG", "CLO" or "OPN" */
    ZibKx_UInt32 TokenId;                /* output: of the last chunk secured */
    ZibKx_ByteString SenderCertificate;  /* input of OPN: the received one (copy) */
    ZibKx_ByteString OwnCertificate;     /* copy */
    ZibKx_ByteString ReceiverThumbprint; /* output: the receiver's; input: the received one (copy) */
    const ZibKx_Key* PrivateKey;         /* own; not owned */
    ZibKx_Key SenderPublicKey;           /* owned */
    ZibKx_Key ReceiverPublicKey;         /* owned */
    ZibKx_UInt32 SecurityMode;
    ZibKx_UInt32 MaxBodyEnd;   /* output: last position body bytes may reach */
    ZibKx_UInt32 HeaderLength; /* output: position behind the sequence header */
    ZibKx_UInt32 PlainBlock;
    ZibKx_UInt32 CipherBlock;
    ZibKx_UInt32 SignatureSize;
    ZibKx_UInt32 LastSequenceNumber;           /* input: of the chunk appended last */
    struct _ZibKx_SecureStream_Budget* Budget; /* input: charged with the chunks, or null */
    ZibKx_UInt32 ChargedChunks;                /* input: chunks the budget holds */
    size_t ChargedBytes;                       /* input: what they hold */
} ZibKx_SecureStream;

/*
 * A bound on what the unfinished input messages of one server hold together:
 * a stream kept waiting for its next chunk is charged with the buffers of
 * its chunks, and gives them back when it is deleted or uncharged. The
 * counter is atomic, as channels are dropped on other threads than the one
 * that receives their chunks. A budget outlives every stream charged to it.
 */
typedef struct _ZibKx_SecureStream_Budget ZibKx_SecureStream_Budget;

/* A budget of `limit` bytes (0 = no bound). BadInvalidArgument: null out
 * argument. BadOutOfMemory. */
ZibKx_StatusCode ZibKx_SecureStream_Budget_Create(size_t limit, ZibKx_SecureStream_Budget** budget);
/* Frees the budget; null and *null do nothing. */
void ZibKx_SecureStream_Budget_Delete(ZibKx_SecureStream_Budget** budget);
/* Bytes charged now (0 for null). */
size_t ZibKx_SecureStream_Budget_Used(const ZibKx_SecureStream_Budget* budget);

/* Charges the budget with the chunks of an input stream not yet charged.
 * BadInvalidArgument: not a secure input stream, a null budget, or a stream
 * charged to another budget. BadTcpServerTooBusy: the budget cannot take
 * them; the stream keeps what it was charged before. */
ZibKx_StatusCode ZibKx_SecureStream_Charge(ZibKx_Stream* stream, ZibKx_SecureStream_Budget* budget);
/* Gives everything the stream was charged with back (a complete message
 * leaves the bound). Does nothing for a stream that is not charged. */
void ZibKx_SecureStream_Uncharge(ZibKx_Stream* stream);

/* An output stream of a service message (type 1, "MSG") or a
 * CloseSecureChannel request (type 3, "CLO") over `transport`, with the
 * channel's current token, its mode and one chunk of the transport's chunk
 * size. BadInvalidArgument, BadOutOfMemory, BadUnexpectedError or
 * BadSecurityModeRejected (the chunk size leaves no room for a body),
 * BadNotSupported (the policy's algorithms are unknown). */
ZibKx_StatusCode ZibKx_SecureStream_CreateOutput(ZibKx_Stream* transport, ZibKx_UInt32 messageType,
                                                 ZibKx_UInt32 requestId, ZibKx_SecureChannel* channel,
                                                 ZibKx_Stream** stream);

/* Makes a closed (or aborted) output stream of a service message, made by
 * CreateOutput for `channel`, ready for the next message over `transport`
 * with `requestId`, as CreateOutput would make it, keeping its chunk
 * buffer: a sender that keeps its stream allocates nothing per message. The
 * token is the one the first chunk is secured with, as always.
 * BadInvalidArgument: another kind of stream, another channel (or one whose
 * id or mode changed), a transport of another chunk size, or a stream that
 * lost its buffer; the caller then makes a new one. */
ZibKx_StatusCode ZibKx_SecureStream_ReuseOutput(ZibKx_Stream* stream, ZibKx_Stream* transport, ZibKx_UInt32 requestId,
                                                ZibKx_SecureChannel* channel);

/* An OpenSecureChannel output stream: mode 1 (None) or 3; the channel gives
 * its id; the keys are the own certificate and private key (signing) and the
 * receiver certificate (encryption), with the receiver's thumbprint in the
 * header. Certificates and thumbprint are read here only; the private key and
 * the provider must outlive the stream. *stream is null on failure.
 * BadInvalidArgument: a null argument (the certificates and thumbprint
 * aside), another mode, or mode 3 without a private key. The transport's
 * status when it has no chunk size. BadOutOfMemory.
 * BadNotSupported: the policy's asymmetric algorithm is unknown, or an RSA
 * key is above 2048 bits. BadCertificateInvalid: a certificate without a
 * public key, or a receiver key too small for the padding; the provider's
 * own failures of reading a key. BadEncodingLimitsExceeded: the header does
 * not fit the chunk. BadSecurityModeRejected or BadUnexpectedError: as
 * CreateOutput, the chunk leaves no room for a body. */
ZibKx_StatusCode ZibKx_SecureStream_CreateOpenSecureChannelOutput(
    ZibKx_Stream* transport, ZibKx_SecureChannel* channel, ZibKx_UInt32 requestId, const ZibKx_String* policyUri,
    ZibKx_UInt32 securityMode, ZibKx_CryptoProvider* provider, const ZibKx_ByteString* ownCertificate,
    const ZibKx_Key* ownPrivateKey, const ZibKx_ByteString* receiverCertificate,
    const ZibKx_ByteString* receiverThumbprint, ZibKx_Stream** stream);

/* An input stream of a symmetric message (MSG, CLO, abort) of at most
 * maxChunkCount chunks (0 = no limit). The provider is not owned and must
 * outlive the stream. *stream is null on failure.
 * BadInvalidArgument: null provider or stream. BadOutOfMemory.
 * BadNotSupported: the policy's signature algorithm is unknown. */
ZibKx_StatusCode ZibKx_SecureStream_CreateInput(ZibKx_CryptoProvider* provider, ZibKx_UInt32 securityMode,
                                                ZibKx_UInt32 maxChunkCount, ZibKx_Stream** stream);

/* Makes an input stream of a symmetric message, made by CreateInput and
 * read to its end, ready for the next message as CreateInput would make it:
 * its chunks are freed, the stream itself is kept, so that a reader that
 * keeps its stream allocates none per message. BadInvalidArgument: another
 * kind of stream, or one charged to a budget (the caller deletes it then).
 * BadNotSupported: the policy's signature algorithm is unknown. */
ZibKx_StatusCode ZibKx_SecureStream_ReuseInput(ZibKx_Stream* stream, ZibKx_CryptoProvider* provider,
                                               ZibKx_UInt32 securityMode, ZibKx_UInt32 maxChunkCount);

/* An input stream of an OpenSecureChannel message: blocks from the own key,
 * the signature from the sender's. The stream keeps copies of the three
 * ByteStrings (null ones allowed); the own private key and the provider must
 * stay valid while the stream lives. *stream is null on failure.
 * BadInvalidArgument: null provider or stream, or a mode other than None
 * without a private key. BadOutOfMemory. BadNotSupported: the policy's
 * asymmetric algorithm is unknown, or an RSA key is above 2048 bits.
 * BadCertificateInvalid: a certificate without a public key, or an own key
 * too small for the padding; the provider's own failures of reading a key. */
ZibKx_StatusCode ZibKx_SecureStream_CreateAsymmetricInput(ZibKx_CryptoProvider* provider, ZibKx_UInt32 securityMode,
                                                          const ZibKx_ByteString* ownCertificate,
                                                          const ZibKx_Key* ownPrivateKey,
                                                          const ZibKx_ByteString* senderCertificate,
                                                          const ZibKx_ByteString* receiverThumbprint,
                                                          ZibKx_UInt32 maxChunkCount, ZibKx_Stream** stream);

/* Appends a received chunk: takes the transport stream's buffer (its
 * position at the sequence header), checks its sizes, verifies and decrypts
 * it in place with `keyset` (symmetric messages) or the stream's asymmetric
 * keys, strips padding and signature and reads the sequence header. The
 * chunk's sequence number goes to *sequenceNumber (may be null) for the
 * caller's check.
 * BadSecurityChecksFailed: a size inside the chunk does not fit (headers,
 * signature, partial cipher block, padding, abort body).
 * BadCertificateRevoked: the received thumbprint is not the own
 * certificate's (any other length included). BadRequestHeaderInvalid: the
 * RequestId changed inside the message. BadEncodingLimitsExceeded: more
 * chunks than the limit. The provider's failures of verification and
 * decryption. On failure the chunk is dropped. */
ZibKx_StatusCode ZibKx_SecureStream_AppendInput(ZibKx_Stream* transport, ZibKx_Stream* stream,
                                                const ZibKx_SecurityKeyset* keyset, ZibKx_CryptoProvider* provider,
                                                ZibKx_UInt32* sequenceNumber);

/* Reads the TCP header (letters and size; the stream's position goes to 8):
 * kind 0 OPN, 1 CLO, 2 MSG. BadInvalidArgument: null argument. The
 * transport's read failure, or BadDecodingError when fewer than 8 bytes
 * came. Bad: other letters (*kind unchanged). */
ZibKx_StatusCode ZibKx_SecureStream_CheckInputHeaderType(ZibKx_Stream* transport, ZibKx_UInt32* kind);

/* Reads the symmetric security header (SecureChannelId, TokenId).
 * BadInvalidArgument: null argument. BadSecurityChecksFailed: the header is
 * cut short (an output may then hold the id read before). */
ZibKx_StatusCode ZibKx_SecureStream_ReadSymmetricHeader(ZibKx_Stream* transport, ZibKx_UInt32* channelId,
                                                        ZibKx_UInt32* tokenId);

/* Reads the asymmetric security header with the limits above. On success
 * the outputs are the caller's to clear; on failure they are left cleared.
 * BadInvalidArgument: null argument. BadSecurityChecksFailed: the channel id
 * is cut short. BadEncodingLimitsExceeded: a field is longer than its
 * limit. Otherwise the statuses of ZibKx_String_BinaryDecode and
 * ZibKx_ByteString_BinaryDecode (a cut or malformed field, BadOutOfMemory). */
ZibKx_StatusCode ZibKx_SecureStream_ReadAsymmetricHeader(ZibKx_Stream* transport, ZibKx_UInt32* channelId,
                                                         ZibKx_String* policyUri, ZibKx_ByteString* senderCertificate,
                                                         ZibKx_ByteString* receiverThumbprint);

/* The secure stream state of a record (null for any other record). */
ZibKx_SecureStream* ZibKx_SecureStream_GetState(ZibKx_Stream* stream);

/* Input: back to the start of the first chunk's body.
 * BadInvalidArgument: not a secure input stream. */
ZibKx_StatusCode ZibKx_SecureStream_Rewind(ZibKx_Stream* stream);

/* Output: turns the message being written into an abort chunk carrying
 * `status` and `reason` ("Error" when null or empty); Close sends it.
 * BadInvalidArgument: not a secure output stream, an OpenSecureChannel
 * stream, or one without its chunk. BadInvalidState: the stream is closed.
 * BadEndOfStream: the reason does not fit the chunk; the stream then holds a
 * cut abort and is good only for deleting. */
ZibKx_StatusCode ZibKx_SecureStream_MakeAbort(ZibKx_Stream* stream, ZibKx_StatusCode status,
                                              const ZibKx_String* reason);

/* Input of an abort chunk: its Error (and Reason, when wanted; a String the
 * caller clears, empty for an empty reason).
 * BadInvalidArgument: not a secure stream, null error, or no chunk yet.
 * BadSecurityChecksFailed: the last chunk is not an abort or its body does
 * not fit it. BadOutOfMemory: *error is set, *reason is left empty. */
ZibKx_StatusCode ZibKx_SecureStream_ReadAbort(ZibKx_Stream* stream, ZibKx_StatusCode* error, ZibKx_String* reason);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_SECURESTREAM_H */
