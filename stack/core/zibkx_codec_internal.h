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
/* clang-format off */
#define ZIBKX_CODEC_FOR_EACH_BUILTIN(X)                                                                  \
    X(Boolean) X(SByte) X(Byte) X(Int16) X(UInt16) X(Int32) X(UInt32) X(Int64) X(UInt64) X(Float) X(Double) \
    X(String) X(DateTime) X(Guid) X(ByteString) X(XmlElement) X(NodeId) X(ExpandedNodeId) X(StatusCode)     \
    X(DiagnosticInfo) X(LocalizedText) X(QualifiedName) X(ExtensionObject) X(DataValue) X(Variant)
/* clang-format on */

/* The fields every encoder and decoder state begins with; the record
 * lifecycle of zibkx_codec.c works on them alone. A factory (made by Create)
 * stays closed; Open makes a handle over one stream. A factory keeps the
 * last handle closed for the next Open (Spare), so that a connection's
 * message after message allocates no handle: Open takes it and Close puts
 * it back with one atomic exchange each, and a handle taken there is its
 * opener's alone until it is closed, on whatever thread. */
#define ZIBKX_CODEC_HEAD_FIELDS                                             \
    ZibKx_UInt32 Signature;        /* the kind's signature; 0 once freed */ \
    ZibKx_Stream* Stream;          /* null in the factory */                \
    ZibKx_MessageContext* Context; /* null in the factory */                \
    ZibKx_Boolean Closed;          /* true in the factory */                \
    ZibKx_Boolean Factory;         /* made by Create, not by Open */        \
    _Atomic(void*) Spare;          /* the factory's kept handle, or null */

typedef struct _ZibKx_CodecHead {
    ZIBKX_CODEC_HEAD_FIELDS
} ZibKx_CodecHead;

typedef struct _ZibKx_BinaryEncoderState {
    union {
        ZibKx_CodecHead Head;
        struct {
            ZIBKX_CODEC_HEAD_FIELDS
        };
    };
    ZibKx_Encoder* Self; /* the record this state belongs to */
    /* Members being run (a structure's Encode calls members in turn); the
     * outermost one hands the staged bytes to the stream before it returns,
     * so the stream holds every byte whenever the caller has control. */
    ZibKx_Int32 Nesting;
    /* Nesting of DiagnosticInfo, Variant and ExtensionObject values, bound
     * like the decoder's so that nothing is written that cannot be read. */
    ZibKx_Int32 Depth;
    ZibKx_UInt32 Staged; /* Staged <= ZIBKX_CODEC_STAGE_SIZE */
    ZibKx_Byte Stage[ZIBKX_CODEC_STAGE_SIZE];
} ZibKx_BinaryEncoderState;

typedef struct _ZibKx_BinaryDecoderState {
    union {
        ZibKx_CodecHead Head;
        struct {
            ZIBKX_CODEC_HEAD_FIELDS
        };
    };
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
    ZibKx_Int32 Nesting;     /* members being run */
    ZibKx_UInt32 AheadWant;  /* size of the next read-ahead: grows within one call */
    ZibKx_UInt32 AheadStart; /* AheadStart <= AheadEnd */
    ZibKx_UInt32 AheadEnd;   /* AheadEnd <= ZIBKX_CODEC_STAGE_SIZE */
    /* The value a record's Initialize has just set up, and that record,
     * while the record's Decode runs on it (null otherwise): its layout's
     * Decode need not initialise it once more. */
    void* Fresh;
    const ZibKx_EncodeableType* FreshType;
    /* What the values read since Open took from the allocator: each block's
     * size as it stands, and ZIBKX_DECODER_BLOCK_OVERHEAD for each block, so
     * that a server can bound what the requests it holds cost it (a Boolean
     * in a Variant is 2 bytes on the wire and a 32-byte Variant here). A
     * block freed while the message is read (a run read before it found its
     * place) is taken off again; after a failure the figure means nothing,
     * as the value is cleared. One add per allocation. */
    ZibKx_UInt64 Allocated;
    ZibKx_Byte Ahead[ZIBKX_CODEC_STAGE_SIZE];
} ZibKx_BinaryDecoderState;

/* What the shared lifecycle needs to know of one kind of record. */
typedef struct _ZibKx_CodecKind {
    ZibKx_UInt32 RecordSize; /* sizeof(ZibKx_Encoder) or sizeof(ZibKx_Decoder) */
    ZibKx_UInt32 StateSize;  /* size of the state the head begins */
    /* The leading bytes of a new state that start zeroed: the staging
     * buffer after them is written before it is read, and zeroing its 4 KB
     * for every message would cost more than the message. */
    ZibKx_UInt32 ZeroedSize;
    ZibKx_UInt32 Signature;
    /* Fills the record's members, points its Handle at the state and the
     * state's Self at the record. */
    void (*Fill)(void* record, void* state);
    /* Points a kept handle's zeroed state back at its record (its Self);
     * the record's members are as Fill left them. */
    void (*Rebind)(void* record, void* state);
} ZibKx_CodecKind;

/* A new factory: record and state, Closed true.
 * BadInvalidArgument for a null out-pointer, BadOutOfMemory leave *record
 * null and nothing allocated. */
ZibKx_StatusCode ZibKx_Codec_CreateFactory(const ZibKx_CodecKind* kind, void** record);

/* An open handle over `stream` and `context` (which it does not own): the
 * factory's kept one, or a new one. Its state reads as a new one's.
 * BadInvalidState when `factory` is itself an open handle; BadOutOfMemory.
 * On success *head is the handle's state. */
ZibKx_StatusCode ZibKx_Codec_OpenHandle(const ZibKx_CodecKind* kind, ZibKx_CodecHead* factory, ZibKx_Stream* stream,
                                        ZibKx_MessageContext* context, void** handle, ZibKx_CodecHead** head);

/* Ends an open handle of `factory` and nulls *handle: kept for the factory's
 * next Open when it keeps none yet, freed otherwise. A kept handle's
 * signature is wiped as a freed one's, so that a stale pointer to it is
 * refused. */
void ZibKx_Codec_CloseHandle(ZibKx_CodecHead* factory, void** handle);

/* Frees a record and its state (factory or handle: a factory's kept handle
 * goes with it) and nulls *record; nothing for null. The signature is wiped
 * first, so that a stale pointer to the state is refused. */
void ZibKx_Codec_FreeRecord(void** record);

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

/* The product of a matrix's `count` dimensions into *product: false when a
 * dimension is negative or the product does not fit an Int32 (a dimension 0
 * makes the product 0 whatever the others are). */
ZibKx_Boolean ZibKx_Codec_MatrixProduct(const ZibKx_Int32* dimensions, ZibKx_Int32 count, ZibKx_Int32* product);

/* Clears one element of a built-in type in place (nothing for types that own
 * no memory). */
void ZibKx_Codec_ClearElement(ZibKx_Byte builtInType, void* element);

#endif /* ZIBKX_CODEC_INTERNAL_H */
