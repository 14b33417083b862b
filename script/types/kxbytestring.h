// ByteString: a sequence of bytes that can also be null (length -1).
#pragma once

#include "kxserializekxobject.h"
#include "kxwrapper.h"

extern "C" {
#include "zibkx_builtintypes.h"
}

// States: null (Length -1, no buffer); empty (Length 0) with or without a
// zero-length buffer; non-empty (Length n > 0 with a buffer of n bytes).
// The buffer comes from ZibKx_Memory_Alloc and belongs to the private part.
class KxByteStringPrivate : public KxPrivateBase {
public:
    KxByteStringPrivate();
    explicit KxByteStringPrivate(const ZibKx_ByteString* value);
    KxByteStringPrivate(const KxByteStringPrivate& other);
    ~KxByteStringPrivate() override;

    QString toString() const;
    QString utf8ToString() const;
    // Sets the target null without freeing what it held (the caller passes a
    // target that owns nothing), then copies the bytes into new stack memory.
    bool copyTo(ZibKx_ByteString* target) const;
    // Takes the source's buffer over without a copy and leaves the source null.
    void takeFrom(ZibKx_ByteString* source);

    bool read(QDataStream& stream, int passOn) override;
    bool write(QDataStream& stream) const override;

    bool operator==(const KxByteStringPrivate& other) const;
    bool operator!=(const KxByteStringPrivate& other) const { return !(*this == other); }

    void freeBytes();
    void resize(qint32 length);
    void append(const KxByteStringPrivate& other);
    void setUtf8FromString(const QString& text);
    void setHexData(const QString& text);
    void setBytes(const QByteArray& bytes);
    void setUInt32(quint32 number);
    quint32 toUInt32() const;
    QByteArray toByteArray() const;

    ZibKx_ByteString& value() { return m_value; }
    const ZibKx_ByteString& value() const { return m_value; }

private:
    void assign(const ZibKx_ByteString* value);
    ZibKx_ByteString m_value;
};

class KxByteStringClass : public QObject, public QzibSerializeKxObject {
    Q_OBJECT
    Q_INTERFACES(QzibSerializeKxObject)
    Q_PROPERTY(qint32 length READ length WRITE setLength)
public:
    KxByteStringClass();
    KxByteStringClass(const KxByteStringClass& other);
    explicit KxByteStringClass(KxByteStringPrivate* shared);

    KxByteStringPrivate* privatePart() const { return d.get(); }
    // The stack byte string held in the private part, without copy.
    ZibKx_ByteString* byteString() const { return &d->value(); }

    bool copyTo(ZibKx_ByteString* target) const { return d->copyTo(target); }
    void takeFrom(ZibKx_ByteString* source) { d->takeFrom(source); }
    bool operator!=(const KxByteStringClass& other) const;

    bool read(QDataStream& stream, int passOn) override { return d->read(stream, passOn); }
    bool write(QDataStream& stream) const override { return d->write(stream); }

    qint32 length() const;
    void setLength(qint32 length) { d->resize(length); }

    static QScriptValue scriptConstructor(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue fromStringData(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue fromHexData(QScriptContext* context, QScriptEngine* engine);

public slots:
    QString toString() const { return d->toString(); }
    QString utf8ToString() const { return d->utf8ToString(); }
    quint32 toUInt32() const { return d->toUInt32(); }
    KxByteStringClass* clone() const { return new KxByteStringClass(*this); }
    bool equals(const KxByteStringClass* pOther) const;
    bool isEmpty() const { return d->value().Length < 0; }
    KxByteStringClass* getRange(uint startIndex, uint endIndex) const;
    void append(const KxByteStringClass* pOther);
    void setUtf8FromString(const QString& sData) { d->setUtf8FromString(sData); }
    void setHexData(const QString& sData) { d->setHexData(sData); }
    void setUInt32(quint32 number) { d->setUInt32(number); }

private:
    KxRef<KxByteStringPrivate> d;
};

void registerKxByteStringClass(QScriptEngine* engine);
