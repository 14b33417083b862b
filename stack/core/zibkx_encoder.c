/* The binary encoder: the stack's values in the standard's binary encoding. */
#include "zibkx_codec_internal.h"

#include "zibkx_config.h"
#include "zibkx_memorystream.h"
#include "zibkx_stringtable.h"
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
    PART(s->Self->WriteUInt16(s->Self, "NamespaceIndex", &q->NamespaceIndex, PART_OUT));
    PART(s->Self->WriteString(s->Self, "Name", &q->Name, PART_OUT));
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

/* Room a DataValue written inline may need: mask, Variant byte and eight
 * bytes, status, two timestamps and two picosecond counts. */
#define ZIBKX_DATAVALUE_INLINE_MAX 34u

/* A DataValue's timestamp and its picoseconds, each written to `p` (and
 * marked in the mask) only when set. Returns the cursor after them. */
static inline __attribute__((always_inline)) ZibKx_Byte* PutStampInline(ZibKx_Byte* p, ZibKx_Byte* mask,
                                                                        const ZibKx_DateTime* time,
                                                                        ZibKx_UInt16 picoseconds, ZibKx_Byte timeBit,
                                                                        ZibKx_Byte picoBit)
{
    if (time->Low != 0 || time->High != 0) {
        *mask |= timeBit;
        memcpy(p, &time->Low, 4);
        memcpy(p + 4, &time->High, 4);
        p += 8;
    }
    if (picoseconds != 0) {
        *mask |= picoBit;
        memcpy(p, &picoseconds, 2);
        p += 2;
    }
    return p;
}

/* A DataValue holding nothing or a number, written to `out` in one run: mask
 * byte, Variant byte and value, then the fields present. Returns the bytes
 * written, 0 for a DataValue of another kind (nothing written). `out` has
 * room for ZIBKX_DATAVALUE_INLINE_MAX bytes. */
static inline __attribute__((always_inline)) ZibKx_UInt32 DataValueInline(ZibKx_Byte* out, const ZibKx_DataValue* d)
{
    ZibKx_Byte type = d->Value.Datatype;
    if (!ZIBKX_HOST_LITTLE_ENDIAN || d->Value.ArrayType != ZibKx_VariantArrayType_Scalar || type >= 32 ||
        (type != 0 && g_inlineScalarWidth[type] == 0)) {
        return 0;
    }
    ZibKx_Byte* p = out + 1;
    ZibKx_Byte mask = 0;
    if (type != 0) {
        mask |= 0x01;
        *p++ = type;
        CopyInline(p, &d->Value.Value, g_inlineScalarWidth[type]);
        p += g_inlineScalarWidth[type];
    }
    if (d->StatusCode != 0) {
        mask |= 0x02;
        memcpy(p, &d->StatusCode, 4);
        p += 4;
    }
    p = PutStampInline(p, &mask, &d->SourceTimestamp, d->SourcePicoseconds, 0x04, 0x10);
    p = PutStampInline(p, &mask, &d->ServerTimestamp, d->ServerPicoseconds, 0x08, 0x20);
    out[0] = mask;
    return (ZibKx_UInt32)(p - out);
}

static ZibKx_Boolean PutDataValueInline(EncState* s, const ZibKx_DataValue* d)
{
    /* The inline form holds a Variant: at the deepest level it goes the
     * general way, which refuses it. */
    if (ZIBKX_CODEC_STAGE_SIZE - s->Staged < ZIBKX_DATAVALUE_INLINE_MAX ||
        s->Depth >= ZIBKX_DECODER_MAX_NESTING_DEPTH) {
        return false;
    }
    ZibKx_UInt32 written = DataValueInline(s->Stage + s->Staged, d);
    s->Staged += written;
    return written != 0;
}

static ZibKx_StatusCode EncDataValue(EncState* s, const void* v, ZibKx_Int32* size);

/* The fields after the Variant (status, both timestamps, both picosecond
 * counts) fill the struct's tail with no padding between them, so a plain
 * value's tail is three zero words. */
#define ZIBKX_DATAVALUE_TAIL offsetof(ZibKx_DataValue, StatusCode)
_Static_assert(sizeof(ZibKx_DataValue) - ZIBKX_DATAVALUE_TAIL == 24 &&
                   offsetof(ZibKx_DataValue, ServerPicoseconds) + 2 == sizeof(ZibKx_DataValue) &&
                   offsetof(ZibKx_DataValue, SourceTimestamp) == ZIBKX_DATAVALUE_TAIL + 4 &&
                   offsetof(ZibKx_DataValue, ServerTimestamp) == ZIBKX_DATAVALUE_TAIL + 12 &&
                   offsetof(ZibKx_DataValue, SourcePicoseconds) == ZIBKX_DATAVALUE_TAIL + 20 &&
                   offsetof(ZibKx_Variant, ArrayType) == 1,
               "a DataValue's tail is 24 bytes of fields");

/* Not zero when `d` is not a plain value of `type`: its first two bytes (type
 * and array type) must read `type, 0`, its tail all zero. */
static inline __attribute__((always_inline)) ZibKx_UInt64 PlainMiss(const ZibKx_DataValue* d, ZibKx_UInt16 type)
{
    const ZibKx_Byte* b = (const ZibKx_Byte*)d;
    const ZibKx_UInt16 kind = (ZibKx_UInt16)(b[0] | (b[1] << 8));
    ZibKx_UInt64 status, source, server;
    memcpy(&status, b + ZIBKX_DATAVALUE_TAIL, 8);
    memcpy(&source, b + ZIBKX_DATAVALUE_TAIL + 8, 8);
    memcpy(&server, b + ZIBKX_DATAVALUE_TAIL + 16, 8);
    return (ZibKx_UInt64)(ZibKx_UInt16)(kind ^ type) | status | source | server;
}

/* A plain DataValue: a scalar of the fixed-width `type` and nothing else (no
 * status, no timestamps, no picoseconds). On the wire it is a record of
 * fixed size: mask 0x01, the Variant's type byte, the value. */
static inline __attribute__((always_inline)) ZibKx_Boolean IsPlainDataValue(const ZibKx_DataValue* d, ZibKx_Byte type)
{
    return PlainMiss(d, type) == 0;
}

/* Values tested together by the plain-record writer. */
#define ZIBKX_PLAIN_BLOCK 8u

/* Writes plain DataValues of `type` from values[0] on as fixed records of
 * 2 + width bytes to `out`, at most `room` of them; stops at the first value
 * that is not plain. Returns the values written. Blocks of values are
 * written first and tested once (a block with a value that is not plain is
 * written again value by value, and its surplus records are not counted); a
 * constant width per instance keeps each record two moves. */
#define ZIBKX_PLAIN_RECORDS(W)                                                                                \
    static ZibKx_UInt32 PutPlainRecords##W(ZibKx_Byte* out, const ZibKx_DataValue* values, ZibKx_UInt32 room, \
                                           ZibKx_Byte type)                                                   \
    {                                                                                                         \
        const ZibKx_UInt16 head = (ZibKx_UInt16)(0x01u | ((ZibKx_UInt32)type << 8));                          \
        const ZibKx_UInt16 kind = (ZibKx_UInt16)type;                                                         \
        ZibKx_UInt32 i = 0;                                                                                   \
        for (; i + ZIBKX_PLAIN_BLOCK <= room; i += ZIBKX_PLAIN_BLOCK) {                                       \
            ZibKx_UInt64 miss = 0;                                                                            \
            const ZibKx_DataValue* block = values + i;                                                        \
            _Pragma("GCC unroll 8") for (unsigned j = 0; j < ZIBKX_PLAIN_BLOCK; ++j)                          \
            {                                                                                                 \
                miss |= PlainMiss(&block[j], kind);                                                           \
                memcpy(out + j * (2 + W), &head, 2);                                                          \
                memcpy(out + j * (2 + W) + 2, &block[j].Value.Value, W);                                      \
            }                                                                                                 \
            if (miss != 0) {                                                                                  \
                break;                                                                                        \
            }                                                                                                 \
            out += ZIBKX_PLAIN_BLOCK * (2 + W);                                                               \
        }                                                                                                     \
        for (; i < room && IsPlainDataValue(&values[i], type); ++i) {                                         \
            memcpy(out, &head, 2);                                                                            \
            memcpy(out + 2, &values[i].Value.Value, W);                                                       \
            out += 2 + W;                                                                                     \
        }                                                                                                     \
        return i;                                                                                             \
    }
ZIBKX_PLAIN_RECORDS(1)
ZIBKX_PLAIN_RECORDS(2)
ZIBKX_PLAIN_RECORDS(4)
ZIBKX_PLAIN_RECORDS(8)
#undef ZIBKX_PLAIN_RECORDS

static ZibKx_UInt32 PutPlainRecords(ZibKx_Byte* out, const ZibKx_DataValue* values, ZibKx_UInt32 room, ZibKx_Byte type,
                                    unsigned width)
{
    switch (width) {
    case 1: return PutPlainRecords1(out, values, room, type);
    case 2: return PutPlainRecords2(out, values, room, type);
    case 4: return PutPlainRecords4(out, values, room, type);
    default: return PutPlainRecords8(out, values, room, type);
    }
}

/* Records written into stream space per reservation: bounds what a mixed
 * array may reserve beyond what it uses. */
#define ZIBKX_PLAIN_RECORDS_PER_RESERVE 4096u

/*
 * Writes the run of plain DataValues that starts at values[0] (all of the
 * same type as the first), as fixed records. A memory stream gets them in
 * space reserved once per block of records, without the stage; any other
 * stream through the stage, a stage-full at a time. *written counts the
 * values written (0 when values[0] is not plain).
 */
static ZibKx_StatusCode PutPlainRun(EncState* s, const ZibKx_DataValue* values, ZibKx_UInt32 count,
                                    ZibKx_UInt32* written)
{
    *written = 0;
    ZibKx_Byte type = values[0].Value.Datatype;
    if (!ZIBKX_HOST_LITTLE_ENDIAN || type == 0 || type >= 32 || g_inlineScalarWidth[type] == 0 ||
        s->Depth >= ZIBKX_DECODER_MAX_NESTING_DEPTH || !IsPlainDataValue(&values[0], type)) {
        return ZibKx_Good;
    }
    unsigned width = g_inlineScalarWidth[type];
    ZibKx_UInt32 record = 2 + width;
    ZibKx_UInt32 done = 0;
    ZibKx_StatusCode status = ZibKx_Good;
    ZibKx_Byte* space = NULL;
    /* The staged bytes go first, so that the records follow them. */
    if (ZibKx_MemoryStream_Reserve(s->Stream, 0, &space) == ZibKx_Good) {
        status = Flush(s);
        while (!ZibKx_IsBad(status) && done < count) {
            ZibKx_UInt32 block = count - done;
            if (block > ZIBKX_PLAIN_RECORDS_PER_RESERVE) {
                block = ZIBKX_PLAIN_RECORDS_PER_RESERVE;
            }
            status = ZibKx_MemoryStream_Reserve(s->Stream, block * record, &space);
            if (ZibKx_IsBad(status)) {
                break;
            }
            ZibKx_UInt32 n = PutPlainRecords(space, values + done, block, type, width);
            done += n;
            status = ZibKx_MemoryStream_Commit(s->Stream, n * record);
            if (n < block) {
                break;
            }
        }
    } else {
        while (done < count) {
            ZibKx_UInt32 room = (ZIBKX_CODEC_STAGE_SIZE - s->Staged) / record;
            if (room == 0) {
                status = Flush(s);
                if (ZibKx_IsBad(status)) {
                    break;
                }
                continue;
            }
            if (room > count - done) {
                room = count - done;
            }
            ZibKx_UInt32 n = PutPlainRecords(s->Stage + s->Staged, values + done, room, type, width);
            s->Staged += n * record;
            done += n;
            if (n < room) {
                break;
            }
        }
    }
    *written = done;
    return status;
}

/* Writes the DataValues of an array: runs of plain values as fixed
 * records, other runs that fit the stage with a cursor held locally, the
 * rest one by one. */
static ZibKx_StatusCode PutDataValueRun(EncState* s, const ZibKx_DataValue* values, ZibKx_Int32 count)
{
    ZibKx_Int32 i = 0;
    while (i < count) {
        ZibKx_UInt32 plain = 0;
        ZibKx_StatusCode plainStatus = PutPlainRun(s, values + i, (ZibKx_UInt32)(count - i), &plain);
        if (ZibKx_IsBad(plainStatus)) {
            return plainStatus;
        }
        i += (ZibKx_Int32)plain;
        if (i == count) {
            break;
        }
        /* values[i] is not plain; the next plain one starts a run again. */
        const ZibKx_Int32 first = i;
        ZibKx_UInt32 staged = s->Staged;
        while (i < count && ZIBKX_CODEC_STAGE_SIZE - staged >= ZIBKX_DATAVALUE_INLINE_MAX &&
               s->Depth < ZIBKX_DECODER_MAX_NESTING_DEPTH) {
            ZibKx_Byte type = values[i].Value.Datatype;
            if (i > first && type != 0 && type < 32 && g_inlineScalarWidth[type] != 0 &&
                IsPlainDataValue(&values[i], type)) {
                break;
            }
            ZibKx_UInt32 written = DataValueInline(s->Stage + staged, &values[i]);
            if (written == 0) {
                break;
            }
            staged += written;
            ++i;
        }
        s->Staged = staged;
        if (i == count) {
            break;
        }
        if (i > first) {
            continue; /* a plain run, or a full stage: the outer loop sees to both */
        }
        ZibKx_StatusCode status = EncDataValue(s, &values[i], NULL);
        if (ZibKx_IsBad(status)) {
            return status;
        }
        ++i;
    }
    return ZibKx_Good;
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
    ZibKx_UInt32 elementSize = ZibKx_Codec_ElementSize(type);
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
                                           ZibKx_Int32* size);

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
    RUN(s, EncEncodeableArray(s, array, count, type, size));
}

static ZibKx_StatusCode EncEncodeableArray(EncState* s, void* array, ZibKx_Int32 count, ZibKx_EncodeableType* type,
                                           ZibKx_Int32* size)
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
        status = EncEncodeable(s, (ZibKx_Byte*)array + (size_t)i * type->AllocationSize, type, size ? &part : NULL);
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


static const ZibKx_CodecKind g_kind = {sizeof(ZibKx_Encoder), sizeof(EncState), offsetof(EncState, Stage),
                                       ZIBKX_BINARY_ENCODER_SIGNATURE, FillRecord};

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
    if (CHECKED_STATE(encoder, Close, ZibKx_BinaryEncoder_Close) == NULL || handle == NULL || *handle == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    EncState* state = CHECKED_STATE(*handle, Close, ZibKx_BinaryEncoder_Close);
    if (state == NULL || state->Mutex != NULL) {
        return ZibKx_BadInvalidArgument; /* not an open handle */
    }
    ZibKx_Codec_FreeRecord((void**)handle);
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
