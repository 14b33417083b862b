/*
 * Keeps a point in time as one signed 64-bit count of 100-nanosecond ticks and converts it to and
 * from the stack's two-word ZibKx_DateTime, ISO 8601 text, Unix seconds and a QDataStream.
 * KxDateTimeClass is the script-facing wrapper and reaches the tick count only through its private
 * part. A wrapper built from a shared part has that part in common with the other wrappers that
 * hold it. All tick arithmetic wraps modulo 2^64, and the interval helpers divide a tick
 * difference by a fixed unit. Scripts reach the type through the KxDateTime constructor and its
 * fromString, utcNow and diff functions.
 */
#include "kxdatetime.h"

extern "C" {
#include "zibkx_utilities.h"
}

namespace {
// Joins the two 32-bit halves with High above Low; for example High 1 and Low 2 give 0x100000002,
// which is 4294967298 ticks.
qint64 ticksOf(const ZibKx_DateTime& v)
{
    return static_cast<qint64>((quint64(v.High) << 32) | quint64(v.Low));
}

// Wrapping signed arithmetic: the value is a 64-bit two's-complement count.
qint64 wrapAdd(qint64 a, qint64 b)
{
    // Adding as unsigned avoids signed overflow, which C++ leaves undefined, and the cast back
    // reinterprets the bits as a signed count.
    return static_cast<qint64>(static_cast<quint64>(a) + static_cast<quint64>(b));
}
qint64 wrapSub(qint64 a, qint64 b)
{
    return static_cast<qint64>(static_cast<quint64>(a) - static_cast<quint64>(b));
}
qint64 wrapMul(qint64 a, qint64 b)
{
    return static_cast<qint64>(static_cast<quint64>(a) * static_cast<quint64>(b));
}
} // namespace

// A null pointer gives 0 ticks, the null time.
KxDateTimePrivate::KxDateTimePrivate(const ZibKx_DateTime* value) : m_ticks(value ? ticksOf(*value) : 0) {}

KxDateTimePrivate* KxDateTimePrivate::fromUnixSeconds(qint64 seconds)
{
    auto* p = new KxDateTimePrivate;
    // Moves from the 1970 epoch to the 1601 epoch, which are 11644473600 seconds apart, and scales
    // to ticks at 10000000 per second; seconds 0 gives 116444736000000000 ticks.
    p->m_ticks = wrapMul(wrapAdd(seconds, 11644473600LL), 10000000LL);
    return p;
}

KxDateTimePrivate* KxDateTimePrivate::utcNow()
{
    const ZibKx_DateTime now = ZibKx_DateTime_UtcNow();
    return new KxDateTimePrivate(&now);
}

ZibKx_DateTime KxDateTimePrivate::value() const
{
    ZibKx_DateTime v;
    // Splits the ticks back into the two words that ticksOf joins, so value() and ticksOf
    // round-trip exactly, negative counts included.
    v.Low = static_cast<ZibKx_UInt32>(static_cast<quint64>(m_ticks) & 0xFFFFFFFFu);
    v.High = static_cast<ZibKx_UInt32>(static_cast<quint64>(m_ticks) >> 32);
    return v;
}

QString KxDateTimePrivate::toString() const
{
    char buffer[100] = {0};
    // The stack formats into the zeroed buffer; a status with either of its two top bits set
    // counts as failure and yields an empty string.
    const ZibKx_StatusCode status = ZibKx_DateTime_GetStringFromDateTime(value(), buffer, sizeof(buffer));
    if (status & 0xC0000000u)
        return QString();
    // Forces a terminator into the last byte even if the stack filled the whole buffer.
    buffer[sizeof(buffer) - 1] = '\0';
    return QString::fromLatin1(buffer);
}

bool KxDateTimePrivate::copyTo(ZibKx_DateTime* target) const
{
    if (!target)
        return false;
    *target = value();
    return true;
}

void KxDateTimePrivate::takeFrom(ZibKx_DateTime* source)
{
    if (!source)
        return;
    // The source is zeroed after its ticks are read, which leaves it a null time.
    m_ticks = ticksOf(*source);
    source->Low = 0;
    source->High = 0;
}

bool KxDateTimePrivate::write(QDataStream& stream) const
{
    const ZibKx_DateTime v = value();
    // The Low word goes first and then High; read() expects the same order.
    stream << quint32(v.Low) << quint32(v.High);
    return kxStreamOk(stream);
}

bool KxDateTimePrivate::read(QDataStream& stream, int)
{
    quint32 low = 0, high = 0;
    stream >> low >> high;
    // passOn is unused, and the ticks change only when both words were read without a stream
    // error.
    if (!kxStreamOk(stream))
        return false;
    const ZibKx_DateTime v = {low, high};
    m_ticks = ticksOf(v);
    return true;
}

// ---- class ------------------------------------------------------------------

KxDateTimeClass::KxDateTimeClass() : d(new KxDateTimePrivate) {}
KxDateTimeClass::KxDateTimeClass(const ZibKx_DateTime* value) : d(new KxDateTimePrivate(value)) {}
// Copies the private part, so the new wrapper never shares ticks with other.
KxDateTimeClass::KxDateTimeClass(const KxDateTimeClass& other)
    : QObject(), QzibSerializeKxObject(), d(new KxDateTimePrivate(*other.d))
{
}
// Adopts the given part, so wrappers built from one part see each other's changes; a null part
// gets a fresh null time.
KxDateTimeClass::KxDateTimeClass(KxDateTimePrivate* shared) : d(shared ? shared : new KxDateTimePrivate) {}
KxDateTimeClass::KxDateTimeClass(qint64 unixSeconds) : d(KxDateTimePrivate::fromUnixSeconds(unixSeconds)) {}

KxDateTimeClass* KxDateTimeClass::fromString(const QString& text)
{
    ZibKx_DateTime value = {0, 0};
    // The UTF-8 temporary lives until the end of this full expression, so the pointer stays valid
    // for the whole call.
    const ZibKx_StatusCode status = ZibKx_DateTime_GetDateTimeFromString(text.toUtf8().constData(), &value);
    if (status & 0xC0000000u)
        return new KxDateTimeClass;
    return new KxDateTimeClass(&value);
}

KxDateTimeClass* KxDateTimeClass::utcNow()
{
    return new KxDateTimeClass(KxDateTimePrivate::utcNow());
}

KxDateTimeClass* KxDateTimeClass::diff(const KxDateTimeClass* first, const KxDateTimeClass* second)
{
    // The result holds a tick difference, not a point in time, and with a missing argument it
    // stays at 0.
    auto* result = new KxDateTimeClass;
    if (first && second)
        result->d->setTicks(wrapSub(second->d->ticks(), first->d->ticks()));
    return result;
}

bool KxDateTimeClass::operator!=(const KxDateTimeClass& other) const
{
    // Two wrappers over one part are never unequal; otherwise the tick counts decide.
    return d.get() != other.d.get() && *d != *other.d;
}

bool KxDateTimeClass::equals(const KxDateTimeClass* pOther) const
{
    return pOther && (d.get() == pOther->d.get() || *d == *pOther->d);
}

qint32 KxDateTimeClass::ticksTo(const KxDateTimeClass* other, qint64 unit) const
{
    if (!other)
        return 0;
    // Subtracts this from other with wrapping and then divides with C++ truncation toward zero;
    // for daysTo, 1.5 days gives 1 and -1.5 days gives -1.
    const qint64 quotient = wrapSub(other->d->ticks(), d->ticks()) / unit;
    // Keeps only the low 32 bits; for example msecsTo across 30 days is 2592000000 and comes back
    // as -1702967296.
    return static_cast<qint32>(static_cast<quint32>(static_cast<quint64>(quotient) & 0xFFFFFFFFu));
}

void KxDateTimeClass::add(qint32 count, qint64 unit)
{
    // count widens to 64 bits before the multiply; for example addDays(-2) subtracts 1728000000000
    // ticks.
    d->setTicks(wrapAdd(d->ticks(), wrapMul(count, unit)));
}

QScriptValue KxDateTimeClass::scriptConstructor(QScriptContext* context, QScriptEngine* engine)
{
    return KxWrapper_scriptParseCopyOrDefault<KxDateTimeClass>(context, engine);
}

QScriptValue KxDateTimeClass::scriptFromString(QScriptContext* context, QScriptEngine* engine)
{
    return KxWrapper_scriptFromString<KxDateTimeClass>(context, engine);
}

QScriptValue KxDateTimeClass::scriptUtcNow(QScriptContext* context, QScriptEngine* engine)
{
    // utcNow takes no arguments, and a call with any argument gives undefined.
    if (context->argumentCount() != 0)
        return QScriptValue();
    return KxWrapper_newScriptObject(engine, utcNow());
}

QScriptValue KxDateTimeClass::scriptDiff(QScriptContext* context, QScriptEngine* engine)
{
    if (context->argumentCount() != 2)
        return QScriptValue();
    KxDateTimeClass* first = nullptr;
    KxDateTimeClass* second = nullptr;
    KxWrapper_fromScriptValue(context->argument(0), first);
    // Stops if converting the first argument raised a script exception, before the second argument
    // is touched.
    if (engine->hasUncaughtException())
        return QScriptValue();
    KxWrapper_fromScriptValue(context->argument(1), second);
    // Both arguments must convert to KxDateTime objects; otherwise the result is undefined.
    if (!first || !second)
        return QScriptValue();
    return KxWrapper_newScriptObject(engine, diff(first, second));
}

void registerKxDateTimeClass(QScriptEngine* engine)
{
    // Registers the type under the name KxDateTime with three static script functions.
    KxWrapper_registerClass<KxDateTimeClass>(engine, "KxDateTime", KxDateTimeClass::scriptConstructor,
                                             {{"fromString", KxDateTimeClass::scriptFromString},
                                              {"utcNow", KxDateTimeClass::scriptUtcNow},
                                              {"diff", KxDateTimeClass::scriptDiff}});
}
