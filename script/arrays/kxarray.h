// The array families of the script side: one private part template over an
// element-traits class, shared by the plain-value, string and wrapper arrays.
// The thin Q_OBJECT classes of every family (array class, prototype, script
// class) are generated from arrays.txt; their bodies call the templates here
// and in kxarrayimpl.h.
#pragma once

#include "kxserializekxobject.h"

#include <QtCore/QDataStream>
#include <QtCore/QString>

#include <type_traits>

extern "C" {
#include "zibkx_builtintypes.h"
}

// No array holds more elements: growth beyond it (constructor, "size",
// "length", index writes, resize, stream counts) is refused. Arrays whose
// elements are objects (texts, wrappers) have a lower limit of their own,
// kKxObjectArrayMaxCount, since each element costs heap objects.
constexpr int kKxArrayMaxCount = 16777216;
constexpr int kKxObjectArrayMaxCount = 1048576;

// A requested size as the arrays take it: negative counts as 0; -1 marks a
// size beyond kKxArrayMaxCount, which is refused.
inline int kxArrayRequestedSize(qint64 n)
{
    if (n < 0)
        return 0;
    if (n > kKxArrayMaxCount)
        return -1;
    return static_cast<int>(n);
}

// What an empty array becomes in C: the families' own rule (copyTo of an
// empty array of texts leaves the pointer null, the others allocate), or
// always a new C array, also of 0 elements (count 0 with an array on the
// wire), as some requests send their arrays.
enum class KxEmptyArrays { Null, Allocated };

// The C element type of an array family without C conversion (arrays that no
// C value carries); such a family's C members do nothing.
struct KxNoC {};

// The shared data of one array: element storage in the stack's memory,
// exactly `count` elements long, and the count. The element kind is Tr:
// Tr::Stored is what a slot holds (a C value, a QString*, a wrapper pointer),
// Tr::CType the stack's C element type.
//
// A received C array is kept as it came (takeFrom). Plain values are the C
// layout itself, so the C block becomes the storage. Texts and wrappers
// keep the C block beside the storage, and a slot stays empty until its
// element is first asked for (slot(), element operations): only then is
// the element made from its C value, once, and from then on it is the
// element that every holder shares. A response of many values that a
// script reads a few of costs no object per value it never reads.
template <class Tr>
class KxArrayPrivate : public KxPrivateBase {
public:
    using Traits = Tr;
    using Stored = typename Tr::Stored;
    using CType = typename Tr::CType;
    // The most elements an array of this family holds.
    static constexpr int kMaxCount = Tr::maxCount;
    // Elements made from a kept C block only when first asked for.
    static constexpr bool kLazy = Tr::hasC && std::is_pointer<Stored>::value;
    // A received C block that simply becomes the storage.
    static constexpr bool kAdopts = Tr::hasC && std::is_same<Stored, CType>::value;

    KxArrayPrivate() = default;
    // n default elements; a negative or refused size gives an empty array.
    explicit KxArrayPrivate(int n);
    KxArrayPrivate(const KxArrayPrivate& other);
    // n elements copied from the stack's C array (only read); n below 1 or a
    // null pointer reads nothing.
    KxArrayPrivate(int n, const CType* elements);
    ~KxArrayPrivate() override;

    int count() const { return m_count; }
    // Sets the count, keeping the first elements; new ones are defaults.
    // False (and nothing changed) for a size beyond the limit or a failed
    // allocation; a negative size counts as 0.
    bool resize(int n);

    QString toString() const;
    bool read(QDataStream& stream, int passOn) override;
    bool write(QDataStream& stream) const override;
    bool operator==(const KxArrayPrivate& other) const;
    bool operator!=(const KxArrayPrivate& other) const { return !(*this == other); }

    // A new C array of count elements in *out (the caller sets its count);
    // false (*out null, nothing left allocated) when memory ran out. An
    // empty array gives a null pointer only where the family's rule says so
    // and `empty` is Null.
    bool copyTo(CType** out, KxEmptyArrays empty = KxEmptyArrays::Null) const;
    // Takes a received C array over: copies it in, clears and frees it, and
    // leaves *count 0 and *array null.
    void takeFrom(ZibKx_Int32* count, CType** array);

    // Element i (0 <= i < count), made first if it is still only a C value.
    const Stored& slot(int i) const { return element(i); }
    Stored& slot(int i) { return element(i); }
    bool contains(int i) const { return i >= 0 && i < m_count; }
    // Whether element i is still only a value of the kept C block.
    bool pending(int i) const;

protected:
    Stored& element(int i) const;
    void makeElement(int i) const;
    void releaseAll();
    // Clears and frees the kept C block.
    void releaseC();
    // Builds count elements from C; false (array empty) when allocation fails.
    bool assignFromC(int n, const CType* elements);

    Stored* m_data = nullptr;
    int m_count = 0;
    // The received C block that the empty slots below m_cCount still stand
    // for; its elements are cleared when the block goes (takeFrom, the last
    // release). Null when nothing is kept.
    CType* m_c = nullptr;
    int m_cCount = 0;
};

// Bytes that one element occupies at least in a data stream; a stream
// count is checked against the bytes left before it drives an allocation.
// True when `count` elements of at least `minBytes` each can still be in the
// stream; marks the stream as corrupt otherwise.
bool kxArrayStreamCountFits(QDataStream& stream, qint32 count, int minBytes);
