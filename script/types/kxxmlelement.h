// XmlElement: XML text carried as bytes (length -1 = null, 0 = empty).
// Scripts copy, compare, test and print it; its bytes come from the stack's
// values and from data streams.
#pragma once

#include "kxserializekxobject.h"
#include "kxwrapper.h"

extern "C" {
#include "zibkx_builtintypes.h"
}

class KxXmlElementPrivate : public KxPrivateBase {
public:
    KxXmlElementPrivate();
    // Copies the bytes; a length of 0 still gets a block of no bytes.
    explicit KxXmlElementPrivate(const ZibKx_XmlElement* value);
    KxXmlElementPrivate(const KxXmlElementPrivate& other);
    ~KxXmlElementPrivate() override;

    // The bytes as Latin-1 up to the first zero byte, cut to 512 bytes and
    // followed by "..." when longer.
    QString toString() const;
    // Clears the target, then copies the length and the bytes into new stack memory.
    bool copyTo(ZibKx_XmlElement* target) const;

    bool read(QDataStream& stream, int passOn) override;
    bool write(QDataStream& stream) const override;

    bool operator==(const KxXmlElementPrivate& other) const;
    bool operator!=(const KxXmlElementPrivate& other) const { return !(*this == other); }

    const ZibKx_XmlElement& value() const { return m_value; }

private:
    void assign(const ZibKx_XmlElement* value);
    ZibKx_XmlElement m_value;
};

class KxXmlElementClass : public QObject, public QzibSerializeKxObject {
    Q_OBJECT
    Q_INTERFACES(QzibSerializeKxObject)
public:
    KxXmlElementClass();
    KxXmlElementClass(const KxXmlElementClass& other);
    explicit KxXmlElementClass(KxXmlElementPrivate* shared);

    KxXmlElementPrivate* privatePart() const { return d.get(); }
    bool copyTo(ZibKx_XmlElement* target) const { return d->copyTo(target); }
    bool operator!=(const KxXmlElementClass& other) const;

    bool read(QDataStream& stream, int passOn) override { return d->read(stream, passOn); }
    bool write(QDataStream& stream) const override { return d->write(stream); }

    static QScriptValue scriptConstructor(QScriptContext* context, QScriptEngine* engine);

public slots:
    QString toString() const { return d->toString(); }
    KxXmlElementClass* clone() const { return new KxXmlElementClass(*this); }
    bool equals(const KxXmlElementClass* pOther) const;
    bool isEmpty() const { return d->value().Length == -1; }

private:
    KxRef<KxXmlElementPrivate> d;
};

void registerKxXmlElementClass(QScriptEngine* engine);
