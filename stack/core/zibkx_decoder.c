/*
 * The binary decoder. Every byte it reads comes from a peer and is treated
 * as hostile: lengths and counts are checked before anything is allocated,
 * nesting is bounded, and an ExtensionObject body is read inside the length
 * it announces.
 */
#include "zibkx_codec_internal.h"
#include "zibkx_recordlayout.h"

#include "zibkx_memorystream.h"
#include "zibkx_platformcalls.h"
#include "zibkx_stringtable.h"
#include "zibkx_typelayout.h"
#include "zibkx_typeregistry.h"

typedef ZibKx_BinaryDecoderState DecState;

/* Arrays and byte runs whose size is not bounded by a known number of
 * remaining bytes are allocated at most this large at first and grow as
 * their bytes actually arrive, so a huge count in a short message costs no
 * more than this. */
#define ZIBKX_DECODER_FIRST_ALLOCATION (1024u * 1024u)

/* Counts a new block of `size` bytes among what the values read hold. */
static inline void TookBlock(DecState* s, ZibKx_UInt64 size)
{
    s->Allocated += size + ZIBKX_DECODER_BLOCK_OVERHEAD;
}

/* Counts a block that grew from `before` to `after` bytes. */
static inline void Grew(DecState* s, ZibKx_UInt64 before, ZibKx_UInt64 after)
{
    s->Allocated += after - before;
}

/* ------------------------------------------------------------------------ */
/* reading primitives                                                       */
/* ------------------------------------------------------------------------ */

/* The part of Get that asks the stream: the read-ahead block is used up. */
static ZibKx_StatusCode GetFromStream(DecState* s, ZibKx_Byte* data, ZibKx_UInt32 count, ZibKx_StatusCode shortStatus)
{
    if (s->Stream->Read == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_UInt32 buffered = s->AheadEnd - s->AheadStart;
    memcpy(data, s->Ahead + s->AheadStart, buffered);
    s->AheadStart = s->AheadEnd = 0;
    ZibKx_UInt32 need = count - buffered;
    ZibKx_StatusCode status;
    if (!s->ReadsAhead || need >= ZIBKX_CODEC_STAGE_SIZE) {
        ZibKx_UInt32 got = need;
        status = s->Stream->Read(s->Stream, data + buffered, &got);
        if (ZibKx_IsBad(status)) {
            return status;
        }
        return got < need ? shortStatus : ZibKx_Good;
    }
    /* Small at first: a caller decoding field by field gives back what a
     * field did not use after every field. */
    ZibKx_UInt32 got = s->AheadWant < 64 ? 64 : s->AheadWant;
    if (got < need) {
        got = need;
    }
    if (got > ZIBKX_CODEC_STAGE_SIZE) {
        got = ZIBKX_CODEC_STAGE_SIZE;
    }
    s->AheadWant = got * 2;
    status = s->Stream->Read(s->Stream, s->Ahead, &got);
    /* A stream may report its end together with the last bytes. */
    if (ZibKx_IsBad(status) && !(status == ZibKx_BadEndOfStream && got > 0)) {
        return status;
    }
    s->AheadEnd = got > ZIBKX_CODEC_STAGE_SIZE ? ZIBKX_CODEC_STAGE_SIZE : got;
    if (s->AheadEnd < need) {
        return shortStatus;
    }
    memcpy(data + buffered, s->Ahead, need);
    s->AheadStart = need;
    return ZibKx_Good;
}

/* Reads exactly `count` bytes. `shortStatus` answers a stream that delivers
 * fewer; a read past an announced ExtensionObject body is BadDecodingError. */
static inline __attribute__((always_inline)) ZibKx_StatusCode Get(DecState* s, void* data, ZibKx_UInt32 count,
                                                                  ZibKx_StatusCode shortStatus)
{
    if (s->Bounded) {
        if (count > s->Remaining) {
            return ZibKx_BadDecodingError;
        }
        s->Remaining -= count;
    }
    if (count <= s->AheadEnd - s->AheadStart) {
        memcpy(data, s->Ahead + s->AheadStart, count);
        s->AheadStart += count;
        return ZibKx_Good;
    }
    return GetFromStream(s, (ZibKx_Byte*)data, count, shortStatus);
}

/* Passes over `count` bytes without decoding them. */
static ZibKx_StatusCode Skip(DecState* s, ZibKx_UInt32 count)
{
    ZibKx_UInt32 buffered = s->AheadEnd - s->AheadStart;
    if (count <= buffered) {
        s->AheadStart += count;
        return ZibKx_Good;
    }
    count -= buffered;
    s->AheadStart = s->AheadEnd = 0;
    ZibKx_UInt32 position = 0;
    if (s->Stream->GetPosition == NULL || s->Stream->SetPosition == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_StatusCode status = s->Stream->GetPosition(s->Stream, &position);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    if (position > UINT32_MAX - count - 1) {
        return ZibKx_BadDecodingError;
    }
    return s->Stream->SetPosition(s->Stream, position + count);
}

static inline __attribute__((always_inline)) ZibKx_StatusCode GetFixed(DecState* s, void* value, unsigned width)
{
#if ZIBKX_HOST_LITTLE_ENDIAN
    ZibKx_StatusCode status = Get(s, value, width, ZibKx_BadNotSupported);
#else
    ZibKx_Byte wire[8];
    ZibKx_StatusCode status = Get(s, wire, width, ZibKx_BadNotSupported);
    if (!ZibKx_IsBad(status)) {
        ZibKx_Wire_Copy(value, wire, width);
    }
#endif
    if (ZibKx_IsBad(status)) {
        memset(value, 0, width);
    }
    return status;
}

/* An Int32 length or count: anything below -1 is refused, as a broken limit
 * (BadEncodingLimitsExceeded) when a limit (`limit` > 0) applies to it, else
 * as BadDecodingError. */
static ZibKx_StatusCode GetLength(DecState* s, ZibKx_Int32* length, ZibKx_Int32 limit)
{
    ZibKx_StatusCode status = GetFixed(s, length, 4);
    if (!ZibKx_IsBad(status) && *length < -1) {
        return limit > 0 ? ZibKx_BadEncodingLimitsExceeded : ZibKx_BadDecodingError;
    }
    return status;
}

/* Whether `bytes` more bytes can still come; false only when the end is known
 * (inside an ExtensionObject body) and nearer. */
static ZibKx_Boolean CanHold(const DecState* s, ZibKx_UInt64 bytes)
{
    return !s->Bounded || bytes <= s->Remaining;
}

/* Reads a run of `length` bytes into a new block of `length + extra` bytes
 * (extra bytes zeroed). The block grows as the bytes arrive when the run is
 * large and the end of the input is not known. */
static ZibKx_StatusCode GetRun(DecState* s, ZibKx_UInt32 length, ZibKx_UInt32 extra, ZibKx_Byte** block)
{
    *block = NULL;
    if (!CanHold(s, length)) {
        return ZibKx_BadDecodingError;
    }
    ZibKx_UInt64 full = (ZibKx_UInt64)length + extra;
    if (full == 0) {
        full = 1;
    }
    if (full > UINT32_MAX) {
        return ZibKx_BadDecodingError;
    }
    ZibKx_UInt32 capacity = (ZibKx_UInt32)full;
    if (!s->Bounded && capacity > ZIBKX_DECODER_FIRST_ALLOCATION) {
        capacity = ZIBKX_DECODER_FIRST_ALLOCATION;
    }
    ZibKx_Byte* data = (ZibKx_Byte*)ZibKx_Memory_Alloc(capacity);
    if (data == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    TookBlock(s, capacity);
    ZibKx_UInt32 done = 0;
    for (;;) {
        ZibKx_UInt32 slice = (capacity < length ? capacity : length) - done;
        ZibKx_StatusCode status = Get(s, data + done, slice, ZibKx_BadExpectedStreamToBlock);
        if (ZibKx_IsBad(status)) {
            ZibKx_Memory_Free(data);
            return status;
        }
        done += slice;
        if (done == length) {
            break;
        }
        ZibKx_UInt64 grown = (ZibKx_UInt64)capacity * 2;
        const ZibKx_UInt32 before = capacity;
        capacity = grown >= full ? (ZibKx_UInt32)full : (ZibKx_UInt32)grown;
        ZibKx_Byte* larger = (ZibKx_Byte*)ZibKx_Memory_ReAlloc(data, capacity);
        if (larger == NULL) {
            ZibKx_Memory_Free(data);
            return ZibKx_BadOutOfMemory;
        }
        Grew(s, before, capacity);
        data = larger;
    }
    if (capacity < full) {
        ZibKx_Byte* exact = (ZibKx_Byte*)ZibKx_Memory_ReAlloc(data, (ZibKx_UInt32)full);
        if (exact == NULL) {
            ZibKx_Memory_Free(data);
            return ZibKx_BadOutOfMemory;
        }
        Grew(s, capacity, full);
        data = exact;
    }
    if (extra > 0) {
        memset(data + length, 0, extra);
    }
    *block = data;
    return ZibKx_Good;
}

/* Moves the stream back to the first byte not decoded and forgets the
 * read-ahead. A stream that cannot move back keeps it: it is then still
 * decoded from the read-ahead block first. */
static void GiveBack(DecState* s)
{
    ZibKx_UInt32 unread = s->AheadEnd - s->AheadStart;
    ZibKx_UInt32 position = 0;
    if (unread > 0 && s->Stream->GetPosition != NULL && s->Stream->SetPosition != NULL &&
        !ZibKx_IsBad(s->Stream->GetPosition(s->Stream, &position)) && position >= unread &&
        !ZibKx_IsBad(s->Stream->SetPosition(s->Stream, position - unread))) {
        s->AheadStart = s->AheadEnd = 0;
    }
    s->AheadWant = 0;
}

/* Ends a member: the outermost one gives the unread bytes back. */
static ZibKx_StatusCode Finish(DecState* s, ZibKx_StatusCode status)
{
    if (--s->Nesting == 0) {
        GiveBack(s);
    }
    return status;
}

#define RUN(s, call)                       \
    do {                                   \
        (s)->Nesting++;                    \
        ZibKx_StatusCode result_ = (call); \
        return Finish((s), result_);       \
    } while (0)

/* Enters one level of DiagnosticInfo, Variant or ExtensionObject nesting. */
static ZibKx_StatusCode Enter(DecState* s)
{
    if (s->Depth >= ZIBKX_DECODER_MAX_NESTING_DEPTH) {
        return ZibKx_BadDecodingError;
    }
    ++s->Depth;
    return ZibKx_Good;
}

static void Leave(DecState* s)
{
    --s->Depth;
}

/* ------------------------------------------------------------------------ */
/* scalars                                                                  */
/* ------------------------------------------------------------------------ */

typedef ZibKx_StatusCode (*DecFn)(DecState* s, void* value);

static ZibKx_StatusCode DecByte1(DecState* s, void* v)
{
    return GetFixed(s, v, 1);
}
static ZibKx_StatusCode DecByte2(DecState* s, void* v)
{
    return GetFixed(s, v, 2);
}
static ZibKx_StatusCode DecByte4(DecState* s, void* v)
{
    return GetFixed(s, v, 4);
}
static ZibKx_StatusCode DecByte8(DecState* s, void* v)
{
    return GetFixed(s, v, 8);
}

static ZibKx_StatusCode DecDateTime(DecState* s, void* v)
{
    ZibKx_DateTime* dt = (ZibKx_DateTime*)v;
    ZibKx_UInt64 ticks = 0;
    ZibKx_StatusCode status = GetFixed(s, &ticks, 8);
    dt->Low = (ZibKx_UInt32)ticks;
    dt->High = (ZibKx_UInt32)(ticks >> 32);
    return status;
}

static ZibKx_StatusCode DecGuid(DecState* s, void* v)
{
    ZibKx_Guid* g = (ZibKx_Guid*)v;
    ZibKx_StatusCode status = GetFixed(s, &g->Data1, 4);
    if (!ZibKx_IsBad(status)) status = GetFixed(s, &g->Data2, 2);
    if (!ZibKx_IsBad(status)) status = GetFixed(s, &g->Data3, 2);
    if (!ZibKx_IsBad(status)) status = Get(s, g->Data4, 8, ZibKx_BadExpectedStreamToBlock);
    if (ZibKx_IsBad(status)) {
        memset(g, 0, sizeof(*g));
    }
    return status;
}

/* A String run with its limit (0 = none). */
static ZibKx_StatusCode DecStringLimited(DecState* s, ZibKx_String* str, ZibKx_UInt32 limit)
{
    ZibKx_String_Initialize(str);
    ZibKx_Int32 length = 0;
    ZibKx_StatusCode status = GetLength(s, &length, limit != 0 ? 1 : 0);
    if (ZibKx_IsBad(status) || length == -1) {
        return status;
    }
    if (limit != 0 && (ZibKx_UInt32)length > limit) {
        return ZibKx_BadEncodingLimitsExceeded;
    }
    ZibKx_Byte* text = NULL;
    status = GetRun(s, (ZibKx_UInt32)length, 1, &text);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    /* The String's length is the text's up to its first zero byte. */
    status = ZibKx_String_AttachWithOwnership(str, (ZibKx_CharA*)text);
    if (ZibKx_IsBad(status)) {
        ZibKx_Memory_Free(text);
        ZibKx_String_Initialize(str);
    }
    return status;
}

static ZibKx_StatusCode DecString(DecState* s, void* v)
{
    ZibKx_Int32 limit = s->Context->MaxStringLength;
    return DecStringLimited(s, (ZibKx_String*)v, limit > 0 ? (ZibKx_UInt32)limit : 0);
}

static ZibKx_StatusCode DecByteStringLimited(DecState* s, ZibKx_ByteString* bs, ZibKx_UInt32 limit)
{
    bs->Length = -1;
    bs->Data = NULL;
    ZibKx_Int32 length = 0;
    ZibKx_StatusCode status = GetLength(s, &length, limit != 0 ? 1 : 0);
    if (ZibKx_IsBad(status) || length == -1) {
        return status;
    }
    if (limit != 0 && (ZibKx_UInt32)length > limit) {
        return ZibKx_BadEncodingLimitsExceeded;
    }
    ZibKx_Byte* data = NULL;
    status = GetRun(s, (ZibKx_UInt32)length, 0, &data);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    bs->Length = length;
    bs->Data = data;
    return ZibKx_Good;
}

static ZibKx_StatusCode DecByteString(DecState* s, void* v)
{
    ZibKx_Int32 limit = s->Context->MaxByteStringLength;
    return DecByteStringLimited(s, (ZibKx_ByteString*)v, limit > 0 ? (ZibKx_UInt32)limit : 0);
}

/* The NodeId after its encoding byte, by the byte's low six bits. */
static ZibKx_StatusCode DecNodeIdBody(DecState* s, ZibKx_NodeId* n, ZibKx_Byte encodingByte)
{
    ZibKx_StatusCode status = ZibKx_Good;
    ZibKx_NodeId_Initialize(n);
    switch (encodingByte & 0x3F) {
    case 0: {
        ZibKx_Byte value = 0;
        status = GetFixed(s, &value, 1);
        n->Identifier.Numeric = value;
        break;
    }
    case 1: {
        ZibKx_Byte ns = 0;
        ZibKx_UInt16 value = 0;
        status = GetFixed(s, &ns, 1);
        if (!ZibKx_IsBad(status)) status = GetFixed(s, &value, 2);
        n->NamespaceIndex = ns;
        n->Identifier.Numeric = value;
        break;
    }
    case 2:
        status = GetFixed(s, &n->NamespaceIndex, 2);
        if (!ZibKx_IsBad(status)) status = GetFixed(s, &n->Identifier.Numeric, 4);
        break;
    case 3:
        status = GetFixed(s, &n->NamespaceIndex, 2);
        n->IdentifierType = ZibKx_IdentifierType_String;
        ZibKx_String_Initialize(&n->Identifier.String);
        if (!ZibKx_IsBad(status)) status = DecString(s, &n->Identifier.String);
        break;
    case 4:
        status = GetFixed(s, &n->NamespaceIndex, 2);
        if (ZibKx_IsBad(status)) break;
        n->Identifier.Guid = (ZibKx_Guid*)ZibKx_Memory_Alloc(sizeof(ZibKx_Guid));
        if (n->Identifier.Guid == NULL) {
            status = ZibKx_BadOutOfMemory;
            break;
        }
        TookBlock(s, sizeof(ZibKx_Guid));
        n->IdentifierType = ZibKx_IdentifierType_Guid;
        status = DecGuid(s, n->Identifier.Guid);
        break;
    case 5:
        status = GetFixed(s, &n->NamespaceIndex, 2);
        n->IdentifierType = ZibKx_IdentifierType_Opaque;
        n->Identifier.ByteString.Length = -1;
        n->Identifier.ByteString.Data = NULL;
        if (!ZibKx_IsBad(status)) status = DecByteString(s, &n->Identifier.ByteString);
        break;
    default:
        /* Unknown forms read as numeric 0 in namespace 0. */
        break;
    }
    if (ZibKx_IsBad(status)) {
        ZibKx_NodeId_Clear(n);
        ZibKx_NodeId_Initialize(n);
    }
    return status;
}

static ZibKx_StatusCode DecNodeId(DecState* s, void* v)
{
    ZibKx_NodeId* n = (ZibKx_NodeId*)v;
    ZibKx_Byte encodingByte = 0;
    ZibKx_NodeId_Initialize(n);
    ZibKx_StatusCode status = GetFixed(s, &encodingByte, 1);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    return DecNodeIdBody(s, n, encodingByte);
}

static ZibKx_StatusCode DecExpandedNodeId(DecState* s, void* v)
{
    ZibKx_ExpandedNodeId* x = (ZibKx_ExpandedNodeId*)v;
    ZibKx_Byte encodingByte = 0;
    ZibKx_ExpandedNodeId_Initialize(x);
    ZibKx_StatusCode status = GetFixed(s, &encodingByte, 1);
    if (!ZibKx_IsBad(status)) status = DecNodeIdBody(s, &x->NodeId, encodingByte);
    if (!ZibKx_IsBad(status) && (encodingByte & 0x80)) status = DecString(s, &x->NamespaceUri);
    if (!ZibKx_IsBad(status) && (encodingByte & 0x40)) status = GetFixed(s, &x->ServerIndex, 4);
    if (ZibKx_IsBad(status)) {
        ZibKx_ExpandedNodeId_Clear(x);
        ZibKx_ExpandedNodeId_Initialize(x);
    }
    return status;
}

static ZibKx_StatusCode DecQualifiedName(DecState* s, void* v)
{
    ZibKx_QualifiedName* q = (ZibKx_QualifiedName*)v;
    ZibKx_QualifiedName_Initialize(q);
    ZibKx_StatusCode status = s->Self->ReadUInt16(s->Self, "NamespaceIndex", &q->NamespaceIndex);
    if (!ZibKx_IsBad(status)) status = s->Self->ReadString(s->Self, "Name", &q->Name);
    if (ZibKx_IsBad(status)) {
        ZibKx_QualifiedName_Clear(q);
        ZibKx_QualifiedName_Initialize(q);
    }
    return status;
}

static ZibKx_StatusCode DecLocalizedText(DecState* s, void* v)
{
    ZibKx_LocalizedText* t = (ZibKx_LocalizedText*)v;
    ZibKx_Byte mask = 0;
    ZibKx_LocalizedText_Initialize(t);
    ZibKx_StatusCode status = GetFixed(s, &mask, 1);
    if (!ZibKx_IsBad(status) && (mask & 0x01)) status = DecString(s, &t->Locale);
    if (!ZibKx_IsBad(status) && (mask & 0x02)) status = DecString(s, &t->Text);
    if (ZibKx_IsBad(status)) {
        ZibKx_LocalizedText_Clear(t);
        ZibKx_LocalizedText_Initialize(t);
    }
    return status;
}

static ZibKx_StatusCode DecDiagnosticInfoLevel(DecState* s, ZibKx_DiagnosticInfo* d)
{
    ZibKx_Byte mask = 0;
    ZibKx_DiagnosticInfo_Initialize(d);
    ZibKx_StatusCode status = GetFixed(s, &mask, 1);
    if (!ZibKx_IsBad(status) && (mask & 0x01)) status = GetFixed(s, &d->SymbolicId, 4);
    if (!ZibKx_IsBad(status) && (mask & 0x02)) status = GetFixed(s, &d->NamespaceUri, 4);
    if (!ZibKx_IsBad(status) && (mask & 0x08)) status = GetFixed(s, &d->Locale, 4);
    if (!ZibKx_IsBad(status) && (mask & 0x04)) status = GetFixed(s, &d->LocalizedText, 4);
    if (!ZibKx_IsBad(status) && (mask & 0x10)) status = DecString(s, &d->AdditionalInfo);
    if (!ZibKx_IsBad(status) && (mask & 0x20)) status = GetFixed(s, &d->InnerStatusCode, 4);
    if (!ZibKx_IsBad(status) && (mask & 0x40)) {
        status = Enter(s);
        if (!ZibKx_IsBad(status)) {
            ZibKx_DiagnosticInfo* inner = (ZibKx_DiagnosticInfo*)ZibKx_Memory_Alloc(sizeof(ZibKx_DiagnosticInfo));
            if (inner == NULL) {
                status = ZibKx_BadOutOfMemory;
            } else {
                TookBlock(s, sizeof(ZibKx_DiagnosticInfo));
                d->InnerDiagnosticInfo = inner;
                status = DecDiagnosticInfoLevel(s, inner);
            }
            Leave(s);
        }
    }
    if (ZibKx_IsBad(status)) {
        ZibKx_DiagnosticInfo_Clear(d);
        ZibKx_DiagnosticInfo_Initialize(d);
    }
    return status;
}

static ZibKx_StatusCode DecDiagnosticInfo(DecState* s, void* v)
{
    ZibKx_StatusCode status = Enter(s);
    if (ZibKx_IsBad(status)) {
        ZibKx_DiagnosticInfo_Initialize((ZibKx_DiagnosticInfo*)v);
        return status;
    }
    status = DecDiagnosticInfoLevel(s, (ZibKx_DiagnosticInfo*)v);
    Leave(s);
    return status;
}

/* ------------------------------------------------------------------------ */
/* array blocks                                                             */
/* ------------------------------------------------------------------------ */

/*
 * The block of an array being read. An array of DataValues or of Variants
 * keeps behind its values the texts of the Strings its elements hold (a
 * scalar String in an element's Variant): every such String points into
 * the block, with its free-on-clear bit off, whatever the array's size and
 * however the String was read. A thousand Strings cost no allocation of
 * their own, and a text lasts exactly as long as its array. Strings deeper
 * down (in a structure, in a nested array) keep their own rules.
 *
 * Invariants: Capacity <= Total; the texts lie at TextsOf() and take
 * TextUsed <= TextRoom bytes of it; each String read so far that keeps its
 * text here points at it, so moving the block moves those pointers
 * (Relocate).
 */
typedef struct {
    ZibKx_Byte* Block;
    ZibKx_UInt32 ElementSize;
    ZibKx_UInt32 Capacity; /* values the block has room for */
    ZibKx_UInt32 Total;    /* values of the array */
    ZibKx_UInt32 TextUsed;
    ZibKx_UInt32 TextRoom;
} ArrayBlock;

/* An array's block has no room for texts until its first String: an array
 * without Strings takes the allocations it would take without this, and
 * the allocator meets no size it would not meet anyway. The first room is
 * at most this much a value: an array of names and states of a few words
 * needs no second. */
#define ZIBKX_TEXT_ROOM_PER_VALUE 16u
/* Texts shorter than this are copied in fixed-size moves of this many
 * bytes, so a text's room is at least this. */
#define ZIBKX_SHORT_TEXT 32u

/* Room for texts grown by this much or more at once has the pages the
 * allocator took afresh for it made present in one step (MemPrefault).
 * Where the allocator hands out fresh memory for each large block (a fixed
 * mapping threshold), that costs about half of the fault each page takes
 * as the texts are written; where the pages are in memory already, it
 * costs one question to the system (about half a microsecond here, against
 * some 20 microseconds to read this many bytes of text). */
#define ZIBKX_PREFAULT_FROM (256u * 1024u)

static inline ZibKx_CharA* TextsOf(const ArrayBlock* a)
{
    return (ZibKx_CharA*)(a->Block + (size_t)a->Capacity * a->ElementSize);
}

/* The Variant element `index` begins with (DataValues begin with theirs). */
static inline ZibKx_Variant* VariantOf(const ArrayBlock* a, ZibKx_UInt32 index)
{
    return (ZibKx_Variant*)(void*)(a->Block + (size_t)index * a->ElementSize);
}

/* Bytes of `text` before its first zero byte, at most `bytes`. */
static ZibKx_UInt32 TextLength(const ZibKx_CharA* text, ZibKx_UInt32 bytes)
{
    const ZibKx_CharA* zero = (const ZibKx_CharA*)memchr(text, 0, bytes);
    return zero != NULL ? (ZibKx_UInt32)(zero - text) : bytes;
}

/* After the block moved: points the Strings of values [0, count) that keep
 * their text in it at the text's new place. `oldTexts` is where the texts
 * began; each old pointer is taken as a number, since what it pointed at
 * is gone. */
static void Relocate(const ArrayBlock* a, ZibKx_UInt32 count, uintptr_t oldTexts)
{
    ZibKx_CharA* const texts = TextsOf(a);
    if (a->TextUsed == 0 || (uintptr_t)texts == oldTexts) {
        return;
    }
    for (ZibKx_UInt32 k = 0; k < count; ++k) {
        ZibKx_Variant* v = VariantOf(a, k);
        if (v->Datatype == ZibKx_BuiltInType_String && v->ArrayType == ZibKx_VariantArrayType_Scalar &&
            (v->Value.String.Flags & ZIBKX_STRING_FREE_ON_CLEAR) == 0) {
            uintptr_t at;
            memcpy(&at, &v->Value.String.Data, sizeof(at));
            if (at != 0) {
                v->Value.String.Data = texts + (at - oldTexts);
            }
        }
    }
}

/* What is left of the message when a memory stream or an ExtensionObject
 * body says so: false for a stream whose end is not known. */
static ZibKx_Boolean KnownLeft(DecState* s, ZibKx_UInt64* left)
{
    const ZibKx_Byte* data = NULL;
    ZibKx_UInt32 available = 0;
    if (s->Bounded) {
        *left = s->Remaining;
        return true;
    }
    if (s->ReadsAhead && ZibKx_MemoryStream_Peek(s->Stream, &data, &available) == ZibKx_Good) {
        *left = (ZibKx_UInt64)available + (s->AheadEnd - s->AheadStart);
        return true;
    }
    return false;
}

/* A room for texts grows at most this many times over in one step, and to
 * this many bytes at least when it may. */
#define ZIBKX_TEXT_ROOM_STEP     4u
#define ZIBKX_TEXT_ROOM_STEP_MIN 1024u

/*
 * Room for `bytes` more bytes of text in `a`, of which values [0, done) are
 * read. The room grows towards what the whole array's texts come to at the
 * rate of those read so far, by a quarter at least and by
 * ZIBKX_TEXT_ROOM_STEP times at most (the first room to
 * ZIBKX_TEXT_ROOM_PER_VALUE a value at most), so that one long text among
 * short ones does not size the rest; and never beyond what is left of the
 * message, or where that is not known, beyond twice the block, so that a
 * length a peer claims costs no more memory than what it sent. The block is
 * never cut back afterwards: a block that grows and then shrinks would leave
 * the allocator a threshold below the next message's growth, and it would
 * take fresh memory for each one.
 * BadOutOfMemory leaves the block as it was.
 */
static ZibKx_StatusCode MakeTextRoom(DecState* s, ArrayBlock* a, ZibKx_UInt32 done, ZibKx_UInt32 bytes)
{
    const ZibKx_UInt64 want = (ZibKx_UInt64)a->TextUsed + bytes;
    if (want <= a->TextRoom) {
        return ZibKx_Good;
    }
    const ZibKx_UInt64 values = (ZibKx_UInt64)a->Capacity * a->ElementSize;
    ZibKx_UInt64 room = (ZibKx_UInt64)a->TextRoom + a->TextRoom / 4;
    const ZibKx_UInt64 atRate = want * a->Total / ((ZibKx_UInt64)done + 1) + ZIBKX_SHORT_TEXT;
    if (atRate > room) {
        const ZibKx_UInt64 step = a->TextRoom > 0 ? (ZibKx_UInt64)a->TextRoom * ZIBKX_TEXT_ROOM_STEP
                                                  : (ZibKx_UInt64)a->Total * ZIBKX_TEXT_ROOM_PER_VALUE;
        room = step < ZIBKX_TEXT_ROOM_STEP_MIN ? ZIBKX_TEXT_ROOM_STEP_MIN : step;
        if (atRate < room) {
            room = atRate;
        }
    }
    ZibKx_UInt64 left = 0;
    const ZibKx_UInt64 cap =
        KnownLeft(s, &left) ? a->TextUsed + left + ZIBKX_SHORT_TEXT : 2 * (values + a->TextRoom) + bytes;
    if (room > cap) {
        room = cap;
    }
    if (room < want) {
        room = want;
    }
    if (values + room > UINT32_MAX) {
        room = UINT32_MAX - values;
        if (room < want) {
            return ZibKx_BadOutOfMemory;
        }
    }
    const uintptr_t oldTexts = (uintptr_t)TextsOf(a);
    ZibKx_Byte* larger = (ZibKx_Byte*)ZibKx_Memory_ReAlloc(a->Block, (ZibKx_UInt32)(values + room));
    if (larger == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    Grew(s, values + a->TextRoom, values + room);
    a->Block = larger;
    /* Of the new room, what the texts still to come fill at the rate of
     * those read so far: the room itself may be larger (a first guess, a
     * short text's room of ZIBKX_SHORT_TEXT), and a page never written
     * costs nothing unless it is made present. */
    const ZibKx_UInt64 likely = done > 0 ? (ZibKx_UInt64)a->TextUsed * a->Total / done : 0;
    const ZibKx_UInt64 filled = likely < room ? likely : room;
    if (filled > a->TextRoom && filled - a->TextRoom >= ZIBKX_PREFAULT_FROM && P_CALLS->MemPrefault != NULL) {
        P_CALLS->MemPrefault(larger + values + a->TextRoom, (ZibKx_UInt32)(filled - a->TextRoom));
    }
    a->TextRoom = (ZibKx_UInt32)room;
    Relocate(a, done, oldTexts);
    return ZibKx_Good;
}

/* Room for more values, towards Total; the texts move behind them.
 * BadOutOfMemory leaves the block as it was. */
static ZibKx_StatusCode GrowValues(DecState* s, ArrayBlock* a, ZibKx_UInt32 done)
{
    const ZibKx_UInt64 grown = (ZibKx_UInt64)a->Capacity * 2;
    const ZibKx_UInt32 next = grown > a->Total ? a->Total : (ZibKx_UInt32)grown;
    const size_t before = (size_t)a->Capacity * a->ElementSize, after = (size_t)next * a->ElementSize;
    if ((ZibKx_UInt64)after + a->TextRoom > UINT32_MAX) {
        return ZibKx_BadOutOfMemory;
    }
    const uintptr_t oldTexts = (uintptr_t)TextsOf(a);
    ZibKx_Byte* larger = (ZibKx_Byte*)ZibKx_Memory_ReAlloc(a->Block, (ZibKx_UInt32)(after + a->TextRoom));
    if (larger == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    Grew(s, before, after);
    memmove(larger + after, larger + before, a->TextUsed);
    a->Block = larger;
    a->Capacity = next;
    Relocate(a, done, oldTexts);
    return ZibKx_Good;
}

/* The String limit of the message context, 0 for none. */
static ZibKx_UInt32 StringLimit(const DecState* s)
{
    return s->Context->MaxStringLength > 0 ? (ZibKx_UInt32)s->Context->MaxStringLength : 0;
}

/* Reads the String of element `index` of `a`, after the Variant's type
 * byte, with its text into the block. The checks and their statuses are
 * those of any String; a length longer than a first allocation, from a
 * stream whose end is not known, is read as it arrives before it takes
 * room in the block. */
static ZibKx_StatusCode DecStringInBlock(DecState* s, ArrayBlock* a, ZibKx_UInt32 index)
{
    const ZibKx_UInt32 limit = StringLimit(s);
    ZibKx_Int32 length = 0;
    ZibKx_StatusCode status = GetLength(s, &length, limit != 0 ? 1 : 0);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    if (length == -1) {
        ZibKx_Variant* var = VariantOf(a, index);
        ZibKx_String_Initialize(&var->Value.String);
        var->Datatype = ZibKx_BuiltInType_String;
        return ZibKx_Good;
    }
    if (limit != 0 && (ZibKx_UInt32)length > limit) {
        return ZibKx_BadEncodingLimitsExceeded;
    }
    const ZibKx_UInt32 bytes = (ZibKx_UInt32)length;
    if (!CanHold(s, bytes)) {
        return ZibKx_BadDecodingError;
    }
    ZibKx_Byte* arrived = NULL;
    ZibKx_UInt64 left = 0;
    if (bytes > ZIBKX_DECODER_FIRST_ALLOCATION && !(KnownLeft(s, &left) && bytes <= left)) {
        status = GetRun(s, bytes, 0, &arrived);
        if (ZibKx_IsBad(status)) {
            return status;
        }
    }
    status = MakeTextRoom(s, a, index, bytes + 1);
    if (!ZibKx_IsBad(status)) {
        ZibKx_CharA* text = TextsOf(a) + a->TextUsed;
        if (arrived != NULL) {
            memcpy(text, arrived, bytes);
        } else {
            status = Get(s, text, bytes, ZibKx_BadExpectedStreamToBlock);
        }
        if (!ZibKx_IsBad(status)) {
            text[bytes] = 0;
            a->TextUsed += bytes + 1;
            ZibKx_Variant* var = VariantOf(a, index);
            var->Datatype = ZibKx_BuiltInType_String;
            var->Value.String.Flags = 0;
            /* The String's length is the text's up to its first zero byte. */
            var->Value.String.Length = TextLength(text, bytes);
            var->Value.String.Data = text;
        }
    }
    if (arrived != NULL) {
        /* Copied into the block: it holds nothing of the value. */
        ZibKx_Memory_Free(arrived);
        s->Allocated -= (ZibKx_UInt64)bytes + ZIBKX_DECODER_BLOCK_OVERHEAD;
    }
    return status;
}

static ZibKx_StatusCode DecVariantAt(DecState* s, ZibKx_Variant* var, ArrayBlock* a, ZibKx_UInt32 index);
static ZibKx_StatusCode DecVariant(DecState* s, void* v);
static ZibKx_StatusCode DecExtensionObject(DecState* s, void* v);

/* Wire width of the Variant scalars held in place as their wire form on a
 * little-endian host (numbers, StatusCode, DateTime); 0 for the others. */
/* clang-format off */
static const ZibKx_Byte g_inlineScalarWidth[64] = {
    0, 1, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8, /* Boolean .. Double */
    0, ZIBKX_HOST_LITTLE_ENDIAN ? 8 : 0, 0, 0, 0, 0, 0, 4, /* .., DateTime, .., StatusCode */
};
/* clang-format on */
/* Copies a scalar of an inline width from `in`; constant sizes keep each
 * copy a single move. */
static inline __attribute__((always_inline)) void CopyInline(void* out, const ZibKx_Byte* in, unsigned width)
{
    switch (width) {
    case 1: memcpy(out, in, 1); break;
    case 2: memcpy(out, in, 2); break;
    case 4: memcpy(out, in, 4); break;
    default: memcpy(out, in, 8); break;
    }
}

/* Bytes on the wire of a DataValue holding nothing or a number, from its mask
 * and the Variant's encoding byte (read only when the mask names a value);
 * 0 for a DataValue of another kind. *width is the number's width. */
static inline __attribute__((always_inline)) ZibKx_UInt32 InlineDataValueSize(ZibKx_Byte mask, ZibKx_Byte typeByte,
                                                                              unsigned* width)
{
    ZibKx_UInt32 need = 1;
    *width = 0;
    if (mask & 0x01) {
        if ((typeByte & 0x80) || (*width = g_inlineScalarWidth[typeByte & 0x3F]) == 0) {
            return 0;
        }
        need += 1 + *width;
    }
    return need + (mask & 0x02 ? 4 : 0) + (mask & 0x04 ? 8 : 0) + (mask & 0x10 ? 2 : 0) + (mask & 0x08 ? 8 : 0) +
           (mask & 0x20 ? 2 : 0);
}

/* A DataValue's timestamp and its picoseconds, each read from `p` when the
 * mask has its bit. Returns the cursor after them. */
static inline __attribute__((always_inline)) const ZibKx_Byte* GetStampInline(const ZibKx_Byte* p, ZibKx_Byte mask,
                                                                              ZibKx_DateTime* time,
                                                                              ZibKx_UInt16* picoseconds,
                                                                              ZibKx_Byte timeBit, ZibKx_Byte picoBit)
{
    if (mask & timeBit) {
        memcpy(&time->Low, p, 4);
        memcpy(&time->High, p + 4, 4);
        p += 8;
    }
    if (mask & picoBit) {
        memcpy(picoseconds, p, 2);
        p += 2;
    }
    return p;
}

/* Fills a zeroed DataValue from the bytes after its mask; the caller has
 * checked with InlineDataValueSize that all of them are there. */
static inline __attribute__((always_inline)) void ReadDataValueInline(ZibKx_DataValue* d, const ZibKx_Byte* p,
                                                                      ZibKx_Byte mask, unsigned width)
{
    if (mask & 0x01) {
        d->Value.Datatype = p[0] & 0x3F;
        CopyInline(&d->Value.Value, p + 1, width);
        p += 1 + width;
    }
    if (mask & 0x02) {
        memcpy(&d->StatusCode, p, 4);
        p += 4;
    }
    p = GetStampInline(p, mask, &d->SourceTimestamp, &d->SourcePicoseconds, 0x04, 0x10);
    GetStampInline(p, mask, &d->ServerTimestamp, &d->ServerPicoseconds, 0x08, 0x20);
}

/* A DataValue holding nothing or a number, read straight from the read-ahead
 * block when all of it is there. */
static inline __attribute__((always_inline)) ZibKx_Boolean GetDataValueInline(DecState* s, ZibKx_DataValue* d)
{
    ZibKx_UInt32 buffered = s->AheadEnd - s->AheadStart;
    if (!ZIBKX_HOST_LITTLE_ENDIAN || s->Bounded || buffered < 2 || s->Depth >= ZIBKX_DECODER_MAX_NESTING_DEPTH) {
        return false;
    }
    const ZibKx_Byte* in = s->Ahead + s->AheadStart;
    unsigned width = 0;
    ZibKx_UInt32 need = InlineDataValueSize(in[0], in[1], &width);
    if (need == 0 || need > buffered) {
        return false;
    }
    ReadDataValueInline(d, in + 1, in[0], width);
    s->AheadStart += need;
    return true;
}

/* A DataValue into `d`; with `a`, `d` is element `index` of that array, and
 * a String it holds keeps its text in the array's block. */
static ZibKx_StatusCode DecDataValueAt(DecState* s, ZibKx_DataValue* d, ArrayBlock* a, ZibKx_UInt32 index)
{
    ZibKx_Byte mask = 0;
    memset(d, 0, sizeof(*d));
    if (GetDataValueInline(s, d)) {
        return ZibKx_Good;
    }
    ZibKx_StatusCode status = GetFixed(s, &mask, 1);
    if (!ZibKx_IsBad(status) && (mask & 0x01)) {
        status = DecVariantAt(s, &d->Value, a, index);
        if (a != NULL) {
            /* The text may have moved the block. */
            d = (ZibKx_DataValue*)(void*)VariantOf(a, index);
        }
    }
    if (!ZibKx_IsBad(status) && (mask & 0x02)) status = GetFixed(s, &d->StatusCode, 4);
    if (!ZibKx_IsBad(status) && (mask & 0x04)) status = DecDateTime(s, &d->SourceTimestamp);
    if (!ZibKx_IsBad(status) && (mask & 0x10)) status = GetFixed(s, &d->SourcePicoseconds, 2);
    if (!ZibKx_IsBad(status) && (mask & 0x08)) status = DecDateTime(s, &d->ServerTimestamp);
    if (!ZibKx_IsBad(status) && (mask & 0x20)) status = GetFixed(s, &d->ServerPicoseconds, 2);
    if (ZibKx_IsBad(status)) {
        ZibKx_DataValue_Clear(d);
        memset(d, 0, sizeof(*d));
    }
    return status;
}

static ZibKx_StatusCode DecDataValue(DecState* s, void* v)
{
    return DecDataValueAt(s, (ZibKx_DataValue*)v, NULL, 0);
}

/* clang-format off */
static const DecFn g_scalar[26] = {
    NULL,
    DecByte1, DecByte1, DecByte1,
    DecByte2, DecByte2,
    DecByte4, DecByte4, DecByte8, DecByte8,
    DecByte4, DecByte8,
    DecString, DecDateTime, DecGuid, DecByteString, DecByteString,
    DecNodeId, DecExpandedNodeId, DecByte4,
    DecQualifiedName, DecLocalizedText, DecExtensionObject, DecDataValue, DecVariant, DecDiagnosticInfo,
};
/* clang-format on */

/* Fewest bytes one element of each built-in type takes on the wire. */
static ZibKx_UInt32 MinWireSize(ZibKx_Byte type)
{
    /* clang-format off */
    static const ZibKx_Byte sizes[26] = {
        0, 1, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8, /* .. Double */
        4, 8, 16, 4, 4,                     /* String, DateTime, Guid, ByteString, XmlElement */
        2, 2, 4, 6, 1, 3, 1, 1, 1,          /* NodeId .. DiagnosticInfo */
    };
    /* clang-format on */
    return type < 26 ? sizes[type] : 1;
}

/* Types read with one bulk copy: numbers whose stack form is their wire form
 * on a little-endian host. */
static ZibKx_Boolean IsBulk(ZibKx_Byte type)
{
    return ZIBKX_HOST_LITTLE_ENDIAN && type >= ZibKx_BuiltInType_Boolean && type <= ZibKx_BuiltInType_Double;
}

/* ------------------------------------------------------------------------ */
/* arrays                                                                   */
/* ------------------------------------------------------------------------ */

/* A block larger than this is allocated whole for a count that a configured
 * array limit vouches for. */
#define ZIBKX_DECODER_VOUCHED_ALLOCATION (16u * 1024u * 1024u)

/* Count checks common to every array: below -1 refused; over the limit;
 * more elements than the bytes left can hold; a block too large to allocate.
 * *capacity is the number of elements to allocate first: all of them, unless
 * their block is large and nothing vouches for the count. Then the first
 * allocation is capped and the block grows as the elements arrive, so that
 * a huge count in a short message costs no more than that. With `vouch`,
 * the count is vouched for by a configured array limit (up to a block of
 * ZIBKX_DECODER_VOUCHED_ALLOCATION), or by what is left of the message when
 * that is known and can hold it. */
static ZibKx_StatusCode CheckCount(DecState* s, ZibKx_Int32 count, ZibKx_Boolean limited, ZibKx_UInt32 elementSize,
                                   ZibKx_UInt32 minWire, ZibKx_Boolean vouch, ZibKx_UInt32* capacity)
{
    const ZibKx_Int32 limit = s->Context->MaxArrayLength;
    if (limited && limit > 0 && count > limit) {
        return ZibKx_BadEncodingLimitsExceeded;
    }
    if (!CanHold(s, (ZibKx_UInt64)(ZibKx_UInt32)count * minWire)) {
        return ZibKx_BadDecodingError;
    }
    const ZibKx_UInt64 bytes = (ZibKx_UInt64)(ZibKx_UInt32)count * elementSize;
    if (bytes > UINT32_MAX) {
        return ZibKx_BadDecodingError;
    }
    ZibKx_UInt32 first = (ZibKx_UInt32)count;
    ZibKx_UInt64 left = 0;
    if (!s->Bounded && elementSize > 0 && bytes > ZIBKX_DECODER_FIRST_ALLOCATION &&
        !(vouch && ((limited && limit > 0 && bytes <= ZIBKX_DECODER_VOUCHED_ALLOCATION) ||
                    (minWire > 0 && KnownLeft(s, &left) && (ZibKx_UInt64)(ZibKx_UInt32)count * minWire <= left)))) {
        first = ZIBKX_DECODER_FIRST_ALLOCATION / elementSize;
    }
    *capacity = first > 0 ? first : 1;
    return ZibKx_Good;
}

/* Grows an element block towards `count` elements; new elements are zeroed
 * when asked (and initialised with `initialize` when given). */
static ZibKx_StatusCode Grow(ZibKx_Byte** block, ZibKx_UInt32* capacity, ZibKx_UInt32 count, ZibKx_UInt32 elementSize,
                             ZibKx_Boolean zero, ZibKx_EncodeableObject_PfnInitialize initialize)
{
    ZibKx_UInt64 grown = (ZibKx_UInt64)*capacity * 2;
    ZibKx_UInt32 next = grown > count ? count : (ZibKx_UInt32)grown;
    ZibKx_Byte* larger = (ZibKx_Byte*)ZibKx_Memory_ReAlloc(*block, next * elementSize);
    if (larger == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    if (zero) {
        memset(larger + (size_t)*capacity * elementSize, 0, (size_t)(next - *capacity) * elementSize);
    }
    if (initialize != NULL) {
        for (ZibKx_UInt32 i = *capacity; i < next; ++i) {
            initialize(larger + (size_t)i * elementSize);
        }
    }
    *block = larger;
    *capacity = next;
    return ZibKx_Good;
}

/*
 * DataValue records. The mask byte of a DataValue, with the Variant's type
 * byte when the mask names a Variant, fixes the layout of its record when
 * the Variant is empty or a scalar of a fixed-size type: the offset of every
 * field and the record's size come from a table, and the fields are stored
 * at fixed places of the DataValue.
 */

/* The bytes before the fields after the Variant, by the Variant's type
 * byte: ZIBKX_AT_STATUS of its value class, or ZIBKX_NO_RECORD. The low six
 * bits name the type; bit 0x40 alone is ignored, so the first 64 repeat. */
static const ZibKx_Byte g_recordHead[256] = {
    ZIBKX_VALUE_CLASSES_64(ZIBKX_AT_STATUS_OR_NONE),
    ZIBKX_VALUE_CLASSES_64(ZIBKX_AT_STATUS_OR_NONE),
    /* 0x80 set: an array */
    ZIBKX_NO_RECORD_16,
    ZIBKX_NO_RECORD_16,
    ZIBKX_NO_RECORD_16,
    ZIBKX_NO_RECORD_16,
    ZIBKX_NO_RECORD_16,
    ZIBKX_NO_RECORD_16,
    ZIBKX_NO_RECORD_16,
    ZIBKX_NO_RECORD_16,
};

/* Bits of a value read with eight bytes, by the bytes before the fields
 * after the Variant. */
static const ZibKx_UInt64 g_valueBits[11] = {0, 0, 0, 0xFFu, 0xFFFFu, 0, 0xFFFFFFFFu, 0, 0, 0, ~(ZibKx_UInt64)0};

/* Bytes of the fields after the Variant, by the mask's six bits. */
#define ZIBKX_TAIL_BYTES(m) \
    (((m)&0x02 ? 4 : 0) + ((m)&0x04 ? 8 : 0) + ((m)&0x08 ? 8 : 0) + ((m)&0x10 ? 2 : 0) + ((m)&0x20 ? 2 : 0))
#define ZIBKX_TAIL_BYTES_4(m) \
    ZIBKX_TAIL_BYTES(m), ZIBKX_TAIL_BYTES((m) + 1), ZIBKX_TAIL_BYTES((m) + 2), ZIBKX_TAIL_BYTES((m) + 3)
#define ZIBKX_TAIL_BYTES_16(m) \
    ZIBKX_TAIL_BYTES_4(m), ZIBKX_TAIL_BYTES_4((m) + 4), ZIBKX_TAIL_BYTES_4((m) + 8), ZIBKX_TAIL_BYTES_4((m) + 12)
static const ZibKx_Byte g_tailBytes[64] = {ZIBKX_TAIL_BYTES_16(0), ZIBKX_TAIL_BYTES_16(16), ZIBKX_TAIL_BYTES_16(32),
                                           ZIBKX_TAIL_BYTES_16(48)};

_Static_assert(sizeof(ZibKx_DataValue) == 56 && offsetof(ZibKx_DataValue, StatusCode) == 32 &&
                   offsetof(ZibKx_DataValue, SourceTimestamp) == 36 &&
                   offsetof(ZibKx_DataValue, ServerTimestamp) == 44 &&
                   offsetof(ZibKx_DataValue, SourcePicoseconds) == 52 &&
                   offsetof(ZibKx_DataValue, ServerPicoseconds) == 54 && offsetof(ZibKx_Variant, Datatype) == 0 &&
                   offsetof(ZibKx_Variant, ArrayType) == 1 && offsetof(ZibKx_Variant, Value) == 8,
               "the record reader stores a DataValue's fields at these offsets");

static inline __attribute__((always_inline)) ZibKx_UInt64 Load64(const ZibKx_Byte* p)
{
    ZibKx_UInt64 v;
    memcpy(&v, p, 8);
    return v;
}

static inline __attribute__((always_inline)) ZibKx_UInt32 Load32(const ZibKx_Byte* p)
{
    ZibKx_UInt32 v;
    memcpy(&v, p, 4);
    return v;
}

static inline __attribute__((always_inline)) ZibKx_UInt32 Load16(const ZibKx_Byte* p)
{
    ZibKx_UInt16 v;
    memcpy(&v, p, 2);
    return v;
}

/* Stores a whole DataValue at `o` from its fields: the Variant's head (its
 * Datatype; a scalar), its value, the status, both timestamps and both
 * picosecond counts (source in the low half). Every byte of the 56 is
 * written, each word straight to its place. */
static inline __attribute__((always_inline)) void PutFields(ZibKx_Byte* o, ZibKx_UInt64 head, ZibKx_UInt64 value,
                                                            ZibKx_UInt32 status, ZibKx_UInt64 source,
                                                            ZibKx_UInt64 server, ZibKx_UInt32 picoseconds)
{
    const ZibKx_UInt64 zero = 0;
    const ZibKx_UInt64 w4 = status | source << 32;
    const ZibKx_UInt64 w5 = source >> 32 | server << 32;
    const ZibKx_UInt64 w6 = server >> 32 | (ZibKx_UInt64)picoseconds << 32;
    memcpy(o, &head, 8);
    memcpy(o + 8, &value, 8);
    memcpy(o + 16, &zero, 8);
    memcpy(o + 24, &zero, 8);
    memcpy(o + 32, &w4, 8);
    memcpy(o + 40, &w5, 8);
    memcpy(o + 48, &w6, 8);
}

/* The fields after a record's Variant, from `p` on, as the mask names
 * them. Each is read whether present or not and kept only when present:
 * no branch depends on the mask, so values whose fields change from one to
 * the next cost as much as values that are all alike. `p` has at least 24
 * bytes after it. Returns the cursor after the fields. */
static inline __attribute__((always_inline)) const ZibKx_Byte* GetTail(const ZibKx_Byte* p, ZibKx_UInt32 mask,
                                                                       ZibKx_UInt32* status, ZibKx_UInt64* source,
                                                                       ZibKx_UInt64* server, ZibKx_UInt32* picoseconds)
{
    const ZibKx_UInt32 hasStatus = (mask >> 1) & 1, hasSource = (mask >> 2) & 1, hasServer = (mask >> 3) & 1;
    const ZibKx_UInt32 hasSourcePico = (mask >> 4) & 1, hasServerPico = (mask >> 5) & 1;
    *status = Load32(p) & (0u - hasStatus);
    p += hasStatus * 4;
    *source = Load64(p) & (0u - (ZibKx_UInt64)hasSource);
    p += hasSource * 8;
    ZibKx_UInt32 sourcePico = Load16(p) & (0u - hasSourcePico);
    p += hasSourcePico * 2;
    *server = Load64(p) & (0u - (ZibKx_UInt64)hasServer);
    p += hasServer * 8;
    ZibKx_UInt32 serverPico = Load16(p) & (0u - hasServerPico);
    p += hasServerPico * 2;
    *picoseconds = sourcePico | serverPico << 16;
    return p;
}

/* Returned by GetStringRecord when the array's block has no room for the
 * text: *want is the room it needs. */
#define ZIBKX_NEED_ROOM 0xFFFFFFFFu
_Static_assert(ZIBKX_SHORT_TEXT <= ZIBKX_RECORD_ROOM, "a short copy stays within the record's room");

/* Reads a DataValue holding a String from the record at `in` into `d`, an
 * element of `a`, when all of it lies in [in, end) with ZIBKX_RECORD_ROOM
 * bytes to spare and its length is one the general reader would take (-1
 * or up to `limit`, 0 for none); the text goes into the block. Returns the
 * bytes used; 0 when it does not apply (the general reader then reads the
 * value and says what is wrong with it); ZIBKX_NEED_ROOM when the block has
 * no room for the text. */
static ZibKx_UInt32 GetStringRecord(ZibKx_DataValue* d, ArrayBlock* a, const ZibKx_Byte* in, const ZibKx_Byte* end,
                                    ZibKx_UInt32 limit, ZibKx_UInt32* want)
{
    const ZibKx_UInt32 mask = in[0];
    if (!(mask & 1) || (in[1] & 0xBF) != ZibKx_BuiltInType_String) {
        return 0;
    }
    ZibKx_Int32 length;
    memcpy(&length, in + 2, 4);
    if (length < -1 || (limit != 0 && length > 0 && (ZibKx_UInt32)length > limit) ||
        (length > 0 && (size_t)(end - in) - ZIBKX_RECORD_ROOM < (size_t)length + 6)) {
        return 0;
    }
    const ZibKx_UInt32 bytes = length > 0 ? (ZibKx_UInt32)length : 0;
    ZibKx_CharA* text = NULL;
    ZibKx_UInt32 textLength = 0;
    if (length >= 0) {
        const ZibKx_UInt32 room = bytes < ZIBKX_SHORT_TEXT ? ZIBKX_SHORT_TEXT : bytes + 1;
        if (a->TextRoom - a->TextUsed < room) {
            *want = room;
            return ZIBKX_NEED_ROOM;
        }
        text = TextsOf(a) + a->TextUsed;
        if (bytes < ZIBKX_SHORT_TEXT) {
            /* The usual short name or state, in two moves and not a call;
             * its length up to its first zero byte is found the same way. */
#if ZIBKX_CODEC_SSE2
            const __m128i low = _mm_loadu_si128((const __m128i*)(const void*)(in + 6));
            const __m128i high = _mm_loadu_si128((const __m128i*)(const void*)(in + 6 + 16));
            _mm_storeu_si128((__m128i*)(void*)text, low);
            _mm_storeu_si128((__m128i*)(void*)(text + 16), high);
            const ZibKx_UInt32 zeros = (ZibKx_UInt32)_mm_movemask_epi8(_mm_cmpeq_epi8(low, _mm_setzero_si128())) |
                                       (ZibKx_UInt32)_mm_movemask_epi8(_mm_cmpeq_epi8(high, _mm_setzero_si128())) << 16;
            textLength = (ZibKx_UInt32)__builtin_ctz(zeros | 1u << bytes);
#else
            memcpy(text, in + 6, ZIBKX_SHORT_TEXT / 2);
            memcpy(text + ZIBKX_SHORT_TEXT / 2, in + 6 + ZIBKX_SHORT_TEXT / 2, ZIBKX_SHORT_TEXT / 2);
            textLength = TextLength(text, bytes);
#endif
        } else {
            memcpy(text, in + 6, bytes);
            textLength = TextLength(text, bytes);
        }
        text[bytes] = 0;
        a->TextUsed += bytes + 1;
    }
    ZibKx_UInt32 status, picoseconds;
    ZibKx_UInt64 source, server;
    const ZibKx_Byte* after = GetTail(in + 6 + bytes, mask, &status, &source, &server, &picoseconds);
    PutFields((ZibKx_Byte*)d, ZibKx_BuiltInType_String, 0, status, source, server, picoseconds);
    ZibKx_String* str = &d->Value.Value.String;
    str->Flags = length >= 0 ? 0 : ZIBKX_STRING_FREE_ON_CLEAR;
    str->Length = textLength;
    str->Data = text;
    return (ZibKx_UInt32)(after - in);
}

/* The bytes before the fields after the Variant of the record whose first
 * two bytes are `word` (mask in the low byte): 1 without a Variant, else by
 * the Variant's type byte; ZIBKX_NO_RECORD without a fixed-size layout. */
static inline __attribute__((always_inline)) ZibKx_UInt32 HeadOf(ZibKx_UInt32 word)
{
    return word & 1 ? g_recordHead[word >> 8] : 1;
}

/* The key a run of records shares: the mask and, when the mask names a
 * Variant, its type byte. The status bit is left out, as a status is read
 * the same way present or not: Good and Uncertain values of one kind are
 * one run. */
static inline __attribute__((always_inline)) ZibKx_UInt32 RunKey(ZibKx_UInt32 word)
{
    return (word | 0x02) & (word & 1 ? 0xFFFFu : 0xFFu);
}

/* A run of records of value class `c` and timestamps `t` (mask bits 0x04
 * and 0x08, no picoseconds) and the same key, read in one loop for as
 * many values as the array and the bytes left can hold: every field but
 * the status sits at a constant offset. Where
 * the host has 16-byte registers, a DataValue goes out in a few 16-byte
 * stores of fields moved there straight from the record: the status and
 * the timestamps present go out as the 24 bytes after the Variant, in two
 * stores. */
/* The value of a record of class `c` as eight bytes. */
#define ZIBKX_VALUE_OF(c, in)           \
    ((c) == 5   ? Load64((in) + 2)      \
     : (c) == 4 ? Load32((in) + 2)      \
     : (c) == 3 ? Load16((in) + 2)      \
     : (c) == 2 ? (ZibKx_UInt64)(in)[2] \
                : (ZibKx_UInt64)0)
#if ZIBKX_CODEC_SSE2
/* The 24 bytes after the Variant in a DataValue: status, the timestamps
 * present and no picoseconds. */
#define ZIBKX_PUT_TAIL_VECTOR(o, t, p, status)                                                               \
    do {                                                                                                     \
        __m128i low_ = _mm_cvtsi32_si128((int)(status)), high_ = _mm_setzero_si128();                        \
        if (((t)&0x0C) == 0x0C) {                                                                            \
            const __m128i both_ = _mm_loadu_si128((const __m128i*)(const void*)(p));                         \
            low_ = _mm_or_si128(low_, _mm_slli_si128(both_, 4));                                             \
            high_ = _mm_srli_si128(both_, 12);                                                               \
        } else if ((t)&0x04) {                                                                               \
            low_ = _mm_or_si128(low_, _mm_slli_si128(_mm_loadl_epi64((const __m128i*)(const void*)(p)), 4)); \
        } else if ((t)&0x08) {                                                                               \
            const __m128i server_ = _mm_loadl_epi64((const __m128i*)(const void*)(p));                       \
            low_ = _mm_or_si128(low_, _mm_slli_si128(server_, 12));                                          \
            high_ = _mm_srli_si128(server_, 4);                                                              \
        }                                                                                                    \
        _mm_storeu_si128((__m128i*)(void*)((o) + 32), low_);                                                 \
        _mm_storel_epi64((__m128i*)(void*)((o) + 48), high_);                                                \
    } while (0)
#define ZIBKX_PUT_RECORD(c, t, o, in, p, status)                            \
    do {                                                                    \
        const ZibKx_UInt64 value_ = ZIBKX_VALUE_OF(c, in);                  \
        memcpy((o), &head_, 8);                                             \
        memcpy((o) + 8, &value_, 8);                                        \
        _mm_storeu_si128((__m128i*)(void*)((o) + 16), _mm_setzero_si128()); \
        ZIBKX_PUT_TAIL_VECTOR(o, t, p, status);                             \
    } while (0)
#else
#define ZIBKX_PUT_RECORD(c, t, o, in, p, status)                                     \
    PutFields((o), head_, ZIBKX_VALUE_OF(c, in), (status), (t)&0x04 ? Load64(p) : 0, \
              (t)&0x08 ? Load64((p) + ((t)&0x04 ? 8 : 0)) : 0, 0)
#endif
/* One record of a run; leaves the run's loop, `other_` set, at a record of
 * another key. */
#define ZIBKX_RUN_RECORD(c, t)                                              \
    {                                                                       \
        const ZibKx_UInt32 word_ = (c) == 0 ? in[0] : Load16(in);           \
        const ZibKx_Byte* p_ = in + ZIBKX_AT_STATUS(c);                     \
        if (word_ == without_) {                                            \
            ZIBKX_PUT_RECORD(c, t, (ZibKx_Byte*)d, in, p_, 0);              \
            in = p_ + ((t)&0x04 ? 8 : 0) + ((t)&0x08 ? 8 : 0);              \
        } else if (word_ == key) {                                          \
            ZIBKX_PUT_RECORD(c, t, (ZibKx_Byte*)d, in, p_ + 4, Load32(p_)); \
            in = p_ + 4 + ((t)&0x04 ? 8 : 0) + ((t)&0x08 ? 8 : 0);          \
        } else {                                                            \
            other_ = true;                                                  \
            break;                                                          \
        }                                                                   \
    }
/* The run's loop takes two records a turn, as many as the room left holds
 * were they all of the larger size, and goes on with the room left after
 * them until the key changes. Each record goes one of two ways, each of a
 * constant size: the next record's place never waits for this one's mask,
 * and values that take turns with a status and without one keep the jump
 * predicted. */
#define ZIBKX_GET_RUN(c, t)                                                                    \
    case ZIBKX_AT_STATUS(c) * 4 + ((t) >> 2): {                                                \
        const size_t size_ = ZIBKX_AT_STATUS(c) + 4 + ((t)&0x04 ? 8 : 0) + ((t)&0x08 ? 8 : 0); \
        const ZibKx_UInt64 head_ = (c) == 0 ? 0 : (key >> 8) & 0x3F;                           \
        const ZibKx_UInt32 without_ = key & ~0x02u;                                            \
        ZibKx_Boolean other_ = false;                                                          \
        do {                                                                                   \
            size_t n_ = ((size_t)(end - in) - ZIBKX_RECORD_ROOM) / size_ + 1;                  \
            if (n_ > (size_t)(last - d)) {                                                     \
                n_ = (size_t)(last - d);                                                       \
            }                                                                                  \
            const ZibKx_DataValue* const stop_ = d + n_;                                       \
            do {                                                                               \
                ZIBKX_RUN_RECORD(c, t)                                                         \
                if (++d == stop_) {                                                            \
                    break;                                                                     \
                }                                                                              \
                ZIBKX_RUN_RECORD(c, t)                                                         \
            } while (++d < stop_);                                                             \
        } while (!other_ && d < last && (size_t)(end - in) >= ZIBKX_RECORD_ROOM);              \
        break;                                                                                 \
    }
#define ZIBKX_GET_RUNS(c) ZIBKX_GET_RUN(c, 0x00) ZIBKX_GET_RUN(c, 0x04) ZIBKX_GET_RUN(c, 0x08) ZIBKX_GET_RUN(c, 0x0C)

/* Records in a row with the same key before the reader takes the loop of
 * their run: fewer would have values of a changing shape jump there and
 * back. */
#define ZIBKX_RUN_AFTER 3u

/*
 * A run of records of any layout with the key of `word`, whose bytes before
 * the fields after the Variant are `head`: picosecond counts among them,
 * which have no loop of their own. Where each field lies is worked out once
 * for the run, with a status and without one; a field the layout lacks is
 * read anyway and masked to zero. Reads from `in` into *d on while the key
 * holds, values are left before `last` and records begin at `limit` or
 * before; returns where it stopped.
 */
static const ZibKx_Byte* GetAnyRun(ZibKx_DataValue** d, ZibKx_DataValue* const last, const ZibKx_Byte* in,
                                   const ZibKx_Byte* const limit, ZibKx_UInt32 word, ZibKx_UInt32 head)
{
    const ZibKx_UInt32 key = RunKey(word), keyMask = word & 1 ? 0xFFFFu : 0xFFu;
    const ZibKx_UInt64 valueBits = g_valueBits[head];
    const ZibKx_UInt64 head64 = word & 1 ? (word >> 8) & 0x3F : 0;
    /* Offsets without a status; a status moves every later field by 4. */
    const size_t source = head, sourcePico = source + (word & 0x04 ? 8 : 0);
    const size_t server = sourcePico + (word & 0x10 ? 2 : 0), serverPico = server + (word & 0x08 ? 8 : 0);
    const size_t size = serverPico + (word & 0x20 ? 2 : 0);
    const ZibKx_UInt64 sourceBits = word & 0x04 ? ~(ZibKx_UInt64)0 : 0, serverBits = word & 0x08 ? ~(ZibKx_UInt64)0 : 0;
    const ZibKx_UInt32 sourcePicoBits = word & 0x10 ? 0xFFFFu : 0, serverPicoBits = word & 0x20 ? 0xFFFFu : 0;
    ZibKx_DataValue* o = *d;
    while (o < last && in <= limit) {
        const ZibKx_UInt32 now = Load16(in);
        if (((now | 0x02) & keyMask) != key) {
            break;
        }
        const size_t shift = (now & 0x02) << 1;
        const ZibKx_UInt32 status = Load32(in + head) & (0u - ((now >> 1) & 1));
        const ZibKx_UInt32 picoseconds = (Load16(in + sourcePico + shift) & sourcePicoBits) |
                                         (Load16(in + serverPico + shift) & serverPicoBits) << 16;
        PutFields((ZibKx_Byte*)o, head64, Load64(in + 2) & valueBits, status, Load64(in + source + shift) & sourceBits,
                  Load64(in + server + shift) & serverBits, picoseconds);
        in += size + shift;
        ++o;
    }
    *d = o;
    return in;
}

/*
 * Reads records from [in, end) into the values of `a` from *i on while each
 * has a fixed-size layout or holds a String, and at least ZIBKX_RECORD_ROOM
 * bytes are left; returns the bytes used and moves *i past the values read.
 * A record is read field by field with no branch on its mask, so values of
 * changing shape cost the same as alike ones; once a few records in a row
 * share a key, the loop written for their layout reads the rest of the run.
 * Every field of each DataValue is set. Stops with *want set at a String
 * whose text the block has no room for.
 */
static ZibKx_UInt32 GetRecords(ArrayBlock* a, ZibKx_UInt32* i, const ZibKx_Byte* in, const ZibKx_Byte* end,
                               ZibKx_UInt32 stringLimit, ZibKx_UInt32* want)
{
    const ZibKx_Byte* const start = in;
    ZibKx_DataValue* const values = (ZibKx_DataValue*)(void*)a->Block;
    ZibKx_DataValue* d = values + *i;
    ZibKx_DataValue* const last = values + a->Capacity;
    ZibKx_UInt32 previous = 0xFFFFFFFFu, streak = 0;
    while (d < last && (size_t)(end - in) >= ZIBKX_RECORD_ROOM) {
        const ZibKx_UInt32 word = Load16(in);
        const ZibKx_UInt32 head = HeadOf(word);
        if (head == ZIBKX_NO_RECORD) {
            const ZibKx_UInt32 used = GetStringRecord(d, a, in, end, stringLimit, want);
            if (used == 0 || used == ZIBKX_NEED_ROOM) {
                break;
            }
            in += used;
            ++d;
            previous = 0xFFFFFFFFu;
            continue;
        }
        const ZibKx_UInt32 key = RunKey(word);
        streak = key == previous ? streak + 1 : 0;
        previous = key;
        if (streak >= ZIBKX_RUN_AFTER && (word & 0x30)) {
            in = GetAnyRun(&d, last, in, end - ZIBKX_RECORD_ROOM, word, head);
            streak = 0;
            continue;
        }
        if (streak >= ZIBKX_RUN_AFTER) {
            switch (head * 4 + ((word >> 2) & 3)) {
                ZIBKX_GET_RUNS(0)
                ZIBKX_GET_RUNS(1)
                ZIBKX_GET_RUNS(2)
                ZIBKX_GET_RUNS(3)
                ZIBKX_GET_RUNS(4)
                ZIBKX_GET_RUNS(5)
            default: break;
            }
            streak = 0;
            continue;
        }
        /* One record of any fixed-size layout. Where the next one begins
         * is known from two look-ups on its first two bytes, so it is not
         * held up by reading the fields of this one. */
        const ZibKx_UInt64 value = Load64(in + 2) & g_valueBits[head];
        ZibKx_UInt32 status, picoseconds;
        ZibKx_UInt64 source, server;
        /* Picoseconds are rare: without them, three fields to read. */
        if (word & 0x30) {
            GetTail(in + head, word, &status, &source, &server, &picoseconds);
        } else {
            GetTail(in + head, word & 0x0F, &status, &source, &server, &picoseconds);
        }
        PutFields((ZibKx_Byte*)d, word & 1 ? (word >> 8) & 0x3F : 0, value, status, source, server, picoseconds);
        in += head + g_tailBytes[word & 0x3F];
        ++d;
    }
    *i = (ZibKx_UInt32)(d - values);
    return (ZibKx_UInt32)(in - start);
}

/* Reads records of a fixed-size layout from the last `length` bytes at hand,
 * fewer than ZIBKX_RECORD_ROOM, into the values of `a` from *i on, each
 * only when all of it is there: the bytes are copied where the record
 * reader's wide loads find room behind them. A short message's values, and
 * the last ones of a long one, are read like the others. Returns the bytes
 * used and moves *i past the values read. */
static ZibKx_UInt32 GetLastRecords(ArrayBlock* a, ZibKx_UInt32* i, const ZibKx_Byte* in, ZibKx_UInt32 length)
{
    ZibKx_Byte copy[2 * ZIBKX_RECORD_ROOM];
    memcpy(copy, in, length);
    memset(copy + length, 0, sizeof(copy) - length);
    const ZibKx_Byte* p = copy;
    const ZibKx_Byte* const end = copy + length;
    ZibKx_DataValue* const values = (ZibKx_DataValue*)(void*)a->Block;
    ZibKx_DataValue* d = values + *i;
    ZibKx_DataValue* const last = values + a->Capacity;
    while (d < last && p < end) {
        const ZibKx_UInt32 word = Load16(p);
        const ZibKx_UInt32 head = HeadOf(word);
        if (head == ZIBKX_NO_RECORD || head + g_tailBytes[word & 0x3F] > (size_t)(end - p)) {
            break;
        }
        const ZibKx_UInt64 value = Load64(p + 2) & g_valueBits[head];
        ZibKx_UInt32 status, picoseconds;
        ZibKx_UInt64 source, server;
        GetTail(p + head, word, &status, &source, &server, &picoseconds);
        PutFields((ZibKx_Byte*)d, word & 1 ? (word >> 8) & 0x3F : 0, value, status, source, server, picoseconds);
        p += head + g_tailBytes[word & 0x3F];
        ++d;
    }
    *i = (ZibKx_UInt32)(d - values);
    return (ZibKx_UInt32)(p - copy);
}
_Static_assert(ZIBKX_RECORD_ROOM + ZIBKX_RECORD_MAX <= 2 * ZIBKX_RECORD_ROOM,
               "the loads of a record near the end stay within the copy");

/* Reads records straight from a memory stream's bytes once the read-ahead
 * block holds too few for the record reader: what is left in the block is
 * given back to the stream first, so that the block is empty and the
 * stream stands at the first byte not decoded, as between members. Nothing
 * for any other stream. */
static void GetRecordsInStream(DecState* s, ArrayBlock* a, ZibKx_UInt32* i, ZibKx_UInt32* want)
{
    const ZibKx_Byte* in = NULL;
    ZibKx_UInt32 available = 0;
    ZibKx_UInt32 position = 0;
    if (!s->ReadsAhead || ZibKx_MemoryStream_Peek(s->Stream, &in, &available) != ZibKx_Good ||
        ZibKx_IsBad(s->Stream->GetPosition(s->Stream, &position))) {
        return;
    }
    ZibKx_UInt32 left = s->AheadEnd - s->AheadStart;
    if (left > position) {
        return;
    }
    in -= left;
    available += left;
    position -= left;
    const ZibKx_UInt32 before = *i, textsBefore = a->TextUsed;
    ZibKx_UInt32 used = GetRecords(a, i, in, in + available, StringLimit(s), want);
    if (*want == 0 && *i < a->Capacity && available - used < ZIBKX_RECORD_ROOM) {
        used += GetLastRecords(a, i, in + used, available - used);
    }
    if (used == 0) {
        return;
    }
    if (ZibKx_IsBad(s->Stream->SetPosition(s->Stream, position + used))) {
        /* Not moved: the values are read again the general way. */
        for (ZibKx_UInt32 k = before; k < *i; ++k) {
            ZibKx_DataValue_Clear((ZibKx_DataValue*)(void*)a->Block + k);
        }
        *i = before;
        a->TextUsed = textsBefore;
        *want = 0;
        return;
    }
    s->AheadStart = s->AheadEnd = 0;
}

/* Values of an array few enough to be read from the read-ahead block. */
#define ZIBKX_FEW_RECORDS 32u

/* Reads the values of an array of DataValues from *done on, as records
 * where they are laid out as such and the general way where not. */
static ZibKx_StatusCode DecDataValueRun(DecState* s, ArrayBlock* a, ZibKx_UInt32* done)
{
    ZibKx_UInt32 i = *done;
    ZibKx_StatusCode status = ZibKx_Good;
    /* A record holds a Variant: at the deepest level, or inside an
     * ExtensionObject body (whose end bounds every read), values go the
     * general way. */
    const ZibKx_Boolean records = ZIBKX_HOST_LITTLE_ENDIAN && !s->Bounded && s->Depth < ZIBKX_DECODER_MAX_NESTING_DEPTH;
    /* From a memory stream, the records of a large array are read straight
     * from its bytes, in one go from the first to the last; a few values
     * are read from the read-ahead block, which costs no call. */
    const ZibKx_Byte* bytes = NULL;
    ZibKx_UInt32 available = 0;
    const ZibKx_Boolean memory = records && a->Total - i > ZIBKX_FEW_RECORDS && s->ReadsAhead &&
                                 ZibKx_MemoryStream_Peek(s->Stream, &bytes, &available) == ZibKx_Good;
    while (i < a->Capacity) {
        /* A value that holds an array, a structure or the like is no record:
         * it goes the general way straight, as do those after it while they
         * are alike (a Variant holding an array in each value, say). */
        const ZibKx_UInt32 word = s->AheadEnd - s->AheadStart >= 2 ? Load16(s->Ahead + s->AheadStart) : 0;
        if (records && !(HeadOf(word) == ZIBKX_NO_RECORD && ((word >> 8) & 0xBF) != ZibKx_BuiltInType_String)) {
            ZibKx_UInt32 want = 0;
            if (memory) {
                GetRecordsInStream(s, a, &i, &want);
            } else {
                s->AheadStart +=
                    GetRecords(a, &i, s->Ahead + s->AheadStart, s->Ahead + s->AheadEnd, StringLimit(s), &want);
                if (want == 0 && i < a->Capacity && s->AheadEnd - s->AheadStart < ZIBKX_RECORD_ROOM) {
                    GetRecordsInStream(s, a, &i, &want);
                    const ZibKx_UInt32 left = s->AheadEnd - s->AheadStart;
                    if (want == 0 && i < a->Capacity && left > 0) {
                        s->AheadStart += GetLastRecords(a, &i, s->Ahead + s->AheadStart, left);
                    }
                }
            }
            if (want != 0) {
                status = MakeTextRoom(s, a, i, want);
                if (ZibKx_IsBad(status)) {
                    break;
                }
                continue;
            }
            if (i == a->Capacity) {
                break;
            }
        }
        /* A value of another kind, or near the end of the bytes at hand. */
        status = DecDataValueAt(s, (ZibKx_DataValue*)(void*)a->Block + i, a, i);
        if (ZibKx_IsBad(status)) {
            break;
        }
        ++i;
    }
    *done = i;
    return status;
}

static ZibKx_StatusCode DecArray(DecState* s, ZibKx_Byte type, void** array, ZibKx_Int32* count)
{
    *array = NULL;
    *count = 0;
    ZibKx_Int32 n = 0;
    ZibKx_StatusCode status = GetLength(s, &n, s->Context->MaxArrayLength);
    if (ZibKx_IsBad(status) || n <= 0) {
        return status;
    }
    const ZibKx_UInt32 elementSize = ZibKx_Codec_ElementSize(type);
    ZibKx_UInt32 capacity = 0;
    status = CheckCount(s, n, true, elementSize, MinWireSize(type), true, &capacity);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    ArrayBlock a = {NULL, elementSize, capacity, (ZibKx_UInt32)n, 0, 0};
    /* Not zeroed: every element reader sets its whole value, also when it
     * fails, and only the elements read are cleared after a failure. */
    a.Block = (ZibKx_Byte*)ZibKx_Memory_Alloc(capacity * elementSize);
    if (a.Block == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    TookBlock(s, (ZibKx_UInt64)capacity * elementSize);
    DecFn read = g_scalar[type];
    ZibKx_UInt32 done = 0;
    while (done < a.Total && !ZibKx_IsBad(status)) {
        if (done == a.Capacity) {
            status = GrowValues(s, &a, done);
            if (ZibKx_IsBad(status)) {
                break;
            }
        }
        if (IsBulk(type)) {
            ZibKx_UInt32 slice = a.Capacity - done;
            status = Get(s, a.Block + (size_t)done * elementSize, slice * elementSize, ZibKx_BadNotSupported);
            if (!ZibKx_IsBad(status)) {
                done += slice;
            }
        } else if (type == ZibKx_BuiltInType_DataValue) {
            /* The most frequent array of a response, called directly. */
            status = DecDataValueRun(s, &a, &done);
        } else if (type == ZibKx_BuiltInType_Variant) {
            for (; done < a.Capacity; ++done) {
                status = DecVariantAt(s, VariantOf(&a, done), &a, done);
                if (ZibKx_IsBad(status)) {
                    break;
                }
            }
        } else {
            for (; done < a.Capacity; ++done) {
                status = read(s, a.Block + (size_t)done * elementSize);
                if (ZibKx_IsBad(status)) {
                    break;
                }
            }
        }
    }
    if (ZibKx_IsBad(status)) {
        for (ZibKx_UInt32 i = 0; i < done; ++i) {
            ZibKx_Codec_ClearElement(type, a.Block + (size_t)i * elementSize);
        }
        ZibKx_Memory_Free(a.Block);
        return status;
    }
    *array = a.Block;
    *count = n;
    return ZibKx_Good;
}

/* ------------------------------------------------------------------------ */
/* Variant, encodeables, ExtensionObject                                    */
/* ------------------------------------------------------------------------ */

/* The Variant after its encoding byte. */
static ZibKx_StatusCode DecVariantBody(DecState* s, ZibKx_Variant* var, ZibKx_Byte encodingByte)
{
    ZibKx_StatusCode status = ZibKx_Good;
    ZibKx_Byte type = encodingByte & 0x3F;

    if (!(encodingByte & 0x80)) {
        if (type == 0) {
            return ZibKx_Good;
        }
        if (type > ZibKx_BuiltInType_DataValue) {
            return ZibKx_BadEncodingError;
        }
        void** held = NULL;
        switch (type) {
        case ZibKx_BuiltInType_Guid: held = (void**)&var->Value.Guid; break;
        case ZibKx_BuiltInType_NodeId: held = (void**)&var->Value.NodeId; break;
        case ZibKx_BuiltInType_ExpandedNodeId: held = (void**)&var->Value.ExpandedNodeId; break;
        case ZibKx_BuiltInType_QualifiedName: held = (void**)&var->Value.QualifiedName; break;
        case ZibKx_BuiltInType_LocalizedText: held = (void**)&var->Value.LocalizedText; break;
        case ZibKx_BuiltInType_ExtensionObject: held = (void**)&var->Value.ExtensionObject; break;
        case ZibKx_BuiltInType_DataValue: held = (void**)&var->Value.DataValue; break;
        default: break;
        }
        if (held == NULL) {
            status = g_scalar[type](s, &var->Value);
            if (!ZibKx_IsBad(status)) {
                var->Datatype = type;
            }
            return status;
        }
        ZibKx_UInt32 size = ZibKx_Codec_ElementSize(type);
        void* value = ZibKx_Memory_Alloc(size);
        if (value == NULL) {
            return ZibKx_BadOutOfMemory;
        }
        TookBlock(s, size);
        memset(value, 0, size);
        status = g_scalar[type](s, value);
        if (ZibKx_IsBad(status)) {
            ZibKx_Memory_Free(value);
            return status;
        }
        *held = value;
        var->Datatype = type;
        return status;
    }

    if (type == 0 || type > ZibKx_BuiltInType_Variant) {
        return ZibKx_BadEncodingError;
    }
    void* elements = NULL;
    ZibKx_Int32 count = 0;
    status = DecArray(s, type, &elements, &count);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    var->Datatype = type;
    if (!(encodingByte & 0x40)) {
        var->ArrayType = ZibKx_VariantArrayType_Array;
        var->Value.Array.Length = count;
        var->Value.Array.Value.Array = elements;
        return ZibKx_Good;
    }
    /* A matrix: the dimensions must account for exactly the elements read. */
    var->ArrayType = ZibKx_VariantArrayType_Matrix;
    var->Value.Matrix.Value.Array = elements;
    var->Value.Matrix.NoOfDimensions = 0;
    var->Value.Matrix.Dimensions = NULL;
    ZibKx_Int32* dimensions = NULL;
    ZibKx_Int32 noOfDimensions = 0;
    status = DecArray(s, ZibKx_BuiltInType_Int32, (void**)&dimensions, &noOfDimensions);
    if (!ZibKx_IsBad(status)) {
        var->Value.Matrix.NoOfDimensions = noOfDimensions;
        var->Value.Matrix.Dimensions = dimensions;
        /* The dimensions must multiply to the elements read; the empty
         * product of no dimensions is 1. The count that clearing and
         * encoding the matrix use counts nothing without dimensions, so such
         * a matrix is refused whatever it holds: with one element that
         * element would be lost. */
        ZibKx_Int32 product = 0;
        if (noOfDimensions == 0 || !ZibKx_Codec_MatrixProduct(dimensions, noOfDimensions, &product) ||
            product != count) {
            status = ZibKx_BadDecodingError;
        }
    }
    if (ZibKx_IsBad(status)) {
        /* Clear cannot rely on the element count of a bad matrix. */
        for (ZibKx_Int32 i = 0; i < count; ++i) {
            ZibKx_Codec_ClearElement(type, (ZibKx_Byte*)elements + (size_t)i * ZibKx_Codec_ElementSize(type));
        }
        ZibKx_Memory_Free(elements);
        ZibKx_Memory_Free(dimensions);
        memset(var, 0, sizeof(*var));
    }
    return status;
}


/* A Variant into `var`; with `a`, `var` is the one element `index` of that
 * array begins with, and a String it holds keeps its text in the array's
 * block. */
static ZibKx_StatusCode DecVariantAt(DecState* s, ZibKx_Variant* var, ArrayBlock* a, ZibKx_UInt32 index)
{
    memset(var, 0, sizeof(*var));
    /* The common case, a number, without the general machinery. */
    ZibKx_UInt32 buffered = s->AheadEnd - s->AheadStart;
    if (buffered > 0 && !s->Bounded && s->Depth < ZIBKX_DECODER_MAX_NESTING_DEPTH && ZIBKX_HOST_LITTLE_ENDIAN) {
        ZibKx_Byte encodingByte = s->Ahead[s->AheadStart];
        unsigned width = g_inlineScalarWidth[encodingByte & 0x3F];
        if (width != 0 && !(encodingByte & 0x80) && 1 + width <= buffered) {
            CopyInline(&var->Value, s->Ahead + s->AheadStart + 1, width);
            var->Datatype = encodingByte & 0x3F;
            s->AheadStart += 1 + width;
            return ZibKx_Good;
        }
    }
    ZibKx_StatusCode status = Enter(s);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    ZibKx_Byte encodingByte = 0;
    status = GetFixed(s, &encodingByte, 1);
    if (!ZibKx_IsBad(status)) {
        if (a != NULL && (encodingByte & 0xBF) == ZibKx_BuiltInType_String) {
            status = DecStringInBlock(s, a, index);
            var = VariantOf(a, index);
        } else {
            status = DecVariantBody(s, var, encodingByte);
        }
    }
    Leave(s);
    if (ZibKx_IsBad(status)) {
        ZibKx_Variant_Clear(var);
        memset(var, 0, sizeof(*var));
    }
    return status;
}

static ZibKx_StatusCode DecVariant(DecState* s, void* v)
{
    return DecVariantAt(s, (ZibKx_Variant*)v, NULL, 0);
}

static ZibKx_StatusCode DecEncodeable(DecState* s, ZibKx_EncodeableType* type, void* value)
{
    if (type->Initialize != NULL) {
        type->Initialize(value);
    }
    if (type->Decode == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    s->Fresh = type->Initialize != NULL ? value : NULL;
    s->FreshType = type;
    ZibKx_StatusCode status = type->Decode(value, s->Self);
    s->Fresh = NULL;
    if (ZibKx_IsBad(status) && type->Clear != NULL) {
        type->Clear(value);
    }
    return status;
}

ZibKx_StatusCode ZibKx_BinaryDecoder_FindType(const ZibKx_MessageContext* context, const ZibKx_NodeId* typeId,
                                              ZibKx_EncodeableType** type)
{
    if (context == NULL || typeId == NULL || type == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *type = NULL;
    if (typeId->IdentifierType != ZibKx_IdentifierType_Numeric) {
        return ZibKx_Good;
    }
    if (context->KnownTypes == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    const ZibKx_CharA* uri = NULL;
    if (typeId->NamespaceIndex != 0) {
        ZibKx_String entry;
        ZibKx_String_Initialize(&entry);
        if (context->NamespaceUris == NULL ||
            ZibKx_StringTable_FindString(context->NamespaceUris, typeId->NamespaceIndex, &entry) != ZibKx_Good ||
            (uri = ZibKx_String_GetRawString(&entry)) == NULL) {
            return ZibKx_Good;
        }
    }
    ZibKx_StatusCode status =
        ZibKx_EncodeableTypeTable_Find(context->KnownTypes, typeId->Identifier.Numeric, uri, type);
    return ZibKx_IsBad(status) ? status : ZibKx_Good;
}

/* The body of an ExtensionObject of a known type, read inside the length the
 * body announces. */
static ZibKx_StatusCode DecKnownBody(DecState* s, ZibKx_ExtensionObject* eo, ZibKx_EncodeableType* type)
{
    void* object = NULL;
    ZibKx_StatusCode status = ZibKx_EncodeableObject_Create(type, &object);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    TookBlock(s, type->AllocationSize > 0 ? type->AllocationSize : 1);
    eo->Encoding = ZibKx_ExtensionObjectEncoding_EncodeableObject;
    eo->Body.Object.Object = object;
    eo->Body.Object.Type = type;

    ZibKx_Int32 length = 0;
    status = GetLength(s, &length, 0);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    ZibKx_UInt32 bodyLength = length > 0 ? (ZibKx_UInt32)length : 0;
    if (!CanHold(s, bodyLength)) {
        return ZibKx_BadDecodingError;
    }
    ZibKx_Boolean outerBounded = s->Bounded;
    ZibKx_UInt32 outerRemaining = s->Remaining;
    s->Bounded = true;
    s->Remaining = bodyLength;
    status = DecEncodeable(s, type, object);
    ZibKx_UInt32 unread = s->Remaining;
    s->Bounded = outerBounded;
    s->Remaining = outerBounded ? outerRemaining - bodyLength : 0;
    if (ZibKx_IsBad(status)) {
        return status;
    }
    /* Fields of a newer version of the type are skipped. */
    if (unread > 0) {
        status = Skip(s, unread);
        if (ZibKx_IsBad(status)) {
            return status;
        }
    }
    /* The type id names the binary encoding in this side's namespace table. */
    ZibKx_NodeId* typeId = &eo->TypeId.NodeId;
    if (typeId->IdentifierType == ZibKx_IdentifierType_Numeric && typeId->NamespaceIndex == 0 &&
        typeId->Identifier.Numeric == type->BinaryEncodingTypeId) {
        return ZibKx_Good;
    }
    ZibKx_UInt16 ns = 0;
    if (type->NamespaceUri != NULL) {
        ZibKx_String uri;
        ZibKx_UInt32 index = 0;
        ZibKx_String_Initialize(&uri);
        ZibKx_String_AttachReadOnly(&uri, type->NamespaceUri);
        if (s->Context->NamespaceUris == NULL ||
            ZibKx_IsBad(ZibKx_StringTable_FindIndex(s->Context->NamespaceUris, &uri, &index)) || index > 0xFFFF) {
            return ZibKx_BadNotFound;
        }
        ns = (ZibKx_UInt16)index;
    }
    ZibKx_NodeId_Clear(typeId);
    ZibKx_NodeId_Initialize(typeId);
    typeId->NamespaceIndex = ns;
    typeId->Identifier.Numeric = type->BinaryEncodingTypeId;
    return ZibKx_Good;
}

static ZibKx_StatusCode DecExtensionObjectBody(DecState* s, ZibKx_ExtensionObject* eo)
{
    ZibKx_StatusCode status = DecNodeId(s, &eo->TypeId.NodeId);
    ZibKx_Byte encoding = 0;
    if (!ZibKx_IsBad(status)) {
        status = GetFixed(s, &encoding, 1);
    }
    if (ZibKx_IsBad(status)) {
        return status;
    }
    switch (encoding) {
    case 0: eo->Encoding = ZibKx_ExtensionObjectEncoding_None; return ZibKx_Good;
    case 2: eo->Encoding = ZibKx_ExtensionObjectEncoding_Xml; return DecByteString(s, &eo->Body.Xml);
    case 1: {
        ZibKx_EncodeableType* type = NULL;
        status = ZibKx_BinaryDecoder_FindType(s->Context, &eo->TypeId.NodeId, &type);
        if (ZibKx_IsBad(status)) {
            return status;
        }
        if (type == NULL) {
            /* Unknown: kept as bytes, so it can be forwarded unchanged. */
            eo->Encoding = ZibKx_ExtensionObjectEncoding_Binary;
            return DecByteString(s, &eo->Body.Binary);
        }
        return DecKnownBody(s, eo, type);
    }
    default: return ZibKx_BadExpectedStreamToBlock;
    }
}

static ZibKx_StatusCode DecExtensionObject(DecState* s, void* v)
{
    ZibKx_ExtensionObject* eo = (ZibKx_ExtensionObject*)v;
    memset(eo, 0, sizeof(*eo));
    ZibKx_StatusCode status = Enter(s);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    status = DecExtensionObjectBody(s, eo);
    Leave(s);
    if (ZibKx_IsBad(status)) {
        ZibKx_ExtensionObject_Clear(eo);
        memset(eo, 0, sizeof(*eo));
    }
    return status;
}

/* ------------------------------------------------------------------------ */
/* the interface record                                                     */
/* ------------------------------------------------------------------------ */

#define CHECKED_STATE(decoder, member, function)                                            \
    ((decoder) != NULL && (decoder)->Handle != NULL &&                                      \
             ((DecState*)(decoder)->Handle)->Signature == ZIBKX_BINARY_DECODER_SIGNATURE && \
             (decoder)->member == (function)                                                \
         ? (DecState*)(decoder)->Handle                                                     \
         : NULL)

#define DEC_ENTRY(decoder, member)                                              \
    DecState* s = CHECKED_STATE(decoder, member, ZibKx_BinaryDecoder_##member); \
    if (s == NULL) {                                                            \
        return ZibKx_BadInvalidArgument;                                        \
    }                                                                           \
    if (s->Closed) {                                                            \
        return ZibKx_BadInvalidState;                                           \
    }

#define DEC_SCALAR(NAME, CTYPE, TYPEID)                                                                          \
    static ZibKx_StatusCode ZibKx_BinaryDecoder_Read##NAME(ZibKx_Decoder* decoder, const ZibKx_CharA* fieldName, \
                                                           CTYPE* value)                                         \
    {                                                                                                            \
        (void)fieldName;                                                                                         \
        if (value == NULL) {                                                                                     \
            return ZibKx_BadInvalidArgument;                                                                     \
        }                                                                                                        \
        DEC_ENTRY(decoder, Read##NAME)                                                                           \
        RUN(s, g_scalar[TYPEID](s, value));                                                                      \
    }                                                                                                            \
    static ZibKx_StatusCode ZibKx_BinaryDecoder_Read##NAME##Array(                                               \
        ZibKx_Decoder* decoder, const ZibKx_CharA* fieldName, CTYPE** array, ZibKx_Int32* count)                 \
    {                                                                                                            \
        (void)fieldName;                                                                                         \
        if (array == NULL || count == NULL) {                                                                    \
            return ZibKx_BadInvalidArgument;                                                                     \
        }                                                                                                        \
        DEC_ENTRY(decoder, Read##NAME##Array)                                                                    \
        RUN(s, DecArray(s, TYPEID, (void**)array, count));                                                       \
    }

DEC_SCALAR(Boolean, ZibKx_Boolean, ZibKx_BuiltInType_Boolean)
DEC_SCALAR(SByte, ZibKx_SByte, ZibKx_BuiltInType_SByte)
DEC_SCALAR(Byte, ZibKx_Byte, ZibKx_BuiltInType_Byte)
DEC_SCALAR(Int16, ZibKx_Int16, ZibKx_BuiltInType_Int16)
DEC_SCALAR(UInt16, ZibKx_UInt16, ZibKx_BuiltInType_UInt16)
DEC_SCALAR(Int32, ZibKx_Int32, ZibKx_BuiltInType_Int32)
DEC_SCALAR(UInt32, ZibKx_UInt32, ZibKx_BuiltInType_UInt32)
DEC_SCALAR(Int64, ZibKx_Int64, ZibKx_BuiltInType_Int64)
DEC_SCALAR(UInt64, ZibKx_UInt64, ZibKx_BuiltInType_UInt64)
DEC_SCALAR(Float, ZibKx_Float, ZibKx_BuiltInType_Float)
DEC_SCALAR(Double, ZibKx_Double, ZibKx_BuiltInType_Double)
DEC_SCALAR(String, ZibKx_String, ZibKx_BuiltInType_String)
DEC_SCALAR(DateTime, ZibKx_DateTime, ZibKx_BuiltInType_DateTime)
DEC_SCALAR(Guid, ZibKx_Guid, ZibKx_BuiltInType_Guid)
DEC_SCALAR(ByteString, ZibKx_ByteString, ZibKx_BuiltInType_ByteString)
DEC_SCALAR(XmlElement, ZibKx_XmlElement, ZibKx_BuiltInType_XmlElement)
DEC_SCALAR(NodeId, ZibKx_NodeId, ZibKx_BuiltInType_NodeId)
DEC_SCALAR(ExpandedNodeId, ZibKx_ExpandedNodeId, ZibKx_BuiltInType_ExpandedNodeId)
DEC_SCALAR(StatusCode, ZibKx_StatusCode, ZibKx_BuiltInType_StatusCode)
DEC_SCALAR(DiagnosticInfo, ZibKx_DiagnosticInfo, ZibKx_BuiltInType_DiagnosticInfo)
DEC_SCALAR(LocalizedText, ZibKx_LocalizedText, ZibKx_BuiltInType_LocalizedText)
DEC_SCALAR(QualifiedName, ZibKx_QualifiedName, ZibKx_BuiltInType_QualifiedName)
DEC_SCALAR(ExtensionObject, ZibKx_ExtensionObject, ZibKx_BuiltInType_ExtensionObject)
DEC_SCALAR(DataValue, ZibKx_DataValue, ZibKx_BuiltInType_DataValue)
DEC_SCALAR(Variant, ZibKx_Variant, ZibKx_BuiltInType_Variant)
#undef DEC_SCALAR

static ZibKx_StatusCode ZibKx_BinaryDecoder_ReadEncodeable(ZibKx_Decoder* decoder, const ZibKx_CharA* fieldName,
                                                           ZibKx_EncodeableType* type, void* value)
{
    (void)fieldName;
    if (type == NULL || value == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    DEC_ENTRY(decoder, ReadEncodeable)
    RUN(s, DecEncodeable(s, type, value));
}

static ZibKx_StatusCode ZibKx_BinaryDecoder_ReadEnumerated(ZibKx_Decoder* decoder, const ZibKx_CharA* fieldName,
                                                           ZibKx_EnumeratedType* type, ZibKx_Int32* value)
{
    (void)fieldName;
    if (type == NULL || value == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    DEC_ENTRY(decoder, ReadEnumerated)
    *value = 0;
    RUN(s, GetFixed(s, value, 4));
}

/* Arrays of structures and enumerations: -1 is a null array, 0 an allocated
 * empty one. */
static ZibKx_StatusCode DecBlockArray(DecState* s, ZibKx_EncodeableType* type, ZibKx_UInt32 elementSize, void** array,
                                      ZibKx_Int32* count)
{
    *array = NULL;
    *count = 0;
    ZibKx_Int32 n = 0;
    ZibKx_StatusCode status = GetLength(s, &n, s->Context->MaxArrayLength);
    if (ZibKx_IsBad(status) || n == -1) {
        return status;
    }
    ZibKx_UInt32 capacity = 0;
    /* A structure takes at least one byte on the wire unless it has no
     * fields; only an enumeration's size is known exactly. */
    status = CheckCount(s, n, true, elementSize, type == NULL ? 4 : 0, false, &capacity);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    if (elementSize == 0) {
        elementSize = 1;
    }
    ZibKx_Byte* block = (ZibKx_Byte*)ZibKx_Memory_Alloc(capacity * elementSize);
    if (block == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    TookBlock(s, (ZibKx_UInt64)capacity * elementSize);
    memset(block, 0, (size_t)capacity * elementSize);
    ZibKx_EncodeableObject_PfnInitialize initialize = type != NULL ? type->Initialize : NULL;
    if (initialize != NULL) {
        for (ZibKx_UInt32 i = 0; i < capacity; ++i) {
            initialize(block + (size_t)i * elementSize);
        }
    }
    ZibKx_UInt32 done = 0, total = (ZibKx_UInt32)n;
    while (done < total) {
        if (done == capacity) {
            const ZibKx_UInt32 before = capacity;
            status = Grow(&block, &capacity, total, elementSize, true, initialize);
            if (ZibKx_IsBad(status)) {
                break;
            }
            Grew(s, (ZibKx_UInt64)before * elementSize, (ZibKx_UInt64)capacity * elementSize);
        }
        void* element = block + (size_t)done * elementSize;
        status = type != NULL ? DecEncodeable(s, type, element) : GetFixed(s, element, 4);
        if (ZibKx_IsBad(status)) {
            break;
        }
        ++done;
    }
    if (ZibKx_IsBad(status)) {
        if (type != NULL && type->Clear != NULL) {
            for (ZibKx_UInt32 i = 0; i < capacity; ++i) {
                type->Clear(block + (size_t)i * elementSize);
            }
        }
        ZibKx_Memory_Free(block);
        return status;
    }
    *array = block;
    *count = n;
    return ZibKx_Good;
}

static ZibKx_StatusCode ZibKx_BinaryDecoder_ReadEncodeableArray(ZibKx_Decoder* decoder, const ZibKx_CharA* fieldName,
                                                                ZibKx_EncodeableType* type, void** array,
                                                                ZibKx_Int32* count)
{
    (void)fieldName;
    if (type == NULL || array == NULL || count == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    DEC_ENTRY(decoder, ReadEncodeableArray)
    RUN(s, DecBlockArray(s, type, type->AllocationSize, array, count));
}

static ZibKx_StatusCode ZibKx_BinaryDecoder_ReadEnumeratedArray(ZibKx_Decoder* decoder, const ZibKx_CharA* fieldName,
                                                                ZibKx_EnumeratedType* type, ZibKx_Int32** array,
                                                                ZibKx_Int32* count)
{
    (void)fieldName;
    if (type == NULL || array == NULL || count == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    DEC_ENTRY(decoder, ReadEnumeratedArray)
    RUN(s, DecBlockArray(s, NULL, sizeof(ZibKx_Int32), (void**)array, count));
}

static ZibKx_StatusCode DecMessage(DecState* s, ZibKx_EncodeableType** type, void** message);

static ZibKx_StatusCode ZibKx_BinaryDecoder_ReadMessage(ZibKx_Decoder* decoder, ZibKx_EncodeableType** type,
                                                        void** message)
{
    if (type == NULL || message == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    DEC_ENTRY(decoder, ReadMessage)
    if (s->Context == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    RUN(s, DecMessage(s, type, message));
}

static ZibKx_StatusCode DecMessage(DecState* s, ZibKx_EncodeableType** type, void** message)
{
    *message = NULL;
    ZibKx_EncodeableType* expected = *type;
    ZibKx_EncodeableType* actual = NULL;
    ZibKx_NodeId typeId;
    ZibKx_StatusCode status = DecNodeId(s, &typeId);
    if (ZibKx_IsBad(status)) {
        goto failed;
    }
    if (typeId.IdentifierType != ZibKx_IdentifierType_Numeric || typeId.NamespaceIndex != 0) {
        ZibKx_NodeId_Clear(&typeId);
        status = ZibKx_BadNotSupported;
        goto failed;
    }
    if (expected != NULL && expected->BinaryEncodingTypeId == typeId.Identifier.Numeric) {
        actual = expected;
    } else {
        if (s->Context->KnownTypes == NULL) {
            status = ZibKx_BadInvalidArgument;
            goto failed;
        }
        status = ZibKx_EncodeableTypeTable_Find(s->Context->KnownTypes, typeId.Identifier.Numeric, NULL, &actual);
        if (ZibKx_IsBad(status)) {
            goto failed;
        }
        if (actual == NULL) {
            status = ZibKx_BadNotFound;
            goto failed;
        }
    }
    *type = actual;
    /* Zeroed, not initialized: DecEncodeable initializes it before it reads
     * it. */
    *message = ZibKx_Memory_Alloc(actual->AllocationSize > 0 ? actual->AllocationSize : 1);
    if (*message == NULL) {
        status = ZibKx_BadOutOfMemory;
        goto failed;
    }
    TookBlock(s, actual->AllocationSize > 0 ? actual->AllocationSize : 1);
    memset(*message, 0, actual->AllocationSize);
    status = DecEncodeable(s, actual, *message);
    if (ZibKx_IsBad(status)) {
        goto failed;
    }
    return status;

failed:
    ZibKx_EncodeableObject_Delete(actual, message);
    *message = NULL;
    *type = NULL;
    return status;
}

/* ------------------------------------------------------------------------ */
/* the fields of a type's layout                                            */
/* ------------------------------------------------------------------------ */

static ZibKx_StatusCode DecLayoutFields(DecState* s, const ZibKx_TypeLayout* layout, void* value);

/* One field as the member of its kind reads it, less the member's checks of
 * its record, which the walk made once. A nested structure is read in place:
 * its record's Initialize and Decode are the outer value's initialisation
 * (done already) and the walk of its layout (the records are constant),
 * and its clearing after a failure is the outer value's. */
static ZibKx_StatusCode DecField(DecState* s, const ZibKx_FieldDescriptor* field, void* value)
{
    ZibKx_Byte* member = (ZibKx_Byte*)value + field->Offset;
    if (field->IsArray) {
        ZibKx_Int32* count = (ZibKx_Int32*)((ZibKx_Byte*)value + field->CountOffset);
        switch (field->Kind) {
        case ZibKx_FieldKind_Structure: {
            /* Read into a local, since the member is declared with its
             * element type, not as void*. */
            void* array = NULL;
            ZibKx_Int32 elements = 0;
            ZibKx_EncodeableType* type = field->Structure->Type;
            ZibKx_StatusCode status = DecBlockArray(s, type, type->AllocationSize, &array, &elements);
            memcpy(member, &array, sizeof(array));
            *count = elements;
            return status;
        }
        case ZibKx_FieldKind_Enumerated:
            if (field->Enumeration == NULL) {
                return ZibKx_BadInvalidArgument;
            }
            return DecBlockArray(s, NULL, sizeof(ZibKx_Int32), (void**)member, count);
        default:
            if (field->BuiltInType == 0 || field->BuiltInType > ZibKx_BuiltInType_DiagnosticInfo) {
                return ZibKx_BadInternalError;
            }
            return DecArray(s, field->BuiltInType, (void**)member, count);
        }
    }
    switch (field->Kind) {
    case ZibKx_FieldKind_Structure: return DecLayoutFields(s, field->Structure, member);
    case ZibKx_FieldKind_Enumerated:
        if (field->Enumeration == NULL) {
            return ZibKx_BadInvalidArgument;
        }
        *(ZibKx_Int32*)member = 0;
        return GetFixed(s, member, 4);
    default:
        if (field->BuiltInType == 0 || field->BuiltInType > ZibKx_BuiltInType_DiagnosticInfo) {
            return ZibKx_BadInternalError;
        }
        return g_scalar[field->BuiltInType](s, member);
    }
}

/* What ZibKx_TypeLayout_Decode gives for the fields. */
static ZibKx_StatusCode DecLayoutFields(DecState* s, const ZibKx_TypeLayout* layout, void* value)
{
    ZibKx_StatusCode status = ZibKx_Good;
    for (ZibKx_Int32 i = 0; i < layout->NoOfFields; ++i) {
        status = DecField(s, &layout->Fields[i], value);
        if (ZibKx_IsBad(status)) {
            return status;
        }
    }
    return ZibKx_GetCode(status);
}

ZibKx_Boolean ZibKx_BinaryDecoder_IsFresh(ZibKx_Decoder* decoder, const ZibKx_TypeLayout* layout, void* value)
{
    DecState* s = decoder != NULL ? (DecState*)decoder->Handle : NULL;
    if (s == NULL || s->Signature != ZIBKX_BINARY_DECODER_SIGNATURE || s->Self != decoder || s->Closed ||
        s->Fresh == NULL) {
        return false;
    }
    /* The layout's own Decode calls its walk at once, so that the value is
     * still as the same Initialize left it. */
    ZibKx_Boolean fresh = s->Fresh == value && s->FreshType->Decode == layout->Type->Decode &&
                          s->FreshType->Initialize == layout->Type->Initialize;
    s->Fresh = NULL;
    return fresh;
}

ZibKx_Boolean ZibKx_BinaryDecoder_WalkLayout(ZibKx_Decoder* decoder, const ZibKx_TypeLayout* layout, void* value,
                                             ZibKx_StatusCode* status)
{
    DecState* s = decoder != NULL ? (DecState*)decoder->Handle : NULL;
    if (s == NULL || s->Signature != ZIBKX_BINARY_DECODER_SIGNATURE || s->Self != decoder || s->Closed) {
        return false;
    }
    s->Nesting++;
    *status = Finish(s, DecLayoutFields(s, layout, value));
    return true;
}

static ZibKx_StatusCode ZibKx_BinaryDecoder_Open(ZibKx_Decoder* decoder, ZibKx_Stream* stream,
                                                 ZibKx_MessageContext* context, ZibKx_Decoder** handle);
static ZibKx_StatusCode ZibKx_BinaryDecoder_Close(ZibKx_Decoder* decoder, ZibKx_Decoder** handle);
static void ZibKx_BinaryDecoder_Delete(ZibKx_Decoder** decoder);

static void FillRecord(void* record, void* handle)
{
    ZibKx_Decoder* d = (ZibKx_Decoder*)record;
    DecState* state = (DecState*)handle;
    memset(d, 0, sizeof(*d));
    d->Handle = state;
    d->DecoderType = ZibKx_EncoderType_Binary;
    d->Open = ZibKx_BinaryDecoder_Open;
    d->Close = ZibKx_BinaryDecoder_Close;
    d->Delete = ZibKx_BinaryDecoder_Delete;
    d->PushNamespace = ZibKx_NoOpReturnGood;
    d->PopNamespace = ZibKx_NoOpReturnGood;
#define SET(NAME)                                   \
    d->Read##NAME = ZibKx_BinaryDecoder_Read##NAME; \
    d->Read##NAME##Array = ZibKx_BinaryDecoder_Read##NAME##Array;
    ZIBKX_CODEC_FOR_EACH_BUILTIN(SET)
#undef SET
    d->ReadEncodeable = ZibKx_BinaryDecoder_ReadEncodeable;
    d->ReadEnumerated = ZibKx_BinaryDecoder_ReadEnumerated;
    d->ReadEncodeableArray = ZibKx_BinaryDecoder_ReadEncodeableArray;
    d->ReadEnumeratedArray = ZibKx_BinaryDecoder_ReadEnumeratedArray;
    d->ReadMessage = ZibKx_BinaryDecoder_ReadMessage;
    state->Self = d;
}


static void Rebind(void* record, void* state)
{
    ((DecState*)state)->Self = record;
}

static const ZibKx_CodecKind g_kind = {sizeof(ZibKx_Decoder),          sizeof(DecState), offsetof(DecState, Ahead),
                                       ZIBKX_BINARY_DECODER_SIGNATURE, FillRecord,       Rebind};

ZibKx_StatusCode ZibKx_BinaryDecoder_Create(ZibKx_Decoder** decoder)
{
    return ZibKx_Codec_CreateFactory(&g_kind, (void**)decoder);
}

static ZibKx_StatusCode ZibKx_BinaryDecoder_Open(ZibKx_Decoder* decoder, ZibKx_Stream* stream,
                                                 ZibKx_MessageContext* context, ZibKx_Decoder** handle)
{
    DecState* factory = CHECKED_STATE(decoder, Open, ZibKx_BinaryDecoder_Open);
    if (factory == NULL || stream == NULL || context == NULL || handle == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_CodecHead* head = NULL;
    ZibKx_StatusCode status = ZibKx_Codec_OpenHandle(&g_kind, &factory->Head, stream, context, (void**)handle, &head);
    if (!ZibKx_IsBad(status)) {
        ((DecState*)head)->ReadsAhead = true;
    }
    return status;
}

static ZibKx_StatusCode ZibKx_BinaryDecoder_Close(ZibKx_Decoder* decoder, ZibKx_Decoder** handle)
{
    DecState* factory = CHECKED_STATE(decoder, Close, ZibKx_BinaryDecoder_Close);
    if (factory == NULL || handle == NULL || *handle == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    DecState* state = CHECKED_STATE(*handle, Close, ZibKx_BinaryDecoder_Close);
    if (state == NULL || state->Factory) {
        return ZibKx_BadInvalidArgument;
    }
    /* The stream goes back to the first byte not decoded. */
    GiveBack(state);
    if (factory->Factory) {
        ZibKx_Codec_CloseHandle(&factory->Head, (void**)handle);
    } else {
        ZibKx_Codec_FreeRecord((void**)handle);
    }
    return ZibKx_Good;
}

static void ZibKx_BinaryDecoder_Delete(ZibKx_Decoder** decoder)
{
    ZibKx_Codec_FreeRecord((void**)decoder);
}

ZibKx_StatusCode ZibKx_BinaryDecoder_GetAllocated(ZibKx_Decoder* handle, ZibKx_UInt64* bytes)
{
    DecState* s = CHECKED_STATE(handle, Close, ZibKx_BinaryDecoder_Close);
    if (s == NULL || bytes == NULL || s->Factory || s->Closed || s->Self != handle) {
        return ZibKx_BadInvalidArgument;
    }
    *bytes = s->Allocated;
    return ZibKx_Good;
}

/* ------------------------------------------------------------------------ */
/* helpers for the transport layers                                         */
/* ------------------------------------------------------------------------ */

static void TransientState(DecState* s, ZibKx_MessageContext* context, ZibKx_Stream* stream)
{
    memset(context, 0, sizeof(*context));
    memset(s, 0, sizeof(*s));
    s->Signature = ZIBKX_BINARY_DECODER_SIGNATURE;
    s->Stream = stream;
    s->Context = context;
}

ZibKx_StatusCode ZibKx_Int32_BinaryDecode(ZibKx_Int32* value, ZibKx_Stream* stream)
{
    if (value == NULL || stream == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    DecState s;
    ZibKx_MessageContext context;
    TransientState(&s, &context, stream);
    return GetFixed(&s, value, 4);
}

ZibKx_StatusCode ZibKx_String_BinaryDecode(ZibKx_String* value, ZibKx_UInt32 maxLength, ZibKx_Stream* stream)
{
    if (value == NULL || stream == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    DecState s;
    ZibKx_MessageContext context;
    TransientState(&s, &context, stream);
    return DecStringLimited(&s, value, maxLength);
}

ZibKx_StatusCode ZibKx_ByteString_BinaryDecode(ZibKx_ByteString* value, ZibKx_UInt32 maxLength, ZibKx_Stream* stream)
{
    if (value == NULL || stream == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    DecState s;
    ZibKx_MessageContext context;
    TransientState(&s, &context, stream);
    return DecByteStringLimited(&s, value, maxLength);
}
