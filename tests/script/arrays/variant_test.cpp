// The Variant seen from the program: conversions to and from the stack's C
// Variant (every C value freed by the stack's clear, checked under the
// address sanitizer), damaged C matrices, the data-stream form, the content
// property after reads and clears, and values that hold themselves.
#include "script/support/script_fixture.h"

#include "kxextensionobject.h"
#include "kxvariant.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace {

static const bool kUsesQt = kxtest::UseQt();

// A C Variant that the stack clears at the end of the scope.
struct CVariant {
    // copyTo writes into this member; since the destructor clears it, whatever a conversion
    // allocates must be releasable by ZibKx_Variant_Clear alone, or the address sanitizer reports
    // a leak or a double free.
    ZibKx_Variant v;
    // Initializing first gives the clear a defined empty value even when copyTo fails or is never
    // called.
    CVariant() { ZibKx_Variant_Initialize(&v); }
    ~CVariant() { ZibKx_Variant_Clear(&v); }
};

// Serializes the private part through a stream set up by kxPrepareDataStream and returns the bytes
// as lowercase hex, so the stream tests compare whole byte layouts as plain strings; a Null value
// gives twenty zero digits.
QByteArray hexOf(const KxVariantPrivate& p)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    kxPrepareDataStream(out);
    p.write(out);
    return bytes.toHex();
}

// Converts to C and back; the text of the value read back.
QString roundTrip(const KxVariantClass& v)
{
    // `back` is declared after `c`, so it is destroyed before the C value is cleared at the end of
    // the function.
    CVariant c;
    v.copyTo(&c.v);
    KxVariantPrivate back(&c.v);
    // The value read back must equal the original's private part, not just print alike; the
    // original's text names the failing case.
    EXPECT_TRUE(back == *v.privatePart()) << v.toString().toStdString();
    return back.toString();
}

TEST(Variant, EveryScalarTypeRoundTripsThroughTheCVariant)
{
    KxVariantClass v;
    EXPECT_EQ(roundTrip(v), QStringLiteral("Null"));
    // One row per numeric setter: the value is held as a double and narrowed to the setter's
    // parameter type below, and text is what the round-tripped value prints; SByte prints as a
    // single Latin-1 character, so -2 comes back as the character 0xfe rather than as digits.
    const struct {
        const char* setter;
        double value;
        const char* text;
    } numbers[] = {{"setBoolean", 1, "1"},
                   {"setSByte", -2, "\xfe"},
                   {"setByte", 255, "255"},
                   {"setInt16", -300, "-300"},
                   {"setUInt16", 65535, "65535"},
                   {"setInt32", -70000, "-70000"},
                   {"setUInt32", 4294967295.0, "4294967295"},
                   {"setInt64", -5e12, "-5000000000000"},
                   {"setUInt64", 9e15, "9000000000000000"},
                   {"setFloat", 0.5, "0.5"},
                   {"setDouble", 1e300, "1e+300"}};
    for (const auto& n : numbers) {
        const QByteArray setter(n.setter);
        bool called = false;
        // The setters are called by name through the meta-object, as a script would; Q_ARG must
        // name the slot's exact parameter type, otherwise invokeMethod finds no match and returns
        // false.
        if (setter == "setBoolean")
            called = QMetaObject::invokeMethod(&v, n.setter, Q_ARG(bool, n.value != 0));
        else if (setter == "setSByte" || setter == "setInt16" || setter == "setInt32")
            called = QMetaObject::invokeMethod(&v, n.setter, Q_ARG(int, static_cast<int>(n.value)));
        else if (setter == "setByte" || setter == "setUInt16" || setter == "setUInt32")
            called = QMetaObject::invokeMethod(&v, n.setter, Q_ARG(uint, static_cast<uint>(n.value)));
        else if (setter == "setInt64")
            called = QMetaObject::invokeMethod(&v, n.setter, Q_ARG(qlonglong, static_cast<qlonglong>(n.value)));
        else if (setter == "setUInt64")
            called = QMetaObject::invokeMethod(&v, n.setter, Q_ARG(qulonglong, static_cast<qulonglong>(n.value)));
        else
            called = QMetaObject::invokeMethod(&v, n.setter, Q_ARG(double, n.value));
        // ASSERT stops the test here, since a setter that was not called would leave the previous
        // value and make the next check compare the wrong type.
        ASSERT_TRUE(called) << n.setter;
        EXPECT_EQ(roundTrip(v), QString::fromLatin1(n.text)) << n.setter;
    }

    // A null QString is the edge case: the C string gets length zero but, as checked below, a
    // non-null data pointer.
    v.setString(QString());
    CVariant c;
    v.copyTo(&c.v);
    EXPECT_EQ(c.v.Value.String.Length, 0u);
    EXPECT_NE(c.v.Value.String.Data, nullptr); // an empty text still carries data
    // A non-ASCII character checks that the text survives the conversion to the C string and back.
    v.setString(QStringLiteral("t\u00e9xt"));
    EXPECT_EQ(roundTrip(v), QStringLiteral("t\u00e9xt"));

    // fromString returns a new object that the unique_ptr owns; the setters below take the objects
    // by pointer.
    std::unique_ptr<KxNodeIdClass> node(KxNodeIdClass::fromString(QStringLiteral("ns=2;s=Motor")));
    v.setNodeId(node.get());
    EXPECT_EQ(roundTrip(v), QStringLiteral("ns=2;s=Motor"));
    KxGuidClass guid(QStringLiteral("{09087E75-8E5C-499B-954F-F2A9603DB28A}"));
    v.setGuid(&guid);
    EXPECT_EQ(roundTrip(v), guid.toString());
    std::unique_ptr<KxExpandedNodeIdClass> expanded(KxExpandedNodeIdClass::fromString(QStringLiteral("i=3")));
    v.setExpandedNodeId(expanded.get());
    EXPECT_EQ(roundTrip(v), expanded->toString());
    KxByteStringClass bytes;
    bytes.setHexData(QStringLiteral("0x0102"));
    v.setByteString(&bytes);
    EXPECT_EQ(roundTrip(v), bytes.toString());
    const ZibKx_StatusCode code = 0x80340000u;
    // The status wrapper is built from the address of a C code.
    KxStatusCodeClass status(&code);
    v.setStatusCode(&status);
    EXPECT_EQ(roundTrip(v), status.toString());
    // A DateTime from a raw 64-bit count; its own text is the expected result.
    KxDateTimeClass time(qint64(1000));
    v.setDateTime(&time);
    EXPECT_EQ(roundTrip(v), time.toString());
    char xmlText[] = "<a/>";
    // The length field is 4, the characters of "<a/>" without the terminating zero; the element
    // points into the local array, which must outlive `element`.
    const ZibKx_XmlElement xml = {4, reinterpret_cast<ZibKx_Byte*>(xmlText)};
    KxXmlElementClass element(new KxXmlElementPrivate(&xml));
    v.setXmlElement(&element);
    EXPECT_EQ(roundTrip(v), QStringLiteral("<a/>"));
    // An extension object with the ByteString above as its binary body, the last type of the
    // scalar round trip.
    KxExtensionObjectClass object;
    object.setBinary(&bytes);
    v.setExtensionObject(&object);
    EXPECT_EQ(roundTrip(v), object.toString());
}

TEST(Variant, ArraysAndAMatrixRoundTrip)
{
    KxVariantClass v;
    // Only element 0 is set, so element 1 stays an empty string and prints as "[1] = ".
    KxStringsClass strings(2);
    strings.setAt(0, QStringLiteral("a"));
    v.setStringArray(&strings);
    EXPECT_EQ(roundTrip(v), QStringLiteral("Size: 2 [0] = a|[1] = "));
    // Two default NodeIds; the array's own text is the expectation.
    KxNodeIdsClass nodes(2);
    v.setNodeIdArray(&nodes);
    EXPECT_EQ(roundTrip(v), nodes.toString());
    // An empty array still round-trips, as an array of size 0.
    KxDoublesClass empty;
    v.setDoubleArray(&empty);
    EXPECT_EQ(roundTrip(v), QStringLiteral("Size: 0 "));

    // An array of variants converts element by element.
    KxVariantsClass variants(2);
    // at(0) hands back a wrapper the test owns; the expected text "[0] = 7" shows that setting it
    // changes element 0 of `variants`, so it is set before the array goes into v.
    std::unique_ptr<KxVariantClass> first(variants.at(0));
    first->setInt32(7);
    v.setVariantArray(&variants);
    EXPECT_EQ(roundTrip(v), QStringLiteral("Size: 2 [0] = 7|[1] = Null"));

    // A 2x3 matrix: dimensions and values in C order, both ways.
    ZibKx_Int32 lengths[] = {2, 3};
    ZibKx_Int32 values[] = {1, 2, 3, 4, 5, 6};
    // This C value borrows the local arrays `lengths` and `values`, so it is built by hand and
    // never cleared, unlike CVariant.
    ZibKx_Variant c;
    ZibKx_Variant_Initialize(&c);
    c.Datatype = ZibKx_BuiltInType_Int32;
    c.ArrayType = ZibKx_VariantArrayType_Matrix;
    c.Value.Matrix.NoOfDimensions = 2;
    c.Value.Matrix.Dimensions = lengths;
    c.Value.Matrix.Value.Int32Array = values;
    KxVariantClass matrix(new KxVariantPrivate(&c));
    // The text shows only the dimensions, outermost first.
    EXPECT_EQ(matrix.toString(), QStringLiteral("Matrix [2][3]"));
    KxInt32sClass dims, vals;
    // toInt32Matrix fills both arrays and returns a status object the caller owns; code 0 means
    // success.
    std::unique_ptr<KxStatusCodeClass> ok(matrix.toInt32Matrix(&dims, &vals));
    EXPECT_EQ(ok->code(), 0u);
    // The six values come back flattened in the same order as the C array, the last index changing
    // fastest.
    EXPECT_EQ(vals.toString(), QStringLiteral("Size: 6 [0] = 1|[1] = 2|[2] = 3|[3] = 4|[4] = 5|[5] = 6"));
    CVariant back;
    // The copy goes into a CVariant, so whatever copyTo allocates for the matrix must be freed by
    // the stack's clear.
    matrix.copyTo(&back.v);
    ASSERT_EQ(back.v.Value.Matrix.NoOfDimensions, 2);
    EXPECT_EQ(back.v.Value.Matrix.Dimensions[1], 3);
    EXPECT_EQ(back.v.Value.Matrix.Value.Int32Array[5], 6);
    // The count is the product of the dimensions, 2 × 3 = 6.
    EXPECT_EQ(ZibKx_Variant_GetMatrixElementCount(&back.v.Value.Matrix), 6);
}

TEST(Variant, AMatrixGoesToCWithAsManyValuesAsItsLengthsMultiplyTo)
{
    // lengths become the dimensions, values is how many ByteStrings are passed, and cValues is how
    // many elements the C matrix must count.
    struct Case {
        std::vector<int> lengths;
        int values;
        int cValues; // -1: the C value is empty
    };
    // Traced: {2,2} with 1 or with 6 values gives 4, so the lengths decide the count, not the
    // values passed; no lengths, a zero length or a negative one give 0; 65536 × 65536 = 2^32
    // gives 0 rather than a count that does not fit 32 bits; a single length of 2147483647 leaves
    // the C value empty.
    const Case cases[] = {{{2, 2}, 1, 4},        {{2, 2}, 6, 4},        {{}, 3, 0}, {{3, 0}, 2, 0}, {{-1}, 2, 0},
                          {{2147483647}, 1, -1}, {{65536, 65536}, 1, 0}};
    for (const Case& k : cases) {
        KxInt32sClass dims(static_cast<int>(k.lengths.size()));
        for (size_t i = 0; i < k.lengths.size(); ++i)
            dims.setAt(static_cast<int>(i), k.lengths[i]);
        KxByteStringsClass values(k.values);
        KxVariantClass v;
        v.setByteStringMatrix(&dims, &values);
        CVariant c; // the stack's clear frees exactly what it counts
        v.copyTo(&c.v);
        if (k.cValues < 0) {
            // Datatype 0 is Null: no partial matrix is left behind for the clear.
            EXPECT_EQ(c.v.Datatype, 0);
            continue;
        }
        EXPECT_EQ(c.v.ArrayType, ZibKx_VariantArrayType_Matrix);
        // The stack's own count must agree, since the clear frees that many elements.
        EXPECT_EQ(ZibKx_Variant_GetMatrixElementCount(&c.v.Value.Matrix), k.cValues);
        KxVariantPrivate back(&c.v);
        // Read back from C, the value prints as the wrapper does, so the wrapper and its C form
        // agree in every case.
        EXPECT_EQ(back.toString(), v.toString());
    }
}

TEST(Variant, DamagedCMatricesReadNoElements)
{
    // Four elements, shared by every case that has an element pointer.
    ZibKx_Int32 values[] = {1, 2, 3, 4};
    struct Case {
        const char* what;
        std::vector<ZibKx_Int32> lengths;
        bool withElements;
    };
    // The products: -2 × -2 would be 4 if signs were ignored; 65536 × 65536 is 2^32; 65536 × 65537
    // × 65536 is 65537 × 2^32, whose low 32 bits are zero; 0 × 7 is 0. Each must read as an empty
    // matrix.
    const Case cases[] = {{"a negative length", {-2, -2}, true},
                          {"a product beyond 32 bits", {65536, 65536}, true},
                          {"a product wrapping to a small number", {65536, 65537, 65536}, true},
                          {"no dimensions", {}, true},
                          {"a null element pointer", {2, 2}, false},
                          {"a zero length", {0, 7}, true}};
    for (const Case& k : cases) {
        ZibKx_Variant c;
        ZibKx_Variant_Initialize(&c);
        c.Datatype = ZibKx_BuiltInType_Int32;
        c.ArrayType = ZibKx_VariantArrayType_Matrix;
        c.Value.Matrix.NoOfDimensions = static_cast<ZibKx_Int32>(k.lengths.size());
        // Dimensions is a pointer to non-const, so the cast is needed to point it at the vector;
        // this C value is never cleared.
        c.Value.Matrix.Dimensions = k.lengths.empty() ? nullptr : const_cast<ZibKx_Int32*>(k.lengths.data());
        c.Value.Matrix.Value.Int32Array = k.withElements ? values : nullptr;
        // The wrapper is built straight from the damaged C value.
        KxVariantClass v(new KxVariantPrivate(&c));
        // vals starts with three elements, so a size of 0 afterwards proves the call emptied it
        // rather than leaving it untouched.
        KxInt32sClass dims, vals(3);
        std::unique_ptr<KxStatusCodeClass> ok(v.toInt32Matrix(&dims, &vals));
        // Damage is not an error: the status stays good and only the element list is empty.
        EXPECT_EQ(ok->code(), 0u) << k.what;
        EXPECT_EQ(vals.size(), 0) << k.what;
        // The dimensions are still reported, as many as the C value declares.
        EXPECT_EQ(dims.size(), static_cast<int>(k.lengths.size())) << k.what;
    }
}

TEST(Variant, StreamFormIsTheTraceFileLayout)
{
    KxVariantClass v;
    // Twenty hex digits, ten bytes: a type code, an array-type code and eight value bytes, all
    // zero for Null.
    EXPECT_EQ(hexOf(*v.privatePart()), QByteArray("00000000000000000000"));
    v.setFloat(1.0);
    // Float is type 0x0a; its four bytes 3f800000 sit at the end of the eight-byte value field.
    EXPECT_EQ(hexOf(*v.privatePart()), QByteArray("0a00000000003f800000"));
    v.setDouble(1.0);
    // Double fills all eight value bytes, after type 0x0b.
    EXPECT_EQ(hexOf(*v.privatePart()), QByteArray("0b003ff0000000000000"));
    v.setSByte(-1);
    // Narrow integers are right-aligned too: SByte -1 is a single ff, and Int16 -2 below is the
    // two bytes fffe.
    EXPECT_EQ(hexOf(*v.privatePart()), QByteArray("020000000000000000ff"));
    v.setInt16(-2);
    EXPECT_EQ(hexOf(*v.privatePart()), QByteArray("0400000000000000fffe"));
    v.setBoolean(true);
    EXPECT_EQ(hexOf(*v.privatePart()), QByteArray("01000000000000000001"));

    // Scalars of types 0 to 12 come back equal, Float and Double bit for bit.
    KxVariantClass nan;
    // A NaN with the sign bit set; comparing the hex forms checks every bit survives, which
    // equality cannot do for a NaN.
    nan.setDouble(-std::numeric_limits<double>::quiet_NaN());
    // StreamBytes writes into and reads from its `bytes` member; read returns false on failure.
    kxtest::StreamBytes s;
    s.write(nan);
    KxVariantClass nanBack;
    ASSERT_TRUE(s.read(nanBack));
    EXPECT_EQ(hexOf(*nanBack.privatePart()), hexOf(*nan.privatePart()));
    KxVariantClass text;
    text.setString(QStringLiteral("x"));
    kxtest::StreamBytes st;
    st.write(text);
    KxVariantClass textBack;
    ASSERT_TRUE(st.read(textBack));
    // Strings are not fixed width, so the round trip is checked with equals instead of bytes.
    EXPECT_TRUE(textBack.equals(&text));

    // A matrix writes its dimensions, then its values.
    KxInt32sClass dims(1), vals(2);
    dims.setAt(0, 2);
    vals.setAt(1, 5);
    v.setInt32Matrix(&dims, &vals);
    // Type 06 and array type 02, then the dimension count 1, the length 2, the value count 2 and
    // the values 0 and 5; vals element 0 was never set.
    EXPECT_EQ(hexOf(*v.privatePart()), QByteArray("0602"
                                                  "00000001"
                                                  "00000002"
                                                  "00000002"
                                                  "00000000"
                                                  "00000005"));

    // An array of variants: the count, then each variant's own form.
    KxVariantsClass variants(2);
    KxVariantClass element;
    element.setInt16(-2);
    variants.setAt(1, &element);
    v.setVariantArray(&variants);
    // Type 0x18 is 24, array type 01, then the count 2, a ten-byte Null and the ten-byte Int16 -2
    // form shown above.
    EXPECT_EQ(hexOf(*v.privatePart()), QByteArray("1801"
                                                  "00000002"
                                                  "00000000000000000000"
                                                  "0400000000000000fffe"));

    // A Variant scalar inside a Variant has no form: a read keeps the codes.
    kxtest::StreamBytes scalar;
    // Type 24 with array type 00: a Variant directly inside a Variant.
    scalar.bytes = QByteArray::fromHex("1800");
    KxVariantClass inner;
    EXPECT_FALSE(scalar.read(inner));
    // The failed read still leaves the type code it read.
    EXPECT_EQ(inner.dataType(), 24);

    // A matrix whose dimensions cannot be read keeps its codes and no
    // values: shown, copied and compared without them.
    kxtest::StreamBytes sv;
    // An Int32 matrix whose dimension count is ffffffff, which cannot be read.
    sv.bytes = QByteArray::fromHex("0602ffffffff");
    KxVariantClass back;
    EXPECT_FALSE(sv.read(back));
    EXPECT_EQ(back.dataType(), 6);
    EXPECT_TRUE(back.toString().startsWith(QStringLiteral("Matrix")));
    std::unique_ptr<KxVariantClass> copy(back.clone());
    EXPECT_EQ(copy->dataType(), 6);
    // A copy of a value without its values is expected not to compare equal to it.
    EXPECT_FALSE(copy->equals(&back));
    CVariant c;
    back.copyTo(&c.v);
    // Converting it gives an empty C value, Datatype 0, instead of a matrix with no dimensions.
    EXPECT_EQ(c.v.Datatype, 0);
}

// A Variant of `levels` nested arrays of one Variant each around a Double:
// levels + 1 Variant levels, as the stack counts them.
// With `inner`, the innermost Variant holds that extension object instead.
std::unique_ptr<KxVariantClass> nestedArrays(int levels, bool matrix = false,
                                             const KxExtensionObjectClass* inner = nullptr)
{
    // The innermost value is built first, and each loop pass wraps the current one in a new outer
    // Variant.
    auto v = std::make_unique<KxVariantClass>();
    if (inner)
        v->setExtensionObject(inner);
    else
        v->setDouble(1.5);
    // Used only in matrix form: one dimension of length 1 for the one element.
    KxInt32sClass dims(1);
    dims.setAt(0, 1);
    for (int i = 0; i < levels; ++i) {
        KxVariantsClass array(1);
        // The outer wrapper then moves into v and the previous wrapper is destroyed; the round
        // trips in the tests rely on the outer value keeping the inner one through the array.
        array.setAt(0, v.get());
        auto outer = std::make_unique<KxVariantClass>();
        if (matrix)
            outer->setVariantMatrix(&dims, &array);
        else
            outer->setVariantArray(&array);
        v = std::move(outer);
    }
    return v;
}

TEST(Variant, ArraysOfVariantsAreStoredUpToTheStacksNestingLimit)
{
    // With levels + 1 Variant levels per nestedArrays, limit - 1 arrays give exactly limit levels,
    // the deepest value that may be written and read.
    const int limit = ZIBKX_DECODER_MAX_NESTING_DEPTH;
    for (const bool matrix : {false, true}) {
        for (const int levels : {1, 33, limit - 1}) {
            SCOPED_TRACE(testing::Message() << levels << (matrix ? " matrices" : " arrays"));
            const auto v = nestedArrays(levels, matrix);
            kxtest::StreamBytes s;
            // write returns false when the value cannot be written.
            ASSERT_TRUE(s.write(*v));
            KxVariantClass back;
            ASSERT_TRUE(s.read(back));
            EXPECT_TRUE(back.equals(v.get()));
            // arrayType 1 is an array, 2 a matrix.
            EXPECT_EQ(back.arrayType(), matrix ? 2 : 1);
            // Written again, the same bytes.
            kxtest::StreamBytes again;
            ASSERT_TRUE(again.write(back));
            // Writing is deterministic: the value read back writes the same bytes as the original.
            EXPECT_EQ(again.bytes, s.bytes);
            if (levels == limit - 1) {
                // One level more fails to write, marking the stream, and a
                // stream that holds one more level fails to read.
                QByteArray deeper;
                QDataStream out(&deeper, QIODevice::WriteOnly);
                kxPrepareDataStream(out);
                // levels + 1 arrays mean limit + 1 Variant levels, one too many.
                EXPECT_FALSE(nestedArrays(levels + 1, matrix)->write(out));
                EXPECT_NE(out.status(), QDataStream::Ok);
                kxtest::StreamBytes crafted;
                // A prefix that wraps the stored bytes in one more Variant: type 0x18 with array
                // type 01 and count 1 for the array, or array type 02 with dimension count 1,
                // length 1 and value count 1 for the matrix, so the stream nests limit + 1 levels.
                crafted.bytes = QByteArray::fromHex(matrix ? "18020000000100000001"
                                                             "00000001"
                                                           : "180100000001") +
                                s.bytes;
                KxVariantClass refused;
                EXPECT_FALSE(crafted.read(refused));
            }
        }
    }
    // An extension object is a level too, whatever its body: at the limit
    // it is stored, past it neither written nor read.
    const KxExtensionObjectClass body;
    kxtest::StreamBytes atLimit;
    EXPECT_TRUE(atLimit.write(*nestedArrays(limit - 2, false, &body)));
    KxVariantClass back;
    EXPECT_TRUE(atLimit.read(back));
    kxtest::StreamBytes pastLimit;
    EXPECT_FALSE(pastLimit.write(*nestedArrays(limit - 1, false, &body)));
}

TEST(Variant, TruncatedStreamsFail)
{
    KxVariantClass v;
    v.setInt64(-3);
    kxtest::StreamBytes s;
    s.write(v);
    // Every prefix shorter than the whole stream must fail; the second argument limits how many
    // bytes the read may use.
    for (int cut = 1; cut < s.bytes.size(); ++cut) {
        KxVariantClass back;
        EXPECT_FALSE(s.read(back, cut)) << cut;
    }
    KxNodeIdsClass nodes(2);
    v.setNodeIdArray(&nodes);
    kxtest::StreamBytes sa;
    sa.write(v);
    KxVariantClass back;
    // A failed read followed by a complete one into the same value still gives the original: the
    // failure leaves nothing that spoils the next read.
    EXPECT_FALSE(sa.read(back, 1));
    EXPECT_TRUE(sa.read(back));
    EXPECT_TRUE(back.equals(&v));
}

TEST(Variant, DamagedStreamsNeverReadPastTheirBytes)
{
    // Valid streams of several forms, then every cut and a run of byte flips.
    std::vector<QByteArray> seeds;
    // v is reused, so each seed is the value's form after the setter just before it.
    KxVariantClass v;
    KxNodeIdsClass nodes(2);
    v.setNodeIdArray(&nodes);
    kxtest::StreamBytes a;
    a.write(v);
    seeds.push_back(a.bytes);
    KxInt32sClass dims(2), vals(4);
    dims.setAt(0, 2);
    dims.setAt(1, 2);
    v.setInt32Matrix(&dims, &vals);
    kxtest::StreamBytes m;
    m.write(v);
    seeds.push_back(m.bytes);
    v.setString(QStringLiteral("text"));
    kxtest::StreamBytes t;
    t.write(v);
    seeds.push_back(t.bytes);
    // A fixed start state makes every run flip the same bytes, so a failure can be repeated.
    quint32 state = 12345;
    for (const QByteArray& seed : seeds) {
        for (int cut = 1; cut < seed.size(); ++cut) {
            kxtest::StreamBytes s;
            s.bytes = seed;
            KxVariantClass back;
            EXPECT_FALSE(s.read(back, cut)) << cut;
        }
        for (int round = 0; round < 500; ++round) {
            kxtest::StreamBytes s;
            s.bytes = seed;
            for (int flips = 0; flips < 3; ++flips) {
                // A linear congruential step; bits 8 and up pick the position modulo the stream
                // size, and the top eight bits give the new byte.
                state = state * 1103515245u + 12345u;
                s.bytes[static_cast<int>((state >> 8) % static_cast<quint32>(s.bytes.size()))] =
                    static_cast<char>(state >> 24);
            }
            KxVariantClass back;
            // The result of the read is ignored: the test passes as long as reading, printing and
            // converting whatever was read stay inside their buffers under the sanitizer.
            s.read(back);
            back.toString();
            CVariant c;
            // The CVariant's clear must also cope with whatever the damaged value converts to.
            back.copyTo(&c.v);
        }
    }
}

TEST(Variant, ContentPropertyFollowsReadsAndClears)
{
    KxVariantClass a;
    KxNodeIdsClass nodes(1);
    a.setNodeIdArray(&nodes);
    // b wraps a's private part, so both wrappers show one value.
    KxVariantClass b(a.privatePart());
    // The content appears as a dynamic property named after its type.
    EXPECT_TRUE(b.property("NodeIdArray").isValid());

    // A read replaces the shared value: both wrappers show the new one.
    KxVariantClass source;
    source.setInt16(4);
    kxtest::StreamBytes s;
    s.write(source);
    ASSERT_TRUE(s.read(a));
    // The old property is gone, not left beside the new one.
    EXPECT_FALSE(b.property("NodeIdArray").isValid());
    EXPECT_EQ(b.property("Int16").toInt(), 4);
    // Int16 is exposed as a QVariant of type short.
    EXPECT_EQ(b.property("Int16").userType(), int(QMetaType::Short));

    // A setter with no value clears every wrapper of the value.
    a.setNodeId(nullptr);
    EXPECT_TRUE(b.isEmpty());
    EXPECT_TRUE(b.dynamicPropertyNames().isEmpty());

    a.setUInt32(7);
    // UInt32 is exposed as unsigned long and Int32 as long, not as the int types.
    EXPECT_EQ(b.property("UInt32").userType(), int(QMetaType::ULong));
    a.setInt32(-7);
    EXPECT_EQ(b.property("Int32").userType(), int(QMetaType::Long));
    EXPECT_EQ(b.property("Int32").value<long>(), -7);
}

TEST(Variant, EqualityAndCopies)
{
    KxVariantClass a, b;
    EXPECT_TRUE(a.equals(&b));
    // A null argument compares unequal.
    EXPECT_FALSE(a.equals(nullptr));
    a.setInt32(5);
    b.setInt64(5);
    // The same number under different types is not equal: the type is part of the value.
    EXPECT_FALSE(a.equals(&b));
    KxVariantClass copy(a);
    EXPECT_TRUE(copy.equals(&a));
    // The copy gets a private part of its own.
    EXPECT_NE(copy.privatePart(), a.privatePart());
    EXPECT_FALSE(copy != a);

    // A copy of a NodeId variant shares the NodeId until it gets a new value.
    KxNodeIdClass node(1, 0);
    a.setNodeId(&node);
    KxVariantClass shared(a);
    // toNodeId hands back a wrapper the caller owns; changing its namespace shows in a's text, so
    // the copy and a share the NodeId.
    std::unique_ptr<KxNodeIdClass> inCopy(shared.toNodeId());
    inCopy->setNamespaceIndex(6);
    EXPECT_EQ(a.toString(), QStringLiteral("ns=6;i=1"));
    // A new value in the copy leaves a's NodeId as it was.
    shared.setInt32(1);
    EXPECT_EQ(a.toString(), QStringLiteral("ns=6;i=1"));
}

TEST(Variant, AValueThatHoldsItselfStaysBounded)
{
    // elements enters v first, then v goes into both of its elements, so v holds itself twice.
    KxVariantClass v;
    KxVariantsClass elements(2);
    v.setVariantArray(&elements);
    elements.setAt(0, &v);
    elements.setAt(1, &v);
    // Printing must finish and give a non-empty text even though the value holds itself.
    EXPECT_FALSE(v.toString().isEmpty());
    std::unique_ptr<KxVariantClass> clone(v.clone());
    // A clone of the cyclic value compares equal to the original.
    EXPECT_TRUE(clone->equals(&v));
    CVariant c;
    // Where the value meets itself again the conversion fails: nothing of
    // it is left in the C value.
    EXPECT_FALSE(v.copyTo(&c.v));
    EXPECT_EQ(c.v.Datatype, 0);
    EXPECT_EQ(c.v.Value.Array.Value.VariantArray, nullptr);
    v.setInt32(0); // counted references cannot free a cycle: break it

    // The matrix form of the cycle: values holds m before m takes values as its elements.
    KxVariantClass m;
    KxInt32sClass dims(1);
    dims.setAt(0, 2);
    KxVariantsClass values(2);
    values.setAt(0, &m);
    m.setVariantMatrix(&dims, &values);
    // The element property "[0]" exists even though element 0 is m itself.
    EXPECT_TRUE(m.property("[0]").isValid());
    // As above, a new value breaks the cycle so both can be freed.
    m.setInt32(0);
}

} // namespace
