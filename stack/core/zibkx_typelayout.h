/*
 * zibkx_typelayout.h - the field tables of the encodeable types and the
 * generic operations they drive.
 *
 * Every encodeable type has one constant layout: its record and one field
 * descriptor per field, in encoded order. The five operations of every type
 * (ZibKx_<TypeName>_Initialize, _Clear, _GetSize, _Encode, _Decode) are the
 * generic operations below applied to the type's layout. The tables are
 * public and read-only, so that tests and generators can walk any value of
 * any type field by field.
 *
 * Stack form of a field (the member of ZibKx_<TypeName> named like the field):
 *  - a built-in value: the built-in C value, held inline;
 *  - an enumeration: a ZibKx_Int32 holding the value itself (never validated);
 *  - a structure: the nested type's structure, held inline;
 *  - an array: a ZibKx_Int32 count named NoOf<FieldName>, directly followed by
 *    the element pointer named <FieldName> (null for an empty array); the
 *    elements lie side by side in one block owned by the value, structures
 *    AllocationSize bytes apart.
 */
#ifndef ZIBKX_TYPELAYOUT_H
#define ZIBKX_TYPELAYOUT_H

#include "zibkx_encodeable.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _ZibKx_Encoder;
struct _ZibKx_Decoder;

typedef enum _ZibKx_FieldKind {
    ZibKx_FieldKind_BuiltIn = 0,    /* BuiltInType names the type */
    ZibKx_FieldKind_Enumerated = 1, /* Enumeration names the descriptor */
    ZibKx_FieldKind_Structure = 2   /* Structure names the nested layout */
} ZibKx_FieldKind;

struct _ZibKx_TypeLayout;

typedef struct _ZibKx_FieldDescriptor {
    const ZibKx_CharA* Name; /* the field's name, handed to every encoder/decoder call */
    ZibKx_Byte Kind;         /* ZibKx_FieldKind */
    ZibKx_Byte BuiltInType;  /* ZibKx_BuiltInType of a built-in field or element, else 0 */
    ZibKx_Boolean IsArray;
    ZibKx_UInt32 Offset;                       /* of the value; of the element pointer for an array */
    ZibKx_UInt32 CountOffset;                  /* arrays only: of the Int32 count; 0 otherwise */
    const struct _ZibKx_TypeLayout* Structure; /* structure fields only */
    ZibKx_EnumeratedType* Enumeration;         /* enumeration fields only */
} ZibKx_FieldDescriptor;

typedef struct _ZibKx_TypeLayout {
    ZibKx_EncodeableType* Type; /* the type's record */
    ZibKx_Int32 NoOfFields;
    const ZibKx_FieldDescriptor* Fields; /* NoOfFields entries, encoded order */
} ZibKx_TypeLayout;

/* The layouts of all known types, in the order of ZibKx_KnownTypes; ends with
 * a null pointer. */
extern const ZibKx_TypeLayout* const ZibKx_KnownTypeLayouts[];

/* The layout of the type with this type id (any of its three ids), or null
 * when the stack knows no such type. Works for copies of records too. */
const ZibKx_TypeLayout* ZibKx_TypeLayout_Find(ZibKx_UInt32 id);

/* Size in bytes of the stack form of one built-in value (a field or an array
 * element) of this built-in type id; 0 for an unknown id. */
ZibKx_UInt32 ZibKx_BuiltInType_GetSize(ZibKx_Byte builtInType);

/*
 * Generic operations. `layout` must not be null.
 *
 * Initialize: sets every field to its empty value (built-in values through
 *   their own Initialize, numbers, enumerations, DateTimes and Guids to 0,
 *   nested structures through their type's Initialize, arrays to count 0 and
 *   a null pointer). Frees nothing. A null value does nothing.
 * Clear: frees everything the value owns (array elements are cleared first,
 *   then the block is freed; an array with a null pointer frees nothing) and
 *   leaves every field empty. May be called again. A null value does nothing.
 * GetSize: stores the encoded length in *size without writing.
 *   BadInvalidArgument for a null value, encoder or size (size untouched);
 *   the status of a failing encoder member (size then -1);
 *   BadEncodingLimitsExceeded (size -1) when the sum passes INT32_MAX;
 *   otherwise the last member's status masked with 0xFFFF0000.
 * Encode: writes the fields in order. BadInvalidArgument for a null value or
 *   encoder; the first bad status of a member, unchanged (what was written
 *   before stays in the stream); otherwise the last status, masked.
 * Decode: initialises the value, then reads the fields in order.
 *   BadInvalidArgument for a null value or decoder (value untouched); on the
 *   first bad status of a member the value is cleared (it owns nothing) and
 *   that status is returned; otherwise the last status, masked.
 */
void ZibKx_TypeLayout_Initialize(const ZibKx_TypeLayout* layout, void* value);
void ZibKx_TypeLayout_Clear(const ZibKx_TypeLayout* layout, void* value);
ZibKx_StatusCode ZibKx_TypeLayout_GetSize(const ZibKx_TypeLayout* layout, void* value, struct _ZibKx_Encoder* encoder,
                                          ZibKx_Int32* size);
ZibKx_StatusCode ZibKx_TypeLayout_Encode(const ZibKx_TypeLayout* layout, void* value, struct _ZibKx_Encoder* encoder);
ZibKx_StatusCode ZibKx_TypeLayout_Decode(const ZibKx_TypeLayout* layout, void* value, struct _ZibKx_Decoder* decoder);

/*
 * The binary codec's own walk of a layout: what GetSize, Encode and Decode
 * do member by member, done inside the binary encoder or decoder, without a
 * member call and its checks for every field. It serves an open handle of
 * the binary codec called through its own record only (through a copy of
 * the record, a walk goes member by member, so that whatever the copy
 * changed is called): false then, *status and *size untouched. True:
 * *status (and *size) as the generic operation gives them. The decoder's
 * walk reads into a value initialised already, and leaves the clearing
 * after a failure to its caller.
 */
ZibKx_Boolean ZibKx_BinaryEncoder_WalkLayout(struct _ZibKx_Encoder* encoder, const ZibKx_TypeLayout* layout,
                                             void* value, ZibKx_Int32* size, ZibKx_StatusCode* status);
ZibKx_Boolean ZibKx_BinaryDecoder_WalkLayout(struct _ZibKx_Decoder* decoder, const ZibKx_TypeLayout* layout,
                                             void* value, ZibKx_StatusCode* status);

/* True when `value` is what the record of `layout` initialised just before
 * the binary decoder (an open handle called through its own record) called
 * that record's Decode on it, the layout's own: the decoder initialises a
 * structure before its record's Decode, as a record's Decode is not required
 * to. Answers once for each such call. */
ZibKx_Boolean ZibKx_BinaryDecoder_IsFresh(struct _ZibKx_Decoder* decoder, const ZibKx_TypeLayout* layout, void* value);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_TYPELAYOUT_H */
