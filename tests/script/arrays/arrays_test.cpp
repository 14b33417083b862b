// The array families seen from the program: C conversions (ownership checked
// under the address sanitizer), data-stream bytes, truncated and damaged
// streams, equality, sharing and the size limit.
#include "script/support/script_fixture.h"

#include "kxarrays_generated.h"
#include "kxbytestring.h"
#include "kxdatetime.h"
#include "kxdiagnosticinfo.h"
#include "kxexpandednodeid.h"
#include "kxextensionobject.h"
#include "kxguid.h"
#include "kxnodeid.h"
#include "kxstatuscode.h"
#include "kxvariant.h"
#include "kxxmlelement.h"

#include <cmath>
#include <memory>
#include <vector>

namespace {

static const bool kUsesQt = kxtest::UseQt();

template <class A>
QByteArray streamOf(const A& a)
{
    kxtest::StreamBytes s;
    EXPECT_TRUE(s.write(a));
    return s.bytes;
}

TEST(Arrays, PlainElementsAreStoredAs32BitIntegers)
{
    KxInt16sClass i16(1);
    i16.setAt(0, -2);
    EXPECT_EQ(streamOf(i16).toHex(), QByteArray("00000001fffffffe"));

    KxInt64sClass i64(2);
    i64.setAt(0, -1);
    i64.setAt(1, 4294967297LL);
    EXPECT_EQ(streamOf(i64).toHex(), QByteArray("00000002ffffffff00000001"));

    KxBooleansClass b(1);
    b.setAt(0, 2); // not normalised
    EXPECT_EQ(streamOf(b).toHex(), QByteArray("0000000100000002"));

    // Floating elements go through T64: NaN and the infinities become 0.
    KxDoublesClass d(4);
    d.setAt(0, 2.75);
    d.setAt(1, -1.5);
    d.setAt(2, NAN);
    d.setAt(3, INFINITY);
    kxtest::StreamBytes s;
    s.write(d);
    EXPECT_EQ(s.bytes.toHex(), QByteArray("0000000400000002ffffffff0000000000000000"));
    KxDoublesClass back;
    ASSERT_TRUE(s.read(back));
    EXPECT_EQ(back.at(0), 2.0);
    EXPECT_EQ(back.at(1), 4294967295.0);

    KxInt64sClass i64back;
    kxtest::StreamBytes s64;
    s64.write(i64);
    ASSERT_TRUE(s64.read(i64back));
    EXPECT_EQ(i64back.at(0), 4294967295LL);
    EXPECT_EQ(i64back.at(1), 1);
}

TEST(Arrays, WriteThenReadRestoresEveryFamily)
{
    KxStringsClass strings(3);
    strings.setAt(1, QStringLiteral(""));
    strings.setAt(2, QStringLiteral("t\u00e9xt"));
    kxtest::StreamBytes s;
    s.write(strings);
    KxStringsClass back(5);
    ASSERT_TRUE(s.read(back));
    EXPECT_EQ(back.size(), 3);
    EXPECT_TRUE(back.at(0).isNull());
    EXPECT_FALSE(back.at(1).isNull());
    EXPECT_TRUE(back.at(1).isEmpty());
    EXPECT_EQ(back.at(2), QStringLiteral("t\u00e9xt"));
    EXPECT_TRUE(back.equals(strings));

    KxNodeIdsClass nodes(2);
    std::unique_ptr<KxNodeIdClass> n(KxNodeIdClass::fromString(QStringLiteral("ns=2;s=Motor")));
    nodes.setAt(1, n.get());
    kxtest::StreamBytes sn;
    sn.write(nodes);
    KxNodeIdsClass nodesBack;
    ASSERT_TRUE(sn.read(nodesBack));
    EXPECT_TRUE(nodesBack.equals(&nodes));
    EXPECT_EQ(nodesBack.toString(), QStringLiteral("Size: 2 [0] = i=0|[1] = ns=2;s=Motor"));

    KxUInt32sClass empty;
    EXPECT_EQ(streamOf(empty).toHex(), QByteArray("00000000"));
}

TEST(Arrays, ShortOrDamagedStreamsFailTheRead)
{
    KxInt32sClass three(3);
    three.setAt(2, 9);
    kxtest::StreamBytes s;
    s.write(three);
    for (int cut = 1; cut <= 4; ++cut) {
        KxInt32sClass back;
        EXPECT_FALSE(s.read(back, cut)) << cut;
    }
    KxStringsClass strings(2);
    kxtest::StreamBytes ss;
    ss.write(strings);
    KxStringsClass stringsBack;
    EXPECT_FALSE(ss.read(stringsBack, 2));

    // Counts that the bytes cannot hold, or beyond the limit, allocate nothing.
    for (const char* hex : {"7fffffff", "01000001", "00000100"}) {
        kxtest::StreamBytes bad;
        bad.bytes = QByteArray::fromHex(hex);
        KxNodeIdsClass nodes(1);
        EXPECT_FALSE(bad.read(nodes)) << hex;
        EXPECT_EQ(nodes.size(), 1) << hex;
        KxDoublesClass doubles(1);
        EXPECT_FALSE(bad.read(doubles)) << hex;
        EXPECT_EQ(doubles.size(), 1) << hex;
    }
    // No stream form has a negative count: the read fails and changes nothing.
    kxtest::StreamBytes negative;
    negative.bytes = QByteArray::fromHex("ffffffff");
    KxStatusCodesClass codes(2);
    EXPECT_FALSE(negative.read(codes));
    EXPECT_EQ(codes.size(), 2);
}

TEST(Arrays, PlainAndStringCArraysRoundTrip)
{
    const ZibKx_UInt32 values[] = {1, 4294967295u, 7};
    KxUInt32sClass u(new KxUInt32sPrivate(3, values));
    ZibKx_UInt32* out = nullptr;
    u.privatePart()->copyTo(&out);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out[1], 4294967295u);
    ZibKx_Int32 count = 3;
    KxUInt32sClass taken(5);
    taken.privatePart()->takeFrom(&count, &out);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(taken.equals(&u));

    // An empty plain array still hands over a block; an empty string array none.
    KxInt32sClass none;
    ZibKx_Int32* noneOut = nullptr;
    none.privatePart()->copyTo(&noneOut);
    EXPECT_NE(noneOut, nullptr);
    ZibKx_Memory_Free(noneOut);
    KxStringsClass noStrings;
    ZibKx_String* noStringsOut = reinterpret_cast<ZibKx_String*>(&noneOut);
    noStrings.privatePart()->copyTo(&noStringsOut);
    EXPECT_EQ(noStringsOut, nullptr);

    // Null and empty texts become Strings with data; a zero cuts the text.
    KxStringsClass strings(3);
    strings.setAt(1, QString(QLatin1String("")));
    strings.setAt(2, QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
    ZibKx_String* cStrings = nullptr;
    strings.privatePart()->copyTo(&cStrings);
    ASSERT_NE(cStrings, nullptr);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NE(cStrings[i].Data, nullptr);
        EXPECT_EQ(cStrings[i].Length, 0u);
    }
    EXPECT_STREQ(cStrings[2].Data, "a");
    KxStringsPrivate fromC(3, cStrings);
    EXPECT_EQ(fromC.toString(), QStringLiteral("Size: 3 [0] = |[1] = |[2] = a"));
    count = 3;
    KxStringsClass takenStrings;
    takenStrings.privatePart()->takeFrom(&count, &cStrings);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(cStrings, nullptr);
    EXPECT_EQ(takenStrings.size(), 3);

    // takeFrom of no elements frees the block and leaves an empty array.
    ZibKx_UInt32* block = static_cast<ZibKx_UInt32*>(ZibKx_Memory_Alloc(4));
    count = 0;
    KxUInt32sClass fromNothing(2);
    fromNothing.privatePart()->takeFrom(&count, &block);
    EXPECT_EQ(fromNothing.size(), 0);
    EXPECT_EQ(block, nullptr);

    // A negative C count reads nothing.
    KxDoublesPrivate negative(-3, nullptr);
    EXPECT_EQ(negative.count(), 0);
}

TEST(Arrays, WrapperCArraysRoundTripAndOwnNothingAfterwards)
{
    KxNodeIdsClass nodes(3);
    std::unique_ptr<KxNodeIdClass> text(KxNodeIdClass::fromString(QStringLiteral("ns=1;s=Pump")));
    std::unique_ptr<KxNodeIdClass> guid(
        KxNodeIdClass::fromString(QStringLiteral("g=09087e75-8e5c-499b-954f-f2a9603db28a")));
    nodes.setAt(0, text.get());
    nodes.setAt(2, guid.get());
    ZibKx_NodeId* c = nullptr;
    nodes.privatePart()->copyTo(&c);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c[0].IdentifierType, ZibKx_IdentifierType_String);
    KxNodeIdsClass fromC(new KxNodeIdsPrivate(3, c));
    EXPECT_TRUE(fromC.equals(&nodes));
    ZibKx_Int32 count = 3;
    KxNodeIdsClass taken;
    taken.privatePart()->takeFrom(&count, &c);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(taken.toString(), nodes.toString());

    KxDiagnosticInfosClass infos(1);
    std::unique_ptr<KxDiagnosticInfoClass> info(infos.at(0));
    info->setAdditionalInfo(QStringLiteral("more"));
    ZibKx_DiagnosticInfo* cInfos = nullptr;
    infos.privatePart()->copyTo(&cInfos);
    count = 1;
    KxDiagnosticInfosClass infosBack;
    infosBack.privatePart()->takeFrom(&count, &cInfos);
    EXPECT_TRUE(infosBack.equals(&infos));

    ZibKx_StatusCode codes[] = {0x80340000u, 0};
    KxStatusCodesClass statusCodes(new KxStatusCodesPrivate(2, codes));
    EXPECT_EQ(statusCodes.toString().left(8), QStringLiteral("Size: 2 "));
    std::unique_ptr<KxStatusCodeClass> first(statusCodes.at(0));
    EXPECT_EQ(first->code(), 0x80340000u);

    // An empty wrapper array still hands over a block of no elements.
    KxGuidsClass noGuids;
    ZibKx_Guid* noGuidsOut = nullptr;
    noGuids.privatePart()->copyTo(&noGuidsOut);
    EXPECT_NE(noGuidsOut, nullptr);
    ZibKx_Memory_Free(noGuidsOut);

    const ZibKx_ByteString bytes[] = {{2, reinterpret_cast<ZibKx_Byte*>(const_cast<char*>("ab"))}};
    KxByteStringsClass fromBytes(1, bytes);
    EXPECT_EQ(fromBytes.toString(), QStringLiteral("Size: 1 [0] = size=2, data=0x6162"));
}

// A C array that is taken over stays as it came: no element is made until
// it is asked for, and the element made then is the one every later reader
// and every holder shares. Taken again with as many elements, an element a
// holder keeps keeps its value; the others show the new values.
TEST(Arrays, TakenElementsAreMadeWhenFirstAskedForAndStayShared)
{
    const auto cNodes = [](const QString& prefix) {
        KxNodeIdsClass nodes(3);
        for (int i = 0; i < 3; ++i) {
            const KxNodeIdClass node(prefix + QString::number(i), 1);
            nodes.setAt(i, &node);
        }
        ZibKx_NodeId* c = nullptr;
        nodes.privatePart()->copyTo(&c);
        return c;
    };
    ZibKx_NodeId* c = cNodes(QStringLiteral("a"));
    ZibKx_Int32 count = 3;
    KxNodeIdsClass taken;
    taken.privatePart()->takeFrom(&count, &c);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(c, nullptr);
    ASSERT_EQ(taken.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(taken.privatePart()->pending(i)) << i;

    std::unique_ptr<KxNodeIdClass> held(taken.at(1));
    EXPECT_EQ(held->toString(), QStringLiteral("ns=1;s=a1"));
    EXPECT_TRUE(taken.privatePart()->pending(0));
    EXPECT_FALSE(taken.privatePart()->pending(1));
    EXPECT_TRUE(taken.privatePart()->pending(2));
    held->setNamespaceIndex(4);
    std::unique_ptr<KxNodeIdClass> again(taken.at(1));
    EXPECT_EQ(again->privatePart(), held->privatePart());
    EXPECT_EQ(taken.toString(), QStringLiteral("Size: 3 [0] = ns=1;s=a0|[1] = ns=4;s=a1|[2] = ns=1;s=a2"));
    again.reset();

    // Element 1 is held, element 0 was made by the text above but nobody
    // holds it: it takes the new value in place.
    KxNodeIdPrivate* made0 = nullptr;
    {
        std::unique_ptr<KxNodeIdClass> first(taken.at(0));
        made0 = first->privatePart();
    }
    c = cNodes(QStringLiteral("b"));
    count = 3;
    taken.privatePart()->takeFrom(&count, &c);
    EXPECT_EQ(held->toString(), QStringLiteral("ns=4;s=a1"));
    EXPECT_TRUE(taken.privatePart()->pending(1));
    std::unique_ptr<KxNodeIdClass> first(taken.at(0));
    EXPECT_EQ(first->privatePart(), made0);
    EXPECT_EQ(taken.toString(), QStringLiteral("Size: 3 [0] = ns=1;s=b0|[1] = ns=1;s=b1|[2] = ns=1;s=b2"));

    // Shrinking and growing keep the first elements; what was never asked
    // for is released with its array (the sanitizers check the C values).
    c = cNodes(QStringLiteral("c"));
    count = 3;
    KxNodeIdsClass resized;
    resized.privatePart()->takeFrom(&count, &c);
    resized.resize(2);
    resized.resize(4);
    EXPECT_EQ(resized.toString(), QStringLiteral("Size: 4 [0] = ns=1;s=c0|[1] = ns=1;s=c1|[2] = i=0|[3] = i=0"));
    c = cNodes(QStringLiteral("d"));
    count = 3;
    KxNodeIdsClass dropped;
    dropped.privatePart()->takeFrom(&count, &c);
}

// What a script sees of a taken array: an element it reads and changes is
// the array's element, also before the other elements were ever made; a
// later take-over of as many elements leaves the script's element with the
// value it had, and the array shows the new values.
TEST(Arrays, ScriptsShareTheElementsOfATakenArray)
{
    kxtest::ScriptEngine script;
    const std::vector<QObject*> classes = registerKxArrayScriptClasses(&script.engine());
    const auto cNodes = [](quint32 first) {
        KxNodeIdsClass nodes(3);
        for (int i = 0; i < 3; ++i) {
            const KxNodeIdClass node(first + static_cast<quint32>(i), 1);
            nodes.setAt(i, &node);
        }
        ZibKx_NodeId* c = nullptr;
        nodes.privatePart()->copyTo(&c);
        return c;
    };
    script.eval(QStringLiteral("var a = new KxNodeIds(1)"));
    KxNodeIdsClass* taken = kxArrayOfScriptObject<KxNodeIdsClass>(script.engine().globalObject().property("a"));
    ASSERT_NE(taken, nullptr);
    const KxRef<KxNodeIdsPrivate> part(taken->privatePart());
    ZibKx_NodeId* c = cNodes(10);
    ZibKx_Int32 count = 3;
    part->takeFrom(&count, &c);

    EXPECT_EQ(script.eval(QStringLiteral("var e = a[2]; e.NamespaceIndex = 7; a[2].toString()")),
              QStringLiteral("ns=7;i=12"));
    EXPECT_TRUE(part->pending(0));
    EXPECT_EQ(script.eval(QStringLiteral("a[5] = new KxNodeId(); a.length + ' ' + a[1]")),
              QStringLiteral("6 ns=1;i=11"));
    EXPECT_EQ(script.eval(QStringLiteral("a.length = 3; a.toString()")),
              QStringLiteral("Size: 3 [0] = ns=1;i=10|[1] = ns=1;i=11|[2] = ns=7;i=12"));

    c = cNodes(20);
    count = 3;
    part->takeFrom(&count, &c);
    EXPECT_EQ(script.eval(QStringLiteral("e + ' ' + a.toString()")),
              QStringLiteral("ns=7;i=12 Size: 3 [0] = ns=1;i=20|[1] = ns=1;i=21|[2] = ns=1;i=22"));
    EXPECT_EQ(script.eval(QStringLiteral("a[0].NamespaceIndex = 3; e.NamespaceIndex = 4; a[0] + ' ' + a[2]")),
              QStringLiteral("ns=3;i=20 ns=1;i=22"));

    script.engine().collectGarbage();
    for (QObject* scriptClass : classes)
        delete scriptClass;
}

// Every wrapper family: an array of a default and a changed element goes to
// C (each element prepared, then filled), comes back equal, and is taken
// over, which clears and frees the C array (checked for leaks and double
// frees by the sanitizers).
template <class A, class W>
void cRoundTrip(const char* family, W* changed)
{
    A array(2);
    array.setAt(1, changed);
    typename A::Private::CType* c = nullptr;
    array.privatePart()->copyTo(&c);
    ASSERT_NE(c, nullptr) << family;
    A fromC(new typename A::Private(2, c));
    EXPECT_TRUE(fromC.equals(&array)) << family;
    ZibKx_Int32 count = 2;
    A taken;
    taken.privatePart()->takeFrom(&count, &c);
    EXPECT_EQ(count, 0) << family;
    EXPECT_EQ(c, nullptr) << family;
    EXPECT_TRUE(taken.equals(&array)) << family;
    EXPECT_EQ(taken.toString(), array.toString()) << family;

    // Taken into an array of as many elements, [changed, default] becomes
    // [default, changed]: an element a script holds and a clone made before
    // keep what they showed.
    A same(2);
    same.setAt(0, changed);
    std::unique_ptr<W> held(same.at(0));
    std::unique_ptr<A> clone(same.clone());
    array.privatePart()->copyTo(&c);
    count = 2;
    same.privatePart()->takeFrom(&count, &c);
    EXPECT_EQ(c, nullptr) << family;
    EXPECT_TRUE(same.equals(&array)) << family;
    EXPECT_FALSE(*held != *changed) << family;
    EXPECT_FALSE(clone->equals(&array)) << family;
    std::unique_ptr<W> cloned(clone->at(0));
    EXPECT_FALSE(*cloned != *changed) << family;
    delete changed;
}

TEST(Arrays, EveryWrapperFamilyConvertsToAndFromC)
{
    auto* bytes = new KxByteStringClass;
    bytes->setHexData(QStringLiteral("0x0a0b"));
    cRoundTrip<KxByteStringsClass>("ByteStrings", bytes);
    cRoundTrip<KxDateTimesClass>("DateTimes", new KxDateTimeClass(qint64(86400)));
    auto* info = new KxDiagnosticInfoClass;
    info->setAdditionalInfo(QStringLiteral("why"));
    cRoundTrip<KxDiagnosticInfosClass>("DiagnosticInfos", info);
    cRoundTrip<KxExpandedNodeIdsClass>("ExpandedNodeIds",
                                       KxExpandedNodeIdClass::fromString(QStringLiteral("ns=1;s=x")));
    KxByteStringClass body;
    body.setHexData(QStringLiteral("0x01"));
    auto* object = new KxExtensionObjectClass;
    object->setBinary(&body);
    cRoundTrip<KxExtensionObjectsClass>("ExtensionObjects", object);
    cRoundTrip<KxGuidsClass>("Guids", new KxGuidClass(QStringLiteral("{09087E75-8E5C-499B-954F-F2A9603DB28A}")));
    cRoundTrip<KxNodeIdsClass>("NodeIds", KxNodeIdClass::fromString(QStringLiteral("ns=3;b=AQI=")));
    const ZibKx_StatusCode code = 0x80AB0000u;
    cRoundTrip<KxStatusCodesClass>("StatusCodes", new KxStatusCodeClass(&code));
    auto* variant = new KxVariantClass;
    variant->setString(QStringLiteral("v"));
    cRoundTrip<KxVariantsClass>("Variants", variant);
    char xmlText[] = "<x/>";
    const ZibKx_XmlElement xml = {4, reinterpret_cast<ZibKx_Byte*>(xmlText)};
    cRoundTrip<KxXmlElementsClass>("XmlElements", new KxXmlElementClass(new KxXmlElementPrivate(&xml)));
}

TEST(Arrays, EqualityCloneAndSharing)
{
    KxDoublesClass nan(1);
    nan.setAt(0, NAN);
    std::unique_ptr<KxDoublesClass> nanClone(nan.clone());
    EXPECT_FALSE(nan.equals(nanClone.get()));
    KxDoublesClass sharing(nan.privatePart());
    EXPECT_TRUE(nan.equals(&sharing));
    EXPECT_FALSE(nan.equals(nullptr));

    KxDoublesClass zero(1), minusZero(1);
    minusZero.setAt(0, -0.0);
    EXPECT_TRUE(zero.equals(&minusZero));

    KxBooleansClass two(1), one(1);
    two.setAt(0, 2);
    one.setAt(0, 1);
    EXPECT_FALSE(two.equals(&one));

    KxStringsClass nullText(1), emptyText(1);
    emptyText.setAt(0, QString(QLatin1String("")));
    EXPECT_TRUE(nullText.equals(emptyText));

    // A clone of a wrapper array shares its elements' data, not its slots.
    KxNodeIdsClass nodes(2);
    std::unique_ptr<KxNodeIdsClass> clone(nodes.clone());
    std::unique_ptr<KxNodeIdClass> shared(nodes.at(0));
    shared->setNamespaceIndex(3);
    EXPECT_TRUE(nodes.equals(clone.get()));
    KxNodeIdClass other(5, 0);
    clone->setAt(0, &other);
    EXPECT_FALSE(nodes.equals(clone.get()));
    EXPECT_EQ(nodes.at(5), nullptr);

    // sharePrivate: the target shows the source's data from then on.
    KxInt32sClass target(4), source(1);
    source.setAt(0, 8);
    KxInt32sClass::sharePrivate(&target, &source);
    source.resize(2);
    EXPECT_EQ(target.size(), 2);
    EXPECT_EQ(target.at(0), 8);
    EXPECT_EQ(target.at(7), 0);
}

TEST(Arrays, SizesAreBounded)
{
    KxInt32sClass a(-5);
    EXPECT_EQ(a.size(), 0);
    a.resize(3);
    a.resize(kKxArrayMaxCount + 1);
    EXPECT_EQ(a.size(), 3);
    a.resize(-1);
    EXPECT_EQ(a.size(), 0);
    KxNodeIdsClass big(kKxObjectArrayMaxCount + 1);
    EXPECT_EQ(big.size(), 0);
    KxStringsClass texts(2);
    texts.resize(kKxObjectArrayMaxCount + 1);
    EXPECT_EQ(texts.size(), 2);
}

} // namespace
