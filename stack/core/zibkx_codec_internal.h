/*
 * zibkx_codec_internal.h - what the binary encoder and decoder share: the
 * state records and the conversion of integers into wire order.
 */
#ifndef ZIBKX_CODEC_INTERNAL_H
#define ZIBKX_CODEC_INTERNAL_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "zibkx_encoder.h"
#include "zibkx_platform.h"
#include "zibkx_transport.h"

#if !defined(__BYTE_ORDER__) || (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__ && __BYTE_ORDER__ != __ORDER_BIG_ENDIAN__)
#error "unknown byte order"
#endif
#define ZIBKX_HOST_LITTLE_ENDIAN (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)

/* Bytes collected before they go to the stream in one Write, and bytes read
 * from the stream in one Read: one call per field would cost more than the
 * field itself. */
#define ZIBKX_CODEC_STAGE_SIZE 4096u

/* The built-in types with a scalar and an array member in the encoder's and
 * the decoder's records. */
#define ZIBKX_CODEC_FOR_EACH_BUILTIN(X)                                                                  \
    X(Boolean) X(SByte) X(Byte) X(Int16) X(UInt16) X(Int32) X(UInt32) X(Int64) X(UInt64) X(Float) X(Double) \
    X(String) X(DateTime) X(Guid) X(ByteString) X(XmlElement) X(NodeId) X(ExpandedNodeId) X(StatusCode)     \
    X(DiagnosticInfo) X(LocalizedText) X(QualifiedName) X(ExtensionObject) X(DataValue) X(Variant)

typedef struct _ZibKx_BinaryEncoderState {
    ZibKx_UInt32 Signature;          /* ZIBKX_BINARY_ENCODER_SIGNATURE */
    ZibKx_Stream* Stream;            /* null in the factory */
    ZibKx_MessageContext* Context;   /* null in the factory */
    ZibKx_Boolean Closed;            /* true in the factory */
    ZibKx_Mutex Mutex;               /* the factory's; null in open handles */
    ZibKx_Encoder* Self;             /* the record this state belongs to */
    /* Members being run (a structure's Encode calls members in turn); the
     * outermost one hands the staged bytes to the stream before it returns,
     * so the stream holds every byte whenever the caller has control. */
    ZibKx_Int32 Nesting;
    ZibKx_UInt32 Staged;             /* Staged <= ZIBKX_CODEC_STAGE_SIZE */
    ZibKx_Byte Stage[ZIBKX_CODEC_STAGE_SIZE];
} ZibKx_BinaryEncoderState;

typedef struct _ZibKx_BinaryDecoderState {
    ZibKx_UInt32 Signature;          /* ZIBKX_BINARY_DECODER_SIGNATURE */
    ZibKx_Stream* Stream;
    ZibKx_MessageContext* Context;
    ZibKx_Boolean Closed;
    ZibKx_Mutex Mutex;
    ZibKx_Decoder* Self;
    /* Nesting of DiagnosticInfo, Variant and ExtensionObject values. */
    ZibKx_Int32 Depth;
    /* Inside an ExtensionObject body: no read may pass its announced end.
     * Bounded is false at the top level, where the stream's end is unknown. */
    ZibKx_Boolean Bounded;
    ZibKx_UInt32 Remaining;
    /* Read-ahead (open handles only): Ahead[AheadStart..AheadEnd) has been
     * read from the stream but not yet decoded. When the outermost member
     * returns, the stream is moved back by what was not decoded, so the
     * caller always finds the stream at the first byte not decoded. */
    ZibKx_Boolean ReadsAhead;
    ZibKx_Int32 Nesting;             /* members being run */
    ZibKx_UInt32 AheadWant;          /* size of the next read-ahead: grows within one call */
    ZibKx_UInt32 AheadStart;         /* AheadStart <= AheadEnd */
    ZibKx_UInt32 AheadEnd;           /* AheadEnd <= ZIBKX_CODEC_STAGE_SIZE */
    ZibKx_Byte Ahead[ZIBKX_CODEC_STAGE_SIZE];
} ZibKx_BinaryDecoderState;

_Static_assert(offsetof(ZibKx_BinaryEncoderState, Signature) == 0 &&
                   offsetof(ZibKx_BinaryDecoderState, Signature) == 0,
               "the record helpers below reach a state's signature through its address");

/* A new record of `recordSize` bytes and its state of `stateSize` bytes,
 * zeroed but for its signature. BadOutOfMemory leaves neither allocated. */
static inline ZibKx_StatusCode ZibKx_Codec_NewRecord(ZibKx_UInt32 recordSize, ZibKx_UInt32 stateSize,
                                                     ZibKx_UInt32 signature, void** record, void** state)
{
    void* newRecord = ZibKx_Memory_Alloc(recordSize);
    void* newState = ZibKx_Memory_Alloc(stateSize);
    if (newRecord == NULL || newState == NULL) {
        ZibKx_Memory_Free(newRecord);
        ZibKx_Memory_Free(newState);
        return ZibKx_BadOutOfMemory;
    }
    memset(newState, 0, stateSize);
    *(ZibKx_UInt32*)newState = signature;
    *record = newRecord;
    *state = newState;
    return ZibKx_Good;
}

/* Frees a record and its state (either may be null). The signature is wiped
 * first, so that a stale pointer to the state is refused. */
static inline void ZibKx_Codec_FreeRecord(void* record, void* state)
{
    if (state != NULL) {
        *(ZibKx_UInt32*)state = 0;
        ZibKx_Memory_Free(state);
    }
    ZibKx_Memory_Free(record);
}

/* Conversion into and out of wire order (little-endian) for one value of
 * 1, 2, 4 or 8 bytes: a plain copy on a little-endian host.
 * BadInvalidArgument for a null argument. */
static inline ZibKx_StatusCode ZibKx_Wire_Copy(void* dst, const void* src, unsigned width)
{
    if (dst == NULL || src == NULL) {
        return ZibKx_BadInvalidArgument;
    }
#if ZIBKX_HOST_LITTLE_ENDIAN
    memcpy(dst, src, width);
#else
    for (unsigned i = 0; i < width; ++i) {
        ((ZibKx_Byte*)dst)[i] = ((const ZibKx_Byte*)src)[width - 1 - i];
    }
#endif
    return ZibKx_Good;
}
#define ZibKx_Wire_Copy1(d, s) ZibKx_Wire_Copy((d), (s), 1)
#define ZibKx_Wire_Copy2(d, s) ZibKx_Wire_Copy((d), (s), 2)
#define ZibKx_Wire_Copy4(d, s) ZibKx_Wire_Copy((d), (s), 4)
#define ZibKx_Wire_Copy8(d, s) ZibKx_Wire_Copy((d), (s), 8)

/* Size of the stack form of one element of a built-in type 1..25, 0 else. */
ZibKx_UInt32 ZibKx_Codec_ElementSize(ZibKx_Byte builtInType);

/* Clears one element of a built-in type in place (nothing for types that own
 * no memory). */
void ZibKx_Codec_ClearElement(ZibKx_Byte builtInType, void* element);

#endif /* ZIBKX_CODEC_INTERNAL_H */
