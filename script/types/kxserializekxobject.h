// The serialisation interface of every script-visible protocol value, the
// reference-counted base of their private parts and a counted reference.
#pragma once

#include <QtCore/QAtomicInt>
#include <QtCore/QDataStream>
#include <QtCore/QObject>

#include <type_traits>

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
    explicit KxRef(T* p) : m_p(p) { if (m_p) m_p->retain(); }
    KxRef(const KxRef& o) : KxRef(o.m_p) {}
    KxRef(KxRef&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    ~KxRef() { if (m_p) m_p->release(); }
    KxRef& operator=(const KxRef& o) { reset(o.m_p); return *this; }
    KxRef& operator=(KxRef&& o) noexcept
    {
        if (this != &o) {
            T* old = m_p;
            m_p = o.m_p;
            o.m_p = nullptr;
            if (old) old->release();
        }
        return *this;
    }
    // Takes a reference to p first, so resetting to the held part is safe.
    void reset(T* p = nullptr)
    {
        if (p) p->retain();
        T* old = m_p;
        m_p = p;
        if (old) old->release();
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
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

// The data-stream version whose byte layout the client trace file carries.
// Every stream that reads or writes wrappers is set to it.
constexpr int kKxDataStreamVersion = QDataStream::Qt_4_6;
inline void kxPrepareDataStream(QDataStream& stream) { stream.setVersion(kKxDataStreamVersion); }

// A read is good only while the stream has neither run short nor met corrupt data.
inline bool kxStreamOk(const QDataStream& stream) { return stream.status() == QDataStream::Ok; }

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
