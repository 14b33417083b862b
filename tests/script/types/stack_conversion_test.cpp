// Conversions between the built-in wrappers and the stack's C values: what
// copyTo writes, what the constructors read, and that takeFrom leaves the
// stack value owning nothing.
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

#include <cstring>

namespace {

static const bool kUsesQt = kxtest::UseQt();

QString rawString(const ZibKx_String& s)
{
    return s.Data ? QString::fromUtf8(s.Data, static_cast<int>(s.Length)) : QStringLiteral("<null>");
}

TEST(StackConversion, NodeIdOfEveryKindRoundTripsThroughTheStackValue)
{
    for (const char* text :
         {"ns=2;i=10", "ns=1;s=M\xc3\xb6tor", "g=09087e75-8e5c-499b-954f-f2a9603db28a", "ns=5;b=ab"}) {
        std::unique_ptr<KxNodeIdClass> n(KxNodeIdClass::fromString(QString::fromUtf8(text)));
        ASSERT_TRUE(n) << text;
        ZibKx_NodeId c;
        ZibKx_NodeId_Initialize(&c);
        n->copyTo(&c);
        KxNodeIdPrivate fromStack(&c);
        EXPECT_EQ(fromStack.toString(), n->toString());

        KxNodeIdClass taken(QStringLiteral("previous"), 9);
        taken.takeFrom(&c);
        EXPECT_TRUE(taken.equals(n.get())) << text;
        EXPECT_TRUE(ZibKx_NodeId_IsNull(&c)) << text;
        ZibKx_NodeId_Clear(&c);
    }
}

TEST(StackConversion, NodeIdTextIsWrittenAsUtf8)
{
    KxNodeIdClass n(QStringLiteral("M\u00f6tor"), 1);
    ZibKx_NodeId c;
    ZibKx_NodeId_Initialize(&c);
    n.copyTo(&c);
    EXPECT_EQ(c.IdentifierType, ZibKx_IdentifierType_String);
    EXPECT_EQ(c.Identifier.String.Length, 6u);
    EXPECT_EQ(rawString(c.Identifier.String), QStringLiteral("M\u00f6tor"));
    ZibKx_NodeId_Clear(&c);
}

TEST(StackConversion, ByteStringMovesItsBufferOnTakeFrom)
{
    KxByteStringClass b;
    b.setHexData(QStringLiteral("0x0102"));
    ZibKx_ByteString c;
    ZibKx_ByteString_Initialize(&c);
    b.copyTo(&c);
    ASSERT_EQ(c.Length, 2);
    EXPECT_NE(c.Data, b.byteString()->Data);
    EXPECT_EQ(c.Data[1], 2);

    ZibKx_Byte* buffer = c.Data;
    KxByteStringClass taken;
    taken.takeFrom(&c);
    EXPECT_EQ(taken.byteString()->Data, buffer); // no copy
    EXPECT_EQ(c.Length, -1);
    EXPECT_EQ(c.Data, nullptr);

    KxByteStringClass nullBytes;
    nullBytes.copyTo(&c);
    EXPECT_EQ(c.Length, -1);
    EXPECT_EQ(c.Data, nullptr);
}

TEST(StackConversion, ScalarsAreOverwrittenAndTakenOver)
{
    ZibKx_DateTime dt = {0x12345678u, 0x01D6F000u};
    KxDateTimeClass fromC(&dt);
    ZibKx_DateTime out = {0, 0};
    fromC.copyTo(&out);
    EXPECT_EQ(out.Low, dt.Low);
    EXPECT_EQ(out.High, dt.High);
    KxDateTimeClass taken;
    taken.takeFrom(&dt);
    EXPECT_TRUE(taken.equals(&fromC));
    EXPECT_EQ(dt.Low | dt.High, 0u);

    // Seconds since 1970 (certificate dates): 0 is 1970-01-01.
    EXPECT_EQ(KxDateTimeClass(qint64(0)).toString(), QStringLiteral("1970-01-01T00:00:00.000Z"));

    ZibKx_StatusCode code = 0x800A0000u;
    KxStatusCodeClass status;
    status.takeFrom(&code);
    EXPECT_EQ(status.code(), 0x800A0000u);
    EXPECT_EQ(code, 0u);

    KxGuidClass guid(QStringLiteral("{09087e75-8e5c-499b-954f-f2a9603db28a}"));
    ZibKx_Guid g;
    std::memset(&g, 0xFF, sizeof(g));
    guid.copyTo(&g);
    EXPECT_EQ(g.Data1, 0x09087e75u);
    EXPECT_EQ(g.Data4[7], 0x8a);
    EXPECT_EQ(KxGuidPrivate(&g).toString(), guid.toString());
}

TEST(StackConversion, DiagnosticInfoCarriesItsChain)
{
    KxDiagnosticInfoClass outer, inner;
    outer.setSymbolicId(1);
    outer.setAdditionalInfo(QStringLiteral("outer"));
    inner.setLocalizedText(5);
    std::unique_ptr<KxStatusCodeClass>(outer.innerStatusCode())->setCode(0x80340000u); // a shared wrapper
    outer.setInnerDiagnosticInfo(&inner);

    ZibKx_DiagnosticInfo c;
    ZibKx_DiagnosticInfo_Initialize(&c);
    outer.copyTo(&c);
    EXPECT_EQ(c.SymbolicId, 1);
    EXPECT_EQ(rawString(c.AdditionalInfo), QStringLiteral("outer"));
    EXPECT_EQ(c.InnerStatusCode, 0x80340000u);
    ASSERT_NE(c.InnerDiagnosticInfo, nullptr);
    EXPECT_EQ(c.InnerDiagnosticInfo->LocalizedText, 5);
    EXPECT_EQ(c.InnerDiagnosticInfo->AdditionalInfo.Data, nullptr); // empty text is not written
    EXPECT_TRUE(KxDiagnosticInfoPrivate(&c) == *outer.privatePart());

    // Taking over a value without an inner info drops the one held.
    KxDiagnosticInfoClass target(outer);
    ZibKx_DiagnosticInfo plain;
    ZibKx_DiagnosticInfo_Initialize(&plain);
    plain.Locale = 3;
    target.takeFrom(&plain);
    EXPECT_EQ(target.innerDiagnosticInfo(), nullptr);
    EXPECT_EQ(target.locale(), 3);

    target.takeFrom(&c);
    EXPECT_TRUE(target.equals(&outer));
    EXPECT_EQ(c.InnerDiagnosticInfo, nullptr);
    ZibKx_DiagnosticInfo_Clear(&c);
}

TEST(StackConversion, ExpandedNodeIdWritesAnEmptyNotANullUri)
{
    std::unique_ptr<KxExpandedNodeIdClass> e(KxExpandedNodeIdClass::fromString(QStringLiteral("ns=3;s=Motor")));
    e->setServerIndex(2);
    ZibKx_ExpandedNodeId c;
    ZibKx_ExpandedNodeId_Initialize(&c);
    e->copyTo(&c);
    EXPECT_FALSE(ZibKx_String_IsNull(&c.NamespaceUri));
    EXPECT_EQ(c.NamespaceUri.Length, 0u);
    EXPECT_EQ(c.ServerIndex, 2u);
    EXPECT_EQ(rawString(c.NodeId.Identifier.String), QStringLiteral("Motor"));

    KxExpandedNodeIdClass taken;
    KxNodeIdClass* sharedNodeId = taken.nodeId(); // sees the take-over in place
    taken.takeFrom(&c);
    EXPECT_TRUE(taken.equals(e.get()));
    EXPECT_EQ(sharedNodeId->toString(), QStringLiteral("ns=3;s=Motor"));
    delete sharedNodeId;
    ZibKx_ExpandedNodeId_Clear(&c);
}

TEST(StackConversion, XmlElementKeepsEmptyApartFromNull)
{
    ZibKx_XmlElement empty;
    ZibKx_XmlElement_Initialize(&empty);
    empty.Length = 0;
    KxXmlElementPrivate fromEmpty(&empty);
    EXPECT_EQ(fromEmpty.value().Length, 0);
    EXPECT_EQ(fromEmpty.toString(), QString());

    const char text[] = "<a>b</a>";
    ZibKx_XmlElement c = {8, reinterpret_cast<ZibKx_Byte*>(const_cast<char*>(text))};
    KxXmlElementClass xml(new KxXmlElementPrivate(&c));
    ZibKx_XmlElement out;
    ZibKx_XmlElement_Initialize(&out);
    xml.copyTo(&out);
    ASSERT_EQ(out.Length, 8);
    EXPECT_EQ(std::memcmp(out.Data, text, 8), 0);
    EXPECT_EQ(xml.toString(), QStringLiteral("<a>b</a>"));
    KxXmlElementClass().copyTo(&out); // clears what it held first
    EXPECT_EQ(out.Length, -1);
    EXPECT_EQ(out.Data, nullptr);
}

TEST(StackConversion, XmlElementTextIsCutAt512BytesAndAtAZero)
{
    for (int size : {512, 513, 600}) {
        QByteArray bytes(size, 'a');
        ZibKx_XmlElement c = {size, reinterpret_cast<ZibKx_Byte*>(bytes.data())};
        const QString text = KxXmlElementPrivate(&c).toString();
        EXPECT_EQ(text, QString(512, QLatin1Char('a')) + (size > 512 ? QStringLiteral("...") : QString())) << size;
    }
    QByteArray zero("abc\0def", 7);
    ZibKx_XmlElement c = {7, reinterpret_cast<ZibKx_Byte*>(zero.data())};
    EXPECT_EQ(KxXmlElementPrivate(&c).toString(), QStringLiteral("abc"));
}

TEST(StackConversion, ExtensionObjectWithByteStringAndXmlBodies)
{
    KxByteStringClass bytes;
    bytes.setHexData(QStringLiteral("0x0A0B"));
    KxExtensionObjectClass eo;
    eo.setBinary(&bytes);

    ZibKx_ExtensionObject c;
    ZibKx_ExtensionObject_Initialize(&c);
    eo.copyTo(&c);
    EXPECT_EQ(c.Encoding, ZibKx_ExtensionObjectEncoding_Binary);
    ASSERT_EQ(c.Body.Binary.Length, 2);
    EXPECT_EQ(c.Body.Binary.Data[0], 0x0A);
    EXPECT_EQ(KxExtensionObjectPrivate(&c).toString(), eo.toString());

    KxExtensionObjectClass taken;
    taken.takeFrom(&c);
    EXPECT_TRUE(taken.equals(&eo));
    EXPECT_EQ(c.Encoding, ZibKx_ExtensionObjectEncoding_None);

    KxXmlElementClass xml;
    eo.setXml(&xml);
    eo.copyTo(&c); // clears the previous body first
    EXPECT_EQ(c.Encoding, ZibKx_ExtensionObjectEncoding_Xml);
    EXPECT_EQ(c.Body.Xml.Length, -1);
    ZibKx_ExtensionObject_Clear(&c);
}

} // namespace
