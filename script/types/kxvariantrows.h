// The row templates of the Variant's per-type dispatch; the generated table
// instantiates one row per type code from variant.txt.
#pragma once

#include "kxarraytraits.h"
#include "kxvariant.h"

#include <QtCore/QMetaType>

// Scalars of types 1 to 11, held as a 64-bit image; M is the C Variant's
// member, TextKind how the number is shown, Content the property's type.
template <class C, C ZibKx_VariantUnion::*M, KxPlainKind TextKind, class Content>
struct KxVariantNumberRow {
    static quint64 fromC(const ZibKx_VariantUnion* v) { return kxVariantImage<C>(v->*M); }
    static void toC(quint64 image, ZibKx_VariantUnion* v) { v->*M = kxVariantNumber<C>(image); }
    static QString text(quint64 image)
    {
        return KxPlainTraits<C, TextKind, KxNarrow::Double>::text(kxVariantNumber<C>(image));
    }
    static bool equal(quint64 a, quint64 b) { return kxVariantNumber<C>(a) == kxVariantNumber<C>(b); }
    static QVariant property(quint64 image)
    {
        return QVariant::fromValue<Content>(static_cast<Content>(kxVariantNumber<C>(image)));
    }
};

// What every element row shares: EP is the element private part.
template <class EP>
struct KxVariantElementCommon {
    static KxPrivateBase* newElement() { return new EP; }
    static bool equal(const KxPrivateBase* a, const KxPrivateBase* b)
    {
        return !(*static_cast<const EP*>(a) != *static_cast<const EP*>(b));
    }
    static QString text(const KxPrivateBase* p) { return static_cast<const EP*>(p)->toString(); }
    // The pointer to the element's private part as "Kx<Type>Private*"; no reference.
    template <const char* (*Name)()>
    static QVariant property(KxPrivateBase* p)
    {
        static const int id = qRegisterMetaType<EP*>(Name());
        EP* part = static_cast<EP*>(p);
        return QVariant(id, &part);
    }
};

// An element held inline in the C Variant (DateTime, ByteString, XmlElement, StatusCode).
template <class EP, class C, C ZibKx_VariantUnion::*M>
struct KxVariantInlineElementRow {
    static KxPrivateBase* fromC(const ZibKx_VariantUnion* v) { return kxNewElementPrivate<EP>(&(v->*M)); }
    static bool toC(const KxPrivateBase* p, ZibKx_VariantUnion* v)
    {
        return kxConversionOk([&] { return static_cast<const EP*>(p)->copyTo(&(v->*M)); });
    }
};

// An element held through a pointer to a C value that Init prepares.
template <class EP, class C, C* ZibKx_VariantUnion::*M, void (*Init)(C*)>
struct KxVariantPointerElementRow {
    static KxPrivateBase* fromC(const ZibKx_VariantUnion* v)
    {
        return v->*M ? static_cast<KxPrivateBase*>(kxNewElementPrivate<EP>(v->*M)) : new EP;
    }
    // The C value is attached before it is filled, so that clearing the
    // variant frees it whether or not the copy succeeded.
    static bool toC(const KxPrivateBase* p, ZibKx_VariantUnion* v)
    {
        C* c = static_cast<C*>(ZibKx_Memory_Alloc(sizeof(C)));
        if (!c)
            return false;
        Init(c);
        v->*M = c;
        return kxConversionOk([&] { return static_cast<const EP*>(p)->copyTo(c); });
    }
};

// Arrays and matrix values: AP is the array private part, MetaType the id
// of "Kx<Type>sPrivate*".
template <class AP, int (*MetaType)()>
struct KxVariantArrayRow {
    using CType = typename AP::CType;
    static KxPrivateBase* fromC(int n, const void* elements) { return new AP(n, static_cast<const CType*>(elements)); }
    static bool toC(const KxPrivateBase* p, void** elements)
    {
        CType* c = nullptr;
        const bool ok = static_cast<const AP*>(p)->copyTo(&c);
        *elements = c;
        return ok;
    }
    static KxPrivateBase* newArray() { return new AP; }
    static int count(const KxPrivateBase* p) { return static_cast<const AP*>(p)->count(); }
    static bool equal(const KxPrivateBase* a, const KxPrivateBase* b)
    {
        return *static_cast<const AP*>(a) == *static_cast<const AP*>(b);
    }
    static QString text(const KxPrivateBase* p) { return static_cast<const AP*>(p)->toString(); }
    static QVariant property(KxPrivateBase* p)
    {
        AP* part = static_cast<AP*>(p);
        return QVariant(MetaType(), &part);
    }
    static KxPrivateBase* fitted(const KxPrivateBase* p, int n)
    {
        const AP* source = static_cast<const AP*>(p);
        auto* copy = new AP(*source);
        if (copy->count() != source->count() || !copy->resize(n)) {
            delete copy;
            return nullptr;
        }
        return copy;
    }
};

// Matrix leaves: a copy of a number (as Leaf) or of a text, or a new wrapper
// of the element, a Qt child of the object that holds the entry.
template <class AP, class Leaf>
struct KxVariantPlainLeaf {
    static bool leaf(KxPrivateBase* values, int i, QObject*, QVariant* entry)
    {
        const AP* a = static_cast<const AP*>(values);
        *entry = QVariant::fromValue<Leaf>(a->contains(i) ? static_cast<Leaf>(a->slot(i)) : Leaf());
        return true;
    }
};

template <class AP>
struct KxVariantStringLeaf {
    static bool leaf(KxPrivateBase* values, int i, QObject*, QVariant* entry)
    {
        const AP* a = static_cast<const AP*>(values);
        *entry = QVariant(a->contains(i) ? *a->slot(i) : QString(QLatin1String("")));
        return true;
    }
};

template <class AP, class W>
struct KxVariantWrapperLeaf {
    static bool leaf(KxPrivateBase* values, int i, QObject* holder, QVariant* entry)
    {
        const AP* a = static_cast<const AP*>(values);
        if (!a->contains(i))
            return false; // no element to show: no entry
        W* w = new W(a->slot(i)->privatePart());
        w->setParent(holder);
        *entry = QVariant::fromValue<W*>(w);
        return true;
    }
};

// The matrix getters' steps (declared in the generated class).
template <class A>
KxStatusCodeClass* KxVariantClass::shareMatrix(quint8 code, KxInt32sClass* dimensions, A* val) const
{
    const ZibKx_StatusCode bad = 0x80000000u;
    auto* result = new KxStatusCodeClass(&bad);
    if (!dimensions || !val || d->dataType() != code || d->arrayType() != 2 || !d->complete())
        return result;
    result->setCode(0);
    KxInt32sClass dims(d->dimensions());
    KxInt32sClass::sharePrivate(dimensions, &dims);
    A values(static_cast<typename A::Private*>(d->values()));
    A::sharePrivate(val, &values);
    return result;
}
