// ExpandedNodeId: a node id that may also name its namespace by URI and the
// server that holds it.
#pragma once

#include "kxnodeid.h"
#include "kxserializekxobject.h"
#include "kxwrapper.h"

extern "C" {
#include "zibkx_builtintypes.h"
}

// Value part holding a node id part, a namespace URI and a server index; equality needs all three
// to match.
class KxExpandedNodeIdPrivate : public KxPrivateBase {
public:
    KxExpandedNodeIdPrivate();
    // Each constructor that takes an identifier builds a node id of that form in the given
    // namespace index.
    KxExpandedNodeIdPrivate(const QString& text, quint16 namespaceIndex);
    KxExpandedNodeIdPrivate(const KxGuidPrivate* guid, quint16 namespaceIndex);
    KxExpandedNodeIdPrivate(const KxByteStringPrivate* bytes, quint16 namespaceIndex);
    KxExpandedNodeIdPrivate(quint32 numeric, quint16 namespaceIndex);
    // Deep copy, node id included.
    KxExpandedNodeIdPrivate(const KxExpandedNodeIdPrivate& other);
    // A null value gives an empty URI and a server index of 0.
    explicit KxExpandedNodeIdPrivate(const ZibKx_ExpandedNodeId* value);

    // "NodeId: <node id text>, NamespaceUri: <uri>, ServerIndex: <n>"
    QString toString() const;
    // Returns false on a null target or a failed copy, and leaves the target cleared.
    bool copyTo(ZibKx_ExpandedNodeId* target) const;
    // Clears the source after moving its values in.
    void takeFrom(ZibKx_ExpandedNodeId* source);

    bool read(QDataStream& stream, int passOn) override;
    bool write(QDataStream& stream) const override;

    bool operator==(const KxExpandedNodeIdPrivate& other) const;
    bool operator!=(const KxExpandedNodeIdPrivate& other) const { return !(*this == other); }

    // Never null, and the part may be shared with other wrappers.
    KxNodeIdPrivate* nodeId() const { return m_nodeId.get(); }
    // Shares the given part, and a null part keeps the current one.
    void setNodeId(KxNodeIdPrivate* nodeId)
    {
        if (nodeId)
            m_nodeId.reset(nodeId);
    }
    // Copied to the stack even when it is empty.
    QString namespaceUri;
    quint32 serverIndex = 0;

private:
    KxRef<KxNodeIdPrivate> m_nodeId;
};

// Script-facing expanded node id over a private part d, which other wrappers may share.
class KxExpandedNodeIdClass : public QObject, public QzibSerializeKxObject {
    Q_OBJECT
    Q_INTERFACES(QzibSerializeKxObject)
    Q_PROPERTY(KxNodeIdClass* NodeId READ nodeId WRITE setNodeId)
    Q_PROPERTY(QString NamespaceUri READ namespaceUri WRITE setNamespaceUri)
    Q_PROPERTY(quint32 ServerIndex READ serverIndex WRITE setServerIndex)
public:
    KxExpandedNodeIdClass();
    KxExpandedNodeIdClass(const KxExpandedNodeIdClass& other);
    explicit KxExpandedNodeIdClass(KxExpandedNodeIdPrivate* shared);

    // The node-id forms only (no URI or server part); null when unparsable.
    static KxExpandedNodeIdClass* fromString(const QString& text);

    KxExpandedNodeIdPrivate* privatePart() const { return d.get(); }
    bool copyTo(ZibKx_ExpandedNodeId* target) const { return d->copyTo(target); }
    void takeFrom(ZibKx_ExpandedNodeId* source) { d->takeFrom(source); }
    bool operator!=(const KxExpandedNodeIdClass& other) const;

    bool read(QDataStream& stream, int passOn) override { return d->read(stream, passOn); }
    bool write(QDataStream& stream) const override { return d->write(stream); }

    // Gives a new wrapper over the same node id part, so edits made through it change this
    // expanded node id.
    KxNodeIdClass* nodeId() const { return new KxNodeIdClass(d->nodeId()); }
    void setNodeId(KxNodeIdClass* nodeId)
    {
        // Shares the wrapper's node id part, and a null wrapper is ignored.
        if (nodeId)
            d->setNodeId(nodeId->privatePart());
    }
    QString namespaceUri() const { return d->namespaceUri; }
    void setNamespaceUri(const QString& uri) { d->namespaceUri = uri; }
    quint32 serverIndex() const { return d->serverIndex; }
    void setServerIndex(quint32 index) { d->serverIndex = index; }

    static QScriptValue scriptConstructor(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue scriptFromString(QScriptContext* context, QScriptEngine* engine);

public slots:
    QString toString() const { return d->toString(); }
    // Independent copy, node id part included.
    KxExpandedNodeIdClass* clone() const { return new KxExpandedNodeIdClass(*this); }
    bool equals(const KxExpandedNodeIdClass* pOther) const;

private:
    KxRef<KxExpandedNodeIdPrivate> d;
};

void registerKxExpandedNodeIdClass(QScriptEngine* engine);
