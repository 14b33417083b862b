// The script constants: the enumeration objects with their name functions,
// the "Identifier" object and the "Constants" object, put into every script
// engine once, after the scalar and structure types and before the arrays.
#pragma once

#include <QtScript/QScriptValue>

#include <cstddef>

class QScriptContext;
class QScriptEngine;
struct QMetaObject;

// Sets on the engine's global object, each with the default flags: the 34
// enumeration objects (kxEnumerationObjects, in that order) with the name
// function of each as its "toString" (declared length 0), then "Identifier"
// and "Constants". An enumeration object lists and answers only its own keys
// and "toString"; beyond them it inherits only what a plain object does. Every engine gets objects of its own, so a script that
// changes one changes only its own engine.
void registerKxEnumerations(QScriptEngine* engine);

// "Identifier": a plain object with one number property per entry of
// kxIdentifiers, set in that order. Called by registerKxEnumerations.
void registerKxIdentifier(QScriptEngine* engine);

// "Constants": the limits of the protocol's integer and floating-point types
// (SByte_Min ... Double_Max), 16 numbers. Called by registerKxEnumerations.
void registerKxConstants(QScriptEngine* engine);

// A key of an enumeration, for its name function.
struct KxEnumerationKey {
    int value;
    const char* name;
};

// One enumeration object: its global name, the holder's meta-object and its
// name function (null for StatusCode and StackStatusCode).
struct KxEnumerationObject {
    const char* name;
    const QMetaObject* metaObject;
    QScriptValue (*toString)(QScriptContext*, QScriptEngine*);
};
extern const KxEnumerationObject kxEnumerationObjects[];
extern const int kxEnumerationObjectCount;

// One property of "Identifier": a symbol of namespace 0 and its numeric id.
struct KxIdentifierEntry {
    const char* symbol;
    int id;
};
extern const KxIdentifierEntry kxIdentifiers[];
extern const int kxIdentifierCount;

// The number a name function looks up: the argument truncated toward zero;
// NaN, the infinities and numbers outside the signed 32-bit range give
// -2147483648, which names no key. Never wraps: 2^32 + 3 does not become 3.
int kxEnumerationArgument(double number);

// The body of every name function: with exactly one primitive number
// argument (a Number object does not count), the name of the key whose value
// equals kxEnumerationArgument of it, or "Invalid <enumeration>"; otherwise
// an invalid value, which scripts see as undefined. Reads neither "this" nor
// the enumeration object.
QScriptValue kxEnumerationName(QScriptContext* context, QScriptEngine* engine, const KxEnumerationKey* keys,
                               std::size_t count, const char* enumeration);

template <std::size_t N>
QScriptValue kxEnumerationName(QScriptContext* context, QScriptEngine* engine, const KxEnumerationKey (&keys)[N],
                               const char* enumeration)
{
    return kxEnumerationName(context, engine, keys, N, enumeration);
}
