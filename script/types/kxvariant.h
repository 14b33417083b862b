// Variant: nothing, or one value, an array or a matrix of one built-in type.
// KxVariantPrivate holds the value; KxVariantClass (generated from
// variant.txt, kxvariantclass_generated.h) is the script-visible wrapper.
// Everything that depends on the type goes through one row per type code.
#pragma once

#include "kxarrays_generated.h"
#include "kxserializekxobject.h"
#include "kxwrapper.h"

#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

extern "C" {
#include "zibkx_builtintypes.h"
}

class KxVariantClass;

// What the variant does with one type code. A null function means the type
// has no such form (no scalar for 24, nothing at all for absent types). The
// generated rows name the members they set (designated initialisers, which
// both compilers accept in C++17); every member has its "none" default.
struct KxVariantRow {
    const char* name = nullptr; // "Int32"

    // Scalars of types 1 to 11: a 64-bit image, the number in its low bits.
    quint64 (*numberFromC)(const ZibKx_VariantUnion* value) = nullptr;
    void (*numberToC)(quint64 image, ZibKx_VariantUnion* value) = nullptr;
    QString (*numberText)(quint64 image) = nullptr;
    bool (*numberEqual)(quint64 a, quint64 b) = nullptr;
    QVariant (*numberProperty)(quint64 image) = nullptr;

    // Scalars of types 13 to 23: an element private part.
    KxPrivateBase* (*elementFromC)(const ZibKx_VariantUnion* value) = nullptr;
    // False when the element could not be converted (a failed allocation).
    bool (*elementToC)(const KxPrivateBase* part, ZibKx_VariantUnion* value) = nullptr;
    KxPrivateBase* (*newElement)() = nullptr;
    bool (*elementEqual)(const KxPrivateBase* a, const KxPrivateBase* b) = nullptr;
    QString (*elementText)(const KxPrivateBase* part) = nullptr;
    QVariant (*elementProperty)(KxPrivateBase* part) = nullptr;

    // Arrays and matrix values of types 1 to 24: an array private part.
    KxPrivateBase* (*arrayFromC)(int count, const void* elements) = nullptr;
    // False, and no elements, when the array could not be converted.
    bool (*arrayToC)(const KxPrivateBase* part, void** elements) = nullptr;
    KxPrivateBase* (*newArray)() = nullptr;
    int (*arrayCount)(const KxPrivateBase* part) = nullptr;
    bool (*arrayEqual)(const KxPrivateBase* a, const KxPrivateBase* b) = nullptr;
    QString (*arrayText)(const KxPrivateBase* part) = nullptr;
    QVariant (*arrayProperty)(KxPrivateBase* part) = nullptr;
    // A new array (no reference yet) of `count` elements: the part's first
    // elements, then defaults; null when it cannot be made.
    KxPrivateBase* (*fittedArray)(const KxPrivateBase* part, int count) = nullptr;
    // The matrix entry of values element `index`; false when it has none.
    bool (*matrixLeaf)(KxPrivateBase* values, int index, QObject* holder, QVariant* entry) = nullptr;
};

// The row of a type code; null for 0, 25 and codes that are no type.
const KxVariantRow* kxVariantRow(int code);

class KxVariantPrivate : public KxPrivateBase {
public:
    KxVariantPrivate() = default;
    // Copies type, form, number and text; shares element, array and matrix parts.
    KxVariantPrivate(const KxVariantPrivate& other);
    // A deep copy of the stack's C Variant, which is only read.
    explicit KxVariantPrivate(const ZibKx_Variant* value);
    ~KxVariantPrivate() override;

    // Releases the value: Null, scalar. The attached wrappers stay.
    void clear();
    // Replaces the value by a received C Variant, which is cleared; the
    // element, array and matrix parts held before are released, not
    // changed, so whoever shares them keeps their values. Every attached
    // wrapper is refreshed.
    void takeFrom(ZibKx_Variant* value);
    // The same: nothing held is changed in place.
    void takeUnshared(ZibKx_Variant* value) { takeFrom(value); }
    // Fills a freshly initialised or cleared C Variant. False when a part
    // could not be converted (a failed allocation): the target is then
    // cleared and owns nothing.
    bool copyTo(ZibKx_Variant* target) const;
    bool operator==(const KxVariantPrivate& other) const;
    bool operator!=(const KxVariantPrivate& other) const { return !(*this == other); }
    QString toString() const;
    // Replaces the value; every attached wrapper is refreshed.
    bool read(QDataStream& stream, int passOn) override;
    bool write(QDataStream& stream) const override;

    quint8 dataType() const { return m_dataType; }
    quint8 arrayType() const { return m_arrayType; }
    quint64 image() const { return m_image; }
    const QString* text() const { return m_text; }
    KxPrivateBase* element() const { return m_element; }
    KxPrivateBase* values() const { return m_values; }
    KxInt32sPrivate* dimensions() const { return m_dims; }
    // True when every part that the type and form call for is present (a
    // failed read can leave one out).
    bool complete() const;

    // Store a value into a cleared variant; parts are shared (one reference).
    void setNumber(quint8 code, quint64 image);
    void setText(const QString& text);
    void setElement(quint8 code, KxPrivateBase* part);
    void setArray(quint8 code, KxPrivateBase* values);
    void setMatrix(quint8 code, KxInt32sPrivate* dimensions, KxPrivateBase* values);

    // The wrappers whose content property shows this value (not owned).
    QSet<KxVariantClass*> attachedWrappers;
    // Rebuilds the content property of every attached wrapper.
    void refreshAttachedWrappers();

private:
    void copyFrom(const KxVariantPrivate& other);
    void fillFromC(const ZibKx_Variant* value);
    bool readValue(QDataStream& stream, int passOn);
    bool writeValue(QDataStream& stream) const;
    bool writeContent(QDataStream& stream) const;

    quint8 m_dataType = 0;
    quint8 m_arrayType = 0;
    quint64 m_image = 0;
    QString* m_text = nullptr;
    KxPrivateBase* m_element = nullptr;
    KxPrivateBase* m_values = nullptr;
    KxInt32sPrivate* m_dims = nullptr;
};

// ---- helpers of the generated wrapper slots --------------------------------------

// The 64-bit image of a number of C type C: its bits in the low end, the
// rest zero; a Float's and a Double's IEEE bits.
template <class C>
quint64 kxVariantImage(C value)
{
    if (std::is_floating_point<C>::value) {
        if (sizeof(C) == 4) {
            quint32 bits = 0;
            std::memcpy(&bits, &value, 4);
            return bits;
        }
        quint64 bits = 0;
        std::memcpy(&bits, &value, 8);
        return bits;
    }
    using U = typename std::make_unsigned<typename std::conditional<std::is_integral<C>::value, C, int>::type>::type;
    return static_cast<quint64>(static_cast<U>(value));
}

// The number of C type C that an image holds.
template <class C>
C kxVariantNumber(quint64 image)
{
    if (std::is_floating_point<C>::value) {
        C value;
        if (sizeof(C) == 4) {
            const quint32 bits = static_cast<quint32>(image);
            std::memcpy(&value, &bits, 4);
        } else {
            std::memcpy(&value, &image, 8);
        }
        return value;
    }
    return static_cast<C>(image);
}

#include "kxvariantclass_generated.h"

void registerKxVariantClass(QScriptEngine* engine);
