// The types the wrappers single out: the headers' data-stream bytes, the
// double, boolean, Int16 and Byte forms, the text of a short stream, the C
// conversions of texts, of the ResponseHeader's take-over and of the
// QualifiedName's narrow namespace index, and every body type carried
// through an extension object and the application's type registry.
#include "script/support/script_fixture.h"
#include "stack/support/failing_allocator.h"

#include "kxapplicationtypes.h"
#include "kxstructures_generated.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

extern "C" {
#include "zibkx_typeregistry.h"
}

namespace {

// Calls kxtest::UseQt() during static initialisation of this file; the value itself is not read.
static const bool kUsesQt = kxtest::UseQt();

// Removes the spaces before decoding, so that expected bytes can be written in readable groups.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Writes any wrapper to a data stream. A failed write adds a test failure but still returns the
// bytes produced.
template <class W>
QByteArray bytesOf(const W& w)
{
    kxtest::StreamBytes s;
    EXPECT_TRUE(s.write(w));
    return s.bytes;
}

// The bytes a default extension object writes; both default headers' expected forms end with them.
const char kEmptyExtensionObject[] = "00000000 00000000 FFFFFFFF 00000000 00000000";

TEST(StructureStream, DefaultHeadersWriteTheirFixedForms)
{
    const QByteArray request = bytesOf(KxRequestHeaderClass());
    EXPECT_EQ(request, hex("0000000000000000 0000000000000000 00000000 00000000 FFFFFFFF 00000000") +
                           hex(kEmptyExtensionObject));
    // 32 bytes of header fields plus the 20 bytes of the empty extension object give 52.
    EXPECT_EQ(request.size(), 52);

    const QByteArray response = bytesOf(KxResponseHeaderClass());
    EXPECT_EQ(response, hex("0000000000000000 00000000 00000000 FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF FFFFFFFF 00000000 00"
                            " 00000000") +
                            hex(kEmptyExtensionObject));
    // 8+4+4+16+4+4+1+4 = 45 bytes of fields plus the 20-byte extension object give 65.
    EXPECT_EQ(response.size(), 65);

    KxRequestHeaderClass set;
    set.setRequestHandle(7);
    set.setAuditEntryId(QStringLiteral("ab"));
    set.setTimeoutHint(10000);
    // Only the 20-byte window starting at offset 16 is checked; it holds the three values set
    // above in stream order.
    EXPECT_EQ(bytesOf(set).mid(16, 20), hex("00000007 00000000 00000004 00610062 00002710"));

    KxRequestHeaderClass requestBack;
    kxtest::StreamBytes requestIn{request};
    ASSERT_TRUE(requestIn.read(requestBack));
    // Reading the default bytes back must give a header equal to a new default one.
    EXPECT_TRUE(requestBack.equals(std::unique_ptr<KxRequestHeaderClass>(new KxRequestHeaderClass).get()));
    KxResponseHeaderClass responseBack;
    kxtest::StreamBytes responseIn{response};
    ASSERT_TRUE(responseIn.read(responseBack));
    EXPECT_TRUE(responseBack.equals(std::unique_ptr<KxResponseHeaderClass>(new KxResponseHeaderClass).get()));

    KxRequestHeaderClass back;
    kxtest::StreamBytes s{bytesOf(set)};
    ASSERT_TRUE(s.read(back));
    // A header with set fields must survive the write and read unchanged.
    EXPECT_TRUE(back.equals(&set));
}

TEST(StructureStream, DoublesTakeTheirThirtyTwoBitIntegerForm)
{
    struct Case {
        double value;
        const char* written;
        double readBack;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // From the table: 2.75 gives 2 and -2.75 gives FFFFFFFE, so the fraction is cut toward zero.
    // -1.0 reads back as 4294967295, so the word is read as unsigned. 4294967296, NaN, 1e19, -inf
    // and -9.3e18 all write zero.
    for (const Case& c :
         {Case{1000.0, "000003E8", 1000.0}, Case{2.75, "00000002", 2.0}, Case{0.5, "00000000", 0.0},
          Case{-0.9, "00000000", 0.0}, Case{-1.0, "FFFFFFFF", 4294967295.0}, Case{-2.75, "FFFFFFFE", 4294967294.0},
          Case{3000000000.0, "B2D05E00", 3000000000.0}, Case{4294967296.0, "00000000", 0.0}, Case{nan, "00000000", 0.0},
          Case{1e19, "00000000", 0.0}, Case{-inf, "00000000", 0.0}, Case{-9.3e18, "00000000", 0.0}}) {
        KxRangeClass r;
        r.setLow(c.value);
        const QByteArray bytes = bytesOf(r);
        // Only the first four bytes are checked, which relies on Low being the first field
        // written.
        EXPECT_EQ(bytes.left(4).toHex().toUpper(), QByteArray(c.written)) << c.value;
        KxRangeClass back;
        kxtest::StreamBytes s{bytes};
        ASSERT_TRUE(s.read(back));
        EXPECT_EQ(back.getLow(), c.readBack) << c.value;
    }
}

TEST(StructureStream, SmallIntegersAndBooleansWriteThirtyTwoBitsAndReadTheirWidth)
{
    KxTimeZoneDataTypeClass zone;
    zone.setOffset(-60);
    zone.setDaylightSavingInOffset(true);
    // The negative Offset fills a whole 32-bit word, and the boolean takes a word of its own.
    EXPECT_EQ(bytesOf(zone), hex("FFFFFFC4 00000001"));
    // The boolean shows as 1 in the text.
    EXPECT_EQ(zone.toString(), QStringLiteral("Offset: -60, DaylightSavingInOffset: 1"));

    // Read back from the low bits of each integer.
    KxTimeZoneDataTypeClass back;
    // Offset is taken from the low 16 bits of the first word, so FFFE gives -2 and the leading
    // 0001 is ignored.
    kxtest::StreamBytes s{hex("0001FFFE 00000100")};
    ASSERT_TRUE(s.read(back));
    EXPECT_EQ(back.getOffset(), -2);
    EXPECT_FALSE(back.getDaylightSavingInOffset()); // low byte 0

    KxSubscriptionDiagnosticsDataTypeClass sub;
    sub.setPriority(200);
    sub.setPublishingEnabled(true);
    // Priority 200 is written as a full word and must read back as 200, with the whole value equal
    // afterwards.
    const QByteArray bytes = bytesOf(sub);
    EXPECT_EQ(bytes.mid(12, 4), hex("000000C8")); // after the node id (8) and SubscriptionId
    KxSubscriptionDiagnosticsDataTypeClass subBack;
    kxtest::StreamBytes in{bytes};
    ASSERT_TRUE(in.read(subBack));
    EXPECT_EQ(subBack.getPriority(), 200);
    EXPECT_TRUE(subBack.equals(&sub));
}

TEST(StructureStream, ShortOrCorruptStreamFailsAndKeepsWhatWasRead)
{
    KxLocalizedTextClass text;
    text.setLocale(QStringLiteral("en"));
    text.setText(QStringLiteral("Hello"));
    const QByteArray bytes = bytesOf(text);
    // Each text is written as a 32-bit byte count followed by its UTF-16 code units: 4 bytes for
    // "en" and 10 for "Hello", 22 bytes in all.
    EXPECT_EQ(bytes, hex("00000004 0065006E 0000000A 00480065006C006C006F"));

    KxLocalizedTextClass cut;
    cut.setText(QStringLiteral("old"));
    kxtest::StreamBytes s{bytes};
    // The shortened read fails partway. The locale, read before the failure, still holds the value
    // taken from the stream.
    EXPECT_FALSE(s.read(cut, 4));
    EXPECT_EQ(cut.getLocale(), QStringLiteral("en"));

    // A node id of an unknown kind stops the read at once: later fields keep
    // their values.
    KxSessionSecurityDiagnosticsDataTypeClass security;
    security.setClientUserIdOfSession(QStringLiteral("kept"));
    // The corrupt node id is the first field, so the read ends before any other field is reached.
    kxtest::StreamBytes corrupt{hex("0009 0000 00000001") + hex("00000000")};
    EXPECT_FALSE(corrupt.read(security));
    EXPECT_EQ(security.getClientUserIdOfSession(), QStringLiteral("kept"));
}

TEST(StructureConversion, EmptyTextsLeaveNullStringsAndNullStringsGiveNullTexts)
{
    KxRequestHeaderClass header;
    // An empty but non-null QString.
    header.setAuditEntryId(QString(""));
    ZibKx_RequestHeader c;
    ZibKx_RequestHeader_Initialize(&c);
    ASSERT_TRUE(header.privatePart()->copyTo(&c));
    // An empty text becomes a null C string rather than an allocated empty one.
    EXPECT_EQ(c.AuditEntryId.Data, nullptr);
    // The untouched AdditionalHeader converts to an extension object with no encoding.
    EXPECT_EQ(c.AdditionalHeader.Encoding, ZibKx_ExtensionObjectEncoding_None);
    KxRequestHeaderPrivate back(&c);
    // A null C string becomes a null QString.
    EXPECT_TRUE(back.AuditEntryId.isNull());
    EXPECT_TRUE(back == *header.privatePart()); // null and empty texts are equal
    ZibKx_RequestHeader_Clear(&c);
}

TEST(StructureConversion, ResponseHeaderTakesOverInPlace)
{
    KxResponseHeaderClass header;
    // These two wrappers are fetched before takeFrom and still show the new values afterwards, so
    // takeFrom writes into the existing parts instead of replacing them.
    std::unique_ptr<KxStatusCodeClass> result(header.getServiceResult()); // read before the call
    std::unique_ptr<KxStringsClass> table(header.getStringTable());

    ZibKx_ResponseHeader c;
    ZibKx_ResponseHeader_Initialize(&c);
    c.RequestHandle = 9;
    c.ServiceResult = 0x800A0000u;
    c.NoOfStringTable = 2;
    // The array is allocated with ZibKx_Memory_Alloc because takeFrom takes it over from the C
    // header.
    c.StringTable = static_cast<ZibKx_String*>(ZibKx_Memory_Alloc(2 * sizeof(ZibKx_String)));
    for (int i = 0; i < 2; ++i) {
        ZibKx_String_Initialize(&c.StringTable[i]);
        ZibKx_String_CopyFromCString(&c.StringTable[i], i ? "b" : "a");
    }
    // takeFrom moves the string table out of c, leaving c's count zero and its pointer null, as
    // checked below.
    header.privatePart()->takeFrom(&c);
    EXPECT_EQ(result->code(), 0x800A0000u);
    EXPECT_EQ(table->toString(), QStringLiteral("Size: 2 [0] = a|[1] = b"));
    EXPECT_EQ(header.getRequestHandle(), 9u);
    EXPECT_EQ(c.NoOfStringTable, 0);
    EXPECT_EQ(c.StringTable, nullptr);
    ZibKx_ResponseHeader_Clear(&c); // harmless again

    // Back to C: an empty table stays a null array.
    ZibKx_ResponseHeader out;
    ZibKx_ResponseHeader_Initialize(&out);
    // A default private part copies an empty table as a zero count and a null pointer.
    ASSERT_TRUE(KxResponseHeaderPrivate().copyTo(&out));
    EXPECT_EQ(out.NoOfStringTable, 0);
    EXPECT_EQ(out.StringTable, nullptr);
    // The second copy goes into the same out, now with two entries, all freed by the Clear below.
    ASSERT_TRUE(header.privatePart()->copyTo(&out));
    ASSERT_EQ(out.NoOfStringTable, 2);
    EXPECT_STREQ(ZibKx_String_GetRawString(&out.StringTable[1]), "b");
    ZibKx_ResponseHeader_Clear(&out);
}

TEST(StructureConversion, QualifiedNameKeepsItsWideIndexOnlyInTheWrapper)
{
    // Only the low 16 bits reach C: 70000-65536 = 4464, -1 becomes 65535, and 65536 becomes 0. The
    // wrapper's text and its stream form keep the full qint32.
    for (const auto& c : {std::pair<qint32, ZibKx_UInt16>{70000, 4464}, {-1, 65535}, {65536, 0}, {5, 5}}) {
        KxQualifiedNameClass name;
        name.setNamespaceIndex(c.first);
        name.setName(QStringLiteral("n"));
        ZibKx_QualifiedName q;
        ZibKx_QualifiedName_Initialize(&q);
        ASSERT_TRUE(name.copyTo(&q));
        EXPECT_EQ(q.NamespaceIndex, c.second);
        EXPECT_EQ(name.toString(), QStringLiteral("NamespaceIndex: %1, Name: n").arg(c.first));
        KxQualifiedNameClass back;
        kxtest::StreamBytes s{bytesOf(name)};
        ASSERT_TRUE(s.read(back));
        EXPECT_EQ(back.getNamespaceIndex(), c.first);
        // A wrapper built from the narrowed C value gets the narrowed index back.
        EXPECT_EQ(KxQualifiedNameClass(&q).getNamespaceIndex(), c.second);
        ZibKx_QualifiedName_Clear(&q);
    }
}

// Every body type travels through an extension object into C (the body made
// through the application's registry) and back, and is only handed out by
// its own getter.
class StructureBodies : public ::testing::Test {
protected:
    // The bodies are installed before the application types are created. Both stay in place for
    // every test of the suite and are removed once in TearDownTestSuite.
    static void SetUpTestSuite()
    {
        KxStructures_installBodies();
        ASSERT_EQ(kxCreateApplicationEncodeableTypes(), ZibKx_Good);
    }
    static void TearDownTestSuite() { kxDeleteApplicationEncodeableTypes(); }

    // typeId is the type id the C body must carry. get and set are the extension object's member
    // pointers for W, and body can be passed in when a default one is not wanted.
    template <class W, class Get, class Set>
    void check(qint32 typeId, Get get, Set set, W body = W())
    {
        KxExtensionObjectClass eo;
        EXPECT_EQ((eo.*get)(), nullptr); // a default value holds no body
        (eo.*set)(&body);
        // The getter returns a new wrapper whose private part is the very part that was set, so
        // setting shares the body rather than copying it.
        std::unique_ptr<W> shared((eo.*get)());
        ASSERT_TRUE(shared);
        EXPECT_EQ(shared->privatePart(), body.privatePart());

        ZibKx_ExtensionObject c;
        ZibKx_ExtensionObject_Initialize(&c);
        // Converting to C must create a typed body whose type carries typeId.
        ASSERT_TRUE(eo.copyTo(&c));
        ASSERT_NE(c.Body.Object.Type, nullptr);
        EXPECT_EQ(static_cast<qint32>(c.Body.Object.Type->TypeId), typeId);
        // The body comes back; the type id stays the stack's.
        KxExtensionObjectClass back(new KxExtensionObjectPrivate(&c));
        std::unique_ptr<W> got((back.*get)());
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->equals(&body));
        ZibKx_ExtensionObject_Clear(&c);

        // The stream round trip compares the whole extension object, body included.
        kxtest::StreamBytes s{bytesOf(eo)};
        KxExtensionObjectClass read;
        ASSERT_TRUE(s.read(read));
        EXPECT_TRUE(read.equals(&eo)) << read.toString().toStdString();
    }
};

TEST_F(StructureBodies, EveryBodyTypeRoundTripsThroughCAndTheStream)
{
    using E = KxExtensionObjectClass;
    check<KxRangeClass>(884, &E::toRange, &E::setRange);
    check<KxEUInformationClass>(887, &E::toEUInformation, &E::setEUInformation);
    check<KxTimeZoneDataTypeClass>(8912, &E::toTimeZoneDataType, &E::setTimeZoneDataType);
    check<KxBuildInfoClass>(338, &E::toBuildInfo, &E::setBuildInfo);
    check<KxServerStatusDataTypeClass>(862, &E::toServerStatusDataType, &E::setServerStatusDataType);
    check<KxServiceCounterDataTypeClass>(871, &E::toServiceCounterDataType, &E::setServiceCounterDataType);
    check<KxServerDiagnosticsSummaryDataTypeClass>(859, &E::toServerDiagnosticsSummaryDataType,
                                                   &E::setServerDiagnosticsSummaryDataType);
    check<KxSessionDiagnosticsDataTypeClass>(865, &E::toSessionDiagnosticsDataType, &E::setSessionDiagnosticsDataType);
    // A null byte string reads back empty (the byte string's own stream rule).
    KxSessionSecurityDiagnosticsDataTypeClass security;
    KxByteStringClass certificate;
    certificate.setHexData(QStringLiteral("0x01"));
    security.setClientCertificate(&certificate);
    check<KxSessionSecurityDiagnosticsDataTypeClass>(868, &E::toSessionSecurityDiagnosticsDataType,
                                                     &E::setSessionSecurityDiagnosticsDataType, security);
    check<KxSubscriptionDiagnosticsDataTypeClass>(874, &E::toSubscriptionDiagnosticsDataType,
                                                  &E::setSubscriptionDiagnosticsDataType);
    check<KxApplicationDescriptionClass>(308, &E::toApplicationDescription, &E::setApplicationDescription);

    // A body of one type is no body of another.
    KxRangeClass range;
    KxExtensionObjectClass eo;
    eo.setRange(&range);
    EXPECT_EQ(eo.toEUInformation(), nullptr);
    EXPECT_EQ(eo.toServerStatusDataType(), nullptr);
}

} // namespace

namespace {

TEST(StructureSharing, PrivatePartSettersShareAndNullArgumentsChangeNothing)
{
    KxRequestHeaderClass header;
    KxNodeIdClass token(12u, 2);
    // This setter stores the given private part itself, so later changes made through token show
    // in the header.
    header.setAuthenticationToken(token.privatePart());
    token.setNamespaceIndex(4); // later changes through the token show in the header
    EXPECT_EQ(std::unique_ptr<KxNodeIdClass>(header.getAuthenticationToken())->toString(), QStringLiteral("ns=4;i=12"));
    // Null private parts and null wrappers are both ignored, as the next check shows.
    header.setAuthenticationToken(static_cast<KxNodeIdPrivate*>(nullptr));
    header.setAuthenticationToken(static_cast<const KxNodeIdClass*>(nullptr));
    header.setTimestamp(static_cast<KxDateTimePrivate*>(nullptr));
    EXPECT_EQ(header.privatePart()->AuthenticationToken.get(), token.privatePart());
    KxDateTimePrivate* now = KxDateTimePrivate::utcNow();
    // The header holds exactly the part passed in.
    header.setTimestamp(now);
    EXPECT_EQ(header.privatePart()->Timestamp.get(), now);

    KxServerStatusDataTypeClass status;
    KxBuildInfoPrivate* before = status.privatePart()->BuildInfo.get();
    // A null BuildInfo leaves the existing part in place.
    status.setBuildInfo(nullptr);
    EXPECT_EQ(status.privatePart()->BuildInfo.get(), before);
    EXPECT_FALSE(status.equals(nullptr));
    EXPECT_FALSE(status != status); // the class inequality of the same part
    // A wrapper built on the same private part compares equal.
    EXPECT_FALSE(status != KxServerStatusDataTypeClass(status.privatePart()));
    // A copy of an instance whose State was changed must compare unequal to the default status.
    EXPECT_TRUE(status != KxServerStatusDataTypeClass(*std::unique_ptr<KxServerStatusDataTypeClass>([] {
                    auto* s = new KxServerStatusDataTypeClass;
                    s->setState(KxServerState::Running);
                    return s;
                }())));
}

TEST(StructureArrays, StreamCountsThatCannotBeTrueFailWithoutAllocating)
{
    // The counts are -1, the largest Int32 and 2. Only eight bytes follow the count, which the
    // existing comment says hold one range at most, so each read must fail.
    for (const char* count : {"FFFFFFFF", "7FFFFFFF", "00000002"}) {
        // The target starts with one element, so a failed read is checked against a non-empty
        // array.
        KxRangesClass ranges(1);
        kxtest::StreamBytes s{hex(count) + hex("00000001 00000002")}; // one range at most
        EXPECT_FALSE(s.read(ranges)) << count;
    }
    // Two default ranges must round-trip through the stream.
    KxRangesClass two(2);
    kxtest::StreamBytes s{bytesOf(two)};
    KxRangesClass back;
    ASSERT_TRUE(s.read(back));
    EXPECT_TRUE(back.equals(&two));
}

TEST(StructureArrays, CArraysOfStructuresConvertBothWays)
{
    KxLocalizedTextsClass texts(2);
    std::unique_ptr<KxLocalizedTextClass> second(texts.at(1));
    second->setText(QStringLiteral("zwei"));
    ZibKx_LocalizedText* c = nullptr;
    // copyTo allocates a C array and stores its address in c.
    ASSERT_TRUE(texts.privatePart()->copyTo(&c));
    // The first text was left at its default, so its text is null.
    EXPECT_EQ(c[0].Text.Data, nullptr);
    EXPECT_STREQ(ZibKx_String_GetRawString(&c[1].Text), "zwei");
    // The private part is rebuilt from the count and the C array.
    KxLocalizedTextsPrivate back(2, c);
    EXPECT_TRUE(back == *texts.privatePart());
    // The caller frees each element, then the array itself.
    for (int i = 0; i < 2; ++i)
        ZibKx_LocalizedText_Clear(&c[i]);
    ZibKx_Memory_Free(c);
}

} // namespace

namespace {

TEST(StructureConversion, DataValueDropsPicosecondsAndCarriesItsVariant)
{
    ZibKx_DataValue c;
    ZibKx_DataValue_Initialize(&c);
    c.Value.Datatype = ZibKx_BuiltInType_Int32;
    c.Value.Value.Int32 = -5;
    c.StatusCode = 0x40000000u;
    c.SourceTimestamp.Low = 1;
    c.ServerTimestamp.High = 2;
    c.SourcePicoseconds = 500;
    c.ServerPicoseconds = 7;
    KxDataValueClass value(&c);
    // The text ends with ServerTimestamp, so neither picosecond field is shown.
    EXPECT_TRUE(
        value.toString().endsWith(QStringLiteral("ServerTimestamp: %1, ")
                                      .arg(std::unique_ptr<KxDateTimeClass>(value.getServerTimestamp())->toString())));

    ZibKx_DataValue out;
    ZibKx_DataValue_Initialize(&out);
    out.SourcePicoseconds = 9; // cleared first
    ASSERT_TRUE(value.copyTo(&out));
    // The C source held 500 and 7, yet both come out 0: the wrapper does not carry picoseconds.
    EXPECT_EQ(out.SourcePicoseconds, 0);
    EXPECT_EQ(out.ServerPicoseconds, 0);
    EXPECT_EQ(out.Value.Datatype, ZibKx_BuiltInType_Int32);
    EXPECT_EQ(out.Value.Value.Int32, -5);
    EXPECT_EQ(out.StatusCode, 0x40000000u);
    EXPECT_EQ(out.SourceTimestamp.Low, 1u);
    EXPECT_EQ(out.ServerTimestamp.High, 2u);
    ZibKx_DataValue_Clear(&out);
    ZibKx_DataValue_Clear(&c);
}

// A failed allocation anywhere in a Variant's C conversion is reported, and
// the C Variant is left empty, owning nothing (the failing runs do not clear
// it, so the leak checker sees anything left behind); a DataValue reports a
// failure inside its Value the same way.
TEST(StructureConversion, AVariantReportsAFailedAllocationUpToItsDataValue)
{
    KxStringsClass strings(2);
    strings.setAt(0, QStringLiteral("first"));
    strings.setAt(1, QStringLiteral("second"));
    KxInt32sClass dims(2);
    dims.setAt(0, 1);
    dims.setAt(1, 2);
    KxLocalizedTextClass text;
    text.setLocale(QStringLiteral("en"));
    text.setText(QStringLiteral("t"));
    KxNodeIdsClass nodes(1);
    std::unique_ptr<KxNodeIdClass> node(KxNodeIdClass::fromString(QStringLiteral("ns=1;s=named")));
    nodes.setAt(0, node.get());

    // A scalar, a structure, a string array, a node id array and a 1x2 string matrix cover the
    // different allocation paths.
    KxVariantClass variants[5];
    variants[0].setString(QStringLiteral("scalar"));
    variants[1].setLocalizedText(&text);
    variants[2].setStringArray(&strings);
    variants[3].setNodeIdArray(&nodes);
    variants[4].setStringMatrix(&dims, &strings);
    // A zero-initialised Variant is the baseline a failed copyTo must match byte for byte.
    const ZibKx_Variant empty{};
    for (const KxVariantClass& v : variants) {
        kxtest::ExpectEachAllocationFailure([&] {
            ZibKx_Variant c;
            ZibKx_Variant_Initialize(&c);
            if (!v.copyTo(&c)) {
                EXPECT_EQ(std::memcmp(&c, &empty, sizeof c), 0) << v.toString().toStdString();
                return ZibKx_BadOutOfMemory;
            }
            // On success the run clears its own result; on failure nothing is cleared, so anything
            // left behind would show as a leak.
            ZibKx_Variant_Clear(&c);
            return ZibKx_Good;
        });
    }

    KxDataValueClass value;
    // The matrix variant is the one with the most allocations.
    value.setValue(&variants[4]);
    kxtest::ExpectEachAllocationFailure([&] {
        ZibKx_DataValue c;
        ZibKx_DataValue_Initialize(&c);
        if (!value.copyTo(&c)) {
            // A failure inside the Value must leave its Datatype and ArrayType at 0.
            EXPECT_EQ(c.Value.Datatype, 0);
            EXPECT_EQ(c.Value.ArrayType, 0);
            return ZibKx_BadOutOfMemory;
        }
        // On success the matrix form must survive into the DataValue.
        EXPECT_EQ(c.Value.ArrayType, ZibKx_VariantArrayType_Matrix);
        ZibKx_DataValue_Clear(&c);
        return ZibKx_Good;
    });
}

TEST(StructureArrays, DataValueArraysConvertAndAreTakenOver)
{
    KxDataValuesClass values(2);
    std::unique_ptr<KxDataValueClass> second(values.at(1));
    KxStatusCodeClass bad;
    bad.setCode(0x80340000u);
    second->setStatusCode(&bad);
    ZibKx_DataValue* c = nullptr;
    // copyTo allocates the C array and stores its address in c.
    ASSERT_TRUE(values.privatePart()->copyTo(&c));
    EXPECT_EQ(c[1].StatusCode, 0x80340000u);

    ZibKx_Int32 count = 2;
    KxDataValuesClass taken(1);
    // takeFrom replaces the one-element array with the two taken from C and sets the caller's
    // count to 0 and its pointer to null.
    taken.privatePart()->takeFrom(&count, &c);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(c, nullptr);
    EXPECT_TRUE(taken.equals(&values));
}

// The variant holds the three structure types as scalars, arrays and
// matrices, through the same C conversions.
TEST(StructureConversion, VariantCarriesQualifiedNamesLocalizedTextsAndDataValues)
{
    KxQualifiedNameClass name;
    name.setNamespaceIndex(5);
    name.setName(QStringLiteral("n"));
    KxLocalizedTextClass text;
    text.setText(QStringLiteral("t"));
    KxDataValueClass value;
    value.setStatusCode(
        std::unique_ptr<KxStatusCodeClass>(KxStatusCodeClass::fromString(QStringLiteral("80340000"))).get());

    KxVariantClass scalars[3];
    scalars[0].setQualifiedName(&name);
    scalars[1].setLocalizedText(&text);
    scalars[2].setDataValue(&value);
    KxQualifiedNamesClass names(2);
    KxLocalizedTextsClass texts(1);
    KxDataValuesClass values(3);
    KxVariantClass arrays[3];
    arrays[0].setQualifiedNameArray(&names);
    arrays[1].setLocalizedTextArray(&texts);
    arrays[2].setDataValueArray(&values);
    KxInt32sClass dims(2);
    dims.setAt(0, 1);
    dims.setAt(1, 2);
    KxVariantClass matrix;
    matrix.setQualifiedNameMatrix(&dims, &names);

    std::vector<KxVariantClass*> all = {&scalars[0], &scalars[1], &scalars[2], &arrays[0],
                                        &arrays[1],  &arrays[2],  &matrix};
    // The expected C Datatype for each entry; the scalar, array and matrix forms of one structure
    // share a value.
    const int types[] = {20, 21, 23, 20, 21, 23, 20};
    for (size_t i = 0; i < all.size(); ++i) {
        ZibKx_Variant c;
        ZibKx_Variant_Initialize(&c);
        // The result of copyTo is not checked here; the Datatype and the rebuilt part are checked
        // instead.
        all[i]->copyTo(&c);
        EXPECT_EQ(c.Datatype, types[i]) << i;
        KxVariantPrivate back(&c);
        // The part rebuilt from C must equal the original.
        EXPECT_TRUE(back == *all[i]->privatePart()) << i << " " << back.toString().toStdString();
        ZibKx_Variant_Clear(&c);

        kxtest::StreamBytes s{bytesOf(*all[i])};
        KxVariantClass read;
        // The stream form must round-trip for every entry.
        ASSERT_TRUE(s.read(read)) << i;
        EXPECT_TRUE(read.equals(all[i])) << i;
    }
    // The getter shares the name's private part instead of copying it.
    std::unique_ptr<KxQualifiedNameClass> shared(scalars[0].toQualifiedName());
    EXPECT_EQ(shared->privatePart(), name.privatePart());
}

} // namespace

namespace {

// The built-in C types wrapped as structures report a failed allocation too.
TEST(StructureConversion, LocalizedTextReportsAFailedAllocation)
{
    KxLocalizedTextClass text;
    text.setLocale(QStringLiteral("en"));
    text.setText(QStringLiteral("t"));
    kxtest::ExpectEachAllocationFailure([&] {
        ZibKx_LocalizedText c;
        ZibKx_LocalizedText_Initialize(&c);
        const bool ok = text.copyTo(&c);
        if (!ok) {
            // A failed copy must leave both strings null.
            EXPECT_TRUE(c.Locale.Data == nullptr && c.Text.Data == nullptr);
        }
        // Clear runs on every run, whether the copy succeeded or failed.
        ZibKx_LocalizedText_Clear(&c);
        return ok ? ZibKx_Good : ZibKx_BadOutOfMemory;
    });
}

} // namespace

namespace {

// A script can make a DataValue hold itself through its Variant; text,
// comparison, C conversion and stream write then end instead of recursing.
TEST(StructureCycles, DataValueHoldingItselfEndsEveryOperation)
{
    KxDataValueClass value;
    KxVariantClass variant;
    // value's Variant now holds value itself, which closes the cycle.
    variant.setDataValue(&value);
    value.setValue(&variant);
    EXPECT_FALSE(value.toString().isEmpty());
    EXPECT_TRUE(value.equals(&value));
    kxtest::StreamBytes s;
    // Writing the cyclic value to a stream must fail.
    EXPECT_FALSE(s.write(value));
    ZibKx_DataValue c;
    ZibKx_DataValue_Initialize(&c);
    // The copyTo result is ignored; the call only needs to return, and Clear then frees whatever
    // it wrote.
    value.copyTo(&c);
    ZibKx_DataValue_Clear(&c);
    // Break the cycle, so that both parts are freed.
    KxVariantClass empty;
    // Replacing the Value with an empty variant breaks the cycle.
    value.setValue(&empty);
}

} // namespace
