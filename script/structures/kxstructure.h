// The logic of every structure wrapper, once: field kinds and the operations
// of a private part and of its script class, driven by the field list that
// the generator writes into each private part.
//
// A generated private part P lists its fields twice, as static visitors:
//   P::visitFields(v)      v(kind, "Name", &P::Name)            every field
//   P::visitCFields(v)     v(kind, &P::Name, &C::Name)          fields with a C member
//                          v(kind, &P::Name, &C::NoOfName, &C::Name)   array fields
// where `kind` is an empty tag object of one of the Kx*Kind classes below.
// Every operation walks one of these lists in field order; what differs
// between fields lives in the kind. A fix to the family is a fix here.
#pragma once

#include "kxarray.h"
#include "kxbytestring.h"
#include "kxserializekxobject.h"
#include "kxwrapper.h"

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>
#include <QtCore/QString>

#include <cmath>
#include <type_traits>

extern "C" {
#include "zibkx_builtintypes.h"
}

// ---- helpers -------------------------------------------------------------

// The 32-bit data-stream form of a double: the value truncated toward zero to
// a signed 64-bit integer, of which the low 32 bits are kept. NaN, infinities
// and values whose truncation does not fit in 64 signed bits give 0; the
// range is checked before the cast, which would be undefined behaviour.
inline qint32 kxDoubleToStreamInt(double value)
{
    if (!std::isfinite(value))
        return 0;
    const double t = std::trunc(value);
    // [-2^63, 2^63) are the doubles that fit in 64 signed bits.
    if (t < -9223372036854775808.0 || t >= 9223372036854775808.0)
        return 0;
    return static_cast<qint32>(static_cast<quint32>(static_cast<quint64>(static_cast<qint64>(t))));
}

// ---- field kinds ---------------------------------------------------------
// Each kind has default(), copy(), equal(), arg() (text substitution),
// read() (returns false to end the structure's read) and write(), and for
// C members fromC(), copyTo() (false on a failed allocation) and takeFrom().

// Boolean: one byte; true when not 0; written as 1 or 0, read from the low byte.
struct KxBoolKind {
    using Storage = quint8;
    static void setDefault(Storage& m) { m = 0; }
    static void copy(Storage& m, const Storage& o) { m = o; }
    static bool equal(const Storage& a, const Storage& b) { return a == b; }
    static QString arg(const QString& text, const Storage& m) { return text.arg(m != 0 ? 1 : 0); }
    static bool read(QDataStream& s, Storage& m, int)
    {
        qint32 v = 0;
        s >> v;
        m = static_cast<quint8>(v & 0xFF);
        return true;
    }
    static bool write(QDataStream& s, const Storage& m)
    {
        s << qint32(m != 0 ? 1 : 0);
        return true;
    }
    template <class C>
    static void fromC(Storage& m, const C& c)
    {
        m = c ? 1 : 0;
    }
    template <class C>
    static bool copyTo(const Storage& m, C& c)
    {
        c = m != 0 ? 1 : 0;
        return true;
    }
    template <class C>
    static void takeFrom(Storage& m, C& c)
    {
        fromC(m, c);
    }
};

// A Boolean that keeps its byte: the byte C or a stream gives is kept as it
// is (a stream keeps the low 8 bits, so 256 reads false and 257 true), shown
// in decimal, streamed zero-extended, compared as a byte and handed to C
// unchanged. The property reads true for any byte not 0 and writes 1 or 0.
struct KxByteBoolKind {
    using Storage = quint8;
    static void setDefault(Storage& m) { m = 0; }
    static void copy(Storage& m, const Storage& o) { m = o; }
    static bool equal(const Storage& a, const Storage& b) { return a == b; }
    static QString arg(const QString& text, const Storage& m) { return text.arg(static_cast<uint>(m)); }
    static bool read(QDataStream& s, Storage& m, int)
    {
        qint32 v = 0;
        s >> v;
        m = static_cast<quint8>(v & 0xFF);
        return true;
    }
    static bool write(QDataStream& s, const Storage& m)
    {
        s << static_cast<qint32>(m);
        return true;
    }
    template <class C>
    static void fromC(Storage& m, const C& c)
    {
        m = static_cast<quint8>(c);
    }
    template <class C>
    static bool copyTo(const Storage& m, C& c)
    {
        c = static_cast<C>(m);
        return true;
    }
    template <class C>
    static void takeFrom(Storage& m, C& c)
    {
        fromC(m, c);
    }
};

// A request's Boolean that keeps its byte: as above, but it goes to C as the
// session's slots read it, through the property: 1 or 0.
struct KxRequestByteBoolKind : KxByteBoolKind {
    template <class C>
    static bool copyTo(const Storage& m, C& c)
    {
        c = m != 0 ? 1 : 0;
        return true;
    }
};

// Integers and enumerations of storage T: decimal text (signed for signed
// storage), a 32-bit integer in the stream (sign-extended when signed), read
// back into T's width. In C the value is stored at the C field's width.
template <class T>
struct KxIntegerKind {
    using Storage = T;
    static void setDefault(Storage& m) { m = 0; }
    static void copy(Storage& m, const Storage& o) { m = o; }
    static bool equal(const Storage& a, const Storage& b) { return a == b; }
    static QString arg(const QString& text, const Storage& m)
    {
        if constexpr (std::is_signed_v<T>)
            return text.arg(static_cast<qlonglong>(m));
        else
            return text.arg(static_cast<qulonglong>(m));
    }
    static bool read(QDataStream& s, Storage& m, int)
    {
        qint32 v = 0;
        s >> v;
        m = static_cast<T>(static_cast<std::make_unsigned_t<T>>(static_cast<quint32>(v)));
        return true;
    }
    static bool write(QDataStream& s, const Storage& m)
    {
        s << static_cast<qint32>(m);
        return true;
    }
    template <class C>
    static void fromC(Storage& m, const C& c)
    {
        m = static_cast<T>(c);
    }
    template <class C>
    static bool copyTo(const Storage& m, C& c)
    {
        // Cut to the C width through its unsigned form (defined behaviour).
        c = static_cast<C>(static_cast<std::make_unsigned_t<C>>(static_cast<std::make_unsigned_t<T>>(m)));
        return true;
    }
    template <class C>
    static void takeFrom(Storage& m, C& c)
    {
        fromC(m, c);
    }
};

// Double: general format with six significant digits; the 32-bit stream form.
struct KxDoubleKind {
    using Storage = double;
    static void setDefault(Storage& m) { m = 0; }
    static void copy(Storage& m, const Storage& o) { m = o; }
    static bool equal(const Storage& a, const Storage& b) { return a == b; }
    static QString arg(const QString& text, const Storage& m) { return text.arg(m, 0, 'g', -1); }
    static bool read(QDataStream& s, Storage& m, int)
    {
        qint32 v = 0;
        s >> v;
        m = static_cast<double>(static_cast<quint32>(v));
        return true;
    }
    static bool write(QDataStream& s, const Storage& m)
    {
        s << kxDoubleToStreamInt(m);
        return true;
    }
    template <class C>
    static void fromC(Storage& m, const C& c)
    {
        m = c;
    }
    template <class C>
    static bool copyTo(const Storage& m, C& c)
    {
        c = m;
        return true;
    }
    template <class C>
    static void takeFrom(Storage& m, C& c)
    {
        fromC(m, c);
    }
};

// String: a QString; null and empty texts are equal; in C only a text that
// is not empty is copied, so an empty one leaves the C String null.
struct KxStringKind {
    using Storage = QString;
    static void setDefault(Storage& m) { m = QString(); }
    static void copy(Storage& m, const Storage& o) { m = o; }
    static bool equal(const Storage& a, const Storage& b) { return a == b; }
    static QString arg(const QString& text, const Storage& m) { return text.arg(m); }
    static bool read(QDataStream& s, Storage& m, int)
    {
        s >> m;
        return true;
    }
    static bool write(QDataStream& s, const Storage& m)
    {
        s << m;
        return true;
    }
    static void fromC(Storage& m, const ZibKx_String& c) { m = KxWrapper_stringFromStack(&c); }
    static bool copyTo(const Storage& m, ZibKx_String& c)
    {
        if (m.isEmpty())
            return true;
        const QByteArray utf8 = m.toUtf8();
        return !ZibKx_IsBad(ZibKx_String_CopyFromCString(&c, utf8.constData()));
    }
    static void takeFrom(Storage& m, ZibKx_String& c) { fromC(m, c); }
};

// A counted reference to the private part P of a built-in value or of a
// nested structure: a default part of its own, a deep copy, the nested
// value's text, comparison, stream form and C conversions. A failing
// nested read or write ends the enclosing structure's operation.
template <class P>
struct KxPartKind {
    using Storage = KxRef<P>;
    static void setDefault(Storage& m) { m.reset(new P); }
    static void copy(Storage& m, const Storage& o) { m.reset(new P(*o)); }
    static bool equal(const Storage& a, const Storage& b) { return a.get() == b.get() || *a == *b; }
    static QString arg(const QString& text, const Storage& m) { return text.arg(m->toString()); }
    static bool read(QDataStream& s, Storage& m, int passOn) { return m->read(s, passOn); }
    static bool write(QDataStream& s, const Storage& m) { return m->write(s); }
    template <class C>
    static void fromC(Storage& m, const C& c)
    {
        m.reset(new P(&c));
    }
    template <class C>
    static bool copyTo(const Storage& m, C& c)
    {
        return kxConversionOk([&] { return m->copyTo(&c); });
    }
    static constexpr bool kTakesUnshared = true;
    template <class C>
    static void takeFrom(Storage& m, C& c)
    {
        if constexpr (KxPartTakesFrom<P, C>::value)
            m->takeFrom(&c);
        else
            m.reset(new P(&c));
    }
    // Changes the part in place only when this field is its one holder and
    // the part changes nothing it holds in turn; otherwise the field gets a
    // new part and whoever shares the old one keeps its values. The C value
    // is left for the enclosing clear.
    template <class C>
    static void takeUnshared(Storage& m, C& c)
    {
        if constexpr (KxPartTakesUnshared<P, C>::value) {
            if (m->refCount() == 1) {
                m->takeUnshared(&c);
                return;
            }
        }
        m.reset(new P(&c));
    }
};

// A byte string whose bytes are secret (a user name token's Password): as a
// nested byte string in every respect (copies, C conversions and the data
// stream keep the bytes), except that its text shows only the length. A null
// or empty byte string keeps its usual text.
struct KxSecretBytesKind : KxPartKind<KxByteStringPrivate> {
    static QString arg(const QString& text, const Storage& m)
    {
        if (m->value().Length <= 0)
            return text.arg(m->toString());
        return text.arg(QStringLiteral("size=%1, data=<hidden>").arg(m->value().Length));
    }
};

// A counted reference to an array's private part A. Its read and write
// results do not stop the enclosing structure. In C an array is a count and
// a pointer: the pointer stays null unless the count is above 0, or unless
// the conversion asks for a C array also for 0 elements (KxEmptyArrays).
template <class A>
struct KxArrayKind {
    using Storage = KxRef<A>;
    static constexpr bool kArray = true;
    static constexpr bool kTakesUnshared = true;
    static void setDefault(Storage& m) { m.reset(new A); }
    static void copy(Storage& m, const Storage& o) { m.reset(new A(*o)); }
    static bool equal(const Storage& a, const Storage& b) { return a.get() == b.get() || !(*a != *b); }
    static QString arg(const QString& text, const Storage& m) { return text.arg(m->toString()); }
    static bool read(QDataStream& s, Storage& m, int passOn)
    {
        // The structure goes on, but an array that failed left the stream
        // at an unknown place (an element it could not read): the stream
        // is marked, so that the reads after it cannot take the misplaced
        // bytes for the following fields.
        if (!m->read(s, passOn) && kxStreamOk(s))
            s.setStatus(QDataStream::ReadCorruptData);
        return true;
    }
    static bool write(QDataStream& s, const Storage& m) { return m->write(s); }
    template <class E>
    static void fromC(Storage& m, const ZibKx_Int32& count, E* const& values)
    {
        m.reset(new A(count, values));
    }
    template <class E>
    static bool copyTo(const Storage& m, ZibKx_Int32& count, E*& values, KxEmptyArrays empty = KxEmptyArrays::Null)
    {
        count = m->count();
        if (count <= 0 && empty == KxEmptyArrays::Null)
            return true;
        if (kxConversionOk([&] { return m->copyTo(&values, empty); }))
            return true;
        // The C clear must not look for elements that were never stored.
        count = 0;
        values = nullptr;
        return false;
    }
    template <class E>
    static void takeFrom(Storage& m, ZibKx_Int32& count, E*& values)
    {
        m->takeFrom(&count, &values);
    }
    // In place only for an array that this field alone holds (the array
    // keeps the elements nobody shares); a shared array is left to its
    // other holders and the field gets a new one. The C array is left for
    // the enclosing clear.
    template <class E>
    static void takeUnshared(Storage& m, ZibKx_Int32& count, E*& values)
    {
        if (m->refCount() == 1)
            m->takeFrom(&count, &values);
        else
            m.reset(new A(count, values));
    }
};

// ---- private-part operations ---------------------------------------------

// One field's copyTo; array fields also learn what an empty array becomes.
// The session's form (KxEmptyArrays::Allocated) also sends a request's own
// kept flag bytes as their property reads them, 1 or 0: a byte 2 taken from
// C or a stream goes out as 1.
template <class K, class = void>
struct KxIsArrayKind : std::false_type {
};
template <class K>
struct KxIsArrayKind<K, std::void_t<decltype(K::kArray)>> : std::true_type {
};

template <class K, class M, class... C>
bool KxStructure_copyField(KxEmptyArrays empty, const M& member, C&... c)
{
    if constexpr (KxIsArrayKind<K>::value)
        return K::copyTo(member, c..., empty);
    else if constexpr (std::is_same_v<K, KxByteBoolKind>)
        return empty == KxEmptyArrays::Allocated ? KxBoolKind::copyTo(member, c...) : K::copyTo(member, c...);
    else
        return K::copyTo(member, c...);
}

template <class P>
void KxStructure_setDefaults(P& p)
{
    P::visitFields([&](auto kind, const char*, auto member) { decltype(kind)::setDefault(p.*member); });
}

template <class P>
void KxStructure_copy(P& p, const P& other)
{
    P::visitFields([&](auto kind, const char*, auto member) { decltype(kind)::copy(p.*member, other.*member); });
}

template <class P>
bool KxStructure_equal(const P& a, const P& b)
{
    bool equal = true;
    P::visitFields([&](auto kind, const char*, auto member) {
        if (equal && !decltype(kind)::equal(a.*member, b.*member))
            equal = false;
    });
    return equal;
}

// The format's markers are replaced one field at a time, each replacing every
// occurrence of the lowest marker left, also inside earlier values' text.
template <class P>
QString KxStructure_toString(const P& p)
{
    QString text = QString::fromLatin1(P::kFormat);
    P::visitFields([&](auto kind, const char*, auto member) { text = decltype(kind)::arg(text, p.*member); });
    return text;
}

// Plain fields never fail; a nested value's failure ends the read at once
// (later fields keep their values). A stream that ran short or met corrupt
// data makes the read fail too, though every field keeps what it read.
template <class P>
bool KxStructure_read(P& p, QDataStream& stream, int passOn)
{
    bool ok = true;
    P::visitFields([&](auto kind, const char*, auto member) {
        if (ok && !decltype(kind)::read(stream, p.*member, passOn))
            ok = false;
    });
    return ok && kxStreamOk(stream);
}

// A value that holds itself (a DataValue in its own Variant, which a script
// can build), or one value twice on every level, would be written without
// end: the nesting guard ends such a write with failure.
template <class P>
bool KxStructure_write(const P& p, QDataStream& stream)
{
    KxValueNesting nesting(&p, false);
    if (!nesting.ok())
        return false;
    const KxValueNesting::Watch watch;
    bool ok = true;
    P::visitFields([&](auto kind, const char*, auto member) {
        if (ok && !decltype(kind)::write(stream, p.*member))
            ok = false;
    });
    return ok && !watch.stopped() && kxStreamOk(stream);
}

template <class P, class C>
void KxStructure_fromC(P& p, const C* value)
{
    if (!value) {
        KxStructure_setDefaults(p);
        return;
    }
    P::visitCFields([&](auto kind, auto member, auto... c) { decltype(kind)::fromC(p.*member, (value->*c)...); });
}

// Clears `out` first (it must hold an initialised or earlier filled value),
// then fills it: every field, or only the first `fields` (1 for the types
// whose conversion covers their header alone). `empty` says what the
// structure's own empty arrays become (nested values keep their own rule).
// On a failed allocation `out` is cleared again and false comes back:
// nothing half-filled, nothing leaked.
template <class P, class C>
bool KxStructure_copyTo(const P& p, C* out, void (*clear)(C*), int fields = -1,
                        KxEmptyArrays empty = KxEmptyArrays::Null)
{
    if (!out)
        return false;
    clear(out);
    bool ok = true;
    int index = 0;
    P::visitCFields([&](auto kind, auto member, auto... c) {
        if (fields >= 0 && index++ >= fields)
            return;
        if (ok && !KxStructure_copyField<decltype(kind)>(empty, p.*member, (out->*c)...))
            ok = false;
    });
    if (!ok)
        clear(out);
    return ok;
}

// Takes a received value over (every field, or only the first `fields`):
// nested parts and arrays change in place, so every object that shares them
// sees the received values; `in` is cleared last.
template <class P, class C>
void KxStructure_takeFrom(P& p, C* in, void (*clear)(C*), int fields = -1)
{
    if (!in)
        return;
    int index = 0;
    P::visitCFields([&](auto kind, auto member, auto... c) {
        if (fields >= 0 && index++ >= fields)
            return;
        decltype(kind)::takeFrom(p.*member, (in->*c)...);
    });
    clear(in);
}

// Whether a field kind K takes a C member over only where nothing else
// sees the change (K::takeUnshared); plain values are copied either way.
template <class K, class = void>
struct KxTakesUnshared : std::false_type {
};
template <class K>
struct KxTakesUnshared<K, std::void_t<decltype(K::kTakesUnshared)>> : std::true_type {
};

// Takes a received value over into a private part that its holder alone
// holds (an array element nobody else shares), so that nothing any other
// holder sees changes: nested parts and arrays that are shared are
// replaced, not changed. Fills every field; `in` is cleared last.
template <class P, class C>
void KxStructure_takeUnshared(P& p, C* in, void (*clear)(C*))
{
    if (!in)
        return;
    P::visitCFields([&](auto kind, auto member, auto&&... c) {
        using K = decltype(kind);
        if constexpr (KxTakesUnshared<K>::value)
            K::takeUnshared(p.*member, (in->*c)...);
        else
            K::takeFrom(p.*member, (in->*c)...);
    });
    clear(in);
}

// ---- class operations ----------------------------------------------------

template <class W>
bool KxStructure_equals(const W* self, const W* other)
{
    if (!other)
        return false;
    return self->privatePart() == other->privatePart() || *self->privatePart() == *other->privatePart();
}

template <class W>
bool KxStructure_notEqual(const W* self, const W& other)
{
    return self->privatePart() != other.privatePart() && !(*self->privatePart() == *other.privatePart());
}

// Copies on construction with a wrapper of the same class, else a default value.
template <class W>
QScriptValue KxStructure_scriptConstructor(QScriptContext* context, QScriptEngine* engine)
{
    return KxWrapper_scriptCopyOrDefault<W>(context, engine);
}

// Registers the global constructor, the pointer meta type with its script
// conversions and the value meta type "Kx<T>Class".
template <class W>
void KxStructure_register(QScriptEngine* engine, const char* globalName)
{
    KxWrapper_registerClass<W>(engine, globalName, KxStructure_scriptConstructor<W>);
    qMetaTypeId<W>();
}

// The setter of a field held as a counted reference: the field shares the
// argument's part; null is ignored. (The getter hands out a new wrapper over
// the same part.)
template <class W, class P>
void KxStructure_assign(KxRef<P>& field, const W* value)
{
    if (value)
        field.reset(value->privatePart());
}
