/*
 * Implements the StatusCode wrapper. The private part turns its 32-bit code into the formatter's
 * text and writes and reads it as one unsigned 32-bit number. Wrappers are built from a C code, a
 * hexadecimal text, a script number or another wrapper, and copies get a new private part.
 * Registration makes the class a script constructor with a static fromString, and also a value
 * type.
 */
#include "kxstatuscode.h"

#include "qzibstatuscodeformatter.h"

#include <cmath>

QString KxStatusCodePrivate::toString() const
{
    return kxStatusCodeText(m_code);
}

bool KxStatusCodePrivate::write(QDataStream& stream) const
{
    stream << quint32(m_code);
    return kxStreamOk(stream);
}

bool KxStatusCodePrivate::read(QDataStream& stream, int)
{
    // Reads into a local first, so a short or corrupt stream leaves the held code unchanged; the
    // pass-on value is not used.
    quint32 code = 0;
    stream >> code;
    if (!kxStreamOk(stream))
        return false;
    m_code = code;
    return true;
}

KxStatusCodeClass::KxStatusCodeClass() : d(new KxStatusCodePrivate) {}

// A null C pointer gives code 0, which is Good.
KxStatusCodeClass::KxStatusCodeClass(const ZibKx_StatusCode* code) : d(new KxStatusCodePrivate(code ? *code : 0)) {}

KxStatusCodeClass::KxStatusCodeClass(const KxStatusCodeClass& other)
    : QObject(), QzibSerializeKxObject(), d(new KxStatusCodePrivate(*other.d))
{
}

KxStatusCodeClass::KxStatusCodeClass(KxStatusCodePrivate* shared) : d(shared ? shared : new KxStatusCodePrivate) {}

KxStatusCodeClass& KxStatusCodeClass::operator=(const KxStatusCodeClass& other)
{
    if (this != &other)
        d.reset(new KxStatusCodePrivate(*other.d));
    return *this;
}

KxStatusCodeClass* KxStatusCodeClass::fromString(const QString& text)
{
    bool ok = false;
    // Text over 32 bits or not hexadecimal, such as "1FFFFFFFF", fails the parse, and the result
    // keeps Good.
    const uint code = text.toUInt(&ok, 16);
    auto* result = new KxStatusCodeClass;
    if (ok)
        result->setCode(code);
    return result;
}

bool KxStatusCodeClass::operator!=(const KxStatusCodeClass& other) const
{
    // Wrappers sharing one private part count as equal without their codes being compared.
    return d.get() != other.d.get() && *d != *other.d;
}

bool KxStatusCodeClass::equals(const KxStatusCodeClass* pOther) const
{
    return pOther && (d.get() == pOther->d.get() || *d == *pOther->d);
}

namespace {
// The low 32 bits of a number truncated toward zero (0 for NaN and infinity).
quint32 low32Bits(double number)
{
    if (!std::isfinite(number))
        return 0;
    // Reduces modulo 2^32 and lifts negatives: -1 gives 0xFFFFFFFF, and 4294967297.9 truncates to
    // 4294967297 and gives 1.
    double rest = std::fmod(std::trunc(number), 4294967296.0);
    if (rest < 0)
        rest += 4294967296.0;
    return static_cast<quint32>(rest);
}
} // namespace

QScriptValue KxStatusCodeClass::scriptConstructor(QScriptContext* context, QScriptEngine* engine)
{
    auto* result = new KxStatusCodeClass;
    if (context->argumentCount() >= 1) {
        const QScriptValue first = context->argument(0);
        if (first.isString()) {
            // fromString returns its own new wrapper, so the default one is deleted rather than
            // leaked.
            delete result;
            result = fromString(first.toString());
        } else if (first.isNumber()) {
            result->setCode(low32Bits(first.toNumber()));
        } else if (KxStatusCodeClass* other = KxWrapper_argument<KxStatusCodeClass>(context, 0)) {
            result->setCode(other->code());
        }
    }
    return KxWrapper_newScriptObject(engine, result);
}

QScriptValue KxStatusCodeClass::scriptFromString(QScriptContext* context, QScriptEngine* engine)
{
    return KxWrapper_scriptFromString<KxStatusCodeClass>(context, engine);
}

namespace {
QScriptValue statusCodeValueToScript(QScriptEngine* engine, const KxStatusCodeClass& value)
{
    return KxWrapper_newScriptObject(engine, new KxStatusCodeClass(value));
}

void statusCodeValueFromScript(const QScriptValue& value, KxStatusCodeClass& target)
{
    KxStatusCodeClass* wrapper = nullptr;
    KxWrapper_fromScriptValue(value, wrapper);
    // A value that is not a StatusCode wrapper leaves the target as it was; otherwise the code is
    // copied into a new private part.
    if (wrapper)
        target = *wrapper;
}
} // namespace

void registerKxStatusCodeClass(QScriptEngine* engine)
{
    // The static runs the Qt registration once per process, while the script registrations below
    // run for each engine.
    static const int valueType = qRegisterMetaType<KxStatusCodeClass>("KxStatusCodeClass");
    Q_UNUSED(valueType);
    qScriptRegisterMetaType<KxStatusCodeClass>(engine, statusCodeValueToScript, statusCodeValueFromScript);
    KxWrapper_registerClass<KxStatusCodeClass>(engine, "KxStatusCode", KxStatusCodeClass::scriptConstructor,
                                               {{"fromString", KxStatusCodeClass::scriptFromString}});
}
