// The binary encoder's wire forms, byte for byte, and its size mode.
#include <algorithm>
#include <iterator>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stack/support/codec_fixture.h"
#include "stack/support/counting_allocator.h"
#include "stack/support/failing_allocator.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define KX_LEAK_CHECK 1
#else
#define KX_LEAK_CHECK 0
#endif

extern "C" {
#include "zibkx_types_generated.h"
#include "zibkx_typeregistry.h"
#include "zibkx_stringtable.h"
#include "zibkx_memorystream.h"
}

namespace {

static const bool kUsesPlatform = kxtest::UsePlatform();

using kxtest::Bytes;
using kxtest::Concat;
using kxtest::Int32Bytes;

class EncoderWire : public kxtest::CodecTest {
protected:
    // Writes with `write(handle, size)` and checks that size mode reports
    // exactly the number of bytes written.
    Bytes WriteAndSize(const std::function<ZibKx_StatusCode(ZibKx_Encoder*, ZibKx_Int32*)>& write)
    {
        ZibKx_Int32 size = -2;
        kxtest::Written sized = Encode([&](ZibKx_Encoder* e) { return write(e, &size); });
        EXPECT_EQ(sized.status, ZibKx_Good);
        EXPECT_TRUE(sized.bytes.empty()) << "size mode must not write";
        kxtest::Written written = Encode([&](ZibKx_Encoder* e) { return write(e, nullptr); });
        EXPECT_EQ(written.status, ZibKx_Good);
        EXPECT_EQ((size_t)size, written.bytes.size());
        return written.bytes;
    }

    // The bytes of `values` as a DataValue array; the values are cleared.
    Bytes EncodeAndClear(std::vector<ZibKx_DataValue>& values)
    {
        const Bytes wire = Encode([&](ZibKx_Encoder* e) {
                               return e->WriteDataValueArray(e, "", values.data(), (ZibKx_Int32)values.size(), nullptr);
                           }).bytes;
        for (ZibKx_DataValue& v : values) {
            ZibKx_DataValue_Clear(&v);
        }
        return wire;
    }

    // The bytes of a ReadResponse whose results are `values`.
    Bytes EncodeReadResponse(ZibKx_DataValue* values, int count)
    {
        ZibKx_ReadResponse response;
        ZibKx_ReadResponse_Initialize(&response);
        response.Results = values;
        response.NoOfResults = count;
        return Encode(
                   [&](ZibKx_Encoder* e) { return e->WriteMessage(e, &response, &ZibKx_ReadResponse_EncodeableType); })
            .bytes;
    }
};

ZibKx_NodeId Numeric(ZibKx_UInt16 ns, ZibKx_UInt32 value)
{
    ZibKx_NodeId n;
    ZibKx_NodeId_Initialize(&n);
    n.NamespaceIndex = ns;
    n.Identifier.Numeric = value;
    return n;
}

TEST_F(EncoderWire, NumericNodeIdTakesTheSmallestForm)
{
    struct Case {
        ZibKx_UInt16 ns;
        ZibKx_UInt32 value;
        Bytes wire;
    } cases[] = {
        {0, 255, {0x00, 0xFF}},
        {0, 256, {0x01, 0x00, 0x00, 0x01}},
        {1, 5, {0x01, 0x01, 0x05, 0x00}},
        {256, 5, {0x02, 0x00, 0x01, 0x05, 0x00, 0x00, 0x00}},
        {0, 65536, {0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        ZibKx_NodeId n = Numeric(c.ns, c.value);
        EXPECT_EQ(WriteAndSize(
                      [&](ZibKx_Encoder* e, ZibKx_Int32* size) { return e->WriteNodeId(e, "NodeId", &n, size); }),
                  c.wire)
            << "ns " << c.ns << " value " << c.value;
    }
}

TEST_F(EncoderWire, StringGuidAndOpaqueNodeIds)
{
    ZibKx_NodeId s;
    ZibKx_NodeId_Initialize(&s);
    s.IdentifierType = ZibKx_IdentifierType_String;
    s.NamespaceIndex = 2;
    ZibKx_String_AttachReadOnly(&s.Identifier.String, "ab");
    EXPECT_EQ(WriteAndSize([&](ZibKx_Encoder* e, ZibKx_Int32* size) { return e->WriteNodeId(e, "", &s, size); }),
              (Bytes{0x03, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 'a', 'b'}));

    ZibKx_Guid guid = {0x04030201, 0x0605, 0x0807, {9, 10, 11, 12, 13, 14, 15, 16}};
    ZibKx_NodeId g;
    ZibKx_NodeId_Initialize(&g);
    g.IdentifierType = ZibKx_IdentifierType_Guid;
    g.Identifier.Guid = &guid;
    EXPECT_EQ(WriteAndSize([&](ZibKx_Encoder* e, ZibKx_Int32* size) { return e->WriteNodeId(e, "", &g, size); }),
              (Bytes{0x04, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));

    ZibKx_Byte opaque[] = {0xAA};
    ZibKx_NodeId o;
    ZibKx_NodeId_Initialize(&o);
    o.IdentifierType = ZibKx_IdentifierType_Opaque;
    o.Identifier.ByteString.Length = 1;
    o.Identifier.ByteString.Data = opaque;
    EXPECT_EQ(WriteAndSize([&](ZibKx_Encoder* e, ZibKx_Int32* size) { return e->WriteNodeId(e, "", &o, size); }),
              (Bytes{0x05, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xAA}));
}

TEST_F(EncoderWire, ExpandedNodeIdFlagsUriAndServerIndex)
{
    ZibKx_ExpandedNodeId x;
    ZibKx_ExpandedNodeId_Initialize(&x);
    x.NodeId = Numeric(0, 7);
    ZibKx_String_AttachReadOnly(&x.NamespaceUri, "u");
    x.ServerIndex = 2;
    EXPECT_EQ(WriteAndSize(
                  [&](ZibKx_Encoder* e, ZibKx_Int32* size) { return e->WriteExpandedNodeId(e, "", &x, size); }),
              (Bytes{0xC0, 0x07, 0x01, 0x00, 0x00, 0x00, 'u', 0x02, 0x00, 0x00, 0x00}));

    // A URI together with a namespace index is refused before anything is written.
    x.NodeId.NamespaceIndex = 1;
    kxtest::Written w = Encode([&](ZibKx_Encoder* e) { return e->WriteExpandedNodeId(e, "", &x, nullptr); });
    EXPECT_EQ(w.status, ZibKx_BadEncodingError);
    EXPECT_TRUE(w.bytes.empty());
}

TEST_F(EncoderWire, NullAndEmptyStringsAndByteStrings)
{
    ZibKx_String null;
    ZibKx_String_Initialize(&null);
    ZibKx_String empty;
    ZibKx_String_Initialize(&empty);
    ZibKx_String_AttachReadOnly(&empty, "");
    ZibKx_Byte buffer[4] = {1, 2, 3, 4};
    ZibKx_ByteString negative = {-3, buffer};
    ZibKx_ByteString two = {2, buffer};

    EXPECT_EQ(WriteAndSize([&](ZibKx_Encoder* e, ZibKx_Int32* s) { return e->WriteString(e, "", &null, s); }),
              (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(WriteAndSize([&](ZibKx_Encoder* e, ZibKx_Int32* s) { return e->WriteString(e, "", &empty, s); }),
              (Bytes{0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(WriteAndSize([&](ZibKx_Encoder* e, ZibKx_Int32* s) { return e->WriteByteString(e, "", &negative, s); }),
              (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(WriteAndSize([&](ZibKx_Encoder* e, ZibKx_Int32* s) { return e->WriteXmlElement(e, "", &two, s); }),
              (Bytes{0x02, 0x00, 0x00, 0x00, 0x01, 0x02}));
}

TEST_F(EncoderWire, ScalarsAreLittleEndianAsStored)
{
    ZibKx_Boolean b = 7; // not normalised
    ZibKx_Int16 i16 = -2;
    ZibKx_UInt64 u64 = 0x0102030405060708ull;
    ZibKx_Double d = 1.0;
    ZibKx_DateTime dt = {0x04030201, 0x08070605};
    EXPECT_EQ(WriteAndSize([&](ZibKx_Encoder* e, ZibKx_Int32* s) { return e->WriteBoolean(e, "", &b, s); }),
              (Bytes{7}));
    EXPECT_EQ(WriteAndSize([&](ZibKx_Encoder* e, ZibKx_Int32* s) { return e->WriteInt16(e, "", &i16, s); }),
              (Bytes{0xFE, 0xFF}));
    EXPECT_EQ(WriteAndSize([&](ZibKx_Encoder* e, ZibKx_Int32* s) { return e->WriteUInt64(e, "", &u64, s); }),
              (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(WriteAndSize([&](ZibKx_Encoder* e, ZibKx_Int32* s) { return e->WriteDouble(e, "", &d, s); }),
              (Bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    EXPECT_EQ(WriteAndSize([&](ZibKx_Encoder* e, ZibKx_Int32* s) { return e->WriteDateTime(e, "", &dt, s); }),
              (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(EncoderWire, VariantScalarArrayAndMatrix)
{
    ZibKx_Variant empty;
    memset(&empty, 0, sizeof(empty));
    EXPECT_EQ(WriteAndSize([&](ZibKx_Encoder* e, ZibKx_Int32* s) { return e->WriteVariant(e, "", &empty, s); }),
              (Bytes{0x00}));

    ZibKx_Int32 pair[] = {1, 2};
    ZibKx_Variant array;
    memset(&array, 0, sizeof(array));
    array.Datatype = ZibKx_BuiltInType_Int32;
    array.ArrayType = ZibKx_VariantArrayType_Array;
    array.Value.Array.Length = 2;
    array.Value.Array.Value.Int32Array = pair;
    EXPECT_EQ(WriteAndSize([&](ZibKx_Encoder* e, ZibKx_Int32* s) { return e->WriteVariant(e, "", &array, s); }),
              (Bytes{0x86, 0x02, 0, 0, 0, 0x01, 0, 0, 0, 0x02, 0, 0, 0}));

    ZibKx_Int32 six[] = {1, 2, 3, 4, 5, 6};
    ZibKx_Int32 dims[] = {2, 3};
    ZibKx_Variant matrix;
    memset(&matrix, 0, sizeof(matrix));
    matrix.Datatype = ZibKx_BuiltInType_Int32;
    matrix.ArrayType = ZibKx_VariantArrayType_Matrix;
    matrix.Value.Matrix.NoOfDimensions = 2;
    matrix.Value.Matrix.Dimensions = dims;
    matrix.Value.Matrix.Value.Int32Array = six;
    Bytes elements;
    for (int v : six) {
        Bytes b = Int32Bytes(v);
        elements.insert(elements.end(), b.begin(), b.end());
    }
    EXPECT_EQ(WriteAndSize([&](ZibKx_Encoder* e, ZibKx_Int32* s) { return e->WriteVariant(e, "", &matrix, s); }),
              Concat({{0xC6}, Int32Bytes(6), elements, Int32Bytes(2), Int32Bytes(2), Int32Bytes(3)}));

    // A Datatype without a scalar form fails after its byte was written.
    ZibKx_Variant bad;
    memset(&bad, 0, sizeof(bad));
    bad.Datatype = ZibKx_BuiltInType_Variant;
    kxtest::Written w = Encode([&](ZibKx_Encoder* e) { return e->WriteVariant(e, "", &bad, nullptr); });
    EXPECT_EQ(w.status, ZibKx_BadEncodingError);
    EXPECT_EQ(w.bytes, (Bytes{0x18}));
}

TEST_F(EncoderWire, ArrayOverTheLimitFailsAfterItsCount)
{
    context.MaxArrayLength = 2;
    ZibKx_Int32 three[] = {1, 2, 3};
    kxtest::Written w = Encode([&](ZibKx_Encoder* e) { return e->WriteInt32Array(e, "", three, 3, nullptr); });
    EXPECT_EQ(w.status, ZibKx_BadEncodingError);
    EXPECT_EQ(w.bytes, Int32Bytes(3));

    // A null array is -1 whatever its count; enumerations have no limit.
    EXPECT_EQ(WriteAndSize([&](ZibKx_Encoder* e, ZibKx_Int32* s) { return e->WriteInt32Array(e, "", nullptr, 5, s); }),
              Int32Bytes(-1));
    EXPECT_EQ(WriteAndSize([&](ZibKx_Encoder* e, ZibKx_Int32* s) {
                  return e->WriteEnumeratedArray(e, "", three, 3, &ZibKx_IdType_EnumeratedType, s);
              }).size(),
              16u);
}

TEST_F(EncoderWire, DataValueLocalizedTextAndDiagnosticInfoMasks)
{
    ZibKx_DataValue dv;
    memset(&dv, 0, sizeof(dv));
    dv.StatusCode = 0x80340000;
    EXPECT_EQ(WriteAndSize([&](ZibKx_Encoder* e, ZibKx_Int32* s) { return e->WriteDataValue(e, "", &dv, s); }),
              (Bytes{0x02, 0x00, 0x00, 0x34, 0x80}));

    dv.StatusCode = 0;
    dv.SourcePicoseconds = 1;
    dv.ServerTimestamp = {1, 0};
    EXPECT_EQ(WriteAndSize([&](ZibKx_Encoder* e, ZibKx_Int32* s) { return e->WriteDataValue(e, "", &dv, s); }),
              (Bytes{0x18, 0x01, 0x00, 1, 0, 0, 0, 0, 0, 0, 0}));

    ZibKx_LocalizedText text;
    ZibKx_LocalizedText_Initialize(&text);
    ZibKx_String_AttachReadOnly(&text.Text, "x");
    EXPECT_EQ(WriteAndSize([&](ZibKx_Encoder* e, ZibKx_Int32* s) { return e->WriteLocalizedText(e, "", &text, s); }),
              (Bytes{0x02, 0x01, 0x00, 0x00, 0x00, 0x78}));

    ZibKx_DiagnosticInfo inner;
    ZibKx_DiagnosticInfo_Initialize(&inner);
    inner.InnerStatusCode = 0x80AB0000;
    ZibKx_DiagnosticInfo outer;
    ZibKx_DiagnosticInfo_Initialize(&outer);
    outer.SymbolicId = 1;
    outer.Locale = 2;
    outer.LocalizedText = 3;
    outer.InnerDiagnosticInfo = &inner;
    // Locale goes before LocalizedText, whatever their mask bits.
    EXPECT_EQ(WriteAndSize([&](ZibKx_Encoder* e, ZibKx_Int32* s) { return e->WriteDiagnosticInfo(e, "", &outer, s); }),
              Concat({{0x4D}, Int32Bytes(1), Int32Bytes(2), Int32Bytes(3), {0x20}, Int32Bytes((int32_t)0x80AB0000)}));
}

TEST_F(EncoderWire, NumericDataValueWithEveryFieldKeepsItsFieldOrderOnEveryRoad)
{
    // The source timestamp and its picoseconds come before the server's,
    // although their mask bits interleave. Numbers are written and read by
    // shortcuts: alone, after other bytes of the same read-ahead block, and
    // in runs of one layout; each must give the general form's bytes.
    ZibKx_DataValue dv;
    memset(&dv, 0, sizeof(dv));
    dv.Value.Datatype = ZibKx_BuiltInType_UInt16;
    dv.Value.Value.UInt16 = 0x0201;
    dv.StatusCode = 0x80340000;
    dv.SourceTimestamp = {0x04030201, 0x08070605};
    dv.SourcePicoseconds = 0x0A09;
    dv.ServerTimestamp = {0x14131211, 0x18171615};
    dv.ServerPicoseconds = 0x1A19;
    const Bytes wire = {0x3F, 0x05, 0x01, 0x02, 0x00, 0x00, 0x34, 0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                        0x07, 0x08, 0x09, 0x0A, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A};
    EXPECT_EQ(WriteAndSize([&](ZibKx_Encoder* e, ZibKx_Int32* s) { return e->WriteDataValue(e, "", &dv, s); }), wire);
    ZibKx_DataValue run[3] = {dv, dv, dv};
    const Bytes runWire = Concat({Int32Bytes(3), wire, wire, wire});
    EXPECT_EQ(WriteAndSize([&](ZibKx_Encoder* e, ZibKx_Int32* s) { return e->WriteDataValueArray(e, "", run, 3, s); }),
              runWire);

    auto expectSame = [&](const ZibKx_DataValue& got, const char* road) {
        EXPECT_EQ(got.Value.Datatype, dv.Value.Datatype) << road;
        EXPECT_EQ(got.Value.ArrayType, dv.Value.ArrayType) << road;
        EXPECT_EQ(got.Value.Value.UInt16, dv.Value.Value.UInt16) << road;
        EXPECT_EQ(got.StatusCode, dv.StatusCode) << road;
        EXPECT_EQ(got.SourceTimestamp.Low, dv.SourceTimestamp.Low) << road;
        EXPECT_EQ(got.SourceTimestamp.High, dv.SourceTimestamp.High) << road;
        EXPECT_EQ(got.SourcePicoseconds, dv.SourcePicoseconds) << road;
        EXPECT_EQ(got.ServerTimestamp.Low, dv.ServerTimestamp.Low) << road;
        EXPECT_EQ(got.ServerTimestamp.High, dv.ServerTimestamp.High) << road;
        EXPECT_EQ(got.ServerPicoseconds, dv.ServerPicoseconds) << road;
    };
    ZibKx_DataValue alone;
    ASSERT_EQ(Decode(wire, [&](ZibKx_Decoder* d) { return d->ReadDataValue(d, "", &alone); }), ZibKx_Good);
    expectSame(alone, "first read");
    // Inside a Variant, the DataValue is already in the read-ahead block.
    ZibKx_Variant holder;
    ASSERT_EQ(Decode(Concat({{ZibKx_BuiltInType_DataValue}, wire}),
                     [&](ZibKx_Decoder* d) { return d->ReadVariant(d, "", &holder); }),
              ZibKx_Good);
    ASSERT_EQ(holder.Datatype, ZibKx_BuiltInType_DataValue);
    ASSERT_NE(holder.Value.DataValue, nullptr);
    expectSame(*holder.Value.DataValue, "from the read-ahead block");
    ZibKx_Variant_Clear(&holder);
    ZibKx_DataValue* read = nullptr;
    ZibKx_Int32 count = 0;
    ASSERT_EQ(Decode(runWire, [&](ZibKx_Decoder* d) { return d->ReadDataValueArray(d, "", &read, &count); }),
              ZibKx_Good);
    ASSERT_EQ(count, 3);
    for (int i = 0; i < count; ++i) {
        expectSame(read[i], "in a run");
    }
    ZibKx_Memory_Free(read);
}

// Writers and readers that work in a memory stream's own bytes: space is
// lent only by memory streams of the right direction, counts only once
// committed, and a closed stream lends nothing.
TEST(MemoryStreamSpace, ReserveCommitAndPeekOnlyOnTheirOwnStreams)
{
    ZibKx_Stream* out = nullptr;
    ASSERT_EQ(ZibKx_MemoryStream_CreateOutput(4, &out), ZibKx_Good);
    ASSERT_EQ(out->Write(out, (const ZibKx_Byte*)"ab", 2), ZibKx_Good);
    ZibKx_Byte* space = nullptr;
    ASSERT_EQ(ZibKx_MemoryStream_Reserve(out, 100, &space), ZibKx_Good); // grows the block
    memcpy(space, "cdefg", 5);
    const ZibKx_Byte* data = nullptr;
    ZibKx_UInt32 length = 0;
    ZibKx_MemoryStream_GetData(out, &data, &length);
    EXPECT_EQ(length, 2u) << "reserved bytes count only once committed";
    ASSERT_EQ(ZibKx_MemoryStream_Commit(out, 5), ZibKx_Good);
    ZibKx_MemoryStream_GetData(out, &data, &length);
    EXPECT_EQ(std::string((const char*)data, length), "abcdefg");
    EXPECT_EQ(ZibKx_MemoryStream_Commit(out, 1u << 20), ZibKx_BadInvalidState);
    const ZibKx_Byte* peeked = nullptr;
    ZibKx_UInt32 available = 0;
    EXPECT_EQ(ZibKx_MemoryStream_Peek(out, &peeked, &available), ZibKx_BadNotSupported);

    ZibKx_Stream* in = nullptr;
    ASSERT_EQ(ZibKx_MemoryStream_CreateInput(data, length, &in), ZibKx_Good);
    ZibKx_Byte three[3];
    ZibKx_UInt32 count = 3;
    ASSERT_EQ(in->Read(in, three, &count), ZibKx_Good);
    ASSERT_EQ(ZibKx_MemoryStream_Peek(in, &peeked, &available), ZibKx_Good);
    EXPECT_EQ(peeked, data + 3);
    EXPECT_EQ(available, 4u);
    EXPECT_EQ(ZibKx_MemoryStream_Reserve(in, 1, &space), ZibKx_BadNotSupported);
    EXPECT_EQ(space, nullptr);
    EXPECT_EQ(ZibKx_MemoryStream_Commit(in, 0), ZibKx_BadInvalidArgument);
    ASSERT_EQ(in->Close(in), ZibKx_Good);
    EXPECT_EQ(ZibKx_MemoryStream_Peek(in, &peeked, &available), ZibKx_BadInvalidState);
    ZibKx_MemoryStream_Delete(&in);

    ZibKx_Stream other{};
    EXPECT_EQ(ZibKx_MemoryStream_Reserve(&other, 1, &space), ZibKx_BadNotSupported);
    EXPECT_EQ(ZibKx_MemoryStream_Peek(&other, &peeked, &available), ZibKx_BadNotSupported);
    ASSERT_EQ(out->Close(out), ZibKx_Good);
    EXPECT_EQ(ZibKx_MemoryStream_Reserve(out, 1, &space), ZibKx_BadInvalidState);
    ZibKx_MemoryStream_Delete(&out);
}

// An output stream that is not a memory stream: what it is given is
// appended to `bytes`.
struct CollectingStream {
    ZibKx_Stream stream{};
    Bytes bytes;
    CollectingStream()
    {
        stream.Type = ZibKx_StreamType_Output;
        stream.Handle = this;
        stream.Write = [](ZibKx_Stream* self, const ZibKx_Byte* data, ZibKx_UInt32 count) {
            Bytes& out = static_cast<CollectingStream*>(self->Handle)->bytes;
            out.insert(out.end(), data, data + count);
            return ZibKx_Good;
        };
        stream.Flush = [](ZibKx_Stream*, ZibKx_Boolean) { return ZibKx_Good; };
    }
};

TEST_F(EncoderWire, DataValueArraysOfPlainAndOtherValuesGiveTheGeneralFormOnEveryStream)
{
    // Runs of plain values (a fixed-width scalar and nothing else) of every
    // record width, broken at every place of a block of eight by values with
    // a status, a timestamp, a picosecond count, nothing, a String, an array
    // and a plain value of another type; long enough to cross stage
    // and reservation boundaries. Each array must give the bytes of its
    // values written one by one, after bytes already staged.
    auto width = [](ZibKx_Byte type) -> size_t {
        switch (type) {
        case ZibKx_BuiltInType_Boolean: return 1;
        case ZibKx_BuiltInType_Int16: return 2;
        case ZibKx_BuiltInType_Float:
        case ZibKx_BuiltInType_StatusCode: return 4;
        case 0: return 0;
        default: return 8;
        }
    };
    std::vector<ZibKx_DataValue> values(9000);
    for (size_t i = 0; i < values.size(); ++i) {
        ZibKx_DataValue& d = values[i];
        memset(&d, 0, sizeof(d));
        const size_t run = (i / 700) % 6;
        static const ZibKx_Byte types[6] = {ZibKx_BuiltInType_Double,   ZibKx_BuiltInType_Boolean,
                                            ZibKx_BuiltInType_Int16,    ZibKx_BuiltInType_Float,
                                            ZibKx_BuiltInType_DateTime, ZibKx_BuiltInType_StatusCode};
        d.Value.Datatype = types[run];
        d.Value.Value.UInt64 = 0x0102030405060708ull * (i + 1);
        switch (i % 97) {
        case 5: d.StatusCode = 0x80340000; break;
        case 17: d.ServerPicoseconds = 9; break;
        case 29: d.SourceTimestamp.High = 1; break;
        case 41: d.Value.Datatype = 0; break;
        case 53: d.Value.Datatype = ZibKx_BuiltInType_Int64; break;
        case 77: d.ServerTimestamp.Low = 3; break;
        case 83: d.SourcePicoseconds = 2; break;
        case 89: d.Value.ArrayType = ZibKx_VariantArrayType_Array; break;
        case 65:
            ZibKx_String_Initialize(&d.Value.Value.String);
            ASSERT_EQ(ZibKx_String_CopyFromCString(&d.Value.Value.String, "text"), ZibKx_Good);
            d.Value.Datatype = ZibKx_BuiltInType_String;
            break;
        default: break;
        }
        if (d.Value.ArrayType == ZibKx_VariantArrayType_Array) {
            // An empty array of the run's type.
            memset(&d.Value.Value, 0, sizeof(d.Value.Value));
        } else if (d.Value.Datatype != ZibKx_BuiltInType_String) {
            // Only the type's own bytes are set, as a caller's value is.
            const ZibKx_Variant v = d.Value;
            memset(&d.Value.Value, 0, sizeof(d.Value.Value));
            memcpy(&d.Value.Value, &v.Value, width(d.Value.Datatype));
        }
    }
    ZibKx_String lead;
    ZibKx_String_Initialize(&lead);
    ASSERT_EQ(ZibKx_String_CopyFromCString(&lead, "lead"), ZibKx_Good);
    Bytes expected = Encode([&](ZibKx_Encoder* e) { return e->WriteString(e, "", &lead, nullptr); }).bytes;
    const Bytes count = Int32Bytes((int32_t)values.size());
    expected.insert(expected.end(), count.begin(), count.end());
    for (ZibKx_DataValue& d : values) {
        const Bytes one = Encode([&](ZibKx_Encoder* e) { return e->WriteDataValue(e, "", &d, nullptr); }).bytes;
        expected.insert(expected.end(), one.begin(), one.end());
    }
    auto writeAll = [&](ZibKx_Encoder* e) {
        ZibKx_StatusCode status = e->WriteString(e, "", &lead, nullptr);
        return ZibKx_IsBad(status) ? status
                                   : e->WriteDataValueArray(e, "", values.data(), (ZibKx_Int32)values.size(), nullptr);
    };
    kxtest::Written memory = Encode(writeAll);
    ASSERT_EQ(memory.status, ZibKx_Good);
    EXPECT_TRUE(memory.bytes == expected) << "memory stream";
    CollectingStream other;
    ZibKx_Encoder* handle = nullptr;
    ASSERT_EQ(encoderFactory->Open(encoderFactory, &other.stream, &context, &handle), ZibKx_Good);
    EXPECT_EQ(writeAll(handle), ZibKx_Good);
    ZibKx_Encoder_Close(encoderFactory, &handle);
    EXPECT_TRUE(other.bytes == expected) << "another stream";

    // Read back, the values are the same; freeing them as a response's
    // results frees the Strings among them (the leak check sees the rest).
    ZibKx_DataValue* read = nullptr;
    ZibKx_Int32 readCount = 0;
    const Bytes wire(memory.bytes.begin() + 8, memory.bytes.end()); // after the 8 bytes of "lead"
    ASSERT_EQ(Decode(wire, [&](ZibKx_Decoder* d) { return d->ReadDataValueArray(d, "", &read, &readCount); }),
              ZibKx_Good);
    ASSERT_EQ(readCount, (ZibKx_Int32)values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        const ZibKx_DataValue& want = values[i];
        const ZibKx_DataValue& got = read[i];
        ASSERT_EQ(got.Value.Datatype, want.Value.Datatype) << i;
        ASSERT_EQ(got.Value.ArrayType, want.Value.ArrayType) << i;
        if (want.Value.ArrayType == ZibKx_VariantArrayType_Array) {
            ASSERT_EQ(got.Value.Value.Array.Length, 0) << i;
        } else if (want.Value.Datatype == ZibKx_BuiltInType_String) {
            ASSERT_EQ(got.Value.Value.String.Length, 4) << i;
        } else {
            ASSERT_EQ(memcmp(&got.Value.Value, &want.Value.Value, width(want.Value.Datatype)), 0) << i;
        }
        ASSERT_EQ(got.StatusCode, want.StatusCode) << i;
        ASSERT_EQ(got.SourceTimestamp.High, want.SourceTimestamp.High) << i;
        ASSERT_EQ(got.ServerPicoseconds, want.ServerPicoseconds) << i;
        ASSERT_EQ(got.ServerTimestamp.Low, want.ServerTimestamp.Low) << i;
        ASSERT_EQ(got.SourcePicoseconds, want.SourcePicoseconds) << i;
    }
    ZibKx_ReadResponse response;
    ZibKx_ReadResponse_Initialize(&response);
    response.Results = read;
    response.NoOfResults = readCount;
    ZibKx_ReadResponse_Clear(&response);
    EXPECT_EQ(response.Results, nullptr);
    for (ZibKx_DataValue& d : values) {
        ZibKx_DataValue_Clear(&d);
    }
    ZibKx_String_Clear(&lead);
}

// A stream over a vector that is no memory stream: the encoder writes it
// through its stage and the decoder reads it through its read-ahead block.
struct VectorStream {
    ZibKx_Stream stream{};
    Bytes* bytes = nullptr;
    size_t position = 0;

    explicit VectorStream(Bytes* target, bool input) : bytes(target)
    {
        stream.Type = input ? ZibKx_StreamType_Input : ZibKx_StreamType_Output;
        stream.Handle = this;
        stream.GetPosition = [](ZibKx_Stream* s, ZibKx_UInt32* at) {
            *at = (ZibKx_UInt32)Of(s)->position;
            return (ZibKx_StatusCode)ZibKx_Good;
        };
        stream.SetPosition = [](ZibKx_Stream* s, ZibKx_UInt32 at) {
            Of(s)->position = std::min<size_t>(at, Of(s)->bytes->size());
            return (ZibKx_StatusCode)ZibKx_Good;
        };
        if (input) {
            stream.Read = [](ZibKx_Stream* s, ZibKx_Byte* data, ZibKx_UInt32* count) {
                VectorStream* v = Of(s);
                const size_t n = std::min<size_t>(*count, v->bytes->size() - v->position);
                memcpy(data, v->bytes->data() + v->position, n);
                v->position += n;
                *count = (ZibKx_UInt32)n;
                return (ZibKx_StatusCode)ZibKx_Good;
            };
        } else {
            stream.Write = [](ZibKx_Stream* s, const ZibKx_Byte* data, ZibKx_UInt32 count) {
                Of(s)->bytes->insert(Of(s)->bytes->end(), data, data + count);
                return (ZibKx_StatusCode)ZibKx_Good;
            };
        }
    }
    static VectorStream* Of(ZibKx_Stream* s) { return static_cast<VectorStream*>(s->Handle); }
};

// Runs `read` on a decoder over a copy of `bytes` read through a stream that
// is not memory; *consumed gets how far the stream was read.
ZibKx_StatusCode DecodeFromOtherStream(ZibKx_Decoder* factory, ZibKx_MessageContext* context, const Bytes& bytes,
                                       const std::function<ZibKx_StatusCode(ZibKx_Decoder*)>& read, size_t* consumed)
{
    Bytes copy = bytes;
    VectorStream in(&copy, true);
    ZibKx_Decoder* reader = nullptr;
    const ZibKx_StatusCode opened = factory->Open(factory, &in.stream, context, &reader);
    if (ZibKx_IsBad(opened)) {
        return opened;
    }
    const ZibKx_StatusCode status = read(reader);
    ZibKx_Encoder_Close(factory, &reader);
    *consumed = in.position;
    return status;
}

// The record of a DataValue of a fixed-size type (or none), field by field
// in mask order.
Bytes ReferenceRecord(const ZibKx_DataValue& d, unsigned width)
{
    Bytes out(1, 0);
    auto put = [&](const void* p, size_t n) { out.insert(out.end(), (const uint8_t*)p, (const uint8_t*)p + n); };
    const bool source = d.SourceTimestamp.Low != 0 || d.SourceTimestamp.High != 0;
    const bool server = d.ServerTimestamp.Low != 0 || d.ServerTimestamp.High != 0;
    if (d.Value.Datatype != 0) {
        out[0] |= 0x01;
        out.push_back(d.Value.Datatype);
        put(&d.Value.Value, width);
    }
    if (d.StatusCode != 0) {
        out[0] |= 0x02;
        put(&d.StatusCode, 4);
    }
    if (source) {
        out[0] |= 0x04;
        put(&d.SourceTimestamp.Low, 4);
        put(&d.SourceTimestamp.High, 4);
    }
    if (d.SourcePicoseconds != 0) {
        out[0] |= 0x10;
        put(&d.SourcePicoseconds, 2);
    }
    if (server) {
        out[0] |= 0x08;
        put(&d.ServerTimestamp.Low, 4);
        put(&d.ServerTimestamp.High, 4);
    }
    if (d.ServerPicoseconds != 0) {
        out[0] |= 0x20;
        put(&d.ServerPicoseconds, 2);
    }
    return out;
}

TEST_F(EncoderWire, DataValueArraysOfEveryRecordLayoutRoundTripInAnyOrderAndStream)
{
    // Every fixed-size type (and none) with every set of status, timestamps
    // and picoseconds: first in runs of three alike, then shuffled so that
    // the layout changes from value to value, taking turns, in long runs,
    // and in runs that change where the writer's blocks do not. The bytes are the record of
    // each value's mask, whether the stream is memory or not, and the values
    // read back are the values written, byte for byte.
    const std::pair<ZibKx_Byte, unsigned> types[] = {{0, 0},
                                                     {ZibKx_BuiltInType_Boolean, 1},
                                                     {ZibKx_BuiltInType_SByte, 1},
                                                     {ZibKx_BuiltInType_Int16, 2},
                                                     {ZibKx_BuiltInType_UInt16, 2},
                                                     {ZibKx_BuiltInType_Int32, 4},
                                                     {ZibKx_BuiltInType_UInt32, 4},
                                                     {ZibKx_BuiltInType_Float, 4},
                                                     {ZibKx_BuiltInType_StatusCode, 4},
                                                     {ZibKx_BuiltInType_Int64, 8},
                                                     {ZibKx_BuiltInType_UInt64, 8},
                                                     {ZibKx_BuiltInType_Double, 8},
                                                     {ZibKx_BuiltInType_DateTime, 8}};
    std::vector<ZibKx_DataValue> alike;
    std::vector<unsigned> widths;
    for (const auto& [type, width] : types) {
        for (unsigned fields = 0; fields < 32; ++fields) {
            ZibKx_DataValue d;
            memset(&d, 0, sizeof(d));
            d.Value.Datatype = type;
            d.Value.Value.UInt64 = 0x8877665544332211ull >> (64 - 8 * (width ? width : 1));
            if (width == 0) {
                d.Value.Value.UInt64 = 0;
            }
            d.StatusCode = fields & 1 ? 0x40000000u : 0;
            // A time with only its low or only its high half set is present.
            d.SourceTimestamp = fields & 2 ? ZibKx_DateTime{0, 0x01DC0000u + fields} : ZibKx_DateTime{};
            d.ServerTimestamp = fields & 4 ? ZibKx_DateTime{0x1234u + fields, fields % 3 ? 0x01DCu : 0u}
                                           : ZibKx_DateTime{};
            d.SourcePicoseconds = fields & 8 ? 7 : 0;
            d.ServerPicoseconds = fields & 16 ? 9 : 0;
            for (int copy = 0; copy < 3; ++copy) {
                alike.push_back(d);
                widths.push_back(width);
            }
        }
    }
    std::vector<size_t> order(alike.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    uint64_t seed = 12345;
    for (size_t i = order.size() - 1; i > 0; --i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        std::swap(order[i], order[(seed >> 33) % (i + 1)]);
    }
    // Taking turns: each pair of neighbouring layouts as A B A B A B.
    std::vector<size_t> turns;
    for (size_t j = 0; j + 3 < alike.size(); j += 3) {
        for (size_t copy = 0; copy < 3; ++copy) {
            turns.push_back(j + copy);
            turns.push_back(j + 3 + copy);
        }
    }
    // Long runs: each layout without a status a dozen times, then with its
    // twin that has one (the same fields but the status) in an irregular
    // pattern, so that runs of one type and timestamps carry both.
    std::vector<size_t> runs;
    for (size_t j = 0; j + 3 < alike.size(); j += 6) {
        for (size_t k = 0; k < 12; ++k) {
            runs.push_back(j + k % 3);
        }
        for (size_t k = 0; k < 30; ++k) {
            runs.push_back((k * k) % 7 < 3 ? j + 3 + k % 3 : j + k % 3);
        }
    }
    // Runs that end, and runs without a status that meet their first one,
    // at every place of the blocks the run writer takes at a time: each
    // length from 1 to 25 of one layout followed by one with other
    // timestamps, and 25 values of one layout of which one carries a
    // status, for every type and set of timestamps.
    std::vector<size_t> edges;
    for (size_t type = 0; type < std::size(types); ++type) {
        for (const size_t fields : {0, 2, 4, 6}) {
            const size_t j = (type * 32 + fields) * 3;
            const size_t other = (type * 32 + (fields ^ 6)) * 3;
            for (size_t length = 1; length <= 25; ++length) {
                for (size_t k = 0; k < length; ++k) {
                    edges.push_back(j + k % 3);
                }
                edges.push_back(other);
            }
            for (size_t first = 0; first < 25; ++first) {
                for (size_t k = 0; k < 25; ++k) {
                    edges.push_back(k == first ? j + 3 : j + k % 3);
                }
            }
        }
    }
    for (const int arrangement : {0, 1, 2, 3, 4}) {
        const bool shuffled = arrangement != 0;
        const std::vector<size_t>& from = arrangement == 1   ? order
                                          : arrangement == 2 ? turns
                                          : arrangement == 3 ? runs
                                                             : edges;
        const size_t total = arrangement == 0 ? alike.size() : from.size();
        std::vector<ZibKx_DataValue> values;
        Bytes expected = Int32Bytes((int32_t)total);
        for (size_t i = 0; i < total; ++i) {
            const size_t at = shuffled ? from[i] : i;
            values.push_back(alike[at]);
            const Bytes record = ReferenceRecord(alike[at], widths[at]);
            expected.insert(expected.end(), record.begin(), record.end());
        }
        const ZibKx_Int32 n = (ZibKx_Int32)values.size();
        auto write = [&](ZibKx_Encoder* e) { return e->WriteDataValueArray(e, "", values.data(), n, nullptr); };
        EXPECT_EQ(Encode(write).bytes, expected) << arrangement;
        Bytes staged;
        VectorStream out(&staged, false);
        ZibKx_Encoder* handle = nullptr;
        ASSERT_EQ(encoderFactory->Open(encoderFactory, &out.stream, &context, &handle), ZibKx_Good);
        EXPECT_EQ(write(handle), ZibKx_Good);
        ZibKx_Encoder_Close(encoderFactory, &handle);
        EXPECT_EQ(staged, expected) << arrangement;
        ZibKx_Int32 size = -1;
        EXPECT_EQ(Encode([&](ZibKx_Encoder* e) {
                      return e->WriteDataValueArray(e, "", values.data(), n, &size);
                  }).status,
                  ZibKx_Good);
        EXPECT_EQ((size_t)size, expected.size());

        for (const bool memory : {true, false}) {
            ZibKx_DataValue* read = nullptr;
            ZibKx_Int32 count = 0;
            auto readArray = [&](ZibKx_Decoder* d) { return d->ReadDataValueArray(d, "", &read, &count); };
            if (memory) {
                ASSERT_EQ(Decode(expected, readArray), ZibKx_Good);
            } else {
                size_t consumed = 0;
                EXPECT_EQ(DecodeFromOtherStream(decoderFactory, &context, expected, readArray, &consumed), ZibKx_Good);
                EXPECT_EQ(consumed, expected.size());
            }
            ASSERT_EQ(count, n);
            for (ZibKx_Int32 i = 0; i < n; ++i) {
                ASSERT_EQ(memcmp(&read[i], &values[i], sizeof(ZibKx_DataValue)), 0)
                    << "value " << i << " arrangement " << arrangement << (memory ? " memory" : " stream");
            }
            ZibKx_Memory_Free(read);
        }
    }
}

TEST_F(EncoderWire, DataValueArraysOfStringsAmongRecordsGiveTheBytesOfEachValueAlone)
{
    // Strings null, empty, short and longer than a stage, alone and in runs,
    // with every set of status and timestamps (and picoseconds), between
    // values of fixed-size types and runs of them. Arrays large and small
    // give the bytes of their values written one by one, on a memory stream
    // and on another.
    const size_t lengths[] = {0, 1, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 64, 100, 255, 1000, 3000, 4090, 5000, 9000};
    std::vector<ZibKx_DataValue> values;
    uint64_t seed = 99;
    auto next = [&](unsigned bound) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (unsigned)((seed >> 33) % bound);
    };
    auto stamp = [&](ZibKx_DataValue& d, unsigned fields) {
        d.StatusCode = fields & 1 ? 0x40000000u : 0;
        d.SourceTimestamp = fields & 2 ? ZibKx_DateTime{1 + fields, 0x01DC0000u} : ZibKx_DateTime{};
        d.ServerTimestamp = fields & 4 ? ZibKx_DateTime{0x1234u, 0x01DCu + fields} : ZibKx_DateTime{};
        d.SourcePicoseconds = fields & 8 ? 7 : 0;
        d.ServerPicoseconds = fields & 16 ? 9 : 0;
    };
    for (int round = 0; round < 400; ++round) {
        ZibKx_DataValue d;
        ZibKx_DataValue_Initialize(&d);
        const unsigned kind = next(6);
        const unsigned fields = next(4) == 0 ? next(32) : next(8);
        stamp(d, fields);
        d.Value.Datatype = ZibKx_BuiltInType_String;
        if (kind == 0) {
            // A null String.
        } else {
            // Kind 1 an empty String, kind 5 any length, the others short.
            const size_t length = kind == 1 ? 0 : lengths[next(kind == 5 ? sizeof(lengths) / sizeof(lengths[0]) : 12)];
            const std::string text(length, (char)('a' + round % 26));
            ASSERT_EQ(ZibKx_String_CopyFromCString(&d.Value.Value.String, text.c_str()), ZibKx_Good);
        }
        values.push_back(d);
        // Then values of a fixed-size type: one, a few or a run.
        const unsigned after = next(3) == 0 ? next(20) : next(3);
        const unsigned afterFields = next(8);
        for (unsigned k = 0; k < after; ++k) {
            ZibKx_DataValue f;
            ZibKx_DataValue_Initialize(&f);
            stamp(f, k % 4 == 3 ? afterFields ^ 1 : afterFields);
            f.Value.Datatype = round % 2 ? ZibKx_BuiltInType_Int32 : ZibKx_BuiltInType_Double;
            f.Value.Value.Int64 = round * 1000 + k;
            values.push_back(f);
        }
    }
    std::vector<Bytes> ones;
    for (ZibKx_DataValue& d : values) {
        ones.push_back(Encode([&](ZibKx_Encoder* e) { return e->WriteDataValue(e, "", &d, nullptr); }).bytes);
    }
    // The values as one array, and as many small arrays one after the
    // other, which take another road than large ones.
    for (const size_t chunk : {values.size(), (size_t)1, (size_t)7, (size_t)127}) {
        Bytes expected;
        for (size_t first = 0; first < values.size(); first += chunk) {
            const size_t n = std::min(chunk, values.size() - first);
            const Bytes count = Int32Bytes((int32_t)n);
            expected.insert(expected.end(), count.begin(), count.end());
            for (size_t k = first; k < first + n; ++k) {
                expected.insert(expected.end(), ones[k].begin(), ones[k].end());
            }
        }
        auto write = [&](ZibKx_Encoder* e) {
            for (size_t first = 0; first < values.size(); first += chunk) {
                const size_t n = std::min(chunk, values.size() - first);
                const ZibKx_StatusCode status =
                    e->WriteDataValueArray(e, "", values.data() + first, (ZibKx_Int32)n, nullptr);
                if (status != ZibKx_Good) {
                    return status;
                }
            }
            return ZibKx_Good;
        };
        kxtest::Written memory = Encode(write);
        EXPECT_EQ(memory.status, ZibKx_Good);
        EXPECT_TRUE(memory.bytes == expected) << "memory stream, arrays of " << chunk;
        Bytes staged;
        VectorStream out(&staged, false);
        ZibKx_Encoder* handle = nullptr;
        ASSERT_EQ(encoderFactory->Open(encoderFactory, &out.stream, &context, &handle), ZibKx_Good);
        EXPECT_EQ(write(handle), ZibKx_Good);
        ZibKx_Encoder_Close(encoderFactory, &handle);
        EXPECT_TRUE(staged == expected) << "another stream, arrays of " << chunk;
    }
    for (ZibKx_DataValue& d : values) {
        ZibKx_DataValue_Clear(&d);
    }
}

TEST_F(EncoderWire, DataValueRecordsFromAPeerAreReadExactlyOrRefused)
{
    // A type byte with 0x40 alone names the scalar; a Variant byte 0 is an
    // empty Variant; a cut anywhere fails and leaves nothing.
    Bytes wire = Int32Bytes(40);
    for (int i = 0; i < 40; ++i) {
        const Bytes record = i % 2 ? Bytes{0x03, 0x46, 1, 0, 0, 0, 0, 0, 0x34, 0x80} : Bytes{0x01, 0x00};
        wire.insert(wire.end(), record.begin(), record.end());
    }
    ZibKx_DataValue* read = nullptr;
    ZibKx_Int32 count = 0;
    ASSERT_EQ(Decode(wire, [&](ZibKx_Decoder* d) { return d->ReadDataValueArray(d, "", &read, &count); }), ZibKx_Good);
    ASSERT_EQ(count, 40);
    for (int i = 0; i < 40; ++i) {
        ZibKx_DataValue d;
        memset(&d, 0, sizeof(d));
        if (i % 2) {
            d.Value.Datatype = ZibKx_BuiltInType_Int32;
            d.Value.Value.Int32 = 1;
            d.StatusCode = 0x80340000u;
        }
        ASSERT_EQ(memcmp(&read[i], &d, sizeof(d)), 0) << i;
    }
    ZibKx_Memory_Free(read);
    for (size_t cut = 4; cut < wire.size(); ++cut) {
        Bytes prefix(wire.begin(), wire.begin() + (long)cut);
        read = reinterpret_cast<ZibKx_DataValue*>(1);
        EXPECT_TRUE(ZibKx_IsBad(Decode(prefix, [&](ZibKx_Decoder* d) {
            return d->ReadDataValueArray(d, "", &read, &count);
        }))) << cut;
        EXPECT_EQ(read, nullptr) << cut;
    }
    // Every bit of the mask and of the Variant byte set, first and after a
    // run: no layout serves it, and the value is refused.
    for (const int before : {0, 3}) {
        Bytes hostile = Int32Bytes(before + 1);
        for (int i = 0; i < before; ++i) {
            hostile.insert(hostile.end(), {0x01, 0x00});
        }
        hostile.insert(hostile.end(), {0xFF, 0xFF});
        hostile.insert(hostile.end(), 64, 0xFF);
        read = reinterpret_cast<ZibKx_DataValue*>(1);
        EXPECT_TRUE(ZibKx_IsBad(Decode(hostile, [&](ZibKx_Decoder* d) {
            return d->ReadDataValueArray(d, "", &read, &count);
        }))) << before;
        EXPECT_EQ(read, nullptr) << before;
    }
}

TEST_F(EncoderWire, DataValueStringsAmongRecordsAreReadLikeAnyStringAndKeepTheirLimit)
{
    // Strings (null, empty, with a zero byte, with fields after them) among
    // numbers; the same bytes with a String limit of 3 are refused.
    const Bytes records[] = {
        {0x01, 0x0B, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F},                         // Double 1.5
        {0x01, 0x0C, 0xFF, 0xFF, 0xFF, 0xFF},                               // null String
        {0x03, 0x4C, 0, 0, 0, 0, 0, 0, 0, 0x40},                            // empty String, Uncertain
        {0x09, 0x0C, 4, 0, 0, 0, 'a', 0, 'b', 'c', 1, 2, 3, 4, 5, 6, 7, 8}, // "a\0bc", server time
    };
    Bytes wire = Int32Bytes(40);
    for (int i = 0; i < 40; ++i) {
        wire.insert(wire.end(), records[i % 4].begin(), records[i % 4].end());
    }
    ZibKx_DataValue* read = nullptr;
    ZibKx_Int32 count = 0;
    auto readArray = [&](ZibKx_Decoder* d) { return d->ReadDataValueArray(d, "", &read, &count); };
    ASSERT_EQ(Decode(wire, readArray), ZibKx_Good);
    ASSERT_EQ(count, 40);
    for (int i = 0; i < 40; ++i) {
        const ZibKx_DataValue& d = read[i];
        ASSERT_EQ(d.Value.Datatype, i % 4 ? ZibKx_BuiltInType_String : ZibKx_BuiltInType_Double) << i;
        const ZibKx_CharA* text = ZibKx_String_GetRawString(&d.Value.Value.String);
        switch (i % 4) {
        case 1: EXPECT_EQ(text, nullptr) << i; break;
        case 2:
            ASSERT_NE(text, nullptr) << i;
            EXPECT_STREQ(text, "") << i;
            EXPECT_EQ(d.StatusCode, 0x40000000u) << i;
            break;
        case 3:
            ASSERT_NE(text, nullptr) << i;
            EXPECT_STREQ(text, "a") << i;
            EXPECT_EQ(d.Value.Value.String.Length, 1u) << i << ": the length runs to the first zero byte";
            EXPECT_EQ(d.ServerTimestamp.Low, 0x04030201u) << i;
            EXPECT_EQ(d.ServerTimestamp.High, 0x08070605u) << i;
            break;
        default: EXPECT_EQ(d.Value.Value.Double, 1.5) << i;
        }
    }
    for (int i = 0; i < count; ++i) {
        ZibKx_DataValue_Clear(&read[i]);
    }
    ZibKx_Memory_Free(read);

    context.MaxStringLength = 3;
    read = reinterpret_cast<ZibKx_DataValue*>(1);
    EXPECT_EQ(Decode(wire, readArray), ZibKx_BadEncodingLimitsExceeded);
    EXPECT_EQ(read, nullptr);
    context.MaxStringLength = 0;
}

TEST_F(EncoderWire, ValuesOfADecodedResponseChangedThroughTheApiAreFreedWithTheMessage)
{
    // A response of plain numbers, as a server sends it. A caller changes a
    // value the documented way (clear it, then set it): in the first block of
    // eight, in a later one and in the short last block; the message's
    // deletion frees whatever was stored, whichever block it sits in.
    constexpr int kCount = 20;
    ZibKx_DataValue values[kCount];
    for (int i = 0; i < kCount; ++i) {
        ZibKx_DataValue_Initialize(&values[i]);
        values[i].Value.Datatype = ZibKx_BuiltInType_Double;
        values[i].Value.Value.Double = i * 0.5;
    }
    const Bytes wire = EncodeReadResponse(values, kCount);

    ZibKx_EncodeableType* type = &ZibKx_ReadResponse_EncodeableType;
    void* message = nullptr;
    ASSERT_EQ(Decode(wire, [&](ZibKx_Decoder* d) { return d->ReadMessage(d, &type, &message); }), ZibKx_Good);
    ZibKx_ReadResponse* decoded = static_cast<ZibKx_ReadResponse*>(message);
    ASSERT_EQ(decoded->NoOfResults, kCount);
    for (int i : {3, 9, 19}) {
        ZibKx_DataValue* d = &decoded->Results[i];
        ZibKx_DataValue_Clear(d);
        d->Value.Datatype = ZibKx_BuiltInType_String;
        ASSERT_EQ(ZibKx_String_CopyFromCString(&d->Value.Value.String, "changed"), ZibKx_Good);
    }
    // A value turned into an array of Variants, one of which holds a String.
    ZibKx_DataValue* d = &decoded->Results[12];
    ZibKx_DataValue_Clear(d);
    auto* inner = static_cast<ZibKx_Variant*>(ZibKx_Memory_Alloc(2 * sizeof(ZibKx_Variant)));
    ASSERT_NE(inner, nullptr);
    memset(inner, 0, 2 * sizeof(ZibKx_Variant));
    inner[1].Datatype = ZibKx_BuiltInType_String;
    ASSERT_EQ(ZibKx_String_CopyFromCString(&inner[1].Value.String, "inner"), ZibKx_Good);
    d->Value.Datatype = ZibKx_BuiltInType_Variant;
    d->Value.ArrayType = ZibKx_VariantArrayType_Array;
    d->Value.Value.Array.Length = 2;
    d->Value.Value.Array.Value.Array = inner;

    ZibKx_EncodeableObject_Delete(type, &message);
    EXPECT_EQ(message, nullptr);
#if KX_LEAK_CHECK
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "what was stored in the decoded values leaked";
#endif
}

TEST_F(EncoderWire, StringsOfADecodedResponseSurviveChangesAndAnyFailedAllocation)
{
    // Strings among numbers, as a server sends them, more text than an
    // array's first room holds, read from a memory stream and from another
    // stream. A caller changes some of them the documented way (clear, then
    // set) and sets others over the old text; the rest still read right,
    // and the message's deletion frees all. Then every allocation of the
    // decode fails in turn, on either stream: the decode is refused and
    // leaves nothing behind.
    constexpr int kCount = 300;
    auto textOf = [](int i) { return "value " + std::to_string(i) + std::string(50, '.'); };
    std::vector<ZibKx_DataValue> values(kCount);
    for (int i = 0; i < kCount; ++i) {
        ZibKx_DataValue_Initialize(&values[i]);
        values[i].SourceTimestamp.Low = (ZibKx_UInt32)i + 1;
        if (i % 3 == 0) {
            values[i].Value.Datatype = ZibKx_BuiltInType_String;
            ASSERT_EQ(ZibKx_String_CopyFromCString(&values[i].Value.Value.String, textOf(i).c_str()), ZibKx_Good);
        } else {
            values[i].Value.Datatype = ZibKx_BuiltInType_Int32;
            values[i].Value.Value.Int32 = i;
        }
    }
    const Bytes wire = EncodeReadResponse(values.data(), kCount);
    for (ZibKx_DataValue& v : values) {
        ZibKx_DataValue_Clear(&v);
    }

    ZibKx_EncodeableType* type = &ZibKx_ReadResponse_EncodeableType;
    void* message = nullptr;
    auto readMessage = [&](ZibKx_Decoder* d) { return d->ReadMessage(d, &type, &message); };
    auto read = [&](bool memory) {
        size_t consumed = 0;
        return memory ? Decode(wire, readMessage)
                      : DecodeFromOtherStream(decoderFactory, &context, wire, readMessage, &consumed);
    };
    for (const bool memory : {true, false}) {
        ASSERT_EQ(read(memory), ZibKx_Good);
        ZibKx_ReadResponse* decoded = static_cast<ZibKx_ReadResponse*>(message);
        ASSERT_EQ(decoded->NoOfResults, kCount);
        for (int i : {0, 3, 150}) {
            ZibKx_DataValue_Clear(&decoded->Results[i]);
            decoded->Results[i].Value.Datatype = ZibKx_BuiltInType_String;
            ASSERT_EQ(ZibKx_String_CopyFromCString(&decoded->Results[i].Value.Value.String, "cleared and set"),
                      ZibKx_Good);
        }
        ASSERT_EQ(ZibKx_String_CopyFromCString(&decoded->Results[297].Value.Value.String, "set over the old text"),
                  ZibKx_Good);
        for (int i = 0; i < kCount; i += 3) {
            const ZibKx_CharA* text = ZibKx_String_GetRawString(&decoded->Results[i].Value.Value.String);
            ASSERT_NE(text, nullptr) << i;
            const std::string expected = i == 0 || i == 3 || i == 150 ? "cleared and set"
                                         : i == 297                   ? "set over the old text"
                                                                      : textOf(i);
            EXPECT_EQ(text, expected) << i;
            EXPECT_EQ(decoded->Results[i + 1].SourceTimestamp.Low, (ZibKx_UInt32)i + 2) << i;
        }
        ZibKx_EncodeableObject_Delete(type, &message);
    }

    // The reads only, with the allocator swapped around them: the stream
    // and the decoder are made before.
    for (const bool memory : {true, false}) {
        auto readWith = [&](int failAt, int* allocations) {
            Bytes copy = wire;
            VectorStream other(&copy, true);
            ZibKx_Stream* stream = &other.stream;
            if (memory) {
                EXPECT_EQ(ZibKx_MemoryStream_CreateInput(wire.data(), (ZibKx_UInt32)wire.size(), &stream), ZibKx_Good);
            }
            ZibKx_Decoder* handle = nullptr;
            EXPECT_EQ(decoderFactory->Open(decoderFactory, stream, &context, &handle), ZibKx_Good);
            ZibKx_StatusCode status;
            {
                kxtest::FailingAllocator fail(failAt);
                type = &ZibKx_ReadResponse_EncodeableType;
                message = nullptr;
                status = handle->ReadMessage(handle, &type, &message);
                *allocations = fail.Allocations();
            }
            ZibKx_Encoder_Close(decoderFactory, &handle);
            if (memory) {
                ZibKx_MemoryStream_Delete(&stream);
            }
            ZibKx_EncodeableObject_Delete(type, &message);
            return status;
        };
        int allocations = 0;
        ASSERT_EQ(readWith(0, &allocations), ZibKx_Good);
        // The message, the array and the growth of its room for texts, at
        // the least.
        ASSERT_GE(allocations, 3) << memory;
        for (int failAt = 1; failAt <= allocations; ++failAt) {
            int seen = 0;
            EXPECT_EQ(readWith(failAt, &seen), ZibKx_BadOutOfMemory) << memory << " " << failAt;
        }
    }
#if KX_LEAK_CHECK
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "a decoded String leaked";
#endif
}

// The text of the String of value `i` of the arrays below: empty, short,
// longer than a record's room, longer than a read-ahead block, or none (a
// null String, kind 5).
std::string ElementText(int i)
{
    switch (i % 6) {
    case 0: return "";
    case 1: return "s" + std::to_string(i);
    case 2: return std::string(40, (char)('a' + i % 26));
    case 3: return std::string(3000, 'm');
    case 4: return std::string(9000, 'l');
    default: return {};
    }
}

TEST_F(EncoderWire, EveryStringOfADecodedArrayOfDataValuesOrVariantsKeepsItsTextInTheArray)
{
    // Whatever the array's size and wherever a String falls (among records,
    // near the end of the bytes at hand, longer than the read-ahead), on a
    // memory stream or another: each element's String has its text behind
    // the array's values, its free-on-clear bit off, and owns nothing. Every
    // third value is a number.
    for (const int n : {1, 3, 50, 700}) {
        std::vector<ZibKx_DataValue> values(n);
        for (int i = 0; i < n; ++i) {
            ZibKx_DataValue_Initialize(&values[i]);
            ZibKx_Variant& v = values[i].Value;
            if (i % 3 == 2) {
                v.Datatype = ZibKx_BuiltInType_Int32;
                v.Value.Int32 = i;
                continue;
            }
            v.Datatype = ZibKx_BuiltInType_String;
            ZibKx_String_Initialize(&v.Value.String);
            if (i % 6 != 5) {
                const std::string text = ElementText(i);
                ASSERT_EQ(ZibKx_String_SetFromBuffer(text.c_str(), (ZibKx_Int32)text.size(), 0, ZibKx_True, ZibKx_True,
                                                     &v.Value.String),
                          ZibKx_Good);
            }
            values[i].SourceTimestamp.Low = (ZibKx_UInt32)i + 1;
        }
        std::vector<ZibKx_Variant> variants(n);
        for (int i = 0; i < n; ++i) {
            variants[i] = values[i].Value;
        }
        for (const bool asVariants : {false, true}) {
            const Bytes wire = Encode([&](ZibKx_Encoder* e) {
                                   return asVariants ? e->WriteVariantArray(e, "", variants.data(), n, nullptr)
                                                     : e->WriteDataValueArray(e, "", values.data(), n, nullptr);
                               }).bytes;
            for (const bool memory : {true, false}) {
                void* array = nullptr;
                ZibKx_Int32 count = 0;
                auto readArray = [&](ZibKx_Decoder* d) {
                    return asVariants ? d->ReadVariantArray(d, "", (ZibKx_Variant**)&array, &count)
                                      : d->ReadDataValueArray(d, "", (ZibKx_DataValue**)&array, &count);
                };
                size_t consumed = 0;
                ASSERT_EQ(memory ? Decode(wire, readArray)
                                 : DecodeFromOtherStream(decoderFactory, &context, wire, readArray, &consumed),
                          ZibKx_Good);
                ASSERT_EQ(count, n);
                const size_t stride = asVariants ? sizeof(ZibKx_Variant) : sizeof(ZibKx_DataValue);
                const char* valuesEnd = static_cast<const char*>(array) + (size_t)n * stride;
                const std::string where = std::to_string(n) + (asVariants ? " Variants" : " DataValues") +
                                          (memory ? ", memory" : ", other stream");
                for (int i = 0; i < n; ++i) {
                    const ZibKx_Variant& v =
                        *reinterpret_cast<const ZibKx_Variant*>(static_cast<const char*>(array) + (size_t)i * stride);
                    EXPECT_FALSE(ZibKx_Variant_OwnsMemory(&v)) << where << " " << i;
                    if (i % 3 == 2) {
                        EXPECT_EQ(v.Value.Int32, i) << where << " " << i;
                        continue;
                    }
                    ASSERT_EQ(v.Datatype, ZibKx_BuiltInType_String) << where << " " << i;
                    const ZibKx_String& str = v.Value.String;
                    if (i % 6 == 5) {
                        EXPECT_EQ(str.Data, nullptr) << where << " " << i;
                        continue;
                    }
                    ASSERT_NE(str.Data, nullptr) << where << " " << i;
                    EXPECT_EQ(str.Flags & ZIBKX_STRING_FREE_ON_CLEAR, 0u) << where << " " << i;
                    EXPECT_GE(str.Data, valuesEnd) << where << " " << i << ": the text lies behind the values";
                    EXPECT_EQ(str.Length, ElementText(i).size()) << where << " " << i;
                    EXPECT_EQ(std::string(str.Data), ElementText(i)) << where << " " << i;
                }
                ZibKx_Variant_ClearArrayValue(asVariants ? ZibKx_BuiltInType_Variant : ZibKx_BuiltInType_DataValue,
                                              &array, count);
            }
        }
        for (ZibKx_DataValue& v : values) {
            ZibKx_DataValue_Clear(&v);
        }
    }
}

TEST_F(EncoderWire, AnArrayLargerThanAFirstAllocationKeepsItsTextsWhileItGrows)
{
    // From a stream whose end is not known and without an array limit, an
    // array of more values than a first allocation holds grows as they
    // arrive; the texts read so far move behind the values each time.
    constexpr int kCount = 20000;
    std::vector<ZibKx_DataValue> values(kCount);
    for (int i = 0; i < kCount; ++i) {
        ZibKx_DataValue_Initialize(&values[i]);
        if (i % 7 == 0) {
            values[i].Value.Datatype = ZibKx_BuiltInType_String;
            ASSERT_EQ(ZibKx_String_CopyFromCString(&values[i].Value.Value.String, ("t" + std::to_string(i)).c_str()),
                      ZibKx_Good);
        } else {
            values[i].Value.Datatype = ZibKx_BuiltInType_UInt32;
            values[i].Value.Value.UInt32 = (ZibKx_UInt32)i;
        }
    }
    const Bytes wire = EncodeAndClear(values);
    ZibKx_DataValue* read = nullptr;
    ZibKx_Int32 count = 0;
    size_t consumed = 0;
    ASSERT_EQ(DecodeFromOtherStream(
                  decoderFactory, &context, wire,
                  [&](ZibKx_Decoder* d) { return d->ReadDataValueArray(d, "", &read, &count); }, &consumed),
              ZibKx_Good);
    ASSERT_EQ(count, kCount);
    for (int i = 0; i < kCount; ++i) {
        const ZibKx_Variant& v = read[i].Value;
        if (i % 7 == 0) {
            ASSERT_EQ(v.Datatype, ZibKx_BuiltInType_String) << i;
            EXPECT_EQ(v.Value.String.Flags & ZIBKX_STRING_FREE_ON_CLEAR, 0u) << i;
            EXPECT_EQ(std::string(v.Value.String.Data), "t" + std::to_string(i)) << i;
        } else {
            EXPECT_EQ(v.Value.UInt32, (ZibKx_UInt32)i) << i;
        }
    }
    void* array = read;
    ZibKx_Variant_ClearArrayValue(ZibKx_BuiltInType_DataValue, &array, count);
}

// Watches the stack's blocks through a copy of the platform call table: the
// blocks alive, and each range the stack asks to make present, which must
// lie inside one of them. Installed for its lifetime.
class PrefaultWatch {
public:
    PrefaultWatch()
    {
        State().live.clear();
        State().ranges = 0;
        State().strays.clear();
        State().real = m_copy.Real();
        m_copy.Table().MemAlloc = &Alloc;
        m_copy.Table().MemReAlloc = &ReAlloc;
        m_copy.Table().MemFree = &Free;
        m_copy.Table().MemPrefault = &Prefault;
    }

    static int Ranges() { return State().ranges; }
    static std::vector<std::string> Strays() { return State().strays; }

private:
    struct Shared {
        std::mutex mutex;
        std::map<uintptr_t, size_t> live; // by address: the size asked for
        int ranges = 0;
        std::vector<std::string> strays;
        ZibKx_P_CallTable* real = nullptr;
    };
    static Shared& State()
    {
        static Shared shared;
        return shared;
    }
    static void* Alloc(ZibKx_UInt32 size)
    {
        void* block = State().real->MemAlloc(size);
        std::lock_guard<std::mutex> lock(State().mutex);
        if (block != nullptr) {
            State().live[(uintptr_t)block] = size;
        }
        return block;
    }
    static void* ReAlloc(void* buffer, ZibKx_UInt32 size)
    {
        void* block = State().real->MemReAlloc(buffer, size);
        std::lock_guard<std::mutex> lock(State().mutex);
        if (block != nullptr) {
            State().live.erase((uintptr_t)buffer);
            State().live[(uintptr_t)block] = size;
        }
        return block;
    }
    static void Free(void* buffer)
    {
        {
            std::lock_guard<std::mutex> lock(State().mutex);
            State().live.erase((uintptr_t)buffer);
        }
        State().real->MemFree(buffer);
    }
    static void Prefault(void* start, ZibKx_UInt32 size)
    {
        {
            std::lock_guard<std::mutex> lock(State().mutex);
            ++State().ranges;
            const uintptr_t at = (uintptr_t)start;
            auto block = State().live.upper_bound(at);
            if (block == State().live.begin() || at + size > std::prev(block)->first + std::prev(block)->second) {
                State().strays.push_back(std::to_string(size) + " bytes outside every live block");
            }
        }
        State().real->MemPrefault(start, size);
    }

    kxtest::TableCopy m_copy;
};

TEST_F(EncoderWire, AGrowingRoomForTextsIsMadePresentOnlyWhereLargeAndOnlyInsideItsBlock)
{
    // Texts of 3 KB: the room grows by steps of hundreds of KB, each made
    // present at once. Texts of 40 bytes: the room never grows by as much,
    // and no page is asked about.
    struct Case {
        size_t textBytes;
        bool prefaulted;
    };
    constexpr int kCount = 700;
    for (const Case& c : {Case{3000, true}, Case{40, false}}) {
        std::vector<ZibKx_DataValue> values(kCount);
        for (int i = 0; i < kCount; ++i) {
            ZibKx_DataValue_Initialize(&values[i]);
            values[i].Value.Datatype = ZibKx_BuiltInType_String;
            const std::string text(c.textBytes, (char)('a' + i % 26));
            ASSERT_EQ(ZibKx_String_CopyFromCString(&values[i].Value.Value.String, text.c_str()), ZibKx_Good);
        }
        const Bytes wire = Encode([&](ZibKx_Encoder* e) {
                               return e->WriteDataValueArray(e, "", values.data(), kCount, nullptr);
                           }).bytes;
        for (ZibKx_DataValue& v : values) {
            ZibKx_DataValue_Clear(&v);
        }
        for (const bool memory : {true, false}) {
            const std::string where = std::to_string(c.textBytes) + "-byte texts" +
                                      (memory ? ", memory" : ", other stream");
            ZibKx_DataValue* read = nullptr;
            ZibKx_Int32 count = 0;
            auto readArray = [&](ZibKx_Decoder* d) { return d->ReadDataValueArray(d, "", &read, &count); };
            int ranges = 0;
            std::vector<std::string> strays;
            {
                PrefaultWatch watch;
                size_t consumed = 0;
                ASSERT_EQ(memory ? Decode(wire, readArray)
                                 : DecodeFromOtherStream(decoderFactory, &context, wire, readArray, &consumed),
                          ZibKx_Good)
                    << where;
                ranges = PrefaultWatch::Ranges();
                strays = PrefaultWatch::Strays();
            }
            EXPECT_EQ(ranges > 0, c.prefaulted) << where << ": " << ranges << " ranges";
            EXPECT_TRUE(strays.empty()) << where << ": " << strays.front();
            ASSERT_EQ(count, kCount) << where;
            for (int i = 0; i < kCount; ++i) {
                ASSERT_EQ(std::string(read[i].Value.Value.String.Data), std::string(c.textBytes, (char)('a' + i % 26)))
                    << where << " " << i;
            }
            void* array = read;
            ZibKx_Variant_ClearArrayValue(ZibKx_BuiltInType_DataValue, &array, count);
        }
    }
}

// A host's own call table, made before MemPrefault was added, has the
// member null: a room for texts that grows by hundreds of KB, which would be
// made present, is filled as it is written instead.
TEST_F(EncoderWire, ACallTableWithoutPrefaultDecodesLargeTextsAsWell)
{
    constexpr int kCount = 700;
    const std::string text(3000, 'q');
    std::vector<ZibKx_DataValue> values(kCount);
    for (ZibKx_DataValue& v : values) {
        ZibKx_DataValue_Initialize(&v);
        v.Value.Datatype = ZibKx_BuiltInType_String;
        ASSERT_EQ(ZibKx_String_CopyFromCString(&v.Value.Value.String, text.c_str()), ZibKx_Good);
    }
    const Bytes wire = EncodeAndClear(values);
    ZibKx_DataValue* read = nullptr;
    ZibKx_Int32 count = 0;
    {
        kxtest::TableCopy table;
        table.Table().MemPrefault = nullptr;
        ASSERT_EQ(Decode(wire, [&](ZibKx_Decoder* d) { return d->ReadDataValueArray(d, "", &read, &count); }),
                  ZibKx_Good);
    }
    ASSERT_EQ(count, kCount);
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(std::string(read[i].Value.Value.String.Data), text) << i;
    }
    void* array = read;
    ZibKx_Variant_ClearArrayValue(ZibKx_BuiltInType_DataValue, &array, count);
}

TEST_F(EncoderWire, ValuesTakenOutOfADecodedResponseOutliveIt)
{
    // Values taken out of a small and a large decoded response with the
    // take functions, among them values cleared and set by the caller, a
    // Variant array's element and a value whose take first finds no memory,
    // outlive the response whether it is deleted before them or after.
    for (const int n : {4, 300}) {
        auto textOf = [](int i) { return "text " + std::to_string(i) + std::string(i % 8 == 0 ? 100 : 0, '+'); };
        std::vector<ZibKx_DataValue> values(n);
        for (int i = 0; i < n; ++i) {
            ZibKx_DataValue_Initialize(&values[i]);
            ZibKx_Variant& v = values[i].Value;
            values[i].StatusCode = (ZibKx_StatusCode)i << 16;
            if (i % 4 == 3) {
                // An array of two Variants holding Strings.
                v.Datatype = ZibKx_BuiltInType_Variant;
                v.ArrayType = ZibKx_VariantArrayType_Array;
                v.Value.Array.Length = 2;
                v.Value.Array.Value.VariantArray =
                    static_cast<ZibKx_Variant*>(ZibKx_Memory_Alloc(2 * sizeof(ZibKx_Variant)));
                memset(v.Value.Array.Value.VariantArray, 0, 2 * sizeof(ZibKx_Variant));
                for (int k = 0; k < 2; ++k) {
                    ZibKx_Variant& element = v.Value.Array.Value.VariantArray[k];
                    element.Datatype = ZibKx_BuiltInType_String;
                    ASSERT_EQ(ZibKx_String_CopyFromCString(&element.Value.String, textOf(i + k).c_str()), ZibKx_Good);
                }
            } else if (i % 4 == 1) {
                v.Datatype = ZibKx_BuiltInType_Int32;
                v.Value.Int32 = -i;
            } else {
                v.Datatype = ZibKx_BuiltInType_String;
                ASSERT_EQ(ZibKx_String_CopyFromCString(&v.Value.String, textOf(i).c_str()), ZibKx_Good);
            }
        }
        const Bytes wire = EncodeReadResponse(values.data(), n);
        for (ZibKx_DataValue& v : values) {
            ZibKx_DataValue_Clear(&v);
        }
        for (const bool memory : {true, false}) {
            for (const bool responseFirst : {true, false}) {
                const std::string where = std::to_string(n) + (memory ? ", memory" : ", other stream") +
                                          (responseFirst ? ", deleted first" : ", deleted last");
                ZibKx_EncodeableType* type = &ZibKx_ReadResponse_EncodeableType;
                void* message = nullptr;
                auto readMessage = [&](ZibKx_Decoder* d) { return d->ReadMessage(d, &type, &message); };
                size_t consumed = 0;
                ASSERT_EQ(memory ? Decode(wire, readMessage)
                                 : DecodeFromOtherStream(decoderFactory, &context, wire, readMessage, &consumed),
                          ZibKx_Good);
                ZibKx_DataValue* results = static_cast<ZibKx_ReadResponse*>(message)->Results;
                // A number cleared and set to a String, and a String set over
                // its old text.
                ZibKx_DataValue_Clear(&results[1]);
                results[1].StatusCode = 1u << 16;
                results[1].Value.Datatype = ZibKx_BuiltInType_String;
                ASSERT_EQ(ZibKx_String_CopyFromCString(&results[1].Value.Value.String, "cleared and set"), ZibKx_Good);
                ASSERT_EQ(ZibKx_String_CopyFromCString(&results[2].Value.Value.String, "set over"), ZibKx_Good);

                // A take that finds no memory for its copy changes nothing.
                const int last = n - 4;
                ZibKx_DataValue failed;
                {
                    kxtest::FailingAllocator fail(1);
                    EXPECT_EQ(ZibKx_DataValue_Take(&failed, &results[last]), ZibKx_BadOutOfMemory) << where;
                }
                EXPECT_EQ(ZibKx_String_GetRawString(&results[last].Value.Value.String), textOf(last)) << where;

                std::vector<ZibKx_DataValue> kept(n);
                for (int i = 0; i < n; ++i) {
                    if (i % 4 != 3) {
                        ASSERT_EQ(ZibKx_DataValue_Take(&kept[i], &results[i]), ZibKx_Good) << where << " " << i;
                    }
                }
                // One element of an inner array of Variants, then the value
                // holding that array.
                ZibKx_Variant element;
                ASSERT_EQ(ZibKx_Variant_Take(&element, &results[3].Value.Value.Array.Value.VariantArray[1]),
                          ZibKx_Good);
                ASSERT_EQ(ZibKx_DataValue_Take(&kept[3], &results[3]), ZibKx_Good);

                auto check = [&] {
                    for (int i = 0; i < n; ++i) {
                        if (i % 4 == 3 && i != 3) {
                            continue;
                        }
                        EXPECT_EQ(kept[i].StatusCode, (ZibKx_StatusCode)i << 16) << where << " " << i;
                        if (i % 4 == 1 && i != 1) {
                            EXPECT_EQ(kept[i].Value.Value.Int32, -i) << where << " " << i;
                        } else if (i != 3) {
                            EXPECT_TRUE(ZibKx_Variant_OwnsMemory(&kept[i].Value)) << where << " " << i;
                            EXPECT_EQ(ZibKx_String_GetRawString(&kept[i].Value.Value.String), i == 1 ? "cleared and set"
                                                                                              : i == 2 ? "set over"
                                                                                                       : textOf(i))
                                << where << " " << i;
                        }
                    }
                    EXPECT_EQ(ZibKx_String_GetRawString(&element.Value.String), textOf(4)) << where;
                    const ZibKx_Variant* inner = kept[3].Value.Value.Array.Value.VariantArray;
                    EXPECT_EQ(ZibKx_String_GetRawString(&inner[0].Value.String), textOf(3)) << where;
                    EXPECT_EQ(inner[1].Datatype, 0) << where << ": taken";
                };
                auto release = [&] {
                    for (ZibKx_DataValue& v : kept) {
                        ZibKx_DataValue_Clear(&v);
                    }
                    ZibKx_Variant_Clear(&element);
                };
                if (responseFirst) {
                    ZibKx_EncodeableObject_Delete(type, &message);
                    check();
                    release();
                } else {
                    check();
                    release();
                    ZibKx_EncodeableObject_Delete(type, &message);
                }
            }
        }
    }
#if KX_LEAK_CHECK
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "a taken value or its response leaked";
#endif
}

TEST_F(EncoderWire, ExtensionObjectWithNullTypeIdUsesTheBinaryEncodingId)
{
    ZibKx_ExtensionObject eo;
    void* object = nullptr;
    ASSERT_EQ(ZibKx_EncodeableObject_CreateExtension(&ZibKx_ReadRequest_EncodeableType, &eo, &object), ZibKx_Good);
    static_cast<ZibKx_ReadRequest*>(object)->MaxAge = 2.5;

    Bytes body = Encode([&](ZibKx_Encoder* e) {
                     return e->WriteEncodeable(e, "", object, &ZibKx_ReadRequest_EncodeableType, nullptr);
                 }).bytes;
    ASSERT_FALSE(body.empty());

    Bytes wire = WriteAndSize([&](ZibKx_Encoder* e, ZibKx_Int32* s) { return e->WriteExtensionObject(e, "", &eo, s); });
    EXPECT_EQ(wire, Concat({{0x01, 0x00, 0x77, 0x02, 0x01}, Int32Bytes((int32_t)body.size()), body}));
    EXPECT_EQ(eo.BodySize, (ZibKx_Int32)body.size());
    ZibKx_ExtensionObject_Clear(&eo);
}

TEST_F(EncoderWire, ExtensionObjectRefusesABodyWithoutTypeAndUnknownNamespaces)
{
    ZibKx_ExtensionObject eo;
    memset(&eo, 0, sizeof(eo));
    eo.Encoding = ZibKx_ExtensionObjectEncoding_EncodeableObject;
    EXPECT_EQ(Encode([&](ZibKx_Encoder* e) { return e->WriteExtensionObject(e, "", &eo, nullptr); }).status,
              ZibKx_BadInvalidArgument);

    ZibKx_StringTable uris;
    ZibKx_StringTable_Initialize(&uris);
    const ZibKx_CharA* const list[] = {"urn:a", "urn:b", nullptr};
    ASSERT_EQ(ZibKx_StringTable_AddStringList(&uris, list), ZibKx_Good);
    context.NamespaceUris = &uris;

    ZibKx_Byte bytes[] = {0x11};
    memset(&eo, 0, sizeof(eo));
    eo.Encoding = ZibKx_ExtensionObjectEncoding_Binary;
    eo.Body.Binary = {1, bytes};
    eo.TypeId.NodeId = Numeric(0, 300);
    ZibKx_String_AttachReadOnly(&eo.TypeId.NamespaceUri, "urn:b");
    // The URI becomes the namespace index of the NodeId written.
    EXPECT_EQ(WriteAndSize([&](ZibKx_Encoder* e, ZibKx_Int32* s) { return e->WriteExtensionObject(e, "", &eo, s); }),
              (Bytes{0x01, 0x01, 0x2C, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x11}));

    ZibKx_String_AttachReadOnly(&eo.TypeId.NamespaceUri, "urn:c");
    kxtest::Written w = Encode([&](ZibKx_Encoder* e) { return e->WriteExtensionObject(e, "", &eo, nullptr); });
    EXPECT_EQ(w.status, ZibKx_BadNotFound);
    EXPECT_TRUE(w.bytes.empty());
    ZibKx_StringTable_Clear(&uris);
}

TEST_F(EncoderWire, MessageStartsWithItsBinaryEncodingId)
{
    ZibKx_ReadRequest request;
    ZibKx_ReadRequest_Initialize(&request);
    kxtest::Written w =
        Encode([&](ZibKx_Encoder* e) { return e->WriteMessage(e, &request, &ZibKx_ReadRequest_EncodeableType); });
    ASSERT_EQ(w.status, ZibKx_Good);
    ASSERT_GE(w.bytes.size(), 4u);
    EXPECT_EQ(Bytes(w.bytes.begin(), w.bytes.begin() + 4), (Bytes{0x01, 0x00, 0x77, 0x02}));

    ZibKx_EncodeableType foreign = ZibKx_ReadRequest_EncodeableType;
    foreign.NamespaceUri = "urn:vendor";
    EXPECT_EQ(Encode([&](ZibKx_Encoder* e) { return e->WriteMessage(e, &request, &foreign); }).status,
              ZibKx_BadNotSupported);
}

TEST_F(EncoderWire, MembersRefuseForeignRecordsAndTheFactory)
{
    ZibKx_Int32 value = 1;
    ZibKx_Int32 size = 0;
    EXPECT_EQ(encoderFactory->WriteInt32(encoderFactory, "", &value, nullptr), ZibKx_BadInvalidState);
    EXPECT_EQ(encoderFactory->WriteInt32(nullptr, "", &value, &size), ZibKx_BadInvalidArgument);
    EXPECT_EQ(size, -1);

    kxtest::Written w = Encode([&](ZibKx_Encoder* e) {
        EXPECT_EQ(e->WriteInt32(e, "", nullptr, nullptr), ZibKx_BadInvalidArgument);
        // A member called through a record whose slot holds something else.
        ZibKx_Encoder copy = *e;
        copy.WriteInt32 = reinterpret_cast<ZibKx_Encoder_PfnWriteInt32>(copy.WriteUInt32);
        EXPECT_EQ(e->WriteInt32(&copy, "", &value, nullptr), ZibKx_BadInvalidArgument);
        EXPECT_EQ(e->WriteEnumerated(e, "", &value, nullptr, nullptr), ZibKx_BadInvalidArgument);
        // A factory opens one handle per call; an open handle opens nothing.
        ZibKx_Encoder* nested = nullptr;
        ZibKx_Stream* stream = nullptr;
        ZibKx_MemoryStream_CreateOutput(0, &stream);
        EXPECT_EQ(e->Open(e, stream, &context, &nested), ZibKx_BadInvalidState);
        ZibKx_MemoryStream_Delete(&stream);
        return ZibKx_Good;
    });
    EXPECT_TRUE(w.bytes.empty());
}

TEST_F(EncoderWire, CreateAndOpenReportFailedAllocations)
{
    kxtest::ExpectEachAllocationFailure([] {
        ZibKx_Encoder* encoder = nullptr;
        ZibKx_StatusCode status = ZibKx_BinaryEncoder_Create(&encoder);
        EXPECT_EQ(encoder == nullptr, ZibKx_IsBad(status));
        ZibKx_Encoder_Delete(&encoder);
        return status;
    });
    kxtest::ExpectEachAllocationFailure([] {
        ZibKx_Decoder* decoder = nullptr;
        ZibKx_StatusCode status = ZibKx_BinaryDecoder_Create(&decoder);
        ZibKx_Encoder_Delete(&decoder);
        return status;
    });
    ZibKx_Stream* stream = nullptr;
    ASSERT_EQ(ZibKx_MemoryStream_CreateOutput(0, &stream), ZibKx_Good);
    kxtest::ExpectEachAllocationFailure([&] {
        ZibKx_Encoder* handle = nullptr;
        ZibKx_StatusCode status = encoderFactory->Open(encoderFactory, stream, &context, &handle);
        ZibKx_Encoder_Close(encoderFactory, &handle);
        return status;
    });
    ZibKx_MemoryStream_Delete(&stream);
}

// A factory keeps the handle last closed for its next Open, so that message
// after message allocates none: the next Open gets that record back, writing
// as a new one; a pointer kept past its Close is refused; handles open at
// once are distinct, also while threads open and close them on one factory.
TEST_F(EncoderWire, AFactoryHandsItsLastClosedHandleToTheNextOpen)
{
    ZibKx_Stream* stream = nullptr;
    ASSERT_EQ(ZibKx_MemoryStream_CreateOutput(64, &stream), ZibKx_Good);
    auto write = [](ZibKx_Encoder* handle, ZibKx_UInt32 value) {
        return handle->WriteUInt32(handle, nullptr, &value, nullptr);
    };
    ZibKx_Encoder* first = nullptr;
    ASSERT_EQ(encoderFactory->Open(encoderFactory, stream, &context, &first), ZibKx_Good);
    EXPECT_EQ(write(first, 7), ZibKx_Good);
    ZibKx_Encoder* closed = first;
    ZibKx_Encoder_Close(encoderFactory, &first);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(write(closed, 8), ZibKx_BadInvalidArgument) << "a closed handle is refused";

    ZibKx_Encoder* second = nullptr;
    ZibKx_Encoder* third = nullptr;
    ASSERT_EQ(encoderFactory->Open(encoderFactory, stream, &context, &second), ZibKx_Good);
    ASSERT_EQ(encoderFactory->Open(encoderFactory, stream, &context, &third), ZibKx_Good);
    EXPECT_EQ(second, closed) << "the kept record";
    EXPECT_NE(third, second);
    EXPECT_EQ(write(second, 9), ZibKx_Good);
    EXPECT_EQ(write(third, 11), ZibKx_Good);
    ZibKx_Encoder_Close(encoderFactory, &second);
    ZibKx_Encoder_Close(encoderFactory, &third); // one is kept, the other freed
    const ZibKx_Byte* data = nullptr;
    ZibKx_UInt32 length = 0;
    ZibKx_MemoryStream_GetData(stream, &data, &length);
    EXPECT_EQ(Bytes(data, data + length), (Bytes{7, 0, 0, 0, 9, 0, 0, 0, 11, 0, 0, 0}));
    ZibKx_MemoryStream_Delete(&stream);

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                ZibKx_UInt32 value = (ZibKx_UInt32)(t * 1000 + i);
                kxtest::Written written = Encode([&](ZibKx_Encoder* e) { return write(e, value); });
                EXPECT_EQ(written.status, ZibKx_Good);
                EXPECT_EQ(written.bytes, (Bytes{(ZibKx_Byte)value, (ZibKx_Byte)(value >> 8), 0, 0}));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

TEST_F(EncoderWire, TransportHelpersWriteWithoutAnEncoder)
{
    ZibKx_Stream* stream = nullptr;
    ASSERT_EQ(ZibKx_MemoryStream_CreateOutput(0, &stream), ZibKx_Good);
    ZibKx_String text;
    ZibKx_String_Initialize(&text);
    ZibKx_String_AttachReadOnly(&text, "hi");
    ZibKx_ByteString null = {-1, nullptr};
    EXPECT_EQ(ZibKx_Int32_BinaryEncode(-2, stream), ZibKx_Good);
    EXPECT_EQ(ZibKx_String_BinaryEncode(&text, stream), ZibKx_Good);
    EXPECT_EQ(ZibKx_ByteString_BinaryEncode(&null, stream), ZibKx_Good);
    EXPECT_EQ(ZibKx_String_BinaryEncode(nullptr, stream), ZibKx_BadInvalidArgument);
    const ZibKx_Byte* data = nullptr;
    ZibKx_UInt32 length = 0;
    ZibKx_MemoryStream_GetData(stream, &data, &length);
    EXPECT_EQ(Bytes(data, data + length), Concat({Int32Bytes(-2), Int32Bytes(2), {'h', 'i'}, Int32Bytes(-1)}));
    ZibKx_MemoryStream_Delete(&stream);
}

// A chain of `depth` Variants, each an array of one Variant, ending in an
// Int32.
std::vector<ZibKx_Variant> NestedVariantChain(int depth)
{
    std::vector<ZibKx_Variant> chain((size_t)depth);
    for (int i = 0; i < depth; ++i) {
        ZibKx_Variant& v = chain[(size_t)i];
        memset(&v, 0, sizeof(v));
        if (i + 1 < depth) {
            v.Datatype = ZibKx_BuiltInType_Variant;
            v.ArrayType = ZibKx_VariantArrayType_Array;
            v.Value.Array.Length = 1;
            v.Value.Array.Value.VariantArray = &chain[(size_t)i + 1];
        } else {
            v.Datatype = ZibKx_BuiltInType_Int32;
            v.Value.Int32 = 7;
        }
    }
    return chain;
}

TEST_F(EncoderWire, NestingIsBoundedLikeTheDecoders)
{
    // As deep as the decoder reads: written, and read back.
    std::vector<ZibKx_Variant> deepest = NestedVariantChain(ZIBKX_DECODER_MAX_NESTING_DEPTH);
    Bytes wire = WriteAndSize([&](ZibKx_Encoder* e, ZibKx_Int32* s) { return e->WriteVariant(e, "", &deepest[0], s); });
    ZibKx_Variant back;
    EXPECT_EQ(Decode(wire, [&](ZibKx_Decoder* d) { return d->ReadVariant(d, "", &back); }), ZibKx_Good);
    ZibKx_Variant_Clear(&back);

    // One level deeper, or deep enough to exhaust the stack: refused in both
    // modes.
    for (int depth : {ZIBKX_DECODER_MAX_NESTING_DEPTH + 1, 50000}) {
        std::vector<ZibKx_Variant> chain = NestedVariantChain(depth);
        ZibKx_Int32 size = 0;
        EXPECT_EQ(Encode([&](ZibKx_Encoder* e) { return e->WriteVariant(e, "", &chain[0], &size); }).status,
                  ZibKx_BadEncodingLimitsExceeded)
            << depth;
        EXPECT_EQ(size, -1);
        EXPECT_EQ(Encode([&](ZibKx_Encoder* e) { return e->WriteVariant(e, "", &chain[0], nullptr); }).status,
                  ZibKx_BadEncodingLimitsExceeded)
            << depth;
    }

    // A DataValue at the deepest level holds one Variant too many, also in
    // the encoder's inline form for numbers.
    std::vector<ZibKx_Variant> chain = NestedVariantChain(ZIBKX_DECODER_MAX_NESTING_DEPTH);
    ZibKx_DataValue value;
    memset(&value, 0, sizeof(value));
    value.Value.Datatype = ZibKx_BuiltInType_Int32;
    ZibKx_Variant& last = chain.back();
    last.Datatype = ZibKx_BuiltInType_DataValue;
    last.ArrayType = ZibKx_VariantArrayType_Array;
    last.Value.Array.Length = 1;
    last.Value.Array.Value.DataValueArray = &value;
    EXPECT_EQ(Encode([&](ZibKx_Encoder* e) { return e->WriteVariant(e, "", &chain[0], nullptr); }).status,
              ZibKx_BadEncodingLimitsExceeded);

    // A long DiagnosticInfo chain.
    std::vector<ZibKx_DiagnosticInfo> infos(50000);
    for (size_t i = 0; i < infos.size(); ++i) {
        ZibKx_DiagnosticInfo_Initialize(&infos[i]);
        infos[i].InnerDiagnosticInfo = i + 1 < infos.size() ? &infos[i + 1] : nullptr;
    }
    EXPECT_EQ(Encode([&](ZibKx_Encoder* e) { return e->WriteDiagnosticInfo(e, "", &infos[0], nullptr); }).status,
              ZibKx_BadEncodingLimitsExceeded);
}

TEST_F(EncoderWire, MalformedVariantsFailAndWriteNothing)
{
    ZibKx_Int32 one = 1;
    ZibKx_Variant odd;
    memset(&odd, 0, sizeof(odd));
    odd.Datatype = ZibKx_BuiltInType_Int32;
    odd.ArrayType = 7;
    kxtest::Written w = Encode([&](ZibKx_Encoder* e) { return e->WriteVariant(e, "", &odd, nullptr); });
    EXPECT_EQ(w.status, ZibKx_BadEncodingError);
    EXPECT_TRUE(w.bytes.empty());

    // Dimensions whose product overflows, with no elements.
    ZibKx_Int32 dims[] = {65536, 65536};
    ZibKx_Variant matrix;
    memset(&matrix, 0, sizeof(matrix));
    matrix.Datatype = ZibKx_BuiltInType_Int32;
    matrix.ArrayType = ZibKx_VariantArrayType_Matrix;
    matrix.Value.Matrix.NoOfDimensions = 2;
    matrix.Value.Matrix.Dimensions = dims;
    matrix.Value.Matrix.Value.Int32Array = &one;
    ZibKx_Int32 size = 0;
    w = Encode([&](ZibKx_Encoder* e) { return e->WriteVariant(e, "", &matrix, &size); });
    EXPECT_EQ(w.status, ZibKx_BadEncodingError);
    EXPECT_EQ(size, -1);
    w = Encode([&](ZibKx_Encoder* e) { return e->WriteVariant(e, "", &matrix, nullptr); });
    EXPECT_EQ(w.status, ZibKx_BadEncodingError);
    EXPECT_TRUE(w.bytes.empty());
}

// What a decoded message holds, as the decoder counts it for a server that
// bounds what it holds of requests, is what the allocator holds for it,
// from a memory stream and from one that does not tell its end (where
// blocks grow as their bytes arrive, and a long text in an array is read
// before it finds its place in the array's block). Each count is at least
// what the message's values take decoded, whatever they took on the wire.
TEST_F(EncoderWire, TheDecodersCountOfAMessageIsWhatItHoldsOfTheAllocatorOnEveryStream)
{
    struct Case {
        const char* name;
        ZibKx_EncodeableType* type;
        Bytes wire;
        unsigned long long decoded; // the values' own bytes, at least
    };
    std::vector<Case> cases;

    // A Write of one Variant holding an array of Variants, each Boolean: 2
    // bytes on the wire, 32 decoded.
    const auto write = [&](const char* name, const ZibKx_Variant& value, unsigned long long decoded) {
        ZibKx_WriteRequest request;
        ZibKx_WriteRequest_Initialize(&request);
        ZibKx_WriteValue item;
        ZibKx_WriteValue_Initialize(&item);
        item.NodeId = Numeric(1, 5);
        item.AttributeId = 13;
        item.Value.Value = value;
        request.NoOfNodesToWrite = 1;
        request.NodesToWrite = &item;
        cases.push_back({name, &ZibKx_WriteRequest_EncodeableType,
                         Encode([&](ZibKx_Encoder* e) {
                             return e->WriteMessage(e, &request, &ZibKx_WriteRequest_EncodeableType);
                         }).bytes,
                         decoded});
    };
    std::vector<ZibKx_Variant> booleans(100000);
    for (ZibKx_Variant& v : booleans) {
        ZibKx_Variant_Initialize(&v);
        v.Datatype = ZibKx_BuiltInType_Boolean;
        v.Value.Boolean = ZibKx_True;
    }
    ZibKx_Variant array;
    ZibKx_Variant_Initialize(&array);
    array.Datatype = ZibKx_BuiltInType_Variant;
    array.ArrayType = ZibKx_VariantArrayType_Array;
    array.Value.Array.Length = (ZibKx_Int32)booleans.size();
    array.Value.Array.Value.VariantArray = booleans.data();
    write("BooleanVariants", array, booleans.size() * sizeof(ZibKx_Variant));

    // A text longer than a first allocation among short ones in an array.
    const std::string longText(1536 * 1024, 't');
    std::vector<ZibKx_Variant> texts(3);
    for (ZibKx_Variant& v : texts) {
        ZibKx_Variant_Initialize(&v);
        v.Datatype = ZibKx_BuiltInType_String;
    }
    ZibKx_String_AttachReadOnly(&texts[0].Value.String, "short");
    ZibKx_String_AttachReadOnly(&texts[1].Value.String, longText.c_str());
    ZibKx_String_AttachReadOnly(&texts[2].Value.String, "short");
    array.Value.Array.Length = (ZibKx_Int32)texts.size();
    array.Value.Array.Value.VariantArray = texts.data();
    write("LongTextInAnArray", array, longText.size());

    // A run of bytes larger than a first allocation.
    const Bytes run(2560 * 1024, 0x5A);
    ZibKx_Variant bytes;
    ZibKx_Variant_Initialize(&bytes);
    bytes.Datatype = ZibKx_BuiltInType_ByteString;
    bytes.Value.ByteString.Length = (ZibKx_Int32)run.size();
    bytes.Value.ByteString.Data = const_cast<ZibKx_Byte*>(run.data());
    write("LongByteString", bytes, run.size());

    // A Read's answer of DataValues holding short texts, kept in the array.
    std::vector<ZibKx_DataValue> values(40000);
    for (ZibKx_DataValue& d : values) {
        ZibKx_DataValue_Initialize(&d);
        d.Value.Datatype = ZibKx_BuiltInType_String;
        ZibKx_String_AttachReadOnly(&d.Value.Value.String, "a name of twenty one");
    }
    cases.push_back({"TextsInDataValues", &ZibKx_ReadResponse_EncodeableType,
                     EncodeReadResponse(values.data(), (int)values.size()), values.size() * sizeof(ZibKx_DataValue)});

    // A Read of more structures than a first allocation holds, every other
    // one of a node with a Guid, a block of its own.
    std::vector<ZibKx_ReadValueId> ids(30000);
    ZibKx_Guid guid = {0x12345678u, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    for (size_t i = 0; i < ids.size(); ++i) {
        ZibKx_ReadValueId& id = ids[i];
        ZibKx_ReadValueId_Initialize(&id);
        id.NodeId = Numeric(1, 5);
        if (i % 2 == 1) {
            id.NodeId.IdentifierType = ZibKx_IdentifierType_Guid;
            id.NodeId.Identifier.Guid = &guid;
        }
        id.AttributeId = 13;
    }
    ZibKx_ReadRequest read;
    ZibKx_ReadRequest_Initialize(&read);
    read.NoOfNodesToRead = (ZibKx_Int32)ids.size();
    read.NodesToRead = ids.data();
    cases.push_back(
        {"ManyStructures", &ZibKx_ReadRequest_EncodeableType,
         Encode([&](ZibKx_Encoder* e) { return e->WriteMessage(e, &read, &ZibKx_ReadRequest_EncodeableType); }).bytes,
         ids.size() * sizeof(ZibKx_ReadValueId)});

    for (const Case& c : cases) {
        for (const bool memory : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (memory ? " from memory" : " from another stream"));
            Bytes copy = c.wire;
            VectorStream other(&copy, true);
            ZibKx_Stream* stream = &other.stream;
            if (memory) {
                ASSERT_EQ(ZibKx_MemoryStream_CreateInput(c.wire.data(), (ZibKx_UInt32)c.wire.size(), &stream),
                          ZibKx_Good);
            }
            ZibKx_Decoder* handle = nullptr;
            ASSERT_EQ(decoderFactory->Open(decoderFactory, stream, &context, &handle), ZibKx_Good);
            {
                kxtest::CountingAllocator counter;
                ZibKx_EncodeableType* type = c.type;
                void* message = nullptr;
                ASSERT_EQ(handle->ReadMessage(handle, &type, &message), ZibKx_Good);
                ZibKx_UInt64 counted = 0;
                ASSERT_EQ(ZibKx_BinaryDecoder_GetAllocated(handle, &counted), ZibKx_Good);
                EXPECT_EQ(counted, counter.LiveBytes(ZIBKX_DECODER_BLOCK_OVERHEAD));
                EXPECT_GE(counted, c.decoded);
                ZibKx_EncodeableObject_Delete(type, &message);
            }
            ZibKx_UInt64 counted = 0;
            EXPECT_EQ(ZibKx_BinaryDecoder_GetAllocated(decoderFactory, &counted), ZibKx_BadInvalidArgument);
            ZibKx_Decoder* closed = handle;
            ZibKx_Encoder_Close(decoderFactory, &handle);
            EXPECT_EQ(ZibKx_BinaryDecoder_GetAllocated(closed, &counted), ZibKx_BadInvalidArgument);
            if (memory) {
                ZibKx_MemoryStream_Delete(&stream);
            }
        }
    }
}

} // namespace
