// The pattern every wrapper pair shares: counted private parts, sharing and
// copying, the meta types and conversions of each engine, and the status
// code's by-value form.
#include "script/support/script_fixture.h"

#include "kxdiagnosticinfo.h"
#include "kxexpandednodeid.h"
#include "kxnodeid.h"
#include "kxstatuscode.h"

namespace {

static const bool kUsesQt = kxtest::UseQt();

TEST(WrapperPattern, PrivatePartsLiveAsLongAsAnyHolder)
{
    KxExpandedNodeIdClass expanded;
    KxNodeIdPrivate* nodeId = expanded.privatePart()->nodeId();
    EXPECT_EQ(nodeId->refCount(), 1);
    {
        kxtest::ScriptEngine script;
        script.engine().globalObject().setProperty(QStringLiteral("e"),
                                                   script.engine().newQObject(&expanded, QScriptEngine::QtOwnership));
        EXPECT_EQ(script.eval(QStringLiteral("var n = e.NodeId; n.setIdentifierString('x'); n = null; e")),
                  QStringLiteral("NodeId: s=x, NamespaceUri: , ServerIndex: 0"));
        script.engine().collectGarbage();
    }
    // Every script wrapper is gone; the enclosing value still holds the part.
    EXPECT_EQ(nodeId->refCount(), 1);
    EXPECT_EQ(expanded.toString(), QStringLiteral("NodeId: s=x, NamespaceUri: , ServerIndex: 0"));

    KxNodeIdClass* assigned = new KxNodeIdClass(7u, 1);
    expanded.setNodeId(assigned);
    delete assigned; // the value keeps what was assigned
    EXPECT_EQ(expanded.privatePart()->nodeId()->toString(), QStringLiteral("ns=1;i=7"));
}

TEST(WrapperPattern, CopiesAreDeepAndSharingIsByPrivatePart)
{
    KxNodeIdClass n(QStringLiteral("a"), 1);
    KxNodeIdClass shared(n.privatePart());
    KxNodeIdClass copy(n);
    shared.setNamespaceIndex(2);
    EXPECT_EQ(n.namespaceIndex(), 2);
    EXPECT_EQ(copy.namespaceIndex(), 1);
    EXPECT_TRUE(n.equals(&shared));
    EXPECT_FALSE(n != shared);
    EXPECT_TRUE(n != copy);

    copy = n; // assignment takes a deep copy
    EXPECT_NE(copy.privatePart(), n.privatePart());
    EXPECT_TRUE(copy.equals(&n));
    EXPECT_FALSE(n < copy || copy < n);
    EXPECT_TRUE(KxNodeIdClass(1u, 0) < KxNodeIdClass(QStringLiteral("a"), 0)); // by kind after namespace
    EXPECT_TRUE(KxNodeIdClass(9u, 0) < KxNodeIdClass(1u, 1));                  // namespace first
}

TEST(WrapperPattern, NodeIdOrderingComparesIdentifiersAsTheStackStoresThem)
{
    KxByteStringClass nullBytes, empty, one, two;
    empty.setUtf8FromString(QString());
    one.setHexData(QStringLiteral("0xFF"));
    two.setHexData(QStringLiteral("0x0000"));
    EXPECT_TRUE(KxNodeIdClass(&nullBytes, 0) < KxNodeIdClass(&empty, 0));
    EXPECT_TRUE(KxNodeIdClass(&empty, 0) < KxNodeIdClass(&one, 0));
    EXPECT_TRUE(KxNodeIdClass(&one, 0) < KxNodeIdClass(&two, 0)); // length first

    // Data1 is stored least significant byte first: 0x00000100 < 0x00000001.
    KxGuidClass low(QStringLiteral("{00000100-0000-0000-0000-000000000000}"));
    KxGuidClass high(QStringLiteral("{00000001-0000-0000-0000-000000000000}"));
    EXPECT_TRUE(KxNodeIdClass(&low, 0) < KxNodeIdClass(&high, 0));
}

TEST(WrapperPattern, EveryEngineGetsFreshGlobalsOverTheSameMetaTypes)
{
    int first = 0;
    {
        kxtest::ScriptEngine script;
        first = QMetaType::type("KxNodeIdClass*");
        script.eval(QStringLiteral("KxNodeId.extra = 1; KxNodeId = 5;"));
    }
    kxtest::ScriptEngine script;
    EXPECT_EQ(QMetaType::type("KxNodeIdClass*"), first);
    EXPECT_EQ(QMetaType::type("const KxNodeIdClass*"), first);
    EXPECT_NE(QMetaType::type("KxStatusCodeClass"), 0);
    EXPECT_EQ(script.eval(QStringLiteral("typeof KxNodeId + ' ' + KxNodeId.extra + ' ' + KxNodeId(3)")),
              QStringLiteral("function undefined i=3"));
    for (const char* name : {"KxByteString", "KxDateTime", "KxDiagnosticInfo", "KxExpandedNodeId", "KxExtensionObject",
                             "KxGuid", "KxStatusCode", "KxXmlElement"})
        EXPECT_EQ(script.eval(QStringLiteral("typeof %1").arg(QLatin1String(name))), QStringLiteral("function"))
            << name;
}

TEST(WrapperPattern, WrappersAnswerAsTheSerialisationInterface)
{
    KxDiagnosticInfoClass d;
    QObject* object = &d;
    QzibSerializeKxObject* serial = qobject_cast<QzibSerializeKxObject*>(object);
    ASSERT_EQ(serial, static_cast<QzibSerializeKxObject*>(&d));
    kxtest::StreamBytes stream;
    QDataStream out(&stream.bytes, QIODevice::WriteOnly);
    kxPrepareDataStream(out);
    EXPECT_TRUE(serial->write(out));
}

TEST(WrapperPattern, StatusCodeConvertsByValue)
{
    kxtest::ScriptEngine script;
    QScriptEngine& engine = script.engine();
    const ZibKx_StatusCode bad = 0x800A0000u;
    const QScriptValue value = engine.toScriptValue(KxStatusCodeClass(&bad));
    EXPECT_EQ(value.property(QStringLiteral("isBad")).call(value).toBool(), true);

    KxStatusCodeClass back = qscriptvalue_cast<KxStatusCodeClass>(value);
    EXPECT_EQ(back.code(), bad);
    EXPECT_NE(back.privatePart(), qobject_cast<KxStatusCodeClass*>(value.toQObject())->privatePart());

    // Another value leaves the target as it was and raises the TypeError.
    KxStatusCodeClass untouched = qscriptvalue_cast<KxStatusCodeClass>(engine.evaluate(QStringLiteral("'x'")));
    EXPECT_EQ(untouched.code(), 0u);
    EXPECT_TRUE(engine.hasUncaughtException());
    EXPECT_EQ(script.error(QStringLiteral("KxStatusCode().equals(KxNodeId())")),
              QStringLiteral("TypeError: <global>() at test.js:1"));
}

TEST(WrapperPattern, TextFactoriesTakeExactlyOneString)
{
    kxtest::ScriptEngine script;
    const char* const factories[] = {"KxGuid.fromString",       "KxDateTime.fromString",
                                     "KxNodeId.fromString",     "KxExpandedNodeId.fromString",
                                     "KxStatusCode.fromString", "KxByteString.fromStringData",
                                     "KxByteString.fromHexData"};
    for (const char* factory : factories) {
        // Parsable or not, one string gives an object (or null); any other
        // call gives undefined.
        const QString code = QStringLiteral("[typeof %1(), typeof %1(1), typeof %1('0x01', '0x01'), typeof %1('0x01')]"
                                            ".join()")
                                 .arg(QString::fromLatin1(factory));
        EXPECT_EQ(script.eval(code), QStringLiteral("undefined,undefined,undefined,object")) << factory;
    }
}

TEST(WrapperPattern, DiagnosticInfoRefusesACycle)
{
    KxDiagnosticInfoClass a, b, c;
    b.setInnerDiagnosticInfo(&c);
    a.setInnerDiagnosticInfo(&b);
    c.setInnerDiagnosticInfo(&a); // would close a -> b -> c -> a
    a.setInnerDiagnosticInfo(&a);
    EXPECT_EQ(c.privatePart()->innerDiagnosticInfo(), nullptr);
    EXPECT_EQ(a.privatePart()->innerDiagnosticInfo(), b.privatePart());
    EXPECT_TRUE(a.toString().endsWith(QStringLiteral("InnerStatusCode: Good (0x00000000)")));
}

} // namespace
