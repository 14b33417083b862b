// Data-stream forms of the built-in wrappers: round trips, exact bytes of the
// client trace file's layouts, and reads of short or corrupt streams.
#include "script/support/script_fixture.h"

#include "kxbytestring.h"
#include "kxdatetime.h"
#include "kxdiagnosticinfo.h"
#include "kxexpandednodeid.h"
#include "kxextensionobject.h"
#include "kxguid.h"
#include "kxnodeid.h"
#include "kxstatuscode.h"
#include "kxxmlelement.h"

#include <functional>

namespace {

// Registers the shared Qt environment for this test program; the call is made for its side effect.
static const bool kUsesQt = kxtest::UseQt();

// Returns the parsed node id, which the caller must free, or null; a null result also records a
// test failure.
KxNodeIdClass* parsed(const char* text)
{
    KxNodeIdClass* n = KxNodeIdClass::fromString(QString::fromLatin1(text));
    EXPECT_NE(n, nullptr) << text;
    return n;
}

// Writes `value`, reads it into a fresh T and checks equality; then checks
// that every shorter prefix of the bytes reads as a failure.
template <class T>
void roundTrip(const T& value, const char* what)
{
    // A cut counts bytes removed from the end, so the loop runs down to an empty stream. No proper
    // prefix of a valid value may read successfully.
    kxtest::StreamBytes stream;
    ASSERT_TRUE(stream.write(value)) << what;
    T back;
    ASSERT_TRUE(stream.read(back)) << what;
    EXPECT_TRUE(back.equals(&value)) << what << ": " << back.toString().toStdString();
    for (int cut = 1; cut <= stream.bytes.size(); ++cut) {
        T shortRead;
        EXPECT_FALSE(stream.read(shortRead, cut)) << what << " cut by " << cut;
    }
}

TEST(DataStream, EveryBuiltInWrapperReadsBackEqualAndShortStreamsFail)
{
    // These four ids cover the numeric, string, guid and opaque identifier kinds.
    std::unique_ptr<KxNodeIdClass> numeric(parsed("ns=2;i=10")), text(parsed("s=Motor")),
        guid(parsed("ns=1;g=09087e75-8e5c-499b-954f-f2a9603db28a")), opaque(parsed("b=abc"));
    for (KxNodeIdClass* n : {numeric.get(), text.get(), guid.get(), opaque.get()})
        roundTrip(*n, n->toString().toUtf8().constData());

    KxByteStringClass bytes;
    bytes.setHexData(QStringLiteral("0x000102FF"));
    roundTrip(bytes, "byte string");

    ZibKx_DateTime negative = {0x00000001u, 0xFFFFFFFFu};
    roundTrip(KxDateTimeClass(&negative), "negative date-time");

    roundTrip(KxGuidClass(QStringLiteral("{09087e75-8e5c-499b-954f-f2a9603db28a}")), "guid");

    const ZibKx_StatusCode code = 0x80340000u;
    roundTrip(KxStatusCodeClass(&code), "status code");

    // Three nested levels exercise the recursive read, and a field at each level lets equals catch
    // a lost level.
    KxDiagnosticInfoClass outer, middle, innermost;
    innermost.setAdditionalInfo(QStringLiteral("deepest"));
    middle.setInnerDiagnosticInfo(&innermost);
    middle.setLocale(4);
    outer.setInnerDiagnosticInfo(&middle);
    outer.setSymbolicId(1);
    roundTrip(outer, "nested diagnostic info");

    std::unique_ptr<KxExpandedNodeIdClass> expanded(KxExpandedNodeIdClass::fromString(QStringLiteral("ns=3;s=Motor")));
    expanded->setNamespaceUri(QStringLiteral("urn:x"));
    expanded->setServerIndex(7);
    roundTrip(*expanded, "expanded node id");

    // The length 4 covers "<a/>" without its terminator; the C struct only points into this stack
    // buffer.
    char xmlText[] = "<a/>";
    const ZibKx_XmlElement xml = {4, reinterpret_cast<ZibKx_Byte*>(xmlText)};
    roundTrip(KxXmlElementClass(new KxXmlElementPrivate(&xml)), "xml element");

    KxExtensionObjectClass withBytes;
    withBytes.setBinary(&bytes);
    roundTrip(withBytes, "extension object");
}

TEST(DataStream, LayoutsAreTheTraceFileBytes)
{
    struct Case {
        const char* what;
        std::function<bool(QDataStream&)> write;
        QByteArray expected;
    };
    KxByteStringClass nullBytes, emptyBytes, twoBytes;
    emptyBytes.setUtf8FromString(QString());
    twoBytes.setHexData(QStringLiteral("0x0a0b"));
    std::unique_ptr<KxNodeIdClass> numeric(parsed("ns=2;i=10"));
    KxGuidClass guid(QStringLiteral("{01020304-0506-0708-090a-0b0c0d0e0f10}"));
    KxExtensionObjectClass none;
    // Each case writes through a lambda into the same stream setup. A null byte string is length
    // −1 (ffffffff), and an empty one is length 0. ns=2;i=10 writes the namespace 2 and the
    // identifier 10 as four bytes each. In the guid, the last eight bytes take two bytes each.
    const Case cases[] = {
        {"null byte string", [&](QDataStream& s) { return nullBytes.write(s); }, QByteArray::fromHex("ffffffff")},
        {"empty byte string", [&](QDataStream& s) { return emptyBytes.write(s); }, QByteArray::fromHex("00000000")},
        {"two bytes", [&](QDataStream& s) { return twoBytes.write(s); }, QByteArray::fromHex("000000020a0b")},
        {"numeric node id", [&](QDataStream& s) { return numeric->write(s); }, QByteArray::fromHex("000000020000000a")},
        {"guid", [&](QDataStream& s) { return guid.write(s); },
         QByteArray::fromHex("0102030405060708"
                             "0009000a000b000c000d000e000f0010")},
        {"default extension object", [&](QDataStream& s) { return none.write(s); },
         QByteArray::fromHex("00000000"
                             "00000000"
                             "ffffffff"
                             "00000000"
                             "00000000")},
    };
    for (const Case& c : cases) {
        QByteArray bytes;
        // No Append flag is used here, so each case starts from an empty array.
        QDataStream out(&bytes, QIODevice::WriteOnly);
        kxPrepareDataStream(out);
        EXPECT_TRUE(c.write(out)) << c.what;
        EXPECT_EQ(bytes.toHex().toStdString(), c.expected.toHex().toStdString()) << c.what;
    }
}

TEST(DataStream, NullAndEmptyByteStringsBothReadBackEmpty)
{
    KxByteStringClass nullBytes, emptyBytes;
    emptyBytes.setUtf8FromString(QString());
    // The null and empty strings stream differently (−1 and 0), yet both read back as a
    // zero-length string that is not null.
    for (KxByteStringClass* original : {&nullBytes, &emptyBytes}) {
        kxtest::StreamBytes stream;
        stream.write(*original);
        KxByteStringClass back;
        ASSERT_TRUE(stream.read(back));
        EXPECT_EQ(back.byteString()->Length, 0);
        EXPECT_FALSE(back.isEmpty());
    }
    KxXmlElementClass nullXml;
    kxtest::StreamBytes stream;
    stream.write(nullXml);
    KxXmlElementClass back;
    ASSERT_TRUE(stream.read(back));
    EXPECT_FALSE(back.isEmpty()); // a read value is never null
}

TEST(DataStream, CorruptInputFailsWithoutRunningAway)
{
    // A node id of an unknown kind.
    QByteArray bytes = QByteArray::fromHex("00070000");
    {
        QDataStream in(&bytes, QIODevice::ReadOnly);
        kxPrepareDataStream(in);
        KxNodeIdClass n;
        EXPECT_FALSE(n.read(in, 0));
        // After the failed read, the node id shows this text instead of an identifier.
        EXPECT_EQ(n.toString(), QStringLiteral("invalid identifier type"));
    }
    // A byte string whose length claims far more than the stream holds.
    bytes = QByteArray::fromHex("7ffffff0010203");
    {
        QDataStream in(&bytes, QIODevice::ReadOnly);
        kxPrepareDataStream(in);
        KxByteStringClass b;
        EXPECT_FALSE(b.read(in, 0));
    }
    // Diagnostic infos nested deeper than any real one: refused, not recursed.
    QByteArray deep;
    {
        QDataStream out(&deep, QIODevice::WriteOnly);
        kxPrepareDataStream(out);
        // The same record is written 100000 times, each ending in true. The read must return false
        // instead of recursing once per record.
        for (int i = 0; i < 100000; ++i)
            out << qint32(-1) << qint32(-1) << qint32(-1) << qint32(-1) << QString() << quint32(0) << true;
    }
    QDataStream in(&deep, QIODevice::ReadOnly);
    kxPrepareDataStream(in);
    KxDiagnosticInfoClass d;
    EXPECT_FALSE(d.read(in, 0));
}

TEST(DataStream, ExtensionObjectKeepsAnUnknownEncoding)
{
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        kxPrepareDataStream(out);
        // A default type id is followed by encoding 7 and no body.
        KxExpandedNodeIdClass().write(out);
        out << qint32(7);
    }
    QDataStream in(&bytes, QIODevice::ReadOnly);
    kxPrepareDataStream(in);
    KxExtensionObjectClass eo;
    ASSERT_TRUE(eo.read(in, 0));
    EXPECT_EQ(static_cast<int>(eo.encoding()), 7);
    // toString shows only the type id for an encoding it does not know.
    EXPECT_EQ(eo.toString(), QStringLiteral("TypeId: NodeId: i=0, NamespaceUri: , ServerIndex: 0"));
    QByteArray again;
    QDataStream out(&again, QIODevice::WriteOnly);
    kxPrepareDataStream(out);
    EXPECT_TRUE(eo.write(out));
    // Writing back yields the identical bytes, so the unknown encoding is kept rather than
    // dropped.
    EXPECT_EQ(again, bytes);

    ZibKx_ExtensionObject c;
    ZibKx_ExtensionObject_Initialize(&c);
    eo.copyTo(&c);
    EXPECT_EQ(c.Encoding, 7);
    // The C struct also receives encoding 7 with a null type id.
    EXPECT_TRUE(ZibKx_ExpandedNodeId_IsNull(&c.TypeId));
    ZibKx_ExtensionObject_Clear(&c);
}

} // namespace
