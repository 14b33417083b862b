/* The binary encoder: the stack's values in the standard's binary encoding. */
#include "zibkx_codec_internal.h"

#include "zibkx_config.h"
#include "zibkx_memorystream.h"
#include "zibkx_recordlayout.h"
#include "zibkx_stringtable.h"
#include "zibkx_typelayout.h"
#include "zibkx_typeregistry.h"

typedef ZibKx_BinaryEncoderState EncState;

/* ------------------------------------------------------------------------ */
/* writing primitives                                                       */
/* ------------------------------------------------------------------------ */

/* Hands the staged bytes to the stream. */
static ZibKx_StatusCode Flush(EncState* s)
{
    ZibKx_UInt32 count = s->Staged;
    if (count == 0) {
        return ZibKx_Good;
    }
    s->Staged = 0;
    if (s->Stream->Write == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    return s->Stream->Write(s->Stream, s->Stage, count);
}

static ZibKx_StatusCode PutSlow(EncState* s, const void* data, ZibKx_UInt32 count)
{
    ZibKx_StatusCode status = Flush(s);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    if (count < ZIBKX_CODEC_STAGE_SIZE) {
        memcpy(s->Stage, data, count);
        s->Staged = count;
        return ZibKx_Good;
    }
    if (s->Stream->Write == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    return s->Stream->Write(s->Stream, (const ZibKx_Byte*)data, count);
}

static inline __attribute__((always_inline)) ZibKx_StatusCode Put(EncState* s, const void* data, ZibKx_UInt32 count)
{
    if (count <= ZIBKX_CODEC_STAGE_SIZE - s->Staged) {
        memcpy(s->Stage + s->Staged, data, count);
        s->Staged += count;
        return ZibKx_Good;
    }
    return PutSlow(s, data, count);
}

/* Ends a member: the outermost one hands the staged bytes to the stream.
 * An earlier failure wins over a failure to flush. */
static ZibKx_StatusCode Finish(EncState* s, ZibKx_StatusCode status)
{
    if (--s->Nesting == 0) {
        ZibKx_StatusCode flushed = Flush(s);
        if (!ZibKx_IsBad(status) && ZibKx_IsBad(flushed)) {
            status = flushed;
        }
    }
    return status;
}

/* Runs a member's work between entering and finishing it. */
#define RUN(s, call)                       \
    do {                                   \
        (s)->Nesting++;                    \
        ZibKx_StatusCode result_ = (call); \
        return Finish((s), result_);       \
    } while (0)

/* One fixed-width value in wire order, or its size. */
static inline __attribute__((always_inline)) ZibKx_StatusCode PutFixed(EncState* s, const void* value, unsigned width,
                                                                       ZibKx_Int32* size)
{
    if (size != NULL) {
        *size = (ZibKx_Int32)width;
        return ZibKx_Good;
    }
#if ZIBKX_HOST_LITTLE_ENDIAN
    return Put(s, value, width);
#else
    ZibKx_Byte wire[8];
    ZibKx_Wire_Copy(wire, value, width);
    return Put(s, wire, width);
#endif
}

static ZibKx_StatusCode PutInt32(EncState* s, ZibKx_Int32 value)
{
    return PutFixed(s, &value, 4, NULL);
}

/* A run of bytes behind an Int32 length; length -1 writes no bytes. */
static ZibKx_StatusCode PutRun(EncState* s, ZibKx_Int32 length, const void* data, ZibKx_Int32* size)
{
    if (size != NULL) {
        *size = 4 + (length > 0 ? length : 0);
        return ZibKx_Good;
    }
    ZibKx_StatusCode status = PutInt32(s, length);
    if (ZibKx_IsBad(status) || length <= 0) {
        return status;
    }
    return Put(s, data, (ZibKx_UInt32)length);
}

static void SizeFailed(ZibKx_Int32* size)
{
    if (size != NULL) {
        *size = -1;
    }
}

/* A member's status, and its size when it was sized: -1 after a failure. */
static inline ZibKx_StatusCode SizedResult(ZibKx_StatusCode status, ZibKx_Int32* size, ZibKx_Int32 total)
{
    if (size != NULL) {
        *size = ZibKx_IsBad(status) ? -1 : total;
    }
    return status;
}

/* Adds a part's size to a running total; BadEncodingError when the total
 * leaves the Int32 range. */
static ZibKx_StatusCode AddSize(ZibKx_Int32* total, ZibKx_Int32 part)
{
    if (part < 0 || *total > INT32_MAX - part) {
        return ZibKx_BadEncodingError;
    }
    *total += part;
    return ZibKx_Good;
}

/* ------------------------------------------------------------------------ */
/* scalars                                                                  */
/* ------------------------------------------------------------------------ */

typedef ZibKx_StatusCode (*EncFn)(EncState* s, const void* value, ZibKx_Int32* size);

static ZibKx_StatusCode EncByte1(EncState* s, const void* v, ZibKx_Int32* size)
{
    return PutFixed(s, v, 1, size);
}
static ZibKx_StatusCode EncByte2(EncState* s, const void* v, ZibKx_Int32* size)
{
    return PutFixed(s, v, 2, size);
}
static ZibKx_StatusCode EncByte4(EncState* s, const void* v, ZibKx_Int32* size)
{
    return PutFixed(s, v, 4, size);
}
static ZibKx_StatusCode EncByte8(EncState* s, const void* v, ZibKx_Int32* size)
{
    return PutFixed(s, v, 8, size);
}

static ZibKx_StatusCode EncDateTime(EncState* s, const void* v, ZibKx_Int32* size)
{
    const ZibKx_DateTime* dt = (const ZibKx_DateTime*)v;
    ZibKx_UInt64 ticks = ((ZibKx_UInt64)dt->High << 32) | dt->Low;
    return PutFixed(s, &ticks, 8, size);
}

static ZibKx_StatusCode EncGuid(EncState* s, const void* v, ZibKx_Int32* size)
{
    const ZibKx_Guid* g = (const ZibKx_Guid*)v;
    if (size != NULL) {
        *size = 16;
        return ZibKx_Good;
    }
    ZibKx_Byte wire[16];
    ZibKx_Wire_Copy4(wire, &g->Data1);
    ZibKx_Wire_Copy2(wire + 4, &g->Data2);
    ZibKx_Wire_Copy2(wire + 6, &g->Data3);
    memcpy(wire + 8, g->Data4, 8);
    return Put(s, wire, 16);
}

static ZibKx_StatusCode EncString(EncState* s, const void* v, ZibKx_Int32* size)
{
    const ZibKx_String* str = (const ZibKx_String*)v;
    const ZibKx_CharA* data = ZibKx_String_GetRawString(str);
    if (data == NULL) {
        return PutRun(s, -1, NULL, size);
    }
    ZibKx_UInt32 length = ZibKx_String_StrLen(str);
    if (length > (ZibKx_UInt32)INT32_MAX - 4) {
        SizeFailed(size);
        return ZibKx_BadEncodingError;
    }
    return PutRun(s, (ZibKx_Int32)length, data, size);
}

static ZibKx_StatusCode EncByteString(EncState* s, const void* v, ZibKx_Int32* size)
{
    const ZibKx_ByteString* bs = (const ZibKx_ByteString*)v;
    if (bs->Length < 0 || bs->Data == NULL) {
        return PutRun(s, -1, NULL, size);
    }
    if (bs->Length > INT32_MAX - 4) {
        SizeFailed(size);
        return ZibKx_BadEncodingError;
    }
    return PutRun(s, bs->Length, bs->Data, size);
}

/* The form of a NodeId: the low six bits of its encoding byte. */
static ZibKx_Byte NodeIdForm(const ZibKx_NodeId* n)
{
    switch (n->IdentifierType) {
    case ZibKx_IdentifierType_String: return 3;
    case ZibKx_IdentifierType_Guid: return 4;
    case ZibKx_IdentifierType_Opaque: return 5;
    default:
        if (n->NamespaceIndex == 0 && n->Identifier.Numeric <= 0xFF) {
            return 0;
        }
        if (n->NamespaceIndex <= 0xFF && n->Identifier.Numeric <= 0xFFFF) {
            return 1;
        }
        return 2;
    }
}

static const ZibKx_Guid g_nullGuid;

/* The NodeId after its encoding byte, in the form given by the byte's low
 * six bits. */
static ZibKx_StatusCode EncNodeIdBody(EncState* s, const ZibKx_NodeId* n, ZibKx_Byte encodingByte, ZibKx_Int32* size)
{
    ZibKx_StatusCode status = ZibKx_Good;
    ZibKx_Int32 part = 0;
    switch (encodingByte & 0x3F) {
    case 0: {
        ZibKx_Byte value = (ZibKx_Byte)n->Identifier.Numeric;
        return PutFixed(s, &value, 1, size);
    }
    case 1: {
        if (size != NULL) {
            *size = 3;
            return ZibKx_Good;
        }
        ZibKx_Byte ns = (ZibKx_Byte)n->NamespaceIndex;
        ZibKx_UInt16 value = (ZibKx_UInt16)n->Identifier.Numeric;
        status = Put(s, &ns, 1);
        return ZibKx_IsBad(status) ? status : PutFixed(s, &value, 2, NULL);
    }
    case 2:
        if (size != NULL) {
            *size = 6;
            return ZibKx_Good;
        }
        status = PutFixed(s, &n->NamespaceIndex, 2, NULL);
        return ZibKx_IsBad(status) ? status : PutFixed(s, &n->Identifier.Numeric, 4, NULL);
    default: break;
    }
    if (size == NULL) {
        status = PutFixed(s, &n->NamespaceIndex, 2, NULL);
        if (ZibKx_IsBad(status)) {
            return status;
        }
    }
    switch (encodingByte & 0x3F) {
    case 3: status = EncString(s, &n->Identifier.String, size ? &part : NULL); break;
    case 4:
        status = EncGuid(s, n->Identifier.Guid != NULL ? n->Identifier.Guid : &g_nullGuid, size ? &part : NULL);
        break;
    default: status = EncByteString(s, &n->Identifier.ByteString, size ? &part : NULL); break;
    }
    return SizedResult(status, size, 2 + part);
}

static ZibKx_StatusCode EncNodeId(EncState* s, const void* v, ZibKx_Int32* size)
{
    const ZibKx_NodeId* n = (const ZibKx_NodeId*)v;
    ZibKx_Byte form = NodeIdForm(n);
    ZibKx_Int32 body = 0;
    ZibKx_StatusCode status;
    if (size == NULL) {
        status = Put(s, &form, 1);
        if (ZibKx_IsBad(status)) {
            return status;
        }
    }
    status = EncNodeIdBody(s, n, form, size ? &body : NULL);
    return SizedResult(status, size, 1 + body);
}

static ZibKx_Boolean StringHasText(const ZibKx_String* str)
{
    return ZibKx_String_GetRawString(str) != NULL && ZibKx_String_StrLen(str) > 0;
}

static ZibKx_StatusCode EncExpandedNodeId(EncState* s, const void* v, ZibKx_Int32* size)
{
    const ZibKx_ExpandedNodeId* x = (const ZibKx_ExpandedNodeId*)v;
    ZibKx_Boolean hasUri = StringHasText(&x->NamespaceUri);
    if (hasUri && x->NodeId.NamespaceIndex != 0) {
        SizeFailed(size);
        return ZibKx_BadEncodingError;
    }
    ZibKx_Byte encodingByte = NodeIdForm(&x->NodeId);
    if (hasUri) {
        encodingByte |= 0x80;
    }
    if (x->ServerIndex != 0) {
        encodingByte |= 0x40;
    }
    ZibKx_Int32 total = 1, part = 0;
    ZibKx_Int32* partOut = size ? &part : NULL;
    ZibKx_StatusCode status = size ? ZibKx_Good : Put(s, &encodingByte, 1);
    if (!ZibKx_IsBad(status)) {
        status = EncNodeIdBody(s, &x->NodeId, encodingByte, partOut);
        total += part;
    }
    if (!ZibKx_IsBad(status) && hasUri) {
        status = EncString(s, &x->NamespaceUri, partOut);
        total += part;
    }
    if (!ZibKx_IsBad(status) && x->ServerIndex != 0) {
        status = PutFixed(s, &x->ServerIndex, 4, partOut);
        total += part;
    }
    return SizedResult(status, size, total);
}

/* Writes (or sizes) a sequence of parts, stopping at the first failure. */
#define PART(call)                          \
    do {                                    \
        status = (call);                    \
        if (ZibKx_IsBad(status)) {          \
            goto done;                      \
        }                                   \
        if (size != NULL) {                 \
            status = AddSize(&total, part); \
            if (ZibKx_IsBad(status)) {      \
                goto done;                  \
            }                               \
        }                                   \
    } while (0)

#define PART_OUT (size ? &part : NULL)

static ZibKx_StatusCode EncQualifiedName(EncState* s, const void* v, ZibKx_Int32* size)
{
    const ZibKx_QualifiedName* q = (const ZibKx_QualifiedName*)v;
    ZibKx_Int32 total = 0, part = 0;
    ZibKx_StatusCode status;
    PART(PutFixed(s, &q->NamespaceIndex, 2, PART_OUT));
    PART(EncString(s, &q->Name, PART_OUT));
done:
    return SizedResult(status, size, total);
}

static ZibKx_StatusCode EncLocalizedText(EncState* s, const void* v, ZibKx_Int32* size)
{
    const ZibKx_LocalizedText* t = (const ZibKx_LocalizedText*)v;
    ZibKx_Byte mask = 0;
    if (!ZibKx_String_IsNull(&t->Locale)) {
        mask |= 0x01;
    }
    if (!ZibKx_String_IsNull(&t->Text)) {
        mask |= 0x02;
    }
    ZibKx_Int32 total = 0, part = 0;
    ZibKx_StatusCode status;
    PART(PutFixed(s, &mask, 1, PART_OUT));
    if (mask & 0x01) {
        PART(EncString(s, &t->Locale, PART_OUT));
    }
    if (mask & 0x02) {
        PART(EncString(s, &t->Text, PART_OUT));
    }
done:
    return SizedResult(status, size, total);
}

static ZibKx_StatusCode EncDiagnosticInfo(EncState* s, const void* v, ZibKx_Int32* size);

static ZibKx_StatusCode EncDiagnosticInfoLevel(EncState* s, const void* v, ZibKx_Int32* size)
{
    const ZibKx_DiagnosticInfo* d = (const ZibKx_DiagnosticInfo*)v;
    ZibKx_Byte mask = 0;
    if (d->SymbolicId >= 0) mask |= 0x01;
    if (d->NamespaceUri >= 0) mask |= 0x02;
    if (d->LocalizedText >= 0) mask |= 0x04;
    if (d->Locale >= 0) mask |= 0x08;
    if (!ZibKx_String_IsNull(&d->AdditionalInfo)) mask |= 0x10;
    if (d->InnerStatusCode != 0) mask |= 0x20;
    if (d->InnerDiagnosticInfo != NULL) mask |= 0x40;
    ZibKx_Int32 total = 0, part = 0;
    ZibKx_StatusCode status;
    PART(PutFixed(s, &mask, 1, PART_OUT));
    if (mask & 0x01) PART(PutFixed(s, &d->SymbolicId, 4, PART_OUT));
    if (mask & 0x02) PART(PutFixed(s, &d->NamespaceUri, 4, PART_OUT));
    if (mask & 0x08) PART(PutFixed(s, &d->Locale, 4, PART_OUT));
    if (mask & 0x04) PART(PutFixed(s, &d->LocalizedText, 4, PART_OUT));
    if (mask & 0x10) PART(EncString(s, &d->AdditionalInfo, PART_OUT));
    if (mask & 0x20) PART(PutFixed(s, &d->InnerStatusCode, 4, PART_OUT));
    if (mask & 0x40) PART(EncDiagnosticInfo(s, d->InnerDiagnosticInfo, PART_OUT));
done:
    return SizedResult(status, size, total);
}

static ZibKx_StatusCode EncNested(EncState* s, EncFn level, const void* v, ZibKx_Int32* size);

static ZibKx_StatusCode EncDiagnosticInfo(EncState* s, const void* v, ZibKx_Int32* size)
{
    return EncNested(s, EncDiagnosticInfoLevel, v, size);
}

static ZibKx_StatusCode EncVariant(EncState* s, const void* v, ZibKx_Int32* size);
static ZibKx_StatusCode EncExtensionObject(EncState* s, const void* v, ZibKx_Int32* size);

/* Wire width of the Variant scalars held in place as their wire form on a
 * little-endian host (numbers, StatusCode, DateTime); 0 for the others. */
/* clang-format off */
static const ZibKx_Byte g_inlineScalarWidth[32] = {
    0, 1, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8, /* Boolean .. Double */
    0, ZIBKX_HOST_LITTLE_ENDIAN ? 8 : 0, 0, 0, 0, 0, 0, 4, /* .., DateTime, .., StatusCode */
};
/* clang-format on */

/* Copies a Variant scalar of an inline width to `out`; constant sizes keep
 * each copy a single move. */
static inline __attribute__((always_inline)) void CopyInline(ZibKx_Byte* out, const void* value, unsigned width)
{
    switch (width) {
    case 1: memcpy(out, value, 1); break;
    case 2: memcpy(out, value, 2); break;
    case 4: memcpy(out, value, 4); break;
    default: memcpy(out, value, 8); break;
    }
}

/*
 * DataValue records. The mask of a DataValue fixes the layout of its record:
 * with a Variant of a fixed-size type (or none) every field sits at an offset
 * that the mask and the type's width decide, so the record is written from a
 * table of layouts, without a branch per field. Each value looks its own
 * layout up: a run of values laid out alike, or values that change layout
 * every time, cost the same per value.
 */

/* Layout of a record: offsets of the fields after the Variant, its size and
 * its mask byte. A field that is not present is placed at the record's end,
 * where the next record overwrites it. */
typedef struct {
    ZibKx_Byte Size, Status, Source, SourcePico, Server, ServerPico, Mask, Unused;
} RecordLayout;
_Static_assert(sizeof(RecordLayout) == 8 && ZIBKX_HOST_LITTLE_ENDIAN == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__),
               "a layout is read as one little-endian word");

/* Offsets in a record of value class `c` (zibkx_recordlayout.h) with
 * presence bits p: 1 status, 2 source time, 4 server time, 8 source
 * picoseconds, 16 server picoseconds. */
#define ZIBKX_AT_SOURCE(c, p)      (ZIBKX_AT_STATUS(c) + ((p)&1 ? 4 : 0))
#define ZIBKX_AT_SOURCE_PICO(c, p) (ZIBKX_AT_SOURCE(c, p) + ((p)&2 ? 8 : 0))
#define ZIBKX_AT_SERVER(c, p)      (ZIBKX_AT_SOURCE_PICO(c, p) + ((p)&8 ? 2 : 0))
#define ZIBKX_AT_SERVER_PICO(c, p) (ZIBKX_AT_SERVER(c, p) + ((p)&4 ? 8 : 0))
#define ZIBKX_RECORD_SIZE(c, p)    (ZIBKX_AT_SERVER_PICO(c, p) + ((p)&16 ? 2 : 0))
#define ZIBKX_PLACE(c, p, bit, at) ((p) & (bit) ? (at) : ZIBKX_RECORD_SIZE(c, p))
#define ZIBKX_LAYOUT(c, p)                                                                                  \
    {                                                                                                       \
        ZIBKX_RECORD_SIZE(c, p), ZIBKX_PLACE(c, p, 1, ZIBKX_AT_STATUS(c)),                                  \
            ZIBKX_PLACE(c, p, 2, ZIBKX_AT_SOURCE(c, p)), ZIBKX_PLACE(c, p, 8, ZIBKX_AT_SOURCE_PICO(c, p)),  \
            ZIBKX_PLACE(c, p, 4, ZIBKX_AT_SERVER(c, p)), ZIBKX_PLACE(c, p, 16, ZIBKX_AT_SERVER_PICO(c, p)), \
            (ZibKx_Byte)(((c) != ZIBKX_VALUE_NONE ? 0x01 : 0) | ((p)&1 ? 0x02 : 0) | ((p)&2 ? 0x04 : 0) |   \
                         ((p)&4 ? 0x08 : 0) | ((p)&8 ? 0x10 : 0) | ((p)&16 ? 0x20 : 0)),                    \
            0                                                                                               \
    }
#define ZIBKX_LAYOUTS_4(c, p) ZIBKX_LAYOUT(c, p), ZIBKX_LAYOUT(c, p + 1), ZIBKX_LAYOUT(c, p + 2), ZIBKX_LAYOUT(c, p + 3)
#define ZIBKX_LAYOUTS_16(c, p) \
    ZIBKX_LAYOUTS_4(c, p), ZIBKX_LAYOUTS_4(c, p + 4), ZIBKX_LAYOUTS_4(c, p + 8), ZIBKX_LAYOUTS_4(c, p + 12)
#define ZIBKX_LAYOUTS_32(c) ZIBKX_LAYOUTS_16(c, 0), ZIBKX_LAYOUTS_16(c, 16)

/* By value class * 32 + presence bits. */
static const RecordLayout g_recordLayouts[ZIBKX_VALUE_CLASSES * 32] = {
    ZIBKX_LAYOUTS_32(0), ZIBKX_LAYOUTS_32(1), ZIBKX_LAYOUTS_32(2),
    ZIBKX_LAYOUTS_32(3), ZIBKX_LAYOUTS_32(4), ZIBKX_LAYOUTS_32(5),
};

/* The value class a writer gives a scalar Variant, by its Datatype; an
 * empty Variant is left out of the record. */
static const ZibKx_Byte g_valueClass[256] = {
    ZIBKX_VALUE_CLASSES_64(ZIBKX_WRITER_CLASS),
    ZIBKX_NO_RECORD_16,
    ZIBKX_NO_RECORD_16,
    ZIBKX_NO_RECORD_16,
    ZIBKX_NO_RECORD_16,
    ZIBKX_NO_RECORD_16,
    ZIBKX_NO_RECORD_16,
    ZIBKX_NO_RECORD_16,
    ZIBKX_NO_RECORD_16,
    ZIBKX_NO_RECORD_16,
    ZIBKX_NO_RECORD_16,
    ZIBKX_NO_RECORD_16,
    ZIBKX_NO_RECORD_16,
};

/* The fields after the Variant (status, both timestamps, both picosecond
 * counts) fill the struct's tail with no padding between them. */
#define ZIBKX_DATAVALUE_TAIL offsetof(ZibKx_DataValue, StatusCode)
_Static_assert(sizeof(ZibKx_DataValue) - ZIBKX_DATAVALUE_TAIL == 24 &&
                   offsetof(ZibKx_DataValue, ServerPicoseconds) + 2 == sizeof(ZibKx_DataValue) &&
                   offsetof(ZibKx_DataValue, SourceTimestamp) == ZIBKX_DATAVALUE_TAIL + 4 &&
                   offsetof(ZibKx_DataValue, ServerTimestamp) == ZIBKX_DATAVALUE_TAIL + 12 &&
                   offsetof(ZibKx_DataValue, SourcePicoseconds) == ZIBKX_DATAVALUE_TAIL + 20 &&
                   offsetof(ZibKx_Variant, ArrayType) == 1 && offsetof(ZibKx_Variant, Value) == 8,
               "a DataValue's tail is 24 bytes of fields");

/* Writes `d` to `out` as a fixed-size record when its Variant is empty or a
 * scalar of a fixed-size type; returns the bytes written, 0 for a DataValue
 * of another kind (then `out` holds nothing of use). `out` has room for
 * ZIBKX_RECORD_ROOM bytes. */
static inline __attribute__((always_inline)) ZibKx_UInt32 PutRecord(ZibKx_Byte* out, const ZibKx_DataValue* d)
{
    const ZibKx_Byte* b = (const ZibKx_Byte*)d;
    const ZibKx_Byte type = b[0];
    const ZibKx_UInt32 valueClass = g_valueClass[type] | ((ZibKx_UInt32)b[1] << 8); /* a scalar only */
    if (valueClass >= ZIBKX_VALUE_CLASSES) {
        return 0;
    }
    ZibKx_UInt32 status;
    ZibKx_UInt64 value, source, server;
    ZibKx_UInt16 sourcePico, serverPico;
    memcpy(&value, b + 8, 8);
    memcpy(&status, b + ZIBKX_DATAVALUE_TAIL, 4);
    memcpy(&source, b + ZIBKX_DATAVALUE_TAIL + 4, 8);
    memcpy(&server, b + ZIBKX_DATAVALUE_TAIL + 12, 8);
    memcpy(&sourcePico, b + ZIBKX_DATAVALUE_TAIL + 20, 2);
    memcpy(&serverPico, b + ZIBKX_DATAVALUE_TAIL + 22, 2);
    const ZibKx_UInt32 present = (ZibKx_UInt32)(status != 0) | (ZibKx_UInt32)(source != 0) << 1 |
                                 (ZibKx_UInt32)(server != 0) << 2 | (ZibKx_UInt32)(sourcePico != 0) << 3 |
                                 (ZibKx_UInt32)(serverPico != 0) << 4;
    /* The layout in a register: the stores to `out` cannot make the
     * compiler read it again. */
    ZibKx_UInt64 layout;
    memcpy(&layout, &g_recordLayouts[valueClass * 32 + present], 8);
    const ZibKx_UInt16 head = (ZibKx_UInt16)((layout >> 48) & 0xFF) | (ZibKx_UInt16)(type << 8);
    memcpy(out, &head, 2);
    memcpy(out + 2, &value, 8);
    /* A field goes out only when present: a shape of values, alike or
     * changing in a pattern, keeps these branches predicted. */
    if (present & 1) {
        memcpy(out + ((layout >> 8) & 0xFF), &status, 4);
    }
    if (present & 2) {
        memcpy(out + ((layout >> 16) & 0xFF), &source, 8);
    }
    if (present & 4) {
        memcpy(out + ((layout >> 32) & 0xFF), &server, 8);
    }
    if (present & 24) {
        memcpy(out + ((layout >> 24) & 0xFF), &sourcePico, 2);
        memcpy(out + ((layout >> 40) & 0xFF), &serverPico, 2);
    }
    return (ZibKx_UInt32)(layout & 0xFF);
}

/* Writes `d` to `out` when its Variant is a String and the record fits the
 * `room` bytes there: mask, Variant byte, the String, then the fields
 * present. Returns the bytes written, 0 when it does not apply. */
static ZibKx_UInt32 PutStringRecord(ZibKx_Byte* out, ZibKx_UInt32 room, const ZibKx_DataValue* d)
{
    if (!ZIBKX_HOST_LITTLE_ENDIAN || d->Value.Datatype != ZibKx_BuiltInType_String ||
        d->Value.ArrayType != ZibKx_VariantArrayType_Scalar) {
        return 0;
    }
    const ZibKx_String* str = &d->Value.Value.String;
    const ZibKx_CharA* data = ZibKx_String_GetRawString(str);
    ZibKx_UInt32 length = data != NULL ? ZibKx_String_StrLen(str) : 0;
    if (length > room || room - length < ZIBKX_RECORD_ROOM + 4) {
        return 0;
    }
    /* The record of the same fields around an empty Variant, moved behind
     * the String. */
    ZibKx_DataValue rest = *d;
    rest.Value.Datatype = 0;
    ZibKx_Byte tail[ZIBKX_RECORD_ROOM];
    ZibKx_UInt32 tailSize = PutRecord(tail, &rest);
    ZibKx_Int32 wireLength = data != NULL ? (ZibKx_Int32)length : -1;
    out[0] = (ZibKx_Byte)(tail[0] | 0x01);
    out[1] = ZibKx_BuiltInType_String;
    memcpy(out + 2, &wireLength, 4);
    if (length > 0) {
        memcpy(out + 6, data, length);
    }
    memcpy(out + 6 + length, tail + 1, tailSize - 1);
    return 6 + length + tailSize - 1;
}

/* The zero 32-bit words of a DataValue's tail, one bit each: status, source
 * time low and high, server time low and high, both picosecond counts. They
 * decide which of the fields are present. */
static inline __attribute__((always_inline)) ZibKx_UInt32 TailZeros(const ZibKx_Byte* b)
{
#if ZIBKX_CODEC_SSE2
    const __m128i zero = _mm_setzero_si128();
    const __m128i first = _mm_loadu_si128((const __m128i*)(const void*)(b + ZIBKX_DATAVALUE_TAIL));
    const __m128i last = _mm_loadu_si128((const __m128i*)(const void*)(b + ZIBKX_DATAVALUE_TAIL + 8));
    const ZibKx_UInt32 low = (ZibKx_UInt32)_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(first, zero)));
    const ZibKx_UInt32 high = (ZibKx_UInt32)_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(last, zero)));
    return low | (high & 0xCu) << 2;
#else
    ZibKx_UInt32 word[6];
    memcpy(word, b + ZIBKX_DATAVALUE_TAIL, sizeof(word));
    return (ZibKx_UInt32)(word[0] == 0) | (ZibKx_UInt32)(word[1] == 0) << 1 | (ZibKx_UInt32)(word[2] == 0) << 2 |
           (ZibKx_UInt32)(word[3] == 0) << 3 | (ZibKx_UInt32)(word[4] == 0) << 4 | (ZibKx_UInt32)(word[5] == 0) << 5;
#endif
}

/* The presence bits of RecordLayout (1 status, 2 source time, 4 server
 * time) by the tail's zero words; picoseconds are looked at apart. */
#define ZIBKX_PRESENT_OF_ZEROS(z) \
    ((ZibKx_Byte)((((z)&1) ? 0 : 1) | ((((z)&6) == 6) ? 0 : 2) | ((((z)&0x18) == 0x18) ? 0 : 4)))
#define ZIBKX_PRESENT_4(z)                                                                   \
    ZIBKX_PRESENT_OF_ZEROS(z), ZIBKX_PRESENT_OF_ZEROS(z + 1), ZIBKX_PRESENT_OF_ZEROS(z + 2), \
        ZIBKX_PRESENT_OF_ZEROS(z + 3)
#define ZIBKX_PRESENT_16(z) ZIBKX_PRESENT_4(z), ZIBKX_PRESENT_4(z + 4), ZIBKX_PRESENT_4(z + 8), ZIBKX_PRESENT_4(z + 12)
static const ZibKx_Byte g_presentOfZeros[32] = {
    ZIBKX_PRESENT_16(0),
    ZIBKX_PRESENT_16(16),
};

/* The presence bits of the picosecond counts (8 source, 16 server). */
static inline __attribute__((always_inline)) ZibKx_UInt32 PicosecondBits(const ZibKx_Byte* b)
{
    ZibKx_UInt16 source, server;
    memcpy(&source, b + ZIBKX_DATAVALUE_TAIL + 20, 2);
    memcpy(&server, b + ZIBKX_DATAVALUE_TAIL + 22, 2);
    return (ZibKx_UInt32)(source != 0) << 3 | (ZibKx_UInt32)(server != 0) << 4;
}

/* The offset of the fields after the Variant in a record, by value class. */
static const ZibKx_Byte g_atStatus[ZIBKX_VALUE_CLASSES] = {
    ZIBKX_AT_STATUS(0), ZIBKX_AT_STATUS(1), ZIBKX_AT_STATUS(2),
    ZIBKX_AT_STATUS(3), ZIBKX_AT_STATUS(4), ZIBKX_AT_STATUS(5),
};

/* The key of the DataValue at `b`: its Variant's head and the zero words
 * of its tail. */
static inline __attribute__((always_inline)) ZibKx_UInt32 ValueKey(const ZibKx_Byte* b)
{
    ZibKx_UInt16 kind;
    memcpy(&kind, b, 2);
    return TailZeros(b) | (ZibKx_UInt32)kind << 8;
}

/* The zero 32-bit words of a DataValue's timestamps, one bit each: source
 * time low and high, server time low and high (bits 1 to 4 of a key). */
static inline __attribute__((always_inline)) ZibKx_UInt32 StampZeros(const ZibKx_Byte* b)
{
#if ZIBKX_CODEC_SSE2
    const __m128i words = _mm_loadu_si128((const __m128i*)(const void*)(b + ZIBKX_DATAVALUE_TAIL + 4));
    return (ZibKx_UInt32)_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(words, _mm_setzero_si128())));
#else
    return (TailZeros(b) >> 1) & 0xFu;
#endif
}

/* The value before which every value has room for a fixed-size record in
 * [out, end): d itself when the room is short already. */
static inline __attribute__((always_inline)) const ZibKx_DataValue*
StopAt(const ZibKx_DataValue* d, const ZibKx_DataValue* last, const ZibKx_Byte* out, const ZibKx_Byte* end)
{
    const size_t room = (size_t)(end - out);
    if (room < ZIBKX_RECORD_ROOM) {
        return d;
    }
    const size_t fit = (room - ZIBKX_RECORD_ROOM) / ZIBKX_RECORD_MAX + 1;
    return (size_t)(last - d) <= fit ? last : d + fit;
}

/* Moves d on; at `stop`, works out the next stop and leaves when the room
 * or the values have run out. */
#define ZIBKX_NEXT_VALUE()                    \
    do {                                      \
        if (++d == stop) {                    \
            stop = StopAt(d, last, out, end); \
            if (d == stop) {                  \
                goto done;                    \
            }                                 \
        }                                     \
    } while (0)

/* Values with the same key up to their status, met one after the other,
 * after which the record writer goes over to a loop of their own. */
#define ZIBKX_RUN_STREAK 8u

/* The key of a value with its status left out: values of one type and
 * timestamps share a loop whether or not they carry a status. */
#define ZIBKX_RUN_KEY(now) ((now) | 1u)

/* The zero words of the timestamps of a run's values (bits 0 to 3: source
 * time low and high, server time low and high), by the timestamps `p` it
 * has (2 source, 4 server): a time that is there has no zero half. */
#define ZIBKX_RUN_STAMPS(p) (((p)&2 ? 0u : 3u) | ((p)&4 ? 0u : 12u))

/* Whether values of a key go to a run: without picoseconds, and with no
 * timestamp of which only one half is zero (those go by the table). */
#define ZIBKX_RUNS(now) (((now)&0x20) != 0 && (((now) >> 1) & 0xFu) == ZIBKX_RUN_STAMPS(g_presentOfZeros[(now)&0x1F]))

/* Values of a run written as one block, then checked together. */
#define ZIBKX_RUN_BLOCK 8u

/* Keeps a value computed where it stands: the tests of a block's values,
 * once reordered and gathered at its end, hold more than the registers do. */
#if defined(__GNUC__)
#define ZIBKX_IN_ORDER(x) __asm__("" : "+r"(x))
#else
#define ZIBKX_IN_ORDER(x) ((void)0)
#endif

#if ZIBKX_CODEC_SSE2
/* All ones in the words of ZIBKX_RUN_STAMPS(p). */
static inline __attribute__((always_inline)) __m128i ZeroWordsOf(const unsigned p)
{
    return _mm_set_epi32(p & 4 ? 0 : -1, p & 4 ? 0 : -1, p & 2 ? 0 : -1, p & 2 ? 0 : -1);
}
#endif

/*
 * Writes the ZIBKX_RUN_BLOCK values at `b` as records of a run without a
 * status: values whose Variant head is `kind`, whose fields after the
 * Variant start at `at` (1 without a Variant, else after its byte and
 * value), and whose timestamps are `p` (2 source, 4 server), without
 * picoseconds. Every record has the same size, so each goes to a constant
 * offset. The values are stored without a test and checked once at the
 * block's end: returns true when one of them is not of the run or has a
 * status; the records are then of no use.
 */
static inline __attribute__((always_inline)) ZibKx_Boolean PutPlainBlock(ZibKx_Byte* out, const ZibKx_Byte* b,
                                                                         const unsigned at, const unsigned p,
                                                                         const ZibKx_UInt16 head,
                                                                         const ZibKx_UInt32 kind)
{
    const size_t size = at + (p & 2 ? 8 : 0) + (p & 4 ? 8 : 0);
    ZibKx_UInt64 wrong = 0;
#if ZIBKX_CODEC_SSE2
    const __m128i zeroWords = ZeroWordsOf(p);
    __m128i wrongWords = _mm_setzero_si128();
#endif
    _Pragma("GCC unroll 8") for (unsigned j = 0; j < ZIBKX_RUN_BLOCK; ++j)
    {
        const ZibKx_Byte* v = b + j * sizeof(ZibKx_DataValue);
        ZibKx_Byte* o = out + j * size;
        ZibKx_UInt16 k;
        ZibKx_UInt32 status, picoseconds;
        memcpy(&k, v, 2);
        memcpy(&status, v + ZIBKX_DATAVALUE_TAIL, 4);
        memcpy(&picoseconds, v + ZIBKX_DATAVALUE_TAIL + 20, 4);
        wrong |= ((ZibKx_UInt32)k ^ kind) | status | picoseconds;
        ZIBKX_IN_ORDER(wrong);
        if (at == 1) {
            o[0] = (ZibKx_Byte)head;
        } else {
            memcpy(o, &head, 2);
            CopyInline(o + 2, v + 8, at - 2);
        }
        ZibKx_Byte* t = o + at;
        if (p == 0) {
            ZibKx_UInt64 source, server;
            memcpy(&source, v + ZIBKX_DATAVALUE_TAIL + 4, 8);
            memcpy(&server, v + ZIBKX_DATAVALUE_TAIL + 12, 8);
            wrong |= source | server;
        } else {
#if ZIBKX_CODEC_SSE2
            const __m128i times = _mm_loadu_si128((const __m128i*)(const void*)(v + ZIBKX_DATAVALUE_TAIL + 4));
            const __m128i zeros = _mm_cmpeq_epi32(times, _mm_setzero_si128());
            wrongWords = _mm_or_si128(wrongWords, p == 6 ? zeros : _mm_xor_si128(zeros, zeroWords));
            if (p == 6) {
                _mm_storeu_si128((__m128i*)(void*)t, times);
            }
#else
            wrong |= StampZeros(v) ^ ZIBKX_RUN_STAMPS(p);
            if (p == 6) {
                memcpy(t, v + ZIBKX_DATAVALUE_TAIL + 4, 16);
            }
#endif
            if (p == 2) {
                memcpy(t, v + ZIBKX_DATAVALUE_TAIL + 4, 8);
            } else if (p == 4) {
                memcpy(t, v + ZIBKX_DATAVALUE_TAIL + 12, 8);
            }
        }
    }
#if ZIBKX_CODEC_SSE2
    wrong |= (ZibKx_UInt32)_mm_movemask_epi8(wrongWords);
#endif
    return wrong != 0;
}

/* The same for values of which any may carry a status, which moves the
 * fields after it: each record goes where the one before it ends. Returns
 * the cursor after the records; *miss is true when a value is not of the
 * run. */
static inline __attribute__((always_inline)) ZibKx_Byte* PutStatedBlock(ZibKx_Byte* out, const ZibKx_Byte* b,
                                                                        const unsigned p, const size_t at,
                                                                        const ZibKx_UInt16 head,
                                                                        const ZibKx_UInt32 kind, ZibKx_Boolean* miss)
{
    ZibKx_UInt64 wrong = 0;
#if ZIBKX_CODEC_SSE2
    const __m128i zeroWords = ZeroWordsOf(p);
    __m128i wrongWords = _mm_setzero_si128();
#endif
    _Pragma("GCC unroll 8") for (unsigned j = 0; j < ZIBKX_RUN_BLOCK; ++j)
    {
        const ZibKx_Byte* v = b + j * sizeof(ZibKx_DataValue);
        ZibKx_UInt16 k;
        ZibKx_UInt32 status, picoseconds;
        ZibKx_UInt64 value;
        memcpy(&k, v, 2);
        memcpy(&value, v + 8, 8);
        memcpy(&status, v + ZIBKX_DATAVALUE_TAIL, 4);
        memcpy(&picoseconds, v + ZIBKX_DATAVALUE_TAIL + 20, 4);
        wrong |= ((ZibKx_UInt32)k ^ kind) | picoseconds;
        ZIBKX_IN_ORDER(wrong);
#if ZIBKX_CODEC_SSE2
        const __m128i times = _mm_loadu_si128((const __m128i*)(const void*)(v + ZIBKX_DATAVALUE_TAIL + 4));
        const __m128i zeros = _mm_cmpeq_epi32(times, _mm_setzero_si128());
        wrongWords = _mm_or_si128(wrongWords, p == 6 ? zeros : _mm_xor_si128(zeros, zeroWords));
#else
        wrong |= StampZeros(v) ^ ZIBKX_RUN_STAMPS(p);
#endif
        /* The value's eight bytes go out whatever its width: what lies
         * beyond it is written next. A status is a branch: predicted, it
         * does not hold up the place of the next record as a computed one
         * would. */
        memcpy(out + 2, &value, 8);
        ZibKx_Byte* t = out + at;
        if (status != 0) {
            const ZibKx_UInt16 statedHead = (ZibKx_UInt16)(head | 0x02);
            memcpy(out, &statedHead, 2);
            memcpy(t, &status, 4);
            t += 4;
        } else {
            memcpy(out, &head, 2);
        }
        if (p == 6) {
#if ZIBKX_CODEC_SSE2
            _mm_storeu_si128((__m128i*)(void*)t, times);
#else
            memcpy(t, v + ZIBKX_DATAVALUE_TAIL + 4, 16);
#endif
        } else if (p & 2) {
            memcpy(t, v + ZIBKX_DATAVALUE_TAIL + 4, 8);
        } else if (p & 4) {
            memcpy(t, v + ZIBKX_DATAVALUE_TAIL + 12, 8);
        }
        out = t + (p & 2 ? 8 : 0) + (p & 4 ? 8 : 0);
    }
#if ZIBKX_CODEC_SSE2
    wrong |= (ZibKx_UInt32)_mm_movemask_epi8(wrongWords);
#endif
    *miss = wrong != 0;
    return out;
}

/* Up to `blocks` blocks of a run without a status from `out` on, while
 * they hold no value of another key or with a status; returns the blocks
 * written. */
static inline __attribute__((always_inline)) size_t PutPlainBlocks(ZibKx_Byte* out, const ZibKx_Byte* b,
                                                                   const size_t blocks, const unsigned at,
                                                                   const unsigned p, const ZibKx_UInt16 head,
                                                                   const ZibKx_UInt32 kind)
{
    const size_t size = ZIBKX_RUN_BLOCK * (at + (p & 2 ? 8 : 0) + (p & 4 ? 8 : 0));
    for (size_t n = 0; n < blocks; ++n) {
        if (PutPlainBlock(out + n * size, b + n * ZIBKX_RUN_BLOCK * sizeof(ZibKx_DataValue), at, p, head, kind)) {
            return n;
        }
    }
    return blocks;
}

/* The same by the place of the fields after the Variant. */
static inline __attribute__((always_inline)) size_t PutPlainBlocksAt(ZibKx_Byte* out, const ZibKx_Byte* b,
                                                                     const size_t blocks, const size_t at,
                                                                     const unsigned p, const ZibKx_UInt16 head,
                                                                     const ZibKx_UInt32 kind)
{
    switch (at) {
    case ZIBKX_AT_STATUS(ZIBKX_VALUE_NONE):
        return PutPlainBlocks(out, b, blocks, ZIBKX_AT_STATUS(ZIBKX_VALUE_NONE), p, head, kind);
    case ZIBKX_AT_STATUS(2): return PutPlainBlocks(out, b, blocks, ZIBKX_AT_STATUS(2), p, head, kind);
    case ZIBKX_AT_STATUS(3): return PutPlainBlocks(out, b, blocks, ZIBKX_AT_STATUS(3), p, head, kind);
    case ZIBKX_AT_STATUS(4): return PutPlainBlocks(out, b, blocks, ZIBKX_AT_STATUS(4), p, head, kind);
    default: return PutPlainBlocks(out, b, blocks, ZIBKX_AT_STATUS(5), p, head, kind);
    }
}

/* The whole blocks of a run that the values from d on and the room in
 * [out, end) hold, each record at its largest. */
static inline __attribute__((always_inline)) size_t BlocksThatFit(const ZibKx_DataValue* d, const ZibKx_DataValue* last,
                                                                  const ZibKx_Byte* out, const ZibKx_Byte* end)
{
    const size_t room = (size_t)(end - out);
    const size_t fit = room < ZIBKX_RECORD_ROOM ? 0 : (room - ZIBKX_RECORD_ROOM) / (ZIBKX_RUN_BLOCK * ZIBKX_RECORD_MAX);
    const size_t blocks = (size_t)(last - d) / ZIBKX_RUN_BLOCK;
    return blocks < fit ? blocks : fit;
}

/* A run of values alike up to their status, with timestamps `p` (2 source,
 * 4 server). Blocks of ZIBKX_RUN_BLOCK values go out while the values and
 * the room last: a run whose values have no status takes blocks written for
 * that until a status comes. A block that holds a value of another key is
 * written value by value up to that value, which ends the run; so are the
 * values left over at the end. */
#define ZIBKX_PUT_RUN(p)                                                                                               \
    case (p):                                                                                                          \
        for (;;) {                                                                                                     \
            size_t blocks_ = BlocksThatFit(d, last, out, end);                                                         \
            if (plain && blocks_ > 0) {                                                                                \
                const size_t plainBlocks_ = PutPlainBlocksAt(out, (const ZibKx_Byte*)d, blocks_, at, (p), head, kind); \
                out += plainBlocks_ * ZIBKX_RUN_BLOCK * (at + ((p)&2 ? 8 : 0) + ((p)&4 ? 8 : 0));                      \
                d += plainBlocks_ * ZIBKX_RUN_BLOCK;                                                                   \
                blocks_ -= plainBlocks_;                                                                               \
                /* A block with a status, or with a value of another key. */                                           \
                plain = blocks_ == 0;                                                                                  \
            }                                                                                                          \
            for (; blocks_ > 0; --blocks_) {                                                                           \
                ZibKx_Boolean miss_;                                                                                   \
                ZibKx_Byte* const o_ = PutStatedBlock(out, (const ZibKx_Byte*)d, (p), at, head, kind, &miss_);         \
                if (miss_) {                                                                                           \
                    break;                                                                                             \
                }                                                                                                      \
                out = o_;                                                                                              \
                d += ZIBKX_RUN_BLOCK;                                                                                  \
            }                                                                                                          \
            stop = StopAt(d, last, out, end);                                                                          \
            if (d == stop) {                                                                                           \
                goto done;                                                                                             \
            }                                                                                                          \
            for (unsigned n_ = 0;;) {                                                                                  \
                const ZibKx_Byte* b_ = (const ZibKx_Byte*)d;                                                           \
                ZibKx_UInt16 kind_;                                                                                    \
                ZibKx_UInt32 status_, picoseconds_;                                                                    \
                memcpy(&kind_, b_, 2);                                                                                 \
                memcpy(&picoseconds_, b_ + ZIBKX_DATAVALUE_TAIL + 20, 4);                                              \
                if (kind_ != kind || picoseconds_ != 0 || StampZeros(b_) != ZIBKX_RUN_STAMPS(p)) {                     \
                    goto runOver;                                                                                      \
                }                                                                                                      \
                memcpy(&status_, b_ + ZIBKX_DATAVALUE_TAIL, 4);                                                        \
                memcpy(out + 2, b_ + 8, 8);                                                                            \
                ZibKx_Byte* t_ = out + at;                                                                             \
                if (status_ != 0) {                                                                                    \
                    memcpy(out, &headStated, 2);                                                                       \
                    memcpy(t_, &status_, 4);                                                                           \
                    t_ += 4;                                                                                           \
                } else {                                                                                               \
                    memcpy(out, &head, 2);                                                                             \
                }                                                                                                      \
                if ((p) == 6) {                                                                                        \
                    memcpy(t_, b_ + ZIBKX_DATAVALUE_TAIL + 4, 16);                                                     \
                } else if ((p)&2) {                                                                                    \
                    memcpy(t_, b_ + ZIBKX_DATAVALUE_TAIL + 4, 8);                                                      \
                } else if ((p)&4) {                                                                                    \
                    memcpy(t_, b_ + ZIBKX_DATAVALUE_TAIL + 12, 8);                                                     \
                }                                                                                                      \
                out = t_ + ((p)&2 ? 8 : 0) + ((p)&4 ? 8 : 0);                                                          \
                ZIBKX_NEXT_VALUE();                                                                                    \
                if (++n_ == ZIBKX_RUN_BLOCK) {                                                                         \
                    break;                                                                                             \
                }                                                                                                      \
            }                                                                                                          \
        }

/* Stores the fields after the Variant of a record of layout `layout`, with
 * presence bits `bits`, placed from `t`: status and both timestamps
 * unconditionally (a field not present goes to the record's end, where the
 * next record overwrites it), the picosecond counts when there are any. */
static inline __attribute__((always_inline)) ZibKx_Byte* PutTail(ZibKx_Byte* t, const ZibKx_Byte* b,
                                                                 const RecordLayout* layout, ZibKx_UInt32 bits)
{
    /* Read before the stores, which may alias anything. */
    const size_t size = layout->Size, status = layout->Status, source = layout->Source, server = layout->Server;
    memcpy(t + status, b + ZIBKX_DATAVALUE_TAIL, 4);
    memcpy(t + source, b + ZIBKX_DATAVALUE_TAIL + 4, 8);
    memcpy(t + server, b + ZIBKX_DATAVALUE_TAIL + 12, 8);
    if (bits & 24) {
        const size_t sourcePico = layout->SourcePico, serverPico = layout->ServerPico;
        memcpy(t + sourcePico, b + ZIBKX_DATAVALUE_TAIL + 20, 2);
        memcpy(t + serverPico, b + ZIBKX_DATAVALUE_TAIL + 22, 2);
    }
    return t + size;
}

/* Copies the `length` bytes of a String to `out`: short ones with a few
 * overlapping moves, which read and write no byte beyond them. */
static inline __attribute__((always_inline)) void CopyText(ZibKx_Byte* out, const ZibKx_CharA* text,
                                                           ZibKx_UInt32 length)
{
    if (length >= 8 && length <= 32) {
        if (length >= 16) {
            memcpy(out, text, 16);
            memcpy(out + length - 16, text + length - 16, 16);
        } else {
            memcpy(out, text, 8);
            memcpy(out + length - 8, text + length - 8, 8);
        }
    } else if (length > 32) {
        memcpy(out, text, length);
    } else if (length >= 4) {
        memcpy(out, text, 4);
        memcpy(out + length - 4, text + length - 4, 4);
    } else if (length > 0) {
        out[0] = (ZibKx_Byte)text[0];
        out[length / 2] = (ZibKx_Byte)text[length / 2];
        out[length - 1] = (ZibKx_Byte)text[length - 1];
    }
}

/*
 * Writes values[*i] on as records into [out, end) while each has a
 * fixed-size record, or is a String whose record fits, and the room lasts;
 * returns the cursor after them and moves *i past them.
 *
 * Values whose layout changes from one to the next look theirs up in the
 * table and store every field unconditionally, with no branch on the data
 * but the ones for Strings and picoseconds. Once ZIBKX_RUN_STREAK values in
 * a row share their key (their head and the zero words of their tail, the
 * status left out), the values go on in a run written for their layout
 * until the key changes.
 */
static ZibKx_Byte* PutRecords(ZibKx_Byte* out, const ZibKx_Byte* end, const ZibKx_DataValue* values, ZibKx_Int32 count,
                              ZibKx_Int32* i)
{
    const ZibKx_DataValue* d = values + *i;
    const ZibKx_DataValue* const last = values + count;
    const ZibKx_DataValue* stop = d;
    if (d == last || (size_t)(end - out) < ZIBKX_RECORD_ROOM) {
        goto done;
    }
    /* Where the room for a fixed-size record ends. */
    const ZibKx_Byte* const limit = end - ZIBKX_RECORD_ROOM;
    /* The key of the value at d, worked out once. */
    ZibKx_UInt32 now = ValueKey((const ZibKx_Byte*)d);
    for (;;) {
        /* The key of the value before and how many before it had the same. */
        ZibKx_UInt32 previous = ~0u, streak = 0;
        for (;;) {
            const ZibKx_Byte* b = (const ZibKx_Byte*)d;
            const ZibKx_UInt32 valueClass = g_valueClass[b[0]] | ((ZibKx_UInt32)b[1] << 8); /* a scalar only */
            ZibKx_UInt32 bits = g_presentOfZeros[now & 0x1F];
            if (!(now & 0x20)) {
                bits |= PicosecondBits(b);
            }
            const ZibKx_UInt32 key = ZIBKX_RUN_KEY(now);
            if (valueClass < ZIBKX_VALUE_CLASSES) {
                const RecordLayout* layout = &g_recordLayouts[valueClass * 32 + bits];
                const ZibKx_UInt16 head = (ZibKx_UInt16)(layout->Mask | (ZibKx_UInt16)(b[0] << 8));
                memcpy(out + 2, b + 8, 8);
                memcpy(out, &head, 2);
                out = PutTail(out, b, layout, bits);
                streak = key == previous ? streak + 1 : 0;
                previous = key;
            } else {
                /* A String that is a String record (not plain text) and
                 * whose record fits: its length, its bytes, then the fields
                 * of a record without a Variant, moved behind them. */
                ZibKx_UInt32 flags, length;
                const ZibKx_CharA* data;
                memcpy(&flags, b + 8, 4);
                memcpy(&length, b + 12, 4);
                memcpy(&data, b + 16, sizeof(data));
                length = data != NULL ? length : 0;
                if (!ZIBKX_HOST_LITTLE_ENDIAN || b[0] != ZibKx_BuiltInType_String || b[1] != 0 || (flags & 0xFF) != 0 ||
                    length > (ZibKx_UInt32)INT32_MAX || (size_t)(limit - out) < (size_t)length + 6) {
                    goto done;
                }
                const RecordLayout* layout = &g_recordLayouts[bits];
                const ZibKx_UInt16 head =
                    (ZibKx_UInt16)(layout->Mask | 0x01 | (ZibKx_UInt16)(ZibKx_BuiltInType_String << 8));
                const ZibKx_Int32 wireLength = data != NULL ? (ZibKx_Int32)length : -1;
                memcpy(out, &head, 2);
                memcpy(out + 2, &wireLength, 4);
                CopyText(out + 6, data, length);
                /* The fields start at offset 1 of a record without a
                 * Variant: that record begins on the String's last byte. */
                out = PutTail(out + 5 + length, b, layout, bits);
                streak = 0;
                previous = ~0u;
            }
            if (++d == last || out > limit) {
                goto done;
            }
            now = ValueKey((const ZibKx_Byte*)d);
            if (__builtin_expect(streak + 1 >= ZIBKX_RUN_STREAK, 0) && ZIBKX_RUN_KEY(now) == key) {
                if (ZIBKX_RUNS(now)) {
                    break;
                }
                streak = 0; /* values of this key stay here: look again in a while */
            }
        }
        /* A run: the value at d has the key of the values before it. */
        const ZibKx_Byte* b = (const ZibKx_Byte*)d;
        const ZibKx_UInt32 valueClass = g_valueClass[b[0]];
        const ZibKx_UInt32 bits = g_presentOfZeros[ZIBKX_RUN_KEY(now) & 0x1F];
        const size_t at = g_atStatus[valueClass];
        const ZibKx_UInt32 kind = now >> 8;
        const ZibKx_UInt16 head =
            (ZibKx_UInt16)(g_recordLayouts[valueClass * 32 + bits].Mask | (ZibKx_UInt16)(b[0] << 8));
        const ZibKx_UInt16 headStated = (ZibKx_UInt16)(head | 0x02);
        ZibKx_Boolean plain = (now & 1) != 0; /* the first has no status */
        switch (bits) {
            ZIBKX_PUT_RUN(0)
            ZIBKX_PUT_RUN(2)
            ZIBKX_PUT_RUN(4)
            ZIBKX_PUT_RUN(6)
        default: break;
        }
    runOver:
        now = ValueKey((const ZibKx_Byte*)d);
    }
done:
    *i = (ZibKx_Int32)(d - values);
    return out;
}

static ZibKx_Boolean PutDataValueInline(EncState* s, const ZibKx_DataValue* d)
{
    /* A record holds a Variant: at the deepest level it goes the general
     * way, which refuses it. */
    if (ZIBKX_CODEC_STAGE_SIZE - s->Staged < ZIBKX_RECORD_ROOM || s->Depth >= ZIBKX_DECODER_MAX_NESTING_DEPTH) {
        return false;
    }
    ZibKx_UInt32 written = PutRecord(s->Stage + s->Staged, d);
    s->Staged += written;
    return written != 0;
}

static ZibKx_StatusCode EncDataValue(EncState* s, const void* v, ZibKx_Int32* size);

/* Records written into stream space per reservation: bounds what an array
 * may reserve beyond what it uses. */
#define ZIBKX_RECORDS_PER_RESERVE 4096u

/* Arrays of fewer values go through the stage even to a memory stream,
 * until a String longer than the stage comes: copying their records on
 * costs less than reserving space for them. */
#define ZIBKX_RECORDS_DIRECT 128

/* Whether a DataValue has a record of its own: a scalar of a fixed-size
 * type, or none, or a String. */
static inline __attribute__((always_inline)) ZibKx_Boolean HasRecord(const ZibKx_DataValue* d)
{
    const ZibKx_Byte* b = (const ZibKx_Byte*)d;
    return ZIBKX_HOST_LITTLE_ENDIAN && ((g_valueClass[b[0]] | (ZibKx_UInt32)b[1] << 8) < ZIBKX_VALUE_CLASSES ||
                                        (b[0] == ZibKx_BuiltInType_String && b[1] == ZibKx_VariantArrayType_Scalar));
}

/*
 * Writes the DataValues of an array. Values with a record of their own go
 * straight to their place: into stream space reserved for them when the
 * stream is memory and the array large, else into the stage. Every other
 * value goes the general way, and so do the values of that kind after it,
 * with no window for records opened in between.
 */
/* Not inlined: the array writer stays small for the arrays of other types,
 * such as the few numbers a Variant may hold. */
static __attribute__((noinline)) ZibKx_StatusCode PutDataValueRun(EncState* s, const ZibKx_DataValue* values,
                                                                  ZibKx_Int32 count)
{
    ZibKx_Byte* space = NULL;
    const ZibKx_Boolean memory =
        ZIBKX_HOST_LITTLE_ENDIAN && ZibKx_MemoryStream_Reserve(s->Stream, 0, &space) == ZibKx_Good;
    ZibKx_Boolean direct = memory && count >= ZIBKX_RECORDS_DIRECT;
    ZibKx_StatusCode status = ZibKx_Good;
    ZibKx_Int32 i = 0;
    while (i < count && !ZibKx_IsBad(status)) {
        if (s->Depth >= ZIBKX_DECODER_MAX_NESTING_DEPTH || !HasRecord(&values[i])) {
            status = EncDataValue(s, &values[i++], NULL);
            continue;
        }
        /* The window the records go into. */
        ZibKx_Byte* out;
        ZibKx_Byte* end;
        if (direct) {
            /* The staged bytes go first, so that the records follow them. */
            status = Flush(s);
            ZibKx_UInt32 block = (ZibKx_UInt32)(count - i);
            if (block > ZIBKX_RECORDS_PER_RESERVE) {
                block = ZIBKX_RECORDS_PER_RESERVE;
            }
            ZibKx_UInt32 want = block * ZIBKX_RECORD_MAX + ZIBKX_RECORD_ROOM + ZIBKX_CODEC_STAGE_SIZE;
            if (!ZibKx_IsBad(status)) {
                status = ZibKx_MemoryStream_Reserve(s->Stream, want, &space);
            }
            if (ZibKx_IsBad(status)) {
                break;
            }
            out = space;
            end = space + want;
        } else {
            if (ZIBKX_CODEC_STAGE_SIZE - s->Staged < ZIBKX_RECORD_ROOM) {
                status = Flush(s);
                if (ZibKx_IsBad(status)) {
                    break;
                }
            }
            out = s->Stage + s->Staged;
            end = s->Stage + ZIBKX_CODEC_STAGE_SIZE;
        }
        ZibKx_Byte* const start = out;
        ZibKx_Boolean general = false, wider = false;
        for (;;) {
            out = PutRecords(out, end, values, count, &i);
            if (i == count || (ZibKx_UInt32)(end - out) < ZIBKX_RECORD_ROOM) {
                break;
            }
            /* A String longer than the room of the records, or a value of
             * another kind. */
            ZibKx_UInt32 written = PutStringRecord(out, (ZibKx_UInt32)(end - out), &values[i]);
            if (written == 0) {
                const ZibKx_Boolean string = values[i].Value.Datatype == ZibKx_BuiltInType_String &&
                                             values[i].Value.ArrayType == ZibKx_VariantArrayType_Scalar;
                /* A full window is simply renewed; a String longer than the
                 * stage sends the values from it on straight into the
                 * memory stream's space, so that long texts are copied
                 * once. */
                wider = string && memory && !direct;
                general = !string || (out == start && !wider);
                break;
            }
            out += written;
            ++i;
        }
        if (direct) {
            status = ZibKx_MemoryStream_Commit(s->Stream, (ZibKx_UInt32)(out - start));
        } else {
            s->Staged = (ZibKx_UInt32)(out - s->Stage);
        }
        direct = direct || wider;
        if (general && !ZibKx_IsBad(status)) {
            status = EncDataValue(s, &values[i++], NULL);
        }
    }
    return status;
}

static ZibKx_StatusCode EncDataValue(EncState* s, const void* v, ZibKx_Int32* size)

{
    const ZibKx_DataValue* d = (const ZibKx_DataValue*)v;
    if (size == NULL && PutDataValueInline(s, d)) {
        return ZibKx_Good;
    }
    ZibKx_Byte mask = 0;
    if (d->Value.Datatype != 0) mask |= 0x01;
    if (d->StatusCode != 0) mask |= 0x02;
    if (d->SourceTimestamp.Low != 0 || d->SourceTimestamp.High != 0) mask |= 0x04;
    if (d->ServerTimestamp.Low != 0 || d->ServerTimestamp.High != 0) mask |= 0x08;
    if (d->SourcePicoseconds != 0) mask |= 0x10;
    if (d->ServerPicoseconds != 0) mask |= 0x20;
    ZibKx_Int32 total = 0, part = 0;
    ZibKx_StatusCode status;
    PART(PutFixed(s, &mask, 1, PART_OUT));
    if (mask & 0x01) PART(EncVariant(s, &d->Value, PART_OUT));
    if (mask & 0x02) PART(PutFixed(s, &d->StatusCode, 4, PART_OUT));
    if (mask & 0x04) PART(EncDateTime(s, &d->SourceTimestamp, PART_OUT));
    if (mask & 0x10) PART(PutFixed(s, &d->SourcePicoseconds, 2, PART_OUT));
    if (mask & 0x08) PART(EncDateTime(s, &d->ServerTimestamp, PART_OUT));
    if (mask & 0x20) PART(PutFixed(s, &d->ServerPicoseconds, 2, PART_OUT));
done:
    return SizedResult(status, size, total);
}

/* The scalar writer of each built-in type (index = type id). */
/* clang-format off */
static const EncFn g_scalar[26] = {
    NULL,
    EncByte1, EncByte1, EncByte1,             /* Boolean, SByte, Byte */
    EncByte2, EncByte2,                       /* Int16, UInt16 */
    EncByte4, EncByte4, EncByte8, EncByte8,   /* Int32, UInt32, Int64, UInt64 */
    EncByte4, EncByte8,                       /* Float, Double */
    EncString, EncDateTime, EncGuid, EncByteString, EncByteString,
    EncNodeId, EncExpandedNodeId, EncByte4,   /* ..., StatusCode */
    EncQualifiedName, EncLocalizedText, EncExtensionObject, EncDataValue, EncVariant, EncDiagnosticInfo,
};
/* clang-format on */

/* Wire size of the types whose array is their stack form byte for byte on a
 * little-endian host; 0 for the others. */
static ZibKx_UInt32 BulkWireSize(ZibKx_Byte type)
{
    switch (type) {
    case ZibKx_BuiltInType_Boolean:
    case ZibKx_BuiltInType_SByte:
    case ZibKx_BuiltInType_Byte: return 1;
    case ZibKx_BuiltInType_Int16:
    case ZibKx_BuiltInType_UInt16: return 2;
    case ZibKx_BuiltInType_Int32:
    case ZibKx_BuiltInType_UInt32:
    case ZibKx_BuiltInType_Float:
    case ZibKx_BuiltInType_StatusCode: return 4;
    case ZibKx_BuiltInType_Int64:
    case ZibKx_BuiltInType_UInt64:
    case ZibKx_BuiltInType_Double:
    case ZibKx_BuiltInType_DateTime: return 8;
    case ZibKx_BuiltInType_Guid: return 16;
    default: return 0;
    }
}

/* ------------------------------------------------------------------------ */
/* arrays                                                                   */
/* ------------------------------------------------------------------------ */

static ZibKx_StatusCode EncArray(EncState* s, ZibKx_Byte type, const void* array, ZibKx_Int32 count,
                                 ZibKx_Boolean limited, ZibKx_Int32* size)
{
    /* A null array (and, sanely, a negative count) goes out as -1. */
    if (array == NULL || count < 0) {
        return PutFixed(s, &(ZibKx_Int32){-1}, 4, size);
    }
    ZibKx_Boolean overLimit = limited && s->Context->MaxArrayLength != 0 && s->Context->MaxArrayLength < count;
    ZibKx_UInt32 bulk = ZIBKX_HOST_LITTLE_ENDIAN ? BulkWireSize(type) : 0;
    ZibKx_StatusCode status = ZibKx_Good;

    if (size != NULL) {
        if (overLimit) {
            *size = -1;
            return ZibKx_BadEncodingError;
        }
        ZibKx_UInt32 fixed = BulkWireSize(type);
        if (fixed != 0) {
            ZibKx_UInt64 total = 4 + (ZibKx_UInt64)fixed * (ZibKx_UInt32)count;
            if (total > INT32_MAX) {
                *size = -1;
                return ZibKx_BadEncodingError;
            }
            *size = (ZibKx_Int32)total;
            return ZibKx_Good;
        }
        const ZibKx_UInt32 elementSize = ZibKx_Codec_ElementSize(type);
        ZibKx_Int32 total = 4, part = 0;
        for (ZibKx_Int32 i = 0; i < count; ++i) {
            status = g_scalar[type](s, (const ZibKx_Byte*)array + (size_t)i * elementSize, &part);
            if (ZibKx_IsBad(status)) {
                *size = -1;
                return status;
            }
            status = AddSize(&total, part);
            if (ZibKx_IsBad(status)) {
                *size = -1;
                return status;
            }
        }
        *size = total;
        return ZibKx_Good;
    }

    status = PutInt32(s, count);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    if (overLimit) {
        return ZibKx_BadEncodingError;
    }
    if (bulk != 0) {
        /* Written in slices so that no single count overflows 32 bits. */
        const ZibKx_Byte* p = (const ZibKx_Byte*)array;
        ZibKx_UInt64 left = (ZibKx_UInt64)count * bulk;
        while (left > 0 && !ZibKx_IsBad(status)) {
            ZibKx_UInt32 slice = left > 0x40000000u ? 0x40000000u : (ZibKx_UInt32)left;
            status = Put(s, p, slice);
            p += slice;
            left -= slice;
        }
        return status;
    }
    if (type == ZibKx_BuiltInType_DataValue) {
        return PutDataValueRun(s, (const ZibKx_DataValue*)array, count);
    }
    const ZibKx_UInt32 elementSize = ZibKx_Codec_ElementSize(type);
    for (ZibKx_Int32 i = 0; i < count; ++i) {
        status = g_scalar[type](s, (const ZibKx_Byte*)array + (size_t)i * elementSize, NULL);
        if (ZibKx_IsBad(status)) {
            return status;
        }
    }
    return status;
}

/* ------------------------------------------------------------------------ */
/* Variant, encodeables, ExtensionObject                                    */
/* ------------------------------------------------------------------------ */

static ZibKx_StatusCode EncVariantLevel(EncState* s, const void* v, ZibKx_Int32* size)
{
    const ZibKx_Variant* var = (const ZibKx_Variant*)v;
    ZibKx_Byte type = var->Datatype;
    /* Nothing of a malformed Variant goes out. */
    ZibKx_Int32 matrixElements = 0;
    if (var->ArrayType == ZibKx_VariantArrayType_Matrix) {
        if (var->Value.Matrix.NoOfDimensions > 0 && var->Value.Matrix.Dimensions != NULL &&
            !ZibKx_Codec_MatrixProduct(var->Value.Matrix.Dimensions, var->Value.Matrix.NoOfDimensions,
                                       &matrixElements)) {
            SizeFailed(size);
            return ZibKx_BadEncodingError;
        }
    } else if (var->ArrayType != ZibKx_VariantArrayType_Scalar && var->ArrayType != ZibKx_VariantArrayType_Array) {
        SizeFailed(size);
        return ZibKx_BadEncodingError;
    }
    /* The common case, a number: its byte and its value in one go. */
    if (var->ArrayType == ZibKx_VariantArrayType_Scalar && type < 32 && g_inlineScalarWidth[type] != 0) {
        unsigned width = g_inlineScalarWidth[type];
        if (size != NULL) {
            *size = 1 + (ZibKx_Int32)width;
            return ZibKx_Good;
        }
#if ZIBKX_HOST_LITTLE_ENDIAN
        if (s->Staged + 1 + width <= ZIBKX_CODEC_STAGE_SIZE) {
            ZibKx_Byte* out = s->Stage + s->Staged;
            out[0] = type;
            CopyInline(out + 1, &var->Value, width);
            s->Staged += 1 + width;
            return ZibKx_Good;
        }
#endif
    }
    ZibKx_Byte encodingByte = type;
    if (var->ArrayType == ZibKx_VariantArrayType_Array) {
        encodingByte |= 0x80;
    } else if (var->ArrayType == ZibKx_VariantArrayType_Matrix) {
        encodingByte |= 0xC0;
    }
    ZibKx_Int32 total = 0, part = 0;
    ZibKx_StatusCode status;
    PART(PutFixed(s, &encodingByte, 1, PART_OUT));

    if (var->ArrayType == ZibKx_VariantArrayType_Scalar) {
        if (type == 0) {
            goto done;
        }
        if (type > ZibKx_BuiltInType_DataValue) {
            status = ZibKx_BadEncodingError;
            goto done;
        }
        const void* value;
        switch (type) {
        case ZibKx_BuiltInType_Guid: value = var->Value.Guid; break;
        case ZibKx_BuiltInType_NodeId: value = var->Value.NodeId; break;
        case ZibKx_BuiltInType_ExpandedNodeId: value = var->Value.ExpandedNodeId; break;
        case ZibKx_BuiltInType_QualifiedName: value = var->Value.QualifiedName; break;
        case ZibKx_BuiltInType_LocalizedText: value = var->Value.LocalizedText; break;
        case ZibKx_BuiltInType_ExtensionObject: value = var->Value.ExtensionObject; break;
        case ZibKx_BuiltInType_DataValue: value = var->Value.DataValue; break;
        default: value = &var->Value; break;
        }
        if (value == NULL) {
            status = ZibKx_BadInvalidArgument;
            goto done;
        }
        PART(g_scalar[type](s, value, PART_OUT));
        goto done;
    }

    if (type == 0 || type > ZibKx_BuiltInType_Variant) {
        status = ZibKx_BadEncodingError;
        goto done;
    }
    if (var->ArrayType == ZibKx_VariantArrayType_Array) {
        PART(EncArray(s, type, var->Value.Array.Value.Array, var->Value.Array.Length, true, PART_OUT));
    } else {
        PART(EncArray(s, type, var->Value.Matrix.Value.Array, matrixElements, true, PART_OUT));
        PART(EncArray(s, ZibKx_BuiltInType_Int32, var->Value.Matrix.Dimensions, var->Value.Matrix.NoOfDimensions, true,
                      PART_OUT));
    }
done:
    return SizedResult(status, size, total);
}

/* Runs one level of DiagnosticInfo, Variant or ExtensionObject nesting, no
 * deeper than the decoder reads back. */
static ZibKx_StatusCode EncNested(EncState* s, EncFn level, const void* v, ZibKx_Int32* size)
{
    if (s->Depth >= ZIBKX_DECODER_MAX_NESTING_DEPTH) {
        SizeFailed(size);
        return ZibKx_BadEncodingLimitsExceeded;
    }
    ++s->Depth;
    ZibKx_StatusCode status = level(s, v, size);
    --s->Depth;
    return status;
}

static ZibKx_StatusCode EncVariant(EncState* s, const void* v, ZibKx_Int32* size)
{
    return EncNested(s, EncVariantLevel, v, size);
}

static ZibKx_StatusCode EncEncodeable(EncState* s, void* value, ZibKx_EncodeableType* type, ZibKx_Int32* size)
{
    if (value == NULL || type == NULL) {
        SizeFailed(size);
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_StatusCode status;
    if (s->Context->AlwaysCheckLengths || size != NULL) {
        ZibKx_Int32 length = -1;
        status = type->GetSize != NULL ? type->GetSize(value, s->Self, &length) : ZibKx_BadInvalidArgument;
        if (ZibKx_IsBad(status)) {
            SizeFailed(size);
            return status;
        }
        if (size != NULL) {
            *size = length;
            return status;
        }
    }
    status = type->Encode != NULL ? type->Encode(value, s->Self) : ZibKx_BadInvalidArgument;
    return status;
}

/* The namespace index of a URI in the context's table. */
static ZibKx_StatusCode FindNamespaceIndex(EncState* s, const ZibKx_String* uri, ZibKx_UInt16* index)
{
    ZibKx_UInt32 found = 0;
    if (s->Context->NamespaceUris == NULL) {
        return ZibKx_BadNotFound;
    }
    ZibKx_StatusCode status = ZibKx_StringTable_FindIndex(s->Context->NamespaceUris, uri, &found);
    if (ZibKx_IsBad(status) || found > 0xFFFF) {
        return ZibKx_BadNotFound;
    }
    *index = (ZibKx_UInt16)found;
    return ZibKx_Good;
}

static ZibKx_StatusCode EncExtensionObjectLevel(EncState* s, const void* v, ZibKx_Int32* size)
{
    /* Sizing caches the body size in the caller's value. */
    ZibKx_ExtensionObject* eo = (ZibKx_ExtensionObject*)v;
    ZibKx_EncodeableType* type = eo->Body.Object.Type;
    ZibKx_Boolean isObject = eo->Encoding == ZibKx_ExtensionObjectEncoding_EncodeableObject;
    ZibKx_StatusCode status = ZibKx_Good;
    ZibKx_Int32 total = 0, part = 0;

    if (isObject && type == NULL) {
        SizeFailed(size);
        return ZibKx_BadInvalidArgument;
    }
    if (eo->Encoding < ZibKx_ExtensionObjectEncoding_None ||
        eo->Encoding > ZibKx_ExtensionObjectEncoding_EncodeableObject) {
        SizeFailed(size);
        return ZibKx_BadEncodingError;
    }

    /* The type id: a borrowed copy, never freed here. */
    ZibKx_NodeId typeId;
    ZibKx_String uri;
    ZibKx_String_Initialize(&uri);
    if (!ZibKx_ExpandedNodeId_IsNull(&eo->TypeId)) {
        typeId = eo->TypeId.NodeId;
        uri = eo->TypeId.NamespaceUri;
    } else {
        ZibKx_NodeId_Initialize(&typeId);
        if (isObject) {
            typeId.Identifier.Numeric = type->BinaryEncodingTypeId;
            if (type->NamespaceUri != NULL) {
                ZibKx_String_AttachReadOnly(&uri, type->NamespaceUri);
            }
        }
    }
    if (StringHasText(&uri)) {
        status = FindNamespaceIndex(s, &uri, &typeId.NamespaceIndex);
        if (ZibKx_IsBad(status)) {
            goto done;
        }
    }
    PART(EncNodeId(s, &typeId, PART_OUT));

    ZibKx_Byte encodingByte = (ZibKx_Byte)(isObject ? ZibKx_ExtensionObjectEncoding_Binary : eo->Encoding);
    PART(PutFixed(s, &encodingByte, 1, PART_OUT));

    switch (eo->Encoding) {
    case ZibKx_ExtensionObjectEncoding_Binary:
    case ZibKx_ExtensionObjectEncoding_Xml: {
        const ZibKx_ByteString* body =
            eo->Encoding == ZibKx_ExtensionObjectEncoding_Binary ? &eo->Body.Binary : &eo->Body.Xml;
        PART(EncByteString(s, body, PART_OUT));
        if (size != NULL) {
            eo->BodySize = body->Length > 0 && body->Data != NULL ? body->Length : 0;
        }
        break;
    }
    case ZibKx_ExtensionObjectEncoding_EncodeableObject: {
        if (eo->BodySize <= 0 || s->Context->AlwaysCheckLengths) {
            ZibKx_Int32 bodySize = -1;
            status = EncEncodeable(s, eo->Body.Object.Object, type, &bodySize);
            if (ZibKx_IsBad(status)) {
                goto done;
            }
            eo->BodySize = bodySize;
        }
        if (size != NULL) {
            status = AddSize(&total, 4);
            if (!ZibKx_IsBad(status)) {
                status = AddSize(&total, eo->BodySize);
            }
        } else {
            PART(PutInt32(s, eo->BodySize));
            PART(EncEncodeable(s, eo->Body.Object.Object, type, NULL));
        }
        break;
    }
    default:
        if (size != NULL) {
            eo->BodySize = 0;
        }
        break;
    }
done:
    return SizedResult(status, size, total);
}

static ZibKx_StatusCode EncExtensionObject(EncState* s, const void* v, ZibKx_Int32* size)
{
    return EncNested(s, EncExtensionObjectLevel, v, size);
}

#undef PART
#undef PART_OUT

/* ------------------------------------------------------------------------ */
/* the interface record                                                     */
/* ------------------------------------------------------------------------ */

/* The state of a record whose member `member` is `function`, or null. */
#define CHECKED_STATE(encoder, member, function)                                            \
    ((encoder) != NULL && (encoder)->Handle != NULL &&                                      \
             ((EncState*)(encoder)->Handle)->Signature == ZIBKX_BINARY_ENCODER_SIGNATURE && \
             (encoder)->member == (function)                                                \
         ? (EncState*)(encoder)->Handle                                                     \
         : NULL)

#define ENC_ENTRY(encoder, member, size)                                        \
    EncState* s = CHECKED_STATE(encoder, member, ZibKx_BinaryEncoder_##member); \
    if (s == NULL) {                                                            \
        SizeFailed(size);                                                       \
        return ZibKx_BadInvalidArgument;                                        \
    }                                                                           \
    if (s->Closed) {                                                            \
        SizeFailed(size);                                                       \
        return ZibKx_BadInvalidState;                                           \
    }

#define ENC_SCALAR(NAME, CTYPE, TYPEID)                                                                           \
    static ZibKx_StatusCode ZibKx_BinaryEncoder_Write##NAME(ZibKx_Encoder* encoder, const ZibKx_CharA* fieldName, \
                                                            CTYPE* value, ZibKx_Int32* size)                      \
    {                                                                                                             \
        (void)fieldName;                                                                                          \
        if (value == NULL) {                                                                                      \
            SizeFailed(size);                                                                                     \
            return ZibKx_BadInvalidArgument;                                                                      \
        }                                                                                                         \
        ENC_ENTRY(encoder, Write##NAME, size)                                                                     \
        RUN(s, g_scalar[TYPEID](s, value, size));                                                                 \
    }                                                                                                             \
    static ZibKx_StatusCode ZibKx_BinaryEncoder_Write##NAME##Array(                                               \
        ZibKx_Encoder* encoder, const ZibKx_CharA* fieldName, CTYPE* array, ZibKx_Int32 count, ZibKx_Int32* size) \
    {                                                                                                             \
        (void)fieldName;                                                                                          \
        ENC_ENTRY(encoder, Write##NAME##Array, size)                                                              \
        RUN(s, EncArray(s, TYPEID, array, count, true, size));                                                    \
    }

ENC_SCALAR(Boolean, const ZibKx_Boolean, ZibKx_BuiltInType_Boolean)
ENC_SCALAR(SByte, const ZibKx_SByte, ZibKx_BuiltInType_SByte)
ENC_SCALAR(Byte, const ZibKx_Byte, ZibKx_BuiltInType_Byte)
ENC_SCALAR(Int16, const ZibKx_Int16, ZibKx_BuiltInType_Int16)
ENC_SCALAR(UInt16, const ZibKx_UInt16, ZibKx_BuiltInType_UInt16)
ENC_SCALAR(Int32, const ZibKx_Int32, ZibKx_BuiltInType_Int32)
ENC_SCALAR(UInt32, const ZibKx_UInt32, ZibKx_BuiltInType_UInt32)
ENC_SCALAR(Int64, const ZibKx_Int64, ZibKx_BuiltInType_Int64)
ENC_SCALAR(UInt64, const ZibKx_UInt64, ZibKx_BuiltInType_UInt64)
ENC_SCALAR(Float, const ZibKx_Float, ZibKx_BuiltInType_Float)
ENC_SCALAR(Double, const ZibKx_Double, ZibKx_BuiltInType_Double)
ENC_SCALAR(String, const ZibKx_String, ZibKx_BuiltInType_String)
ENC_SCALAR(DateTime, const ZibKx_DateTime, ZibKx_BuiltInType_DateTime)
ENC_SCALAR(Guid, const ZibKx_Guid, ZibKx_BuiltInType_Guid)
ENC_SCALAR(ByteString, const ZibKx_ByteString, ZibKx_BuiltInType_ByteString)
ENC_SCALAR(XmlElement, const ZibKx_XmlElement, ZibKx_BuiltInType_XmlElement)
ENC_SCALAR(NodeId, const ZibKx_NodeId, ZibKx_BuiltInType_NodeId)
ENC_SCALAR(ExpandedNodeId, const ZibKx_ExpandedNodeId, ZibKx_BuiltInType_ExpandedNodeId)
ENC_SCALAR(StatusCode, const ZibKx_StatusCode, ZibKx_BuiltInType_StatusCode)
ENC_SCALAR(DiagnosticInfo, const ZibKx_DiagnosticInfo, ZibKx_BuiltInType_DiagnosticInfo)
ENC_SCALAR(LocalizedText, const ZibKx_LocalizedText, ZibKx_BuiltInType_LocalizedText)
ENC_SCALAR(QualifiedName, const ZibKx_QualifiedName, ZibKx_BuiltInType_QualifiedName)
ENC_SCALAR(ExtensionObject, ZibKx_ExtensionObject, ZibKx_BuiltInType_ExtensionObject)
ENC_SCALAR(DataValue, ZibKx_DataValue, ZibKx_BuiltInType_DataValue)
ENC_SCALAR(Variant, ZibKx_Variant, ZibKx_BuiltInType_Variant)
#undef ENC_SCALAR

static ZibKx_StatusCode ZibKx_BinaryEncoder_WriteEncodeable(ZibKx_Encoder* encoder, const ZibKx_CharA* fieldName,
                                                            void* value, ZibKx_EncodeableType* type, ZibKx_Int32* size)
{
    (void)fieldName;
    if (value == NULL || type == NULL) {
        SizeFailed(size);
        return ZibKx_BadInvalidArgument;
    }
    ENC_ENTRY(encoder, WriteEncodeable, size)
    RUN(s, EncEncodeable(s, value, type, size));
}

static ZibKx_StatusCode ZibKx_BinaryEncoder_WriteEnumerated(ZibKx_Encoder* encoder, const ZibKx_CharA* fieldName,
                                                            const ZibKx_Int32* value, ZibKx_EnumeratedType* type,
                                                            ZibKx_Int32* size)
{
    (void)fieldName;
    if (value == NULL || type == NULL) {
        SizeFailed(size);
        return ZibKx_BadInvalidArgument;
    }
    ENC_ENTRY(encoder, WriteEnumerated, size)
    RUN(s, PutFixed(s, value, 4, size));
}

static ZibKx_StatusCode EncEncodeableArray(EncState* s, void* array, ZibKx_Int32 count, ZibKx_EncodeableType* type,
                                           const ZibKx_TypeLayout* layout, ZibKx_Int32* size);
static ZibKx_StatusCode EncLayoutFields(EncState* s, const ZibKx_TypeLayout* layout, void* value, ZibKx_Int32* size);

static ZibKx_StatusCode ZibKx_BinaryEncoder_WriteEncodeableArray(ZibKx_Encoder* encoder, const ZibKx_CharA* fieldName,
                                                                 void* array, ZibKx_Int32 count,
                                                                 ZibKx_EncodeableType* type, ZibKx_Int32* size)
{
    (void)fieldName;
    if (type == NULL) {
        SizeFailed(size);
        return ZibKx_BadInvalidArgument;
    }
    ENC_ENTRY(encoder, WriteEncodeableArray, size)
    RUN(s, EncEncodeableArray(s, array, count, type, NULL, size));
}

/* With `layout` (the type's own), each element is walked in place, as a
 * nested structure is; without, through the type's record. */
static ZibKx_StatusCode EncEncodeableArray(EncState* s, void* array, ZibKx_Int32 count, ZibKx_EncodeableType* type,
                                           const ZibKx_TypeLayout* layout, ZibKx_Int32* size)
{
    if (array == NULL || count < 0) {
        return PutFixed(s, &(ZibKx_Int32){-1}, 4, size);
    }
    ZibKx_StatusCode status = ZibKx_Good;
    ZibKx_Int32 total = 4, part = 0;
    if (size == NULL) {
        status = PutInt32(s, count);
    }
    for (ZibKx_Int32 i = 0; i < count && !ZibKx_IsBad(status); ++i) {
        void* element = (ZibKx_Byte*)array + (size_t)i * type->AllocationSize;
        status = layout != NULL ? EncLayoutFields(s, layout, element, size ? &part : NULL)
                                : EncEncodeable(s, element, type, size ? &part : NULL);
        if (size != NULL && !ZibKx_IsBad(status)) {
            status = AddSize(&total, part);
        }
    }
    return SizedResult(status, size, total);
}

static ZibKx_StatusCode ZibKx_BinaryEncoder_WriteEnumeratedArray(ZibKx_Encoder* encoder, const ZibKx_CharA* fieldName,
                                                                 const ZibKx_Int32* array, ZibKx_Int32 count,
                                                                 ZibKx_EnumeratedType* type, ZibKx_Int32* size)
{
    (void)fieldName;
    if (type == NULL) {
        SizeFailed(size);
        return ZibKx_BadInvalidArgument;
    }
    ENC_ENTRY(encoder, WriteEnumeratedArray, size)
    RUN(s, EncArray(s, ZibKx_BuiltInType_Int32, array, count, false, size));
}

static ZibKx_StatusCode EncMessage(EncState* s, void* message, ZibKx_EncodeableType* type);

static ZibKx_StatusCode ZibKx_BinaryEncoder_WriteMessage(ZibKx_Encoder* encoder, void* message,
                                                         ZibKx_EncodeableType* type)
{
    if (encoder == NULL || message == NULL || type == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    ENC_ENTRY(encoder, WriteMessage, (ZibKx_Int32*)NULL)
    if (s->Context == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (type->NamespaceUri != NULL) {
        return ZibKx_BadNotSupported;
    }
    RUN(s, EncMessage(s, message, type));
}

static ZibKx_StatusCode EncMessage(EncState* s, void* message, ZibKx_EncodeableType* type)
{
    ZibKx_NodeId typeId;
    ZibKx_NodeId_Initialize(&typeId);
    typeId.Identifier.Numeric = type->BinaryEncodingTypeId;
    ZibKx_StatusCode status = EncNodeId(s, &typeId, NULL);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    return EncEncodeable(s, message, type, NULL);
}

/* ------------------------------------------------------------------------ */
/* the fields of a type's layout                                            */
/* ------------------------------------------------------------------------ */

/* One field as the member of its kind writes (or sizes) it, less the
 * member's checks of its record, which the walk made once. A nested
 * structure (and each one of an array of them) is walked in place: its
 * record's GetSize and Encode are the walk
 * of its layout (the records are constant), unless every nested structure
 * is to be sized before it is written, which its record's path does. */
static ZibKx_StatusCode EncField(EncState* s, const ZibKx_FieldDescriptor* field, void* value, ZibKx_Int32* size)
{
    ZibKx_Byte* member = (ZibKx_Byte*)value + field->Offset;
    if (field->IsArray) {
        void* array = NULL;
        memcpy(&array, member, sizeof(array));
        ZibKx_Int32 count = *(const ZibKx_Int32*)((const ZibKx_Byte*)value + field->CountOffset);
        switch (field->Kind) {
        case ZibKx_FieldKind_Structure:
            return EncEncodeableArray(s, array, count, field->Structure->Type,
                                      s->Context->AlwaysCheckLengths ? NULL : field->Structure, size);
        case ZibKx_FieldKind_Enumerated:
            if (field->Enumeration == NULL) {
                SizeFailed(size);
                return ZibKx_BadInvalidArgument;
            }
            return EncArray(s, ZibKx_BuiltInType_Int32, array, count, false, size);
        default:
            if (field->BuiltInType == 0 || field->BuiltInType > ZibKx_BuiltInType_DiagnosticInfo) {
                return ZibKx_BadInternalError;
            }
            return EncArray(s, field->BuiltInType, array, count, true, size);
        }
    }
    switch (field->Kind) {
    case ZibKx_FieldKind_Structure:
        return s->Context->AlwaysCheckLengths ? EncEncodeable(s, member, field->Structure->Type, size)
                                              : EncLayoutFields(s, field->Structure, member, size);
    case ZibKx_FieldKind_Enumerated:
        if (field->Enumeration == NULL) {
            SizeFailed(size);
            return ZibKx_BadInvalidArgument;
        }
        return PutFixed(s, member, 4, size);
    default:
        if (field->BuiltInType == 0 || field->BuiltInType > ZibKx_BuiltInType_DiagnosticInfo) {
            return ZibKx_BadInternalError;
        }
        return g_scalar[field->BuiltInType](s, member, size);
    }
}

/* What ZibKx_TypeLayout_GetSize (size given) and _Encode give. */
static ZibKx_StatusCode EncLayoutFields(EncState* s, const ZibKx_TypeLayout* layout, void* value, ZibKx_Int32* size)
{
    ZibKx_StatusCode status = ZibKx_Good;
    if (size == NULL) {
        for (ZibKx_Int32 i = 0; i < layout->NoOfFields; ++i) {
            status = EncField(s, &layout->Fields[i], value, NULL);
            if (ZibKx_IsBad(status)) {
                return status;
            }
        }
        return ZibKx_GetCode(status);
    }
    ZibKx_Int64 total = 0;
    *size = -1;
    for (ZibKx_Int32 i = 0; i < layout->NoOfFields; ++i) {
        ZibKx_Int32 part = 0;
        status = EncField(s, &layout->Fields[i], value, &part);
        if (ZibKx_IsBad(status)) {
            *size = -1;
            return status;
        }
        total += part;
        if (total > INT32_MAX) {
            *size = -1;
            return ZibKx_BadEncodingLimitsExceeded;
        }
    }
    *size = (ZibKx_Int32)total;
    return ZibKx_GetCode(status);
}

ZibKx_Boolean ZibKx_BinaryEncoder_WalkLayout(ZibKx_Encoder* encoder, const ZibKx_TypeLayout* layout, void* value,
                                             ZibKx_Int32* size, ZibKx_StatusCode* status)
{
    EncState* s = encoder != NULL ? (EncState*)encoder->Handle : NULL;
    if (s == NULL || s->Signature != ZIBKX_BINARY_ENCODER_SIGNATURE || s->Self != encoder || s->Closed) {
        return false;
    }
    s->Nesting++;
    *status = Finish(s, EncLayoutFields(s, layout, value, size));
    return true;
}

static ZibKx_StatusCode ZibKx_BinaryEncoder_Open(ZibKx_Encoder* encoder, ZibKx_Stream* stream,
                                                 ZibKx_MessageContext* context, ZibKx_Encoder** handle);
static ZibKx_StatusCode ZibKx_BinaryEncoder_Close(ZibKx_Encoder* encoder, ZibKx_Encoder** handle);
static void ZibKx_BinaryEncoder_Delete(ZibKx_Encoder** encoder);

static void FillRecord(void* record, void* handle)
{
    ZibKx_Encoder* e = (ZibKx_Encoder*)record;
    EncState* state = (EncState*)handle;
    memset(e, 0, sizeof(*e));
    e->Handle = state;
    e->EncoderType = ZibKx_EncoderType_Binary;
    e->Open = ZibKx_BinaryEncoder_Open;
    e->Close = ZibKx_BinaryEncoder_Close;
    e->Delete = ZibKx_BinaryEncoder_Delete;
    e->PushNamespace = ZibKx_NoOpReturnGood;
    e->PopNamespace = ZibKx_NoOpReturnGood;
#define SET(NAME)                                     \
    e->Write##NAME = ZibKx_BinaryEncoder_Write##NAME; \
    e->Write##NAME##Array = ZibKx_BinaryEncoder_Write##NAME##Array;
    ZIBKX_CODEC_FOR_EACH_BUILTIN(SET)
#undef SET
    e->WriteEncodeable = ZibKx_BinaryEncoder_WriteEncodeable;
    e->WriteEnumerated = ZibKx_BinaryEncoder_WriteEnumerated;
    e->WriteEncodeableArray = ZibKx_BinaryEncoder_WriteEncodeableArray;
    e->WriteEnumeratedArray = ZibKx_BinaryEncoder_WriteEnumeratedArray;
    e->WriteMessage = ZibKx_BinaryEncoder_WriteMessage;
    state->Self = e;
}


static void Rebind(void* record, void* state)
{
    ((EncState*)state)->Self = record;
}

static const ZibKx_CodecKind g_kind = {sizeof(ZibKx_Encoder),          sizeof(EncState), offsetof(EncState, Stage),
                                       ZIBKX_BINARY_ENCODER_SIGNATURE, FillRecord,       Rebind};

ZibKx_StatusCode ZibKx_BinaryEncoder_Create(ZibKx_Encoder** encoder)
{
    return ZibKx_Codec_CreateFactory(&g_kind, (void**)encoder);
}

static ZibKx_StatusCode ZibKx_BinaryEncoder_Open(ZibKx_Encoder* encoder, ZibKx_Stream* stream,
                                                 ZibKx_MessageContext* context, ZibKx_Encoder** handle)
{
    EncState* factory = CHECKED_STATE(encoder, Open, ZibKx_BinaryEncoder_Open);
    if (factory == NULL || stream == NULL || context == NULL || handle == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_CodecHead* head = NULL;
    ZibKx_StatusCode status = ZibKx_Codec_OpenHandle(&g_kind, &factory->Head, stream, context, (void**)handle, &head);
    return status;
}

static ZibKx_StatusCode ZibKx_BinaryEncoder_Close(ZibKx_Encoder* encoder, ZibKx_Encoder** handle)
{
    EncState* factory = CHECKED_STATE(encoder, Close, ZibKx_BinaryEncoder_Close);
    if (factory == NULL || handle == NULL || *handle == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    EncState* state = CHECKED_STATE(*handle, Close, ZibKx_BinaryEncoder_Close);
    if (state == NULL || state->Factory) {
        return ZibKx_BadInvalidArgument; /* not an open handle */
    }
    if (factory->Factory) {
        ZibKx_Codec_CloseHandle(&factory->Head, (void**)handle);
    } else {
        ZibKx_Codec_FreeRecord((void**)handle);
    }
    return ZibKx_Good;
}

/* Frees a factory or an open handle. */
static void ZibKx_BinaryEncoder_Delete(ZibKx_Encoder** encoder)
{
    ZibKx_Codec_FreeRecord((void**)encoder);
}

/* ------------------------------------------------------------------------ */
/* helpers for the transport layers                                         */
/* ------------------------------------------------------------------------ */

/* One value written on its own straight to a stream, with an empty context. */
static ZibKx_StatusCode EncodeAlone(ZibKx_Stream* stream, EncFn encode, const void* value)
{
    EncState s;
    ZibKx_MessageContext context;
    memset(&context, 0, sizeof(context));
    memset(&s, 0, sizeof(s));
    s.Signature = ZIBKX_BINARY_ENCODER_SIGNATURE;
    s.Stream = stream;
    s.Context = &context;
    ZibKx_StatusCode status = encode(&s, value, NULL);
    return ZibKx_IsBad(status) ? status : Flush(&s);
}

ZibKx_StatusCode ZibKx_Int32_BinaryEncode(ZibKx_Int32 value, ZibKx_Stream* stream)
{
    if (stream == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    return EncodeAlone(stream, EncByte4, &value);
}

ZibKx_StatusCode ZibKx_String_BinaryEncode(const ZibKx_String* value, ZibKx_Stream* stream)
{
    if (value == NULL || stream == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    return EncodeAlone(stream, EncString, value);
}

ZibKx_StatusCode ZibKx_ByteString_BinaryEncode(const ZibKx_ByteString* value, ZibKx_Stream* stream)
{
    if (value == NULL || stream == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    return EncodeAlone(stream, EncByteString, value);
}
