/*
 * Pairs a node id with a namespace URI and a server index, and converts the three to and from the
 * stack's ZibKx_ExpandedNodeId, a QDataStream and text. The node id lives in its own
 * KxNodeIdPrivate, which every constructor creates, so m_nodeId is never null and the setter only
 * swaps in another part. KxExpandedNodeIdClass is the script wrapper, and its fromString parses
 * only the node-id part. Scripts see the type as KxExpandedNodeId.
 */
#include "kxexpandednodeid.h"

#include <memory>

// Each constructor passes its identifier and namespace index straight to the node id, with the URI
// empty and the server index 0.
KxExpandedNodeIdPrivate::KxExpandedNodeIdPrivate() : m_nodeId(new KxNodeIdPrivate) {}
KxExpandedNodeIdPrivate::KxExpandedNodeIdPrivate(const QString& text, quint16 ns)
    : m_nodeId(new KxNodeIdPrivate(text, ns))
{
}
KxExpandedNodeIdPrivate::KxExpandedNodeIdPrivate(const KxGuidPrivate* guid, quint16 ns)
    : m_nodeId(new KxNodeIdPrivate(guid, ns))
{
}
KxExpandedNodeIdPrivate::KxExpandedNodeIdPrivate(const KxByteStringPrivate* bytes, quint16 ns)
    : m_nodeId(new KxNodeIdPrivate(bytes, ns))
{
}
KxExpandedNodeIdPrivate::KxExpandedNodeIdPrivate(quint32 numeric, quint16 ns)
    : m_nodeId(new KxNodeIdPrivate(numeric, ns))
{
}
// Copies the node id too, so the copy shares no part with other.
KxExpandedNodeIdPrivate::KxExpandedNodeIdPrivate(const KxExpandedNodeIdPrivate& other)
    : KxPrivateBase(other), namespaceUri(other.namespaceUri), serverIndex(other.serverIndex),
      m_nodeId(new KxNodeIdPrivate(*other.m_nodeId))
{
}
KxExpandedNodeIdPrivate::KxExpandedNodeIdPrivate(const ZibKx_ExpandedNodeId* value)
    : m_nodeId(new KxNodeIdPrivate(value ? &value->NodeId : nullptr))
{
    if (value) {
        namespaceUri = KxWrapper_stringFromStack(&value->NamespaceUri);
        serverIndex = value->ServerIndex;
    }
}

QString KxExpandedNodeIdPrivate::toString() const
{
    // One substitution: a '%' in the node id's text or the URI ("%2F") stays text.
    return QStringLiteral("NodeId: %1, NamespaceUri: %2, ServerIndex: %3")
        .arg(m_nodeId->toString(), namespaceUri, QString::number(serverIndex));
}

bool KxExpandedNodeIdPrivate::copyTo(ZibKx_ExpandedNodeId* target) const
{
    if (!target)
        return false;
    // Starts from a cleared target, so a failure can clear it again without leaving old parts.
    ZibKx_ExpandedNodeId_Clear(target);
    // Also when empty: the stack value gets an empty, not a null, URI.
    if (ZibKx_IsBad(ZibKx_String_CopyFromCString(&target->NamespaceUri, namespaceUri.toUtf8().constData())) ||
        !m_nodeId->copyTo(&target->NodeId)) {
        // If either step fails, the target is cleared of whatever the other step already filled.
        ZibKx_ExpandedNodeId_Clear(target);
        return false;
    }
    // Set only after both copies have succeeded.
    target->ServerIndex = serverIndex;
    return true;
}

void KxExpandedNodeIdPrivate::takeFrom(ZibKx_ExpandedNodeId* source)
{
    if (!source)
        return;
    // The node id is moved first, and then the URI and index are read before the source struct is
    // cleared.
    m_nodeId->takeFrom(&source->NodeId);
    namespaceUri = KxWrapper_stringFromStack(&source->NamespaceUri);
    serverIndex = source->ServerIndex;
    ZibKx_ExpandedNodeId_Clear(source);
}

bool KxExpandedNodeIdPrivate::write(QDataStream& stream) const
{
    // The order is node id, URI and then server index; read() follows the same order.
    const bool ok = m_nodeId->write(stream);
    stream << namespaceUri << quint32(serverIndex);
    return ok && kxStreamOk(stream);
}

bool KxExpandedNodeIdPrivate::read(QDataStream& stream, int passOn)
{
    // The result of the node id read is not checked, and the final stream state decides.
    m_nodeId->read(stream, passOn);
    quint32 index = 0;
    stream >> namespaceUri >> index;
    // Read through a quint32 to match the width that was written.
    serverIndex = index;
    return kxStreamOk(stream);
}

bool KxExpandedNodeIdPrivate::operator==(const KxExpandedNodeIdPrivate& other) const
{
    // A shared node id part counts as equal without a comparison.
    const bool sameNodeId = m_nodeId.get() == other.m_nodeId.get() || *m_nodeId == *other.m_nodeId;
    return sameNodeId && namespaceUri == other.namespaceUri && serverIndex == other.serverIndex;
}

// ---- class ------------------------------------------------------------------

KxExpandedNodeIdClass::KxExpandedNodeIdClass() : d(new KxExpandedNodeIdPrivate) {}
KxExpandedNodeIdClass::KxExpandedNodeIdClass(const KxExpandedNodeIdClass& other)
    : QObject(), QzibSerializeKxObject(), d(new KxExpandedNodeIdPrivate(*other.d))
{
}
KxExpandedNodeIdClass::KxExpandedNodeIdClass(KxExpandedNodeIdPrivate* shared)
    : d(shared ? shared : new KxExpandedNodeIdPrivate)
{
}

KxExpandedNodeIdClass* KxExpandedNodeIdClass::fromString(const QString& text)
{
    // The parsed wrapper is deleted on return, whatever path is taken.
    std::unique_ptr<KxNodeIdClass> parsed(KxNodeIdClass::fromString(text));
    if (!parsed)
        return nullptr;
    auto* result = new KxExpandedNodeIdClass;
    // Copies the parsed node id so the result owns a separate part; the URI stays empty and the
    // server index 0.
    result->d->setNodeId(new KxNodeIdPrivate(*parsed->privatePart()));
    return result;
}

bool KxExpandedNodeIdClass::operator!=(const KxExpandedNodeIdClass& other) const
{
    return d.get() != other.d.get() && *d != *other.d;
}

bool KxExpandedNodeIdClass::equals(const KxExpandedNodeIdClass* pOther) const
{
    return pOther && (d.get() == pOther->d.get() || *d == *pOther->d);
}

QScriptValue KxExpandedNodeIdClass::scriptConstructor(QScriptContext* context, QScriptEngine* engine)
{
    return KxWrapper_scriptParseCopyOrDefault<KxExpandedNodeIdClass>(context, engine);
}

QScriptValue KxExpandedNodeIdClass::scriptFromString(QScriptContext* context, QScriptEngine* engine)
{
    return KxWrapper_scriptFromString<KxExpandedNodeIdClass>(context, engine);
}

void registerKxExpandedNodeIdClass(QScriptEngine* engine)
{
    // Registers KxExpandedNodeId with fromString as its only static script function.
    KxWrapper_registerClass<KxExpandedNodeIdClass>(engine, "KxExpandedNodeId", KxExpandedNodeIdClass::scriptConstructor,
                                                   {{"fromString", KxExpandedNodeIdClass::scriptFromString}});
}
