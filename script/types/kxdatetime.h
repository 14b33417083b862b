// DateTime: 100-nanosecond ticks since 1601-01-01 00:00 UTC; 0 is null.
#pragma once

#include "kxserializekxobject.h"
#include "kxwrapper.h"

extern "C" {
#include "zibkx_builtintypes.h"
}

// Value part behind one or more KxDateTimeClass wrappers. Its whole state is the tick count, so
// copying and comparing reduce to that count.
class KxDateTimePrivate : public KxPrivateBase {
public:
    KxDateTimePrivate() = default;
    explicit KxDateTimePrivate(const ZibKx_DateTime* value);
    // Copies the base part and the ticks, and nothing else is shared with other.
    KxDateTimePrivate(const KxDateTimePrivate& other) : KxPrivateBase(other), m_ticks(other.m_ticks) {}
    // From seconds since 1970-01-01 00:00 UTC (certificate validity dates).
    static KxDateTimePrivate* fromUnixSeconds(qint64 seconds);
    static KxDateTimePrivate* utcNow();

    // ISO 8601 ("2010-05-18T09:30:00.000Z"); empty when it cannot be formed.
    QString toString() const;
    bool copyTo(ZibKx_DateTime* target) const;
    // Reads the stack value and then zeroes it.
    void takeFrom(ZibKx_DateTime* source);
    // A time holds no parts: taking it over in place changes nothing shared.
    void takeUnshared(ZibKx_DateTime* source) { takeFrom(source); }

    bool read(QDataStream& stream, int passOn) override;
    bool write(QDataStream& stream) const override;

    // Compares ticks only, so two null times are equal.
    bool operator==(const KxDateTimePrivate& other) const { return m_ticks == other.m_ticks; }
    bool operator!=(const KxDateTimePrivate& other) const { return m_ticks != other.m_ticks; }

    qint64 ticks() const { return m_ticks; }
    // There is no range check, and any 64-bit count is kept as it is.
    void setTicks(qint64 ticks) { m_ticks = ticks; }
    ZibKx_DateTime value() const;

private:
    // 0 is the null time that isNull() reports.
    qint64 m_ticks = 0;
};

// Script-visible date-time. Every call goes to the private part d, which other wrappers may share.
class KxDateTimeClass : public QObject, public QzibSerializeKxObject {
    Q_OBJECT
    Q_INTERFACES(QzibSerializeKxObject)
public:
    KxDateTimeClass();
    explicit KxDateTimeClass(const ZibKx_DateTime* value);
    KxDateTimeClass(const KxDateTimeClass& other);
    // Shares `shared` rather than copying it.
    explicit KxDateTimeClass(KxDateTimePrivate* shared);
    explicit KxDateTimeClass(qint64 unixSeconds);

    // Parses ISO 8601 with the stack's parser; unparsable text gives null. Never null.
    static KxDateTimeClass* fromString(const QString& text);
    static KxDateTimeClass* utcNow();
    // second - first in ticks; 0 when either is missing.
    static KxDateTimeClass* diff(const KxDateTimeClass* first, const KxDateTimeClass* second);

    // The part stays held by this wrapper, and the caller gets no ownership.
    KxDateTimePrivate* privatePart() const { return d.get(); }
    bool copyTo(ZibKx_DateTime* target) const { return d->copyTo(target); }
    void takeFrom(ZibKx_DateTime* source) { d->takeFrom(source); }
    bool operator!=(const KxDateTimeClass& other) const;

    bool read(QDataStream& stream, int passOn) override { return d->read(stream, passOn); }
    bool write(QDataStream& stream) const override { return d->write(stream); }

    static QScriptValue scriptConstructor(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue scriptFromString(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue scriptUtcNow(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue scriptDiff(QScriptContext* context, QScriptEngine* engine);

public slots:
    QString toString() const { return d->toString(); }
    // Independent copy, so later changes to either one do not reach the other.
    KxDateTimeClass* clone() const { return new KxDateTimeClass(*this); }
    bool equals(const KxDateTimeClass* pOther) const;
    // True only at exactly 0 ticks, which is also what diff gives for equal times.
    bool isNull() const { return d->ticks() == 0; }
    // Each *To method returns pOther minus this in the named unit, truncated and cut to 32 bits; a
    // null pOther gives 0.
    qint32 msecsTo(const KxDateTimeClass* pOther) const { return ticksTo(pOther, 10000LL); }
    qint32 secsTo(const KxDateTimeClass* pOther) const { return ticksTo(pOther, 10000000LL); }
    qint32 hoursTo(const KxDateTimeClass* pOther) const { return ticksTo(pOther, 36000000000LL); }
    // One day is 864000000000 ticks, which is 86400 seconds times 10000000.
    qint32 daysTo(const KxDateTimeClass* pOther) const { return ticksTo(pOther, 864000000000LL); }
    // Each add method moves the time by count times the ticks of its unit, and a negative count
    // moves it back.
    void addMilliSeconds(qint32 milliseconds) { add(milliseconds, 10000LL); }
    void addSeconds(qint32 seconds) { add(seconds, 10000000LL); }
    void addHours(qint32 hours) { add(hours, 36000000000LL); }
    void addDays(qint32 days) { add(days, 864000000000LL); }

private:
    qint32 ticksTo(const KxDateTimeClass* other, qint64 unit) const;
    void add(qint32 count, qint64 unit);
    KxRef<KxDateTimePrivate> d;
};

void registerKxDateTimeClass(QScriptEngine* engine);
