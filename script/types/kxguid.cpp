/*
 * Keeps a Guid as the stack's structure inside a private part, with a script class over it that
 * either owns a copy or shares a given part. The private part converts to and from the stack
 * structure, text and a QDataStream, and orders Guids by their stored bytes; the class forwards to
 * it and is registered as KxGuid with a static fromString.
 */
#include "kxguid.h"

#include <QtCore/QUuid>

#include <cstring>

namespace {
void setNull(ZibKx_Guid* guid)
{
    std::memset(guid, 0, sizeof(*guid));
}

// Lays the 16 bytes out as the stack stores them: Data1 least significant byte first, so
// 0x01020304 becomes 04 03 02 01, then Data2 and Data3 the same way, then Data4 unchanged.
void storageBytes(const ZibKx_Guid& g, unsigned char out[16])
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>((g.Data1 >> (8 * i)) & 0xFF);
    out[4] = static_cast<unsigned char>(g.Data2 & 0xFF);
    out[5] = static_cast<unsigned char>(g.Data2 >> 8);
    out[6] = static_cast<unsigned char>(g.Data3 & 0xFF);
    out[7] = static_cast<unsigned char>(g.Data3 >> 8);
    std::memcpy(out + 8, g.Data4, 8);
}
} // namespace

KxGuidPrivate::KxGuidPrivate()
{
    setNull(&m_value);
}

KxGuidPrivate::KxGuidPrivate(const ZibKx_Guid* value)
{
    // Zeroed first so that a null value leaves the null Guid.
    setNull(&m_value);
    if (value)
        ZibKx_Guid_Copy(&m_value, value);
}

KxGuidPrivate::KxGuidPrivate(const QString& text)
{
    setNull(&m_value);
    ZibKx_Guid_FromString(text.toUtf8().constData(), &m_value);
}

KxGuidPrivate::KxGuidPrivate(const KxGuidPrivate& other) : KxPrivateBase(other), m_value(other.m_value) {}

QString KxGuidPrivate::toString() const
{
    const ZibKx_Byte* b = m_value.Data4;
    return QUuid(m_value.Data1, m_value.Data2, m_value.Data3, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7])
        .toString();
}

bool KxGuidPrivate::copyTo(ZibKx_Guid* target) const
{
    if (!target)
        return false;
    // Cleared before the copy, so the target keeps no fields of an earlier value; a null target
    // gives false.
    setNull(target);
    ZibKx_Guid_Copy(target, &m_value);
    return true;
}

bool KxGuidPrivate::write(QDataStream& stream) const
{
    // Each Data4 byte goes out as a quint16, so a Guid takes 4 + 2 + 2 + 8 × 2 = 24 bytes in the
    // stream; read expects the same shape.
    stream << quint32(m_value.Data1) << quint16(m_value.Data2) << quint16(m_value.Data3);
    for (ZibKx_Byte b : m_value.Data4)
        stream << quint16(b);
    return kxStreamOk(stream);
}

bool KxGuidPrivate::read(QDataStream& stream, int)
{
    quint32 data1 = 0;
    quint16 data2 = 0, data3 = 0;
    stream >> data1 >> data2 >> data3;
    m_value.Data1 = data1;
    m_value.Data2 = data2;
    m_value.Data3 = data3;
    for (ZibKx_Byte& b : m_value.Data4) {
        quint16 item = 0;
        stream >> item;
        // Only the low byte of each stored quint16 is kept.
        b = static_cast<ZibKx_Byte>(item & 0xFF);
    }
    return kxStreamOk(stream);
}

bool KxGuidPrivate::operator==(const KxGuidPrivate& other) const
{
    return ZibKx_Guid_IsEqual(&m_value, &other.m_value) != 0;
}

// Because of that byte order, Data1 0x00000100 sorts before 0x00000001: its first stored byte 00
// is below 01.
bool KxGuidPrivate::operator<(const KxGuidPrivate& other) const
{
    unsigned char a[16], b[16];
    storageBytes(m_value, a);
    storageBytes(other.m_value, b);
    return std::memcmp(a, b, 16) < 0;
}

// ---- class ------------------------------------------------------------------

KxGuidClass::KxGuidClass() : d(new KxGuidPrivate) {}

KxGuidClass::KxGuidClass(const KxGuidClass& other) : QObject(), QzibSerializeKxObject(), d(new KxGuidPrivate(*other.d))
{
}

KxGuidClass::KxGuidClass(KxGuidPrivate* shared) : d(shared ? shared : new KxGuidPrivate) {}

KxGuidClass::KxGuidClass(const QString& text) : d(new KxGuidPrivate(text)) {}

bool KxGuidClass::operator!=(const KxGuidClass& other) const
{
    // Two wrappers over the same part are never unequal; otherwise the values decide.
    return d.get() != other.d.get() && *d != *other.d;
}

bool KxGuidClass::equals(const KxGuidClass* pOther) const
{
    return pOther && (d.get() == pOther->d.get() || *d == *pOther->d);
}

QScriptValue KxGuidClass::scriptConstructor(QScriptContext* context, QScriptEngine* engine)
{
    return KxWrapper_scriptParseCopyOrDefault<KxGuidClass>(context, engine);
}

QScriptValue KxGuidClass::scriptFromString(QScriptContext* context, QScriptEngine* engine)
{
    return KxWrapper_scriptFromString<KxGuidClass>(context, engine);
}

void registerKxGuidClass(QScriptEngine* engine)
{
    KxWrapper_registerClass<KxGuidClass>(engine, "KxGuid", KxGuidClass::scriptConstructor,
                                         {{"fromString", KxGuidClass::scriptFromString}});
}
