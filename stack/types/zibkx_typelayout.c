/*
 * The five operations of every encodeable type, driven by the type's field
 * table: each field is handed to the encoder or decoder member of its kind,
 * in encoded order, with nothing written around the fields.
 */
#include <stdint.h>
#include <string.h>

#include "zibkx_builtins_generated.h"
#include "zibkx_encoder.h"
#include "zibkx_typelayout.h"

/* One case per type in the built-in list, giving the size of its C type; any other byte gives 0,
   and the callers below then treat such a field as having no size. */
ZibKx_UInt32 ZibKx_BuiltInType_GetSize(ZibKx_Byte builtInType)
{
    switch (builtInType) {
#define ZIBKX_SIZE_CASE(T) \
    case ZibKx_BuiltInType_##T: return (ZibKx_UInt32)sizeof(ZibKx_##T);
        ZIBKX_FOR_EACH_BUILTIN(ZIBKX_SIZE_CASE)
#undef ZIBKX_SIZE_CASE
    default: return 0;
    }
}

const ZibKx_TypeLayout* ZibKx_TypeLayout_Find(ZibKx_UInt32 id)
{
    /* Walks the known layouts up to the null entry that ends the list. A layout matches when its
       type id or either of its encoding ids equals `id`. The first match wins, and null is
       returned when none matches. */
    for (const ZibKx_TypeLayout* const* layout = ZibKx_KnownTypeLayouts; *layout != NULL; ++layout) {
        const ZibKx_EncodeableType* type = (*layout)->Type;
        if (type->TypeId == id || type->BinaryEncodingTypeId == id || type->XmlEncodingTypeId == id) {
            return *layout;
        }
    }
    return NULL;
}

/* ---- field access ------------------------------------------------------- */

static void* FieldAt(void* value, ZibKx_UInt32 offset)
{
    /* Offsets count bytes, so the arithmetic is done on a byte pointer whatever the value's type. */
    return (ZibKx_Byte*)value + offset;
}

/* The element pointer of an array field; read bytewise, since the member is
 * declared with its element type. */
static void* GetArray(void* value, const ZibKx_FieldDescriptor* field)
{
    void* array = NULL;
    memcpy(&array, FieldAt(value, field->Offset), sizeof(array));
    return array;
}

static void SetArray(void* value, const ZibKx_FieldDescriptor* field, void* array, ZibKx_Int32 count)
{
    /* The pointer and the count are stored together, so that an emptied array field always reads
       as null with a count of 0. */
    memcpy(FieldAt(value, field->Offset), &array, sizeof(array));
    *(ZibKx_Int32*)FieldAt(value, field->CountOffset) = count;
}

static ZibKx_Int32 GetCount(void* value, const ZibKx_FieldDescriptor* field)
{
    return *(ZibKx_Int32*)FieldAt(value, field->CountOffset);
}

static ZibKx_UInt32 ElementSize(const ZibKx_FieldDescriptor* field)
{
    /* The stride through an array's elements. A structure element takes its type's AllocationSize,
       an enumerated element an Int32, and a built-in element its C size. */
    switch (field->Kind) {
    case ZibKx_FieldKind_Structure: return field->Structure->Type->AllocationSize;
    case ZibKx_FieldKind_Enumerated: return (ZibKx_UInt32)sizeof(ZibKx_Int32);
    default: return ZibKx_BuiltInType_GetSize(field->BuiltInType);
    }
}

/* ---- initialise and clear one value of a field's kind ------------------- */

/* The empty value of a built-in type that owns nothing is all zero bytes:
 * stored at once, by its size, without a call. */
static const ZibKx_Byte g_builtInSize[32] = {
#define ZIBKX_SIZE_ENTRY(T) [ZibKx_BuiltInType_##T] = (ZibKx_Byte)sizeof(ZibKx_##T),
    ZIBKX_FOR_EACH_BUILTIN(ZIBKX_SIZE_ENTRY)
#undef ZIBKX_SIZE_ENTRY
};

/* True only for the types in the owning list; every other entry is false by static initialisation.
   An owning type needs its own Initialize and Clear rather than zeroing. */
static const ZibKx_Boolean g_owning[32] = {
#define ZIBKX_OWNING_ENTRY(T) [ZibKx_BuiltInType_##T] = ZibKx_True,
    ZIBKX_FOR_EACH_OWNING_BUILTIN(ZIBKX_OWNING_ENTRY)
#undef ZIBKX_OWNING_ENTRY
};

/* The size of a built-in type's value when it owns nothing, else 0. */
static inline ZibKx_UInt32 PlainSize(ZibKx_Byte builtInType)
{
    /* The type is checked against the tables' 32 entries before either table is indexed. An owning
       type returns 0 even though its size is known, which sends its caller down the call path
       instead. */
    return builtInType < 32 && !g_owning[builtInType] ? g_builtInSize[builtInType] : 0u;
}

static inline __attribute__((always_inline)) void ZeroPlain(ZibKx_Byte builtInType, void* value)
{
    /* The common sizes get fixed-length memsets. Any other size, including 0 for a type missing
       from the table, takes its length from ZibKx_BuiltInType_GetSize. */
    switch (builtInType < 32 ? g_builtInSize[builtInType] : 0) {
    case 1: memset(value, 0, 1); break;
    case 2: memset(value, 0, 2); break;
    case 4: memset(value, 0, 4); break;
    case 8: memset(value, 0, 8); break;
    case 16: memset(value, 0, 16); break;
    default: memset(value, 0, ZibKx_BuiltInType_GetSize(builtInType)); break;
    }
}

static void InitializeBuiltIn(ZibKx_Byte builtInType, void* value)
{
    /* Owning types run their own Initialize; the others are zeroed by size. */
    switch (builtInType) {
#define ZIBKX_INITIALIZE_CASE(T) \
    case ZibKx_BuiltInType_##T: ZibKx_##T##_Initialize(value); break;
        ZIBKX_FOR_EACH_OWNING_BUILTIN(ZIBKX_INITIALIZE_CASE)
#undef ZIBKX_INITIALIZE_CASE
    default: ZeroPlain(builtInType, value); break;
    }
}

static void ClearBuiltIn(ZibKx_Byte builtInType, void* value)
{
    /* As in InitializeBuiltIn: owning types run their own Clear, and a plain value is cleared by
       zeroing it. */
    switch (builtInType) {
#define ZIBKX_CLEAR_CASE(T) \
    case ZibKx_BuiltInType_##T: ZibKx_##T##_Clear(value); break;
        ZIBKX_FOR_EACH_OWNING_BUILTIN(ZIBKX_CLEAR_CASE)
#undef ZIBKX_CLEAR_CASE
    default: ZeroPlain(builtInType, value); break;
    }
}

static void ClearArray(void* value, const ZibKx_FieldDescriptor* field)
{
    ZibKx_Byte* array = GetArray(value, field);
    ZibKx_Int32 count = GetCount(value, field);
    /* A null block resets the count to 0 even if the count was not 0, since there are no elements
       to free. */
    if (array == NULL) {
        /* Nothing to free. */
        SetArray(value, field, NULL, 0);
        return;
    }
    ZibKx_UInt32 elementSize = ElementSize(field);

    /* Elements of an enumeration own nothing and are left as they are. */
    if (array != NULL && field->Kind == ZibKx_FieldKind_Structure) {
        /* Each structure element is cleared in place at i times the stride, with the product taken
           in size_t. A count of 0 or below clears nothing. */
        for (ZibKx_Int32 i = 0; i < count; ++i) {
            field->Structure->Type->Clear(array + (size_t)i * elementSize);
        }
    } else if (field->Kind != ZibKx_FieldKind_Enumerated) {
        void* block = array;
        /* The block is passed by address, so the variant code can free it and leave null in its
           place. What it leaves there is what is freed next. */
        ZibKx_Variant_ClearArrayValue(field->BuiltInType, &block, count);
        array = block; /* null: freed */
    }
    /* Frees the element block of structure and enumerated arrays, and of built-in arrays whatever
       block the variant code left. */
    ZibKx_Memory_Free(array);
    /* After this, a second Clear finds a null array and returns at once. */
    SetArray(value, field, NULL, 0);
}

/* Initialize and Clear walk the fields alike; `clear` picks the operation
 * done to each. Inlined into each of the two, so that neither tests it per
 * field. */
static inline __attribute__((always_inline)) void ResetFields(const ZibKx_TypeLayout* layout, void* value,
                                                              ZibKx_Boolean clear)
{
    /* A null value is ignored by both Initialize and Clear. */
    if (value == NULL) {
        return;
    }
    /* Fields are reset in table order, each by the kind it is declared with. */
    for (ZibKx_Int32 i = 0; i < layout->NoOfFields; ++i) {
        const ZibKx_FieldDescriptor* field = &layout->Fields[i];
        void* member = FieldAt(value, field->Offset);
        if (field->IsArray) {
            if (clear) {
                ClearArray(value, field);
            } else {
                /* Initialize only overwrites the array pointer and does not free it, so the value
                   must not hold an array that is owned yet. */
                SetArray(value, field, NULL, 0);
            }
        } else if (field->Kind == ZibKx_FieldKind_Structure) {
            if (clear) {
                /* Nested structures go through their own type's operations, which reset their
                   fields in turn. */
                field->Structure->Type->Clear(member);
            } else {
                field->Structure->Type->Initialize(member);
            }
        } else if (field->Kind == ZibKx_FieldKind_Enumerated) {
            *(ZibKx_Int32*)member = 0;
        } else if (PlainSize(field->BuiltInType) != 0) {
            /* Initialized and cleared alike, in place. */
            ZeroPlain(field->BuiltInType, member);
        } else if (clear) {
            ClearBuiltIn(field->BuiltInType, member);
        } else {
            InitializeBuiltIn(field->BuiltInType, member);
        }
    }
}

void ZibKx_TypeLayout_Initialize(const ZibKx_TypeLayout* layout, void* value)
{
    /* The flag is a constant here and in Clear, so each of the two inlined copies of ResetFields
       holds only one branch. */
    ResetFields(layout, value, ZibKx_False);
}

void ZibKx_TypeLayout_Clear(const ZibKx_TypeLayout* layout, void* value)
{
    ResetFields(layout, value, ZibKx_True);
}

/* ---- encoding ----------------------------------------------------------- */

/* One field through the encoder member of its kind; size null writes. */
static ZibKx_StatusCode WriteField(ZibKx_Encoder* encoder, const ZibKx_FieldDescriptor* field, void* value,
                                   ZibKx_Int32* size)
{
    void* member = FieldAt(value, field->Offset);

    /* For an array field, the pointer and count are read from the value and handed to the array
       writer of the field's kind. */
    if (field->IsArray) {
        void* array = GetArray(value, field);
        ZibKx_Int32 count = GetCount(value, field);
        switch (field->Kind) {
        case ZibKx_FieldKind_Structure:
            return encoder->WriteEncodeableArray(encoder, field->Name, array, count, field->Structure->Type, size);
        case ZibKx_FieldKind_Enumerated:
            return encoder->WriteEnumeratedArray(encoder, field->Name, array, count, field->Enumeration, size);
        default:
            switch (field->BuiltInType) {
#define ZIBKX_WRITE_ARRAY_CASE(T) \
    case ZibKx_BuiltInType_##T: return encoder->Write##T##Array(encoder, field->Name, (ZibKx_##T*)array, count, size);
                ZIBKX_FOR_EACH_BUILTIN(ZIBKX_WRITE_ARRAY_CASE)
#undef ZIBKX_WRITE_ARRAY_CASE
            default: return ZibKx_BadInternalError;
            }
        }
    }

    switch (field->Kind) {
    case ZibKx_FieldKind_Structure:
        return encoder->WriteEncodeable(encoder, field->Name, member, field->Structure->Type, size);
    case ZibKx_FieldKind_Enumerated:
        return encoder->WriteEnumerated(encoder, field->Name, member, field->Enumeration, size);
    default:
        switch (field->BuiltInType) {
#define ZIBKX_WRITE_CASE(T) \
    case ZibKx_BuiltInType_##T: return encoder->Write##T(encoder, field->Name, (ZibKx_##T*)member, size);
            ZIBKX_FOR_EACH_BUILTIN(ZIBKX_WRITE_CASE)
#undef ZIBKX_WRITE_CASE
        default: return ZibKx_BadInternalError;
        }
    }
}

ZibKx_StatusCode ZibKx_TypeLayout_GetSize(const ZibKx_TypeLayout* layout, void* value, struct _ZibKx_Encoder* encoder,
                                          ZibKx_Int32* size)
{
    ZibKx_StatusCode status = ZibKx_Good;
    /* The total is kept in 64 bits, so that the sum of Int32 field sizes can be checked before it
       is narrowed. */
    ZibKx_Int64 total = 0;

    if (value == NULL || encoder == NULL || size == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *size = -1;
    /* The binary encoder may take the whole value itself. When it reports that it did, the status
       it set is the result and the field loop is skipped. */
    if (ZibKx_BinaryEncoder_WalkLayout(encoder, layout, value, size, &status)) {
        return status;
    }
    for (ZibKx_Int32 i = 0; i < layout->NoOfFields; ++i) {
        ZibKx_Int32 fieldSize = 0;
        /* Passing a size makes the writer measure the field rather than write it. */
        status = WriteField(encoder, &layout->Fields[i], value, &fieldSize);
        if (ZibKx_IsBad(status)) {
            *size = -1;
            return status;
        }
        total += fieldSize;
        /* For example, two fields of 1,500,000,000 bytes each sum to 3,000,000,000. That is past
           INT32_MAX, so the size becomes -1 and the call fails. */
        if (total > INT32_MAX) {
            /* No message can be that long; the sum must not wrap. */
            *size = -1;
            return ZibKx_BadEncodingLimitsExceeded;
        }
    }
    *size = (ZibKx_Int32)total;
    /* This is the last field's status as passed through ZibKx_GetCode. It is Good for a layout
       with no fields. */
    return ZibKx_GetCode(status);
}

ZibKx_StatusCode ZibKx_TypeLayout_Encode(const ZibKx_TypeLayout* layout, void* value, struct _ZibKx_Encoder* encoder)
{
    ZibKx_StatusCode status = ZibKx_Good;

    if (value == NULL || encoder == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (ZibKx_BinaryEncoder_WalkLayout(encoder, layout, value, NULL, &status)) {
        return status;
    }
    for (ZibKx_Int32 i = 0; i < layout->NoOfFields; ++i) {
        /* With a null size, each field is written to the encoder in table order, and the first bad
           status stops the loop. */
        status = WriteField(encoder, &layout->Fields[i], value, NULL);
        if (ZibKx_IsBad(status)) {
            return status;
        }
    }
    return ZibKx_GetCode(status);
}

/* ---- decoding ----------------------------------------------------------- */

static ZibKx_StatusCode ReadField(ZibKx_Decoder* decoder, const ZibKx_FieldDescriptor* field, void* value)
{
    void* member = FieldAt(value, field->Offset);
    /* Only array fields have a count to read into. */
    ZibKx_Int32* count = field->IsArray ? (ZibKx_Int32*)FieldAt(value, field->CountOffset) : NULL;

    if (field->IsArray) {
        switch (field->Kind) {
        case ZibKx_FieldKind_Structure: {
            /* Read into a local, since the member is declared with its
             * element type, not as void*. */
            void* array = NULL;
            ZibKx_Int32 elements = 0;
            ZibKx_StatusCode status =
                decoder->ReadEncodeableArray(decoder, field->Name, field->Structure->Type, &array, &elements);
            /* The array is stored even when the read failed. Whatever block the decoder returned
               then belongs to the value and is freed by the Clear that Decode runs on failure. */
            SetArray(value, field, array, elements);
            return status;
        }
        case ZibKx_FieldKind_Enumerated:
            /* Enumerated and built-in arrays are read straight into the member and its count. */
            return decoder->ReadEnumeratedArray(decoder, field->Name, field->Enumeration, (ZibKx_Int32**)member, count);
        default:
            switch (field->BuiltInType) {
#define ZIBKX_READ_ARRAY_CASE(T) \
    case ZibKx_BuiltInType_##T: return decoder->Read##T##Array(decoder, field->Name, (ZibKx_##T**)member, count);
                ZIBKX_FOR_EACH_BUILTIN(ZIBKX_READ_ARRAY_CASE)
#undef ZIBKX_READ_ARRAY_CASE
            default: return ZibKx_BadInternalError;
            }
        }
    }

    switch (field->Kind) {
    case ZibKx_FieldKind_Structure:
        /* A nested structure is decoded in place, inside the member's own storage. */
        return decoder->ReadEncodeable(decoder, field->Name, field->Structure->Type, member);
    case ZibKx_FieldKind_Enumerated:
        return decoder->ReadEnumerated(decoder, field->Name, field->Enumeration, (ZibKx_Int32*)member);
    default:
        switch (field->BuiltInType) {
#define ZIBKX_READ_CASE(T) \
    case ZibKx_BuiltInType_##T: return decoder->Read##T(decoder, field->Name, (ZibKx_##T*)member);
            ZIBKX_FOR_EACH_BUILTIN(ZIBKX_READ_CASE)
#undef ZIBKX_READ_CASE
        default: return ZibKx_BadInternalError;
        }
    }
}

ZibKx_StatusCode ZibKx_TypeLayout_Decode(const ZibKx_TypeLayout* layout, void* value, struct _ZibKx_Decoder* decoder)
{
    ZibKx_StatusCode status = ZibKx_Good;

    if (value == NULL || decoder == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* Unless the decoder reports the value as fresh, it is initialised first. That initialisation
       overwrites the array pointers, so the value must not own any memory yet. */
    if (!ZibKx_BinaryDecoder_IsFresh(decoder, layout, value)) {
        ZibKx_TypeLayout_Initialize(layout, value);
    }
    if (ZibKx_BinaryDecoder_WalkLayout(decoder, layout, value, &status)) {
        if (ZibKx_IsBad(status)) {
            /* A failed walk by the binary decoder leaves the value cleared, the same as a failure
               in the field loop. */
            ZibKx_TypeLayout_Clear(layout, value);
        }
        return status;
    }
    for (ZibKx_Int32 i = 0; i < layout->NoOfFields; ++i) {
        status = ReadField(decoder, &layout->Fields[i], value);
        if (ZibKx_IsBad(status)) {
            /* Any bad field clears the whole value. The fields already read, and any partial
               array, are freed, so the caller gets back an empty value. */
            ZibKx_TypeLayout_Clear(layout, value);
            return status;
        }
    }
    return ZibKx_GetCode(status);
}
