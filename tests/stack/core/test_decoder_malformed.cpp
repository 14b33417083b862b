// The binary decoder against malformed and hostile input: every failure has
// its status, leaves the value empty and leaks nothing (the suite runs under
// the leak checker); the quirks of the wire format are kept.
#include <cstring>
#include <vector>

#include "stack/support/codec_fixture.h"
#include "stack/support/failing_allocator.h"

extern "C" {
#include "zibkx_types_generated.h"
#include "zibkx_knowntypes.h"
#include "zibkx_typeregistry.h"
}

namespace {

// Drives the binary decoder through hand-built byte sequences that are truncated, oversized,
// nested too deeply or otherwise malformed. Each test checks the status a read returns together
// with the state it leaves in the output value. Every test runs in the DecoderMalformed fixture,
// whose SetUp fills a type table with the known types and points the shared codec context at it,
// so ExtensionObject bodies and messages can be resolved; a few tests null that pointer to see
// reads without a table. Limits such as MaxStringLength and MaxArrayLength are set on the same
// context before each decode. Encoder helpers produce reference wires that are then cut, patched
// or decoded back to check round trips.
static const bool kUsesPlatform = kxtest::UsePlatform();

using kxtest::Bytes;
using kxtest::Concat;
using kxtest::Int32Bytes;

class DecoderMalformed : public kxtest::CodecTest {
protected:
    // The base SetUp runs first so the context exists before KnownTypes is set on it; a failed
    // ASSERT here stops SetUp and the test body is skipped.
    void SetUp() override
    {
        CodecTest::SetUp();
        ASSERT_EQ(ZibKx_EncodeableTypeTable_Create(&types), ZibKx_Good);
        ASSERT_EQ(ZibKx_EncodeableTypeTable_AddTypes(&types, ZibKx_KnownTypes), ZibKx_Good);
        context.KnownTypes = &types;
    }
    // Deletes the table before the base TearDown, the reverse of SetUp's order.
    void TearDown() override
    {
        ZibKx_EncodeableTypeTable_Delete(&types);
        CodecTest::TearDown();
    }

    // Encodes through the fixture and records a non-Good status as a test failure. It still
    // returns whatever bytes were written, so the caller can go on.
    Bytes EncodeWith(const std::function<ZibKx_StatusCode(ZibKx_Encoder*)>& write)
    {
        kxtest::Written w = Encode(write);
        EXPECT_EQ(w.status, ZibKx_Good);
        return w.bytes;
    }

    // Owned by the fixture: created in SetUp, deleted in TearDown, and lent to context.KnownTypes
    // in between.
    ZibKx_EncodeableTypeTable types{};
};

// A length of -1 means a null String and 0 an empty non-null one. Below -1 is a decoding error
// unless a limit is set, when it counts as exceeding the limit. "short length" offers two of the
// four length bytes, and the huge length with one byte behind it fails on the missing bytes, not
// on allocation.
TEST_F(DecoderMalformed, StringLengths)
{
    // One row per wire: limit feeds context.MaxStringLength, where 0 leaves lengths unbounded, as
    // the -2 and huge-length rows show.
    struct Case {
        const char* name;
        Bytes wire;
        ZibKx_Int32 limit;
        ZibKx_StatusCode status;
        const char* text; // null: a null String
    } cases[] = {
        {"null", Int32Bytes(-1), 0, ZibKx_Good, nullptr},
        {"empty", Int32Bytes(0), 0, ZibKx_Good, ""},
        {"stops at the first zero", Concat({Int32Bytes(3), {'a', 0, 'b'}}), 0, ZibKx_Good, "a"},
        {"below -1 without a limit", Int32Bytes(-2), 0, ZibKx_BadDecodingError, nullptr},
        {"below -1 with a limit", Int32Bytes(-2), 100, ZibKx_BadEncodingLimitsExceeded, nullptr},
        {"over the limit", Concat({Int32Bytes(4), {'a', 'b', 'c', 'd'}}), 3, ZibKx_BadEncodingLimitsExceeded, nullptr},
        {"short run", Concat({Int32Bytes(5), {'a'}}), 0, ZibKx_BadExpectedStreamToBlock, nullptr},
        {"short length", {0x01, 0x00}, 0, ZibKx_BadNotSupported, nullptr},
        {"huge length, few bytes", Concat({Int32Bytes(0x7FFFFFFF), {'a'}}), 0, ZibKx_BadExpectedStreamToBlock, nullptr},
    };
    for (const Case& c : cases) {
        // The limit is rewritten on each row because the context persists across iterations.
        context.MaxStringLength = c.limit;
        ZibKx_String s;
        // Each row starts from a freshly initialised String and clears it at the end of the loop.
        ZibKx_String_Initialize(&s);
        // Rows with a failing status expect s to come back null, so a failure never hands back a
        // partial String.
        EXPECT_EQ(Decode(c.wire, [&](ZibKx_Decoder* d) { return d->ReadString(d, "", &s); }), c.status) << c.name;
        if (c.text == nullptr) {
            EXPECT_TRUE(ZibKx_String_IsNull(&s)) << c.name;
        } else {
            ASSERT_FALSE(ZibKx_String_IsNull(&s)) << c.name;
            EXPECT_STREQ(ZibKx_String_GetRawString(&s), c.text) << c.name;
            // The length is compared with strlen, so the "stops at the first zero" row must report
            // 1, not the announced 3.
            EXPECT_EQ(ZibKx_String_StrLen(&s), strlen(c.text)) << c.name;
        }
        ZibKx_String_Clear(&s);
    }
}

TEST_F(DecoderMalformed, ByteStringsAndTransportHelpers)
{
    ZibKx_ByteString bs;
    // bs is not initialised first; the read sets every field it checks.
    EXPECT_EQ(Decode(Int32Bytes(0), [&](ZibKx_Decoder* d) { return d->ReadByteString(d, "", &bs); }), ZibKx_Good);
    EXPECT_EQ(bs.Length, 0);
    // An empty ByteString is distinct from null: length 0 still gives a non-null Data.
    EXPECT_NE(bs.Data, nullptr);
    ZibKx_ByteString_Clear(&bs);
    // The same record is reused after Clear. A negative length other than -1 is refused, and Data
    // is left null.
    EXPECT_EQ(Decode(Int32Bytes(-7), [&](ZibKx_Decoder* d) { return d->ReadXmlElement(d, "", &bs); }),
              ZibKx_BadDecodingError);
    EXPECT_EQ(bs.Data, nullptr);

    // A three-byte ByteString preceded by its four-byte length.
    Bytes wire = Concat({Int32Bytes(3), {1, 2, 3}});
    ZibKx_Stream* stream = nullptr;
    ASSERT_EQ(ZibKx_MemoryStream_CreateInput(wire.data(), (ZibKx_UInt32)wire.size(), &stream), ZibKx_Good);
    // The second argument is a length limit: 3 exceeds 2, and Data stays null.
    EXPECT_EQ(ZibKx_ByteString_BinaryDecode(&bs, 2, stream), ZibKx_BadEncodingLimitsExceeded);
    EXPECT_EQ(bs.Data, nullptr);
    // Rewinding makes the second read start at the length prefix, whatever the failed read
    // consumed; limit 0 leaves it unbounded.
    stream->SetPosition(stream, 0);
    ASSERT_EQ(ZibKx_ByteString_BinaryDecode(&bs, 0, stream), ZibKx_Good);
    EXPECT_EQ(Bytes(bs.Data, bs.Data + bs.Length), (Bytes{1, 2, 3}));
    ZibKx_ByteString_Clear(&bs);
    ZibKx_MemoryStream_Delete(&stream);
}

TEST_F(DecoderMalformed, ArrayCounts)
{
    // 65537 exceeds 65536 and fails before any element is read. The 0x10000000 and 0x7FFFFFFF
    // counts, each with one Int32 behind it, fail with different statuses, and neither leaves an
    // array.
    struct Case {
        const char* name;
        Bytes wire;
        ZibKx_Int32 limit;
        ZibKx_StatusCode status;
        ZibKx_Int32 count;
    } cases[] = {
        {"zero", Int32Bytes(0), 0, ZibKx_Good, 0},
        {"minus one", Int32Bytes(-1), 0, ZibKx_Good, 0},
        {"below -1", Int32Bytes(-2), 0, ZibKx_BadDecodingError, 0},
        {"below -1 with a limit", Int32Bytes(-2), 10, ZibKx_BadEncodingLimitsExceeded, 0},
        {"over the limit, no elements read", Int32Bytes(65537), 65536, ZibKx_BadEncodingLimitsExceeded, 0},
        {"large count, few bytes", Concat({Int32Bytes(0x10000000), Int32Bytes(1)}), 0, ZibKx_BadNotSupported, 0},
        {"count too large to allocate", Concat({Int32Bytes(0x7FFFFFFF), Int32Bytes(1)}), 0, ZibKx_BadDecodingError, 0},
        {"two", Concat({Int32Bytes(2), Int32Bytes(7), Int32Bytes(8)}), 2, ZibKx_Good, 2},
    };
    for (const Case& c : cases) {
        context.MaxArrayLength = c.limit;
        // Sentinels: a non-null pointer and a count of -5 show that the decoder overwrites both on
        // every path, success or failure.
        ZibKx_Int32* array = reinterpret_cast<ZibKx_Int32*>(1);
        ZibKx_Int32 count = -5;
        EXPECT_EQ(Decode(c.wire, [&](ZibKx_Decoder* d) { return d->ReadInt32Array(d, "", &array, &count); }), c.status)
            << c.name;
        EXPECT_EQ(count, c.count) << c.name;
        // array is null exactly when count is 0, so both -1 and 0 give a null array.
        EXPECT_EQ(array == nullptr, c.count == 0) << c.name;
        ZibKx_Memory_Free(array);
    }
}

TEST_F(DecoderMalformed, ArrayOfStringsFailingHalfwayFreesWhatWasRead)
{
    // Three Strings are announced: "a", "bc", then one of nine bytes with only 'x' behind it. The
    // third read runs out of input after two Strings have been allocated.
    Bytes wire = Concat({Int32Bytes(3), Int32Bytes(1), {'a'}, Int32Bytes(2), {'b', 'c'}, Int32Bytes(9), {'x'}});
    ZibKx_String* array = nullptr;
    ZibKx_Int32 count = 0;
    EXPECT_EQ(Decode(wire, [&](ZibKx_Decoder* d) { return d->ReadStringArray(d, "", &array, &count); }),
              ZibKx_BadExpectedStreamToBlock);
    // The decoder releases those two, or the leak checker would catch them. The caller sees no
    // array and a count of 0.
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(DecoderMalformed, VariantEncodingBytes)
{
    ZibKx_Variant v;
    // DiagnosticInfo has no scalar form in a Variant.
    EXPECT_EQ(Decode({0x19}, [&](ZibKx_Decoder* d) { return d->ReadVariant(d, "", &v); }), ZibKx_BadEncodingError);
    // A refused Variant is left empty, with Datatype 0.
    EXPECT_EQ(v.Datatype, 0);
    // 0x40 without 0x80 is ignored: a scalar Int32.
    ASSERT_EQ(Decode(Concat({{0x46}, Int32Bytes(-9)}), [&](ZibKx_Decoder* d) { return d->ReadVariant(d, "", &v); }),
              ZibKx_Good);
    EXPECT_EQ(v.Datatype, ZibKx_BuiltInType_Int32);
    EXPECT_EQ(v.ArrayType, ZibKx_VariantArrayType_Scalar);
    EXPECT_EQ(v.Value.Int32, -9);

    // Six Int32 elements holding 0 to 5, so element i equals i.
    Bytes six;
    for (int i = 0; i < 6; ++i) {
        Bytes b = Int32Bytes(i);
        six.insert(six.end(), b.begin(), b.end());
    }
    // 0xC6 sets both 0x80 and 0x40 over the Int32 type of 0x46. Six elements follow, then two
    // dimensions of 2 and 2, whose product 4 does not match 6.
    Bytes badMatrix = Concat({{0xC6}, Int32Bytes(6), six, Int32Bytes(2), Int32Bytes(2), Int32Bytes(2)});
    // The dimensions come after the six elements on the wire, so those elements are already
    // decoded when the mismatch is found. They must be released, and both Datatype and ArrayType
    // return to 0.
    EXPECT_EQ(Decode(badMatrix, [&](ZibKx_Decoder* d) { return d->ReadVariant(d, "", &v); }), ZibKx_BadDecodingError);
    EXPECT_EQ(v.Datatype, 0);
    EXPECT_EQ(v.ArrayType, 0);

    // Without dimensions: no elements miss the empty product 1, and one
    // element would be lost by the Variant's clear; both are refused.
    for (const Bytes& noDimensions :
         {Concat({{0xCF}, Int32Bytes(1), Int32Bytes(0), Int32Bytes(0)}), Concat({{0xC6}, Int32Bytes(0), Int32Bytes(0)}),
          Concat({{0xC6}, Int32Bytes(-1), Int32Bytes(-1)})}) {
        // The third wire gives -1 for both the element count and the dimension count; it is
        // refused like the others.
        EXPECT_EQ(Decode(noDimensions, [&](ZibKx_Decoder* d) { return d->ReadVariant(d, "", &v); }),
                  ZibKx_BadDecodingError);
        EXPECT_EQ(v.Datatype, 0);
    }
    // Dimensions whose product overflows account for no count, not even 0.
    Bytes overflowing = Concat({{0xC6}, Int32Bytes(0), Int32Bytes(2), Int32Bytes(65536), Int32Bytes(65536)});
    EXPECT_EQ(Decode(overflowing, [&](ZibKx_Decoder* d) { return d->ReadVariant(d, "", &v); }), ZibKx_BadDecodingError);
    EXPECT_EQ(v.Datatype, 0);
    // A zero dimension accounts for no elements.
    Bytes zeroDimension = Concat({{0xC6}, Int32Bytes(0), Int32Bytes(2), Int32Bytes(0), Int32Bytes(3)});
    ASSERT_EQ(Decode(zeroDimension, [&](ZibKx_Decoder* d) { return d->ReadVariant(d, "", &v); }), ZibKx_Good);
    EXPECT_EQ(v.ArrayType, ZibKx_VariantArrayType_Matrix);
    ZibKx_Variant_Clear(&v);

    // Dimensions 2 and 3 multiply to 6, matching the six elements, so element 5 holds 5.
    Bytes goodMatrix = Concat({{0xC6}, Int32Bytes(6), six, Int32Bytes(2), Int32Bytes(2), Int32Bytes(3)});
    ASSERT_EQ(Decode(goodMatrix, [&](ZibKx_Decoder* d) { return d->ReadVariant(d, "", &v); }), ZibKx_Good);
    EXPECT_EQ(v.ArrayType, ZibKx_VariantArrayType_Matrix);
    EXPECT_EQ(v.Value.Matrix.NoOfDimensions, 2);
    EXPECT_EQ(v.Value.Matrix.Value.Int32Array[5], 5);
    ZibKx_Variant_Clear(&v);
}

TEST_F(DecoderMalformed, NodeIdUnknownFormReadsAsNumericZero)
{
    ZibKx_NodeId n;
    ZibKx_UInt32 consumed = 0;
    // Encoding byte 0x06 names no NodeId form. The read succeeds as numeric 0 in namespace 0 and
    // consumes only that byte, leaving 0x99 unread.
    ASSERT_EQ(Decode(
                  {0x06, 0x99}, [&](ZibKx_Decoder* d) { return d->ReadNodeId(d, "", &n); }, &consumed),
              ZibKx_Good);
    EXPECT_EQ(n.IdentifierType, ZibKx_IdentifierType_Numeric);
    EXPECT_EQ(n.NamespaceIndex, 0);
    EXPECT_EQ(n.Identifier.Numeric, 0u);
    EXPECT_EQ(consumed, 1u);

    // A Guid NodeId cut short is cleared, its Guid freed.
    EXPECT_EQ(Decode({0x04, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                     [&](ZibKx_Decoder* d) { return d->ReadNodeId(d, "", &n); }),
              ZibKx_BadExpectedStreamToBlock);
    // After the failure n is reset to the numeric form, so no Guid pointer is left for the caller
    // to free.
    EXPECT_EQ(n.IdentifierType, ZibKx_IdentifierType_Numeric);
}

// `depth` Variants, each an array holding the next one, around an Int32.
Bytes NestedVariants(int depth)
{
    Bytes wire;
    // Each outer level is the array type byte 0x98 with a count of 1, so the bytes after it are
    // that array's only element. depth-1 such levels precede the innermost Int32.
    for (int i = 0; i < depth - 1; ++i) {
        Bytes level = Concat({{0x98}, Int32Bytes(1)});
        wire.insert(wire.end(), level.begin(), level.end());
    }
    // The innermost Variant is the five bytes 0x06 and Int32 1; NestingIsBounded cuts exactly
    // these five off.
    Bytes last = Concat({{0x06}, Int32Bytes(1)});
    wire.insert(wire.end(), last.begin(), last.end());
    return wire;
}

// `depth` DiagnosticInfos, each with an inner one.
Bytes NestedDiagnosticInfos(int depth)
{
    // depth-1 bytes of 0x40, each announcing an inner DiagnosticInfo, then 0x00, which announces
    // none. For depth 3 the wire is 0x40 0x40 0x00.
    Bytes wire(depth - 1, 0x40);
    wire.push_back(0x00);
    return wire;
}

TEST_F(DecoderMalformed, NestingIsBounded)
{
    ZibKx_Variant v;
    // Exactly ZIBKX_DECODER_MAX_NESTING_DEPTH levels decode. One more is refused, and the partly
    // built Variant tree is cleared so that Datatype is back to 0.
    EXPECT_EQ(Decode(NestedVariants(ZIBKX_DECODER_MAX_NESTING_DEPTH),
                     [&](ZibKx_Decoder* d) { return d->ReadVariant(d, "", &v); }),
              ZibKx_Good);
    ZibKx_Variant_Clear(&v);
    EXPECT_EQ(Decode(NestedVariants(ZIBKX_DECODER_MAX_NESTING_DEPTH + 1),
                     [&](ZibKx_Decoder* d) { return d->ReadVariant(d, "", &v); }),
              ZibKx_BadDecodingError);
    EXPECT_EQ(v.Datatype, 0);

    // A DataValue holds a Variant: the limit counts it too.
    Bytes arrayOfDataValues = NestedVariants(ZIBKX_DECODER_MAX_NESTING_DEPTH);
    // Drops the innermost Int32 Variant, leaving the MAX-1 array levels.
    arrayOfDataValues.resize(arrayOfDataValues.size() - 5);
    // The new innermost element is a Variant holding an array (0x97) of one DataValue. Mask 0x01
    // gives the DataValue a Variant, an Int32, and with that Variant the chain goes past the
    // limit.
    Bytes tail = Concat({{0x97}, Int32Bytes(1), {0x01, 0x06}, Int32Bytes(1)});
    arrayOfDataValues.insert(arrayOfDataValues.end(), tail.begin(), tail.end());
    EXPECT_EQ(Decode(arrayOfDataValues, [&](ZibKx_Decoder* d) { return d->ReadVariant(d, "", &v); }),
              ZibKx_BadDecodingError);

    ZibKx_DiagnosticInfo info;
    // The same bound holds for DiagnosticInfo chains. On refusal no inner record is left attached.
    EXPECT_EQ(Decode(NestedDiagnosticInfos(ZIBKX_DECODER_MAX_NESTING_DEPTH),
                     [&](ZibKx_Decoder* d) { return d->ReadDiagnosticInfo(d, "", &info); }),
              ZibKx_Good);
    ZibKx_DiagnosticInfo_Clear(&info);
    EXPECT_EQ(Decode(NestedDiagnosticInfos(ZIBKX_DECODER_MAX_NESTING_DEPTH + 1),
                     [&](ZibKx_Decoder* d) { return d->ReadDiagnosticInfo(d, "", &info); }),
              ZibKx_BadDecodingError);
    EXPECT_EQ(info.InnerDiagnosticInfo, nullptr);
}

TEST_F(DecoderMalformed, ExtensionObjectEncodingByteThreeIsRefused)
{
    ZibKx_ExtensionObject eo;
    // Type id bytes, then an encoding byte of 3. The stream status is returned, and eo stays empty
    // with Encoding 0.
    EXPECT_EQ(Decode({0x00, 0x00, 0x03}, [&](ZibKx_Decoder* d) { return d->ReadExtensionObject(d, "", &eo); }),
              ZibKx_BadExpectedStreamToBlock);
    EXPECT_EQ(eo.Encoding, 0);
}

TEST_F(DecoderMalformed, UnknownExtensionObjectIsForwardedUnchanged)
{
    // Form 0x01, namespace 0, two id bytes that the type table does not hold, encoding byte 0x01
    // for a binary body, then a three-byte body.
    Bytes wire = Concat({{0x01, 0x00, 0x39, 0x30, 0x01}, Int32Bytes(3), {0xDE, 0xAD, 0x00}});
    ZibKx_ExtensionObject eo;
    ASSERT_EQ(Decode(wire, [&](ZibKx_Decoder* d) { return d->ReadExtensionObject(d, "", &eo); }), ZibKx_Good);
    // An unknown type keeps its body as raw bytes, so re-encoding gives back exactly the input.
    EXPECT_EQ(eo.Encoding, ZibKx_ExtensionObjectEncoding_Binary);
    EXPECT_EQ(eo.Body.Binary.Length, 3);
    EXPECT_EQ(EncodeWith([&](ZibKx_Encoder* e) { return e->WriteExtensionObject(e, "", &eo, nullptr); }), wire);
    ZibKx_ExtensionObject_Clear(&eo);
}

TEST_F(DecoderMalformed, KnownExtensionObjectBodyIsReadInsideItsAnnouncedLength)
{
    ZibKx_ReadValueId value;
    ZibKx_ReadValueId_Initialize(&value);
    value.AttributeId = 13;
    Bytes body = EncodeWith([&](ZibKx_Encoder* e) {
        return e->WriteEncodeable(e, "", &value, &ZibKx_ReadValueId_EncodeableType, nullptr);
    });
    // Same layout as the unknown case: form 0x01, namespace 0, the binary encoding id low byte
    // first, then encoding byte 0x01.
    Bytes typeId = {0x01, 0x00, (uint8_t)(ZibKx_ReadValueId_EncodeableType.BinaryEncodingTypeId & 0xFF),
                    (uint8_t)(ZibKx_ReadValueId_EncodeableType.BinaryEncodingTypeId >> 8), 0x01};
    ZibKx_ExtensionObject eo;
    ZibKx_UInt32 consumed = 0;

    // A body longer than the type reads: the rest is skipped.
    Bytes longer = Concat({typeId, Int32Bytes((int32_t)body.size() + 2), body, {0xEE, 0xEE}, {0x55}});
    ASSERT_EQ(Decode(
                  longer, [&](ZibKx_Decoder* d) { return d->ReadExtensionObject(d, "", &eo); }, &consumed),
              ZibKx_Good);
    // Everything except that 0x55 is consumed, so the two 0xEE bytes were skipped.
    EXPECT_EQ(consumed, longer.size() - 1);
    ASSERT_EQ(eo.Encoding, ZibKx_ExtensionObjectEncoding_EncodeableObject);
    EXPECT_EQ(eo.Body.Object.Type->TypeId, ZibKx_ReadValueId_EncodeableType.TypeId);
    EXPECT_EQ(static_cast<ZibKx_ReadValueId*>(eo.Body.Object.Object)->AttributeId, 13u);
    // BodySize is 0 once the body has been decoded into an object.
    EXPECT_EQ(eo.BodySize, 0);
    ZibKx_ExtensionObject_Clear(&eo);

    // Also when the skipped part goes beyond what the decoder has read ahead.
    Bytes farLonger = Concat({typeId, Int32Bytes((int32_t)body.size() + 9000), body, Bytes(9000, 0xEE), {0x55}});
    ASSERT_EQ(Decode(
                  farLonger,
                  [&](ZibKx_Decoder* d) {
                      ZibKx_StatusCode status = d->ReadExtensionObject(d, "", &eo);
                      ZibKx_Byte next = 0;
                      // Reading the next byte through the same decoder proves the skip landed
                      // exactly on 0x55.
                      EXPECT_EQ(d->ReadByte(d, "", &next), ZibKx_Good);
                      EXPECT_EQ(next, 0x55);
                      return status;
                  },
                  &consumed),
              ZibKx_Good);
    EXPECT_EQ(consumed, farLonger.size());
    ZibKx_ExtensionObject_Clear(&eo);

    // A body shorter than its fields need is not read past its end.
    Bytes shorter = Concat({typeId, Int32Bytes((int32_t)body.size() - 1), body});
    EXPECT_EQ(Decode(shorter, [&](ZibKx_Decoder* d) { return d->ReadExtensionObject(d, "", &eo); }),
              ZibKx_BadDecodingError);
    // The failure leaves no Encoding and no body object.
    EXPECT_EQ(eo.Encoding, 0);
    EXPECT_EQ(eo.Body.Object.Object, nullptr);

    // A type id named by its data type id is rewritten to the binary encoding id.
    Bytes byTypeId = longer;
    byTypeId[2] = (uint8_t)(ZibKx_ReadValueId_EncodeableType.TypeId & 0xFF);
    byTypeId[3] = (uint8_t)(ZibKx_ReadValueId_EncodeableType.TypeId >> 8);
    ASSERT_EQ(Decode(byTypeId, [&](ZibKx_Decoder* d) { return d->ReadExtensionObject(d, "", &eo); }), ZibKx_Good);
    EXPECT_EQ(eo.TypeId.NodeId.Identifier.Numeric, ZibKx_ReadValueId_EncodeableType.BinaryEncodingTypeId);
    ZibKx_ExtensionObject_Clear(&eo);

    // Without a type table a known-looking body cannot be read.
    context.KnownTypes = nullptr;
    EXPECT_EQ(Decode(longer, [&](ZibKx_Decoder* d) { return d->ReadExtensionObject(d, "", &eo); }),
              ZibKx_BadInvalidArgument);
}

TEST_F(DecoderMalformed, LengthsInsideABodyAreCheckedAgainstTheBody)
{
    // A ReadValueId whose IndexRange String claims more bytes than the body has.
    Bytes body = Concat({{0x00, 0x00}, Int32Bytes(0), Int32Bytes(1000)});
    // 1000 'x' bytes follow the body, so the stream could satisfy the String. The read must still
    // fail because those bytes lie outside the announced body.
    Bytes wire = Concat({{0x01, 0x00, (uint8_t)(ZibKx_ReadValueId_EncodeableType.BinaryEncodingTypeId & 0xFF),
                          (uint8_t)(ZibKx_ReadValueId_EncodeableType.BinaryEncodingTypeId >> 8), 0x01},
                         Int32Bytes((int32_t)body.size()),
                         body,
                         Bytes(1000, 'x')});
    ZibKx_ExtensionObject eo;
    EXPECT_EQ(Decode(wire, [&](ZibKx_Decoder* d) { return d->ReadExtensionObject(d, "", &eo); }),
              ZibKx_BadDecodingError);
}

TEST_F(DecoderMalformed, MessageTypes)
{
    ZibKx_ServiceFault fault;
    ZibKx_ServiceFault_Initialize(&fault);
    fault.ResponseHeader.ServiceResult = ZibKx_BadTimeout;
    Bytes faultWire =
        EncodeWith([&](ZibKx_Encoder* e) { return e->WriteMessage(e, &fault, &ZibKx_ServiceFault_EncodeableType); });

    // The expected type is ReadResponse, but the wire carries a ServiceFault. The decoder replaces
    // type with the one it finds in the table.
    ZibKx_EncodeableType* type = &ZibKx_ReadResponse_EncodeableType;
    void* message = nullptr;
    ASSERT_EQ(Decode(faultWire, [&](ZibKx_Decoder* d) { return d->ReadMessage(d, &type, &message); }), ZibKx_Good);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->TypeId, ZibKx_ServiceFault_EncodeableType.TypeId);
    EXPECT_EQ(static_cast<ZibKx_ServiceFault*>(message)->ResponseHeader.ServiceResult, ZibKx_BadTimeout);
    ZibKx_EncodeableObject_Delete(type, &message);

    // Rows: an id not in the table, a nonzero namespace, a String NodeId, and the fault wire
    // without its last byte. Only the first reports BadNotFound.
    struct Case {
        const char* name;
        Bytes wire;
        ZibKx_StatusCode status;
    } cases[] = {
        {"unregistered id", {0x01, 0x00, 0x39, 0x30}, ZibKx_BadNotFound},
        {"namespace 1", {0x01, 0x01, 0x77, 0x02}, ZibKx_BadNotSupported},
        {"string id", Concat({{0x03, 0x00, 0x00}, Int32Bytes(1), {'r'}}), ZibKx_BadNotSupported},
        {"truncated body", Bytes(faultWire.begin(), faultWire.end() - 1), ZibKx_BadNotSupported},
    };
    for (const Case& c : cases) {
        type = &ZibKx_ReadResponse_EncodeableType;
        // Both outputs enter preset, to a type and to a non-null sentinel. Every failing row must
        // null both.
        message = reinterpret_cast<void*>(1);
        EXPECT_EQ(Decode(c.wire, [&](ZibKx_Decoder* d) { return d->ReadMessage(d, &type, &message); }), c.status)
            << c.name;
        EXPECT_EQ(type, nullptr) << c.name;
        EXPECT_EQ(message, nullptr) << c.name;
    }

    // Without a type table only the expected type can be read.
    context.KnownTypes = nullptr;
    // Without a table, a wire whose id differs from the expected type is refused with
    // BadInvalidArgument.
    type = &ZibKx_ReadResponse_EncodeableType;
    EXPECT_EQ(Decode(faultWire, [&](ZibKx_Decoder* d) { return d->ReadMessage(d, &type, &message); }),
              ZibKx_BadInvalidArgument);
    // When the expected type matches the wire, the message still decodes without a table.
    type = &ZibKx_ServiceFault_EncodeableType;
    ASSERT_EQ(Decode(faultWire, [&](ZibKx_Decoder* d) { return d->ReadMessage(d, &type, &message); }), ZibKx_Good);
    ZibKx_EncodeableObject_Delete(type, &message);
}

// The decoder initialises a value before its record's Decode; a layout's own
// Decode leaves that out only after its own record's Initialize. A copy of
// the record whose Initialize leaves garbage still gets a value that a
// failure can clear.
static void FillWithGarbage(void* value)
{
    // Fills sizeof(ZibKx_ReadResponse) bytes, so it fits only a ReadResponse record.
    memset(value, 0xAB, sizeof(ZibKx_ReadResponse));
}

TEST_F(DecoderMalformed, ALayoutsDecodeInitialisesAfterAForeignInitialize)
{
    ZibKx_ReadResponse response;
    ZibKx_ReadResponse_Initialize(&response);
    response.ResponseHeader.RequestHandle = 7;
    Bytes wire =
        EncodeWith([&](ZibKx_Encoder* e) { return e->WriteMessage(e, &response, &ZibKx_ReadResponse_EncodeableType); });
    // A copy of the ReadResponse type whose Initialize leaves 0xAB in every byte.
    ZibKx_EncodeableType garbage = ZibKx_ReadResponse_EncodeableType;
    garbage.Initialize = FillWithGarbage;

    // Cut inside the header: the arrays behind it were never read.
    ZibKx_EncodeableType* type = &garbage;
    void* message = nullptr;
    // 14 bytes end inside the response header, before the Results and DiagnosticInfos arrays.
    Bytes cut(wire.begin(), wire.begin() + 14);
    EXPECT_TRUE(ZibKx_IsBad(Decode(cut, [&](ZibKx_Decoder* d) { return d->ReadMessage(d, &type, &message); })));
    // The failed value is cleared and no message is returned, even though the record's own
    // Initialize left only garbage.
    EXPECT_EQ(message, nullptr);

    type = &garbage;
    ASSERT_EQ(Decode(wire, [&](ZibKx_Decoder* d) { return d->ReadMessage(d, &type, &message); }), ZibKx_Good);
    ZibKx_ReadResponse* read = static_cast<ZibKx_ReadResponse*>(message);
    EXPECT_EQ(read->ResponseHeader.RequestHandle, 7u);
    // A SymbolicId of -1 and a null Results array come from proper initialisation, not from the
    // 0xAB bytes.
    EXPECT_EQ(read->ResponseHeader.ServiceDiagnostics.SymbolicId, -1);
    EXPECT_EQ(read->Results, nullptr);
    ZibKx_EncodeableObject_Delete(type, &message);
}

TEST_F(DecoderMalformed, EveryCutOfAMessageFailsCleanly)
{
    // A response carrying most built-in kinds; every proper prefix of it must
    // fail without leaking, and the whole must decode.
    ZibKx_ReadResponse response;
    ZibKx_ReadResponse_Initialize(&response);
    ZibKx_DataValue values[3];
    // Zeroed so that every DataValue field not set below encodes as 0.
    memset(values, 0, sizeof(values));
    ZibKx_String text;
    ZibKx_String_Initialize(&text);
    // Attached read-only to literals, so nothing in the source needs clearing after encoding.
    ZibKx_String_AttachReadOnly(&text, "text");
    values[0].Value.Datatype = ZibKx_BuiltInType_String;
    values[0].Value.Value.String = text;
    values[0].SourceTimestamp = {1, 2};
    ZibKx_LocalizedText lt;
    ZibKx_LocalizedText_Initialize(&lt);
    ZibKx_String_AttachReadOnly(&lt.Locale, "en");
    values[1].Value.Datatype = ZibKx_BuiltInType_LocalizedText;
    values[1].Value.Value.LocalizedText = &lt;
    ZibKx_Int32 ints[] = {1, 2, 3, 4};
    ZibKx_Int32 dims[] = {2, 2};
    values[2].Value.Datatype = ZibKx_BuiltInType_Int32;
    values[2].Value.ArrayType = ZibKx_VariantArrayType_Matrix;
    // A 2 by 2 Int32 matrix over ints; element 3 reads back as 4.
    values[2].Value.Value.Matrix = {2, dims, {ints}};
    // A StatusCode with its top bit set.
    values[2].StatusCode = 0x80000000;
    response.NoOfResults = 3;
    response.Results = values;
    ZibKx_DiagnosticInfo infos[1];
    ZibKx_DiagnosticInfo_Initialize(&infos[0]);
    ZibKx_String_AttachReadOnly(&infos[0].AdditionalInfo, "more");
    response.NoOfDiagnosticInfos = 1;
    response.DiagnosticInfos = infos;

    Bytes wire =
        EncodeWith([&](ZibKx_Encoder* e) { return e->WriteMessage(e, &response, &ZibKx_ReadResponse_EncodeableType); });
    // Every prefix, from 0 bytes to one byte short of the whole, must fail and return no message,
    // each one under the leak checker.
    for (size_t cut = 0; cut < wire.size(); ++cut) {
        // type starts null, so the decoder takes the type from the message's own id through the
        // table.
        ZibKx_EncodeableType* type = nullptr;
        void* message = nullptr;
        Bytes prefix(wire.begin(), wire.begin() + (long)cut);
        ZibKx_StatusCode status = Decode(prefix, [&](ZibKx_Decoder* d) { return d->ReadMessage(d, &type, &message); });
        EXPECT_TRUE(ZibKx_IsBad(status)) << "cut at " << cut;
        EXPECT_EQ(message, nullptr) << "cut at " << cut;
    }
    ZibKx_EncodeableType* type = nullptr;
    void* message = nullptr;
    ASSERT_EQ(Decode(wire, [&](ZibKx_Decoder* d) { return d->ReadMessage(d, &type, &message); }), ZibKx_Good);
    ZibKx_ReadResponse* read = static_cast<ZibKx_ReadResponse*>(message);
    ASSERT_EQ(read->NoOfResults, 3);
    EXPECT_STREQ(ZibKx_String_GetRawString(&read->Results[0].Value.Value.String), "text");
    EXPECT_EQ(read->Results[2].Value.Value.Matrix.Value.Int32Array[3], 4);
    ZibKx_EncodeableObject_Delete(type, &message);
}

TEST_F(DecoderMalformed, LongDataValueArraysOfMixedLayoutsRoundTrip)
{
    // Numbers take a faster road than other values; a long array mixing
    // both crosses the encoder's and decoder's 4 KiB blocks many times.
    const int n = 1500;
    std::vector<ZibKx_DataValue> values(n);
    std::vector<ZibKx_Int32> pair = {4, 5};
    ZibKx_String text;
    ZibKx_String_Initialize(&text);
    ZibKx_String_AttachReadOnly(&text, "general");
    for (int i = 0; i < n; ++i) {
        ZibKx_DataValue& v = values[i];
        memset(&v, 0, sizeof(v));
        // Six kinds in rotation: Double, Int32 with a bad status, empty, String, Boolean with both
        // timestamps and picoseconds, and a two-element Int32 array.
        switch (i % 6) {
        case 0:
            v.Value.Datatype = ZibKx_BuiltInType_Double;
            v.Value.Value.Double = i * 1.5;
            break;
        case 1:
            v.Value.Datatype = ZibKx_BuiltInType_Int32;
            v.Value.Value.Int32 = -i;
            v.StatusCode = 0x80000000u;
            break;
        case 2: break; // empty
        case 3:
            v.Value.Datatype = ZibKx_BuiltInType_String;
            v.Value.Value.String = text;
            break;
        case 4:
            v.Value.Datatype = ZibKx_BuiltInType_Boolean;
            v.Value.Value.Boolean = 1;
            v.SourceTimestamp = {(ZibKx_UInt32)i, 1};
            v.ServerTimestamp = {2, (ZibKx_UInt32)i};
            v.SourcePicoseconds = 3;
            v.ServerPicoseconds = 4;
            break;
        default:
            v.Value.Datatype = ZibKx_BuiltInType_Int32;
            v.Value.ArrayType = ZibKx_VariantArrayType_Array;
            v.Value.Value.Array.Length = 2;
            v.Value.Value.Array.Value.Int32Array = pair.data();
            break;
        }
    }
    // With a non-null size pointer, the size reported must equal the length of the wire from the
    // plain pass below.
    ZibKx_Int32 size = -1;
    EXPECT_EQ(Encode([&](ZibKx_Encoder* e) { return e->WriteDataValueArray(e, "", values.data(), n, &size); }).status,
              ZibKx_Good);
    Bytes wire = EncodeWith([&](ZibKx_Encoder* e) { return e->WriteDataValueArray(e, "", values.data(), n, nullptr); });
    EXPECT_EQ((size_t)size, wire.size());

    ZibKx_DataValue* read = nullptr;
    ZibKx_Int32 count = 0;
    ASSERT_EQ(Decode(wire, [&](ZibKx_Decoder* d) { return d->ReadDataValueArray(d, "", &read, &count); }), ZibKx_Good);
    ASSERT_EQ(count, n);
    // Only the fields set above are compared; the re-encode below checks the rest byte for byte.
    for (int i = 0; i < n; ++i) {
        const ZibKx_DataValue& a = values[i];
        const ZibKx_DataValue& b = read[i];
        ASSERT_EQ(b.Value.Datatype, a.Value.Datatype) << i;
        ASSERT_EQ(b.Value.ArrayType, a.Value.ArrayType) << i;
        ASSERT_EQ(b.StatusCode, a.StatusCode) << i;
        ASSERT_EQ(b.SourceTimestamp.Low, a.SourceTimestamp.Low) << i;
        ASSERT_EQ(b.ServerTimestamp.High, a.ServerTimestamp.High) << i;
        ASSERT_EQ(b.ServerPicoseconds, a.ServerPicoseconds) << i;
        if (a.Value.Datatype == ZibKx_BuiltInType_Double) {
            ASSERT_EQ(b.Value.Value.Double, a.Value.Value.Double) << i;
        }
        // ArrayType 0, as memset left it, picks the scalar Int32 rows and leaves out the
        // two-element arrays.
        if (a.Value.Datatype == ZibKx_BuiltInType_Int32 && a.Value.ArrayType == 0) {
            ASSERT_EQ(b.Value.Value.Int32, a.Value.Value.Int32) << i;
        }
    }
    Bytes again = EncodeWith([&](ZibKx_Encoder* e) { return e->WriteDataValueArray(e, "", read, count, nullptr); });
    EXPECT_EQ(again, wire);
    // Each DataValue is cleared before the array itself is freed.
    for (int i = 0; i < count; ++i) {
        ZibKx_DataValue_Clear(&read[i]);
    }
    ZibKx_Memory_Free(read);

    // Cut anywhere, the array fails and leaves nothing behind.
    for (size_t cut : {wire.size() - 1, wire.size() / 2, (size_t)4097, (size_t)4095, (size_t)5}) {
        Bytes prefix(wire.begin(), wire.begin() + (long)cut);
        // A non-null sentinel, so the test sees the failure reset the pointer.
        read = reinterpret_cast<ZibKx_DataValue*>(1);
        EXPECT_TRUE(ZibKx_IsBad(Decode(prefix, [&](ZibKx_Decoder* d) {
            return d->ReadDataValueArray(d, "", &read, &count);
        }))) << cut;
        EXPECT_EQ(read, nullptr) << cut;
    }
}

TEST_F(DecoderMalformed, StreamIsExactBetweenMemberCallsOfAnOpenHandle)
{
    // The decoder reads ahead, but whenever the caller has control the stream
    // stands at the first byte not decoded: callers may read it themselves or
    // move it between member calls.
    Bytes wire = Concat({Int32Bytes(7), Int32Bytes(8), Int32Bytes(9)});
    ZibKx_Stream* stream = nullptr;
    ZibKx_Decoder* handle = nullptr;
    ASSERT_EQ(ZibKx_MemoryStream_CreateInput(wire.data(), (ZibKx_UInt32)wire.size(), &stream), ZibKx_Good);
    ASSERT_EQ(decoderFactory->Open(decoderFactory, stream, &context, &handle), ZibKx_Good);
    ZibKx_Int32 value = 0;
    ZibKx_UInt32 position = 0;
    // After one Int32 the stream stands at 4, not at the end of a read-ahead block.
    ASSERT_EQ(handle->ReadInt32(handle, "", &value), ZibKx_Good);
    EXPECT_EQ(value, 7);
    stream->GetPosition(stream, &position);
    EXPECT_EQ(position, 4u);

    ZibKx_Byte direct[4] = {};
    ZibKx_UInt32 count = 4;
    // The caller takes 8 straight from the stream; the next member call continues after it and
    // reads 9.
    ASSERT_EQ(stream->Read(stream, direct, &count), ZibKx_Good);
    EXPECT_EQ(Bytes(direct, direct + 4), Int32Bytes(8));
    ASSERT_EQ(handle->ReadInt32(handle, "", &value), ZibKx_Good);
    EXPECT_EQ(value, 9);

    // Moving the stream back is honoured too: the decoder reads 7 again.
    stream->SetPosition(stream, 0);
    ASSERT_EQ(handle->ReadInt32(handle, "", &value), ZibKx_Good);
    EXPECT_EQ(value, 7);
    ZibKx_Encoder_Close(decoderFactory, &handle);
    ZibKx_MemoryStream_Delete(&stream);
}

TEST_F(DecoderMalformed, EveryFailedAllocationIsReportedAndLeaksNothing)
{
    // A response whose decoding allocates in every way the decoder does: the
    // message object, arrays, Strings, a Variant's held value, an
    // ExtensionObject body object, a Guid NodeId, an inner DiagnosticInfo.
    ZibKx_Guid guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    ZibKx_ExtensionObject eo;
    void* body = nullptr;
    // body is held by eo, so clearing eo after encoding releases it.
    ASSERT_EQ(ZibKx_EncodeableObject_CreateExtension(&ZibKx_ReadValueId_EncodeableType, &eo, &body), ZibKx_Good);
    ZibKx_ReadValueId* id = static_cast<ZibKx_ReadValueId*>(body);
    id->NodeId.IdentifierType = ZibKx_IdentifierType_Guid;
    id->NodeId.Identifier.Guid = &guid;
    ZibKx_DataValue values[2];
    memset(values, 0, sizeof(values));
    values[0].Value.Datatype = ZibKx_BuiltInType_ExtensionObject;
    values[0].Value.Value.ExtensionObject = &eo;
    values[1].Value.Datatype = ZibKx_BuiltInType_String;
    ZibKx_String_AttachReadOnly(&values[1].Value.Value.String, "x");
    ZibKx_DiagnosticInfo inner, infos[1];
    ZibKx_DiagnosticInfo_Initialize(&inner);
    ZibKx_DiagnosticInfo_Initialize(&infos[0]);
    // One inner DiagnosticInfo gives the decoder a nested allocation that can fail.
    infos[0].InnerDiagnosticInfo = &inner;
    ZibKx_ReadResponse response;
    ZibKx_ReadResponse_Initialize(&response);
    response.NoOfResults = 2;
    response.Results = values;
    response.NoOfDiagnosticInfos = 1;
    response.DiagnosticInfos = infos;
    Bytes wire =
        EncodeWith([&](ZibKx_Encoder* e) { return e->WriteMessage(e, &response, &ZibKx_ReadResponse_EncodeableType); });
    id->NodeId.Identifier.Guid = nullptr; // borrowed, not the body's to free
    ZibKx_ExtensionObject_Clear(&eo);

    ZibKx_Stream* stream = nullptr;
    ZibKx_Decoder* handle = nullptr;
    ASSERT_EQ(ZibKx_MemoryStream_CreateInput(wire.data(), (ZibKx_UInt32)wire.size(), &stream), ZibKx_Good);
    ASSERT_EQ(decoderFactory->Open(decoderFactory, stream, &context, &handle), ZibKx_Good);
    // The lambda rewinds the stream and starts from fresh outputs each time it runs. message must
    // be null exactly when the status is bad, and the status is handed back.
    int allocations = kxtest::ExpectEachAllocationFailure([&] {
        stream->SetPosition(stream, 0);
        ZibKx_EncodeableType* type = nullptr;
        void* message = nullptr;
        ZibKx_StatusCode status = handle->ReadMessage(handle, &type, &message);
        EXPECT_EQ(message == nullptr, ZibKx_IsBad(status));
        ZibKx_EncodeableObject_Delete(type, &message);
        return status;
    });
    // The allocations counted must number at least eight.
    EXPECT_GE(allocations, 8);
    ZibKx_Encoder_Close(decoderFactory, &handle);
    ZibKx_MemoryStream_Delete(&stream);
}

TEST_F(DecoderMalformed, FactoryAndForeignRecordsAreRefused)
{
    ZibKx_Int32 value = 5;
    // The factory record is not an open handle, so a member read on it is refused.
    EXPECT_EQ(decoderFactory->ReadInt32(decoderFactory, "", &value), ZibKx_BadInvalidState);
    EXPECT_EQ(Decode(Int32Bytes(1),
                     [&](ZibKx_Decoder* d) {
                         // A copy of the open handle with one function pointer swapped is not the
                         // decoder's own record, and passing it in is refused.
                         ZibKx_Decoder copy = *d;
                         copy.ReadInt32 = reinterpret_cast<ZibKx_Decoder_PfnReadInt32>(copy.ReadUInt32);
                         EXPECT_EQ(d->ReadInt32(&copy, "", &value), ZibKx_BadInvalidArgument);
                         // A null enumerated type is refused.
                         EXPECT_EQ(d->ReadEnumerated(d, "", nullptr, &value), ZibKx_BadInvalidArgument);
                         // With a type given, the Int32 on the wire, 1, is stored as it is.
                         return d->ReadEnumerated(d, "", &ZibKx_IdType_EnumeratedType, &value);
                     }),
              ZibKx_Good);
    EXPECT_EQ(value, 1); // enumerations are not validated
}

} // namespace
