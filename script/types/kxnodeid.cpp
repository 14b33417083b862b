/*
 * Holds a node id as a namespace index plus one identifier of four kinds, and wraps it for
 * scripts. The private part keeps a numeric value, a QString, or a Guid or byte-string private
 * part, and only the field of the current kind carries meaning; releaseIdentifier empties them all
 * before a new kind is set, read or taken. It converts to and from the stack structure, the
 * ns=…;i=… text form and a QDataStream, and compares and orders by namespace, kind and value. The
 * script class owns or shares one private part, parses text in fromString and reports kind
 * mismatches through a status code.
 */
#include "kxnodeid.h"

#include <QtCore/QRegExp>

#include <cstring>

KxNodeIdPrivate::KxNodeIdPrivate(const QString& text, quint16 namespaceIndex)
    : m_identifierType(ZibKx_IdentifierType_String), m_namespaceIndex(namespaceIndex), m_string(text)
{
}

// The Guid is copied, so later changes to the given part do not reach this node id; a null guid
// gives the null Guid.
KxNodeIdPrivate::KxNodeIdPrivate(const KxGuidPrivate* guid, quint16 namespaceIndex)
    : m_identifierType(ZibKx_IdentifierType_Guid), m_namespaceIndex(namespaceIndex),
      m_guid(guid ? new KxGuidPrivate(*guid) : new KxGuidPrivate)
{
}

// A new byte-string part is built from the given one; a null bytes gives a default part.
KxNodeIdPrivate::KxNodeIdPrivate(const KxByteStringPrivate* bytes, quint16 namespaceIndex)
    : m_identifierType(ZibKx_IdentifierType_Opaque), m_namespaceIndex(namespaceIndex),
      m_opaque(bytes ? new KxByteStringPrivate(*bytes) : new KxByteStringPrivate)
{
}

KxNodeIdPrivate::KxNodeIdPrivate(quint32 numeric, quint16 namespaceIndex)
    : m_namespaceIndex(namespaceIndex), m_numeric(numeric)
{
}

// New Guid and byte-string parts are made rather than shared, so the copy can be changed on its
// own.
KxNodeIdPrivate::KxNodeIdPrivate(const KxNodeIdPrivate& other)
    : KxPrivateBase(other), m_identifierType(other.m_identifierType), m_namespaceIndex(other.m_namespaceIndex),
      m_numeric(other.m_numeric), m_string(other.m_string)
{
    if (other.m_guid)
        m_guid.reset(new KxGuidPrivate(*other.m_guid));
    if (other.m_opaque)
        m_opaque.reset(new KxByteStringPrivate(*other.m_opaque));
}

KxNodeIdPrivate::KxNodeIdPrivate(const ZibKx_NodeId* value)
{
    assign(value);
}

// Empties every identifier field; assign sets only the field of the new kind, so without this a
// previous string or part would stay behind.
void KxNodeIdPrivate::releaseIdentifier()
{
    m_numeric = 0;
    m_string = QString();
    m_guid.reset();
    m_opaque.reset();
}

// A null value changes nothing; an unknown kind is stored with no identifier field set; a null
// Guid pointer in the structure yields the null Guid, as KxGuidPrivate zeroes first.
void KxNodeIdPrivate::assign(const ZibKx_NodeId* value)
{
    if (!value)
        return;
    m_identifierType = value->IdentifierType;
    m_namespaceIndex = value->NamespaceIndex;
    switch (value->IdentifierType) {
    case ZibKx_IdentifierType_Numeric: m_numeric = value->Identifier.Numeric; break;
    case ZibKx_IdentifierType_String: m_string = KxWrapper_stringFromStack(&value->Identifier.String); break;
    case ZibKx_IdentifierType_Guid: m_guid.reset(new KxGuidPrivate(value->Identifier.Guid)); break;
    case ZibKx_IdentifierType_Opaque: m_opaque.reset(new KxByteStringPrivate(&value->Identifier.ByteString)); break;
    default: break;
    }
}

QString KxNodeIdPrivate::toString() const
{
    QString text;
    // The prefix appears only for a non-zero index: namespace 2 with numeric 5 gives ns=2;i=5,
    // namespace 0 gives i=5.
    if (m_namespaceIndex != 0)
        text = QStringLiteral("ns=%1;").arg(m_namespaceIndex);
    switch (m_identifierType) {
    case ZibKx_IdentifierType_Numeric: text += QStringLiteral("i=%1").arg(m_numeric); break;
    case ZibKx_IdentifierType_String: text += QLatin1String("s=") + m_string; break;
    case ZibKx_IdentifierType_Guid:
        text += QLatin1String("g=") + (m_guid ? m_guid->toString() : KxGuidPrivate().toString());
        // The braces of the Guid text are dropped, leaving g= and the bare 8-4-4-4-12 groups.
        text.remove(QLatin1Char('{'));
        text.remove(QLatin1Char('}'));
        break;
    case ZibKx_IdentifierType_Opaque:
        text += QLatin1String("b=") + (m_opaque ? m_opaque->toString() : KxByteStringPrivate().toString());
        break;
    default: text += QLatin1String("invalid identifier type"); break;
    }
    return text;
}

bool KxNodeIdPrivate::copyTo(ZibKx_NodeId* target) const
{
    if (!target)
        return false;
    // Cleared first, so a change of kind leaves no earlier identifier data in the target.
    ZibKx_NodeId_Clear(target);
    bool ok = true;
    target->IdentifierType = m_identifierType;
    target->NamespaceIndex = m_namespaceIndex;
    switch (m_identifierType) {
    case ZibKx_IdentifierType_Numeric: target->Identifier.Numeric = m_numeric; break;
    case ZibKx_IdentifierType_String:
        ZibKx_String_Initialize(&target->Identifier.String);
        // The copy goes through UTF-8; a failure makes ok false and the target is cleared below.
        ok = !ZibKx_IsBad(ZibKx_String_CopyFromCString(&target->Identifier.String, m_string.toUtf8().constData()));
        break;
    case ZibKx_IdentifierType_Guid: {
        // The structure holds the Guid by pointer, so a zeroed Guid is allocated and filled;
        // without a stored part it stays zero.
        auto* guid = static_cast<ZibKx_Guid*>(ZibKx_Memory_Alloc(sizeof(ZibKx_Guid)));
        if (guid) {
            std::memset(guid, 0, sizeof(*guid));
            if (m_guid)
                m_guid->copyTo(guid);
        }
        target->Identifier.Guid = guid;
        ok = guid != nullptr;
        break;
    }
    case ZibKx_IdentifierType_Opaque:
        // Without a stored part a default byte string is set and ok stays true.
        if (m_opaque)
            ok = m_opaque->copyTo(&target->Identifier.ByteString);
        else
            ZibKx_ByteString_Initialize(&target->Identifier.ByteString);
        break;
    default: break;
    }
    // A failed allocation leaves nothing half-filled behind.
    if (!ok)
        ZibKx_NodeId_Clear(target);
    return ok;
}

void KxNodeIdPrivate::takeFrom(ZibKx_NodeId* source)
{
    if (!source)
        return;
    releaseIdentifier();
    assign(source);
    // The source is cleared after its contents were taken, so the caller's structure holds nothing
    // afterwards.
    ZibKx_NodeId_Clear(source);
}

bool KxNodeIdPrivate::write(QDataStream& stream) const
{
    // Stored form: kind and namespace as quint16 each, then the value of that kind; read follows
    // the same order.
    stream << quint16(m_identifierType) << quint16(m_namespaceIndex);
    bool ok = true;
    switch (m_identifierType) {
    case ZibKx_IdentifierType_Numeric: stream << quint32(m_numeric); break;
    case ZibKx_IdentifierType_String: stream << m_string; break;
    // A missing part writes the null Guid or a default byte string, so the shape stays what read
    // expects.
    case ZibKx_IdentifierType_Guid: ok = m_guid ? m_guid->write(stream) : KxGuidPrivate().write(stream); break;
    case ZibKx_IdentifierType_Opaque:
        ok = m_opaque ? m_opaque->write(stream) : KxByteStringPrivate().write(stream);
        break;
    default:
        // No stored form: the stream is marked, as the kinds are out already.
        stream.setStatus(QDataStream::WriteFailed);
        return false;
    }
    return ok && kxStreamOk(stream);
}

bool KxNodeIdPrivate::read(QDataStream& stream, int passOn)
{
    // Emptied first so that a read of a different kind leaves no stale identifier behind.
    releaseIdentifier();
    quint16 kind = 0, ns = 0;
    stream >> kind >> ns;
    // The kind is kept even when unknown; the read then returns false without consuming anything
    // more.
    m_identifierType = kind;
    m_namespaceIndex = ns;
    switch (kind) {
    case ZibKx_IdentifierType_Numeric: {
        quint32 n = 0;
        stream >> n;
        m_numeric = n;
        return kxStreamOk(stream);
    }
    case ZibKx_IdentifierType_String: stream >> m_string; return kxStreamOk(stream);
    case ZibKx_IdentifierType_Guid: m_guid.reset(new KxGuidPrivate); return m_guid->read(stream, passOn);
    case ZibKx_IdentifierType_Opaque: m_opaque.reset(new KxByteStringPrivate); return m_opaque->read(stream, passOn);
    default: return false;
    }
}

bool KxNodeIdPrivate::operator==(const KxNodeIdPrivate& other) const
{
    if (m_identifierType != other.m_identifierType || m_namespaceIndex != other.m_namespaceIndex)
        return false;
    switch (m_identifierType) {
    case ZibKx_IdentifierType_Numeric: return m_numeric == other.m_numeric;
    case ZibKx_IdentifierType_String: return m_string == other.m_string;
    // A Guid or opaque identifier without a stored part equals nothing, itself included.
    case ZibKx_IdentifierType_Guid: return m_guid && other.m_guid && *m_guid == *other.m_guid;
    case ZibKx_IdentifierType_Opaque: return m_opaque && other.m_opaque && *m_opaque == *other.m_opaque;
    default: return false;
    }
}

namespace {
// Orders by length first, a missing part counting as length -1 below an empty one, then by
// unsigned bytes: 2 bytes ff ff sort before 3 bytes 00 00 00. Two missing or two empty strings are
// not less either way.
bool byteStringLess(const KxByteStringPrivate* a, const KxByteStringPrivate* b)
{
    const qint32 la = a ? a->value().Length : -1;
    const qint32 lb = b ? b->value().Length : -1;
    if (la != lb)
        return la < lb;
    if (la <= 0)
        return false;
    return std::memcmp(a->value().Data, b->value().Data, static_cast<size_t>(la)) < 0;
}
} // namespace

bool KxNodeIdPrivate::operator<(const KxNodeIdPrivate& other) const
{
    // Namespace, then kind number, then value: ns=1;s=a sorts before ns=2;i=0.
    if (m_namespaceIndex != other.m_namespaceIndex)
        return m_namespaceIndex < other.m_namespaceIndex;
    if (m_identifierType != other.m_identifierType)
        return m_identifierType < other.m_identifierType;
    switch (m_identifierType) {
    case ZibKx_IdentifierType_Numeric: return m_numeric < other.m_numeric;
    case ZibKx_IdentifierType_String: return m_string < other.m_string;
    case ZibKx_IdentifierType_Guid: {
        // A missing Guid part sorts as the null Guid.
        const KxGuidPrivate nullGuid;
        return (m_guid ? *m_guid : nullGuid) < (other.m_guid ? *other.m_guid : nullGuid);
    }
    case ZibKx_IdentifierType_Opaque: return byteStringLess(m_opaque.get(), other.m_opaque.get());
    default: return false;
    }
}

void KxNodeIdPrivate::setNumeric(quint32 numeric)
{
    releaseIdentifier();
    m_identifierType = ZibKx_IdentifierType_Numeric;
    m_numeric = numeric;
}

void KxNodeIdPrivate::setString(const QString& text)
{
    releaseIdentifier();
    m_identifierType = ZibKx_IdentifierType_String;
    m_string = text;
}

void KxNodeIdPrivate::setGuid(KxGuidPrivate* guid)
{
    // The reference is taken before releaseIdentifier so that passing the part already stored does
    // not drop it; the node id then holds the given part, not a copy.
    KxRef<KxGuidPrivate> keep(guid);
    releaseIdentifier();
    m_identifierType = ZibKx_IdentifierType_Guid;
    m_guid = keep;
}

void KxNodeIdPrivate::setOpaque(KxByteStringPrivate* bytes)
{
    // Same order as setGuid; the given part is held, not copied.
    KxRef<KxByteStringPrivate> keep(bytes);
    releaseIdentifier();
    m_identifierType = ZibKx_IdentifierType_Opaque;
    m_opaque = keep;
}

// ---- class ------------------------------------------------------------------

KxNodeIdClass::KxNodeIdClass() : d(new KxNodeIdPrivate) {}
KxNodeIdClass::KxNodeIdClass(const QString& text, quint16 namespaceIndex) : d(new KxNodeIdPrivate(text, namespaceIndex))
{
}
KxNodeIdClass::KxNodeIdClass(const KxGuidClass* guid, quint16 namespaceIndex)
    : d(new KxNodeIdPrivate(guid ? guid->privatePart() : nullptr, namespaceIndex))
{
}
KxNodeIdClass::KxNodeIdClass(const KxByteStringClass* bytes, quint16 namespaceIndex)
    : d(new KxNodeIdPrivate(bytes ? bytes->privatePart() : nullptr, namespaceIndex))
{
}
KxNodeIdClass::KxNodeIdClass(quint32 numeric, quint16 namespaceIndex) : d(new KxNodeIdPrivate(numeric, namespaceIndex))
{
}
KxNodeIdClass::KxNodeIdClass(const KxNodeIdClass& other)
    : QObject(), QzibSerializeKxObject(), d(new KxNodeIdPrivate(*other.d))
{
}
KxNodeIdClass::KxNodeIdClass(KxNodeIdPrivate* shared) : d(shared ? shared : new KxNodeIdPrivate) {}

KxNodeIdClass& KxNodeIdClass::operator=(const KxNodeIdClass& other)
{
    // The part is replaced by a copy, so the two wrappers do not share after assignment;
    // self-assignment keeps the part.
    if (this != &other)
        d.reset(new KxNodeIdPrivate(*other.d));
    return *this;
}

KxNodeIdClass* KxNodeIdClass::fromString(const QString& text)
{
    QRegExp rx; // case-sensitive unless the text has a namespace prefix
    quint16 namespaceIndex = 0;
    QString rest = text;
    // The ns= prefix is matched without case and the pattern then too; the i=, s=, g= and b=
    // prefixes always need lower case.
    if (text.startsWith(QLatin1String("ns="), Qt::CaseInsensitive)) {
        rx.setPattern(QStringLiteral("ns=(\\d+);(.*)"));
        rx.setCaseSensitivity(Qt::CaseInsensitive);
        if (rx.indexIn(text) < 0)
            return nullptr;
        // Only the low 16 bits of the index are kept: ns=70000 gives 4464.
        namespaceIndex = static_cast<quint16>(rx.cap(1).toInt() & 0xFFFF);
        rest = rx.cap(2);
    }
    // The text after the two-character kind prefix, e.g. 42 for i=42.
    const QString value = rest.mid(2);
    if (rest.startsWith(QLatin1String("i="))) {
        bool ok = false;
        // Base-10 unsigned parse; i=-1 or i=x fails and gives null.
        const uint numeric = value.toUInt(&ok, 10);
        return ok ? new KxNodeIdClass(numeric, namespaceIndex) : nullptr;
    }
    if (rest.startsWith(QLatin1String("s=")))
        return new KxNodeIdClass(value, namespaceIndex);
    if (rest.startsWith(QLatin1String("g="))) {
        // The first Guid-shaped run anywhere in the value is used; the pattern accepts only
        // lower-case hex unless the ns= branch made rx case-insensitive, which setPattern does not
        // undo.
        rx.setPattern(
            QStringLiteral("((?:[a-f]|\\d){8}-(?:[a-f]|\\d){4}-(?:[a-f]|\\d){4}-(?:[a-f]|\\d){4}-(?:[a-f]|\\d){12})"));
        if (rx.indexIn(value) < 0)
            return nullptr;
        // Braces are added because the text constructor parses the braced form.
        const KxGuidPrivate guid(QStringLiteral("{%1}").arg(rx.cap(1)));
        auto* result = new KxNodeIdClass;
        result->d.reset(new KxNodeIdPrivate(&guid, namespaceIndex));
        return result;
    }
    if (rest.startsWith(QLatin1String("b="))) {
        KxByteStringPrivate bytes;
        // The opaque bytes are built by setUtf8FromString from the text after b=.
        bytes.setUtf8FromString(value);
        auto* result = new KxNodeIdClass;
        result->d.reset(new KxNodeIdPrivate(&bytes, namespaceIndex));
        return result;
    }
    // Any other prefix gives null, like the failed parses above.
    return nullptr;
}

bool KxNodeIdClass::operator!=(const KxNodeIdClass& other) const
{
    return d.get() != other.d.get() && *d != *other.d;
}

bool KxNodeIdClass::equals(const KxNodeIdClass* pOther) const
{
    return pOther && (d.get() == pOther->d.get() || *d == *pOther->d);
}

bool KxNodeIdClass::report(KxStatusCodeClass* ok, quint16 kind) const
{
    const bool match = d->identifierType() == kind;
    if (ok)
        ok->setCode(match ? 0u : 0x80000000u);
    return match;
}

uint KxNodeIdClass::getIdentifierNumeric(KxStatusCodeClass* ok) const
{
    return report(ok, ZibKx_IdentifierType_Numeric) ? d->numeric() : 0u;
}

QString KxNodeIdClass::getIdentifierString(KxStatusCodeClass* ok) const
{
    return report(ok, ZibKx_IdentifierType_String) ? d->string() : QString();
}

KxGuidClass* KxNodeIdClass::getIdentifierGuid(KxStatusCodeClass* ok) const
{
    // The returned wrapper shares the stored Guid part, so changes made through it show in this
    // node id; null on a kind mismatch or missing part.
    if (!report(ok, ZibKx_IdentifierType_Guid) || !d->guid())
        return nullptr;
    return new KxGuidClass(d->guid());
}

KxByteStringClass* KxNodeIdClass::getIdentifierOpaque(KxStatusCodeClass* ok) const
{
    if (!report(ok, ZibKx_IdentifierType_Opaque) || !d->opaque())
        return nullptr;
    return new KxByteStringClass(d->opaque());
}

void KxNodeIdClass::setIdentifierGuid(const KxGuidClass* pGuid)
{
    // A null argument leaves the node id unchanged; otherwise it shares the wrapper's part, as
    // setGuid holds it without copying.
    if (pGuid)
        d->setGuid(pGuid->privatePart());
}

void KxNodeIdClass::setIdentifierOpaque(const KxByteStringClass* pByteString)
{
    if (pByteString)
        d->setOpaque(pByteString->privatePart());
}

QScriptValue KxNodeIdClass::scriptConstructor(QScriptContext* context, QScriptEngine* engine)
{
    const int count = context->argumentCount();
    if (count == 0)
        return KxWrapper_newScriptObject(engine, new KxNodeIdClass);
    // The second argument, when present, is the namespace index; 0 otherwise.
    const quint16 ns = count >= 2 ? context->argument(1).toUInt16() : 0;
    const QScriptValue first = context->argument(0);
    KxNodeIdClass* result = nullptr;
    // Checked in this order: number, string, node id (copied, the namespace argument ignored),
    // Guid, byte string; anything else gives the default node id. new KxNodeId(5, 2) gives
    // ns=2;i=5.
    if (first.isNumber())
        result = new KxNodeIdClass(first.toUInt32(), ns);
    else if (first.isString())
        result = new KxNodeIdClass(first.toString(), ns);
    else if (KxNodeIdClass* other = KxWrapper_argument<KxNodeIdClass>(context, 0))
        result = new KxNodeIdClass(*other);
    else if (KxGuidClass* guid = KxWrapper_argument<KxGuidClass>(context, 0))
        result = new KxNodeIdClass(guid, ns);
    else if (KxByteStringClass* bytes = KxWrapper_argument<KxByteStringClass>(context, 0))
        result = new KxNodeIdClass(bytes, ns);
    else
        result = new KxNodeIdClass;
    return KxWrapper_newScriptObject(engine, result);
}

QScriptValue KxNodeIdClass::scriptFromString(QScriptContext* context, QScriptEngine* engine)
{
    return KxWrapper_scriptFromString<KxNodeIdClass>(context, engine);
}

void registerKxNodeIdClass(QScriptEngine* engine)
{
    KxWrapper_registerClass<KxNodeIdClass>(engine, "KxNodeId", KxNodeIdClass::scriptConstructor,
                                           {{"fromString", KxNodeIdClass::scriptFromString}});
}
