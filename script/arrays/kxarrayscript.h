// The script side of the array families: the property iterator, the script
// class (size, length, indexes, the global constructor, the conversions of
// the array class pointer) and the prototype's text. Templates over the
// array class A; the generated classes derive from them.
#pragma once

#include "kxarray.h"
#include "kxarraytraits.h"

#include <QtScript/QScriptClass>
#include <QtScript/QScriptClassPropertyIterator>
#include <QtScript/QScriptContext>
#include <QtScript/QScriptEngine>
#include <QtScript/QScriptString>
#include <QtScript/QScriptable>

// ---- script side -------------------------------------------------------------

// The array class of a script object of an array family, or null.
template <class A>
A* kxArrayOfScriptObject(const QScriptValue& object)
{
    if (A* a = qobject_cast<A*>(object.data().toQObject()))
        return a;
    return qobject_cast<A*>(object.toQObject());
}

// Enumerates the elements of an array object with empty names, so that a
// for-in loop lists nothing.
template <class A>
class KxArrayPropertyIteratorImpl : public QScriptClassPropertyIterator {
public:
    explicit KxArrayPropertyIteratorImpl(const QScriptValue& object) : QScriptClassPropertyIterator(object) {}
    bool hasNext() const override
    {
        const A* a = kxArrayOfScriptObject<A>(object());
        return a && m_index < a->size();
    }
    void next() override
    {
        m_last = m_index;
        ++m_index;
    }
    bool hasPrevious() const override { return m_index > 0; }
    void previous() override
    {
        --m_index;
        m_last = m_index;
    }
    void toFront() override
    {
        m_index = 0;
        m_last = -1;
    }
    void toBack() override
    {
        if (const A* a = kxArrayOfScriptObject<A>(object())) {
            m_index = a->size();
            m_last = -1;
        }
    }
    uint id() const override { return static_cast<uint>(m_last); }
    QScriptString name() const override { return QScriptString(); }

private:
    int m_index = 0;
    int m_last = -1;
};

// The script class of one array family. Self is the generated Q_OBJECT
// class (its pointer is the constructor function's data), A the array class.
template <class A, class Self>
class KxArrayScriptClassImpl : public QScriptClass {
public:
    using Traits = typename A::Private::Traits;

    explicit KxArrayScriptClassImpl(QScriptEngine* engine) : QScriptClass(engine) {}

    QScriptValue constructor() const { return m_constructor; }

    QScriptValue newInstance(int size) { return newInstance(new A(size)); }
    QScriptValue newInstance(A* array)
    {
        QScriptValue data = engine()->newQObject(array, QScriptEngine::ScriptOwnership);
        return engine()->newObject(this, data);
    }

    QueryFlags queryProperty(const QScriptValue& object, const QScriptString& name, QueryFlags flags, uint* id) override
    {
        A* a = kxArrayOfScriptObject<A>(object);
        if (!a)
            return QueryFlags();
        if (name == m_size || name == m_length)
            return flags;
        bool ok = false;
        const uint index = name.toString().toUInt(&ok, 10);
        if (!ok)
            return QueryFlags();
        *id = index;
        const qint32 i = static_cast<qint32>(index);
        if (!Traits::growsOnRead && (i < 0 || i >= a->size()))
            flags &= ~HandlesReadAccess;
        return flags;
    }

    QScriptValue property(const QScriptValue& object, const QScriptString& name, uint id) override
    {
        A* a = kxArrayOfScriptObject<A>(object);
        if (!a)
            return QScriptValue();
        if (name == m_size || name == m_length)
            return QScriptValue(a->size());
        const qint32 i = static_cast<qint32>(id);
        if (i < 0)
            return QScriptValue();
        if (i >= a->size()) {
            if (!Traits::growsOnRead || i >= A::Private::kMaxCount || !a->privatePart()->resize(i + 1))
                return QScriptValue();
        }
        return Traits::toScript(engine(), a->privatePart()->slot(i));
    }

    void setProperty(QScriptValue& object, const QScriptString& name, uint id, const QScriptValue& value) override
    {
        A* a = kxArrayOfScriptObject<A>(object);
        if (!a)
            return;
        if (name == m_size || name == m_length) {
            const int size = kxArrayRequestedSize(value.toInt32());
            if (size >= 0)
                a->privatePart()->resize(size);
            return;
        }
        const qint32 i = static_cast<qint32>(id);
        if (i < 0 || i >= A::Private::kMaxCount)
            return;
        if (i >= a->size() && !a->privatePart()->resize(i + 1))
            return;
        Traits::fromScript(a->privatePart()->slot(i), value);
    }

    QScriptValue::PropertyFlags propertyFlags(const QScriptValue&, const QScriptString& name, uint) override
    {
        if (name == m_size || name == m_length)
            return QScriptValue::Undeletable | QScriptValue::SkipInEnumeration;
        return QScriptValue::Undeletable;
    }

    QScriptClassPropertyIterator* newIterator(const QScriptValue& object) override
    {
        return new typename Self::Iterator(object);
    }

    QScriptValue prototype() const override { return m_prototype; }
    QString name() const override { return QString::fromLatin1(Self::familyName()); }

    // The global constructor: the size from a number argument (ToInt32; any
    // other argument gives 0), with or without new.
    static QScriptValue construct(QScriptContext* context, QScriptEngine*)
    {
        Self* self = qobject_cast<Self*>(context->callee().data().toQObject());
        if (!self)
            return QScriptValue();
        int size = 0;
        if (context->argumentCount() > 0 && context->argument(0).isNumber())
            size = kxArrayRequestedSize(context->argument(0).toInt32());
        return self->newInstance(size < 0 ? 0 : size);
    }

    static QScriptValue toScriptValue(QScriptEngine* engine, A* const& array)
    {
        if (!array)
            return engine->nullValue();
        const QScriptValue global = engine->globalObject().property(QString::fromLatin1(Self::familyName()));
        Self* self = qobject_cast<Self*>(global.data().toQObject());
        if (!self) {
            // The script would own the array; with nowhere to hand it, it goes.
            if (!array->parent())
                delete array;
            return engine->undefinedValue();
        }
        return self->newInstance(array);
    }

    static void fromScriptValue(const QScriptValue& value, A*& out)
    {
        out = kxArrayOfScriptObject<A>(value);
        if (!out)
            KxWrapper_throwConversionError(value.engine());
    }

protected:
    // The registration steps for one engine; `self` is the generated object.
    void setUp(Self* self)
    {
        QScriptEngine* e = engine();
        m_size = e->toStringHandle(QStringLiteral("size"));
        m_length = e->toStringHandle(QStringLiteral("length"));
        Self::registerMetaTypes();
        m_constructor = e->newFunction(construct, 0);
        m_constructor.setData(e->newQObject(self, QScriptEngine::QtOwnership));
        QObject* prototypeObject = new typename Self::Prototype(e);
        m_prototype = e->newQObject(prototypeObject, QScriptEngine::QtOwnership,
                                    QScriptEngine::ExcludeSuperClassMethods |
                                        QScriptEngine::ExcludeSuperClassProperties |
                                        QScriptEngine::SkipMethodsInEnumeration);
        m_prototype.setPrototype(
            e->globalObject().property(QStringLiteral("Object")).property(QStringLiteral("prototype")));
        qScriptRegisterMetaType<A*>(e, toScriptValue, fromScriptValue);
        e->globalObject().setProperty(QString::fromLatin1(Self::familyName()), m_constructor,
                                      QScriptValue::KeepExistingFlags);
    }

private:
    QScriptString m_size;
    QScriptString m_length;
    QScriptValue m_constructor;
    QScriptValue m_prototype;
};

// The prototype's toString: the text of the array behind `thisObject`, or "".
template <class A>
QString kxArrayPrototypeText(const QScriptValue& thisObject)
{
    const A* a = qobject_cast<A*>(thisObject.data().toQObject());
    return a ? a->toString() : QString(QLatin1String(""));
}
