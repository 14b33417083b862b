// Initialise, clear and test operations of the built-in stack types. Leaks
// of the clear operations are found by the sanitised build's leak checker.
#include <gtest/gtest.h>

#include <cstring>

#include "stack/support/failing_allocator.h"
#include "stack/support/platform_fixture.h"

extern "C" {
#include "zibkx_builtintypes.h"
#include "zibkx_encodeable.h"
}

// Calls kxtest::UsePlatform during static initialisation, before any test runs. The value is kept
// only so that the call happens.
static const bool kUsesPlatform = kxtest::UsePlatform();

namespace {

// Returns uninitialised heap memory for one T from ZibKx_Memory_Alloc. The caller initialises it,
// and in these tests the Clear of whatever holds the pointer frees it.
template <typename T>
T* HeapValue()
{
    return static_cast<T*>(ZibKx_Memory_Alloc(sizeof(T)));
}

// Leaves target owning a heap copy of text. Because ASSERT_EQ in a helper returns only from the
// helper, a failed copy lets the calling test go on.
void SetOwnedString(ZibKx_String* target, const char* text)
{
    target->Flags = 0;
    ZibKx_String_Initialize(target);
    ASSERT_EQ(ZibKx_String_CopyFromCString(target, text), ZibKx_Good);
}

// Makes a heap copy of text without its terminator. For "abc", Length is 3 and Data points to 3
// new bytes that the holder's Clear frees.
ZibKx_ByteString OwnedBytes(const char* text)
{
    ZibKx_ByteString bytes;
    bytes.Length = static_cast<ZibKx_Int32>(std::strlen(text));
    bytes.Data = static_cast<ZibKx_Byte*>(ZibKx_Memory_Alloc(static_cast<ZibKx_UInt32>(bytes.Length)));
    std::memcpy(bytes.Data, text, static_cast<size_t>(bytes.Length));
    return bytes;
}

// Checks every byte of a record, padding included, to show that Initialize or Clear left nothing
// behind.
bool AllZero(const void* value, size_t size)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(value);
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// A DataValue of uncertain status whose String holds `text` read-only (a
// text the value does not own).
ZibKx_StatusCode UncertainReadOnlyText(ZibKx_DataValue* value, const char* text)
{
    // Initialises the whole record first, so fields other than Value and StatusCode hold their
    // initial form when callers compare or zero-check it.
    ZibKx_DataValue_Initialize(value);
    value->Value.Datatype = ZibKx_BuiltInType_String;
    ZibKx_String_Initialize(&value->Value.Value.String);
    value->StatusCode = 0x40000000u;
    // The attach status is returned so that callers can assert on it.
    return ZibKx_String_AttachReadOnly(&value->Value.Value.String, text);
}

} // namespace

TEST(DiagnosticInfo, ClearLeavesIndexesZeroWhileInitializeSetsMinusOne)
{
    ZibKx_DiagnosticInfo info;
    // Filling with 0x5A shows that each checked field was written by Initialize and not left over
    // from the stack.
    std::memset(&info, 0x5A, sizeof(info));
    ZibKx_DiagnosticInfo_Initialize(&info);
    EXPECT_EQ(info.SymbolicId, -1);
    EXPECT_EQ(info.NamespaceUri, -1);
    EXPECT_EQ(info.Locale, -1);
    EXPECT_EQ(info.LocalizedText, -1);
    EXPECT_EQ(info.InnerStatusCode, 0u);
    EXPECT_EQ(info.InnerDiagnosticInfo, nullptr);

    // Clear zeroes the whole record, indexes included. So cleared indexes read 0, while
    // initialised ones read -1.
    ZibKx_DiagnosticInfo_Clear(&info);
    EXPECT_TRUE(AllZero(&info, sizeof(info)));
}

TEST(DiagnosticInfo, ClearFreesTheWholeInnerChain)
{
    ZibKx_DiagnosticInfo info;
    ZibKx_DiagnosticInfo_Initialize(&info);
    SetOwnedString(&info.AdditionalInfo, "outer");
    ZibKx_DiagnosticInfo* level = &info;
    // This builds three heap levels under the outer record, each owning a String. Clear has to
    // free every level and every string for the leak checker to stay quiet.
    for (int i = 0; i < 3; ++i) {
        level->InnerDiagnosticInfo = HeapValue<ZibKx_DiagnosticInfo>();
        ZibKx_DiagnosticInfo_Initialize(level->InnerDiagnosticInfo);
        level = level->InnerDiagnosticInfo;
        SetOwnedString(&level->AdditionalInfo, "inner");
    }
    ZibKx_DiagnosticInfo_Clear(&info);
    EXPECT_TRUE(AllZero(&info, sizeof(info)));
}

TEST(DiagnosticInfo, ClearOfAVeryLongChainDoesNotRecurse)
{
    ZibKx_DiagnosticInfo info;
    ZibKx_DiagnosticInfo_Initialize(&info);
    ZibKx_DiagnosticInfo* level = &info;
    // This chains 200000 levels. A Clear that used one stack frame per level would need that many
    // frames, so the test passes only if the chain is freed without exhausting the stack.
    for (int i = 0; i < 200000; ++i) {
        level->InnerDiagnosticInfo = HeapValue<ZibKx_DiagnosticInfo>();
        ZibKx_DiagnosticInfo_Initialize(level->InnerDiagnosticInfo);
        level = level->InnerDiagnosticInfo;
    }
    ZibKx_DiagnosticInfo_Clear(&info);
    EXPECT_EQ(info.InnerDiagnosticInfo, nullptr);
}

TEST(NodeId, IsNullByIdentifierType)
{
    // A static object is zero-initialised. The case checks that a present Guid pointer makes the
    // id non-null, whatever the Guid's bytes.
    static ZibKx_Guid zeroGuid; // all zero, but present
    // A numeric id is null only when both its namespace and its number are 0. A String id is null
    // when the string is null or empty, and a Guid id when its pointer is null. An opaque id is
    // null when its length is 0 or negative. An unknown identifier type counts as null even with a
    // number set.
    struct Case {
        const char* name;
        ZibKx_UInt16 type;
        ZibKx_UInt16 ns;
        ZibKx_UInt32 numeric;
        const char* text; // string identifier; nullptr = null String
        ZibKx_Guid* guid;
        ZibKx_Int32 opaqueLength;
        bool isNull;
    } cases[] = {
        {"numeric 0", 0, 0, 0, nullptr, nullptr, 0, true},
        {"numeric 5", 0, 0, 5, nullptr, nullptr, 0, false},
        {"namespace 1 numeric 0", 0, 1, 0, nullptr, nullptr, 0, false},
        {"null string", 1, 0, 0, nullptr, nullptr, 0, true},
        {"empty string", 1, 0, 0, "", nullptr, 0, true},
        {"string", 1, 0, 0, "x", nullptr, 0, false},
        {"all-zero guid", 2, 0, 0, nullptr, &zeroGuid, 0, false},
        {"null guid pointer", 2, 0, 0, nullptr, nullptr, 0, true},
        {"opaque length 0", 3, 0, 0, nullptr, nullptr, 0, true},
        {"opaque length -1", 3, 0, 0, nullptr, nullptr, -1, true},
        {"opaque length 2", 3, 0, 0, nullptr, nullptr, 2, false},
        {"unknown type", 9, 0, 7, nullptr, nullptr, 0, true},
    };
    for (const Case& c : cases) {
        ZibKx_NodeId id;
        ZibKx_NodeId_Initialize(&id);
        id.IdentifierType = c.type;
        id.NamespaceIndex = c.ns;
        // Only the identifier kind named by the case is filled in. The default branch covers type
        // 0 and the unknown type 9.
        switch (c.type) {
        case 1:
            id.Identifier.String.Flags = 0;
            ZibKx_String_Initialize(&id.Identifier.String);
            if (c.text != nullptr) {
                ZibKx_String_AttachReadOnly(&id.Identifier.String, c.text);
            }
            break;
        case 2: id.Identifier.Guid = c.guid; break;
        case 3: id.Identifier.ByteString.Length = c.opaqueLength; break;
        default: id.Identifier.Numeric = c.numeric; break;
        }
        EXPECT_EQ(ZibKx_NodeId_IsNull(&id) != 0, c.isNull) << c.name;
    }
    // A null pointer counts as a null id.
    EXPECT_TRUE(ZibKx_NodeId_IsNull(nullptr));
}

TEST(NodeId, ClearFreesEachIdentifierKindAndLeavesNumericZero)
{
    // One id for each identifier kind that owns heap memory, each with namespace 4 so the reset of
    // the namespace can be seen.
    ZibKx_NodeId ids[3];
    for (ZibKx_NodeId& id : ids) {
        ZibKx_NodeId_Initialize(&id);
        id.NamespaceIndex = 4;
    }
    ids[0].IdentifierType = ZibKx_IdentifierType_String;
    SetOwnedString(&ids[0].Identifier.String, "name");
    ids[1].IdentifierType = ZibKx_IdentifierType_Guid;
    ids[1].Identifier.Guid = HeapValue<ZibKx_Guid>();
    ids[2].IdentifierType = ZibKx_IdentifierType_Opaque;
    ids[2].Identifier.ByteString = OwnedBytes("opaque");

    // Each Clear frees its kind's memory and leaves numeric 0 in namespace 0, which the IsNull
    // cases above treat as null.
    for (ZibKx_NodeId& id : ids) {
        ZibKx_NodeId_Clear(&id);
        EXPECT_EQ(id.IdentifierType, ZibKx_IdentifierType_Numeric);
        EXPECT_EQ(id.NamespaceIndex, 0);
        EXPECT_EQ(id.Identifier.Numeric, 0u);
    }
}

TEST(ExpandedNodeId, InitializeIsAllZeroAndIsNullLooksAtUriThenNodeId)
{
    ZibKx_ExpandedNodeId id;
    // Filling with 0x77 shows that Initialize writes every byte.
    std::memset(&id, 0x77, sizeof(id));
    ZibKx_ExpandedNodeId_Initialize(&id);
    EXPECT_TRUE(AllZero(&id, sizeof(id)));
    EXPECT_TRUE(ZibKx_ExpandedNodeId_IsNull(&id));

    id.ServerIndex = 3; // not considered
    EXPECT_TRUE(ZibKx_ExpandedNodeId_IsNull(&id));

    // A NamespaceUri alone makes the id non-null even though its NodeId is null.
    SetOwnedString(&id.NamespaceUri, "urn:x");
    EXPECT_FALSE(ZibKx_ExpandedNodeId_IsNull(&id));

    ZibKx_ExpandedNodeId_Clear(&id);
    EXPECT_TRUE(AllZero(&id, sizeof(id)));
    // Once the uri is cleared, IsNull looks at the NodeId, and numeric 1 in namespace 0 is not
    // null.
    id.NodeId.Identifier.Numeric = 1;
    EXPECT_FALSE(ZibKx_ExpandedNodeId_IsNull(&id));
    EXPECT_TRUE(ZibKx_ExpandedNodeId_IsNull(nullptr));
}

TEST(ByteString, InitializeAndClearLeaveTheNullForm)
{
    ZibKx_ByteString bytes = OwnedBytes("abc");
    ZibKx_ByteString_Clear(&bytes);
    // Clear frees the heap bytes and leaves the null form, Length -1 with Data null.
    EXPECT_EQ(bytes.Length, -1);
    EXPECT_EQ(bytes.Data, nullptr);
    ZibKx_ByteString_Clear(&bytes); // clearing twice is harmless
    ZibKx_ByteString_Clear(nullptr);
}

TEST(ByteString, CopyKeepsNullEmptyAndBytesApartAndOwnsItsBuffer)
{
    ZibKx_Byte abc[] = {'a', 'b', 'c'};
    ZibKx_Byte empty[1] = {0};
    const ZibKx_ByteString withBytes = {3, abc};
    const ZibKx_ByteString emptyWithBuffer = {0, empty};
    const ZibKx_ByteString nullForm = {-1, nullptr};
    const ZibKx_ByteString lengthWithoutData = {3, nullptr};
    const ZibKx_ByteString belowMinusOne = {-7, abc};
    // Copy normalises its source. Any negative length, or a length with no Data, becomes the null
    // form -1/null, and so does a null source pointer. Length 0 with a buffer stays empty but gets
    // a buffer of its own.
    struct Case {
        const char* name;
        const ZibKx_ByteString* source;
        ZibKx_Int32 expectedLength;
    } cases[] = {
        {"bytes", &withBytes, 3},
        {"empty stays empty", &emptyWithBuffer, 0},
        {"null stays null", &nullForm, -1},
        {"no data is null", &lengthWithoutData, -1},
        {"any negative length is null", &belowMinusOne, -1},
        {"null pointer is null", nullptr, -1},
    };
    for (const Case& c : cases) {
        // Garbage in the target: it is overwritten, never freed.
        ZibKx_ByteString copy = {99, reinterpret_cast<ZibKx_Byte*>(0x1)};
        ASSERT_EQ(ZibKx_ByteString_Copy(c.source, &copy), ZibKx_Good) << c.name;
        EXPECT_EQ(copy.Length, c.expectedLength) << c.name;
        // Data is null exactly when the copy is in the null form, so an empty copy still carries a
        // non-null buffer.
        EXPECT_EQ(copy.Data == nullptr, c.expectedLength < 0) << c.name;
        if (c.expectedLength >= 0) {
            // Any non-null copy points at new memory, so it is cleared separately from the source
            // below.
            EXPECT_NE(copy.Data, c.source->Data) << c.name;
            EXPECT_EQ(std::memcmp(copy.Data, c.source->Data, static_cast<size_t>(copy.Length)), 0) << c.name;
            EXPECT_EQ(ZibKx_ByteString_Compare(&copy, c.source), 0) << c.name;
        }
        ZibKx_ByteString_Clear(&copy);
    }
    // A null target is refused.
    EXPECT_EQ(ZibKx_ByteString_Copy(&withBytes, nullptr), ZibKx_BadInvalidArgument);
}

TEST(ByteString, FailedCopyLeavesTheTargetNull)
{
    ZibKx_Byte abc[] = {'a', 'b', 'c'};
    const ZibKx_ByteString source = {3, abc};
    ZibKx_ByteString copy;
    // Whenever an allocation fails, copy must be left in the null form. copy is cleared on every
    // path, which also frees the bytes of the successful run.
    kxtest::ExpectEachAllocationFailure([&] {
        ZibKx_StatusCode status = ZibKx_ByteString_Copy(&source, &copy);
        if (ZibKx_IsBad(status)) {
            EXPECT_EQ(copy.Length, -1);
            EXPECT_EQ(copy.Data, nullptr);
        }
        ZibKx_ByteString_Clear(&copy);
        return status;
    });
}

TEST(ByteString, CompareOrdersByBytesAndHoldsNullAndEmptyEqual)
{
    // Every case takes slices of this one array: abc is bytes 0-2, abd is bytes 3-5, ab is bytes
    // 3-4, and high and low are 0x80 and 0x01.
    ZibKx_Byte bytes[] = {'a', 'b', 'c', 'a', 'b', 'd', 0x80, 0x01};
    const ZibKx_ByteString abc = {3, bytes};
    const ZibKx_ByteString abcAgain = {3, bytes + 0};
    const ZibKx_ByteString ab = {2, bytes + 3};
    const ZibKx_ByteString abd = {3, bytes + 3};
    const ZibKx_ByteString high = {1, bytes + 6};
    const ZibKx_ByteString low = {1, bytes + 7};
    const ZibKx_ByteString empty = {0, bytes};
    const ZibKx_ByteString nullForm = {-1, nullptr};
    const ZibKx_ByteString lengthWithoutData = {3, nullptr};
    // The results here are -1, 0 or 1. Bytes compare as unsigned, so 0x80 sorts after 0x01, and a
    // shorter prefix sorts first. A null pointer, the -1 form, a length without data and length 0
    // all compare equal and sort before any bytes.
    struct Case {
        const char* name;
        const ZibKx_ByteString* a;
        const ZibKx_ByteString* b;
        ZibKx_Int32 expected;
    } cases[] = {
        {"same bytes elsewhere", &abc, &abcAgain, 0},
        {"by content", &abc, &abd, -1},
        {"by content, other way", &abd, &abc, 1},
        {"a prefix comes first", &ab, &abd, -1},
        {"the longer comes after", &abd, &ab, 1},
        {"bytes are unsigned", &high, &low, 1},
        {"empty equals null", &empty, &nullForm, 0},
        {"null pointer equals empty", nullptr, &empty, 0},
        {"length without data is null", &lengthWithoutData, nullptr, 0},
        {"null before bytes", &nullForm, &abc, -1},
        {"bytes after null pointer", &abc, nullptr, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZibKx_ByteString_Compare(c.a, c.b), c.expected) << c.name;
    }
}

namespace {

// Counts the calls to BodyClear, so a test can see that an ExtensionObject's Clear ran the type's
// own clear function.
int g_bodyClears = 0;

struct Body {
    ZibKx_String Text;
};

// The initialise function given to g_bodyType. It clears Flags and then initialises the String.
void BodyInitialize(void* value)
{
    static_cast<Body*>(value)->Text.Flags = 0;
    ZibKx_String_Initialize(&static_cast<Body*>(value)->Text);
}

// The clear function given to g_bodyType. It counts the call and frees the body's String, but not
// the body block itself.
void BodyClear(void* value)
{
    ++g_bodyClears;
    ZibKx_String_Clear(&static_cast<Body*>(value)->Text);
}

// Describes Body as an encodeable type. The tests rely on its size and its two functions, and its
// last three entries are null.
ZibKx_EncodeableType g_bodyType = {
    "TestBody", 1, 2, 3, nullptr, sizeof(Body), BodyInitialize, BodyClear, nullptr, nullptr, nullptr,
};

// Builds a heap ExtensionObject whose TypeId owns a namespace uri and whose encodeable body is a
// separate heap block with an owned String. Everything in it is heap memory, so the leak checker
// sees anything a later Clear leaves behind.
ZibKx_ExtensionObject* EncodeableExtensionObject()
{
    ZibKx_ExtensionObject* object = HeapValue<ZibKx_ExtensionObject>();
    ZibKx_ExtensionObject_Initialize(object);
    object->TypeId.NodeId.Identifier.Numeric = 2;
    SetOwnedString(&object->TypeId.NamespaceUri, "urn:types");
    object->Encoding = ZibKx_ExtensionObjectEncoding_EncodeableObject;
    Body* body = static_cast<Body*>(ZibKx_Memory_Alloc(sizeof(Body)));
    BodyInitialize(body);
    SetOwnedString(&body->Text, "body text");
    object->Body.Object.Object = body;
    object->Body.Object.Type = &g_bodyType;
    object->BodySize = 12;
    return object;
}

} // namespace

TEST(ExtensionObject, InitializeZeroesTheWholeObject)
{
    ZibKx_ExtensionObject object;
    // Filling with 0x33 shows that Initialize zeroes every byte.
    std::memset(&object, 0x33, sizeof(object));
    ZibKx_ExtensionObject_Initialize(&object);
    EXPECT_TRUE(AllZero(&object, sizeof(object)));
}

TEST(ExtensionObject, ClearDeletesEncodeableBodyWithItsType)
{
    // The counter is shared with the Variant test, which also builds one of these objects, so it
    // is reset here.
    g_bodyClears = 0;
    ZibKx_ExtensionObject* object = EncodeableExtensionObject();
    ZibKx_ExtensionObject_Clear(object);
    EXPECT_EQ(g_bodyClears, 1);
    // After Clear the object is zeroed but still allocated. Delete then frees it and sets the
    // caller's pointer to null.
    EXPECT_TRUE(AllZero(object, sizeof(*object)));

    ZibKx_ExtensionObject_Delete(&object);
    EXPECT_EQ(object, nullptr);
    ZibKx_ExtensionObject_Delete(&object); // null pointer: nothing
    ZibKx_ExtensionObject_Delete(nullptr);
}

TEST(ExtensionObject, ClearFreesBinaryAndXmlBodies)
{
    for (ZibKx_Int32 encoding : {ZibKx_ExtensionObjectEncoding_Binary, ZibKx_ExtensionObjectEncoding_Xml}) {
        ZibKx_ExtensionObject object;
        ZibKx_ExtensionObject_Initialize(&object);
        object.Encoding = encoding;
        // Both encodings keep their bytes in Body.Binary. Clear frees them in either case and
        // zeroes the object.
        object.Body.Binary = OwnedBytes("<a/>");
        ZibKx_ExtensionObject_Clear(&object);
        EXPECT_TRUE(AllZero(&object, sizeof(object))) << encoding;
    }
}

TEST(Variant, MatrixElementCountIsTheProductOfTheDimensions)
{
    // The count multiplies the dimensions in use. Both dimensions give 2 × 3 = 6, and
    // NoOfDimensions 1 uses only the first, giving 2. A 0 dimension, no dimensions or a null array
    // each give 0.
    ZibKx_Int32 dims23[] = {2, 3};
    ZibKx_Int32 dims40[] = {4, 0};
    struct Case {
        ZibKx_Int32 noOfDimensions;
        ZibKx_Int32* dimensions;
        ZibKx_Int32 expected;
    } cases[] = {
        // clang-format off
        { 2, dims23, 6 },
        { 1, dims23, 2 },
        { 2, dims40, 0 },
        { 0, dims23, 0 },
        { 2, nullptr, 0 },
        // clang-format on
    };
    for (const Case& c : cases) {
        ZibKx_VariantMatrixValue matrix{};
        matrix.NoOfDimensions = c.noOfDimensions;
        matrix.Dimensions = c.dimensions;
        EXPECT_EQ(ZibKx_Variant_GetMatrixElementCount(&matrix), c.expected);
    }
}

TEST(Variant, ClearOfAStringMatrixFreesSixElementsAndTheDimensions)
{
    ZibKx_Variant variant;
    ZibKx_Variant_Initialize(&variant);
    variant.Datatype = ZibKx_BuiltInType_String;
    variant.ArrayType = ZibKx_VariantArrayType_Matrix;
    variant.Value.Matrix.NoOfDimensions = 2;
    // The matrix owns a heap dimension array and a heap block of 2 × 3 = 6 owned Strings. Clear
    // has to free the six strings, the block and the dimensions, and zero the variant.
    variant.Value.Matrix.Dimensions = static_cast<ZibKx_Int32*>(ZibKx_Memory_Alloc(2 * sizeof(ZibKx_Int32)));
    variant.Value.Matrix.Dimensions[0] = 2;
    variant.Value.Matrix.Dimensions[1] = 3;
    variant.Value.Matrix.Value.StringArray = static_cast<ZibKx_String*>(ZibKx_Memory_Alloc(6 * sizeof(ZibKx_String)));
    for (int i = 0; i < 6; ++i) {
        SetOwnedString(&variant.Value.Matrix.Value.StringArray[i], "element");
    }
    ZibKx_Variant_Clear(&variant);
    EXPECT_TRUE(AllZero(&variant, sizeof(variant)));
}

TEST(Variant, ClearFreesEveryHeapScalar)
{
    // One variant for each kind that holds heap memory. Each scalar below except the ByteString
    // points to its own allocated value with owned strings; the ByteString's bytes are referenced
    // from the variant directly.
    ZibKx_Variant variants[8];
    for (ZibKx_Variant& v : variants) {
        ZibKx_Variant_Initialize(&v);
    }
    variants[0].Datatype = ZibKx_BuiltInType_Guid;
    variants[0].Value.Guid = HeapValue<ZibKx_Guid>();

    variants[1].Datatype = ZibKx_BuiltInType_NodeId;
    variants[1].Value.NodeId = HeapValue<ZibKx_NodeId>();
    ZibKx_NodeId_Initialize(variants[1].Value.NodeId);
    variants[1].Value.NodeId->IdentifierType = ZibKx_IdentifierType_String;
    SetOwnedString(&variants[1].Value.NodeId->Identifier.String, "id");

    variants[2].Datatype = ZibKx_BuiltInType_ExpandedNodeId;
    variants[2].Value.ExpandedNodeId = HeapValue<ZibKx_ExpandedNodeId>();
    ZibKx_ExpandedNodeId_Initialize(variants[2].Value.ExpandedNodeId);
    SetOwnedString(&variants[2].Value.ExpandedNodeId->NamespaceUri, "urn:e");

    variants[3].Datatype = ZibKx_BuiltInType_QualifiedName;
    variants[3].Value.QualifiedName = HeapValue<ZibKx_QualifiedName>();
    ZibKx_QualifiedName_Initialize(variants[3].Value.QualifiedName);
    SetOwnedString(&variants[3].Value.QualifiedName->Name, "q");

    variants[4].Datatype = ZibKx_BuiltInType_LocalizedText;
    variants[4].Value.LocalizedText = HeapValue<ZibKx_LocalizedText>();
    ZibKx_LocalizedText_Initialize(variants[4].Value.LocalizedText);
    SetOwnedString(&variants[4].Value.LocalizedText->Locale, "en");
    SetOwnedString(&variants[4].Value.LocalizedText->Text, "text");

    variants[5].Datatype = ZibKx_BuiltInType_ExtensionObject;
    variants[5].Value.ExtensionObject = EncodeableExtensionObject();

    // A DataValue holding an array of Variants holding a String.
    variants[6].Datatype = ZibKx_BuiltInType_DataValue;
    variants[6].Value.DataValue = HeapValue<ZibKx_DataValue>();
    ZibKx_DataValue_Initialize(variants[6].Value.DataValue);
    // The nested value is an array of two Variants, so Clear has to go through the DataValue into
    // each element's String.
    ZibKx_Variant& inner = variants[6].Value.DataValue->Value;
    inner.Datatype = ZibKx_BuiltInType_Variant;
    inner.ArrayType = ZibKx_VariantArrayType_Array;
    inner.Value.Array.Length = 2;
    inner.Value.Array.Value.VariantArray = static_cast<ZibKx_Variant*>(ZibKx_Memory_Alloc(2 * sizeof(ZibKx_Variant)));
    for (int i = 0; i < 2; ++i) {
        ZibKx_Variant& element = inner.Value.Array.Value.VariantArray[i];
        ZibKx_Variant_Initialize(&element);
        element.Datatype = ZibKx_BuiltInType_String;
        SetOwnedString(&element.Value.String, "nested");
    }

    variants[7].Datatype = ZibKx_BuiltInType_ByteString;
    variants[7].Value.ByteString = OwnedBytes("bytes");

    // Every variant owns memory before Clear, and Clear resets both Datatype and ArrayType to 0.
    for (ZibKx_Variant& v : variants) {
        EXPECT_TRUE(ZibKx_Variant_OwnsMemory(&v));
        ZibKx_Variant_Clear(&v);
        EXPECT_EQ(v.Datatype, 0);
        EXPECT_EQ(v.ArrayType, 0);
    }
}

TEST(Variant, OwnsMemoryTellsWhatItsClearWouldFree)
{
    // Builds an initialised variant of the given type and array kind; each case then fills in its
    // value.
    auto make = [](ZibKx_Byte type, ZibKx_Byte arrayType) {
        ZibKx_Variant v;
        ZibKx_Variant_Initialize(&v);
        v.Datatype = type;
        v.ArrayType = arrayType;
        return v;
    };
    ZibKx_Variant number = make(ZibKx_BuiltInType_Double, ZibKx_VariantArrayType_Scalar);
    number.Value.Double = 2.5;
    ZibKx_Variant owned = make(ZibKx_BuiltInType_String, ZibKx_VariantArrayType_Scalar);
    SetOwnedString(&owned.Value.String, "its own");
    ZibKx_Variant readOnly = make(ZibKx_BuiltInType_String, ZibKx_VariantArrayType_Scalar);
    ZibKx_String_Initialize(&readOnly.Value.String);
    ASSERT_EQ(ZibKx_String_AttachReadOnly(&readOnly.Value.String, "kept elsewhere"), ZibKx_Good);
    ZibKx_Variant nullString = make(ZibKx_BuiltInType_String, ZibKx_VariantArrayType_Scalar);
    ZibKx_String_Initialize(&nullString.Value.String);
    ZibKx_Variant bytes = make(ZibKx_BuiltInType_ByteString, ZibKx_VariantArrayType_Scalar);
    bytes.Value.ByteString = OwnedBytes("b");
    ZibKx_Variant nullBytes = make(ZibKx_BuiltInType_ByteString, ZibKx_VariantArrayType_Scalar);
    ZibKx_ByteString_Initialize(&nullBytes.Value.ByteString);
    ZibKx_Variant guid = make(ZibKx_BuiltInType_Guid, ZibKx_VariantArrayType_Scalar);
    guid.Value.Guid = HeapValue<ZibKx_Guid>();
    ZibKx_Variant array = make(ZibKx_BuiltInType_Int32, ZibKx_VariantArrayType_Array);
    array.Value.Array.Length = 2;
    array.Value.Array.Value.Int32Array = static_cast<ZibKx_Int32*>(ZibKx_Memory_Alloc(2 * sizeof(ZibKx_Int32)));
    ZibKx_Variant emptyArray = make(ZibKx_BuiltInType_Int32, ZibKx_VariantArrayType_Array);
    // OwnsMemory is true only where Clear would free something: an owned String, ByteString bytes,
    // a Guid pointer or an array block. A number, a read-only or null String, a null ByteString
    // and an array with no elements own nothing.
    struct Case {
        const char* name;
        ZibKx_Variant* value;
        bool owns;
    } cases[] = {
        {"number", &number, false},
        {"owned String", &owned, true},
        {"read-only String", &readOnly, false},
        {"null String", &nullString, false},
        {"ByteString", &bytes, true},
        {"null ByteString", &nullBytes, false},
        {"Guid", &guid, true},
        {"array", &array, true},
        {"array without elements", &emptyArray, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZibKx_Variant_OwnsMemory(c.value), c.owns) << c.name;
        ZibKx_Variant_Clear(c.value);
        // After Clear, no case owns anything.
        EXPECT_FALSE(ZibKx_Variant_OwnsMemory(c.value)) << c.name << ", cleared";
    }
    EXPECT_FALSE(ZibKx_Variant_OwnsMemory(nullptr));
}

TEST(Variant, TakeMovesWhatTheValueOwnsAndCopiesTheTextItDoesNot)
{
    // An owned text and an array move as they are; a text the value does not
    // own is copied, so that the value taken owns everything. The source is
    // left empty.
    ZibKx_Variant owned, readOnly, array, taken;
    for (ZibKx_Variant* v : {&owned, &readOnly, &array}) {
        ZibKx_Variant_Initialize(v);
    }
    owned.Datatype = ZibKx_BuiltInType_String;
    SetOwnedString(&owned.Value.String, "its own");
    // Saved to show that Take hands over this same text block instead of copying it.
    const ZibKx_CharA* ownedText = owned.Value.String.Data;
    // A writable array, so the test can change it after the Take and show that the taken text is a
    // separate copy.
    char kept[] = "kept elsewhere";
    readOnly.Datatype = ZibKx_BuiltInType_String;
    ZibKx_String_Initialize(&readOnly.Value.String);
    ASSERT_EQ(ZibKx_String_AttachReadOnly(&readOnly.Value.String, kept), ZibKx_Good);
    array.Datatype = ZibKx_BuiltInType_Double;
    array.ArrayType = ZibKx_VariantArrayType_Array;
    array.Value.Array.Length = 1;
    array.Value.Array.Value.DoubleArray = static_cast<ZibKx_Double*>(ZibKx_Memory_Alloc(sizeof(ZibKx_Double)));
    array.Value.Array.Value.DoubleArray[0] = 7.5;
    // Saved to show that the array's element block moves as it is.
    const void* elements = array.Value.Array.Value.Array;

    ASSERT_EQ(ZibKx_Variant_Take(&taken, &owned), ZibKx_Good);
    EXPECT_EQ(taken.Value.String.Data, ownedText);
    EXPECT_TRUE(AllZero(&owned, sizeof(owned)));
    ZibKx_Variant_Clear(&taken);

    ASSERT_EQ(ZibKx_Variant_Take(&taken, &readOnly), ZibKx_Good);
    // Changing the source text after the Take leaves the taken copy unchanged.
    kept[0] = 'K';
    EXPECT_STREQ(ZibKx_String_GetRawString(&taken.Value.String), "kept elsewhere");
    EXPECT_TRUE(ZibKx_Variant_OwnsMemory(&taken));
    EXPECT_TRUE(AllZero(&readOnly, sizeof(readOnly)));
    ZibKx_Variant_Clear(&taken);

    ASSERT_EQ(ZibKx_Variant_Take(&taken, &array), ZibKx_Good);
    EXPECT_EQ(taken.Value.Array.Value.Array, elements);
    EXPECT_EQ(taken.Value.Array.Value.DoubleArray[0], 7.5);
    ZibKx_Variant_Clear(&taken);

    // A DataValue carries its other fields along.
    ZibKx_DataValue source, target;
    ASSERT_EQ(UncertainReadOnlyText(&source, "stamped"), ZibKx_Good);
    source.SourceTimestamp = {1, 2};
    source.ServerTimestamp = {3, 4};
    source.SourcePicoseconds = 5;
    source.ServerPicoseconds = 6;
    // DataValue_Take moves the Variant the same way and copies the status code, both timestamps
    // and both picosecond fields. The source ends all zero.
    ASSERT_EQ(ZibKx_DataValue_Take(&target, &source), ZibKx_Good);
    EXPECT_TRUE(AllZero(&source, sizeof(source)));
    EXPECT_STREQ(ZibKx_String_GetRawString(&target.Value.Value.String), "stamped");
    EXPECT_EQ(target.StatusCode, 0x40000000u);
    EXPECT_EQ(target.SourceTimestamp.High, 2u);
    EXPECT_EQ(target.ServerTimestamp.Low, 3u);
    EXPECT_EQ(target.SourcePicoseconds, 5);
    EXPECT_EQ(target.ServerPicoseconds, 6);
    ZibKx_DataValue_Clear(&target);

    EXPECT_EQ(ZibKx_Variant_Take(nullptr, &owned), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_Variant_Take(&taken, nullptr), ZibKx_BadInvalidArgument);
    // The same record as both source and target is refused.
    EXPECT_EQ(ZibKx_DataValue_Take(&target, &target), ZibKx_BadInvalidArgument);
}

TEST(Variant, TakeThatFindsNoMemoryForTheTextChangesNothing)
{
    ZibKx_DataValue source, target;
    ASSERT_EQ(UncertainReadOnlyText(&source, "not its own"), ZibKx_Good);
    // A byte snapshot of the source for comparison after the failed Take. It shares the source's
    // pointers, so it is never cleared itself.
    const ZibKx_DataValue before = source;
    // Filled with 0xAB to show that the failed Take overwrites the target with zeros without
    // reading or freeing what was there.
    memset(&target, 0xAB, sizeof(target));
    {
        kxtest::FailingAllocator fail(1);
        // The read-only text has to be copied, which needs memory. With that allocation failing,
        // Take returns BadOutOfMemory and leaves the source byte for byte as before.
        EXPECT_EQ(ZibKx_DataValue_Take(&target, &source), ZibKx_BadOutOfMemory);
    }
    EXPECT_EQ(memcmp(&source, &before, sizeof(source)), 0);
    EXPECT_TRUE(AllZero(&target, sizeof(target)));
    // Once allocation works, the same source is taken normally and cleared through the target.
    ASSERT_EQ(ZibKx_DataValue_Take(&target, &source), ZibKx_Good);
    ZibKx_DataValue_Clear(&target);
}

TEST(Variant, ClearArrayOfInlineElementsFreesOnlyTheBlock)
{
    ZibKx_Variant variant;
    ZibKx_Variant_Initialize(&variant);
    variant.Datatype = ZibKx_BuiltInType_Guid; // Guids are inline in arrays
    variant.ArrayType = ZibKx_VariantArrayType_Array;
    variant.Value.Array.Length = 3;
    // In an array, Guids sit inline in one block, unlike a scalar Guid, which is a pointer. Clear
    // frees the single block of 3 Guids and zeroes the variant.
    variant.Value.Array.Value.GuidArray = static_cast<ZibKx_Guid*>(ZibKx_Memory_Alloc(3 * sizeof(ZibKx_Guid)));
    ZibKx_Variant_Clear(&variant);
    EXPECT_TRUE(AllZero(&variant, sizeof(variant)));
}

TEST(Guid, FromStringNeedsTheBracedFormWithAllElevenFields)
{
    // Only the braced 38-character form is accepted. Text without braces, a last group two digits
    // short, non-hex digits and an empty text are all refused.
    struct Case {
        const char* text;
        ZibKx_StatusCode status;
    } cases[] = {
        {"{00000000-0000-0000-0000-000000000000}", ZibKx_Good},
        {"00000000-0000-0000-0000-000000000000", ZibKx_BadInvalidArgument},
        {"{00000000-0000-0000-0000-0000000000}", ZibKx_BadInvalidArgument},
        {"{zz000000-0000-0000-0000-000000000000}", ZibKx_BadInvalidArgument},
        {"", ZibKx_BadInvalidArgument},
    };
    for (const Case& c : cases) {
        ZibKx_Guid guid;
        EXPECT_EQ(ZibKx_Guid_FromString(c.text, &guid), c.status) << c.text;
    }
    ZibKx_Guid guid;
    // A null text and a null output are each refused.
    EXPECT_EQ(ZibKx_Guid_FromString(nullptr, &guid), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_Guid_FromString("{00000000-0000-0000-0000-000000000000}", nullptr), ZibKx_BadInvalidArgument);
}

TEST(Guid, FromStringFillsEveryFieldWithoutSpillingIntoNeighbours)
{
    ZibKx_Guid guid;
    // Data1 comes from the 8 digits of the first group, and Data2 and Data3 from the next two
    // 4-digit groups. The 8 Data4 bytes come from the last 4 + 12 digits, two digits each, making
    // eleven fields. Lower-case digits read the same as upper-case.
    ASSERT_EQ(ZibKx_Guid_FromString("{89ABCDEF-0123-4567-89ab-cdef01234567}", &guid), ZibKx_Good);
    EXPECT_EQ(guid.Data1, 0x89ABCDEFu);
    EXPECT_EQ(guid.Data2, 0x0123);
    EXPECT_EQ(guid.Data3, 0x4567);
    const ZibKx_Byte data4[8] = {0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67};
    // Each Data4 byte is checked exactly, so no field runs into the next.
    EXPECT_EQ(std::memcmp(guid.Data4, data4, 8), 0);
}

TEST(Guid, FromStringKeepsTheFieldsReadBeforeAFailure)
{
    ZibKx_Guid guid;
    std::memset(&guid, 0, sizeof(guid));
    // Parsing stops at the first bad group. Data1 is already stored and later fields keep the
    // memset zeros, so after a failure the output can hold partial fields.
    EXPECT_EQ(ZibKx_Guid_FromString("{12345678-zzzz-0000-0000-000000000000}", &guid), ZibKx_BadInvalidArgument);
    EXPECT_EQ(guid.Data1, 0x12345678u);
    EXPECT_EQ(guid.Data2, 0);
    EXPECT_EQ(guid.Data3, 0);
}

TEST(Guid, IsEqualAndCopy)
{
    ZibKx_Guid a;
    ZibKx_Guid b;
    ASSERT_EQ(ZibKx_Guid_FromString("{00000001-0002-0003-0405-060708090a0b}", &a), ZibKx_Good);
    std::memset(&b, 0, sizeof(b));
    EXPECT_FALSE(ZibKx_Guid_IsEqual(&a, &b));
    EXPECT_TRUE(ZibKx_Guid_IsEqual(&a, &a));
    // Two null pointers count as equal, while a null pointer and a Guid do not.
    EXPECT_TRUE(ZibKx_Guid_IsEqual(nullptr, nullptr));
    EXPECT_FALSE(ZibKx_Guid_IsEqual(&a, nullptr));
    EXPECT_FALSE(ZibKx_Guid_IsEqual(nullptr, &a));

    ZibKx_Guid_Copy(&b, &a);
    EXPECT_TRUE(ZibKx_Guid_IsEqual(&a, &b));
    // Copy with a null source or a null target changes nothing, so b still equals a.
    ZibKx_Guid_Copy(&b, nullptr); // nothing happens
    ZibKx_Guid_Copy(nullptr, &a);
    EXPECT_TRUE(ZibKx_Guid_IsEqual(&a, &b));
}

TEST(BuiltInTypes, NullPointersAreIgnoredByInitializeAndClear)
{
    ZibKx_ByteString_Initialize(nullptr);
    ZibKx_NodeId_Initialize(nullptr);
    ZibKx_NodeId_Clear(nullptr);
    ZibKx_ExpandedNodeId_Initialize(nullptr);
    ZibKx_ExpandedNodeId_Clear(nullptr);
    ZibKx_QualifiedName_Initialize(nullptr);
    ZibKx_QualifiedName_Clear(nullptr);
    ZibKx_LocalizedText_Initialize(nullptr);
    ZibKx_LocalizedText_Clear(nullptr);
    ZibKx_DiagnosticInfo_Initialize(nullptr);
    ZibKx_DiagnosticInfo_Clear(nullptr);
    ZibKx_DataValue_Initialize(nullptr);
    ZibKx_DataValue_Clear(nullptr);
    ZibKx_ExtensionObject_Initialize(nullptr);
    ZibKx_ExtensionObject_Clear(nullptr);
    ZibKx_Variant_Initialize(nullptr);
    ZibKx_Variant_Clear(nullptr);
    // Reaching SUCCEED shows that every Initialize and Clear above returned normally when given a
    // null pointer.
    SUCCEED();
}
