/* The secure stream: chunks of a secure channel, secured in place. */
#include "zibkx_securestream.h"

#include <stdatomic.h>
#include <stdbool.h>
#include <stddef.h>
#include <string.h>

#include "zibkx_encoder.h"
#include "zibkx_tcpstream.h"
#include "zibkx_testpoints.h"
#include "zibkx_trace.h"

/* ------------------------------------------------------------------------ */
/* little helpers                                                           */
/* ------------------------------------------------------------------------ */

static ZibKx_UInt32 GetU32(const ZibKx_Byte* p)
{
    return (ZibKx_UInt32)p[0] | (ZibKx_UInt32)p[1] << 8 | (ZibKx_UInt32)p[2] << 16 | (ZibKx_UInt32)p[3] << 24;
}

static ZibKx_StatusCode WriteU32(ZibKx_Buffer* b, ZibKx_UInt32 value)
{
    ZibKx_Byte bytes[4];
    ZibKx_UInt32_PutWire(bytes, value);
    return ZibKx_Buffer_Write(b, bytes, 4);
}

/* A String or ByteString run: length (-1 for null) and bytes. */
static ZibKx_StatusCode WriteRun(ZibKx_Buffer* b, ZibKx_Int32 length, const ZibKx_Byte* data)
{
    /* A NULL pointer or a negative length both go out as the null run 0xFFFFFFFF. Callers can
       therefore pass -1 with data, or a length with NULL. A length of 0 with non-null data writes
       a zero length and no bytes. */
    if (data == NULL || length < 0) {
        return WriteU32(b, 0xFFFFFFFFu);
    }
    ZibKx_StatusCode status = WriteU32(b, (ZibKx_UInt32)length);
    /* The bytes are written only if the length went in, so a failed length write leaves no stray
       data behind it. */
    return ZibKx_IsBad(status) ? status : ZibKx_Buffer_Write(b, data, (ZibKx_UInt32)length);
}

/* ------------------------------------------------------------------------ */
/* sizes                                                                    */
/* ------------------------------------------------------------------------ */

static ZibKx_StatusCode SymmetricSizes(ZibKx_SecureStream* s)
{
    /* Called for symmetric streams and for plain input, before any chunk exists. It fixes
       SignatureSize, PlainBlock and CipherBlock, which MaxBodyEnd, PrepareForSending and Unsecure
       read later. */
    ZibKx_CryptoProvider* p = s->Provider;
    /* AlgorithmId3 chooses the signature length: 0 gives unsigned chunks, 8 gives 20 bytes and 9
       gives 32. Any other id fails with BadNotSupported before a chunk is allocated. */
    switch (p->AlgorithmId3) {
    case 0: s->SignatureSize = 0; break;
    case 8: s->SignatureSize = 20; break;
    case 9: s->SignatureSize = 32; break;
    default: return ZibKx_BadNotSupported;
    }
    /* AlgorithmId4 values 1 and 2 give 16-byte blocks for both plaintext and ciphertext. Any other
       value gives 1, so the padding count in PrepareForSending always comes out 0, though its size
       byte is still written. */
    s->PlainBlock = s->CipherBlock = (p->AlgorithmId4 == 1 || p->AlgorithmId4 == 2) ? 16u : 1u;
    return ZibKx_Good;
}

/* The public key of a certificate and its length in bytes. */
static ZibKx_StatusCode PublicKeyOf(ZibKx_CryptoProvider* p, const ZibKx_ByteString* certificate, ZibKx_Key* key,
                                    ZibKx_UInt32* bytes)
{
    /* The key is initialized before any check, so every return leaves it in a state Clear accepts. */
    ZibKx_Key_Initialize(key);
    if (certificate == NULL || certificate->Length <= 0 || p->GetPublicKeyFromCert == NULL) {
        return ZibKx_BadCertificateInvalid;
    }
    /* The first call is made before any key bytes are allocated and must set Key.Length. The
       second call, after the allocation, fills the bytes. */
    ZibKx_StatusCode status = p->GetPublicKeyFromCert(p, certificate, NULL, key);
    if (ZibKx_IsBad(status) || key->Key.Length <= 0) {
        ZibKx_Key_Clear(key);
        return ZibKx_IsBad(status) ? status : ZibKx_BadCertificateInvalid;
    }
    key->Key.Data = (ZibKx_Byte*)ZibKx_Memory_Alloc((ZibKx_UInt32)key->Key.Length);
    if (key->Key.Data == NULL) {
        /* The length of -1 marks the key as holding no data after the failed allocation. */
        key->Key.Length = -1;
        return ZibKx_BadOutOfMemory;
    }
    status = p->GetPublicKeyFromCert(p, certificate, NULL, key);
    ZibKx_Int32 bits = 0;
    if (!ZibKx_IsBad(status)) {
        status = p->GetAsymmetricKeyLength(p, *key, &bits);
    }
    if (ZibKx_IsBad(status) || bits <= 0) {
        ZibKx_Key_Clear(key);
        return ZibKx_IsBad(status) ? status : ZibKx_BadCertificateInvalid;
    }
    *bytes = (ZibKx_UInt32)bits / 8u;
    return ZibKx_Good;
}

/* Blocks from the key that encrypts (receiver's), signature from the key
 * that signs (sender's). Mode None: no keys. */
static ZibKx_StatusCode AsymmetricSizes(ZibKx_SecureStream* s, const ZibKx_ByteString* encryptingCertificate,
                                        ZibKx_Key* encryptingKey, const ZibKx_ByteString* signingCertificate,
                                        ZibKx_Key* signingKey)
{
    ZibKx_CryptoProvider* p = s->Provider;
    /* With mode None or AlgorithmId2 0, no certificate is opened. Chunks carry no signature and
       use one-byte blocks, so MaxBodyEnd lets the body fill the chunk. */
    if (s->SecurityMode == ZIBKX_SECURITYMODE_NONE || p->AlgorithmId2 == 0) {
        s->SignatureSize = 0;
        s->PlainBlock = s->CipherBlock = 1;
        return ZibKx_Good;
    }
    /* Only ids 3 and 4 are handled, and they differ only in the per-block overhead chosen below. */
    if (p->AlgorithmId2 != 3 && p->AlgorithmId2 != 4) {
        return ZibKx_BadNotSupported;
    }
    ZibKx_UInt32 encryptingBytes = 0, signingBytes = 0;
    /* The encrypting certificate is decoded first and the signing one only if that worked. On any
       failure, SignatureSize and the block sizes keep their earlier values. */
    ZibKx_StatusCode status = PublicKeyOf(p, encryptingCertificate, encryptingKey, &encryptingBytes);
    if (!ZibKx_IsBad(status)) {
        status = PublicKeyOf(p, signingCertificate, signingKey, &signingBytes);
    }
    if (ZibKx_IsBad(status)) {
        return status;
    }
    /* PlainBlock is the encrypting key's bytes minus the overhead. A 256-byte key gives PlainBlock
       245 with id 3 and 214 with id 4, and CipherBlock 256 in both cases. */
    ZibKx_UInt32 overhead = p->AlgorithmId2 == 3 ? 11u : 42u;
    /* One PaddingSize byte cannot count the padding of larger keys. */
    if (encryptingBytes > ZIBKX_SECURESTREAM_MAX_ASYMMETRIC_KEY_BYTES ||
        signingBytes > ZIBKX_SECURESTREAM_MAX_ASYMMETRIC_KEY_BYTES) {
        return ZibKx_BadNotSupported;
    }
    /* A key no longer than the overhead would leave a plaintext block of zero or less, so the
       certificate is refused. */
    if (encryptingBytes <= overhead) {
        return ZibKx_BadCertificateInvalid;
    }
    s->SignatureSize = signingBytes;
    s->PlainBlock = encryptingBytes - overhead;
    s->CipherBlock = encryptingBytes;
    return ZibKx_Good;
}

/* The last position of a chunk of `size` bytes that body bytes may reach. */
static ZibKx_StatusCode MaxBodyEnd(const ZibKx_SecureStream* s, ZibKx_UInt32 size, ZibKx_UInt32* end)
{
    /* c is the header length, which the output creators set before they call this. When c is 0 the
       header checks are skipped and only the trailer room is computed. */
    ZibKx_UInt32 c = s->HeaderLength;
    switch (s->SecurityMode) {
    case ZIBKX_SECURITYMODE_NONE: *end = size; break;
    /* Sign only: the body may run up to the point where the signature still fits at the chunk's
       end. */
    case ZIBKX_SECURITYMODE_SIGN:
        if (size < s->SignatureSize) return ZibKx_BadUnexpectedError;
        *end = size - s->SignatureSize;
        break;
    case ZIBKX_SECURITYMODE_SIGNANDENCRYPT: {
        /* The header must be at least 9 bytes so that c - 8, the start of the sequence header
           where encryption begins, is positive. It must also be shorter than the chunk. */
        if (c != 0 && (c >= size || c < 9)) return ZibKx_BadUnexpectedError;
        ZibKx_UInt32 h = c == 0 ? 0 : c - 8;
        /* Only whole cipher blocks after h fit, and each carries PlainBlock bytes of plaintext.
           Example: header 24, h 16, chunk 8192, blocks 16, signature 32. That gives 511 blocks,
           result 511*16+16 = 8192 and end 8192-32-1 = 8159, leaving 1 byte for the padding size
           and 32 for the signature. */
        ZibKx_UInt32 blocks = (size - h) / s->CipherBlock;
        if (blocks == 0) return ZibKx_BadUnexpectedError;
        /* The sum is computed in 64 bits, so blocks times PlainBlock cannot wrap before the checks
           below. */
        ZibKx_UInt64 result = (ZibKx_UInt64)blocks * s->PlainBlock + h;
        if (result < (ZibKx_UInt64)s->SignatureSize + 1) return ZibKx_BadUnexpectedError;
        *end = (ZibKx_UInt32)(result - s->SignatureSize - 1);
        break;
    }
    default: return ZibKx_BadSecurityModeRejected;
    }
    /* At least one body byte must fit after the header, or the chunk could never carry data. */
    if (c != 0 && *end <= c) {
        return ZibKx_BadUnexpectedError; /* no room for a body */
    }
    return ZibKx_Good;
}

/* ------------------------------------------------------------------------ */
/* records                                                                  */
/* ------------------------------------------------------------------------ */

/* Received chunks of up to this many bytes are copied out of their TCP
 * stream's block instead of taking it over. */
#define SECURE_COPIED_CHUNK 8192u

/* The record, its state and room for the chunks of a short message in one
 * block: a message of up to SECURE_INLINE_CHUNKS chunks costs one
 * allocation for its stream. */
#define SECURE_INLINE_CHUNKS 4u

/* One allocation holds the stream record, its state and room for four chunks. Messages of up to
   four chunks need no further allocation for their chunk lists. */
typedef struct {
    /* Record must stay the first member: SecureStream_Delete frees the record pointer as the whole
       block. */
    ZibKx_Stream Record;
    /* The record's Handle points here, and BlockOfState walks back from it with offsetof. */
    ZibKx_SecureStream State;
    /* Buffers and BodyStarts point at these two arrays until AppendInput needs a fifth slot and
       moves the lists to allocations of their own. */
    ZibKx_Buffer InlineBuffers[SECURE_INLINE_CHUNKS];
    ZibKx_UInt32 InlineStarts[SECURE_INLINE_CHUNKS];
} SecureStreamBlock;

static SecureStreamBlock* BlockOfState(ZibKx_SecureStream* s)
{
    /* This is valid only for a state made by NewStream, which every creator in this file uses. */
    return (SecureStreamBlock*)(void*)((char*)s - offsetof(SecureStreamBlock, State));
}

/* Whether the chunk lists are the block's own. */
static ZibKx_Boolean ChunksInline(ZibKx_SecureStream* s)
{
    /* The lists are compared by pointer: inline lists are never freed on their own, only together
       with the block. */
    return (ZibKx_Boolean)(s->Buffers == BlockOfState(s)->InlineBuffers);
}

static ZibKx_StatusCode SecureStream_GetPosition(ZibKx_Stream* stream, ZibKx_UInt32* position);
static ZibKx_StatusCode SecureStream_SetPosition(ZibKx_Stream* stream, ZibKx_UInt32 position);
static ZibKx_StatusCode SecureStream_GetChunkSize(ZibKx_Stream* stream, ZibKx_UInt32* size);
static ZibKx_StatusCode SecureStream_DetachBuffer(ZibKx_Stream* stream, ZibKx_Buffer* buffer);
static ZibKx_StatusCode SecureStream_AttachBuffer(ZibKx_Stream* stream, ZibKx_Buffer* buffer);
static ZibKx_StatusCode SecureStream_Close(ZibKx_Stream* stream);
static void SecureStream_Delete(ZibKx_Stream** stream);
static ZibKx_StatusCode SecureStream_Read(ZibKx_Stream* stream, ZibKx_Byte* data, ZibKx_UInt32* count);
static ZibKx_StatusCode SecureStream_Write(ZibKx_Stream* stream, const ZibKx_Byte* data, ZibKx_UInt32 count);
static ZibKx_StatusCode SecureStream_Flush(ZibKx_Stream* stream, ZibKx_Boolean last);

/* ZibKx_SecureStream_GetState, inline for the stream's own members. */
static inline ZibKx_SecureStream* StateOf(ZibKx_Stream* stream)
{
    /* A stream is recognized as secure by its Delete member and by the state's Signature, which
       Delete zeroes. A stream of another kind yields NULL, and every caller then returns
       BadInvalidArgument or does nothing. */
    if (stream == NULL || stream->Handle == NULL || stream->Delete != SecureStream_Delete ||
        ((ZibKx_SecureStream*)stream->Handle)->Signature != ZIBKX_SECURESTREAM_SIGNATURE) {
        return NULL;
    }
    return (ZibKx_SecureStream*)stream->Handle;
}

ZibKx_SecureStream* ZibKx_SecureStream_GetState(ZibKx_Stream* stream)
{
    return StateOf(stream);
}

/* Besides StateOf's checks, the record's member must be this file's function. Read on an output
   stream, whose Read pointer stays zero, therefore yields NULL. */
#define SECURE_STATE(stream, member, function) \
    ((stream) != NULL && (stream)->member == (function) ? StateOf(stream) : NULL)

static ZibKx_StatusCode NewStream(ZibKx_StreamType type, ZibKx_UInt32 capacity, ZibKx_Stream** stream,
                                  ZibKx_SecureStream** state)
{
    /* A capacity of up to four uses the inline lists and raises BufferCapacity to 4. A larger
       capacity takes two separate allocations, which Delete frees. */
    SecureStreamBlock* b = (SecureStreamBlock*)ZibKx_Memory_Alloc(sizeof(SecureStreamBlock));
    if (b == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    /* Zeroing sets every function pointer, count, flag, budget and inline buffer to zero. Output
       records thus keep Read NULL, and input records keep Write and Flush NULL. */
    memset(b, 0, sizeof(*b));
    ZibKx_SecureStream* s = &b->State;
    s->BufferCapacity = capacity;
    if (capacity <= SECURE_INLINE_CHUNKS) {
        s->BufferCapacity = SECURE_INLINE_CHUNKS;
        s->Buffers = b->InlineBuffers;
        s->BodyStarts = b->InlineStarts;
    } else {
        s->Buffers = (ZibKx_Buffer*)ZibKx_Memory_Alloc(capacity * (ZibKx_UInt32)sizeof(ZibKx_Buffer));
        s->BodyStarts = (ZibKx_UInt32*)ZibKx_Memory_Alloc(capacity * (ZibKx_UInt32)sizeof(ZibKx_UInt32));
        if (s->Buffers == NULL || s->BodyStarts == NULL) {
            ZibKx_Memory_Free(s->Buffers);
            ZibKx_Memory_Free(s->BodyStarts);
            ZibKx_Memory_Free(b);
            return ZibKx_BadOutOfMemory;
        }
        /* Only Buffers is zeroed. Each BodyStarts entry is written by AppendInput before Rewind or
           SetPosition reads it. */
        memset(s->Buffers, 0, capacity * sizeof(ZibKx_Buffer));
    }
    s->Signature = ZIBKX_SECURESTREAM_SIGNATURE;
    ZibKx_ByteString_Initialize(&s->SenderCertificate);
    ZibKx_ByteString_Initialize(&s->OwnCertificate);
    ZibKx_ByteString_Initialize(&s->ReceiverThumbprint);
    ZibKx_Key_Initialize(&s->SenderPublicKey);
    ZibKx_Key_Initialize(&s->ReceiverPublicKey);
    ZibKx_Stream* r = &b->Record;
    r->Type = type;
    r->Handle = s;
    r->GetPosition = SecureStream_GetPosition;
    r->SetPosition = SecureStream_SetPosition;
    r->GetChunkSize = SecureStream_GetChunkSize;
    r->DetachBuffer = SecureStream_DetachBuffer;
    r->AttachBuffer = SecureStream_AttachBuffer;
    r->Close = SecureStream_Close;
    r->Delete = SecureStream_Delete;
    /* Input records get only Read, and output records get only Write and Flush. SECURE_STATE
       relies on this split. */
    if (type == ZibKx_StreamType_Input) {
        r->Read = SecureStream_Read;
    } else {
        r->Write = SecureStream_Write;
        r->Flush = SecureStream_Flush;
    }
    *stream = r;
    *state = s;
    return ZibKx_Good;
}

static void SecureStream_Delete(ZibKx_Stream** stream)
{
    /* A record that is not a secure stream is left untouched. */
    if (stream == NULL || StateOf(*stream) == NULL) {
        return;
    }
    ZibKx_SecureStream* s = (ZibKx_SecureStream*)(*stream)->Handle;
    /* The budget charge is given back before the chunks it counted are released. */
    ZibKx_SecureStream_Uncharge(*stream);
    /* Every slot up to the capacity is cleared, not only those up to BufferCount. Slots never
       filled hold zeroed buffers from NewStream or from growth in AppendInput. */
    for (ZibKx_UInt32 i = 0; i < s->BufferCapacity; ++i) {
        ZibKx_Buffer_Clear(&s->Buffers[i]);
    }
    if (!ChunksInline(s)) {
        ZibKx_Memory_Free(s->Buffers);
        ZibKx_Memory_Free(s->BodyStarts);
    }
    ZibKx_ByteString_Clear(&s->SenderCertificate);
    ZibKx_ByteString_Clear(&s->OwnCertificate);
    ZibKx_ByteString_Clear(&s->ReceiverThumbprint);
    ZibKx_Key_Clear(&s->SenderPublicKey);
    ZibKx_Key_Clear(&s->ReceiverPublicKey);
    s->Signature = 0;
    /* Record is the block's first member, so this one free releases the record, the state and the
       inline lists together. */
    ZibKx_Memory_Free(*stream);
    *stream = NULL;
}

/* ------------------------------------------------------------------------ */
/* budget of unfinished input                                               */
/* ------------------------------------------------------------------------ */

struct _ZibKx_SecureStream_Budget {
    /* Used changes only through atomic compare-exchange in Charge and atomic subtraction in
       Uncharge. Streams charging the same budget do not lose each other's updates. */
    atomic_size_t Used;
    size_t Limit; /* 0 = no bound */
};

/* A budget caps the total Size of chunks held by charged input streams. Each stream adds to it
   through Charge and gives its whole share back through Uncharge or Delete. */
ZibKx_StatusCode ZibKx_SecureStream_Budget_Create(size_t limit, ZibKx_SecureStream_Budget** budget)
{
    if (budget == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *budget = (ZibKx_SecureStream_Budget*)ZibKx_Memory_Alloc(sizeof(ZibKx_SecureStream_Budget));
    if (*budget == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    atomic_init(&(*budget)->Used, 0);
    (*budget)->Limit = limit;
    return ZibKx_Good;
}

void ZibKx_SecureStream_Budget_Delete(ZibKx_SecureStream_Budget** budget)
{
    if (budget != NULL && *budget != NULL) {
        ZibKx_Memory_Free(*budget);
        *budget = NULL;
    }
}

size_t ZibKx_SecureStream_Budget_Used(const ZibKx_SecureStream_Budget* budget)
{
    /* The const is cast away only because atomic_load takes a non-const pointer. */
    return budget != NULL ? atomic_load(&((ZibKx_SecureStream_Budget*)budget)->Used) : 0;
}

ZibKx_StatusCode ZibKx_SecureStream_Charge(ZibKx_Stream* stream, ZibKx_SecureStream_Budget* budget)
{
    ZibKx_SecureStream* s = StateOf(stream);
    /* A stream may be charged many times, but only to one budget until Uncharge detaches it. A
       second budget is refused. */
    if (s == NULL || budget == NULL || stream->Type != ZibKx_StreamType_Input ||
        (s->Budget != NULL && s->Budget != budget)) {
        return ZibKx_BadInvalidArgument;
    }
    size_t bytes = 0;
    /* Only chunks appended since the last charge are counted, by their allocated Size rather than
       their data. New chunks of Size 8192 and 512 add 8704. */
    for (ZibKx_UInt32 i = s->ChargedChunks; i < s->BufferCount; ++i) {
        bytes += s->Buffers[i].Size;
    }
    size_t used = atomic_load(&budget->Used);
    do {
        /* Checking used > Limit first keeps Limit - used from wrapping. With Limit 10000, used
           9000 and bytes 1500, the call fails with BadTcpServerTooBusy and records nothing. */
        if (budget->Limit != 0 && (used > budget->Limit || bytes > budget->Limit - used)) {
            return ZibKx_BadTcpServerTooBusy;
        }
    } while (!atomic_compare_exchange_weak(&budget->Used, &used, used + bytes));
    s->Budget = budget;
    /* The charged mark moves to the current count, so the next Charge counts only chunks appended
       after this one. */
    s->ChargedChunks = s->BufferCount;
    s->ChargedBytes += bytes;
    return ZibKx_Good;
}

void ZibKx_SecureStream_Uncharge(ZibKx_Stream* stream)
{
    ZibKx_SecureStream* s = StateOf(stream);
    if (s == NULL || s->Budget == NULL) {
        return;
    }
    /* Exactly the bytes this stream added over all its Charge calls are subtracted, and the stream
       can then be charged to any budget. */
    atomic_fetch_sub(&s->Budget->Used, s->ChargedBytes);
    s->Budget = NULL;
    s->ChargedChunks = 0;
    s->ChargedBytes = 0;
}

/* ------------------------------------------------------------------------ */
/* output                                                                   */
/* ------------------------------------------------------------------------ */

/* The symmetric headers of a chunk, at the start of the chunk buffer. */
static ZibKx_StatusCode WriteSymmetricHeader(ZibKx_SecureStream* s)
{
    /* The header occupies bytes 0 to 23: letters at 0, chunk kind at 3, a message size placeholder
       at 4, channel id at 8, token id at 12, a sequence number placeholder at 16 and request id at
       20. PrepareForSending fills both placeholders, and the position ends at 24, where the body
       starts. */
    ZibKx_Buffer* b = &s->Buffers[0];
    ZibKx_Buffer_SetEmpty(b);
    ZibKx_Byte header[24];
    memcpy(header, s->Letters, 3);
    /* The kind is 'F' unless the stream was turned into an abort. Flush overwrites it with 'C' for
       a chunk that is not the last. */
    header[3] = s->MessageType == ZibKx_SecureStream_MessageType_Abort ? 'A' : 'F';
    ZibKx_UInt32_PutWire(header + 4, 0);
    ZibKx_UInt32_PutWire(header + 8, s->SecureChannelId);
    ZibKx_UInt32_PutWire(header + 12, s->TokenId);
    ZibKx_UInt32_PutWire(header + 16, 0);
    ZibKx_UInt32_PutWire(header + 20, s->RequestId);
    return ZibKx_Buffer_Write(b, header, sizeof(header));
}

/* One chunk buffer of `size` bytes, owned. */
static ZibKx_StatusCode NewChunk(ZibKx_Buffer* b, ZibKx_UInt32 size)
{
    /* The allocation of `size` bytes goes to the buffer with the ownership flag set, so clearing
       the buffer later also frees it. */
    ZibKx_Byte* data = (ZibKx_Byte*)ZibKx_Memory_Alloc(size);
    if (data == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    return ZibKx_Buffer_Initialize(b, data, 0, size, size, true);
}

ZibKx_StatusCode ZibKx_SecureStream_CreateOutput(ZibKx_Stream* transport, ZibKx_UInt32 messageType,
                                                 ZibKx_UInt32 requestId, ZibKx_SecureChannel* channel,
                                                 ZibKx_Stream** stream)
{
    /* The out pointer is cleared first, so every failure below leaves it NULL. */
    if (stream != NULL) {
        *stream = NULL;
    }
    /* Only Message and CloseSecureChannel are accepted here; opening messages have their own
       creator. */
    if (transport == NULL || channel == NULL || stream == NULL ||
        (messageType != ZibKx_SecureStream_MessageType_Message &&
         messageType != ZibKx_SecureStream_MessageType_CloseSecureChannel)) {
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_UInt32 chunkSize = 0;
    /* The transport's chunk size fixes both the chunk allocation and MaxBodyEnd. */
    ZibKx_StatusCode status = ZibKx_Stream_GetChunkSize(transport, &chunkSize);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    ZibKx_UInt32 tokenId = 0;
    ZibKx_CryptoProvider* provider = NULL;
    /* Only the token id and provider are kept. The keyset is released at once, and each flush
       fetches the channel's current set again. */
    status = channel->GetCurrentSecuritySet(channel, &tokenId, NULL, NULL, &provider);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    ZibKx_UInt32 channelId = channel->SecureChannelId;
    ZibKx_UInt32 mode = channel->SecurityMode;
    channel->ReleaseSecurityKeyset(channel, tokenId);
    /* The channel id and mode are read and the keyset is released before this check, so a NULL
       provider fails with BadSecureChannelClosed without leaking the keyset. */
    if (provider == NULL) {
        return ZibKx_BadSecureChannelClosed;
    }
    ZibKx_Stream* r = NULL;
    ZibKx_SecureStream* s = NULL;
    status = NewStream(ZibKx_StreamType_Output, 1, &r, &s);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    s->Transport = transport;
    s->Channel = channel;
    s->Provider = provider;
    s->SecureChannelId = channelId;
    s->TokenId = tokenId;
    s->RequestId = requestId;
    s->SecurityMode = mode;
    /* MessageType is Message for both MSG and CLO streams; only the Letters tell them apart. */
    s->MessageType = ZibKx_SecureStream_MessageType_Message;
    /* Four bytes are copied, the terminator included, so ReuseOutput's four-byte compare matches
       "MSG" and never "CLO". */
    memcpy(s->Letters, messageType == ZibKx_SecureStream_MessageType_Message ? "MSG" : "CLO", 4);
    s->BufferCount = 1;
    /* The sizes come first because MaxBodyEnd needs them. The header comes before HeaderLength is
       set to its 24 bytes. */
    status = SymmetricSizes(s);
    if (!ZibKx_IsBad(status)) status = NewChunk(&s->Buffers[0], chunkSize);
    if (!ZibKx_IsBad(status)) status = WriteSymmetricHeader(s);
    if (!ZibKx_IsBad(status)) {
        s->HeaderLength = 24;
        status = MaxBodyEnd(s, chunkSize, &s->MaxBodyEnd);
    }
    if (ZibKx_IsBad(status)) {
        /* Delete releases the block and any chunk already allocated. */
        SecureStream_Delete(&r);
        return status;
    }
    *stream = r;
    return ZibKx_Good;
}

/* A finished MSG stream keeps its chunk allocation for the next message on the same channel. The
   transport's chunk size, the channel id and the mode must all match the stream's. */
ZibKx_StatusCode ZibKx_SecureStream_ReuseOutput(ZibKx_Stream* stream, ZibKx_Stream* transport, ZibKx_UInt32 requestId,
                                                ZibKx_SecureChannel* channel)
{
    ZibKx_SecureStream* s = StateOf(stream);
    if (s == NULL || transport == NULL || stream->Type != ZibKx_StreamType_Output || s->Channel != channel ||
        (s->MessageType != ZibKx_SecureStream_MessageType_Message &&
         s->MessageType != ZibKx_SecureStream_MessageType_Abort) ||
        memcmp(s->Letters, "MSG", 4) != 0 || s->Buffers[0].Data == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_UInt32 chunkSize = 0;
    ZibKx_StatusCode status = ZibKx_Stream_GetChunkSize(transport, &chunkSize);
    /* A transport with a different chunk size would make the kept buffer and MaxBodyEnd wrong, so
       it is refused. */
    if (ZibKx_IsBad(status) || chunkSize != s->Buffers[0].Size || channel->SecureChannelId != s->SecureChannelId ||
        channel->SecurityMode != s->SecurityMode) {
        return ZibKx_BadInvalidArgument;
    }
    s->Transport = transport;
    s->RequestId = requestId;
    s->MessageType = ZibKx_SecureStream_MessageType_Message;
    /* Closed and FlushCount are reset, so a stream closed after its previous message can be used
       again. */
    s->Closed = false;
    s->FlushCount = 0;
    /* Writing the header also moves the position back to 24, dropping whatever the buffer held. */
    return WriteSymmetricHeader(s);
}

ZibKx_StatusCode ZibKx_SecureStream_CreateOpenSecureChannelOutput(
    ZibKx_Stream* transport, ZibKx_SecureChannel* channel, ZibKx_UInt32 requestId, const ZibKx_String* policyUri,
    ZibKx_UInt32 securityMode, ZibKx_CryptoProvider* provider, const ZibKx_ByteString* ownCertificate,
    const ZibKx_Key* ownPrivateKey, const ZibKx_ByteString* receiverCertificate,
    const ZibKx_ByteString* receiverThumbprint, ZibKx_Stream** stream)
{
    if (stream != NULL) {
        *stream = NULL;
    }
    /* Only modes None and SignAndEncrypt are accepted, and a secured mode needs the sender's
       private key. */
    if (transport == NULL || channel == NULL || policyUri == NULL || provider == NULL || stream == NULL ||
        (securityMode != ZIBKX_SECURITYMODE_NONE && securityMode != ZIBKX_SECURITYMODE_SIGNANDENCRYPT) ||
        (securityMode != ZIBKX_SECURITYMODE_NONE && ownPrivateKey == NULL)) {
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_UInt32 chunkSize = 0;
    ZibKx_StatusCode status = ZibKx_Stream_GetChunkSize(transport, &chunkSize);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    ZibKx_Stream* r = NULL;
    ZibKx_SecureStream* s = NULL;
    status = NewStream(ZibKx_StreamType_Output, 1, &r, &s);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    s->Transport = transport;
    s->Channel = channel;
    s->Provider = provider;
    s->SecureChannelId = channel->SecureChannelId;
    s->RequestId = requestId;
    s->SecurityMode = securityMode;
    /* Only the pointer is stored, so the key must outlive the stream's last flush. */
    s->PrivateKey = ownPrivateKey;
    s->MessageType = ZibKx_SecureStream_MessageType_OpenSecureChannel;
    memcpy(s->Letters, "OPN", 4);
    s->BufferCount = 1;
    ZibKx_Boolean secured = securityMode != ZIBKX_SECURITYMODE_NONE;
    /* The receiver's certificate supplies the encrypting key and block sizes, and the own
       certificate the signing key and signature size. */
    status = AsymmetricSizes(s, receiverCertificate, &s->ReceiverPublicKey, ownCertificate, &s->SenderPublicKey);
    if (!ZibKx_IsBad(status)) status = NewChunk(&s->Buffers[0], chunkSize);
    if (!ZibKx_IsBad(status)) {
        ZibKx_Buffer* b = &s->Buffers[0];
        /* The first 12 bytes are "OPNF", a zero size placeholder at 4 and the channel id at 8. */
        ZibKx_Byte start[12] = {'O', 'P', 'N', 'F', 0, 0, 0, 0};
        ZibKx_UInt32_PutWire(start + 8, s->SecureChannelId);
        status = ZibKx_Buffer_Write(b, start, sizeof(start));
        if (!ZibKx_IsBad(status)) {
            /* An empty policy URI goes out as the null run rather than a zero-length one. */
            ZibKx_UInt32 uriLength = ZibKx_String_StrLen(policyUri);
            status = WriteRun(b, uriLength > 0 ? (ZibKx_Int32)uriLength : -1,
                              (const ZibKx_Byte*)ZibKx_String_GetRawString(policyUri));
        }
        if (!ZibKx_IsBad(status)) {
            /* In mode None the certificate and thumbprint go out as null runs even when given. */
            status = secured ? WriteRun(b, ownCertificate != NULL ? ownCertificate->Length : -1,
                                        ownCertificate != NULL ? ownCertificate->Data : NULL)
                             : WriteRun(b, -1, NULL);
        }
        if (!ZibKx_IsBad(status)) {
            status = secured ? WriteRun(b, receiverThumbprint != NULL ? receiverThumbprint->Length : -1,
                                        receiverThumbprint != NULL ? receiverThumbprint->Data : NULL)
                             : WriteRun(b, -1, NULL);
        }
        /* These are the sequence number placeholder and the request id. HeaderLength is the
           position after them, so HeaderLength - 8 is where PrepareForSending puts the sequence
           number and where encryption starts. */
        if (!ZibKx_IsBad(status)) status = WriteU32(b, 0);
        if (!ZibKx_IsBad(status)) status = WriteU32(b, requestId);
        if (!ZibKx_IsBad(status)) {
            s->HeaderLength = b->Position;
            status = MaxBodyEnd(s, chunkSize, &s->MaxBodyEnd);
        }
    }
    if (ZibKx_IsBad(status)) {
        /* A header that does not fit the chunk cannot go out either. */
        SecureStream_Delete(&r);
        return status == ZibKx_BadEndOfStream ? ZibKx_BadEncodingLimitsExceeded : status;
    }
    *stream = r;
    return ZibKx_Good;
}

/* Pads, sizes, signs and encrypts the chunk in its buffer. */
static ZibKx_StatusCode PrepareForSending(ZibKx_SecureStream* s, const ZibKx_SecurityKeyset* keyset)
{
    ZibKx_Buffer* b = &s->Buffers[0];
    ZibKx_CryptoProvider* p = s->Provider;
    ZibKx_Boolean asymmetric = s->MessageType == ZibKx_SecureStream_MessageType_OpenSecureChannel;
    /* h is where the sequence header starts: 16 for symmetric chunks, HeaderLength - 8 for opening
       ones. Padding, size and encryption all count from it. */
    ZibKx_UInt32 h = s->HeaderLength - 8; /* the sequence header */
    ZibKx_StatusCode status;
    if (!asymmetric) {
        /* Symmetric chunks need the channel open. The token id is rewritten because Flush may have
           picked up a newer token than the one in the header. */
        if (!s->Channel->IsOpen(s->Channel)) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                        "ZibKx_SecureStream_PrepareForSending: SecureStream belongs to closed secure channel!\n");
            return ZibKx_BadSecureChannelClosed;
        }
        ZibKx_UInt32_PutWire(b->Data + 12, s->TokenId);
    }
    /* Each chunk takes the channel's sequence number when it is prepared, not when its header was
       written. */
    ZibKx_UInt32_PutWire(b->Data + h, s->Channel->GetSequenceNumber(s->Channel));
    b->Position = b->EndOfData;
    ZibKx_UInt32 length = b->EndOfData;
    if (s->SecurityMode == ZIBKX_SECURITYMODE_SIGNANDENCRYPT) {
        /* Padding makes the plaintext from h, plus the padding size byte and the signature, fill
           whole blocks. Example: length 1000, h 16, signature 32, block 16. Then 32+984+1 = 1017,
           remainder 9 and padding 7, so 8 bytes of value 7 go at 1000 and length becomes 1008. */
        ZibKx_UInt32 remainder = (s->SignatureSize + (length - h) + 1) % s->PlainBlock;
        ZibKx_UInt32 padding = remainder == 0 ? 0 : s->PlainBlock - remainder;
        if (length + padding + 1 + s->SignatureSize > b->Size) {
            return ZibKx_BadInternalError;
        }
        /* All padding+1 bytes hold the padding count, and the receiver reads the last of them. */
        memset(b->Data + length, (int)padding, padding + 1);
        length += padding + 1;
        b->EndOfData = b->Position = length;
        ZibKx_UInt32 plain = length - h + s->SignatureSize;
        /* The message size is the bytes before h plus the ciphertext. In the example, plain is
           1008-16+32 = 1024 and the size is 1024/16*16+16 = 1040. With blocks of 245 and 256 the
           size grows past the plaintext. */
        ZibKx_UInt32_PutWire(b->Data + 4, plain / s->PlainBlock * s->CipherBlock + h);
    } else if (s->SecurityMode == ZIBKX_SECURITYMODE_SIGN) {
        /* In mode Sign the size field counts the signature that follows the data. */
        ZibKx_UInt32_PutWire(b->Data + 4, length + s->SignatureSize);
    } else {
        ZibKx_UInt32_PutWire(b->Data + 4, length);
    }
    if (s->SecurityMode != ZIBKX_SECURITYMODE_NONE && s->SignatureSize > 0) {
        if (length + s->SignatureSize > b->Size) {
            return ZibKx_BadInternalError;
        }
        /* The signature is written straight after the data and covers [0, length), headers and
           size field included. */
        ZibKx_ByteString signature = {(ZibKx_Int32)s->SignatureSize, b->Data + length};
        status = asymmetric ? p->AsymmetricSign(p, length, b->Data, s->PrivateKey, &signature)
                            : p->SymmetricSign(p, b->Data, length, &keyset->SigningKey, &signature);
        if (ZibKx_IsBad(status)) {
            return status;
        }
        /* A signature of any other length would break the size field already written, so it fails
           the chunk. */
        if ((ZibKx_UInt32)signature.Length != s->SignatureSize) {
            return ZibKx_BadInternalError;
        }
        length += s->SignatureSize;
        b->EndOfData = b->Position = length;
    }
    if (s->SecurityMode == ZIBKX_SECURITYMODE_SIGNANDENCRYPT) {
        /* Everything from h to the end, the signature included, is encrypted into a temporary
           buffer and copied back in place. In the example, 1024 bytes give EndOfData 1040. */
        ZibKx_UInt32 plain = length - h;
        ZibKx_UInt32 cipher = plain / s->PlainBlock * s->CipherBlock;
        if (h + cipher > b->Size) {
            return ZibKx_BadInternalError;
        }
        ZibKx_Byte* out = (ZibKx_Byte*)ZibKx_Memory_Alloc(cipher);
        if (out == NULL) {
            return ZibKx_BadOutOfMemory;
        }
        ZibKx_UInt32 outLength = cipher;
        status = asymmetric ? p->AsymmetricEncrypt(p, b->Data + h, plain, &s->ReceiverPublicKey, out, &outLength)
                            : p->SymmetricEncrypt(p, b->Data + h, plain, &keyset->EncryptionKey,
                                                  keyset->InitializationVector.Key.Data, out, &outLength);
        /* The output must fill exactly the ciphertext length promised in the size field. */
        if (!ZibKx_IsBad(status) && outLength != cipher) {
            status = ZibKx_BadInternalError;
        }
        if (!ZibKx_IsBad(status)) {
            memcpy(b->Data + h, out, cipher);
            b->EndOfData = b->Position = h + cipher;
        }
        ZibKx_Memory_Free(out);
        return status;
    }
    return ZibKx_Good;
}

/* Hands the chunk to the transport stream and takes the buffer back. */
static ZibKx_StatusCode HandOver(ZibKx_SecureStream* s, ZibKx_Boolean last)
{
    ZibKx_Buffer* b = &s->Buffers[0];
    /* Attach moves the chunk into the transport without copying. A transport that cannot take
       buffers gets a copy through Write, and the stream keeps its buffer. */
    ZibKx_StatusCode status = ZibKx_Stream_AttachBuffer(s->Transport, b);
    if (status == ZibKx_BadNotSupported) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_SecureStream_Flush: Could not attach buffer, writing to transport stream.\n");
        status = ZibKx_Stream_Write(s->Transport, b->Data, b->EndOfData);
        return ZibKx_IsBad(status) ? status : ZibKx_Stream_Flush(s->Transport, last);
    }
    if (ZibKx_IsBad(status)) {
        return status;
    }
    /* The buffer is detached back even when the flush failed, so the stream keeps its allocation
       for the next chunk. */
    status = ZibKx_Stream_Flush(s->Transport, last);
    if (ZibKx_IsBad(status)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                    "ZibKx_SecureStream_Flush: Could not flush transport stream! Status 0x%0X!\n", status);
    }
    ZibKx_StatusCode back = ZibKx_Stream_DetachBuffer(s->Transport, b);
    if (ZibKx_IsBad(back)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR,
                    "ZibKx_SecureStream_Flush: Could not detach buffer back from transport stream! Status 0x%0X!\n",
                    back);
        /* A flush error takes priority over a detach error when both occur. */
        return ZibKx_IsBad(status) ? status : back;
    }
    return status;
}

static ZibKx_StatusCode SecureStream_Flush(ZibKx_Stream* stream, ZibKx_Boolean last)
{
    /* SECURE_STATE fails for input streams, whose Flush member is NULL. */
    ZibKx_SecureStream* s = SECURE_STATE(stream, Flush, SecureStream_Flush);
    if (s == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (s->Closed) {
        return ZibKx_BadInvalidState;
    }
    ZibKx_Buffer* b = &s->Buffers[0];
    /* An empty buffer, or one handed away by DetachBuffer, sends nothing and reports Good. */
    if (b->Data == NULL || b->EndOfData == 0) {
        return ZibKx_Good;
    }
    if (!last) {
        /* The intermediate kind byte is set before signing, so the signature covers it. */
        b->Data[3] = 'C';
    }
    ZibKx_Boolean asymmetric = s->MessageType == ZibKx_SecureStream_MessageType_OpenSecureChannel;
    /* A chunk in mode None reads no keys: the token's id is all it takes,
     * and that is read without the channel's lock. */
    ZibKx_Boolean keyed = !asymmetric && s->SecurityMode != ZIBKX_SECURITYMODE_NONE;
    ZibKx_SecurityKeyset* keyset = NULL;
    ZibKx_StatusCode status = ZibKx_Good;
    if (!asymmetric && !keyed) {
        s->TokenId = ZibKx_TcpSecureChannel_GetSendingTokenId(s->Channel);
    } else if (keyed) {
        ZibKx_CryptoProvider* provider = NULL;
        /* The keyset stays held until PrepareForSending has used it, and is released below
           whatever the outcome. */
        status = s->Channel->GetCurrentSecuritySet(s->Channel, &s->TokenId, NULL, &keyset, &provider);
        if (ZibKx_IsBad(status)) {
            return status;
        }
        /* The provider is replaced only when the channel returned one, so a NULL result keeps the
           old provider for later calls. */
        if (provider != NULL) {
            s->Provider = provider;
        }
        if (keyset == NULL || provider == NULL) {
            status = ZibKx_BadSecureChannelClosed;
        }
    }
    if (!ZibKx_IsBad(status)) {
        status = PrepareForSending(s, keyset);
    }
    if (keyed) {
        s->Channel->ReleaseSecurityKeyset(s->Channel, s->TokenId);
    }
    /* A channel with no transport connection fails the chunk with BadDisconnect after it has been
       prepared and before it is handed over. */
    if (!ZibKx_IsBad(status) && s->Channel->TransportConnection == NULL) {
        status = ZibKx_BadDisconnect;
    }
    if (!ZibKx_IsBad(status)) {
        status = HandOver(s, last);
    }
    /* Uncertain statuses count as failures too. FlushCount is not advanced, and the stream keeps
       its buffer. */
    if (ZibKx_IsNotGood(status)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "ZibKx_SecureStream_Flush: Flush %u failed with 0x%08X! %s\n",
                    s->FlushCount, status, last ? "(Last)" : "");
        return status;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_SecureStream_Flush: Flush number %u! %s\n", s->FlushCount,
                last ? "(Last)" : "");
    s->FlushCount++;
    /* After a chunk that is not the last, the header is rewritten for the next chunk and the
       position goes back to 24. After the last chunk, the buffer is emptied. */
    if (!last) {
        ZibKx_TestPoint_Reach(ZibKx_TestPoint_MessageChunkSent, s);
        status = b->Data == NULL ? ZibKx_BadInternalError : WriteSymmetricHeader(s);
    } else {
        ZibKx_Buffer_SetEmpty(b);
    }
    return status;
}

static ZibKx_StatusCode SecureStream_Write(ZibKx_Stream* stream, const ZibKx_Byte* data, ZibKx_UInt32 count)
{
    ZibKx_SecureStream* s = SECURE_STATE(stream, Write, SecureStream_Write);
    /* A NULL data pointer is accepted only for a count of 0. */
    if (s == NULL || (data == NULL && count > 0)) {
        return ZibKx_BadInvalidArgument;
    }
    if (s->Closed) {
        return ZibKx_BadInvalidState;
    }
    ZibKx_Buffer* b = &s->Buffers[0];
    while (count > 0) {
        /* Room runs up to MaxBodyEnd. Example: MaxBodyEnd 8159, position 8000 and count 500. 159
           bytes fill this chunk, Flush sends it, and the remaining 341 go after the new 24-byte
           header. */
        ZibKx_UInt32 room = s->MaxBodyEnd > b->Position ? s->MaxBodyEnd - b->Position : 0;
        if (room == 0) {
            /* An OpenSecureChannel message has to fit one chunk: nothing of
             * it has been sent yet. */
            if (s->MessageType == ZibKx_SecureStream_MessageType_OpenSecureChannel) {
                return ZibKx_BadEncodingLimitsExceeded;
            }
            /* A chunk that is not the last is sent and restarted here, so Write never makes a
               chunk larger than MaxBodyEnd allows. */
            ZibKx_StatusCode status = SecureStream_Flush(stream, false);
            if (ZibKx_IsBad(status)) {
                return status;
            }
            continue;
        }
        ZibKx_UInt32 n = count < room ? count : room;
        memcpy(b->Data + b->Position, data, n);
        b->Position += n;
        if (b->EndOfData < b->Position) {
            b->EndOfData = b->Position;
        }
        data += n;
        count -= n;
    }
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_SecureStream_MakeAbort(ZibKx_Stream* stream, ZibKx_StatusCode status, const ZibKx_String* reason)
{
    /* Only symmetric output streams can abort. Chunks flushed earlier stay sent, and the chunk
       being built is what becomes the abort. */
    ZibKx_SecureStream* s = StateOf(stream);
    if (s == NULL || stream->Type != ZibKx_StreamType_Output ||
        s->MessageType == ZibKx_SecureStream_MessageType_OpenSecureChannel || s->Buffers[0].Data == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (s->Closed) {
        return ZibKx_BadInvalidState;
    }
    s->MessageType = ZibKx_SecureStream_MessageType_Abort;
    ZibKx_Buffer* b = &s->Buffers[0];
    b->Data[3] = 'A';
    /* Any body already written to this chunk is dropped; the abort body starts right after the
       header. */
    b->EndOfData = b->Position = s->HeaderLength;
    ZibKx_StatusCode result = WriteU32(b, status);
    ZibKx_UInt32 reasonLength = reason != NULL ? ZibKx_String_StrLen(reason) : 0;
    if (!ZibKx_IsBad(result)) {
        /* The body is the status code followed by the reason. With no reason, the five bytes
           "Error" are sent instead. */
        result = reasonLength > 0
                     ? WriteRun(b, (ZibKx_Int32)reasonLength, (const ZibKx_Byte*)ZibKx_String_GetRawString(reason))
                     : WriteRun(b, 5, (const ZibKx_Byte*)"Error");
    }
    return result;
}

/* ------------------------------------------------------------------------ */
/* input                                                                    */
/* ------------------------------------------------------------------------ */

ZibKx_StatusCode ZibKx_SecureStream_CreateInput(ZibKx_CryptoProvider* provider, ZibKx_UInt32 securityMode,
                                                ZibKx_UInt32 maxChunkCount, ZibKx_Stream** stream)
{
    if (stream != NULL) {
        *stream = NULL;
    }
    /* securityMode is not checked here. SymmetricSizes checks only the provider's ids, and an
       unknown mode fails later in Unsecure. */
    if (provider == NULL || stream == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_Stream* r = NULL;
    ZibKx_SecureStream* s = NULL;
    /* Four chunks fit the block inline; AppendInput doubles the lists beyond that. */
    ZibKx_StatusCode status = NewStream(ZibKx_StreamType_Input, 4, &r, &s);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    s->Provider = provider;
    s->SecurityMode = securityMode;
    /* MaxChunks 0 lets AppendInput take any number of chunks. */
    s->MaxChunks = maxChunkCount;
    s->MessageType = ZibKx_SecureStream_MessageType_Message;
    status = SymmetricSizes(s);
    if (ZibKx_IsBad(status)) {
        SecureStream_Delete(&r);
        return status;
    }
    *stream = r;
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_SecureStream_ReuseInput(ZibKx_Stream* stream, ZibKx_CryptoProvider* provider,
                                               ZibKx_UInt32 securityMode, ZibKx_UInt32 maxChunkCount)
{
    ZibKx_SecureStream* s = StateOf(stream);
    /* Only uncharged Message or Abort input streams can be reused, so opening input streams and
       streams still counted in a budget are refused. */
    if (s == NULL || provider == NULL || stream->Type != ZibKx_StreamType_Input || s->Budget != NULL ||
        (s->MessageType != ZibKx_SecureStream_MessageType_Message &&
         s->MessageType != ZibKx_SecureStream_MessageType_Abort)) {
        return ZibKx_BadInvalidArgument;
    }
    /* Chunks are cleared up to the count only. The lists keep their capacity, inline or allocated,
       for the next message. */
    for (ZibKx_UInt32 i = 0; i < s->BufferCount; ++i) {
        ZibKx_Buffer_Clear(&s->Buffers[i]);
    }
    s->BufferCount = 0;
    s->CurrentIndex = 0;
    s->Position = 0;
    s->RequestId = 0;
    s->SecureChannelId = 0;
    s->Closed = false;
    s->LastSequenceNumber = 0;
    s->Provider = provider;
    s->SecurityMode = securityMode;
    s->MaxChunks = maxChunkCount;
    s->MessageType = ZibKx_SecureStream_MessageType_Message;
    return SymmetricSizes(s);
}

ZibKx_StatusCode ZibKx_SecureStream_CreateAsymmetricInput(ZibKx_CryptoProvider* provider, ZibKx_UInt32 securityMode,
                                                          const ZibKx_ByteString* ownCertificate,
                                                          const ZibKx_Key* ownPrivateKey,
                                                          const ZibKx_ByteString* senderCertificate,
                                                          const ZibKx_ByteString* receiverThumbprint,
                                                          ZibKx_UInt32 maxChunkCount, ZibKx_Stream** stream)
{
    if (stream != NULL) {
        *stream = NULL;
    }
    /* As for output, a secured mode needs the receiver's private key for decryption. */
    if (provider == NULL || stream == NULL || (securityMode != ZIBKX_SECURITYMODE_NONE && ownPrivateKey == NULL)) {
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_Stream* r = NULL;
    ZibKx_SecureStream* s = NULL;
    /* A capacity of 1 still gets the inline lists of four. */
    ZibKx_StatusCode status = NewStream(ZibKx_StreamType_Input, 1, &r, &s);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    s->Provider = provider;
    s->SecurityMode = securityMode;
    s->MaxChunks = maxChunkCount;
    s->PrivateKey = ownPrivateKey;
    s->MessageType = ZibKx_SecureStream_MessageType_OpenSecureChannel;
    /* The certificates and thumbprint are copied into the stream, and CheckThumbprint later reads
       the copies. */
    status = ZibKx_ByteString_Copy(senderCertificate, &s->SenderCertificate);
    if (!ZibKx_IsBad(status)) status = ZibKx_ByteString_Copy(ownCertificate, &s->OwnCertificate);
    if (!ZibKx_IsBad(status)) status = ZibKx_ByteString_Copy(receiverThumbprint, &s->ReceiverThumbprint);
    if (!ZibKx_IsBad(status)) {
        /* The roles mirror the sender's: the own certificate is the one the peer encrypted to, and
           the sender's certificate checks the signature. */
        status = AsymmetricSizes(s, ownCertificate, &s->ReceiverPublicKey, senderCertificate, &s->SenderPublicKey);
    }
    if (ZibKx_IsBad(status)) {
        SecureStream_Delete(&r);
        return status;
    }
    *stream = r;
    return ZibKx_Good;
}

/* Takes the transport's chunk; a stream that cannot hand its buffer over is
 * copied through Read. */
static ZibKx_StatusCode TakeChunk(ZibKx_Stream* transport, ZibKx_Buffer* chunk)
{
    memset(chunk, 0, sizeof(*chunk));
    /* A Good detach hands the transport's buffer, and its ownership, to the chunk. */
    ZibKx_StatusCode status = ZibKx_Stream_DetachBuffer(transport, chunk);
    if (status != ZibKx_BadNotSupported) {
        ZibKx_TcpStream* tcp = ZibKx_TcpStream_GetState(transport);
        /* A chunk is copied out only if it holds at most 8192 bytes, does not fill its buffer and
           the TCP stream reports KeepsBuffer. */
        if (status == ZibKx_Good && chunk->EndOfData <= SECURE_COPIED_CHUNK && chunk->EndOfData < chunk->Size &&
            tcp != NULL && tcp->KeepsBuffer) {
            /* A small chunk is copied out: the TCP stream keeps its whole
             * block for the next chunk, which costs less than a block a
             * chunk. */
            ZibKx_Buffer copy;
            status = NewChunk(&copy, chunk->EndOfData);
            if (ZibKx_IsBad(status)) {
                ZibKx_Buffer_Clear(chunk);
                return status;
            }
            memcpy(copy.Data, chunk->Data, chunk->EndOfData);
            copy.EndOfData = chunk->EndOfData;
            copy.Position = chunk->Position;
            /* The original block goes back to the TCP stream, and the chunk becomes the small
               copy. */
            if (ZibKx_IsBad(ZibKx_TcpStream_ReturnBuffer(transport, chunk))) {
                ZibKx_Buffer_Clear(&copy);
            } else {
                *chunk = copy;
            }
        }
        return status;
    }
    /* A transport that cannot detach is read in full from position 0, 4096 bytes at a time, into a
       chunk of its chunk size. Its position is then restored. */
    ZibKx_UInt32 size = 0, position = 0;
    status = ZibKx_Stream_GetChunkSize(transport, &size);
    if (!ZibKx_IsBad(status)) status = ZibKx_Stream_GetPosition(transport, &position);
    if (!ZibKx_IsBad(status)) status = ZibKx_Stream_SetPosition(transport, 0);
    if (!ZibKx_IsBad(status)) status = NewChunk(chunk, size);
    while (!ZibKx_IsBad(status)) {
        ZibKx_UInt32 step = size - chunk->EndOfData < 4096u ? size - chunk->EndOfData : 4096u;
        if (step == 0) {
            break;
        }
        ZibKx_UInt32 count = step;
        status = ZibKx_Stream_Read(transport, chunk->Data + chunk->EndOfData, &count);
        chunk->EndOfData += count;
        /* End of stream or a zero-byte read ends the copy successfully with what was read. */
        if (status == ZibKx_BadEndOfStream || count == 0) {
            status = ZibKx_Good;
            break;
        }
    }
    if (!ZibKx_IsBad(status)) {
        ZibKx_Stream_SetPosition(transport, position);
        /* The chunk's Position takes the transport's old position, so headers already read are
           skipped. A position past the data fails with BadSecurityChecksFailed. */
        status = position <= chunk->EndOfData ? ZibKx_Good : ZibKx_BadSecurityChecksFailed;
        chunk->Position = position;
    }
    if (ZibKx_IsBad(status)) {
        ZibKx_Buffer_Clear(chunk);
    }
    return status;
}

static ZibKx_StatusCode CheckThumbprint(ZibKx_SecureStream* s)
{
    ZibKx_CryptoProvider* p = s->Provider;
    /* The provider writes the thumbprint into this 64-byte buffer and sets its length. */
    ZibKx_Byte own[64];
    ZibKx_ByteString thumbprint = {(ZibKx_Int32)sizeof(own), own};
    ZibKx_StatusCode status = p->GetCertificateThumbprint != NULL
                                  ? p->GetCertificateThumbprint(p, &s->OwnCertificate, &thumbprint)
                                  : ZibKx_BadNotSupported;
    /* Any provider failure, or an empty thumbprint, is reported as plain Bad. */
    if (ZibKx_IsBad(status) || thumbprint.Length <= 0) {
        return ZibKx_Bad;
    }
    /* A thumbprint of any other length is another certificate's. */
    if (ZibKx_ByteString_Compare(&s->ReceiverThumbprint, &thumbprint) != 0) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO,
                    "ZibKx_SecureStream_AppendInput: Receiver certificate thumbprints do not match!\n");
        return ZibKx_BadCertificateRevoked;
    }
    return ZibKx_Good;
}

/* Verifies the signature at the end of [0, *end) and drops it. */
static ZibKx_StatusCode VerifyAndStrip(ZibKx_SecureStream* s, ZibKx_Buffer* b, ZibKx_UInt32 start,
                                       const ZibKx_SecurityKeyset* keyset, ZibKx_UInt32* end)
{
    ZibKx_CryptoProvider* p = s->Provider;
    /* The region must hold the signature plus the 8-byte sequence header. This also keeps
       Unsecure's later padding check from wrapping. */
    if (*end - start < s->SignatureSize + 8) {
        return ZibKx_BadSecurityChecksFailed;
    }
    if (s->SignatureSize == 0) {
        return ZibKx_Good;
    }
    /* The signature is the last SignatureSize bytes and covers [0, signed_), chunk headers
       included, as PrepareForSending signed it. */
    ZibKx_UInt32 signed_ = *end - s->SignatureSize;
    ZibKx_ByteString signature = {(ZibKx_Int32)s->SignatureSize, b->Data + signed_};
    ZibKx_StatusCode status = s->MessageType == ZibKx_SecureStream_MessageType_OpenSecureChannel
                                  ? p->AsymmetricVerify(p, signed_, b->Data, &s->SenderPublicKey, &signature)
                                  : p->SymmetricVerify(p, b->Data, signed_, &keyset->SigningKey, &signature);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    *end = signed_;
    return ZibKx_Good;
}

/* Decrypts [start, *end) in place; *end becomes the end of the plaintext. */
static ZibKx_StatusCode Decrypt(ZibKx_SecureStream* s, ZibKx_Buffer* b, ZibKx_UInt32 start,
                                const ZibKx_SecurityKeyset* keyset, ZibKx_UInt32* end)
{
    ZibKx_CryptoProvider* p = s->Provider;
    ZibKx_UInt32 length = *end - start;
    /* An empty region, or one that is not whole cipher blocks, is refused before any decryption. */
    if (length == 0 || length % s->CipherBlock != 0) {
        return ZibKx_BadSecurityChecksFailed;
    }
    ZibKx_Byte* out = (ZibKx_Byte*)ZibKx_Memory_Alloc(length);
    if (out == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    ZibKx_UInt32 outLength = length;
    ZibKx_StatusCode status =
        s->MessageType == ZibKx_SecureStream_MessageType_OpenSecureChannel
            ? p->AsymmetricDecrypt(p, b->Data + start, length, s->PrivateKey, out, &outLength)
            : (keyset == NULL ? ZibKx_BadInvalidArgument
                              : p->SymmetricDecrypt(p, b->Data + start, length, &keyset->EncryptionKey,
                                                    keyset->InitializationVector.Key.Data, out, &outLength));
    /* The plaintext may be shorter than the ciphertext, never longer, so the copy back stays
       inside the region. */
    if (!ZibKx_IsBad(status) && outLength > length) {
        status = ZibKx_BadSecurityChecksFailed;
    }
    if (ZibKx_IsBad(status)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "SecureStream->DecryptInputBuffer: Could not decrypt message!\n");
    } else {
        memcpy(b->Data + start, out, outLength);
        *end = start + outLength;
    }
    ZibKx_Memory_Free(out);
    return status;
}

static ZibKx_StatusCode Unsecure(ZibKx_SecureStream* s, ZibKx_Buffer* b, const ZibKx_SecurityKeyset* keyset)
{
    /* start is the chunk's position after the security headers, which is where the sequence header
       begins. That is the same offset h from which the sender encrypted. */
    ZibKx_UInt32 start = b->Position;
    ZibKx_UInt32 end = b->EndOfData;
    ZibKx_StatusCode status = ZibKx_Good;
    switch (s->SecurityMode) {
    case ZIBKX_SECURITYMODE_NONE: break;
    case ZIBKX_SECURITYMODE_SIGN: status = VerifyAndStrip(s, b, start, keyset, &end); break;
    case ZIBKX_SECURITYMODE_SIGNANDENCRYPT: {
        if (s->MessageType == ZibKx_SecureStream_MessageType_OpenSecureChannel) {
            /* The thumbprint is checked only for opening messages in SignAndEncrypt, before any
               decryption. */
            status = CheckThumbprint(s);
        }
        /* The steps reverse the sending order: decrypt, then verify and drop the signature, then
           drop the padding. */
        if (!ZibKx_IsBad(status)) status = Decrypt(s, b, start, keyset, &end);
        if (!ZibKx_IsBad(status)) status = VerifyAndStrip(s, b, start, keyset, &end);
        if (!ZibKx_IsBad(status)) {
            /* The last byte is the padding count. With start 16, end 1008 after the signature and
               a last byte of 7, the check 8 <= 984 passes and end becomes 1000. */
            ZibKx_UInt32 padding = b->Data[end - 1];
            /* The padding and its size byte must leave the sequence header. */
            if ((ZibKx_UInt64)padding + 1 > end - start - 8) {
                status = ZibKx_BadSecurityChecksFailed;
            } else {
                end -= padding + 1;
            }
        }
        break;
    }
    default:
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                    "ZibKx_SecureStream_AppendInput: Invalid message security mode requested!\n");
        return ZibKx_BadInvalidArgument;
    }
    if (ZibKx_IsBad(status)) {
        return status;
    }
    /* Whatever the mode, at least the 8-byte sequence header must remain before the body. */
    if (end - start < 8) {
        return ZibKx_BadSecurityChecksFailed;
    }
    b->EndOfData = end;
    return ZibKx_Good;
}

/* An abort body: Error and a Reason inside the chunk. */
static ZibKx_Boolean AbortBodyFits(const ZibKx_Buffer* b, ZibKx_UInt32 body)
{
    /* An abort body needs 8 bytes for the error and the reason length. A reason length of -1 means
       null; any other length must fit what follows: with 20 bytes after body, 12 fits and 13 does
       not. */
    if (b->EndOfData - body < 8) {
        return false;
    }
    ZibKx_Int32 length = (ZibKx_Int32)GetU32(b->Data + body + 4);
    return length >= -1 && (length < 0 || (ZibKx_UInt32)length <= b->EndOfData - body - 8);
}

ZibKx_StatusCode ZibKx_SecureStream_AppendInput(ZibKx_Stream* transport, ZibKx_Stream* stream,
                                                const ZibKx_SecurityKeyset* keyset, ZibKx_CryptoProvider* provider,
                                                ZibKx_UInt32* sequenceNumber)
{
    ZibKx_SecureStream* s = StateOf(stream);
    if (s == NULL || transport == NULL || stream->Type != ZibKx_StreamType_Input) {
        return ZibKx_BadInvalidArgument;
    }
    if (s->Closed) {
        return ZibKx_BadInvalidState;
    }
    /* A provider passed here replaces the stream's one for this and later chunks. */
    if (provider != NULL) {
        s->Provider = provider;
    }
    ZibKx_Buffer chunk;
    ZibKx_StatusCode status = TakeChunk(transport, &chunk);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    /* The chunk is taken before the count check, so even a refused chunk is released. */
    if (s->MaxChunks != 0 && s->BufferCount >= s->MaxChunks) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                    "ZibKx_SecureStream_AppendInput: %u max chunks per message exceeded! Close connection!\n",
                    s->MaxChunks);
        ZibKx_Buffer_Clear(&chunk);
        return ZibKx_BadEncodingLimitsExceeded;
    }
    /* The headers read so far must lie inside the chunk, with room for the
     * sequence header behind them. */
    if (chunk.Data == NULL || chunk.Position < ZIBKX_TCP_HEADER_SIZE || chunk.Position > chunk.EndOfData ||
        chunk.EndOfData - chunk.Position < 8) {
        ZibKx_Buffer_Clear(&chunk);
        return ZibKx_BadSecurityChecksFailed;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                "ZibKx_SecureStream_AppendInput: Appending buffer at index %u with data 0x%p!\n", s->BufferCount,
                (void*)chunk.Data);
    /* After Unsecure, EndOfData ends at the body, with padding and signature removed. */
    status = Unsecure(s, &chunk, keyset);
    if (ZibKx_IsBad(status)) {
        ZibKx_Buffer_Clear(&chunk);
        return status;
    }
    /* The sequence number and request id sit at the chunk's position, and the body follows 8 bytes
       later. */
    ZibKx_UInt32 sn = GetU32(chunk.Data + chunk.Position);
    ZibKx_UInt32 rid = GetU32(chunk.Data + chunk.Position + 4);
    ZibKx_UInt32 body = chunk.Position + 8;
    /* An abort chunk's fields are checked now, so ReadAbort can rely on them without touching the
       wire. */
    if (chunk.Data[3] == 'A' && !AbortBodyFits(&chunk, body)) {
        ZibKx_Buffer_Clear(&chunk);
        return ZibKx_BadSecurityChecksFailed;
    }
    /* Every chunk after the first must carry the first chunk's request id. */
    if (s->BufferCount > 0 && rid != s->RequestId) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR,
                    "ZibKx_SecureStream_AppendInput: Streams RID %u does not match received one: %u\n", s->RequestId,
                    rid);
        ZibKx_Buffer_Clear(&chunk);
        return ZibKx_BadRequestHeaderInvalid;
    }
    if (s->BufferCount == s->BufferCapacity) {
        /* The lists double when full: 4, 8, 16 and so on. */
        ZibKx_UInt32 capacity = s->BufferCapacity * 2;
        ZibKx_Buffer* buffers = NULL;
        ZibKx_UInt32* starts = NULL;
        if (ChunksInline(s)) {
            /* Out of the block: the lists move to allocations of their own. */
            buffers = (ZibKx_Buffer*)ZibKx_Memory_Alloc(capacity * (ZibKx_UInt32)sizeof(ZibKx_Buffer));
            starts = (ZibKx_UInt32*)ZibKx_Memory_Alloc(capacity * (ZibKx_UInt32)sizeof(ZibKx_UInt32));
            if (buffers == NULL || starts == NULL) {
                ZibKx_Memory_Free(buffers);
                ZibKx_Memory_Free(starts);
                ZibKx_Buffer_Clear(&chunk);
                return ZibKx_BadOutOfMemory;
            }
            /* The old entries are copied across. The inline arrays stay in the block unused, and
               Delete does not free them. */
            memcpy(buffers, s->Buffers, s->BufferCapacity * sizeof(ZibKx_Buffer));
            memcpy(starts, s->BodyStarts, s->BufferCapacity * sizeof(ZibKx_UInt32));
            s->Buffers = buffers;
            s->BodyStarts = starts;
        } else {
            /* If the second reallocation fails, Buffers may already be larger while BufferCapacity
               keeps its old value, which still describes valid slots. */
            buffers = (ZibKx_Buffer*)ZibKx_Memory_ReAlloc(s->Buffers, capacity * (ZibKx_UInt32)sizeof(ZibKx_Buffer));
            if (buffers != NULL) {
                s->Buffers = buffers;
            }
            if (buffers != NULL) {
                starts =
                    (ZibKx_UInt32*)ZibKx_Memory_ReAlloc(s->BodyStarts, capacity * (ZibKx_UInt32)sizeof(ZibKx_UInt32));
            }
            if (starts == NULL) {
                ZibKx_Buffer_Clear(&chunk);
                return ZibKx_BadOutOfMemory;
            }
            s->BodyStarts = starts;
        }
        /* The new half is zeroed, so Delete's clear over the whole capacity meets only empty
           buffers there. */
        memset(s->Buffers + s->BufferCapacity, 0, s->BufferCapacity * sizeof(ZibKx_Buffer));
        s->BufferCapacity = capacity;
    }
    if (s->BufferCount == 0) {
        s->RequestId = rid;
    }
    /* Position moves to the body so Read starts there, and BodyStarts keeps the offset for Rewind
       and SetPosition. */
    chunk.Position = body;
    s->BodyStarts[s->BufferCount] = body;
    s->Buffers[s->BufferCount] = chunk;
    /* CurrentIndex points at the chunk just appended; Rewind sets it back to the first. */
    s->CurrentIndex = s->BufferCount;
    s->BufferCount++;
    /* Any chunk marked 'A' turns the whole stream into an abort. */
    if (chunk.Data[3] == 'A') {
        s->MessageType = ZibKx_SecureStream_MessageType_Abort;
    }
    s->LastSequenceNumber = sn;
    if (sequenceNumber != NULL) {
        *sequenceNumber = sn;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_SecureStream_AppendInput: appended chunk with SN %u, RID %u\n", sn,
                rid);
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_SecureStream_Rewind(ZibKx_Stream* stream)
{
    ZibKx_SecureStream* s = StateOf(stream);
    if (s == NULL || stream->Type != ZibKx_StreamType_Input) {
        return ZibKx_BadInvalidArgument;
    }
    for (ZibKx_UInt32 i = 0; i < s->BufferCount; ++i) {
        /* Each chunk's position returns to its body start, discarding whatever was read. */
        s->Buffers[i].Position = s->BodyStarts[i];
    }
    s->CurrentIndex = 0;
    s->Position = 0;
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_SecureStream_ReadAbort(ZibKx_Stream* stream, ZibKx_StatusCode* error, ZibKx_String* reason)
{
    ZibKx_SecureStream* s = StateOf(stream);
    /* Only the last chunk is examined, whatever MessageType says. */
    if (s == NULL || error == NULL || s->BufferCount == 0) {
        return ZibKx_BadInvalidArgument;
    }
    /* The abort chunk is the last one; its body fit when it was appended. */
    const ZibKx_Buffer* b = &s->Buffers[s->BufferCount - 1];
    ZibKx_UInt32 body = s->BodyStarts[s->BufferCount - 1];
    if (b->Data[3] != 'A' || !AbortBodyFits(b, body)) {
        return ZibKx_BadSecurityChecksFailed;
    }
    *error = GetU32(b->Data + body);
    if (reason != NULL) {
        ZibKx_String_Initialize(reason);
        /* A reason length of 0 or -1 leaves the reason empty and still returns Good. */
        ZibKx_Int32 length = (ZibKx_Int32)GetU32(b->Data + body + 4);
        if (length > 0) {
            /* One extra byte holds the terminator, and the string takes ownership of the text. */
            ZibKx_CharA* text = (ZibKx_CharA*)ZibKx_Memory_Alloc((ZibKx_UInt32)length + 1);
            if (text == NULL) {
                return ZibKx_BadOutOfMemory;
            }
            memcpy(text, b->Data + body + 8, (size_t)length);
            text[length] = 0;
            ZibKx_String_AttachWithOwnership(reason, text);
        }
    }
    return ZibKx_Good;
}

static ZibKx_StatusCode SecureStream_Read(ZibKx_Stream* stream, ZibKx_Byte* data, ZibKx_UInt32* count)
{
    ZibKx_SecureStream* s = SECURE_STATE(stream, Read, SecureStream_Read);
    if (s == NULL || count == NULL || (data == NULL && *count > 0)) {
        return ZibKx_BadInvalidArgument;
    }
    if (s->Closed) {
        return ZibKx_BadInvalidState;
    }
    ZibKx_UInt32 wanted = *count, done = 0;
    while (done < wanted) {
        /* Reading stops once the chunk list is exhausted. */
        if (s->CurrentIndex >= s->BufferCount) {
            break;
        }
        ZibKx_Buffer* b = &s->Buffers[s->CurrentIndex];
        ZibKx_UInt32 available = b->EndOfData - b->Position;
        ZibKx_UInt32 n = wanted - done < available ? wanted - done : available;
        memcpy(data + done, b->Data + b->Position, n);
        b->Position += n;
        done += n;
        /* Reading moves to the next chunk only when more bytes are wanted. At the last chunk it
           stops with a partial count. Example: 10 and 20 body bytes left, 25 wanted: 10 come from
           the first chunk and 15 from the second, and the second stays current. */
        if (done < wanted) {
            if (s->CurrentIndex + 1 >= s->BufferCount) {
                break;
            }
            s->CurrentIndex++;
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_SecureStream_Read: Buffer skip to index %u of %u!\n",
                        s->CurrentIndex, s->BufferCount);
        }
    }
    *count = done;
    /* Position counts body bytes read across all chunks, headers excluded. */
    s->Position += done;
    /* A short read still reports its partial count through *count. */
    return done < wanted ? ZibKx_BadEndOfStream : ZibKx_Good;
}

/* ------------------------------------------------------------------------ */
/* shared members                                                           */
/* ------------------------------------------------------------------------ */

static ZibKx_StatusCode SecureStream_GetPosition(ZibKx_Stream* stream, ZibKx_UInt32* position)
{
    ZibKx_SecureStream* s = SECURE_STATE(stream, GetPosition, SecureStream_GetPosition);
    if (s == NULL || position == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (s->Closed) {
        return ZibKx_BadInvalidState;
    }
    *position = stream->Type == ZibKx_StreamType_Input ? s->Position : s->Buffers[0].Position;
    return ZibKx_Good;
}

static ZibKx_StatusCode SecureStream_SetPosition(ZibKx_Stream* stream, ZibKx_UInt32 position)
{
    ZibKx_SecureStream* s = SECURE_STATE(stream, SetPosition, SecureStream_SetPosition);
    if (s == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (s->Closed) {
        return ZibKx_BadInvalidState;
    }
    if (stream->Type == ZibKx_StreamType_Output) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR, "ZibKx_SecureStream_SetPosition: Owner tried to seek in output stream!\n");
        return ZibKx_BadInvalidState;
    }
    /* Moving forward walks the chunks exactly as Read does, without copying. */
    if (position >= s->Position) {
        /* Forward: the walk of Read without copying. */
        ZibKx_UInt32 left = position - s->Position;
        while (left > 0 && s->CurrentIndex < s->BufferCount) {
            ZibKx_Buffer* b = &s->Buffers[s->CurrentIndex];
            ZibKx_UInt32 available = b->EndOfData - b->Position;
            ZibKx_UInt32 n = left < available ? left : available;
            b->Position += n;
            s->Position += n;
            left -= n;
            if (left > 0) {
                if (s->CurrentIndex + 1 >= s->BufferCount) {
                    break;
                }
                s->CurrentIndex++;
            }
        }
        /* Asking for ZIBKX_STREAM_END_OF_DATA lands on the last byte and counts as success even
           though bytes were left to skip. */
        return left == 0 || position == ZIBKX_STREAM_END_OF_DATA ? ZibKx_Good : ZibKx_BadEndOfStream;
    }
    /* Moving backward works only while the first chunk is still current. The position is then
       relative to that chunk's body start. */
    if (s->CurrentIndex != 0 || s->BufferCount == 0) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR,
                    "ZibKx_SecureStream_SetPosition: Owner tried to seek backward! Not supported!\n");
        return ZibKx_BadInvalidArgument;
    }
    s->Buffers[0].Position = s->BodyStarts[0] + position;
    s->Position = position;
    return ZibKx_Good;
}

static ZibKx_StatusCode SecureStream_GetChunkSize(ZibKx_Stream* stream, ZibKx_UInt32* size)
{
    ZibKx_SecureStream* s = SECURE_STATE(stream, GetChunkSize, SecureStream_GetChunkSize);
    if (s == NULL || size == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* For output, this returns the body room left in the current chunk. For input, it returns the
       first chunk's buffer size, or 0 when no chunk is held. */
    if (stream->Type == ZibKx_StreamType_Output) {
        ZibKx_UInt32 at = s->Buffers[0].Position;
        *size = s->MaxBodyEnd > at ? s->MaxBodyEnd - at : 0;
    } else {
        *size = s->BufferCount > 0 ? s->Buffers[0].Size : 0;
    }
    return ZibKx_Good;
}

static ZibKx_StatusCode SecureStream_DetachBuffer(ZibKx_Stream* stream, ZibKx_Buffer* buffer)
{
    ZibKx_SecureStream* s = SECURE_STATE(stream, DetachBuffer, SecureStream_DetachBuffer);
    if (s == NULL || buffer == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *buffer = s->Buffers[0];
    /* Slot 0's buffer and its ownership go to the caller, and every other chunk is released. */
    memset(&s->Buffers[0], 0, sizeof(ZibKx_Buffer));
    for (ZibKx_UInt32 i = 1; i < s->BufferCount; ++i) {
        ZibKx_Buffer_Clear(&s->Buffers[i]);
    }
    /* An input stream ends up empty. An output stream keeps a count of 1 with an empty slot, so
       Flush sends nothing until AttachBuffer refills it. */
    if (stream->Type == ZibKx_StreamType_Input) {
        s->BufferCount = 0;
        s->CurrentIndex = 0;
    }
    return ZibKx_Good;
}

static ZibKx_StatusCode SecureStream_AttachBuffer(ZibKx_Stream* stream, ZibKx_Buffer* buffer)
{
    ZibKx_SecureStream* s = SECURE_STATE(stream, AttachBuffer, SecureStream_AttachBuffer);
    if (s == NULL || buffer == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (stream->Type == ZibKx_StreamType_Input) {
        return ZibKx_BadNotSupported;
    }
    /* The current chunk is released and replaced. The caller's buffer is zeroed, so ownership
       passes to the stream. */
    ZibKx_Buffer_Clear(&s->Buffers[0]);
    s->Buffers[0] = *buffer;
    memset(buffer, 0, sizeof(*buffer));
    return ZibKx_Good;
}

static ZibKx_StatusCode SecureStream_Close(ZibKx_Stream* stream)
{
    ZibKx_SecureStream* s = SECURE_STATE(stream, Close, SecureStream_Close);
    if (s == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (s->Closed) {
        return ZibKx_BadInvalidState;
    }
    ZibKx_StatusCode status = ZibKx_Good;
    if (stream->Type == ZibKx_StreamType_Output) {
        /* An output stream sends its last chunk. Closed is set even if that flush fails, so a
           second Close fails with BadInvalidState. */
        status = SecureStream_Flush(stream, true);
    }
    s->Closed = true;
    return status;
}

/* ------------------------------------------------------------------------ */
/* headers read by the connections                                          */
/* ------------------------------------------------------------------------ */

ZibKx_StatusCode ZibKx_SecureStream_CheckInputHeaderType(ZibKx_Stream* transport, ZibKx_UInt32* kind)
{
    if (transport == NULL || kind == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_Byte header[ZIBKX_TCP_HEADER_SIZE];
    ZibKx_UInt32 count = sizeof(header);
    /* This reads the TCP header from the transport, leaving it positioned for the header readers
       below. */
    ZibKx_StatusCode status = ZibKx_Stream_Read(transport, header, &count);
    if (ZibKx_IsBad(status) || count != sizeof(header)) {
        return ZibKx_IsBad(status) ? status : ZibKx_BadDecodingError;
    }
    /* Only the first three letters decide the kind, and the fourth byte is not examined here. */
    if (memcmp(header, "MSG", 3) == 0) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "SecureStream - CheckInputHeaderType - Common Service\n");
        *kind = ZIBKX_SECURESTREAM_KIND_MESSAGE;
    } else if (memcmp(header, "OPN", 3) == 0) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "SecureStream - CheckInputHeaderType - OpenSecureChannel Service\n");
        *kind = ZIBKX_SECURESTREAM_KIND_OPEN;
    } else if (memcmp(header, "CLO", 3) == 0) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "SecureStream - CheckInputHeaderType - CloseSecureChannel Service\n");
        *kind = ZIBKX_SECURESTREAM_KIND_CLOSE;
    } else {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "SecureStream - CheckInputHeaderType - Unknown Service\n");
        return ZibKx_Bad;
    }
    return ZibKx_Good;
}

static ZibKx_StatusCode ReadU32(ZibKx_Stream* transport, ZibKx_UInt32* value)
{
    ZibKx_Byte bytes[4];
    ZibKx_UInt32 count = 4;
    ZibKx_StatusCode status = ZibKx_Stream_Read(transport, bytes, &count);
    /* A short read is reported as BadSecurityChecksFailed, whatever the transport returned. */
    if (ZibKx_IsBad(status) || count != 4) {
        return ZibKx_BadSecurityChecksFailed;
    }
    *value = GetU32(bytes);
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_SecureStream_ReadSymmetricHeader(ZibKx_Stream* transport, ZibKx_UInt32* channelId,
                                                        ZibKx_UInt32* tokenId)
{
    if (transport == NULL || channelId == NULL || tokenId == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* The channel id and token id are read in wire order. The transport's position afterwards is
       where AppendInput finds the sequence header. */
    ZibKx_StatusCode status = ReadU32(transport, channelId);
    return ZibKx_IsBad(status) ? status : ReadU32(transport, tokenId);
}

ZibKx_StatusCode ZibKx_SecureStream_ReadAsymmetricHeader(ZibKx_Stream* transport, ZibKx_UInt32* channelId,
                                                         ZibKx_String* policyUri, ZibKx_ByteString* senderCertificate,
                                                         ZibKx_ByteString* receiverThumbprint)
{
    if (transport == NULL || channelId == NULL || policyUri == NULL || senderCertificate == NULL ||
        receiverThumbprint == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* The outputs are initialized first, so clearing them after a failure part-way through is
       valid. */
    ZibKx_String_Initialize(policyUri);
    ZibKx_ByteString_Initialize(senderCertificate);
    ZibKx_ByteString_Initialize(receiverThumbprint);
    ZibKx_StatusCode status = ReadU32(transport, channelId);
    if (!ZibKx_IsBad(status)) {
        /* The policy URI, certificate and thumbprint are decoded in wire order, each within its
           size limit. The first failure stops the rest. */
        status = ZibKx_String_BinaryDecode(policyUri, ZIBKX_SECURESTREAM_MAX_POLICY_URI, transport);
    }
    if (!ZibKx_IsBad(status)) {
        status = ZibKx_ByteString_BinaryDecode(senderCertificate, ZIBKX_SECURESTREAM_MAX_CERTIFICATE, transport);
    }
    if (!ZibKx_IsBad(status)) {
        status = ZibKx_ByteString_BinaryDecode(receiverThumbprint, ZIBKX_SECURESTREAM_MAX_CERTIFICATE, transport);
    }
    if (ZibKx_IsBad(status)) {
        ZibKx_String_Clear(policyUri);
        ZibKx_ByteString_Clear(senderCertificate);
        ZibKx_ByteString_Clear(receiverThumbprint);
    }
    return status;
}
