/*
 * Holds one XML element as a block of stack memory inside a private part, with length -1 as null,
 * 0 as empty and a positive length as that many bytes. The private part copies bytes in from a
 * stack value, out to a stack value and through data streams, prints them and compares them. The
 * wrapper class points at a private part, forwards those calls to it, adds equality by identity or
 * by value, and registers itself with a script engine under the global KxXmlElement.
 */
#include "kxxmlelement.h"

#include <cstring>

namespace {
// Most bytes toString shows; for example, a 600-byte value with no zero byte prints its first 512
// bytes followed by "...".
const int kTextBytes = 512;
}

KxXmlElementPrivate::KxXmlElementPrivate()
{
    ZibKx_ByteString_Initialize(&m_value);
}

KxXmlElementPrivate::KxXmlElementPrivate(const ZibKx_XmlElement* value)
{
    ZibKx_ByteString_Initialize(&m_value);
    assign(value);
}

KxXmlElementPrivate::KxXmlElementPrivate(const KxXmlElementPrivate& other) : KxPrivateBase(other)
{
    ZibKx_ByteString_Initialize(&m_value);
    assign(&other.m_value);
}

KxXmlElementPrivate::~KxXmlElementPrivate()
{
    ZibKx_ByteString_Clear(&m_value);
}

void KxXmlElementPrivate::assign(const ZibKx_XmlElement* value)
{
    // A length below -1 means nothing; it is taken as null.
    if (!value || value->Length < 0)
        return;
    // A positive length with no data pointer is not copied, so the element stays as initialized.
    if (value->Length > 0 && !value->Data)
        return;
    m_value.Data = static_cast<ZibKx_Byte*>(ZibKx_Memory_Alloc(static_cast<ZibKx_UInt32>(value->Length)));
    // When the allocation fails the length is not set, so the element keeps the state that
    // initialization gave it.
    if (!m_value.Data)
        return;
    if (value->Length > 0)
        std::memcpy(m_value.Data, value->Data, static_cast<size_t>(value->Length));
    m_value.Length = value->Length;
}

QString KxXmlElementPrivate::toString() const
{
    if (m_value.Length <= 0 || !m_value.Data)
        return QString();
    const int shown = qMin<int>(m_value.Length, kTextBytes);
    const char* bytes = reinterpret_cast<const char*>(m_value.Data);
    // The first zero byte within the shown part ends the text, yet a value longer than 512 bytes
    // still gets "..." appended.
    const void* zero = std::memchr(bytes, 0, static_cast<size_t>(shown));
    QString text = QString::fromLatin1(bytes, zero ? static_cast<int>(static_cast<const char*>(zero) - bytes) : shown);
    if (m_value.Length > kTextBytes)
        text += QLatin1String("...");
    return text;
}

bool KxXmlElementPrivate::copyTo(ZibKx_XmlElement* target) const
{
    if (!target)
        return false;
    // Clearing first releases any block the target already held, so a reused target does not keep
    // its old bytes.
    ZibKx_ByteString_Clear(target);
    target->Length = m_value.Length;
    if (m_value.Length == -1)
        return true;
    target->Data = static_cast<ZibKx_Byte*>(ZibKx_Memory_Alloc(static_cast<ZibKx_UInt32>(qMax(m_value.Length, 0))));
    // On a failed allocation the target is left null (-1) and false tells the caller that nothing
    // was copied.
    if (!target->Data) {
        target->Length = -1;
        return false;
    }
    if (m_value.Length > 0)
        std::memcpy(target->Data, m_value.Data, static_cast<size_t>(m_value.Length));
    return true;
}

bool KxXmlElementPrivate::write(QDataStream& stream) const
{
    // QDataStream writes a null QByteArray differently from an empty one, so a zero-length block
    // and no block at all are written apart; fromRawData streams the bytes without copying them
    // first.
    if (m_value.Length > 0)
        stream << QByteArray::fromRawData(reinterpret_cast<const char*>(m_value.Data), m_value.Length);
    else if (m_value.Length == 0 && m_value.Data)
        stream << QByteArray("");
    else
        stream << QByteArray();
    return kxStreamOk(stream);
}

bool KxXmlElementPrivate::read(QDataStream& stream, int)
{
    QByteArray bytes;
    stream >> bytes;
    // The old bytes are released before the stream status is checked, so a failed read leaves
    // length 0 with no block.
    ZibKx_ByteString_Clear(&m_value);
    m_value.Length = 0;
    if (!kxStreamOk(stream))
        return false;
    if (!bytes.isEmpty()) {
        m_value.Data = static_cast<ZibKx_Byte*>(ZibKx_Memory_Alloc(static_cast<ZibKx_UInt32>(bytes.size())));
        if (!m_value.Data)
            return false;
        std::memcpy(m_value.Data, bytes.constData(), static_cast<size_t>(bytes.size()));
        m_value.Length = bytes.size();
    }
    return true;
}

bool KxXmlElementPrivate::operator==(const KxXmlElementPrivate& other) const
{
    if (m_value.Length != other.m_value.Length)
        return false;
    if (m_value.Length < 0)
        return true;
    // Two empty values are equal only when both have a block or neither has one.
    if (m_value.Length == 0)
        return (m_value.Data == nullptr) == (other.m_value.Data == nullptr);
    return std::memcmp(m_value.Data, other.m_value.Data, static_cast<size_t>(m_value.Length)) == 0;
}

// ---- class ------------------------------------------------------------------

KxXmlElementClass::KxXmlElementClass() : d(new KxXmlElementPrivate) {}
// The copy gets its own private part with its own bytes, so clone never shares a value with its
// source.
KxXmlElementClass::KxXmlElementClass(const KxXmlElementClass& other)
    : QObject(), QzibSerializeKxObject(), d(new KxXmlElementPrivate(*other.d))
{
}
// The given private part is taken as it is, not copied; a null pointer gives a fresh private part
// holding the null value.
KxXmlElementClass::KxXmlElementClass(KxXmlElementPrivate* shared) : d(shared ? shared : new KxXmlElementPrivate) {}

bool KxXmlElementClass::operator!=(const KxXmlElementClass& other) const
{
    // Two wrappers over the same private part are never unequal; only distinct private parts have
    // their bytes compared.
    return d.get() != other.d.get() && *d != *other.d;
}

bool KxXmlElementClass::equals(const KxXmlElementClass* pOther) const
{
    // A null argument is never equal; the same private part is equal without comparing bytes.
    return pOther && (d.get() == pOther->d.get() || *d == *pOther->d);
}

QScriptValue KxXmlElementClass::scriptConstructor(QScriptContext* context, QScriptEngine* engine)
{
    return KxWrapper_scriptCopyOrDefault<KxXmlElementClass>(context, engine);
}

void registerKxXmlElementClass(QScriptEngine* engine)
{
    // Registered without static functions, so scripts only construct, copy and call the slots.
    KxWrapper_registerClass<KxXmlElementClass>(engine, "KxXmlElement", KxXmlElementClass::scriptConstructor);
}
