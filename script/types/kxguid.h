// Guid: a 16-byte globally unique identifier.
#pragma once

#include "kxserializekxobject.h"
#include "kxwrapper.h"

extern "C" {
#include "zibkx_builtintypes.h"
}

class KxGuidPrivate : public KxPrivateBase {
public:
    KxGuidPrivate();
    explicit KxGuidPrivate(const ZibKx_Guid* value);
    // Parses the braced text form with the stack's parser; fields read before
    // a failure stay, the others are zero.
    explicit KxGuidPrivate(const QString& text);
    KxGuidPrivate(const KxGuidPrivate& other);

    // Lower-case hexadecimal groups of 8, 4, 4, 4 and 12 digits in braces.
    QString toString() const;
    bool copyTo(ZibKx_Guid* target) const;

    bool read(QDataStream& stream, int passOn) override;
    bool write(QDataStream& stream) const override;

    bool operator==(const KxGuidPrivate& other) const;
    bool operator!=(const KxGuidPrivate& other) const { return !(*this == other); }
    // The 16 bytes as the stack stores them (Data1..Data3 least significant
    // byte first, then Data4), compared as unsigned bytes.
    bool operator<(const KxGuidPrivate& other) const;

    ZibKx_Guid& value() { return m_value; }
    const ZibKx_Guid& value() const { return m_value; }

private:
    ZibKx_Guid m_value;
};

class KxGuidClass : public QObject, public QzibSerializeKxObject {
    Q_OBJECT
    Q_INTERFACES(QzibSerializeKxObject)
public:
    KxGuidClass();
    KxGuidClass(const KxGuidClass& other);
    explicit KxGuidClass(KxGuidPrivate* shared);
    explicit KxGuidClass(const QString& text);

    static KxGuidClass* fromString(const QString& text) { return new KxGuidClass(text); }

    KxGuidPrivate* privatePart() const { return d.get(); }
    bool copyTo(ZibKx_Guid* target) const { return d->copyTo(target); }
    bool operator!=(const KxGuidClass& other) const;

    bool read(QDataStream& stream, int passOn) override { return d->read(stream, passOn); }
    bool write(QDataStream& stream) const override { return d->write(stream); }

    static QScriptValue scriptConstructor(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue scriptFromString(QScriptContext* context, QScriptEngine* engine);

public slots:
    QString toString() const { return d->toString(); }
    KxGuidClass* clone() const { return new KxGuidClass(*this); }
    bool equals(const KxGuidClass* pOther) const;

private:
    KxRef<KxGuidPrivate> d;
};

void registerKxGuidClass(QScriptEngine* engine);
