// The words of the wrapper tables that change generated behaviour: message
// (the list of request and response classes with their meta types),
// bytebool (a Boolean that keeps its byte), the session form of copyTo that
// gives empty arrays a C array, and arrays without C conversion.
#include "script/support/script_fixture.h"

#include "kxarrayimpl.h"
#include "kxstructures_generated.h"

#include <QtCore/QBuffer>
#include <QtCore/QMetaType>

#include <cstring>

// Outside the unnamed namespace: an array of an element with internal
// linkage would leave the members this test does not call unused.
namespace kxtest_nocelement {
// An element with no C conversion at all (the secure-channel request's
// private part has no fromC and no copyTo), in the shape the arrays need.
struct NoCElement {
    using P = KxOpenSecureChannelRequestPrivate;
    NoCElement() : d(new P) {}
    explicit NoCElement(P* shared) : d(shared ? shared : new P) {}
    P* privatePart() const { return d.get(); }
    bool operator!=(const NoCElement& o) const { return !(*d == *o.d); }
    QString toString() const { return d->toString(); }
    bool read(QDataStream& s, int passOn) { return d->read(s, passOn); }
    bool write(QDataStream& s) const { return d->write(s); }
    KxRef<P> d;
};
} // namespace kxtest_nocelement

namespace {

static const bool kUsesQt = kxtest::UseQt();

TEST(TableWords, MessagesListRequestsAndResponsesWithTheirMetaTypes)
{
    const QList<KxMessageType>& types = kxMessageTypes();
    QStringList names;
    for (const KxMessageType& t : types)
        names << QString::fromLatin1(t.className);
    for (const char* name : {"KxCreateSessionRequestClass", "KxCancelResponseClass", "KxGetEndpointsResponseClass",
                             "KxCloseSecureChannelRequestClass"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(name))) << name;
    // Structures that are no messages stay out: a reader never makes them from a stored name.
    EXPECT_FALSE(names.contains(QStringLiteral("KxRangeClass")));
    EXPECT_FALSE(names.contains(QStringLiteral("KxRequestHeaderClass")));
    EXPECT_EQ(kxMessageMetaTypeId("KxRangeClass"), 0);
    EXPECT_EQ(kxMessageMetaTypeId(nullptr), 0);

    // The id is the meta type named after the class, and it constructs a default wrapper.
    const int id = kxMessageMetaTypeId("KxCreateSessionRequestClass");
    ASSERT_NE(id, 0);
    EXPECT_EQ(id, KxCreateSessionRequestClass::metaTypeId());
    EXPECT_EQ(QMetaType::type("KxCreateSessionRequestClass"), id);
    auto* made = static_cast<KxCreateSessionRequestClass*>(QMetaType::create(id));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->toString(), KxCreateSessionRequestClass().toString());
    QMetaType::destroy(id, made);
}

// A stand-in private part with one Boolean of each kind, walked by the same
// templates as the generated ones.
struct TwoBools : KxPrivateBase {
    static constexpr const char kFormat[] = "Byte: %1, Plain: %2";
    quint8 Byte = 0;
    quint8 Plain = 0;
    bool read(QDataStream& s, int passOn) override { return KxStructure_read(*this, s, passOn); }
    bool write(QDataStream& s) const override { return KxStructure_write(*this, s); }
    template <class V>
    static void visitFields(V&& v)
    {
        v(KxByteBoolKind(), "Byte", &TwoBools::Byte);
        v(KxBoolKind(), "Plain", &TwoBools::Plain);
    }
};

TEST(TableWords, ByteBooleansKeepTheirByteWhereThePlainKindMakesOneOrZero)
{
    TwoBools b;
    KxByteBoolKind::fromC(b.Byte, ZibKx_Boolean(7));
    KxBoolKind::fromC(b.Plain, ZibKx_Boolean(7));
    EXPECT_EQ(b.Byte, 7);
    EXPECT_EQ(b.Plain, 1);
    EXPECT_EQ(KxStructure_toString(b), QStringLiteral("Byte: 7, Plain: 1"));
    ZibKx_Boolean c = 0;
    KxByteBoolKind::copyTo(b.Byte, c);
    EXPECT_EQ(c, 7);

    // Bytes compare as bytes: 7 and 1 are both true, yet differ.
    TwoBools one;
    one.Byte = 1;
    EXPECT_FALSE(KxByteBoolKind::equal(b.Byte, one.Byte));

    // The stream carries the byte zero-extended and keeps the low 8 bits on reading.
    struct StreamCase {
        qint32 image;
        quint8 byte;
    };
    for (const StreamCase& sc : {StreamCase{256, 0}, StreamCase{257, 1}, StreamCase{-1, 255}, StreamCase{7, 7}}) {
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << sc.image << qint32(0);
        }
        QDataStream in(bytes);
        TwoBools r;
        ASSERT_TRUE(r.read(in, 0));
        EXPECT_EQ(r.Byte, sc.byte) << sc.image;
        QByteArray again;
        {
            QDataStream out(&again, QIODevice::WriteOnly);
            ASSERT_TRUE(r.write(out));
        }
        QDataStream check(again);
        qint32 image = -2;
        check >> image;
        EXPECT_EQ(image, sc.byte) << sc.image;
    }
}

TEST(TableWords, TheSessionFormGivesEmptyArraysACArray)
{
    KxFindServersRequestClass request;
    const auto clear = +[](ZibKx_FindServersRequest* r) { ZibKx_FindServersRequest_Clear(r); };
    ZibKx_FindServersRequest c;
    ZibKx_FindServersRequest_Initialize(&c);

    // The request's own copyTo leaves empty arrays null (texts included).
    ASSERT_TRUE(request.privatePart()->copyTo(&c));
    EXPECT_EQ(c.NoOfLocaleIds, 0);
    EXPECT_EQ(c.LocaleIds, nullptr);
    EXPECT_EQ(c.ServerUris, nullptr);

    // The session form: count 0 with a new array, for texts too; nested values keep their own rule.
    ASSERT_TRUE(KxStructure_copyTo(*request.privatePart(), &c, clear, -1, KxEmptyArrays::Allocated));
    EXPECT_EQ(c.NoOfLocaleIds, 0);
    EXPECT_NE(c.LocaleIds, nullptr);
    EXPECT_EQ(c.NoOfServerUris, 0);
    EXPECT_NE(c.ServerUris, nullptr);
    EXPECT_EQ(c.EndpointUrl.Data, nullptr);

    // Filled arrays convert alike in both forms (ASan: the Clear frees both).
    request.privatePart()->ServerUris->resize(2);
    ASSERT_TRUE(KxStructure_copyTo(*request.privatePart(), &c, clear, -1, KxEmptyArrays::Allocated));
    EXPECT_EQ(c.NoOfServerUris, 2);
    ASSERT_NE(c.ServerUris, nullptr);
    ZibKx_FindServersRequest_Clear(&c);
}

using NoCArray = KxArrayPrivate<KxWrapperNoCTraits<kxtest_nocelement::NoCElement, KxOpenSecureChannelRequestPrivate>>;

TEST(TableWords, ArraysWithoutCConversionStillResizeShowAndStream)
{
    NoCArray a(2);
    a.slot(1)->privatePart()->ClientProtocolVersion = 5;
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        ASSERT_TRUE(a.write(out));
    }
    NoCArray b;
    QDataStream in(bytes);
    ASSERT_TRUE(b.read(in, 0));
    EXPECT_EQ(b.count(), 2);
    EXPECT_EQ(b.slot(1)->privatePart()->ClientProtocolVersion, 5u);
    EXPECT_TRUE(a == NoCArray(a));
    EXPECT_FALSE(a == NoCArray(2));
    EXPECT_TRUE(a.toString().startsWith(QStringLiteral("Size: 2 [0] = ")));
    // Its C members do nothing.
    KxNoC* out = nullptr;
    EXPECT_FALSE(a.copyTo(&out));
    EXPECT_EQ(out, nullptr);
}

} // namespace

template class KxArrayPrivate<KxWrapperNoCTraits<kxtest_nocelement::NoCElement, KxOpenSecureChannelRequestPrivate>>;
