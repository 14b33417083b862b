/*
 * zibkx_builtintypes.h - the protocol's built-in types as plain C values.
 *
 * Conventions:
 *  - Initialize sets a value in place to its empty state and frees nothing.
 *  - Clear frees what the value owns and leaves it empty.
 *  - A value owns everything reachable from it, with one exception, the same
 *    for every array the decoder makes: in a decoded array of DataValues or
 *    of Variants, each element's own String (a scalar String in the
 *    element's Variant) keeps its text in the array's block, whatever the
 *    array's size; its free-on-clear bit is off. It is read, cleared and set
 *    like any other String, and its text lasts as long as the array.
 *  - Copying a value byte for byte makes a second view of the same buffers,
 *    of which only one may be cleared; it is not a way to keep a value
 *    beyond the array it came from. To take a DataValue or a Variant out of
 *    any array (or any value) for keeping, use ZibKx_DataValue_Take or
 *    ZibKx_Variant_Take: they move what the value owns and copy what the
 *    block holds, and the value taken owns everything it points to.
 *  - Every Initialize/Clear accepts a null pointer and then does nothing.
 *  - Memory is reached only through ZibKx_Memory_* (the platform call table).
 */
#ifndef ZIBKX_BUILTINTYPES_H
#define ZIBKX_BUILTINTYPES_H

#include "zibkx_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Built-in type ids of the standard. */
typedef enum {
    ZibKx_BuiltInType_Null = 0,
    ZibKx_BuiltInType_Boolean = 1,
    ZibKx_BuiltInType_SByte = 2,
    ZibKx_BuiltInType_Byte = 3,
    ZibKx_BuiltInType_Int16 = 4,
    ZibKx_BuiltInType_UInt16 = 5,
    ZibKx_BuiltInType_Int32 = 6,
    ZibKx_BuiltInType_UInt32 = 7,
    ZibKx_BuiltInType_Int64 = 8,
    ZibKx_BuiltInType_UInt64 = 9,
    ZibKx_BuiltInType_Float = 10,
    ZibKx_BuiltInType_Double = 11,
    ZibKx_BuiltInType_String = 12,
    ZibKx_BuiltInType_DateTime = 13,
    ZibKx_BuiltInType_Guid = 14,
    ZibKx_BuiltInType_ByteString = 15,
    ZibKx_BuiltInType_XmlElement = 16,
    ZibKx_BuiltInType_NodeId = 17,
    ZibKx_BuiltInType_ExpandedNodeId = 18,
    ZibKx_BuiltInType_StatusCode = 19,
    ZibKx_BuiltInType_QualifiedName = 20,
    ZibKx_BuiltInType_LocalizedText = 21,
    ZibKx_BuiltInType_ExtensionObject = 22,
    ZibKx_BuiltInType_DataValue = 23,
    ZibKx_BuiltInType_Variant = 24,
    ZibKx_BuiltInType_DiagnosticInfo = 25
} ZibKx_BuiltInType;

/* 100-ns intervals since 1601-01-01 00:00 UTC, low half first; 0 = null. */
typedef struct _ZibKx_DateTime {
    ZibKx_UInt32 Low;
    ZibKx_UInt32 High;
} ZibKx_DateTime;

typedef struct _ZibKx_Guid {
    ZibKx_UInt32 Data1;
    ZibKx_UInt16 Data2;
    ZibKx_UInt16 Data3;
    ZibKx_Byte Data4[8];
} ZibKx_Guid;

/* Flag bit of ZibKx_String: the String owns its buffer. */
#define ZIBKX_STRING_FREE_ON_CLEAR 0x100u

/*
 * UTF-8 text. A String pointer may instead point at plain zero-terminated
 * text; the two are told apart by the first byte (a String record's flags
 * have a zero low byte, plain text has a non-zero first byte).
 * Invariant: Data is null for a null String; Length excludes the zero.
 */
typedef struct _ZibKx_String {
    ZibKx_UInt32 Flags;
    ZibKx_UInt32 Length;
    ZibKx_CharA* Data;
} ZibKx_String;

/* Length -1 = null (Data null then); 0 with a buffer = empty. */
typedef struct _ZibKx_ByteString {
    ZibKx_Int32 Length;
    ZibKx_Byte* Data;
} ZibKx_ByteString;

typedef ZibKx_ByteString ZibKx_XmlElement;

typedef enum {
    ZibKx_IdentifierType_Numeric = 0,
    ZibKx_IdentifierType_String = 1,
    ZibKx_IdentifierType_Guid = 2,
    ZibKx_IdentifierType_Opaque = 3
} ZibKx_IdentifierType;

typedef struct _ZibKx_NodeId {
    ZibKx_UInt16 IdentifierType;
    ZibKx_UInt16 NamespaceIndex;
    union {
        ZibKx_UInt32 Numeric;
        ZibKx_String String;
        ZibKx_Guid* Guid; /* heap value owned by the NodeId */
        ZibKx_ByteString ByteString;
    } Identifier;
} ZibKx_NodeId;

typedef struct _ZibKx_ExpandedNodeId {
    ZibKx_NodeId NodeId;
    ZibKx_String NamespaceUri;
    ZibKx_UInt32 ServerIndex;
} ZibKx_ExpandedNodeId;

typedef struct _ZibKx_QualifiedName {
    ZibKx_UInt16 NamespaceIndex;
    ZibKx_String Name;
} ZibKx_QualifiedName;

typedef struct _ZibKx_LocalizedText {
    ZibKx_String Locale;
    ZibKx_String Text;
} ZibKx_LocalizedText;

/* Indexes into the response header's string table; -1 = absent. */
typedef struct _ZibKx_DiagnosticInfo {
    ZibKx_Int32 SymbolicId;
    ZibKx_Int32 NamespaceUri;
    ZibKx_Int32 Locale;
    ZibKx_Int32 LocalizedText;
    ZibKx_String AdditionalInfo;
    ZibKx_StatusCode InnerStatusCode;
    struct _ZibKx_DiagnosticInfo* InnerDiagnosticInfo; /* heap, owned; null = none */
} ZibKx_DiagnosticInfo;

typedef enum {
    ZibKx_ExtensionObjectEncoding_None = 0,
    ZibKx_ExtensionObjectEncoding_Binary = 1,
    ZibKx_ExtensionObjectEncoding_Xml = 2,
    ZibKx_ExtensionObjectEncoding_EncodeableObject = 3
} ZibKx_ExtensionObjectEncoding;

struct _ZibKx_EncodeableType;

typedef struct _ZibKx_ExtensionObject {
    ZibKx_ExpandedNodeId TypeId;
    ZibKx_Int32 Encoding; /* ZibKx_ExtensionObjectEncoding */
    union {
        ZibKx_ByteString Binary;
        ZibKx_XmlElement Xml;
        struct {
            void* Object;
            struct _ZibKx_EncodeableType* Type;
        } Object;
    } Body;
    ZibKx_Int32 BodySize; /* encoded size of an encodeable body; 0 = unknown */
} ZibKx_ExtensionObject;

struct _ZibKx_DataValue;
struct _ZibKx_Variant;

/* Element pointer of an array of any built-in type: elements are stored
 * inline and contiguous (Strings as String records, Variants as Variant
 * records, Guids as Guid values, ...). */
typedef union _ZibKx_VariantArrayUnion {
    void* Array;
    ZibKx_Boolean* BooleanArray;
    ZibKx_SByte* SByteArray;
    ZibKx_Byte* ByteArray;
    ZibKx_Int16* Int16Array;
    ZibKx_UInt16* UInt16Array;
    ZibKx_Int32* Int32Array;
    ZibKx_UInt32* UInt32Array;
    ZibKx_Int64* Int64Array;
    ZibKx_UInt64* UInt64Array;
    ZibKx_Float* FloatArray;
    ZibKx_Double* DoubleArray;
    ZibKx_String* StringArray;
    ZibKx_DateTime* DateTimeArray;
    ZibKx_Guid* GuidArray;
    ZibKx_ByteString* ByteStringArray;
    ZibKx_XmlElement* XmlElementArray;
    ZibKx_NodeId* NodeIdArray;
    ZibKx_ExpandedNodeId* ExpandedNodeIdArray;
    ZibKx_StatusCode* StatusCodeArray;
    ZibKx_QualifiedName* QualifiedNameArray;
    ZibKx_LocalizedText* LocalizedTextArray;
    ZibKx_ExtensionObject* ExtensionObjectArray;
    struct _ZibKx_DataValue* DataValueArray;
    struct _ZibKx_Variant* VariantArray;
} ZibKx_VariantArrayUnion;

typedef struct _ZibKx_VariantArrayValue {
    ZibKx_Int32 Length;
    ZibKx_VariantArrayUnion Value;
} ZibKx_VariantArrayValue;

/* Matrix: all elements in one array, their number the product of Dimensions. */
typedef struct _ZibKx_VariantMatrixValue {
    ZibKx_Int32 NoOfDimensions;
    ZibKx_Int32* Dimensions;
    ZibKx_VariantArrayUnion Value;
} ZibKx_VariantMatrixValue;

typedef union _ZibKx_VariantUnion {
    ZibKx_Boolean Boolean;
    ZibKx_SByte SByte;
    ZibKx_Byte Byte;
    ZibKx_Int16 Int16;
    ZibKx_UInt16 UInt16;
    ZibKx_Int32 Int32;
    ZibKx_UInt32 UInt32;
    ZibKx_Int64 Int64;
    ZibKx_UInt64 UInt64;
    ZibKx_Float Float;
    ZibKx_Double Double;
    ZibKx_DateTime DateTime;
    ZibKx_String String;
    ZibKx_Guid* Guid;
    ZibKx_ByteString ByteString;
    ZibKx_XmlElement XmlElement;
    ZibKx_NodeId* NodeId;
    ZibKx_ExpandedNodeId* ExpandedNodeId;
    ZibKx_StatusCode StatusCode;
    ZibKx_QualifiedName* QualifiedName;
    ZibKx_LocalizedText* LocalizedText;
    ZibKx_ExtensionObject* ExtensionObject;
    struct _ZibKx_DataValue* DataValue;
    ZibKx_VariantArrayValue Array;
    ZibKx_VariantMatrixValue Matrix;
} ZibKx_VariantUnion;

#define ZibKx_VariantArrayType_Scalar 0
#define ZibKx_VariantArrayType_Array  1
#define ZibKx_VariantArrayType_Matrix 2

typedef struct _ZibKx_Variant {
    ZibKx_Byte Datatype;  /* built-in type id 0..24; 0 = empty */
    ZibKx_Byte ArrayType; /* 0 scalar, 1 array, 2 matrix */
    ZibKx_VariantUnion Value;
} ZibKx_Variant;

typedef struct _ZibKx_DataValue {
    ZibKx_Variant Value;
    ZibKx_StatusCode StatusCode;
    ZibKx_DateTime SourceTimestamp;
    ZibKx_DateTime ServerTimestamp;
    ZibKx_UInt16 SourcePicoseconds;
    ZibKx_UInt16 ServerPicoseconds;
} ZibKx_DataValue;

/* ---- memory, through the platform call table ---------------------------- */
/* Pointer or null. */
void* ZibKx_Memory_Alloc(ZibKx_UInt32 size);
/* Pointer (null `buffer` allowed) or null; on null the old block stays. */
void* ZibKx_Memory_ReAlloc(void* buffer, ZibKx_UInt32 size);
/* A null pointer is ignored. */
void ZibKx_Memory_Free(void* buffer);
/* Bounded copy: Good; BadInvalidArgument for a null pointer; BadOutOfRange
 * when count exceeds dstSize. */
ZibKx_StatusCode ZibKx_Memory_MemCpy(void* dst, ZibKx_UInt32 dstSize, const void* src, ZibKx_UInt32 count);

/* ---- initialise / clear -------------------------------------------------- */
/* Length -1, data null. Clear frees the bytes first. */
void ZibKx_ByteString_Initialize(ZibKx_ByteString* value);
void ZibKx_ByteString_Clear(ZibKx_ByteString* value);
#define ZibKx_XmlElement_Initialize ZibKx_ByteString_Initialize
#define ZibKx_XmlElement_Clear      ZibKx_ByteString_Clear
/* Makes *target a copy of *source with bytes of its own, which the caller
 * frees with ZibKx_ByteString_Clear. *target is overwritten, not freed: it
 * must own nothing (initialised, cleared, or uninitialised memory). Null
 * stays null and empty stays empty: a null source pointer, a negative Length
 * (-1 or below) or null Data give Length -1 and null Data; Length 0 with
 * Data gives Length 0 with a buffer of its own (see ZibKx_ByteString).
 * Good. BadInvalidArgument: target is null (nothing written).
 * BadOutOfMemory: *target is left null. */
ZibKx_StatusCode ZibKx_ByteString_Copy(const ZibKx_ByteString* source, ZibKx_ByteString* target);
/* Orders two ByteStrings by their bytes, byte by byte as unsigned values; of
 * two where one begins the other, the shorter comes first. A null pointer,
 * a null ByteString (negative Length or null Data) and an empty one hold no
 * bytes and compare equal: tell null from empty by Length where that
 * matters. Returns -1, 0 or 1 as a is before, equal to or after b. */
ZibKx_Int32 ZibKx_ByteString_Compare(const ZibKx_ByteString* a, const ZibKx_ByteString* b);
/* Numeric 0 in namespace 0. Clear frees a String, Guid or opaque identifier. */
void ZibKx_NodeId_Initialize(ZibKx_NodeId* value);
void ZibKx_NodeId_Clear(ZibKx_NodeId* value);
/* Every field zero bits (the URI too). Clear frees NodeId and URI first. */
void ZibKx_ExpandedNodeId_Initialize(ZibKx_ExpandedNodeId* value);
void ZibKx_ExpandedNodeId_Clear(ZibKx_ExpandedNodeId* value);
void ZibKx_QualifiedName_Initialize(ZibKx_QualifiedName* value);
void ZibKx_QualifiedName_Clear(ZibKx_QualifiedName* value);
void ZibKx_LocalizedText_Initialize(ZibKx_LocalizedText* value);
void ZibKx_LocalizedText_Clear(ZibKx_LocalizedText* value);
/* Initialize: the four indexes -1, the rest zero. Clear frees AdditionalInfo
 * and the whole inner chain, then zeroes every field: the indexes become 0,
 * not -1. */
void ZibKx_DiagnosticInfo_Initialize(ZibKx_DiagnosticInfo* value);
void ZibKx_DiagnosticInfo_Clear(ZibKx_DiagnosticInfo* value);
/* Every field 0. The two types differ in size, so each has its own
 * operation; ZibKx_DataValue_Initialize zeroes sizeof(ZibKx_DataValue) bytes
 * and must not be used on an ExtensionObject. */
void ZibKx_DataValue_Initialize(void* value);
void ZibKx_ExtensionObject_Initialize(ZibKx_ExtensionObject* value);
/* Clears the Variant, then zeroes every field. */
void ZibKx_DataValue_Clear(ZibKx_DataValue* value);
/* Clears the TypeId, frees a binary or XML body, deletes an encodeable body
 * with its type (ZibKx_EncodeableObject_Delete), then zeroes every field. */
void ZibKx_ExtensionObject_Clear(ZibKx_ExtensionObject* value);
/* Clears and frees *value and sets it to null; null is ignored. */
void ZibKx_ExtensionObject_Delete(ZibKx_ExtensionObject** value);
/* Every field zero (empty). */
void ZibKx_Variant_Initialize(ZibKx_Variant* value);
/* Frees a scalar, array or matrix (elements and dimensions), then zeroes the
 * Variant. A Variant with an ArrayType above 2 is only zeroed. */
void ZibKx_Variant_Clear(ZibKx_Variant* value);
/* The Datatypes a scalar Variant holds in place, as a bit set: empty,
 * Boolean .. Double, DateTime and StatusCode. */
#define ZIBKX_VARIANT_IN_PLACE_TYPES (0x00000FFFu | (1u << 13) | (1u << 19))
/* True when clearing the Variant would free something: an array or a matrix
 * with elements or dimensions; a String that owns its text (not one whose
 * text is its array's, nor one attached read-only); a ByteString or
 * XmlElement with bytes; a value held by pointer. False for a null pointer,
 * for values held in place and for an ArrayType above 2. */
ZibKx_Boolean ZibKx_Variant_OwnsMemory(const ZibKx_Variant* value);
/* Moves *source into *target and leaves *source empty, so that *target owns
 * everything it points to: what *source owned moves as it is (an array, a
 * held value, an owned text), and a text that *source does not own (one its
 * decoded array keeps, or one attached read-only) is copied. *target is
 * overwritten, not freed: it must own nothing (initialised, cleared, or
 * uninitialised memory).
 * Good. BadInvalidArgument: a null argument, or target and source the same
 * (nothing changed). BadOutOfMemory: no memory for a copied text; *source
 * is as it was and *target empty. */
ZibKx_StatusCode ZibKx_Variant_Take(ZibKx_Variant* target, ZibKx_Variant* source);
/* The same for a DataValue: its Variant as ZibKx_Variant_Take, its status,
 * timestamps and picoseconds copied; *source is left with every field 0. */
ZibKx_StatusCode ZibKx_DataValue_Take(ZibKx_DataValue* target, ZibKx_DataValue* source);
/* Frees what a scalar of `datatype` owns: inline Strings and ByteStrings are
 * cleared, heap values cleared and freed (their pointers set to null). */
void ZibKx_Variant_ClearScalarValue(ZibKx_Byte datatype, ZibKx_VariantUnion* value);
/* Clears `count` inline elements of `datatype`, frees the element block and
 * sets *elements to null. The way to free any block of built-in values:
 * DataValues and Variants that own nothing are passed over, eight at a time,
 * without a call each. */
void ZibKx_Variant_ClearArrayValue(ZibKx_Byte datatype, void** elements, ZibKx_Int32 count);
/* The product of the dimension lengths; 0 without dimensions, with a null
 * dimension array, or when a length is 0 or negative or the product does not
 * fit an Int32. */
ZibKx_Int32 ZibKx_Variant_GetMatrixElementCount(const ZibKx_VariantMatrixValue* matrix);

/* True for a null pointer. False in a namespace other than 0. Otherwise by
 * identifier: numeric 0; a null or empty String; a null Guid pointer (the
 * Guid's value is not looked at); opaque length <= 0; any unknown type. */
ZibKx_Boolean ZibKx_NodeId_IsNull(const ZibKx_NodeId* value);
/* True for a null pointer; false with a non-empty namespace URI; otherwise
 * ZibKx_NodeId_IsNull of the NodeId. The server index is not considered. */
ZibKx_Boolean ZibKx_ExpandedNodeId_IsNull(const ZibKx_ExpandedNodeId* value);

/* Parses "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (hexadecimal, braces
 * required). BadInvalidArgument: null argument or not all eleven fields
 * read (the fields read before the failure are stored, the others are
 * left as they were). */
ZibKx_StatusCode ZibKx_Guid_FromString(const ZibKx_CharA* text, ZibKx_Guid* guid);
/* Same pointer: true; one null: false; else all 16 bytes equal. */
ZibKx_Boolean ZibKx_Guid_IsEqual(const ZibKx_Guid* a, const ZibKx_Guid* b);
/* Nothing when either is null or both are the same. */
void ZibKx_Guid_Copy(ZibKx_Guid* dst, const ZibKx_Guid* src);

/* ---- strings -------------------------------------------------------------- */
/* Every String operation accepts a pointer to plain text where it reads a
 * String; plain text is never null, never cleared and never freed. */

/* Low flag byte 0, free-on-clear bit set, length 0, data null; other flag
 * bits are kept (set Flags to 0 first on uninitialised memory). */
void ZibKx_String_Initialize(ZibKx_String* value);
/* Frees the buffer when the String owns it, then as Initialize. Nothing for
 * null or plain text. */
void ZibKx_String_Clear(ZibKx_String* value);
/* Frees an owned buffer and the heap record and sets *value to null. Nothing
 * for a null pointer or plain text. */
void ZibKx_String_Delete(ZibKx_String** value);
/* The text itself as a String pointer; null for a null or empty text. */
ZibKx_String* ZibKx_String_FromCString(const ZibKx_CharA* text);
/* The text: plain text itself, else the data pointer (null for a null String). */
ZibKx_CharA* ZibKx_String_GetRawString(const ZibKx_String* value);
/* True for a null pointer or a String without data. */
ZibKx_Boolean ZibKx_String_IsNull(const ZibKx_String* value);
/* Bytes of text: 0 for null or a String without data. */
ZibKx_UInt32 ZibKx_String_StrLen(const ZibKx_String* value);
/* UTF-8 characters, counted by lead bytes; a continuation byte in lead
 * position counts as one, a sequence cut at the end counts once. */
ZibKx_UInt32 ZibKx_String_CountCharacters(const ZibKx_String* value);
/* <0, 0, >0. Null sorts first. With n the smaller length: when n >= maxLength
 * the first maxLength bytes are compared; otherwise Strings of different
 * lengths order by length alone, equal lengths by content. */
ZibKx_Int32 ZibKx_String_StrnCmp(const ZibKx_String* a, const ZibKx_String* b, ZibKx_UInt32 maxLength,
                                 ZibKx_Boolean ignoreCase);
/* Whole-length equality, as URIs are compared: true when both hold as many
 * bytes and the same ones (with ignoreCase, letter case aside), so a text
 * that merely begins with the other is not equal to it. A null pointer, a
 * null String and an empty text hold no bytes and are equal. */
ZibKx_Boolean ZibKx_String_IsEqual(const ZibKx_String* a, const ZibKx_String* b, ZibKx_Boolean ignoreCase);
/* Sets `target` from `length` bytes of `text` (-1: up to its zero). copy:
 * a new owned, terminated buffer; else `target` points at `text` and owns it
 * when `freeOnClear`. `unused` is ignored (pass 0).
 * BadInvalidArgument: null text or target, a target that is plain text, or
 * length below -1. BadOutOfMemory: the target is left cleared. */
ZibKx_StatusCode ZibKx_String_SetFromBuffer(const ZibKx_CharA* text, ZibKx_Int32 length, ZibKx_UInt32 unused,
                                            ZibKx_Boolean copy, ZibKx_Boolean freeOnClear, ZibKx_String* target);
/* Copies at most maxLength bytes (0xFFFFFFFF: all) of `source` into a new
 * owned buffer. A null source or one without data leaves `target` empty
 * (Good). BadInvalidArgument: null target, or plain text as the target of a
 * copy. BadOutOfMemory: target cleared. */
ZibKx_StatusCode ZibKx_String_StrnCpy(ZibKx_String* target, const ZibKx_String* source, ZibKx_UInt32 maxLength);
/* Point `value` at `text` without (AttachReadOnly) or with ownership
 * (AttachWithOwnership: the text must come from ZibKx_Memory_Alloc).
 * BadInvalidArgument: null argument, or `value` is plain text. */
ZibKx_StatusCode ZibKx_String_AttachReadOnly(ZibKx_String* value, const ZibKx_CharA* text);
ZibKx_StatusCode ZibKx_String_AttachWithOwnership(ZibKx_String* value, ZibKx_CharA* text);
/* Copies `text` into a new owned buffer. BadInvalidArgument: null argument,
 * or `value` is plain text. BadOutOfMemory: `value` cleared. */
ZibKx_StatusCode ZibKx_String_CopyFromCString(ZibKx_String* value, const ZibKx_CharA* text);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_BUILTINTYPES_H */
