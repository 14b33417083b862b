// Definitions of the array templates; included only by the generated source,
// which instantiates them once per family.
#pragma once

#include "kxarray.h"
#include "kxarraytraits.h"

#include <QtCore/QIODevice>

#include <cstring>
#include <type_traits>

namespace kxarray {

// Bytes for n elements of size `size`, or 0 when they do not fit the stack's
// 32-bit allocation size.
inline ZibKx_UInt32 blockBytes(int n, size_t size)
{
    const quint64 bytes = static_cast<quint64>(n) * static_cast<quint64>(size);
    return bytes > 0xFFFFFFFFull ? 0u : static_cast<ZibKx_UInt32>(bytes);
}

} // namespace kxarray

template <class Tr>
KxArrayPrivate<Tr>::KxArrayPrivate(int n)
{
    resize(n);
}

template <class Tr>
KxArrayPrivate<Tr>::KxArrayPrivate(const KxArrayPrivate& other) : KxPrivateBase(other)
{
    const ZibKx_UInt32 bytes = kxarray::blockBytes(other.m_count, sizeof(Stored));
    // Storage also for no elements, as the copy has always had it.
    Stored* data = static_cast<Stored*>(ZibKx_Memory_Alloc(bytes ? bytes : 1));
    if (!data || (other.m_count > 0 && !bytes)) {
        ZibKx_Memory_Free(data);
        return;
    }
    m_data = data;
    for (int i = 0; i < other.m_count; ++i) {
        Tr::copy(m_data[i], other.element(i));
        m_count = i + 1;
    }
}

template <class Tr>
KxArrayPrivate<Tr>::KxArrayPrivate(int n, const CType* elements)
{
    assignFromC(n, elements);
}

template <class Tr>
KxArrayPrivate<Tr>::~KxArrayPrivate()
{
    releaseAll();
}

template <class Tr>
bool KxArrayPrivate<Tr>::pending(int i) const
{
    if constexpr (kLazy)
        return i >= 0 && i < m_cCount && !__atomic_load_n(&m_data[i], __ATOMIC_ACQUIRE);
    return false;
}

template <class Tr>
typename KxArrayPrivate<Tr>::Stored& KxArrayPrivate<Tr>::element(int i) const
{
    if constexpr (kLazy) {
        if (i < m_cCount && !__atomic_load_n(&m_data[i], __ATOMIC_ACQUIRE))
            makeElement(i);
    }
    return m_data[i];
}

// Makes element i from its C value. Reading an element is no change, so
// two readers may meet here: the element goes in with one atomic exchange,
// and the reader that comes second drops its own. The C value itself is
// only read; it is cleared with its block.
template <class Tr>
void KxArrayPrivate<Tr>::makeElement(int i) const
{
    if constexpr (kLazy) {
        Stored made = nullptr;
        Tr::fromC(made, m_c[i]);
        Stored expected = nullptr;
        if (!__atomic_compare_exchange_n(&m_data[i], &expected, made, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            Tr::destroy(made);
    }
}

template <class Tr>
void KxArrayPrivate<Tr>::releaseC()
{
    if constexpr (kLazy) {
        if constexpr (std::is_same_v<CType, ZibKx_DataValue>) {
            // The stack's clear of a block of values passes over those that
            // own nothing (a response of plain numbers) without a call each.
            void* block = m_c;
            ZibKx_Variant_ClearArrayValue(ZibKx_BuiltInType_DataValue, &block, m_cCount);
        } else {
            if (m_c)
                for (int i = 0; i < m_cCount; ++i)
                    Tr::clearC(&m_c[i]);
            ZibKx_Memory_Free(m_c);
        }
        m_c = nullptr;
        m_cCount = 0;
    }
}

template <class Tr>
void KxArrayPrivate<Tr>::releaseAll()
{
    // Slots that were never made hold nothing to destroy.
    for (int i = 0; i < m_count; ++i)
        Tr::destroy(m_data[i]);
    ZibKx_Memory_Free(m_data);
    m_data = nullptr;
    m_count = 0;
    releaseC();
}

template <class Tr>
bool KxArrayPrivate<Tr>::assignFromC(int n, const CType* elements)
{
    if constexpr (!Tr::hasC)
        return false;
    if (n < 1 || !elements || n > kMaxCount)
        return n < 1;
    Stored* data = static_cast<Stored*>(ZibKx_Memory_Alloc(kxarray::blockBytes(n, sizeof(Stored))));
    if (!data)
        return false;
    m_data = data;
    for (int i = 0; i < n; ++i) {
        Tr::fromC(m_data[i], elements[i]);
        m_count = i + 1;
    }
    return true;
}

template <class Tr>
bool KxArrayPrivate<Tr>::resize(int n)
{
    if (n < 0)
        n = 0;
    if (n > kMaxCount)
        return false;
    if (n == m_count)
        return true;
    if (n == 0) {
        releaseAll();
        return true;
    }
    if (n < m_count) {
        for (int i = n; i < m_count; ++i)
            Tr::destroy(m_data[i]);
        // Shrinking in place cannot fail in a way that loses elements: on a
        // failed reallocation the larger block simply stays.
        if (Stored* data = static_cast<Stored*>(ZibKx_Memory_ReAlloc(m_data, kxarray::blockBytes(n, sizeof(Stored)))))
            m_data = data;
        m_count = n;
        return true;
    }
    Stored* data = static_cast<Stored*>(ZibKx_Memory_ReAlloc(m_data, kxarray::blockBytes(n, sizeof(Stored))));
    if (!data)
        return false;
    m_data = data;
    for (int i = m_count; i < n; ++i) {
        Tr::makeDefault(m_data[i]);
        m_count = i + 1;
    }
    return true;
}

template <class Tr>
QString KxArrayPrivate<Tr>::toString() const
{
    QString text = QStringLiteral("Size: %1 ").arg(m_count);
    for (int i = 0; i < m_count; ++i) {
        if (i > 0)
            text += QLatin1Char('|');
        text += QStringLiteral("[%1] = %2").arg(i).arg(Tr::text(element(i)));
    }
    return text;
}

template <class Tr>
bool KxArrayPrivate<Tr>::write(QDataStream& stream) const
{
    stream << static_cast<qint32>(m_count);
    for (int i = 0; i < m_count; ++i) {
        if (!Tr::write(stream, element(i))) {
            // The count is out already: an element that could not be stored
            // marks the stream, so that whoever writes the enclosing value
            // refuses it whole instead of storing it cut short.
            stream.setStatus(QDataStream::WriteFailed);
            return false;
        }
    }
    return kxStreamOk(stream);
}

template <class Tr>
bool KxArrayPrivate<Tr>::read(QDataStream& stream, int passOn)
{
    qint32 n = 0;
    stream >> n;
    if (!kxStreamOk(stream))
        return false;
    // No stream form has a negative count: it is corrupt data, not an empty array.
    if (n < 0 || n > kMaxCount || !kxArrayStreamCountFits(stream, n, Tr::minStreamBytes)) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    if (!resize(n))
        return false;
    for (int i = 0; i < n; ++i)
        if (!Tr::read(stream, element(i), passOn))
            return false;
    return true;
}

template <class Tr>
bool KxArrayPrivate<Tr>::operator==(const KxArrayPrivate& other) const
{
    if (m_count != other.m_count)
        return false;
    for (int i = 0; i < m_count; ++i)
        if (!Tr::equal(element(i), other.element(i)))
            return false;
    return true;
}

template <class Tr>
bool KxArrayPrivate<Tr>::copyTo(CType** out, KxEmptyArrays empty) const
{
    if (!out)
        return false;
    *out = nullptr;
    if constexpr (!Tr::hasC)
        return false;
    if (m_count < 1 && !Tr::copyAllocatesWhenEmpty && empty == KxEmptyArrays::Null)
        return true;
    const ZibKx_UInt32 bytes = kxarray::blockBytes(m_count, sizeof(CType));
    CType* c = static_cast<CType*>(ZibKx_Memory_Alloc(bytes ? bytes : 1));
    if (!c)
        return false;
    for (int i = 0; i < m_count; ++i) {
        if (!Tr::toC(element(i), &c[i])) {
            // A failed allocation leaves no half-filled array behind.
            for (int j = 0; j <= i; ++j)
                Tr::clearC(&c[j]);
            ZibKx_Memory_Free(c);
            return false;
        }
    }
    *out = c;
    return true;
}

// Whether the traits Tr move a C element into an element in place.
template <class Tr, class = void>
struct KxTakesInPlace : std::false_type {
};
template <class Tr>
struct KxTakesInPlace<Tr, std::void_t<decltype(Tr::takeInPlace(std::declval<typename Tr::Stored&>(),
                                                               std::declval<typename Tr::CType&>()))>>
    : std::true_type {
};

template <class Tr>
void KxArrayPrivate<Tr>::takeFrom(ZibKx_Int32* count, CType** array)
{
    if constexpr (!Tr::hasC)
        return;
    if (!count || !array)
        return;
    const int n = *count;
    CType* block = *array;
    *count = 0;
    *array = nullptr;
    if (n < 1 || !block || n > kMaxCount) {
        // Nothing to keep: an empty array, and the block goes at once.
        releaseAll();
        if (block)
            for (int i = 0; i < n; ++i)
                Tr::clearC(&block[i]);
        ZibKx_Memory_Free(block);
        return;
    }
    if constexpr (kAdopts) {
        // The C layout is the storage's own.
        releaseAll();
        m_data = block;
        m_count = n;
    } else if constexpr (kLazy) {
        Stored* data = nullptr;
        if (n == m_count) {
            // As many elements as before (the same request again): the
            // elements made so far that nobody else holds take the new value
            // in place, with no allocation; a shared one is let go (its
            // holders keep the old value) and its slot waits for the new C
            // value like every slot not made yet.
            data = m_data;
            for (int i = 0; i < n; ++i) {
                Stored& s = data[i];
                if (!s)
                    continue;
                bool taken = false;
                if constexpr (KxTakesInPlace<Tr>::value)
                    taken = Tr::takeInPlace(s, block[i]);
                if (!taken)
                    Tr::destroy(s);
            }
            releaseC();
        } else {
            releaseAll();
            data = static_cast<Stored*>(ZibKx_Memory_Alloc(kxarray::blockBytes(n, sizeof(Stored))));
            if (!data) {
                for (int i = 0; i < n; ++i)
                    Tr::clearC(&block[i]);
                ZibKx_Memory_Free(block);
                return;
            }
            std::memset(static_cast<void*>(data), 0, static_cast<size_t>(n) * sizeof(Stored));
        }
        m_data = data;
        m_count = n;
        m_c = block;
        m_cCount = n;
    } else {
        releaseAll();
        assignFromC(n, block);
        for (int i = 0; i < n; ++i)
            Tr::clearC(&block[i]);
        ZibKx_Memory_Free(block);
    }
}

// ---- array class helpers -----------------------------------------------------

// The operations every generated array class forwards to; A is the array
// class, A::Private its private part.
namespace kxarray {

template <class A>
typename A::Private* newPrivate(int n)
{
    const int size = kxArrayRequestedSize(n);
    return new typename A::Private(size < 0 ? 0 : size);
}

template <class A>
bool equals(const A* self, const A* other)
{
    if (!other)
        return false;
    return self->privatePart() == other->privatePart() || *self->privatePart() == *other->privatePart();
}

} // namespace kxarray
