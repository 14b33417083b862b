// ExtensionObject bodies of the structure table: typed setters and getters,
// the dynamic property that names the body on every attached wrapper, the
// conversion through the application's type registry, and bodies outside the
// table, on the Range wrapper.
#include "script/support/script_fixture.h"

#include "kxapplicationtypes.h"
#include "kxextensionobject.h"
#include "kxstructures_generated.h"

#include <QtCore/QMetaMethod>

extern "C" {
#include "zibkx_types_generated.h"
#include "zibkx_typeregistry.h"
}

namespace {

// Registers the shared Qt environment for this test program; the call is made for its side effect.
static const bool kUsesQt = kxtest::UseQt();

class ExtensionObjectBody : public ::testing::Test {
protected:
    // The bodies and the application registry are set up once for the suite. TearDownTestSuite
    // deletes the registry again, so it does not outlast this suite.
    static void SetUpTestSuite()
    {
        KxStructures_installBodies();
        ASSERT_EQ(kxCreateApplicationEncodeableTypes(), ZibKx_Good);
    }
    static void TearDownTestSuite() { kxDeleteApplicationEncodeableTypes(); }

    // The tests read which body a wrapper names through its dynamic property names.
    static QStringList properties(const QObject& o)
    {
        QStringList names;
        for (const QByteArray& name : o.dynamicPropertyNames())
            names << QString::fromLatin1(name);
        return names;
    }
    static KxRangeClass range(double low, double high)
    {
        KxRangeClass r;
        r.privatePart()->Low = low;
        r.privatePart()->High = high;
        return r;
    }
};

TEST_F(ExtensionObjectBody, TableHoldsTheThirtyTypesWithTheirEncodingIds)
{
    int count = 0;
    // The loop walks the table until at(i) returns null. Each encoding id is the data type id plus
    // 2, except 8912, which adds 5, giving 8917 as checked below.
    for (int i = 0; KxExtensionObjectBodies_at(i); ++i, ++count) {
        const KxExtensionObjectBodyType* t = KxExtensionObjectBodies_at(i);
        EXPECT_EQ(t->encodingId, static_cast<quint32>(t->dataTypeId) + (t->dataTypeId == 8912 ? 5u : 2u));
        EXPECT_EQ(QByteArray(t->privatePointerName), "Kx" + QByteArray(t->typeName) + "Private*");
    }
    EXPECT_EQ(count, 30);
    EXPECT_EQ(KxExtensionObjectBodies_find(8912)->encodingId, 8917u);
    EXPECT_NE(KxExtensionObjectBodies_usable(722), nullptr); // DataChangeFilter: installed by its row
    // Installing 349 with a null body is refused.
    EXPECT_FALSE(KxExtensionObjectBodies_install(349, nullptr));
}

TEST_F(ExtensionObjectBody, ScriptsSeeSixtySevenSlotsInTheTablesOrder)
{
    const QMetaObject& meta = KxExtensionObjectClass::staticMetaObject;
    // methodOffset skips the inherited methods, so first is the class's own first slot.
    const int first = meta.methodOffset();
    // 67 = 7 fixed slots + 2 for each of the 30 body types.
    ASSERT_EQ(meta.methodCount() - first, 67);
    EXPECT_EQ(meta.method(first).methodSignature(), QByteArray("toString()"));
    EXPECT_EQ(meta.method(first + 2).methodSignature(), QByteArray("equals(const KxExtensionObjectClass*)"));
    EXPECT_EQ(meta.method(first + 2).parameterNames(), QList<QByteArray>{"pOther"});
    EXPECT_EQ(meta.method(first + 4).methodSignature(), QByteArray("setBinary(const KxByteStringClass*)"));
    for (int i = 0; i < KxExtensionObjectBodyTypeCount; ++i) {
        const QByteArray name(KxExtensionObjectBodies_at(i)->typeName);
        // Body i has its getter at slot 7 + 2i and its setter at 8 + 2i. Body 29 therefore takes
        // slots 65 and 66, the last of the 67.
        const QMetaMethod getter = meta.method(first + 7 + 2 * i);
        const QMetaMethod setter = meta.method(first + 8 + 2 * i);
        EXPECT_EQ(getter.methodSignature(), "to" + name + "()");
        EXPECT_EQ(QByteArray(getter.typeName()), "Kx" + name + "Class*");
        EXPECT_EQ(setter.methodSignature(), "set" + name + "(const Kx" + name + "Class*)");
        EXPECT_EQ(setter.parameterNames(), QList<QByteArray>{"p" + name});
    }
}

TEST_F(ExtensionObjectBody, SetterSharesTheBodyAndNamesItOnEveryWrapper)
{
    KxExtensionObjectClass eo;
    EXPECT_TRUE(properties(eo).isEmpty());
    EXPECT_EQ(eo.toRange(), nullptr);

    KxRangeClass r = range(1, 2);
    // second shares eo's private part before setRange, yet it also gains the Range property, so
    // the setter names the body on every wrapper of that private part.
    KxExtensionObjectClass second(eo.privatePart());
    eo.setRange(&r);
    // Encoding 3 matches the EncodeableObject text. The type id 886 is Range's data type 884 plus
    // 2, following the table rule.
    EXPECT_EQ(static_cast<int>(eo.encoding()), 3);
    EXPECT_EQ(eo.toString(),
              QStringLiteral("TypeId: NodeId: i=886, NamespaceUri: , ServerIndex: 0, "
                             "Encoding: ZibKx_ExtensionObjectEncoding_EncodeableObject, Range: Low: 1, High: 2"));
    EXPECT_EQ(properties(eo), QStringList{QStringLiteral("Range")});
    EXPECT_EQ(properties(second), QStringList{QStringLiteral("Range")});
    // The property holds the table's private-pointer type, KxRangePrivate*.
    EXPECT_STREQ(eo.property("Range").typeName(), "KxRangePrivate*");
    EXPECT_EQ(eo.toBinary(), nullptr);

    std::unique_ptr<KxRangeClass> got(eo.toRange());
    ASSERT_TRUE(got);
    // toRange returns the argument's own private part rather than a copy, which is why the change
    // of Low shows in eo.
    EXPECT_EQ(got->privatePart(), r.privatePart());
    r.privatePart()->Low = 5; // later changes of the argument show in the value
    EXPECT_TRUE(eo.toString().endsWith(QStringLiteral("Low: 5, High: 2")));

    KxByteStringClass bytes;
    // Setting Binary through second replaces the property name on both wrappers.
    second.setBinary(&bytes);
    EXPECT_EQ(properties(eo), QStringList{QStringLiteral("Binary")});
    EXPECT_EQ(properties(second), QStringList{QStringLiteral("Binary")});
    EXPECT_EQ(got->privatePart()->Low, 5); // the old body lives on in its wrapper

    // After a null Range, the encoding reads 1 and Binary is still named, even on a wrapper made
    // later.
    second.setRange(nullptr);
    EXPECT_EQ(static_cast<int>(eo.encoding()), 1);
    KxExtensionObjectClass later(eo.privatePart());
    EXPECT_EQ(properties(later), QStringList{QStringLiteral("Binary")});
}

TEST_F(ExtensionObjectBody, CloneIsDeepAndIndependent)
{
    KxRangeClass r = range(1, 2);
    KxExtensionObjectClass eo;
    eo.setRange(&r);
    std::unique_ptr<KxExtensionObjectClass> copy(eo.clone());
    EXPECT_TRUE(copy->equals(&eo));
    KxRangeClass other = range(1, 3);
    KxExtensionObjectClass differentBody;
    differentBody.setRange(&other);
    EXPECT_FALSE(differentBody.equals(&eo)); // same type id, encoding and body type

    KxByteStringClass bytes;
    // Changing the clone's body leaves eo's property and encoding untouched, so the clone shares
    // nothing with eo.
    copy->setBinary(&bytes);
    EXPECT_EQ(properties(eo), QStringList{QStringLiteral("Range")});
    EXPECT_EQ(static_cast<int>(eo.encoding()), 3);
}

TEST_F(ExtensionObjectBody, ConvertsThroughTheApplicationRegistry)
{
    KxRangeClass r = range(-1.5, 7);
    KxExtensionObjectClass eo;
    eo.setRange(&r);

    ZibKx_ExtensionObject c;
    ZibKx_ExtensionObject_Initialize(&c);
    // The C struct gets EncodeableObject with a null type id. The registry supplies the body's
    // type (TypeId 884) and a C Range holding Low.
    eo.copyTo(&c);
    EXPECT_EQ(c.Encoding, ZibKx_ExtensionObjectEncoding_EncodeableObject);
    EXPECT_TRUE(ZibKx_ExpandedNodeId_IsNull(&c.TypeId));
    ASSERT_NE(c.Body.Object.Type, nullptr);
    EXPECT_EQ(c.Body.Object.Type->TypeId, 884u);
    ASSERT_NE(c.Body.Object.Object, nullptr);
    EXPECT_EQ(static_cast<ZibKx_Range*>(c.Body.Object.Object)->Low, -1.5);

    // Building a private part from C recovers body type 884 and a Range body equal to r's.
    KxExtensionObjectPrivate back(&c);
    EXPECT_EQ(back.bodyTypeId, 884);
    EXPECT_EQ(back.typeId->toString(), QStringLiteral("NodeId: i=0, NamespaceUri: , ServerIndex: 0"));
    ASSERT_TRUE(back.body);
    EXPECT_TRUE(*static_cast<KxRangePrivate*>(back.body.get()) == *r.privatePart());

    // Taking over refreshes the wrappers that show the value.
    KxByteStringClass bytes;
    KxExtensionObjectClass target;
    target.setBinary(&bytes);
    // takeFrom swaps target's Binary property for Range and empties the C struct: its encoding
    // becomes None and its object null.
    target.takeFrom(&c);
    EXPECT_EQ(properties(target), QStringList{QStringLiteral("Range")});
    EXPECT_EQ(c.Encoding, ZibKx_ExtensionObjectEncoding_None);
    EXPECT_EQ(c.Body.Object.Object, nullptr);
}

TEST_F(ExtensionObjectBody, ReadRefreshesTheAttachedWrappers)
{
    KxRangeClass r = range(3, 4);
    KxExtensionObjectClass source;
    source.setRange(&r);
    kxtest::StreamBytes stream;
    ASSERT_TRUE(stream.write(source));

    KxByteStringClass bytes;
    KxExtensionObjectClass target;
    target.setBinary(&bytes);
    // other shares target's private part, so the read must refresh other's property as well.
    KxExtensionObjectClass other(target.privatePart());
    ASSERT_TRUE(stream.read(target));
    EXPECT_TRUE(target.equals(&source));
    EXPECT_EQ(properties(other), QStringList{QStringLiteral("Range")});
    const QVariant property = other.property("Range");
    KxRangePrivate* shown = *static_cast<KxRangePrivate* const*>(property.constData());
    // The property on other points at the body that target now holds.
    EXPECT_EQ(shown, target.privatePart()->body.get());
}

TEST_F(ExtensionObjectBody, BodyOutsideTheTableIsCarriedWithoutABody)
{
    ZibKx_ExtensionObject c;
    void* object = nullptr;
    // ObjectAttributes has no row in the table. c is cleared right after the wrapper is built, and
    // the wrapper still answers every check below.
    ASSERT_EQ(ZibKx_EncodeableObject_CreateExtension(&ZibKx_ObjectAttributes_EncodeableType, &c, &object), ZibKx_Good);
    KxExtensionObjectClass eo(new KxExtensionObjectPrivate(&c));
    ZibKx_ExtensionObject_Clear(&c);

    EXPECT_EQ(static_cast<int>(eo.encoding()), 3);
    const qint32 typeId = static_cast<qint32>(ZibKx_ObjectAttributes_EncodeableType.TypeId);
    EXPECT_EQ(eo.privatePart()->bodyTypeId, typeId);
    EXPECT_TRUE(eo.toString().endsWith(QStringLiteral("Encoding: ZibKx_ExtensionObjectEncoding_EncodeableObject")));
    EXPECT_TRUE(properties(eo).isEmpty());
    // With no body to compare, the wrapper does not equal even its own clone.
    EXPECT_FALSE(eo.equals(std::unique_ptr<KxExtensionObjectClass>(eo.clone()).get()));
    EXPECT_TRUE(eo.equals(&eo)); // the same private part

    kxtest::StreamBytes stream;
    ASSERT_TRUE(stream.write(eo));
    QByteArray tail;
    QDataStream expected(&tail, QIODevice::WriteOnly);
    // The expected tail is encoding 3 followed by the body type id, written with a plain
    // QDataStream.
    expected << qint32(3) << typeId;
    EXPECT_EQ(stream.bytes.right(8), tail); // the encoding, the body type id and nothing more

    ZibKx_ExtensionObject out;
    ZibKx_ExtensionObject_Initialize(&out);
    eo.copyTo(&out);
    EXPECT_EQ(out.Encoding, ZibKx_ExtensionObjectEncoding_EncodeableObject);
    // The copy back to C sets the encoding but no body type, since no body was carried.
    EXPECT_EQ(out.Body.Object.Type, nullptr);
    ZibKx_ExtensionObject_Clear(&out);
}

} // namespace
