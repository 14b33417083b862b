// The serialisation interface of every script-visible protocol value, the
// reference-counted base of their private parts and a counted reference.
#pragma once

#include <QtCore/QAtomicInt>
#include <QtCore/QDataStream>
#include <QtCore/QObject>

#include <algorithm>
#include <type_traits>
#include <utility>
#include <vector>

#include "kxdatastream.h"

extern "C" {
#include "zibkx_encoder.h"
}

// Every wrapper, private part and array of the program can be written to and
// read from a data stream; the client trace file stores wrappers this way.
// The pass-on integer belongs to whoever starts a read: built-in values never
// look at it and hand it unchanged to the reads of the values they nest.
class QzibSerializeKxObject {
public:
    virtual ~QzibSerializeKxObject() {}
    virtual bool read(QDataStream& stream, int passOn) = 0;
    virtual bool write(QDataStream& stream) const = 0;
};

Q_DECLARE_INTERFACE(QzibSerializeKxObject, "QzibSerializeKxObject")

// Base of every private part: the atomic reference count. A new private part
// has the count 0; each holder adds one, and the holder that takes it back to
// 0 deletes the part. Only the count is thread-safe.
class KxPrivateBase : public QzibSerializeKxObject {
public:
    void retain() const { m_ref.ref(); }
    // Drops one reference; deletes the part when it was the last.
    void release() const
    {
        if (!m_ref.deref())
            delete this;
    }
    int refCount() const { return m_ref.loadAcquire(); }

protected:
    KxPrivateBase() : m_ref(0) {}
    KxPrivateBase(const KxPrivateBase&) : QzibSerializeKxObject(), m_ref(0) {}
    KxPrivateBase& operator=(const KxPrivateBase&) = delete;

private:
    mutable QAtomicInt m_ref;
};

// A counted reference to a private part (null allowed).
template <class T>
class KxRef {
public:
    KxRef() = default;
    explicit KxRef(T* p) : m_p(p)
    {
        if (m_p)
            m_p->retain();
    }
    KxRef(const KxRef& o) : KxRef(o.m_p) {}
    KxRef(KxRef&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    ~KxRef()
    {
        if (m_p)
            m_p->release();
    }
    KxRef& operator=(const KxRef& o)
    {
        reset(o.m_p);
        return *this;
    }
    KxRef& operator=(KxRef&& o) noexcept
    {
        if (this != &o) {
            T* old = m_p;
            m_p = o.m_p;
            o.m_p = nullptr;
            if (old)
                old->release();
        }
        return *this;
    }
    // Takes a reference to p first, so resetting to the held part is safe.
    void reset(T* p = nullptr)
    {
        if (p)
            p->retain();
        T* old = m_p;
        m_p = p;
        if (old)
            old->release();
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

// Whether a private part P takes a received C value over in place
// (P::takeFrom(C*)), and whether it can do so changing nothing that it holds
// in turn (P::takeUnshared(C*)): the structures' nested fields and the arrays'
// elements ask both.
template <class P, class C, class = void>
struct KxPartTakesFrom : std::false_type {
};
template <class P, class C>
struct KxPartTakesFrom<P, C, std::void_t<decltype(std::declval<P&>().takeFrom(std::declval<C*>()))>> : std::true_type {
};
template <class P, class C, class = void>
struct KxPartTakesUnshared : std::false_type {
};
template <class P, class C>
struct KxPartTakesUnshared<P, C, std::void_t<decltype(std::declval<P&>().takeUnshared(std::declval<C*>()))>>
    : std::true_type {
};

// Runs a C conversion (a copyTo) that reports success as bool, or that
// reports nothing and so counts as a success.
template <class F>
inline bool kxConversionOk(F&& f)
{
    if constexpr (std::is_void_v<decltype(f())>) {
        f();
        return true;
    } else {
        return static_cast<bool>(f());
    }
}

// A read is good only while the stream has neither run short nor met corrupt data.
inline bool kxStreamOk(const QDataStream& stream)
{
    return stream.status() == QDataStream::Ok;
}

// Bounds the nesting of values read from one data stream (diagnostic infos in
// diagnostic infos, extension objects inside their bodies): a crafted trace
// file must not exhaust the reader's stack. Past the bound the stream is
// marked corrupt and the read fails.
class KxStreamDepthGuard {
public:
    explicit KxStreamDepthGuard(QDataStream& stream) : m_ok(depth() < kMaxDepth)
    {
        if (m_ok)
            ++depth();
        else
            stream.setStatus(QDataStream::ReadCorruptData);
    }
    ~KxStreamDepthGuard()
    {
        if (m_ok)
            --depth();
    }
    KxStreamDepthGuard(const KxStreamDepthGuard&) = delete;
    KxStreamDepthGuard& operator=(const KxStreamDepthGuard&) = delete;
    bool ok() const { return m_ok; }

    static constexpr int kMaxDepth = 100;

private:
    static int& depth()
    {
        static thread_local int value = 0;
        return value;
    }
    bool m_ok;
};

// The one guard of every operation that descends into nested values: the
// Variant (text, equality, C conversion, data stream, matrix entries), the
// extension object's body operations (text, equality, deep copy, C
// conversion, data stream) and the structure write. A script can make a
// value hold itself (a DataValue in its own Variant, an event field that is
// its own notification) or hold one value twice per level, which without
// the guard would be walked without end or exponentially often.
//
// An operation enters one guard per value it descends into. The guard stops
// (ok() false) at a value already on its path, past the stack's nesting
// bound (Variant and ExtensionObject levels counted as the stack's encoder
// counts them; structures do not count) and once the outermost operation
// has entered more variants and extension objects than its budget
// (kMaxSteps, kMaxTextSteps for a text). There the text ends, the values are
// unequal (unless they share their private part), a copy shares, and a C
// conversion or a write fails.
class KxValueNesting {
public:
    // `counted`: a level the stack counts (Variant, ExtensionObject), which
    // is also a step of the budget; a structure only joins the path (values
    // can repeat themselves only through variants and extension objects).
    // `maxSteps`: the budget, which the outermost guard of an operation sets.
    explicit KxValueNesting(const void* part, bool counted = true, int maxSteps = kMaxSteps) : m_counted(counted)
    {
        State& s = state();
        if (s.path.empty()) {
            s.steps = 0;
            s.maxSteps = maxSteps;
        }
        if (counted) {
            ++s.steps;
            ++s.depth;
        }
        m_ok = s.depth <= kMaxDepth && s.steps <= s.maxSteps &&
               std::find(s.path.begin(), s.path.end(), part) == s.path.end();
        if (!m_ok)
            ++s.stops;
        s.path.push_back(part);
    }
    ~KxValueNesting()
    {
        State& s = state();
        s.path.pop_back();
        if (m_counted)
            --s.depth;
    }
    KxValueNesting(const KxValueNesting&) = delete;
    KxValueNesting& operator=(const KxValueNesting&) = delete;
    bool ok() const { return m_ok; }

    // How often a guard of this thread has stopped: a caller compares the
    // figure before and after a conversion to tell a stopped value from a
    // failed allocation.
    static quint64 stops() { return state().stops; }

    // Notes whether a guard stopped while it lives: a write whose arrays do
    // not pass their elements' results on still fails as a whole.
    class Watch {
    public:
        Watch() : m_before(stops()) {}
        bool stopped() const { return stops() != m_before; }

    private:
        quint64 m_before;
    };

    static constexpr int kMaxDepth = ZIBKX_DECODER_MAX_NESTING_DEPTH;
    static constexpr int kMaxSteps = 1000000;
    // A text is for reading: it ends much earlier than a conversion, since
    // every nested text is copied into the enclosing one.
    static constexpr int kMaxTextSteps = 20000;

private:
    struct State {
        std::vector<const void*> path;
        int depth = 0;
        int steps = 0;
        int maxSteps = kMaxSteps;
        quint64 stops = 0;
    };
    static State& state()
    {
        static thread_local State value;
        return value;
    }
    bool m_ok;
    bool m_counted;
};
