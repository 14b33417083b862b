// StatusCode: a 32-bit code whose two top bits tell good (00), uncertain (01)
// and bad (1x). The result of every script service operation, so it is also
// registered as a value type.
#pragma once

#include "kxserializekxobject.h"
#include "kxwrapper.h"
#include "kxenumerations.h"

extern "C" {
#include "zibkx_types.h"
}

class KxStatusCodePrivate : public KxPrivateBase {
public:
    KxStatusCodePrivate() = default;
    explicit KxStatusCodePrivate(ZibKx_StatusCode code) : m_code(code) {}
    explicit KxStatusCodePrivate(const ZibKx_StatusCode* code) : m_code(code ? *code : 0) {}
    KxStatusCodePrivate(const KxStatusCodePrivate& other) : KxPrivateBase(other), m_code(other.m_code) {}

    // The status-code formatter's text, unchanged.
    QString toString() const;
    bool copyTo(ZibKx_StatusCode* target) const
    {
        if (!target)
            return false;
        *target = m_code;
        return true;
    }
    void takeFrom(ZibKx_StatusCode* source)
    {
        if (!source)
            return;
        m_code = *source;
        *source = 0;
    }
    // A code holds no parts: taking it over in place changes nothing shared.
    void takeUnshared(ZibKx_StatusCode* source) { takeFrom(source); }

    bool read(QDataStream& stream, int passOn) override;
    bool write(QDataStream& stream) const override;

    bool operator==(const KxStatusCodePrivate& other) const { return m_code == other.m_code; }
    bool operator!=(const KxStatusCodePrivate& other) const { return m_code != other.m_code; }

    ZibKx_StatusCode code() const { return m_code; }
    void setCode(ZibKx_StatusCode code) { m_code = code; }

private:
    ZibKx_StatusCode m_code = 0;
};

class KxStatusCodeClass : public QObject, public QzibSerializeKxObject {
    Q_OBJECT
    Q_INTERFACES(QzibSerializeKxObject)
    Q_PROPERTY(KxStatusCode::StatusCode StatusCode READ statusCode WRITE setStatusCode)
public:
    KxStatusCodeClass();
    explicit KxStatusCodeClass(const ZibKx_StatusCode* code);
    KxStatusCodeClass(const KxStatusCodeClass& other);
    explicit KxStatusCodeClass(KxStatusCodePrivate* shared);
    // Value semantics: takes a new private part holding a copy of the code.
    KxStatusCodeClass& operator=(const KxStatusCodeClass& other);

    // "80340000" -> 0x80340000; text that is no unsigned 32-bit hexadecimal
    // number gives Good. Never null.
    static KxStatusCodeClass* fromString(const QString& text);

    KxStatusCodePrivate* privatePart() const { return d.get(); }
    void setCode(ZibKx_StatusCode code) { d->setCode(code); }
    ZibKx_StatusCode code() const { return d->code(); }
    bool copyTo(ZibKx_StatusCode* target) const { return d->copyTo(target); }
    void takeFrom(ZibKx_StatusCode* source) { d->takeFrom(source); }
    bool operator!=(const KxStatusCodeClass& other) const;

    bool read(QDataStream& stream, int passOn) override { return d->read(stream, passOn); }
    bool write(QDataStream& stream) const override { return d->write(stream); }

    KxStatusCode::StatusCode statusCode() const { return static_cast<KxStatusCode::StatusCode>(d->code()); }
    void setStatusCode(KxStatusCode::StatusCode code) { d->setCode(static_cast<ZibKx_StatusCode>(code)); }

    static QScriptValue scriptConstructor(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue scriptFromString(QScriptContext* context, QScriptEngine* engine);

public slots:
    QString toString() const { return d->toString(); }
    KxStatusCodeClass* clone() const { return new KxStatusCodeClass(*this); }
    bool equals(const KxStatusCodeClass* pOther) const;
    bool isGood() const { return (d->code() & 0xC0000000u) == 0; }
    bool isNotGood() const { return (d->code() & 0xC0000000u) != 0; }
    bool isUncertain() const { return (d->code() & 0xC0000000u) == 0x40000000u; }
    bool isNotUncertain() const { return (d->code() & 0xC0000000u) != 0x40000000u; }
    bool isBad() const { return (d->code() & 0x80000000u) != 0; }
    bool isNotBad() const { return (d->code() & 0x80000000u) == 0; }

private:
    KxRef<KxStatusCodePrivate> d;
};

Q_DECLARE_METATYPE(KxStatusCodeClass)

void registerKxStatusCodeClass(QScriptEngine* engine);
