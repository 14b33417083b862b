/*
 * zibkx_encoder.h - the binary encoder and decoder interfaces and the message
 * context they are opened with.
 *
 * An encoder (decoder) is a record of function pointers. ZibKx_BinaryEncoder_Create
 * makes a "factory": a closed record that only opens handles. Open gives an
 * open handle (its own copy of the record with its own state) bound to one
 * stream and one message context; it writes (reads) one message and is then
 * closed with its Close member (or ZibKx_Encoder_Close).
 *
 * Every member first checks its record: a null handle or a null value pointer,
 * a state whose signature is not the encoder's (0x323278DA) / decoder's
 * (0x032150D3), or a slot that does not hold the member itself gives
 * BadInvalidArgument; a member called on the factory gives BadInvalidState.
 *
 * Encoder size mode: a Write member given a non-null `size` writes nothing
 * and stores the number of bytes it would write (-1 when that fails). With a
 * null `size` it writes through the stream's Write member, whose failure is
 * returned unchanged; bytes written before a failure stay in the stream.
 *
 * Decoder ownership: a Read member fills the caller's value, which owns
 * everything allocated for it afterwards (arrays included). An array of
 * DataValues or of Variants keeps the texts of its elements' Strings in its
 * own block, whatever its size (zibkx_builtintypes.h says how to take such
 * a value out). On any failure the value is left empty and nothing stays
 * allocated for it.
 *
 * Buffering: an open encoder collects the bytes of nested member calls and
 * hands them to the stream in large Writes; an open decoder reads ahead of
 * what it decodes. Both settle with the stream before the outermost member
 * call returns: the encoder has written every byte, the decoder has moved
 * the stream back to the first byte it did not decode (a stream that cannot
 * move back keeps the bytes in the decoder, which decodes them first). So
 * between member calls the caller may read, write or move the stream itself.
 * A failing stream Write may thus be reported by a later member of the same
 * outermost call.
 *
 * Hostile input: the decoder refuses lengths and counts below -1
 * (BadEncodingLimitsExceeded when a limit of the context applies to them,
 * else BadDecodingError), allocates a large array whole only when the
 * context's array limit or the bytes left of a memory stream vouch for its
 * count and otherwise, like a long byte run, as its bytes arrive, reads an ExtensionObject body only inside the length it
 * announces (BadDecodingError past it) and refuses DiagnosticInfo, Variant
 * and ExtensionObject values nested deeper than
 * ZIBKX_DECODER_MAX_NESTING_DEPTH (BadDecodingError).
 */
#ifndef ZIBKX_ENCODER_H
#define ZIBKX_ENCODER_H

#include "zibkx_builtintypes.h"
#include "zibkx_encodeable.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _ZibKx_Stream;
struct _ZibKx_StringTable;
struct _ZibKx_EncodeableTypeTable;

#define ZIBKX_BINARY_ENCODER_SIGNATURE 0x323278DAu
#define ZIBKX_BINARY_DECODER_SIGNATURE 0x032150D3u

/* Deepest nesting of DiagnosticInfo, Variant and ExtensionObject values the
 * decoder accepts; a deeper message fails with BadDecodingError before it can
 * exhaust the decoding thread's stack. The encoder refuses a deeper value
 * with BadEncodingLimitsExceeded, so it never writes what cannot be read
 * back. A Variant whose ArrayType is none of scalar, array and matrix, or a
 * matrix whose dimensions multiply beyond an Int32, fails with
 * BadEncodingError before any of it is written. */
#define ZIBKX_DECODER_MAX_NESTING_DEPTH 100

/* What the decoder counts for each block it allocates beyond the block's
 * size (ZibKx_BinaryDecoder_GetAllocated): the allocator's own bookkeeping
 * of a block on a 64-bit host, so that a value of many small blocks is not
 * counted as less than it costs. */
#define ZIBKX_DECODER_BLOCK_OVERHEAD 16u

typedef enum {
    ZibKx_EncoderType_Binary = 0
} ZibKx_EncoderType;

/*
 * What an encoder or decoder needs to know beyond the bytes. Filled by the
 * caller and handed to Open; the encoder keeps only the pointer, so the
 * context must outlive the open handle.
 * A limit of 0 means "no limit". MaxMessageSize is enforced by the transport.
 */
typedef struct _ZibKx_MessageContext {
    struct _ZibKx_StringTable* NamespaceUris;      /* may be null */
    struct _ZibKx_EncodeableTypeTable* KnownTypes; /* may be null */
    ZibKx_Boolean AlwaysCheckLengths;              /* size encodeables before writing them */
    ZibKx_Int32 MaxArrayLength;
    ZibKx_Int32 MaxStringLength;
    ZibKx_Int32 MaxByteStringLength;
    ZibKx_Int32 MaxMessageSize;
} ZibKx_MessageContext;

/* Every field 0, then the four limits from ZibKx_ProxyStub_g_Configuration.
 * Null does nothing. */
void ZibKx_MessageContext_Initialize(ZibKx_MessageContext* context);
/* Every field 0. Null does nothing. */
void ZibKx_MessageContext_Clear(ZibKx_MessageContext* context);

/* ======================================================================== */
/* Encoder                                                                  */
/* ======================================================================== */

struct _ZibKx_Encoder;
typedef struct _ZibKx_Encoder ZibKx_Encoder;

/* Open: encoder (the factory), output stream, context, out handle.
 * BadInvalidArgument for null arguments or a foreign record; BadInvalidState
 * when the record is itself an open handle; BadOutOfMemory. */
typedef ZibKx_StatusCode (*ZibKx_Encoder_PfnOpen)(ZibKx_Encoder* encoder, struct _ZibKx_Stream* stream,
                                                  ZibKx_MessageContext* context, ZibKx_Encoder** handle);
/* Close: frees an open handle and nulls the caller's pointer. */
typedef ZibKx_StatusCode (*ZibKx_Encoder_PfnClose)(ZibKx_Encoder* encoder, ZibKx_Encoder** handle);
/* Delete: frees a factory (its mutex, state and record); null does nothing. */
typedef void (*ZibKx_Encoder_PfnDelete)(ZibKx_Encoder** encoder);
/* The two reserved slots: do nothing, return Good. */
typedef ZibKx_StatusCode (*ZibKx_Encoder_PfnNoOp)(void);

#define ZIBKX_ENCODER_SCALAR(NAME, CTYPE)                                                                           \
    typedef ZibKx_StatusCode (*ZibKx_Encoder_PfnWrite##NAME)(ZibKx_Encoder * encoder, const ZibKx_CharA* fieldName, \
                                                             CTYPE* value, ZibKx_Int32* size);                      \
    typedef ZibKx_StatusCode (*ZibKx_Encoder_PfnWrite##NAME##Array)(                                                \
        ZibKx_Encoder * encoder, const ZibKx_CharA* fieldName, CTYPE* array, ZibKx_Int32 count, ZibKx_Int32* size);

ZIBKX_ENCODER_SCALAR(Boolean, const ZibKx_Boolean)
ZIBKX_ENCODER_SCALAR(SByte, const ZibKx_SByte)
ZIBKX_ENCODER_SCALAR(Byte, const ZibKx_Byte)
ZIBKX_ENCODER_SCALAR(Int16, const ZibKx_Int16)
ZIBKX_ENCODER_SCALAR(UInt16, const ZibKx_UInt16)
ZIBKX_ENCODER_SCALAR(Int32, const ZibKx_Int32)
ZIBKX_ENCODER_SCALAR(UInt32, const ZibKx_UInt32)
ZIBKX_ENCODER_SCALAR(Int64, const ZibKx_Int64)
ZIBKX_ENCODER_SCALAR(UInt64, const ZibKx_UInt64)
ZIBKX_ENCODER_SCALAR(Float, const ZibKx_Float)
ZIBKX_ENCODER_SCALAR(Double, const ZibKx_Double)
ZIBKX_ENCODER_SCALAR(String, const ZibKx_String)
ZIBKX_ENCODER_SCALAR(DateTime, const ZibKx_DateTime)
ZIBKX_ENCODER_SCALAR(Guid, const ZibKx_Guid)
ZIBKX_ENCODER_SCALAR(ByteString, const ZibKx_ByteString)
ZIBKX_ENCODER_SCALAR(XmlElement, const ZibKx_XmlElement)
ZIBKX_ENCODER_SCALAR(NodeId, const ZibKx_NodeId)
ZIBKX_ENCODER_SCALAR(ExpandedNodeId, const ZibKx_ExpandedNodeId)
ZIBKX_ENCODER_SCALAR(StatusCode, const ZibKx_StatusCode)
ZIBKX_ENCODER_SCALAR(DiagnosticInfo, const ZibKx_DiagnosticInfo)
ZIBKX_ENCODER_SCALAR(LocalizedText, const ZibKx_LocalizedText)
ZIBKX_ENCODER_SCALAR(QualifiedName, const ZibKx_QualifiedName)
/* Not const: sizing an ExtensionObject caches its body size in BodySize. */
ZIBKX_ENCODER_SCALAR(ExtensionObject, ZibKx_ExtensionObject)
ZIBKX_ENCODER_SCALAR(DataValue, ZibKx_DataValue)
ZIBKX_ENCODER_SCALAR(Variant, ZibKx_Variant)
#undef ZIBKX_ENCODER_SCALAR

/* value: the structure; type: its record. Sized with GetSize in size mode
 * (or first, when the context's AlwaysCheckLengths is set), else Encode. */
typedef ZibKx_StatusCode (*ZibKx_Encoder_PfnWriteEncodeable)(ZibKx_Encoder* encoder, const ZibKx_CharA* fieldName,
                                                             void* value, ZibKx_EncodeableType* type,
                                                             ZibKx_Int32* size);
/* The Int32 value as an Int32; the enumerated type must be non-null but is
 * not otherwise consulted. */
typedef ZibKx_StatusCode (*ZibKx_Encoder_PfnWriteEnumerated)(ZibKx_Encoder* encoder, const ZibKx_CharA* fieldName,
                                                             const ZibKx_Int32* value, ZibKx_EnumeratedType* type,
                                                             ZibKx_Int32* size);
/* array: count structures AllocationSize bytes apart; null array → -1. */
typedef ZibKx_StatusCode (*ZibKx_Encoder_PfnWriteEncodeableArray)(ZibKx_Encoder* encoder, const ZibKx_CharA* fieldName,
                                                                  void* array, ZibKx_Int32 count,
                                                                  ZibKx_EncodeableType* type, ZibKx_Int32* size);
typedef ZibKx_StatusCode (*ZibKx_Encoder_PfnWriteEnumeratedArray)(ZibKx_Encoder* encoder, const ZibKx_CharA* fieldName,
                                                                  const ZibKx_Int32* array, ZibKx_Int32 count,
                                                                  ZibKx_EnumeratedType* type, ZibKx_Int32* size);
/* The type's binary encoding id as a numeric NodeId in namespace 0, then the
 * message. BadNotSupported for a type with a NamespaceUri. */
typedef ZibKx_StatusCode (*ZibKx_Encoder_PfnWriteMessage)(ZibKx_Encoder* encoder, void* message,
                                                          ZibKx_EncodeableType* type);

struct _ZibKx_Encoder {
    void* Handle;            /* ZibKx_BinaryEncoderState */
    ZibKx_Int32 EncoderType; /* ZibKx_EncoderType_Binary */
    ZibKx_Encoder_PfnOpen Open;
    ZibKx_Encoder_PfnClose Close;
    ZibKx_Encoder_PfnDelete Delete;
    ZibKx_Encoder_PfnNoOp PushNamespace;
    ZibKx_Encoder_PfnNoOp PopNamespace;
    ZibKx_Encoder_PfnWriteBoolean WriteBoolean;
    ZibKx_Encoder_PfnWriteSByte WriteSByte;
    ZibKx_Encoder_PfnWriteByte WriteByte;
    ZibKx_Encoder_PfnWriteInt16 WriteInt16;
    ZibKx_Encoder_PfnWriteUInt16 WriteUInt16;
    ZibKx_Encoder_PfnWriteInt32 WriteInt32;
    ZibKx_Encoder_PfnWriteUInt32 WriteUInt32;
    ZibKx_Encoder_PfnWriteInt64 WriteInt64;
    ZibKx_Encoder_PfnWriteUInt64 WriteUInt64;
    ZibKx_Encoder_PfnWriteFloat WriteFloat;
    ZibKx_Encoder_PfnWriteDouble WriteDouble;
    ZibKx_Encoder_PfnWriteString WriteString;
    ZibKx_Encoder_PfnWriteDateTime WriteDateTime;
    ZibKx_Encoder_PfnWriteGuid WriteGuid;
    ZibKx_Encoder_PfnWriteByteString WriteByteString;
    ZibKx_Encoder_PfnWriteXmlElement WriteXmlElement;
    ZibKx_Encoder_PfnWriteNodeId WriteNodeId;
    ZibKx_Encoder_PfnWriteExpandedNodeId WriteExpandedNodeId;
    ZibKx_Encoder_PfnWriteStatusCode WriteStatusCode;
    ZibKx_Encoder_PfnWriteDiagnosticInfo WriteDiagnosticInfo;
    ZibKx_Encoder_PfnWriteLocalizedText WriteLocalizedText;
    ZibKx_Encoder_PfnWriteQualifiedName WriteQualifiedName;
    ZibKx_Encoder_PfnWriteExtensionObject WriteExtensionObject;
    ZibKx_Encoder_PfnWriteDataValue WriteDataValue;
    ZibKx_Encoder_PfnWriteVariant WriteVariant;
    ZibKx_Encoder_PfnWriteEncodeable WriteEncodeable;
    ZibKx_Encoder_PfnWriteEnumerated WriteEnumerated;
    ZibKx_Encoder_PfnWriteBooleanArray WriteBooleanArray;
    ZibKx_Encoder_PfnWriteSByteArray WriteSByteArray;
    ZibKx_Encoder_PfnWriteByteArray WriteByteArray;
    ZibKx_Encoder_PfnWriteInt16Array WriteInt16Array;
    ZibKx_Encoder_PfnWriteUInt16Array WriteUInt16Array;
    ZibKx_Encoder_PfnWriteInt32Array WriteInt32Array;
    ZibKx_Encoder_PfnWriteUInt32Array WriteUInt32Array;
    ZibKx_Encoder_PfnWriteInt64Array WriteInt64Array;
    ZibKx_Encoder_PfnWriteUInt64Array WriteUInt64Array;
    ZibKx_Encoder_PfnWriteFloatArray WriteFloatArray;
    ZibKx_Encoder_PfnWriteDoubleArray WriteDoubleArray;
    ZibKx_Encoder_PfnWriteStringArray WriteStringArray;
    ZibKx_Encoder_PfnWriteDateTimeArray WriteDateTimeArray;
    ZibKx_Encoder_PfnWriteGuidArray WriteGuidArray;
    ZibKx_Encoder_PfnWriteByteStringArray WriteByteStringArray;
    ZibKx_Encoder_PfnWriteXmlElementArray WriteXmlElementArray;
    ZibKx_Encoder_PfnWriteNodeIdArray WriteNodeIdArray;
    ZibKx_Encoder_PfnWriteExpandedNodeIdArray WriteExpandedNodeIdArray;
    ZibKx_Encoder_PfnWriteStatusCodeArray WriteStatusCodeArray;
    ZibKx_Encoder_PfnWriteDiagnosticInfoArray WriteDiagnosticInfoArray;
    ZibKx_Encoder_PfnWriteLocalizedTextArray WriteLocalizedTextArray;
    ZibKx_Encoder_PfnWriteQualifiedNameArray WriteQualifiedNameArray;
    ZibKx_Encoder_PfnWriteExtensionObjectArray WriteExtensionObjectArray;
    ZibKx_Encoder_PfnWriteDataValueArray WriteDataValueArray;
    ZibKx_Encoder_PfnWriteVariantArray WriteVariantArray;
    ZibKx_Encoder_PfnWriteEncodeableArray WriteEncodeableArray;
    ZibKx_Encoder_PfnWriteEnumeratedArray WriteEnumeratedArray;
    ZibKx_Encoder_PfnWriteMessage WriteMessage;
};

/* Makes a factory encoder. BadInvalidArgument for null; BadOutOfMemory
 * (nothing left allocated); a failed mutex creation is returned. */
ZibKx_StatusCode ZibKx_BinaryEncoder_Create(ZibKx_Encoder** encoder);

/* Calls the Close member of an encoder or a decoder (same slot in both);
 * `handle` is the address of the open handle's pointer (a ZibKx_Encoder** or
 * ZibKx_Decoder**). A null encoder does nothing. */
void ZibKx_Encoder_Close(void* encoder, void* handle);
/* Calls the Delete member of an encoder or decoder; `encoder` is the address
 * of its pointer. Null does nothing. */
void ZibKx_Encoder_Delete(void* encoder);

/* Writes `value` at `at` in wire order (four bytes, least significant
 * first): for a header a transport fills in place. */
static inline void ZibKx_UInt32_PutWire(ZibKx_Byte* at, ZibKx_UInt32 value)
{
    at[0] = (ZibKx_Byte)value;
    at[1] = (ZibKx_Byte)(value >> 8);
    at[2] = (ZibKx_Byte)(value >> 16);
    at[3] = (ZibKx_Byte)(value >> 24);
}

/* Helpers the transport layers use for their own headers; each writes
 * through the stream's Write member. BadInvalidArgument for null. */
ZibKx_StatusCode ZibKx_Int32_BinaryEncode(ZibKx_Int32 value, struct _ZibKx_Stream* stream);
ZibKx_StatusCode ZibKx_String_BinaryEncode(const ZibKx_String* value, struct _ZibKx_Stream* stream);
ZibKx_StatusCode ZibKx_ByteString_BinaryEncode(const ZibKx_ByteString* value, struct _ZibKx_Stream* stream);

/* ======================================================================== */
/* Decoder                                                                  */
/* ======================================================================== */

struct _ZibKx_Decoder;
typedef struct _ZibKx_Decoder ZibKx_Decoder;

typedef ZibKx_StatusCode (*ZibKx_Decoder_PfnOpen)(ZibKx_Decoder* decoder, struct _ZibKx_Stream* stream,
                                                  ZibKx_MessageContext* context, ZibKx_Decoder** handle);
typedef ZibKx_StatusCode (*ZibKx_Decoder_PfnClose)(ZibKx_Decoder* decoder, ZibKx_Decoder** handle);
typedef void (*ZibKx_Decoder_PfnDelete)(ZibKx_Decoder** decoder);
typedef ZibKx_StatusCode (*ZibKx_Decoder_PfnNoOp)(void);

/* Scalars fill *value; arrays allocate *array (caller owns it) and set *count.
 * Arrays: a count of 0 or -1 gives a null array and count 0. */
#define ZIBKX_DECODER_SCALAR(NAME, CTYPE)                                                                          \
    typedef ZibKx_StatusCode (*ZibKx_Decoder_PfnRead##NAME)(ZibKx_Decoder * decoder, const ZibKx_CharA* fieldName, \
                                                            CTYPE* value);                                         \
    typedef ZibKx_StatusCode (*ZibKx_Decoder_PfnRead##NAME##Array)(                                                \
        ZibKx_Decoder * decoder, const ZibKx_CharA* fieldName, CTYPE** array, ZibKx_Int32* count);

ZIBKX_DECODER_SCALAR(Boolean, ZibKx_Boolean)
ZIBKX_DECODER_SCALAR(SByte, ZibKx_SByte)
ZIBKX_DECODER_SCALAR(Byte, ZibKx_Byte)
ZIBKX_DECODER_SCALAR(Int16, ZibKx_Int16)
ZIBKX_DECODER_SCALAR(UInt16, ZibKx_UInt16)
ZIBKX_DECODER_SCALAR(Int32, ZibKx_Int32)
ZIBKX_DECODER_SCALAR(UInt32, ZibKx_UInt32)
ZIBKX_DECODER_SCALAR(Int64, ZibKx_Int64)
ZIBKX_DECODER_SCALAR(UInt64, ZibKx_UInt64)
ZIBKX_DECODER_SCALAR(Float, ZibKx_Float)
ZIBKX_DECODER_SCALAR(Double, ZibKx_Double)
ZIBKX_DECODER_SCALAR(String, ZibKx_String)
ZIBKX_DECODER_SCALAR(DateTime, ZibKx_DateTime)
ZIBKX_DECODER_SCALAR(Guid, ZibKx_Guid)
ZIBKX_DECODER_SCALAR(ByteString, ZibKx_ByteString)
ZIBKX_DECODER_SCALAR(XmlElement, ZibKx_XmlElement)
ZIBKX_DECODER_SCALAR(NodeId, ZibKx_NodeId)
ZIBKX_DECODER_SCALAR(ExpandedNodeId, ZibKx_ExpandedNodeId)
ZIBKX_DECODER_SCALAR(StatusCode, ZibKx_StatusCode)
ZIBKX_DECODER_SCALAR(DiagnosticInfo, ZibKx_DiagnosticInfo)
ZIBKX_DECODER_SCALAR(LocalizedText, ZibKx_LocalizedText)
ZIBKX_DECODER_SCALAR(QualifiedName, ZibKx_QualifiedName)
ZIBKX_DECODER_SCALAR(ExtensionObject, ZibKx_ExtensionObject)
ZIBKX_DECODER_SCALAR(DataValue, ZibKx_DataValue)
ZIBKX_DECODER_SCALAR(Variant, ZibKx_Variant)
#undef ZIBKX_DECODER_SCALAR

/* value: caller storage of type->AllocationSize bytes; initialised, decoded,
 * cleared again on failure. */
typedef ZibKx_StatusCode (*ZibKx_Decoder_PfnReadEncodeable)(ZibKx_Decoder* decoder, const ZibKx_CharA* fieldName,
                                                            ZibKx_EncodeableType* type, void* value);
/* Read as Int32; not checked against the enumerated type (which must be
 * non-null). */
typedef ZibKx_StatusCode (*ZibKx_Decoder_PfnReadEnumerated)(ZibKx_Decoder* decoder, const ZibKx_CharA* fieldName,
                                                            ZibKx_EnumeratedType* type, ZibKx_Int32* value);
/* *array: count structures AllocationSize bytes apart (count 0 gives an
 * allocated empty array); -1 gives a null array. */
typedef ZibKx_StatusCode (*ZibKx_Decoder_PfnReadEncodeableArray)(ZibKx_Decoder* decoder, const ZibKx_CharA* fieldName,
                                                                 ZibKx_EncodeableType* type, void** array,
                                                                 ZibKx_Int32* count);
typedef ZibKx_StatusCode (*ZibKx_Decoder_PfnReadEnumeratedArray)(ZibKx_Decoder* decoder, const ZibKx_CharA* fieldName,
                                                                 ZibKx_EnumeratedType* type, ZibKx_Int32** array,
                                                                 ZibKx_Int32* count);
/* *type: the expected type or null on entry, the type read on return.
 * *message: a new object of that type (ZibKx_EncodeableObject_Delete).
 * BadNotSupported for a type id that is not numeric in namespace 0,
 * BadNotFound for an unknown one. On failure both are null. */
typedef ZibKx_StatusCode (*ZibKx_Decoder_PfnReadMessage)(ZibKx_Decoder* decoder, ZibKx_EncodeableType** type,
                                                         void** message);

struct _ZibKx_Decoder {
    void* Handle;            /* ZibKx_BinaryDecoderState */
    ZibKx_Int32 DecoderType; /* ZibKx_EncoderType_Binary */
    ZibKx_Decoder_PfnOpen Open;
    ZibKx_Decoder_PfnClose Close;
    ZibKx_Decoder_PfnDelete Delete;
    ZibKx_Decoder_PfnNoOp PushNamespace;
    ZibKx_Decoder_PfnNoOp PopNamespace;
    ZibKx_Decoder_PfnReadBoolean ReadBoolean;
    ZibKx_Decoder_PfnReadSByte ReadSByte;
    ZibKx_Decoder_PfnReadByte ReadByte;
    ZibKx_Decoder_PfnReadInt16 ReadInt16;
    ZibKx_Decoder_PfnReadUInt16 ReadUInt16;
    ZibKx_Decoder_PfnReadInt32 ReadInt32;
    ZibKx_Decoder_PfnReadUInt32 ReadUInt32;
    ZibKx_Decoder_PfnReadInt64 ReadInt64;
    ZibKx_Decoder_PfnReadUInt64 ReadUInt64;
    ZibKx_Decoder_PfnReadFloat ReadFloat;
    ZibKx_Decoder_PfnReadDouble ReadDouble;
    ZibKx_Decoder_PfnReadString ReadString;
    ZibKx_Decoder_PfnReadDateTime ReadDateTime;
    ZibKx_Decoder_PfnReadGuid ReadGuid;
    ZibKx_Decoder_PfnReadByteString ReadByteString;
    ZibKx_Decoder_PfnReadXmlElement ReadXmlElement;
    ZibKx_Decoder_PfnReadNodeId ReadNodeId;
    ZibKx_Decoder_PfnReadExpandedNodeId ReadExpandedNodeId;
    ZibKx_Decoder_PfnReadStatusCode ReadStatusCode;
    ZibKx_Decoder_PfnReadDiagnosticInfo ReadDiagnosticInfo;
    ZibKx_Decoder_PfnReadLocalizedText ReadLocalizedText;
    ZibKx_Decoder_PfnReadQualifiedName ReadQualifiedName;
    ZibKx_Decoder_PfnReadExtensionObject ReadExtensionObject;
    ZibKx_Decoder_PfnReadDataValue ReadDataValue;
    ZibKx_Decoder_PfnReadVariant ReadVariant;
    ZibKx_Decoder_PfnReadEncodeable ReadEncodeable;
    ZibKx_Decoder_PfnReadEnumerated ReadEnumerated;
    ZibKx_Decoder_PfnReadBooleanArray ReadBooleanArray;
    ZibKx_Decoder_PfnReadSByteArray ReadSByteArray;
    ZibKx_Decoder_PfnReadByteArray ReadByteArray;
    ZibKx_Decoder_PfnReadInt16Array ReadInt16Array;
    ZibKx_Decoder_PfnReadUInt16Array ReadUInt16Array;
    ZibKx_Decoder_PfnReadInt32Array ReadInt32Array;
    ZibKx_Decoder_PfnReadUInt32Array ReadUInt32Array;
    ZibKx_Decoder_PfnReadInt64Array ReadInt64Array;
    ZibKx_Decoder_PfnReadUInt64Array ReadUInt64Array;
    ZibKx_Decoder_PfnReadFloatArray ReadFloatArray;
    ZibKx_Decoder_PfnReadDoubleArray ReadDoubleArray;
    ZibKx_Decoder_PfnReadStringArray ReadStringArray;
    ZibKx_Decoder_PfnReadDateTimeArray ReadDateTimeArray;
    ZibKx_Decoder_PfnReadGuidArray ReadGuidArray;
    ZibKx_Decoder_PfnReadByteStringArray ReadByteStringArray;
    ZibKx_Decoder_PfnReadXmlElementArray ReadXmlElementArray;
    ZibKx_Decoder_PfnReadNodeIdArray ReadNodeIdArray;
    ZibKx_Decoder_PfnReadExpandedNodeIdArray ReadExpandedNodeIdArray;
    ZibKx_Decoder_PfnReadStatusCodeArray ReadStatusCodeArray;
    ZibKx_Decoder_PfnReadDiagnosticInfoArray ReadDiagnosticInfoArray;
    ZibKx_Decoder_PfnReadLocalizedTextArray ReadLocalizedTextArray;
    ZibKx_Decoder_PfnReadQualifiedNameArray ReadQualifiedNameArray;
    ZibKx_Decoder_PfnReadExtensionObjectArray ReadExtensionObjectArray;
    ZibKx_Decoder_PfnReadDataValueArray ReadDataValueArray;
    ZibKx_Decoder_PfnReadVariantArray ReadVariantArray;
    ZibKx_Decoder_PfnReadEncodeableArray ReadEncodeableArray;
    ZibKx_Decoder_PfnReadEnumeratedArray ReadEnumeratedArray;
    ZibKx_Decoder_PfnReadMessage ReadMessage;
};

/* Makes a factory decoder; statuses as ZibKx_BinaryEncoder_Create. Delete it
 * with its Delete member or ZibKx_Encoder_Delete. */
ZibKx_StatusCode ZibKx_BinaryDecoder_Create(ZibKx_Decoder** decoder);

/* *bytes: the memory that the values read through the open decoder `handle`
 * took from the allocator since Open and still hold, each block counted as
 * its size and ZIBKX_DECODER_BLOCK_OVERHEAD; for a handle that read one
 * message with ReadMessage, what that message costs whoever holds it, the
 * message's own record included. Its bytes on the wire tell little of that:
 * a Boolean in a Variant takes 2 bytes there and a 32-byte Variant here. The
 * count costs the decoding one add for each block; it means nothing after a
 * failed read (the value was cleared). Any thread that may use the handle.
 * BadInvalidArgument: a null argument, or a record that is no open handle of
 * the binary decoder (a factory, a closed handle). */
ZibKx_StatusCode ZibKx_BinaryDecoder_GetAllocated(ZibKx_Decoder* handle, ZibKx_UInt64* bytes);

/* Finds the type of an ExtensionObject body by its type id: *type is null
 * when the id is not numeric, names a namespace index beyond the table, or is
 * unknown. BadInvalidArgument for a numeric id in a context with neither
 * NamespaceUris nor KnownTypes. */
ZibKx_StatusCode ZibKx_BinaryDecoder_FindType(const ZibKx_MessageContext* context, const ZibKx_NodeId* typeId,
                                              ZibKx_EncodeableType** type);

/* Helpers the transport layers use for their own headers. maxLength 0 = no
 * limit. Lengths above the limit, and below -1 when there is a limit, are
 * BadEncodingLimitsExceeded; below -1 without a limit BadDecodingError. */
ZibKx_StatusCode ZibKx_Int32_BinaryDecode(ZibKx_Int32* value, struct _ZibKx_Stream* stream);
ZibKx_StatusCode ZibKx_String_BinaryDecode(ZibKx_String* value, ZibKx_UInt32 maxLength, struct _ZibKx_Stream* stream);
ZibKx_StatusCode ZibKx_ByteString_BinaryDecode(ZibKx_ByteString* value, ZibKx_UInt32 maxLength,
                                               struct _ZibKx_Stream* stream);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_ENCODER_H */
