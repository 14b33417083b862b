// Element traits of the array families: what a slot holds and how one
// element is made, copied, shown, compared, streamed, converted to and from
// the stack's C form and passed to and from scripts. arrays.txt names one
// traits instantiation per family.
#pragma once

#include "kxarray.h"
#include "kxwrapper.h"

#include <QtCore/QDataStream>
#include <QtCore/QString>
#include <QtScript/QScriptEngine>
#include <QtScript/QScriptValue>

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

extern "C" {
#include "zibkx_builtintypes.h"
}

// Truncation toward zero to a signed 32-bit integer; NaN, the infinities and
// every value out of range give -2^31. (A C++ cast of such a value is
// undefined, and the script engine's ToInt32 is modular.)
inline qint32 kxT32(double value)
{
    const double t = std::trunc(value);
    if (!(t >= -2147483648.0 && t <= 2147483647.0))
        return std::numeric_limits<qint32>::min();
    return static_cast<qint32>(t);
}

// As kxT32 for 64 bits: out of range, NaN and the infinities give -2^63.
inline qint64 kxT64(double value)
{
    const double t = std::trunc(value);
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0))
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(t);
}

// A double rounded to the nearest single (beyond the single range: the
// infinity of its sign), without the undefined cast of an out-of-range value.
inline float kxToFloat(double value)
{
    if (std::isfinite(value) && std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
        // Half an ulp above the largest single rounds up to infinity.
        const double limit = 0x1.ffffffp127;
        if (std::fabs(value) >= limit)
            return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
        return value > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
    }
    return static_cast<float>(value);
}

// ---- plain numbers and booleans ---------------------------------------------

enum class KxPlainKind { Boolean, SByte, Integer, Floating };
enum class KxNarrow { T32, T64, Float, Double };

template <class C, KxPlainKind Kind, KxNarrow Narrow>
struct KxPlainTraits {
    using Stored = C;
    using CType = C;
    using Item = C;
    static constexpr bool growsOnRead = false;
    static constexpr bool copyAllocatesWhenEmpty = true;
    static constexpr bool hasC = true;
    static constexpr int minStreamBytes = 4;
    static constexpr int maxCount = kKxArrayMaxCount;

    static bool makeDefault(Stored& s)
    {
        s = C();
        return true;
    }
    static void destroy(Stored&) {}
    static bool copy(Stored& d, const Stored& s)
    {
        d = s;
        return true;
    }
    static bool equal(const Stored& a, const Stored& b) { return a == b; }

    static QString text(const Stored& v)
    {
        switch (Kind) {
        case KxPlainKind::Boolean: return v ? QStringLiteral("true") : QStringLiteral("false");
        case KxPlainKind::SByte: return QString(QChar(static_cast<ushort>(static_cast<quint8>(v))));
        case KxPlainKind::Floating: return QString::number(static_cast<double>(v), 'g', 6);
        case KxPlainKind::Integer: break;
        }
        return std::is_signed<C>::value ? QString::number(static_cast<qint64>(v))
                                        : QString::number(static_cast<quint64>(v));
    }

    // Every element is one 32-bit integer: integers widened (signed ones
    // sign-extended) or cut to their low 32 bits; floating values by T64.
    static qint32 streamImage(const Stored& v)
    {
        if (Kind == KxPlainKind::Floating)
            return static_cast<qint32>(static_cast<quint32>(static_cast<quint64>(kxT64(static_cast<double>(v)))));
        if (std::is_signed<C>::value)
            return static_cast<qint32>(static_cast<quint32>(static_cast<quint64>(static_cast<qint64>(v))));
        return static_cast<qint32>(static_cast<quint32>(static_cast<quint64>(v)));
    }
    static Stored fromStreamImage(qint32 image)
    {
        const quint32 u = static_cast<quint32>(image);
        if (Kind == KxPlainKind::Floating)
            return static_cast<C>(static_cast<double>(u));
        return static_cast<C>(u);
    }
    static bool write(QDataStream& stream, const Stored& v)
    {
        stream << streamImage(v);
        return kxStreamOk(stream);
    }
    static bool read(QDataStream& stream, Stored& v, int)
    {
        qint32 image = 0;
        stream >> image;
        if (!kxStreamOk(stream))
            return false;
        v = fromStreamImage(image);
        return true;
    }

    static bool fromC(Stored& d, const CType& c)
    {
        d = c;
        return true;
    }
    static bool toC(const Stored& s, CType* c)
    {
        *c = s;
        return true;
    }
    static void clearC(CType*) {}

    static Item at(const Stored& s) { return s; }
    static Item outside() { return C(); }
    static void setAt(Stored& s, Item v) { s = v; }

    static QScriptValue toScript(QScriptEngine*, const Stored& v)
    {
        if (Kind == KxPlainKind::Boolean)
            return QScriptValue(v != 0);
        return QScriptValue(static_cast<double>(v));
    }
    static C narrow(double n)
    {
        switch (Narrow) {
        case KxNarrow::T32: return static_cast<C>(static_cast<quint32>(kxT32(n)));
        case KxNarrow::T64: return static_cast<C>(static_cast<quint64>(kxT64(n)));
        case KxNarrow::Float: return static_cast<C>(kxToFloat(n));
        case KxNarrow::Double: break;
        }
        return static_cast<C>(n);
    }
    static void fromScript(Stored& s, const QScriptValue& value) { s = narrow(value.toNumber()); }
};

// ---- texts --------------------------------------------------------------------

struct KxStringTraits {
    using Stored = QString*;
    using CType = ZibKx_String;
    using Item = QString;
    static constexpr bool growsOnRead = false;
    static constexpr bool copyAllocatesWhenEmpty = false;
    static constexpr bool hasC = true;
    static constexpr int minStreamBytes = 4;
    static constexpr int maxCount = kKxObjectArrayMaxCount;

    static bool makeDefault(Stored& s)
    {
        s = new QString;
        return true;
    }
    static void destroy(Stored& s)
    {
        delete s;
        s = nullptr;
    }
    static bool copy(Stored& d, const Stored& s)
    {
        d = new QString(*s);
        return true;
    }
    static bool equal(const Stored& a, const Stored& b) { return *a == *b; }
    static QString text(const Stored& s) { return *s; }
    static bool write(QDataStream& stream, const Stored& s)
    {
        stream << *s;
        return kxStreamOk(stream);
    }
    static bool read(QDataStream& stream, Stored& s, int)
    {
        stream >> *s;
        return kxStreamOk(stream);
    }
    // UTF-8 up to the first zero byte; a String without data is a null text.
    static bool fromC(Stored& d, const CType& c)
    {
        const char* raw = ZibKx_String_GetRawString(&c);
        d = new QString(raw ? QString::fromUtf8(raw) : QString());
        return true;
    }
    // Every C String gets data: a null or empty text a buffer of one zero.
    static bool toC(const Stored& s, CType* c)
    {
        c->Flags = 0;
        ZibKx_String_Initialize(c);
        return !ZibKx_IsBad(ZibKx_String_CopyFromCString(c, s->toUtf8().constData()));
    }
    static void clearC(CType* c) { ZibKx_String_Clear(c); }

    static Item at(const Stored& s) { return *s; }
    static Item outside() { return QString(); }
    static void setAt(Stored& s, const Item& v) { *s = v; }

    static QScriptValue toScript(QScriptEngine*, const Stored& s)
    {
        return QScriptValue(s->isNull() ? QString(QLatin1String("")) : *s);
    }
    static void fromScript(Stored& s, const QScriptValue& value) { *s = value.toString(); }
};

// ---- wrappers of built-in values and structures --------------------------------

// A new element private part from a C element (a deep copy).
template <class EP, class C>
EP* kxNewElementPrivate(const C* c)
{
    return new EP(c);
}

// Sets a C element to zero bytes: the empty value of the C types that own nothing.
template <class C>
void kxZeroFill(C* c)
{
    std::memset(static_cast<void*>(c), 0, sizeof(C));
}

// Calls a C initialise or clear F on a C element: the catalogue's operations
// take void*, the built-in types' a typed pointer.
template <class C, auto F>
void kxCallC(C* c)
{
    F(c);
}

// The element operations of an array of wrappers that need no C form.
// W: element wrapper class; EP: its private part.
template <class W, class EP>
struct KxWrapperElementTraits {
    using Stored = W*;
    using Item = W*;
    using Element = W;
    static constexpr bool growsOnRead = true;
    static constexpr bool copyAllocatesWhenEmpty = true;
    static constexpr int minStreamBytes = 1;
    static constexpr int maxCount = kKxObjectArrayMaxCount;

    static bool makeDefault(Stored& s)
    {
        s = new W;
        return true;
    }
    static void destroy(Stored& s)
    {
        delete s;
        s = nullptr;
    }
    static bool copy(Stored& d, const Stored& s)
    {
        d = new W(s->privatePart());
        return true;
    }
    static bool equal(const Stored& a, const Stored& b) { return !(*a != *b); }
    static QString text(const Stored& s) { return s->toString(); }
    static bool write(QDataStream& stream, const Stored& s) { return s->write(stream); }
    static bool read(QDataStream& stream, Stored& s, int passOn)
    {
        return s->read(stream, passOn) && kxStreamOk(stream);
    }

    static Item at(const Stored& s) { return new W(s->privatePart()); }
    static Item outside() { return nullptr; }
    static void setAt(Stored& s, const W* e)
    {
        W* shared = new W(e->privatePart());
        delete s;
        s = shared;
    }

    static QScriptValue toScript(QScriptEngine* engine, const Stored& s)
    {
        return KxWrapper_toScriptValue(engine, new W(s->privatePart()));
    }
    static void fromScript(Stored& s, const QScriptValue& value)
    {
        if (const W* e = qobject_cast<W*>(value.toQObject()))
            setAt(s, e);
    }
};

// W: element wrapper class; EP: its private part; C: the C element type;
// Init prepares a C element before the element's copyTo fills it; Clear
// frees what a received C element owns.
template <class W, class EP, class C, void (*Init)(C*), void (*Clear)(C*)>
struct KxWrapperTraits : KxWrapperElementTraits<W, EP> {
    using Stored = W*;
    using CType = C;
    static constexpr bool hasC = true;

    static bool fromC(Stored& d, const CType& c)
    {
        d = new W(kxNewElementPrivate<EP>(&c));
        return true;
    }
    static bool toC(const Stored& s, CType* c)
    {
        Init(c);
        return kxConversionOk([&] { return s->copyTo(c); });
    }
    static void clearC(CType* c) { Clear(c); }
    // Moves a received C element into an element that no script, clone or
    // other holder shares (its private part has one reference, the
    // element's own): nobody can see the change, and no allocation is made.
    // False when the element is shared or its part cannot take a C value.
    static bool takeInPlace(Stored& s, CType& c)
    {
        if constexpr (KxPartTakesUnshared<EP, C>::value) {
            // A structure: nested parts and arrays that others share are
            // replaced, not changed.
            EP* part = s->privatePart();
            if (part && part->refCount() == 1) {
                part->takeUnshared(&c);
                return true;
            }
        } else if constexpr (KxPartTakesFrom<EP, C>::value) {
            EP* part = s->privatePart();
            if (part && part->refCount() == 1) {
                part->takeFrom(&c);
                return true;
            }
        }
        return false;
    }
};

// An array of wrappers that no C value carries: the elements need no C
// conversion, and the array's C members do nothing.
template <class W, class EP>
struct KxWrapperNoCTraits : KxWrapperElementTraits<W, EP> {
    using Stored = W*;
    using CType = KxNoC;
    static constexpr bool hasC = false;

    static bool fromC(Stored&, const CType&) { return false; }
    static bool toC(const Stored&, CType*) { return false; }
    static void clearC(CType*) {}
};
