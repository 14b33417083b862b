// Generic helpers for tests of the encodeable types, driven by the public
// field tables (zibkx_typelayout.h):
//  - FillValue sets every field of an initialised value to a non-default
//    value (arrays get two elements, nested structures are filled too), with
//    memory from the stack's allocator, so that the type's Clear frees it;
//  - ValuesEqual compares two values of a type field by field and names the
//    first field that differs.
// Header-only: every .cpp below tests/stack is a test program of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

extern "C" {
#include "zibkx_typelayout.h"
#include "zibkx_types_generated.h"
}

namespace kxtest {

namespace filler_detail {

// Returns the address `offset` bytes past the start of `value`; every field read and write below
// goes through this or its const twin, using the offsets from the field table.
inline void* At(void* value, ZibKx_UInt32 offset)
{
    return static_cast<ZibKx_Byte*>(value) + offset;
}
inline const void* At(const void* value, ZibKx_UInt32 offset)
{
    return static_cast<const ZibKx_Byte*>(value) + offset;
}

// Reads the array pointer stored at the field's Offset with memcpy, so the slot is treated as raw
// bytes and needs no particular alignment; the returned pointer is a copy, and the block stays
// owned by the value.
inline void* ArrayOf(const void* value, const ZibKx_FieldDescriptor& field)
{
    void* array = nullptr;
    std::memcpy(&array, At(value, field.Offset), sizeof(array));
    return array;
}

// Reads the element count that sits at the field's own CountOffset, apart from the array pointer;
// ValuesEqualImpl compares these counts before it looks at any element.
inline ZibKx_Int32 CountOf(const void* value, const ZibKx_FieldDescriptor& field)
{
    ZibKx_Int32 count = 0;
    std::memcpy(&count, At(value, field.CountOffset), sizeof(count));
    return count;
}

// Gives the stride between array elements: a structure's AllocationSize, four bytes for an
// enumeration (stored as Int32), or the built-in type's size. FillValue and ValuesEqualImpl both
// step through arrays with this value, so the two stay in step.
inline ZibKx_UInt32 ElementSize(const ZibKx_FieldDescriptor& field)
{
    if (field.Kind == ZibKx_FieldKind_Structure) {
        return field.Structure->Type->AllocationSize;
    }
    if (field.Kind == ZibKx_FieldKind_Enumerated) {
        return sizeof(ZibKx_Int32);
    }
    return ZibKx_BuiltInType_GetSize(field.BuiltInType);
}

// Copies the text into the stack's String; a failed copy records a fatal failure and returns from
// this helper only, so the caller goes on to the next field.
inline void SetText(ZibKx_String* target, const std::string& text)
{
    ASSERT_EQ(ZibKx_String_CopyFromCString(target, text.c_str()), ZibKx_Good);
}

// Allocates exactly bytes.size() from the stack's allocator and copies by length, so zero bytes
// inside `bytes` are kept. The Length set here is the same count that BytesEqual later hands to
// memcmp.
inline void SetBytes(ZibKx_ByteString* target, const std::string& bytes)
{
    target->Data = static_cast<ZibKx_Byte*>(ZibKx_Memory_Alloc(static_cast<ZibKx_UInt32>(bytes.size())));
    ASSERT_NE(target->Data, nullptr);
    std::memcpy(target->Data, bytes.data(), bytes.size());
    target->Length = static_cast<ZibKx_Int32>(bytes.size());
}

// Returns a zero-filled block of sizeof(T) from the stack's allocator; the caller still runs the
// type's own Initialize on it, as the DiagnosticInfo case does.
template <typename T>
T* NewOf()
{
    T* p = static_cast<T*>(ZibKx_Memory_Alloc(sizeof(T)));
    std::memset(p, 0, sizeof(T));
    return p;
}

// The remainder of `seed` divided by 3 picks the Variant's shape: 0 gives a String, 2 a Double,
// and anything else (1, or a negative remainder) an Int32 array. With seed 4 the remainder is 1,
// so the array holds 40, 41 and 42. VariantsEqual can compare each of these shapes.
inline void FillVariant(ZibKx_Variant* v, int seed)
{
    switch (seed % 3) {
    case 0:
        v->Datatype = ZibKx_BuiltInType_String;
        SetText(&v->Value.String, "variant-" + std::to_string(seed));
        break;
    case 2:
        v->Datatype = ZibKx_BuiltInType_Double;
        v->Value.Double = 0.5 + seed;
        break;
    default:
        v->Datatype = ZibKx_BuiltInType_Int32;
        v->ArrayType = ZibKx_VariantArrayType_Array;
        v->Value.Array.Length = 3;
        // The three-element block comes from the stack's allocator, and Length is set to match it,
        // because the array's size is known only from Value.Array.Length.
        v->Value.Array.Value.Int32Array = static_cast<ZibKx_Int32*>(ZibKx_Memory_Alloc(3 * sizeof(ZibKx_Int32)));
        for (int i = 0; i < 3; ++i) {
            v->Value.Array.Value.Int32Array[i] = seed * 10 + i;
        }
        break;
    }
}

// Fills one built-in value (initialised) with a value depending on `seed`.
inline void FillBuiltIn(ZibKx_Byte type, void* p, int seed)
{
    // Every case builds its value from `seed`, so two fields or elements with different seeds get
    // different values. For example, Int32 with seed 5 becomes -100005, and Byte with seed 33
    // becomes 0xA0 + 1.
    switch (type) {
    case ZibKx_BuiltInType_Boolean: *static_cast<ZibKx_Boolean*>(p) = 1; break;
    case ZibKx_BuiltInType_SByte: *static_cast<ZibKx_SByte*>(p) = static_cast<ZibKx_SByte>(-1 - seed % 100); break;
    case ZibKx_BuiltInType_Byte: *static_cast<ZibKx_Byte*>(p) = static_cast<ZibKx_Byte>(0xA0 + seed % 16); break;
    case ZibKx_BuiltInType_Int16: *static_cast<ZibKx_Int16*>(p) = static_cast<ZibKx_Int16>(-1000 - seed); break;
    case ZibKx_BuiltInType_UInt16: *static_cast<ZibKx_UInt16*>(p) = static_cast<ZibKx_UInt16>(60000 + seed); break;
    case ZibKx_BuiltInType_Int32: *static_cast<ZibKx_Int32*>(p) = -100000 - seed; break;
    case ZibKx_BuiltInType_UInt32: *static_cast<ZibKx_UInt32*>(p) = 3000000000u + seed; break;
    // Int64 starts below -(2^40) and UInt64 at 2^63, so both values need the full 64 bits and
    // would not survive being cut to 32.
    case ZibKx_BuiltInType_Int64: *static_cast<ZibKx_Int64*>(p) = -(1LL << 40) - seed; break;
    case ZibKx_BuiltInType_UInt64: *static_cast<ZibKx_UInt64*>(p) = (1ULL << 63) + seed; break;
    case ZibKx_BuiltInType_Float: *static_cast<ZibKx_Float*>(p) = 1.5f + seed; break;
    case ZibKx_BuiltInType_Double: *static_cast<ZibKx_Double*>(p) = 2.25 + seed; break;
    case ZibKx_BuiltInType_StatusCode: *static_cast<ZibKx_StatusCode*>(p) = 0x80340000u + seed; break;
    // Only Low varies with the seed; High is the same for every DateTime, and BuiltInsEqual
    // compares all stored bits of both halves.
    case ZibKx_BuiltInType_DateTime: {
        auto* t = static_cast<ZibKx_DateTime*>(p);
        t->Low = 0x12345678u + seed;
        t->High = 0x01D00000u;
        break;
    }
    // Each part of the Guid is set; each Data4 byte is i + seed, cut to a byte, so with seed 300
    // the first byte is 44.
    case ZibKx_BuiltInType_Guid: {
        auto* g = static_cast<ZibKx_Guid*>(p);
        g->Data1 = 0xDEADBEEFu + seed;
        g->Data2 = 0x1234;
        g->Data3 = 0x5678;
        for (int i = 0; i < 8; ++i) {
            g->Data4[i] = static_cast<ZibKx_Byte>(i + seed);
        }
        break;
    }
    case ZibKx_BuiltInType_String: SetText(static_cast<ZibKx_String*>(p), "text-" + std::to_string(seed)); break;
    case ZibKx_BuiltInType_ByteString:
        // The first part is a three-byte string built with an explicit length, so its zero byte is
        // kept, and the seed's digits follow it. With seed 7 the value is 4 bytes long.
        SetBytes(static_cast<ZibKx_ByteString*>(p), std::string("\x01\x00\xff", 3) + std::to_string(seed));
        break;
    case ZibKx_BuiltInType_XmlElement:
        SetBytes(static_cast<ZibKx_ByteString*>(p), "<x n=\"" + std::to_string(seed) + "\"/>");
        break;
    // A String identifier in namespace 2; NodeIdsEqual checks kind and namespace first and then
    // compares this string.
    case ZibKx_BuiltInType_NodeId: {
        auto* n = static_cast<ZibKx_NodeId*>(p);
        n->IdentifierType = ZibKx_IdentifierType_String;
        n->NamespaceIndex = 2;
        SetText(&n->Identifier.String, "node-" + std::to_string(seed));
        break;
    }
    // Only the numeric identifier, the NamespaceUri and ServerIndex are set; IdentifierType keeps
    // whatever the initialised value held, and NodeIdsEqual reads the identifier according to that
    // type.
    case ZibKx_BuiltInType_ExpandedNodeId: {
        auto* n = static_cast<ZibKx_ExpandedNodeId*>(p);
        n->NodeId.Identifier.Numeric = 70000u + seed;
        SetText(&n->NamespaceUri, "urn:kestrix:test:" + std::to_string(seed));
        n->ServerIndex = 3;
        break;
    }
    case ZibKx_BuiltInType_QualifiedName: {
        auto* q = static_cast<ZibKx_QualifiedName*>(p);
        q->NamespaceIndex = 1;
        SetText(&q->Name, "name-" + std::to_string(seed));
        break;
    }
    case ZibKx_BuiltInType_LocalizedText: {
        auto* l = static_cast<ZibKx_LocalizedText*>(p);
        SetText(&l->Locale, "en");
        SetText(&l->Text, "text-" + std::to_string(seed));
        break;
    }
    // Besides its own indexes and text, the value gets one inner DiagnosticInfo from NewOf that is
    // initialised and carries SymbolicId 7 + seed, so DiagnosticInfosEqual has a chain two levels
    // deep to walk.
    case ZibKx_BuiltInType_DiagnosticInfo: {
        auto* d = static_cast<ZibKx_DiagnosticInfo*>(p);
        d->SymbolicId = 1;
        d->NamespaceUri = 2;
        d->Locale = 3;
        d->LocalizedText = 4;
        SetText(&d->AdditionalInfo, "info-" + std::to_string(seed));
        d->InnerStatusCode = ZibKx_BadInvalidArgument;
        d->InnerDiagnosticInfo = NewOf<ZibKx_DiagnosticInfo>();
        ZibKx_DiagnosticInfo_Initialize(d->InnerDiagnosticInfo);
        d->InnerDiagnosticInfo->SymbolicId = 7 + seed;
        break;
    }
    case ZibKx_BuiltInType_ExtensionObject: {
        // A binary body of a type the stack does not know: it stays binary.
        auto* e = static_cast<ZibKx_ExtensionObject*>(p);
        // BuiltInsEqual compares this TypeId as an ExpandedNodeId and the Binary body as bytes; it
        // never looks up a layout for a Binary body.
        e->TypeId.NodeId.NamespaceIndex = 3;
        e->TypeId.NodeId.Identifier.Numeric = 4242;
        e->Encoding = ZibKx_ExtensionObjectEncoding_Binary;
        SetBytes(&e->Body.Binary, "body-" + std::to_string(seed));
        break;
    }
    // The Variant inside gets seed * 3, whose remainder by 3 is always 0, so it is always the
    // String shape. The two timestamps are set only in part, and the comparison reads each one as
    // 8 raw bytes.
    case ZibKx_BuiltInType_DataValue: {
        auto* d = static_cast<ZibKx_DataValue*>(p);
        FillVariant(&d->Value, seed * 3); // a String: the value owns memory
        d->StatusCode = 0x40000000u;
        d->SourceTimestamp.Low = 1000u + seed;
        d->ServerTimestamp.High = 2u;
        d->SourcePicoseconds = 10;
        d->ServerPicoseconds = 20;
        break;
    }
    case ZibKx_BuiltInType_Variant: FillVariant(static_cast<ZibKx_Variant*>(p), seed); break;
    // FAIL records a fatal failure naming the type code and returns from FillBuiltIn, so FillValue
    // still fills the remaining fields.
    default: FAIL() << "no filler for built-in type " << int(type);
    }
}

} // namespace filler_detail

// Fills every field of `value`, which must be initialised (or cleared).
inline void FillValue(const ZibKx_TypeLayout* layout, void* value, int seed = 1)
{
    using namespace filler_detail;
    // Each field gets the seed s = seed * 31 + i: with seed 1, field 2 gets 33. Array elements add
    // their index to s, and nested structures recurse with s as their own seed, so values differ
    // from field to field and from level to level.
    for (ZibKx_Int32 i = 0; i < layout->NoOfFields; ++i) {
        const ZibKx_FieldDescriptor& field = layout->Fields[i];
        const int s = seed * 31 + i;
        // Every array gets exactly two elements. Its block is zero-filled before it is filled, and
        // that zeroed memory is the starting state that FillBuiltIn and the enumeration case write
        // over.
        if (field.IsArray) {
            const ZibKx_Int32 count = 2;
            const ZibKx_UInt32 size = ElementSize(field);
            // count * size bytes: two elements with the stride that ValuesEqualImpl will use to
            // read them back.
            auto* array = static_cast<ZibKx_Byte*>(ZibKx_Memory_Alloc(count * size));
            ASSERT_NE(array, nullptr);
            std::memset(array, 0, count * size);
            for (ZibKx_Int32 e = 0; e < count; ++e) {
                void* element = array + e * size;
                if (field.Kind == ZibKx_FieldKind_Structure) {
                    // A structure element is initialised before it is filled, because FillValue
                    // requires an initialised value.
                    field.Structure->Type->Initialize(element);
                    FillValue(field.Structure, element, s + e);
                } else if (field.Kind == ZibKx_FieldKind_Enumerated) {
                    *static_cast<ZibKx_Int32*>(element) = 1000 + s + e; // in no table
                } else {
                    FillBuiltIn(field.BuiltInType, element, s + e);
                }
            }
            // The new pointer and the count are written over the field's slots, and any pointer
            // already there is dropped; that is why `value` must be initialised or cleared on
            // entry.
            std::memcpy(At(value, field.Offset), &array, sizeof(array));
            std::memcpy(At(value, field.CountOffset), &count, sizeof(count));
        } else if (field.Kind == ZibKx_FieldKind_Structure) {
            // A nested structure is filled in place without its own Initialize, so it relies on
            // the outer value having been initialised as a whole.
            FillValue(field.Structure, At(value, field.Offset), s);
        } else if (field.Kind == ZibKx_FieldKind_Enumerated) {
            *static_cast<ZibKx_Int32*>(At(value, field.Offset)) = 1000 + s;
        } else {
            // Built-in and non-array fields are filled in place through FillBuiltIn at the field's
            // offset.
            FillBuiltIn(field.BuiltInType, At(value, field.Offset), s);
        }
    }
}

namespace filler_detail {

using Result = ::testing::AssertionResult;

// Builds a failed AssertionResult whose message is "<path>: <reason>"; every comparison below
// reports its first difference through this.
inline Result Differ(const std::string& where, const std::string& what)
{
    return ::testing::AssertionFailure() << where << ": " << what;
}

// Two null Strings count as equal, and a null String never equals a non-null one. Otherwise the
// Lengths must match and the bytes are compared over a's Length.
inline Result StringsEqual(const ZibKx_String& a, const ZibKx_String& b, const std::string& where)
{
    if ((a.Data == nullptr) != (b.Data == nullptr)) {
        return Differ(where, "one String is null");
    }
    if (a.Data != nullptr && (a.Length != b.Length || std::memcmp(a.Data, b.Data, a.Length) != 0)) {
        return Differ(where, std::string("'") + a.Data + "' != '" + b.Data + "'");
    }
    return ::testing::AssertionSuccess();
}

// A null Data counts as length -1, so a null ByteString and an empty non-null one (-1 against 0)
// differ. Bytes are compared only when both lengths match and are positive.
inline Result BytesEqual(const ZibKx_ByteString& a, const ZibKx_ByteString& b, const std::string& where)
{
    const ZibKx_Int32 la = a.Data == nullptr ? -1 : a.Length;
    const ZibKx_Int32 lb = b.Data == nullptr ? -1 : b.Length;
    if (la != lb || (la > 0 && std::memcmp(a.Data, b.Data, la) != 0)) {
        return Differ(where, "ByteStrings differ (lengths " + std::to_string(la) + ", " + std::to_string(lb) + ")");
    }
    return ::testing::AssertionSuccess();
}

// The kind and namespace must match first. The identifier is then compared by kind, and a Guid is
// compared through its pointer, where two nulls count as equal. Any other kind, numeric included,
// falls to a comparison of the Numeric member.
inline Result NodeIdsEqual(const ZibKx_NodeId& a, const ZibKx_NodeId& b, const std::string& where)
{
    if (a.IdentifierType != b.IdentifierType || a.NamespaceIndex != b.NamespaceIndex) {
        return Differ(where, "NodeId kind or namespace differs");
    }
    switch (a.IdentifierType) {
    case ZibKx_IdentifierType_String: return StringsEqual(a.Identifier.String, b.Identifier.String, where);
    case ZibKx_IdentifierType_Opaque: return BytesEqual(a.Identifier.ByteString, b.Identifier.ByteString, where);
    case ZibKx_IdentifierType_Guid:
        if ((a.Identifier.Guid == nullptr) != (b.Identifier.Guid == nullptr) ||
            (a.Identifier.Guid != nullptr && std::memcmp(a.Identifier.Guid, b.Identifier.Guid, sizeof(ZibKx_Guid)))) {
            return Differ(where, "NodeId Guids differ");
        }
        return ::testing::AssertionSuccess();
    default:
        if (a.Identifier.Numeric != b.Identifier.Numeric) {
            return Differ(where, "numeric NodeIds differ");
        }
        return ::testing::AssertionSuccess();
    }
}

// Walks both inner chains in step. The loop moves down only after checking that neither pointer is
// null, and each depth beyond 0 adds ".Inner<depth>" to the path. If b's chain ends at depth 1
// while a's goes on, the message is "<where>.Inner1: one DiagnosticInfo is missing".
inline Result DiagnosticInfosEqual(const ZibKx_DiagnosticInfo* a, const ZibKx_DiagnosticInfo* b,
                                   const std::string& where)
{
    for (int depth = 0; a != nullptr || b != nullptr; ++depth, a = a->InnerDiagnosticInfo, b = b->InnerDiagnosticInfo) {
        const std::string here = where + (depth ? ".Inner" + std::to_string(depth) : "");
        if (a == nullptr || b == nullptr) {
            return Differ(here, "one DiagnosticInfo is missing");
        }
        if (a->SymbolicId != b->SymbolicId || a->NamespaceUri != b->NamespaceUri || a->Locale != b->Locale ||
            a->LocalizedText != b->LocalizedText || a->InnerStatusCode != b->InnerStatusCode) {
            return Differ(here, "DiagnosticInfo indexes or status differ");
        }
        Result r = StringsEqual(a->AdditionalInfo, b->AdditionalInfo, here + ".AdditionalInfo");
        if (!r) {
            return r;
        }
    }
    return ::testing::AssertionSuccess();
}

// Declared ahead because VariantsEqual and BuiltInsEqual call each other.
inline Result BuiltInsEqual(ZibKx_Byte type, const void* a, const void* b, const std::string& where);

// The type and array kind must match. A Datatype of 0 on both sides counts as equal with nothing
// more to check. Arrays are compared element by element, using the built-in type's size as the
// stride and "[i]" in the path. Scalars are compared only for String, Double, Int32 and Boolean;
// any other scalar reports a difference.
inline Result VariantsEqual(const ZibKx_Variant& a, const ZibKx_Variant& b, const std::string& where)
{
    if (a.Datatype != b.Datatype || a.ArrayType != b.ArrayType) {
        return Differ(where, "Variant type differs");
    }
    if (a.Datatype == 0) {
        return ::testing::AssertionSuccess();
    }
    if (a.ArrayType == ZibKx_VariantArrayType_Array) {
        if (a.Value.Array.Length != b.Value.Array.Length) {
            return Differ(where, "Variant array lengths differ");
        }
        const ZibKx_UInt32 size = ZibKx_BuiltInType_GetSize(a.Datatype);
        for (ZibKx_Int32 i = 0; i < a.Value.Array.Length; ++i) {
            Result r = BuiltInsEqual(a.Datatype, static_cast<const ZibKx_Byte*>(a.Value.Array.Value.Array) + i * size,
                                     static_cast<const ZibKx_Byte*>(b.Value.Array.Value.Array) + i * size,
                                     where + "[" + std::to_string(i) + "]");
            if (!r) {
                return r;
            }
        }
        return ::testing::AssertionSuccess();
    }
    switch (a.Datatype) {
    case ZibKx_BuiltInType_String: return StringsEqual(a.Value.String, b.Value.String, where);
    case ZibKx_BuiltInType_Double:
    case ZibKx_BuiltInType_Int32:
    // For these types the scalar sits at the start of the Value union, so its address is passed
    // and BuiltInsEqual's default case compares the stored bits.
    case ZibKx_BuiltInType_Boolean: return BuiltInsEqual(a.Datatype, &a.Value, &b.Value, where);
    default: return Differ(where, "no comparison for this Variant");
    }
}

// Declared ahead so that an ExtensionObject's encodeable body can be compared through its own
// field table.
inline Result ValuesEqualImpl(const ZibKx_TypeLayout* layout, const void* a, const void* b, const std::string& where);

// Dispatches on the built-in type code to the matching comparison. Each composite type is checked
// member by member in a fixed order, and the first difference found ends the comparison.
inline Result BuiltInsEqual(ZibKx_Byte type, const void* a, const void* b, const std::string& where)
{
    switch (type) {
    case ZibKx_BuiltInType_String:
        return StringsEqual(*static_cast<const ZibKx_String*>(a), *static_cast<const ZibKx_String*>(b), where);
    case ZibKx_BuiltInType_ByteString:
    case ZibKx_BuiltInType_XmlElement:
        return BytesEqual(*static_cast<const ZibKx_ByteString*>(a), *static_cast<const ZibKx_ByteString*>(b), where);
    case ZibKx_BuiltInType_NodeId:
        return NodeIdsEqual(*static_cast<const ZibKx_NodeId*>(a), *static_cast<const ZibKx_NodeId*>(b), where);
    // The ServerIndex is checked first, then the NodeId under the same path, and last the
    // NamespaceUri under "<path>.NamespaceUri".
    case ZibKx_BuiltInType_ExpandedNodeId: {
        auto* x = static_cast<const ZibKx_ExpandedNodeId*>(a);
        auto* y = static_cast<const ZibKx_ExpandedNodeId*>(b);
        if (x->ServerIndex != y->ServerIndex) {
            return Differ(where, "server indexes differ");
        }
        Result r = NodeIdsEqual(x->NodeId, y->NodeId, where);
        return r ? StringsEqual(x->NamespaceUri, y->NamespaceUri, where + ".NamespaceUri") : r;
    }
    case ZibKx_BuiltInType_QualifiedName: {
        auto* x = static_cast<const ZibKx_QualifiedName*>(a);
        auto* y = static_cast<const ZibKx_QualifiedName*>(b);
        if (x->NamespaceIndex != y->NamespaceIndex) {
            return Differ(where, "QualifiedName namespaces differ");
        }
        return StringsEqual(x->Name, y->Name, where);
    }
    case ZibKx_BuiltInType_LocalizedText: {
        auto* x = static_cast<const ZibKx_LocalizedText*>(a);
        auto* y = static_cast<const ZibKx_LocalizedText*>(b);
        Result r = StringsEqual(x->Locale, y->Locale, where + ".Locale");
        return r ? StringsEqual(x->Text, y->Text, where + ".Text") : r;
    }
    case ZibKx_BuiltInType_DiagnosticInfo:
        return DiagnosticInfosEqual(static_cast<const ZibKx_DiagnosticInfo*>(a),
                                    static_cast<const ZibKx_DiagnosticInfo*>(b), where);
    // The TypeId is compared as an ExpandedNodeId, then the encoding. Binary and Xml bodies are
    // compared as bytes, an encodeable body through the layout found by its TypeId, and any other
    // encoding counts as equal once the TypeId and encoding match.
    case ZibKx_BuiltInType_ExtensionObject: {
        auto* x = static_cast<const ZibKx_ExtensionObject*>(a);
        auto* y = static_cast<const ZibKx_ExtensionObject*>(b);
        Result r = BuiltInsEqual(ZibKx_BuiltInType_ExpandedNodeId, &x->TypeId, &y->TypeId, where + ".TypeId");
        if (!r) {
            return r;
        }
        if (x->Encoding != y->Encoding) {
            return Differ(where, "ExtensionObject encodings differ");
        }
        switch (x->Encoding) {
        case ZibKx_ExtensionObjectEncoding_Binary: return BytesEqual(x->Body.Binary, y->Body.Binary, where);
        case ZibKx_ExtensionObjectEncoding_Xml: return BytesEqual(x->Body.Xml, y->Body.Xml, where);
        case ZibKx_ExtensionObjectEncoding_EncodeableObject: {
            if (x->Body.Object.Type == nullptr || y->Body.Object.Type == nullptr ||
                x->Body.Object.Type->TypeId != y->Body.Object.Type->TypeId) {
                return Differ(where, "ExtensionObject body types differ");
            }
            // Both bodies have the same TypeId at this point, so one layout lookup serves both
            // values; a type with no table is reported rather than compared.
            const ZibKx_TypeLayout* body = ZibKx_TypeLayout_Find(x->Body.Object.Type->TypeId);
            if (body == nullptr) {
                return Differ(where, "ExtensionObject body of an unknown type");
            }
            return ValuesEqualImpl(body, x->Body.Object.Object, y->Body.Object.Object, where + ".Body");
        }
        default: return ::testing::AssertionSuccess();
        }
    }
    // The status code and picoseconds are compared by value and the two timestamps as 8 raw bytes
    // each; the Value is compared only after all of these match.
    case ZibKx_BuiltInType_DataValue: {
        auto* x = static_cast<const ZibKx_DataValue*>(a);
        auto* y = static_cast<const ZibKx_DataValue*>(b);
        if (x->StatusCode != y->StatusCode || std::memcmp(&x->SourceTimestamp, &y->SourceTimestamp, 8) ||
            std::memcmp(&x->ServerTimestamp, &y->ServerTimestamp, 8) || x->SourcePicoseconds != y->SourcePicoseconds ||
            x->ServerPicoseconds != y->ServerPicoseconds) {
            return Differ(where, "DataValue status, times or picoseconds differ");
        }
        return VariantsEqual(x->Value, y->Value, where + ".Value");
    }
    case ZibKx_BuiltInType_Variant:
        return VariantsEqual(*static_cast<const ZibKx_Variant*>(a), *static_cast<const ZibKx_Variant*>(b), where);
    default:
        // Numbers, Booleans, StatusCodes, DateTimes, Guids: the stored bits.
        if (std::memcmp(a, b, ZibKx_BuiltInType_GetSize(type)) != 0) {
            return Differ(where, "values differ");
        }
        return ::testing::AssertionSuccess();
    }
}

// Builds each field's path as "<where>.<Name>" and returns at the first difference. Array fields
// must have equal counts, and when the count is positive both arrays must be present or both
// absent. If either block is absent, the elements are skipped.
inline Result ValuesEqualImpl(const ZibKx_TypeLayout* layout, const void* a, const void* b, const std::string& where)
{
    for (ZibKx_Int32 i = 0; i < layout->NoOfFields; ++i) {
        const ZibKx_FieldDescriptor& field = layout->Fields[i];
        const std::string here = where + "." + field.Name;
        if (field.IsArray) {
            const ZibKx_Int32 count = CountOf(a, field);
            const void* arrayA = ArrayOf(a, field);
            const void* arrayB = ArrayOf(b, field);
            // An empty array may be held with or without a block.
            if (count != CountOf(b, field) || (count > 0 && (arrayA == nullptr) != (arrayB == nullptr))) {
                return Differ(here, "array counts differ");
            }
            // This point is reached only when the count is 0, or when the count is positive and
            // both pointers are null; there are no elements to compare then.
            if (arrayA == nullptr || arrayB == nullptr) {
                continue;
            }
            const ZibKx_UInt32 size = ElementSize(field);
            for (ZibKx_Int32 e = 0; e < count; ++e) {
                const void* x = static_cast<const ZibKx_Byte*>(arrayA) + e * size;
                const void* y = static_cast<const ZibKx_Byte*>(arrayB) + e * size;
                const std::string at = here + "[" + std::to_string(e) + "]";
                // Structure elements recurse through their own layout; enumerations compare as
                // Int32 bits, the same four bytes that ElementSize gives them.
                Result r = field.Kind == ZibKx_FieldKind_Structure    ? ValuesEqualImpl(field.Structure, x, y, at)
                           : field.Kind == ZibKx_FieldKind_Enumerated ? BuiltInsEqual(ZibKx_BuiltInType_Int32, x, y, at)
                                                                      : BuiltInsEqual(field.BuiltInType, x, y, at);
                if (!r) {
                    return r;
                }
            }
            continue;
        }
        // A non-array field is compared in place at its Offset, with the same three-way choice as
        // for array elements.
        const void* x = At(a, field.Offset);
        const void* y = At(b, field.Offset);
        Result r = field.Kind == ZibKx_FieldKind_Structure    ? ValuesEqualImpl(field.Structure, x, y, here)
                   : field.Kind == ZibKx_FieldKind_Enumerated ? BuiltInsEqual(ZibKx_BuiltInType_Int32, x, y, here)
                                                              : BuiltInsEqual(field.BuiltInType, x, y, here);
        if (!r) {
            return r;
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace filler_detail

// Field-by-field equality of two values of one type; on a difference the
// failure names the field's path, e.g. "ReadRequest.NodesToRead[1].IndexRange".
inline ::testing::AssertionResult ValuesEqual(const ZibKx_TypeLayout* layout, const void* a, const void* b)
{
    // The path starts at the type's TypeName, and the names of the fields and indexes are added to
    // it as the comparison goes deeper.
    return filler_detail::ValuesEqualImpl(layout, a, b, layout->Type->TypeName);
}

} // namespace kxtest
