// NodeId: an identifier of one of four kinds in a 16-bit namespace.
#pragma once

#include "kxbytestring.h"
#include "kxguid.h"
#include "kxserializekxobject.h"
#include "kxstatuscode.h"
#include "kxwrapper.h"
#include "kxenumerations.h"

extern "C" {
#include "zibkx_builtintypes.h"
}

// The shared private part of a node id. Its reference count comes from KxPrivateBase, so it starts
// at 0 and lives while some KxRef holds it. m_identifierType records which kind of identifier this
// is, next to one field for each kind.
class KxNodeIdPrivate : public KxPrivateBase {
public:
    // Numeric identifier 0 in namespace 0, taken from the member initialisers below.
    KxNodeIdPrivate() = default;
    KxNodeIdPrivate(const QString& text, quint16 namespaceIndex);
    KxNodeIdPrivate(const KxGuidPrivate* guid, quint16 namespaceIndex);
    KxNodeIdPrivate(const KxByteStringPrivate* bytes, quint16 namespaceIndex);
    KxNodeIdPrivate(quint32 numeric, quint16 namespaceIndex);
    KxNodeIdPrivate(const KxNodeIdPrivate& other);
    explicit KxNodeIdPrivate(const ZibKx_NodeId* value);

    // "ns=<n>;" (left out for namespace 0), then "i=", "s=", "g=" (Guid text
    // without braces) or "b=" (the byte string's text form).
    QString toString() const;
    bool copyTo(ZibKx_NodeId* target) const;
    void takeFrom(ZibKx_NodeId* source);

    bool read(QDataStream& stream, int passOn) override;
    bool write(QDataStream& stream) const override;

    bool operator==(const KxNodeIdPrivate& other) const;
    // Defined as the negation of operator==, so the two always agree.
    bool operator!=(const KxNodeIdPrivate& other) const { return !(*this == other); }
    bool operator<(const KxNodeIdPrivate& other) const;

    quint16 identifierType() const { return m_identifierType; }
    quint16 namespaceIndex() const { return m_namespaceIndex; }
    void setNamespaceIndex(quint16 index) { m_namespaceIndex = index; }
    quint32 numeric() const { return m_numeric; }
    const QString& string() const { return m_string; }
    // Returns the held part itself without adding a reference. The pointer is valid only while
    // this part holds it, and a change made through it reaches every holder of that part.
    KxGuidPrivate* guid() const { return m_guid.get(); }
    KxByteStringPrivate* opaque() const { return m_opaque.get(); }

    void setNumeric(quint32 numeric);
    void setString(const QString& text);
    // Shares the given part (one more reference).
    void setGuid(KxGuidPrivate* guid);
    void setOpaque(KxByteStringPrivate* bytes);

private:
    void releaseIdentifier();
    void assign(const ZibKx_NodeId* value);

    // Selects which of the fields below is the identifier; together with the defaults, a new part
    // is the numeric id 0.
    quint16 m_identifierType = ZibKx_IdentifierType_Numeric;
    quint16 m_namespaceIndex = 0;
    quint32 m_numeric = 0;
    QString m_string;
    // Counted references, so the Guid and byte-string parts can be shared with other holders
    // instead of copied.
    KxRef<KxGuidPrivate> m_guid;
    KxRef<KxByteStringPrivate> m_opaque;
};

// Script-visible wrapper. Every call forwards to the counted private part d, so wrappers holding
// the same part see each other's changes.
class KxNodeIdClass : public QObject, public QzibSerializeKxObject {
    Q_OBJECT
    Q_INTERFACES(QzibSerializeKxObject)
    Q_PROPERTY(KxIdentifierType::IdentifierType IdentifierType READ identifierType)
    Q_PROPERTY(quint16 NamespaceIndex READ namespaceIndex WRITE setNamespaceIndex)
public:
    KxNodeIdClass();
    KxNodeIdClass(const QString& text, quint16 namespaceIndex);
    KxNodeIdClass(const KxGuidClass* guid, quint16 namespaceIndex);
    KxNodeIdClass(const KxByteStringClass* bytes, quint16 namespaceIndex);
    KxNodeIdClass(quint32 numeric, quint16 namespaceIndex);
    KxNodeIdClass(const KxNodeIdClass& other);
    explicit KxNodeIdClass(KxNodeIdPrivate* shared);
    KxNodeIdClass& operator=(const KxNodeIdClass& other);

    // Parses the text form; null (owned by nobody) when the text is no node id.
    static KxNodeIdClass* fromString(const QString& text);

    // Raw pointer without an added reference; it stays valid while this wrapper or another holder
    // keeps the part.
    KxNodeIdPrivate* privatePart() const { return d.get(); }
    bool copyTo(ZibKx_NodeId* target) const { return d->copyTo(target); }
    void takeFrom(ZibKx_NodeId* source) { d->takeFrom(source); }
    bool operator!=(const KxNodeIdClass& other) const;
    // Orders by the private parts' values, not by their addresses.
    bool operator<(const KxNodeIdClass& other) const { return *d < *other.d; }

    bool read(QDataStream& stream, int passOn) override { return d->read(stream, passOn); }
    bool write(QDataStream& stream) const override { return d->write(stream); }

    KxIdentifierType::IdentifierType identifierType() const
    {
        // The stored 16-bit kind is cast unchanged to the script enumeration.
        return static_cast<KxIdentifierType::IdentifierType>(d->identifierType());
    }
    quint16 namespaceIndex() const { return d->namespaceIndex(); }
    void setNamespaceIndex(quint16 index) { d->setNamespaceIndex(index); }

    static QScriptValue scriptConstructor(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue scriptFromString(QScriptContext* context, QScriptEngine* engine);

public slots:
    QString toString() const { return d->toString(); }
    // A new wrapper made by the copy constructor, returned without an owner.
    KxNodeIdClass* clone() const { return new KxNodeIdClass(*this); }
    bool equals(const KxNodeIdClass* pOther) const;
    // Each overload without a status argument passes null as the status.
    uint getIdentifierNumeric() const { return getIdentifierNumeric(nullptr); }
    uint getIdentifierNumeric(KxStatusCodeClass* ok) const;
    QString getIdentifierString() const { return getIdentifierString(nullptr); }
    QString getIdentifierString(KxStatusCodeClass* ok) const;
    KxGuidClass* getIdentifierGuid() const { return getIdentifierGuid(nullptr); }
    KxGuidClass* getIdentifierGuid(KxStatusCodeClass* ok) const;
    KxByteStringClass* getIdentifierOpaque() const { return getIdentifierOpaque(nullptr); }
    KxByteStringClass* getIdentifierOpaque(KxStatusCodeClass* ok) const;
    // Changes the shared private part in place, so every wrapper holding it sees the new
    // identifier.
    void setIdentifierNumeric(quint32 numeric) { d->setNumeric(numeric); }
    void setIdentifierString(const QString& string) { d->setString(string); }
    void setIdentifierGuid(const KxGuidClass* pGuid);
    void setIdentifierOpaque(const KxByteStringClass* pByteString);

private:
    bool report(KxStatusCodeClass* ok, quint16 kind) const;
    KxRef<KxNodeIdPrivate> d;
};

void registerKxNodeIdClass(QScriptEngine* engine);
