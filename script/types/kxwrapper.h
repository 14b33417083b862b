// What every wrapper class shares with the script engine: conversion of a
// wrapper to a script value and back, the pointer meta types and the
// registration of a global constructor.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QMetaType>
#include <QtCore/QString>
#include <QtScript/QScriptContext>
#include <QtScript/QScriptEngine>
#include <QtScript/QScriptValue>

#include <initializer_list>
#include <type_traits>
#include <utility>

extern "C" {
#include "zibkx_builtintypes.h"
}

// A wrapper handed to a script belongs to the engine's garbage collector,
// unless it has a Qt parent; a null pointer gives the script null.
QScriptValue KxWrapper_toScriptValue(QScriptEngine* engine, QObject* wrapper);

// Raises the TypeError of a failed wrapper conversion on the engine's current
// context; its message is the calling script line taken from the backtrace.
void KxWrapper_throwConversionError(QScriptEngine* engine);

// The wrapper of class T in a script value. Any value that is no T (another
// wrapper, a number, a string, null, undefined) raises the TypeError above
// and gives a null pointer; operations take a null wrapper as "no value".
template <class T>
void KxWrapper_fromScriptValue(const QScriptValue& value, T*& out)
{
    out = qobject_cast<T*>(value.toQObject());
    if (!out)
        KxWrapper_throwConversionError(value.engine());
}

// True for a wrapper class that can make a second wrapper over the value of
// another (a sharing constructor from its private part).
template <class T, class = void>
struct KxWrapper_sharesValue : std::false_type {
};
template <class T>
struct KxWrapper_sharesValue<T, std::void_t<decltype(new T(std::declval<const T&>().privatePart()))>> : std::true_type {
};

template <class T>
QScriptValue KxWrapper_toScript(QScriptEngine* engine, T* const& wrapper)
{
    if constexpr (KxWrapper_sharesValue<T>::value) {
        // A wrapper with a Qt parent is the leaf of a variant matrix, which
        // the variant's next setter deletes. The script gets a wrapper of its
        // own over the same value instead, which lives as long as the script
        // holds it.
        if (wrapper && wrapper->parent())
            return KxWrapper_toScriptValue(engine, new T(wrapper->privatePart()));
    }
    return KxWrapper_toScriptValue(engine, wrapper);
}

// Registers "<Class>*" once per process (and "const <Class>*" as its alias,
// the form slot parameters use) and returns its id.
int KxWrapper_registerPointerName(int id, const char* pointerName);

template <class T>
int KxWrapper_pointerMetaType()
{
    static const int id = KxWrapper_registerPointerName(
        qRegisterMetaType<T*>(QByteArray(T::staticMetaObject.className()).append('*').constData()),
        QByteArray(T::staticMetaObject.className()).append('*').constData());
    return id;
}

using KxStaticFunction = std::pair<const char*, QScriptEngine::FunctionSignature>;

// The registration steps of one wrapper type for one engine: the constructor
// function, the class value over the meta object with the static functions,
// the global under `globalName`, the pointer meta type and its conversions.
template <class T>
void KxWrapper_registerClass(QScriptEngine* engine, const char* globalName,
                             QScriptEngine::FunctionSignature constructor,
                             std::initializer_list<KxStaticFunction> statics = {})
{
    QScriptValue ctor = engine->newFunction(constructor);
    QScriptValue cls = engine->newQMetaObject(&T::staticMetaObject, ctor);
    for (const KxStaticFunction& f : statics)
        cls.setProperty(QString::fromLatin1(f.first), engine->newFunction(f.second), QScriptValue::KeepExistingFlags);
    engine->globalObject().setProperty(QString::fromLatin1(globalName), cls, QScriptValue::KeepExistingFlags);
    KxWrapper_pointerMetaType<T>();
    qScriptRegisterMetaType<T*>(engine, KxWrapper_toScript<T>, KxWrapper_fromScriptValue<T>);
}

// The wrapper of class T that a script argument holds, found by a run-time
// type check; null when it holds another value.
template <class T>
T* KxWrapper_argument(QScriptContext* context, int index)
{
    if (index >= context->argumentCount())
        return nullptr;
    return qobject_cast<T*>(context->argument(index).toQObject());
}

// Hands a new wrapper to the script with script ownership.
inline QScriptValue KxWrapper_newScriptObject(QScriptEngine* engine, QObject* wrapper)
{
    return KxWrapper_toScriptValue(engine, wrapper);
}

// The result of a script constructor: the new wrapper, or for no wrapper
// null. A native constructor that hands null to a `new` expression would
// bring the script engine down, so there the new expression's own object
// stands in, as the language gives for a constructor without an object.
QScriptValue KxWrapper_constructorResult(QScriptContext* context, QScriptEngine* engine, QObject* wrapper);

// True for a call with exactly one argument, a string: the form of the
// static functions that build a wrapper from text.
inline bool KxWrapper_hasOneStringArgument(QScriptContext* context)
{
    return context->argumentCount() == 1 && context->argument(0).isString();
}

// The static "fromString(text)" of a class T with a T::fromString: the parsed
// wrapper (null for unparsable text); any other call gives undefined.
template <class T>
QScriptValue KxWrapper_scriptFromString(QScriptContext* context, QScriptEngine* engine)
{
    if (!KxWrapper_hasOneStringArgument(context))
        return QScriptValue();
    return KxWrapper_newScriptObject(engine, T::fromString(context->argument(0).toString()));
}

// A constructor that copies a wrapper of the same class given as the first
// argument, and otherwise makes a default one.
template <class T>
QScriptValue KxWrapper_scriptCopyOrDefault(QScriptContext* context, QScriptEngine* engine)
{
    if (T* other = KxWrapper_argument<T>(context, 0))
        return KxWrapper_newScriptObject(engine, new T(*other));
    return KxWrapper_newScriptObject(engine, new T);
}

// As KxWrapper_scriptCopyOrDefault, but a string as the first argument is
// parsed by T::fromString.
template <class T>
QScriptValue KxWrapper_scriptParseCopyOrDefault(QScriptContext* context, QScriptEngine* engine)
{
    if (context->argumentCount() >= 1 && context->argument(0).isString())
        return KxWrapper_constructorResult(context, engine, T::fromString(context->argument(0).toString()));
    return KxWrapper_scriptCopyOrDefault<T>(context, engine);
}

// Text of a stack string, decoded from UTF-8; a null string gives a null text.
QString KxWrapper_stringFromStack(const ZibKx_String* value);
