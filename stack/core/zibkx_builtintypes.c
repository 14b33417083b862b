/* Initialise and clear operations of the built-in types, NodeId tests and
 * Guid helpers. */
#include <inttypes.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "zibkx_builtintypes.h"
#include "zibkx_encodeable.h"
#include "zibkx_platform.h"
#include "zibkx_typeregistry.h"

/* ---- ByteString ------------------------------------------------------------ */

void ZibKx_ByteString_Initialize(ZibKx_ByteString* value)
{
    if (value == NULL) {
        return;
    }
    /* Length -1 is the null ByteString, kept apart from an empty one of Length 0. */
    value->Length = -1;
    value->Data = NULL;
}

void ZibKx_ByteString_Clear(ZibKx_ByteString* value)
{
    if (value == NULL) {
        return;
    }
    /* Clear returns the value to the null state of Initialize, not to an empty one. */
    ZibKx_Memory_Free(value->Data);
    value->Length = -1;
    value->Data = NULL;
}

ZibKx_StatusCode ZibKx_ByteString_Copy(const ZibKx_ByteString* source, ZibKx_ByteString* target)
{
    if (target == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* The target is reset without being cleared, so anything it owned before is not freed here. A
       NULL or null source gives a null target and Good. */
    ZibKx_ByteString_Initialize(target);
    if (source == NULL || source->Length < 0 || source->Data == NULL) {
        return ZibKx_Good;
    }
    /* An empty copy gets a buffer too: Data null would make it null. */
    target->Data = (ZibKx_Byte*)ZibKx_Memory_Alloc(source->Length > 0 ? (ZibKx_UInt32)source->Length : 1u);
    /* On failure the target stays null from the Initialize above. */
    if (target->Data == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    memcpy(target->Data, source->Data, (size_t)source->Length);
    target->Length = source->Length;
    return ZibKx_Good;
}

/* The bytes a ByteString holds: none for a null pointer or a null one. */
static ZibKx_Int32 HeldLength(const ZibKx_ByteString* value)
{
    return value == NULL || value->Length < 0 || value->Data == NULL ? 0 : value->Length;
}

/* Null and empty values compare equal, both holding 0 bytes. Example: "ab" against "abc" has 2
   common bytes that match, so the shorter one orders first and the result is -1. Every result is
   folded to -1, 0 or 1. */
ZibKx_Int32 ZibKx_ByteString_Compare(const ZibKx_ByteString* a, const ZibKx_ByteString* b)
{
    ZibKx_Int32 lengthA = HeldLength(a);
    ZibKx_Int32 lengthB = HeldLength(b);
    ZibKx_Int32 common = lengthA < lengthB ? lengthA : lengthB;
    /* Data is read only when common > 0, which by HeldLength means both values have a non-NULL
       Data. */
    int order = common > 0 ? memcmp(a->Data, b->Data, (size_t)common) : 0;

    if (order == 0) {
        order = lengthA < lengthB ? -1 : (lengthA > lengthB ? 1 : 0);
    }
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

/* ---- NodeId, ExpandedNodeId ------------------------------------------------ */

void ZibKx_NodeId_Initialize(ZibKx_NodeId* value)
{
    if (value == NULL) {
        return;
    }
    /* All zero with a Numeric identifier of 0 in namespace 0, which NodeId_IsNull treats as the
       null NodeId. */
    memset(value, 0, sizeof(*value));
    value->IdentifierType = ZibKx_IdentifierType_Numeric;
}

/* Frees what a NodeId's identifier owns and leaves the rest as it is, for
 * a caller that sets the whole record afterwards. */
static void ClearNodeIdOwned(ZibKx_NodeId* value)
{
    switch (value->IdentifierType) {
    case ZibKx_IdentifierType_String: ZibKx_String_Clear(&value->Identifier.String); break;
    case ZibKx_IdentifierType_Guid: ZibKx_Memory_Free(value->Identifier.Guid); break;
    case ZibKx_IdentifierType_Opaque: ZibKx_ByteString_Clear(&value->Identifier.ByteString); break;
    /* A Numeric identifier is held in place and owns nothing. */
    default: break;
    }
}

void ZibKx_NodeId_Clear(ZibKx_NodeId* value)
{
    if (value == NULL) {
        return;
    }
    ClearNodeIdOwned(value);
    /* Initialize after the free leaves the value as a null Numeric NodeId, ready for reuse. */
    ZibKx_NodeId_Initialize(value);
}

ZibKx_Boolean ZibKx_NodeId_IsNull(const ZibKx_NodeId* value)
{
    if (value == NULL) {
        return ZibKx_True;
    }
    /* Any NodeId outside namespace 0 is not null, whatever its identifier. */
    if (value->NamespaceIndex != 0) {
        return ZibKx_False;
    }
    switch (value->IdentifierType) {
    case ZibKx_IdentifierType_Numeric: return value->Identifier.Numeric == 0;
    case ZibKx_IdentifierType_String:
        /* An empty String identifier counts as null, as does a missing one. */
        return ZibKx_String_IsNull(&value->Identifier.String) || ZibKx_String_StrLen(&value->Identifier.String) == 0;
    case ZibKx_IdentifierType_Guid:
        /* Only the pointer counts: an all-zero Guid is a value. */
        return value->Identifier.Guid == NULL;
    /* Covers both the null (-1) and the empty (0) ByteString. */
    case ZibKx_IdentifierType_Opaque: return value->Identifier.ByteString.Length <= 0;
    /* An identifier type outside the four known ones is reported as null. */
    default: return ZibKx_True;
    }
}

void ZibKx_ExpandedNodeId_Initialize(ZibKx_ExpandedNodeId* value)
{
    if (value == NULL) {
        return;
    }
    /* All zero bits, the URI String included (not the String's own initial
     * state, which sets the free-on-clear bit). */
    memset(value, 0, sizeof(*value));
}

static void ClearExpandedNodeIdOwned(ZibKx_ExpandedNodeId* value)
{
    /* Shared with ExtensionObject_Clear, which clears its TypeId this way before zeroing the whole
       record. */
    ClearNodeIdOwned(&value->NodeId);
    ZibKx_String_Clear(&value->NamespaceUri);
}

void ZibKx_ExpandedNodeId_Clear(ZibKx_ExpandedNodeId* value)
{
    if (value == NULL) {
        return;
    }
    ClearExpandedNodeIdOwned(value);
    memset(value, 0, sizeof(*value));
}

ZibKx_Boolean ZibKx_ExpandedNodeId_IsNull(const ZibKx_ExpandedNodeId* value)
{
    if (value == NULL) {
        return ZibKx_True;
    }
    /* A non-empty URI makes the value non-null even when its NodeId is null. With no URI, or an
       empty one, the answer is the NodeId's. */
    if (!ZibKx_String_IsNull(&value->NamespaceUri) && ZibKx_String_StrLen(&value->NamespaceUri) > 0) {
        return ZibKx_False;
    }
    return ZibKx_NodeId_IsNull(&value->NodeId);
}

/* ---- QualifiedName, LocalizedText ------------------------------------------ */

void ZibKx_QualifiedName_Initialize(ZibKx_QualifiedName* value)
{
    if (value == NULL) {
        return;
    }
    value->NamespaceIndex = 0;
    value->Name.Flags = 0;
    ZibKx_String_Initialize(&value->Name);
}

void ZibKx_QualifiedName_Clear(ZibKx_QualifiedName* value)
{
    if (value == NULL) {
        return;
    }
    /* Name is left in the state that String_Clear gives it. */
    value->NamespaceIndex = 0;
    ZibKx_String_Clear(&value->Name);
}

void ZibKx_LocalizedText_Initialize(ZibKx_LocalizedText* value)
{
    if (value == NULL) {
        return;
    }
    value->Locale.Flags = 0;
    value->Text.Flags = 0;
    ZibKx_String_Initialize(&value->Locale);
    ZibKx_String_Initialize(&value->Text);
}

void ZibKx_LocalizedText_Clear(ZibKx_LocalizedText* value)
{
    if (value == NULL) {
        return;
    }
    /* Locale and Text are cleared independently; either may already be null. */
    ZibKx_String_Clear(&value->Locale);
    ZibKx_String_Clear(&value->Text);
}

/* ---- DiagnosticInfo -------------------------------------------------------- */

void ZibKx_DiagnosticInfo_Initialize(ZibKx_DiagnosticInfo* value)
{
    if (value == NULL) {
        return;
    }
    memset(value, 0, sizeof(*value));
    /* -1 in these four indexes marks each as absent. */
    value->SymbolicId = -1;
    value->NamespaceUri = -1;
    value->Locale = -1;
    value->LocalizedText = -1;
}

void ZibKx_DiagnosticInfo_Clear(ZibKx_DiagnosticInfo* value)
{
    ZibKx_DiagnosticInfo* inner;

    if (value == NULL) {
        return;
    }
    /* The inner pointer is saved first, because the memset below erases it. */
    inner = value->InnerDiagnosticInfo;
    ZibKx_String_Clear(&value->AdditionalInfo);
    /* Every field zero: the indexes become 0, not the -1 of Initialize. */
    memset(value, 0, sizeof(*value));

    /* The inner chain is walked, not recursed, so that a long chain from a
     * peer cannot exhaust the stack. */
    while (inner != NULL) {
        /* The next link is read before this record is freed. Each inner record is heap memory that
           is freed here, while the outer record itself is not freed. */
        ZibKx_DiagnosticInfo* next = inner->InnerDiagnosticInfo;
        ZibKx_String_Clear(&inner->AdditionalInfo);
        ZibKx_Memory_Free(inner);
        inner = next;
    }
}

/* ---- DataValue, ExtensionObject -------------------------------------------- */

void ZibKx_DataValue_Initialize(void* value)
{
    if (value == NULL) {
        return;
    }
    memset(value, 0, sizeof(ZibKx_DataValue));
}

void ZibKx_DataValue_Clear(ZibKx_DataValue* value)
{
    if (value == NULL) {
        return;
    }
    /* Only Value owns memory. The status code and timestamps are just zeroed. */
    ZibKx_Variant_Clear(&value->Value);
    memset(value, 0, sizeof(*value));
}

void ZibKx_ExtensionObject_Initialize(ZibKx_ExtensionObject* value)
{
    if (value == NULL) {
        return;
    }
    memset(value, 0, sizeof(*value));
}

void ZibKx_ExtensionObject_Clear(ZibKx_ExtensionObject* value)
{
    if (value == NULL) {
        return;
    }
    ClearExpandedNodeIdOwned(&value->TypeId);
    /* The body is chosen by Encoding, so Encoding must match the member of Body in use. The memset
       afterwards leaves the all-zero state of Initialize. */
    switch (value->Encoding) {
    case ZibKx_ExtensionObjectEncoding_Binary: ZibKx_ByteString_Clear(&value->Body.Binary); break;
    case ZibKx_ExtensionObjectEncoding_Xml: ZibKx_XmlElement_Clear(&value->Body.Xml); break;
    case ZibKx_ExtensionObjectEncoding_EncodeableObject:
        /* Deletion is by type, and the object pointer is passed by address. */
        ZibKx_EncodeableObject_Delete(value->Body.Object.Type, &value->Body.Object.Object);
        break;
    default: break;
    }
    memset(value, 0, sizeof(*value));
}

void ZibKx_ExtensionObject_Delete(ZibKx_ExtensionObject** value)
{
    if (value == NULL || *value == NULL) {
        return;
    }
    ZibKx_ExtensionObject_Clear(*value);
    /* Setting *value to NULL makes a second Delete on the same pointer do nothing. */
    ZibKx_Memory_Free(*value);
    *value = NULL;
}

/* ---- Variant --------------------------------------------------------------- */

void ZibKx_Variant_Initialize(ZibKx_Variant* value)
{
    if (value == NULL) {
        return;
    }
    memset(value, 0, sizeof(*value));
}

ZibKx_Int32 ZibKx_Variant_GetMatrixElementCount(const ZibKx_VariantMatrixValue* matrix)
{
    /* The product is kept in 64 bits. Each factor and each partial count before a multiply is at
       most INT32_MAX, so no single step can overflow. */
    ZibKx_Int64 count = 1;
    ZibKx_Int32 i;

    if (matrix == NULL || matrix->NoOfDimensions <= 0 || matrix->Dimensions == NULL) {
        return 0;
    }
    for (i = 0; i < matrix->NoOfDimensions; ++i) {
        ZibKx_Int32 dimension = matrix->Dimensions[i];
        /* No element array can hold a product that a negative length or
         * an overflow would give. */
        if (dimension <= 0) {
            return 0;
        }
        /* Examples: dimensions {3, 4} give 12, {3, 0} give 0, and {65536, 65536} reach 4294967296,
           which is above INT32_MAX, so the result is 0. */
        count *= dimension;
        if (count > INT32_MAX) {
            return 0;
        }
    }
    return (ZibKx_Int32)count;
}

void ZibKx_Variant_ClearScalarValue(ZibKx_Byte datatype, ZibKx_VariantUnion* value)
{
    if (value == NULL) {
        return;
    }
    /* String, ByteString and XmlElement are held in the union itself. The pointer-held types are
       cleared, then freed, then set to NULL. The Variant's own Datatype and ArrayType are left for
       the caller to reset. */
    switch (datatype) {
    case ZibKx_BuiltInType_String: ZibKx_String_Clear(&value->String); break;
    case ZibKx_BuiltInType_ByteString: ZibKx_ByteString_Clear(&value->ByteString); break;
    case ZibKx_BuiltInType_XmlElement: ZibKx_XmlElement_Clear(&value->XmlElement); break;
    case ZibKx_BuiltInType_Guid:
        ZibKx_Memory_Free(value->Guid);
        value->Guid = NULL;
        break;
    case ZibKx_BuiltInType_NodeId:
        ZibKx_NodeId_Clear(value->NodeId);
        ZibKx_Memory_Free(value->NodeId);
        value->NodeId = NULL;
        break;
    case ZibKx_BuiltInType_ExpandedNodeId:
        ZibKx_ExpandedNodeId_Clear(value->ExpandedNodeId);
        ZibKx_Memory_Free(value->ExpandedNodeId);
        value->ExpandedNodeId = NULL;
        break;
    case ZibKx_BuiltInType_QualifiedName:
        ZibKx_QualifiedName_Clear(value->QualifiedName);
        ZibKx_Memory_Free(value->QualifiedName);
        value->QualifiedName = NULL;
        break;
    case ZibKx_BuiltInType_LocalizedText:
        ZibKx_LocalizedText_Clear(value->LocalizedText);
        ZibKx_Memory_Free(value->LocalizedText);
        value->LocalizedText = NULL;
        break;
    case ZibKx_BuiltInType_ExtensionObject: ZibKx_ExtensionObject_Delete(&value->ExtensionObject); break;
    case ZibKx_BuiltInType_DataValue:
        ZibKx_DataValue_Clear(value->DataValue);
        ZibKx_Memory_Free(value->DataValue);
        value->DataValue = NULL;
        break;
    default:
        /* Fixed-size values need nothing. */
        break;
    }
}

/* Values whose heads are tested together before any of them is cleared. */
#define ZIBKX_CLEAR_BLOCK 8

/* 0 for each Datatype a scalar Variant holds in place, 1 for the others. */
static const ZibKx_Byte g_ownsByDatatype[256] = {
#define ZIBKX_OWNS_16 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    1,
    0,
    1,
    1, /* empty .. Double, String, DateTime, .. */
    1,
    1,
    1,
    0,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1, /* .., StatusCode, .. */
    ZIBKX_OWNS_16,
    ZIBKX_OWNS_16,
    ZIBKX_OWNS_16,
    ZIBKX_OWNS_16,
    ZIBKX_OWNS_16,
    ZIBKX_OWNS_16,
    ZIBKX_OWNS_16,
    ZIBKX_OWNS_16,
    ZIBKX_OWNS_16,
    ZIBKX_OWNS_16,
    ZIBKX_OWNS_16,
    ZIBKX_OWNS_16,
    ZIBKX_OWNS_16,
    ZIBKX_OWNS_16,
#undef ZIBKX_OWNS_16
};
/* Ties the table to the header's mask of in-place types, so that changing one without the other
   fails the build. */
_Static_assert(ZIBKX_VARIANT_IN_PLACE_TYPES == (0x00000FFFu | (1u << 13) | (1u << 19)),
               "the table names the in-place types");

/* Not zero when the Variant at `v` owns memory: an ArrayType other than
 * scalar, or a Datatype not held in place. */
static inline ZibKx_UInt32 OwnsBits(const ZibKx_Byte* v)
{
    /* The two fields are read as bytes at their offsets. The same test therefore works on a bare
       Variant and on a DataValue whose first member is a Variant. */
    return (ZibKx_UInt32)g_ownsByDatatype[v[offsetof(ZibKx_Variant, Datatype)]] | v[offsetof(ZibKx_Variant, ArrayType)];
}

/* Clears the Variants, or the DataValues that begin with one, of a block
 * that is freed next. A block of values that own nothing (a response of
 * numbers) costs a table look-up and an OR per value, a test per eight and
 * no call. */
static void ClearVariantBlock(ZibKx_Byte* first, size_t stride, ZibKx_Int32 count, ZibKx_Boolean dataValues)
{
    /* Example: count 20 makes groups at 0 and 8, each tested by the unrolled OR of eight. The
       group at 16 has n = 4 and is tested by the loop. */
    for (ZibKx_Int32 start = 0; start < count; start += ZIBKX_CLEAR_BLOCK) {
        ZibKx_Byte* block = first + (size_t)start * stride;
        ZibKx_Int32 n = count - start;
        ZibKx_UInt32 owns = 0;
        if (n >= ZIBKX_CLEAR_BLOCK) {
            n = ZIBKX_CLEAR_BLOCK;
            /* The ORs are grouped in pairs so that the eight look-ups do not form one long chain
               of dependent operations. */
            owns = (OwnsBits(block) | OwnsBits(block + stride)) |
                   (OwnsBits(block + 2 * stride) | OwnsBits(block + 3 * stride)) |
                   (OwnsBits(block + 4 * stride) | OwnsBits(block + 5 * stride)) |
                   (OwnsBits(block + 6 * stride) | OwnsBits(block + 7 * stride));
        } else {
            for (ZibKx_Int32 i = 0; i < n; ++i) {
                owns |= OwnsBits(block + (size_t)i * stride);
            }
        }
        /* A whole group of values that own nothing is skipped without a call. */
        if (owns == 0) {
            continue;
        }
        for (ZibKx_Int32 i = 0; i < n; ++i) {
            void* value = block + (size_t)i * stride;
            /* Inside a group that owns something, each value is tested again, so only the owning
               values are cleared. */
            if (!OwnsBits(value)) {
                continue;
            }
            const ZibKx_Variant* v = (const ZibKx_Variant*)value;
            if (v->Datatype == ZibKx_BuiltInType_String && v->ArrayType == ZibKx_VariantArrayType_Scalar &&
                (v->Value.String.Flags & ZIBKX_STRING_FREE_ON_CLEAR) == 0) {
                /* A String whose text is not its own (one read into this
                 * block, say): nothing to free, and the block goes next. */
                continue;
            }
            /* A DataValue's Clear clears the Variant at its start and zeroes the rest of the
               record. */
            if (dataValues) {
                ZibKx_DataValue_Clear((ZibKx_DataValue*)value);
            } else {
                ZibKx_Variant_Clear((ZibKx_Variant*)value);
            }
        }
    }
}

/* Calls `clear` on each of the `count` elements of `type` in `array`. */
#define ZIBKX_CLEAR_EACH(type, array, count, clear)    \
    do {                                               \
        type* each_ = (type*)(array);                  \
        for (ZibKx_Int32 i_ = 0; i_ < (count); ++i_) { \
            clear(&each_[i_]);                         \
        }                                              \
    } while (0)

void ZibKx_Variant_ClearArrayValue(ZibKx_Byte datatype, void** elements, ZibKx_Int32 count)
{
    /* A NULL array pointer means there is nothing to free, and count is not looked at. */
    if (elements == NULL || *elements == NULL) {
        return;
    }
    /* count must be the number of elements in the block; each element of an owning type is cleared
       before the block itself is freed. */
    void* array = *elements;
    switch (datatype) {
    case ZibKx_BuiltInType_String: ZIBKX_CLEAR_EACH(ZibKx_String, array, count, ZibKx_String_Clear); break;
    case ZibKx_BuiltInType_ByteString: ZIBKX_CLEAR_EACH(ZibKx_ByteString, array, count, ZibKx_ByteString_Clear); break;
    case ZibKx_BuiltInType_XmlElement: ZIBKX_CLEAR_EACH(ZibKx_XmlElement, array, count, ZibKx_XmlElement_Clear); break;
    case ZibKx_BuiltInType_NodeId: ZIBKX_CLEAR_EACH(ZibKx_NodeId, array, count, ZibKx_NodeId_Clear); break;
    case ZibKx_BuiltInType_ExpandedNodeId:
        ZIBKX_CLEAR_EACH(ZibKx_ExpandedNodeId, array, count, ZibKx_ExpandedNodeId_Clear);
        break;
    case ZibKx_BuiltInType_QualifiedName:
        ZIBKX_CLEAR_EACH(ZibKx_QualifiedName, array, count, ZibKx_QualifiedName_Clear);
        break;
    case ZibKx_BuiltInType_LocalizedText:
        ZIBKX_CLEAR_EACH(ZibKx_LocalizedText, array, count, ZibKx_LocalizedText_Clear);
        break;
    case ZibKx_BuiltInType_ExtensionObject:
        ZIBKX_CLEAR_EACH(ZibKx_ExtensionObject, array, count, ZibKx_ExtensionObject_Clear);
        break;
    case ZibKx_BuiltInType_DiagnosticInfo:
        ZIBKX_CLEAR_EACH(ZibKx_DiagnosticInfo, array, count, ZibKx_DiagnosticInfo_Clear);
        break;
    case ZibKx_BuiltInType_DataValue:
        /* DataValue and Variant blocks take the grouped path, which skips values that own nothing. */
        ClearVariantBlock((ZibKx_Byte*)array, sizeof(ZibKx_DataValue), count, ZibKx_True);
        break;
    case ZibKx_BuiltInType_Variant:
        ClearVariantBlock((ZibKx_Byte*)array, sizeof(ZibKx_Variant), count, ZibKx_False);
        break;
    default:
        /* Fixed-size values and Guids are stored inline. */
        break;
    }
    /* The caller's pointer is set to NULL after the free, so the same Variant cannot free it
       twice. */
    ZibKx_Memory_Free(array);
    *elements = NULL;
}

void ZibKx_Variant_Clear(ZibKx_Variant* value)
{
    if (value == NULL) {
        return;
    }
    /* ArrayType selects which member of the union is read, so it must be set together with the
       value. */
    switch (value->ArrayType) {
    case ZibKx_VariantArrayType_Scalar: ZibKx_Variant_ClearScalarValue(value->Datatype, &value->Value); break;
    case ZibKx_VariantArrayType_Array:
        ZibKx_Variant_ClearArrayValue(value->Datatype, &value->Value.Array.Value.Array, value->Value.Array.Length);
        break;
    case ZibKx_VariantArrayType_Matrix:
        /* When the dimensions give no valid count, no element is cleared, but the element block
           and the Dimensions array are still freed. */
        ZibKx_Variant_ClearArrayValue(value->Datatype, &value->Value.Matrix.Value.Array,
                                      ZibKx_Variant_GetMatrixElementCount(&value->Value.Matrix));
        ZibKx_Memory_Free(value->Value.Matrix.Dimensions);
        break;
    default:
        /* Not a valid Variant: nothing in it can be trusted to free. */
        break;
    }
    /* Zeroing returns the Variant to the empty state of Initialize. */
    memset(value, 0, sizeof(*value));
}

ZibKx_Boolean ZibKx_Variant_OwnsMemory(const ZibKx_Variant* value)
{
    if (value == NULL) {
        return ZibKx_False;
    }
    const ZibKx_VariantUnion* v = &value->Value;
    switch (value->ArrayType) {
    case ZibKx_VariantArrayType_Scalar:
        switch (value->Datatype) {
        case ZibKx_BuiltInType_String:
            /* A scalar String counts as owned only when its free-on-clear flag is set; borrowed
               text does not count. */
            return v->String.Data != NULL && (v->String.Flags & ZIBKX_STRING_FREE_ON_CLEAR) != 0;
        case ZibKx_BuiltInType_ByteString:
        /* XmlElement is tested through the union's ByteString member. */
        case ZibKx_BuiltInType_XmlElement: return v->ByteString.Data != NULL;
        case ZibKx_BuiltInType_Guid: return v->Guid != NULL;
        case ZibKx_BuiltInType_NodeId: return v->NodeId != NULL;
        case ZibKx_BuiltInType_ExpandedNodeId: return v->ExpandedNodeId != NULL;
        case ZibKx_BuiltInType_QualifiedName: return v->QualifiedName != NULL;
        case ZibKx_BuiltInType_LocalizedText: return v->LocalizedText != NULL;
        case ZibKx_BuiltInType_ExtensionObject: return v->ExtensionObject != NULL;
        case ZibKx_BuiltInType_DataValue: return v->DataValue != NULL;
        default: return ZibKx_False;
        }
    /* For an array, a non-NULL element block counts as owned whatever the element type, because
       the block itself is freed. */
    case ZibKx_VariantArrayType_Array: return v->Array.Value.Array != NULL;
    /* A matrix owns memory when either its elements or its Dimensions array is allocated. */
    case ZibKx_VariantArrayType_Matrix: return v->Matrix.Value.Array != NULL || v->Matrix.Dimensions != NULL;
    default:
        /* Not a valid Variant: its clear only zeroes it. */
        return ZibKx_False;
    }
}

ZibKx_StatusCode ZibKx_Variant_Take(ZibKx_Variant* target, ZibKx_Variant* source)
{
    /* Moving a Variant onto itself is refused, because the source is zeroed afterwards. */
    if (target == NULL || source == NULL || target == source) {
        return ZibKx_BadInvalidArgument;
    }
    /* Only a scalar String can point at what it does not own. */
    ZibKx_CharA* copy = NULL;
    const ZibKx_String* text = &source->Value.String;
    if (source->ArrayType == ZibKx_VariantArrayType_Scalar && source->Datatype == ZibKx_BuiltInType_String &&
        text->Data != NULL && (text->Flags & ZIBKX_STRING_FREE_ON_CLEAR) == 0) {
        /* Example: borrowed text of Length 5 gets a 6-byte copy ending in 0. The target then owns
           its text, and the source's lender keeps its own. */
        copy = (ZibKx_CharA*)ZibKx_Memory_Alloc(text->Length + 1);
        if (copy == NULL) {
            /* On failure the target is zeroed and the source is left untouched. */
            memset(target, 0, sizeof(*target));
            return ZibKx_BadOutOfMemory;
        }
        memcpy(copy, text->Data, text->Length);
        copy[text->Length] = 0;
    }
    *target = *source;
    if (copy != NULL) {
        target->Value.String.Data = copy;
        target->Value.String.Flags |= ZIBKX_STRING_FREE_ON_CLEAR;
    }
    /* Zeroing the source hands ownership to the target, so clearing the source later frees
       nothing. */
    memset(source, 0, sizeof(*source));
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_DataValue_Take(ZibKx_DataValue* target, ZibKx_DataValue* source)
{
    if (target == NULL || source == NULL || target == source) {
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_StatusCode status = ZibKx_Variant_Take(&target->Value, &source->Value);
    if (ZibKx_IsBad(status)) {
        /* The source keeps its value when the move fails, because Variant_Take leaves it untouched
           then. */
        memset(target, 0, sizeof(*target));
        return status;
    }
    /* These fields own no memory, so a plain copy of each is enough. */
    target->StatusCode = source->StatusCode;
    target->SourceTimestamp = source->SourceTimestamp;
    target->ServerTimestamp = source->ServerTimestamp;
    target->SourcePicoseconds = source->SourcePicoseconds;
    target->ServerPicoseconds = source->ServerPicoseconds;
    memset(source, 0, sizeof(*source));
    return ZibKx_Good;
}

/* ---- Guid ------------------------------------------------------------------ */

ZibKx_StatusCode ZibKx_Guid_FromString(const ZibKx_CharA* text, ZibKx_Guid* guid)
{
    uint32_t data1 = 0;
    unsigned short data2 = 0;
    unsigned short data3 = 0;
    unsigned short data4[8] = {0};
    int fields;
    int i;

    if (text == NULL || guid == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* Returns the number of fields read, or EOF on empty input. A text that does not begin with
       the brace reads no field at all. */
    fields = sscanf(text, "{%08" SCNx32 "-%04hx-%04hx-%02hx%02hx-%02hx%02hx%02hx%02hx%02hx%02hx}", &data1, &data2,
                    &data3, &data4[0], &data4[1], &data4[2], &data4[3], &data4[4], &data4[5], &data4[6], &data4[7]);
    /* The fields read before a failure are stored (callers such as the
     * script Guid rely on a partly read Guid); the scan goes through 32-bit
     * temporaries so that no field can spill into its neighbours. */
    if (fields >= 1) {
        guid->Data1 = data1;
    }
    if (fields >= 2) {
        guid->Data2 = data2;
    }
    if (fields >= 3) {
        guid->Data3 = data3;
    }
    /* Data4[i] is field i + 4, so it is stored only when at least i + 4 fields were read. Example:
       6 fields store Data4[0] to Data4[2]. */
    for (i = 0; i < 8 && i + 3 < fields; ++i) {
        /* Each Data4 field is read into an unsigned short and masked, so only its low byte is
           stored. */
        guid->Data4[i] = (ZibKx_Byte)(data4[i] & 0xFFu);
    }
    /* Good needs all 11 fields. A partial read returns BadInvalidArgument after storing the fields
       it did read. */
    return fields == 11 ? ZibKx_Good : ZibKx_BadInvalidArgument;
}

ZibKx_Boolean ZibKx_Guid_IsEqual(const ZibKx_Guid* a, const ZibKx_Guid* b)
{
    /* The same pointer, two NULLs included, counts as equal; a single NULL counts as unequal. */
    if (a == b) {
        return ZibKx_True;
    }
    if (a == NULL || b == NULL) {
        return ZibKx_False;
    }
    return (a->Data1 == b->Data1 && a->Data2 == b->Data2 && a->Data3 == b->Data3 &&
            memcmp(a->Data4, b->Data4, sizeof(a->Data4)) == 0)
               ? ZibKx_True
               : ZibKx_False;
}

void ZibKx_Guid_Copy(ZibKx_Guid* dst, const ZibKx_Guid* src)
{
    /* A NULL argument, or copying a Guid onto itself, does nothing. */
    if (dst == NULL || src == NULL || dst == src) {
        return;
    }
    *dst = *src;
}
