#include "kxconstants.h"

#include <QtScript/QScriptContext>
#include <QtScript/QScriptEngine>

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "kxenumerations.h"

int kxEnumerationArgument(double number)
{
    // A double outside the int range must not reach the conversion, which
    // would be undefined; NaN fails both comparisons.
    const double truncated = std::trunc(number);
    if (!(truncated >= INT32_MIN && truncated <= INT32_MAX))
        return INT32_MIN;
    return static_cast<int>(truncated);
}

QScriptValue kxEnumerationName(QScriptContext* context, QScriptEngine* engine, const KxEnumerationKey* keys,
                               std::size_t count, const char* enumeration)
{
    if (context->argumentCount() != 1 || !context->argument(0).isNumber())
        return QScriptValue();
    const int value = kxEnumerationArgument(context->argument(0).toNumber());
    for (std::size_t i = 0; i < count; ++i) {
        if (keys[i].value == value)
            return QScriptValue(engine, QString::fromLatin1(keys[i].name));
    }
    return QScriptValue(engine, QStringLiteral("Invalid ") + QString::fromLatin1(enumeration));
}

void registerKxEnumerations(QScriptEngine* engine)
{
    QScriptValue global = engine->globalObject();
    // The engine gives a meta-object value the prototype of every meta
    // object, which answers the keys of Qt's own namespace and "className".
    // An enumeration object answers only its own keys (and "toString"): its
    // prototype is that of a plain object, as for "Constants".
    const QScriptValue plainPrototype = engine->newObject().prototype();
    for (int i = 0; i < kxEnumerationObjectCount; ++i) {
        const KxEnumerationObject& e = kxEnumerationObjects[i];
        QScriptValue object = engine->newQMetaObject(e.metaObject);
        object.setPrototype(plainPrototype);
        global.setProperty(QString::fromLatin1(e.name), object, QScriptValue::KeepExistingFlags);
        if (e.toString)
            object.setProperty(QStringLiteral("toString"), engine->newFunction(e.toString, 0),
                               QScriptValue::KeepExistingFlags);
    }
    registerKxIdentifier(engine);
    registerKxConstants(engine);
}

void registerKxIdentifier(QScriptEngine* engine)
{
    QScriptValue identifier = engine->newObject();
    for (int i = 0; i < kxIdentifierCount; ++i)
        identifier.setProperty(QString::fromLatin1(kxIdentifiers[i].symbol), QScriptValue(kxIdentifiers[i].id),
                               QScriptValue::KeepExistingFlags);
    // Set only when complete, so scripts never see it half built.
    engine->globalObject().setProperty(QStringLiteral("Identifier"), identifier, QScriptValue::KeepExistingFlags);
}

void registerKxConstants(QScriptEngine* engine)
{
    QScriptValue constants = engine->newObject();
    const auto set = [&constants](const char* name, const QScriptValue& value) {
        constants.setProperty(QString::fromLatin1(name), value, QScriptValue::KeepExistingFlags);
    };
    set("SByte_Min", QScriptValue(engine, -128));
    set("SByte_Max", QScriptValue(engine, 127));
    set("Byte_Min", QScriptValue(engine, 0));
    set("Byte_Max", QScriptValue(engine, 255));
    set("Int16_Min", QScriptValue(engine, -32768));
    set("Int16_Max", QScriptValue(engine, 32767));
    set("UInt16_Min", QScriptValue(engine, 0));
    set("UInt16_Max", QScriptValue(engine, 65535));
    set("Int32_Min", QScriptValue(engine, static_cast<int>(INT32_MIN)));
    set("Int32_Max", QScriptValue(engine, static_cast<int>(INT32_MAX)));
    set("UInt32_Min", QScriptValue(engine, 0u));
    set("UInt32_Max", QScriptValue(engine, static_cast<uint>(UINT32_MAX)));
    set("Float_Min", QScriptValue(engine, static_cast<double>(FLT_MIN)));
    set("Float_Max", QScriptValue(engine, static_cast<double>(FLT_MAX)));
    set("Double_Min", QScriptValue(engine, DBL_MIN));
    set("Double_Max", QScriptValue(engine, DBL_MAX));
    engine->globalObject().setProperty(QStringLiteral("Constants"), constants, QScriptValue::KeepExistingFlags);
}
