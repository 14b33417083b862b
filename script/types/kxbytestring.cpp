/*
 * Wraps the stack's ZibKx_ByteString for scripts. KxByteStringPrivate owns the buffer and does all
 * copying, resizing, hex and UTF-8 conversion, comparison and streaming. KxByteStringClass is the
 * script-facing object; it holds that part through the reference d and forwards to it. Length -1
 * means null, 0 means empty and n > 0 means a buffer of n bytes. Several paths fall back to null
 * or leave the value unchanged when allocation fails. The script constructor and the static
 * fromStringData and fromHexData build new wrappers, and registerKxByteStringClass exposes them
 * under the KxByteString global.
 */
#include "kxbytestring.h"

#include <cstring>
#include <limits>

namespace {
// Limit on how many bytes toString shows as hex and how many characters utf8ToString returns; a
// 60-byte value prints 50 bytes and then "...".
const int kTextBytes = 50;
}

KxByteStringPrivate::KxByteStringPrivate()
{
    ZibKx_ByteString_Initialize(&m_value);
}

KxByteStringPrivate::KxByteStringPrivate(const ZibKx_ByteString* value)
{
    ZibKx_ByteString_Initialize(&m_value);
    // assign only fills and never frees, so m_value must be initialized just before.
    assign(value);
}

KxByteStringPrivate::KxByteStringPrivate(const KxByteStringPrivate& other) : KxPrivateBase(other)
{
    ZibKx_ByteString_Initialize(&m_value);
    // Deep copy: each private part owns its own buffer, so freeing one never touches the other.
    assign(&other.m_value);
}

KxByteStringPrivate::~KxByteStringPrivate()
{
    ZibKx_ByteString_Clear(&m_value);
}

// Copies into m_value, which must own nothing yet. A null source leaves the initialized value. A
// failed allocation, or a positive length with no data, gives null (-1).
void KxByteStringPrivate::assign(const ZibKx_ByteString* value)
{
    if (!value)
        return;
    m_value.Length = value->Length;
    if (value->Length > 0 && value->Data) {
        m_value.Data = static_cast<ZibKx_Byte*>(ZibKx_Memory_Alloc(static_cast<ZibKx_UInt32>(value->Length)));
        if (m_value.Data)
            std::memcpy(m_value.Data, value->Data, static_cast<size_t>(value->Length));
        else
            m_value.Length = -1;
    } else if (value->Length > 0) {
        m_value.Length = -1; // a length without bytes has nothing to copy
    }
}

void KxByteStringPrivate::freeBytes()
{
    ZibKx_ByteString_Clear(&m_value);
}

QString KxByteStringPrivate::toString() const
{
    // Three bytes 01 AB FF give "size=3, data=0x01ABFF".
    QString text = QStringLiteral("size=%1, data=").arg(m_value.Length);
    if (m_value.Length == 0)
        return text + QLatin1String("empty");
    if (m_value.Length < 0)
        return text + QLatin1String("NULL");
    const int shown = qMin<int>(m_value.Length, kTextBytes);
    text += QLatin1String("0x");
    text += QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(m_value.Data), shown).toHex().toUpper());
    if (m_value.Length > kTextBytes)
        text += QLatin1String("...");
    return text;
}

QString KxByteStringPrivate::utf8ToString() const
{
    if (m_value.Length == 0)
        return QStringLiteral("empty");
    if (m_value.Length < 0)
        return QStringLiteral("NULL");
    const char* bytes = reinterpret_cast<const char*>(m_value.Data);
    // Decoding stops at the first zero byte, so "hi\0x" (length 4) gives "hi". left() then caps
    // the characters, not the bytes, at 50.
    const void* zero = std::memchr(bytes, 0, static_cast<size_t>(m_value.Length));
    const int size = zero ? static_cast<int>(static_cast<const char*>(zero) - bytes) : m_value.Length;
    return QString::fromUtf8(bytes, size).left(kTextBytes);
}

bool KxByteStringPrivate::copyTo(ZibKx_ByteString* target) const
{
    if (!target)
        return false;
    // The target describes a valid value before the copy, so a failed allocation can leave it
    // marked null (-1) and not half filled.
    ZibKx_ByteString_Initialize(target);
    target->Length = m_value.Length;
    if (m_value.Length > 0) {
        target->Data = static_cast<ZibKx_Byte*>(ZibKx_Memory_Alloc(static_cast<ZibKx_UInt32>(m_value.Length)));
        if (!target->Data) {
            target->Length = -1;
            return false;
        }
        ZibKx_Memory_MemCpy(target->Data, static_cast<ZibKx_UInt32>(m_value.Length), m_value.Data,
                            static_cast<ZibKx_UInt32>(m_value.Length));
    }
    return true;
}

void KxByteStringPrivate::takeFrom(ZibKx_ByteString* source)
{
    if (!source)
        return;
    // The old buffer is freed before the source's buffer is adopted, so nothing leaks. The source
    // is then reset so that two owners never point at the same buffer.
    freeBytes();
    m_value = *source;
    ZibKx_ByteString_Initialize(source);
}

bool KxByteStringPrivate::write(QDataStream& stream) const
{
    // This keeps the three states apart: bytes, a zero-length buffer written as an empty array,
    // and no buffer written as a null array. fromRawData avoids a copy and only lives for this
    // write.
    if (m_value.Length > 0)
        stream << QByteArray::fromRawData(reinterpret_cast<const char*>(m_value.Data), m_value.Length);
    else if (m_value.Data)
        stream << QByteArray(""); // empty, not null
    else
        stream << QByteArray();
    return kxStreamOk(stream);
}

bool KxByteStringPrivate::read(QDataStream& stream, int)
{
    freeBytes();
    QByteArray bytes;
    stream >> bytes;
    // On a stream error the value ends as length 0 and the caller gets false.
    if (!kxStreamOk(stream)) {
        m_value.Length = 0;
        return false;
    }
    if (bytes.isEmpty()) {
        m_value.Length = 0; // null and empty both come back empty
        return true;
    }
    setBytes(bytes);
    return true;
}

// A buffer is allocated even for an empty array. Length is set only after the copy, so a failed
// allocation leaves whatever freeBytes left.
void KxByteStringPrivate::setBytes(const QByteArray& bytes)
{
    freeBytes();
    m_value.Data = static_cast<ZibKx_Byte*>(ZibKx_Memory_Alloc(static_cast<ZibKx_UInt32>(bytes.size())));
    if (!m_value.Data)
        return;
    if (!bytes.isEmpty())
        std::memcpy(m_value.Data, bytes.constData(), static_cast<size_t>(bytes.size()));
    m_value.Length = bytes.size();
}

QByteArray KxByteStringPrivate::toByteArray() const
{
    // Length 0 maps to an empty non-null array and -1 maps to a null QByteArray, which mirrors
    // write.
    if (m_value.Length <= 0)
        return m_value.Length == 0 ? QByteArray("") : QByteArray();
    return QByteArray(reinterpret_cast<const char*>(m_value.Data), m_value.Length);
}

// Lengths are compared first. The same pointer, including both null, counts as equal. Two empty
// values count as unequal when only one of them has a zero-length buffer.
bool KxByteStringPrivate::operator==(const KxByteStringPrivate& other) const
{
    if (m_value.Length != other.m_value.Length)
        return false;
    if (m_value.Data == other.m_value.Data)
        return true;
    if (!m_value.Data || !other.m_value.Data)
        return false;
    return m_value.Length <= 0 ||
           std::memcmp(m_value.Data, other.m_value.Data, static_cast<size_t>(m_value.Length)) == 0;
}

// Growing from 2 to 5 bytes reallocates and zeroes bytes 2 to 4. A length below 1 with a buffer
// frees it. A failed realloc keeps the old buffer and length. With no buffer, a length below 1
// changes nothing.
void KxByteStringPrivate::resize(qint32 length)
{
    if (length == m_value.Length)
        return;
    if (m_value.Data) {
        if (length < 1) {
            freeBytes();
            return;
        }
        void* grown = ZibKx_Memory_ReAlloc(m_value.Data, static_cast<ZibKx_UInt32>(length));
        if (!grown)
            return;
        m_value.Data = static_cast<ZibKx_Byte*>(grown);
        // Length can be -1, so it is clamped to 0 before the new tail is zeroed.
        const qint32 old = qMax<qint32>(m_value.Length, 0);
        if (length > old)
            std::memset(m_value.Data + old, 0, static_cast<size_t>(length - old));
        m_value.Length = length;
        return;
    }
    if (length >= 1) {
        m_value.Data = static_cast<ZibKx_Byte*>(ZibKx_Memory_Alloc(static_cast<ZibKx_UInt32>(length)));
        if (!m_value.Data)
            return;
        std::memset(m_value.Data, 0, static_cast<size_t>(length));
        m_value.Length = length;
    }
}

void KxByteStringPrivate::append(const KxByteStringPrivate& other)
{
    const qint32 added = other.m_value.Length;
    if (added < 1)
        return;
    // The other's bytes as they were when the call began (it may be this one).
    const QByteArray bytes(reinterpret_cast<const char*>(other.m_value.Data), added);
    // A null target counts as length 0, so null plus three bytes gives three bytes.
    if (m_value.Length < 1)
        m_value.Length = 0;
    const qint32 old = m_value.Length;
    // Refuses a sum that would pass the qint32 maximum.
    if (old > std::numeric_limits<qint32>::max() - added)
        return;
    resize(old + added);
    // resize leaves the length unchanged when it fails, so a mismatch here means no room to copy
    // into.
    if (m_value.Length != old + added)
        return;
    std::memcpy(m_value.Data + old, bytes.constData(), static_cast<size_t>(added));
}

void KxByteStringPrivate::setUtf8FromString(const QString& text)
{
    setBytes(text.toUtf8());
}

void KxByteStringPrivate::setHexData(const QString& text)
{
    freeBytes();
    // The text needs a "0x" prefix, in either case, and an even digit count; otherwise the value
    // stays freed. Each pair is read in base 16, and a bad pair becomes 0, so "0x1Azz" gives 1A
    // 00.
    if (!text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        return;
    const QString rest = text.mid(2);
    if (rest.size() % 2 != 0)
        return;
    QByteArray bytes(rest.size() / 2, '\0');
    for (int i = 0; i < bytes.size(); ++i) {
        bool ok = false;
        const uint byte = rest.mid(2 * i, 2).toUInt(&ok, 16);
        bytes[i] = ok ? static_cast<char>(byte) : '\0';
    }
    setBytes(bytes);
}

void KxByteStringPrivate::setUInt32(quint32 number)
{
    // Little-endian: 0x11223344 is stored as 44 33 22 11.
    const char bytes[4] = {static_cast<char>(number & 0xFF), static_cast<char>((number >> 8) & 0xFF),
                           static_cast<char>((number >> 16) & 0xFF), static_cast<char>((number >> 24) & 0xFF)};
    setBytes(QByteArray(bytes, 4));
}

quint32 KxByteStringPrivate::toUInt32() const
{
    // Fewer than four bytes give 0. Only the first four are read and any more are ignored.
    if (m_value.Length < 4)
        return 0;
    const ZibKx_Byte* b = m_value.Data;
    return quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) | (quint32(b[3]) << 24);
}

// ---- class ------------------------------------------------------------------

KxByteStringClass::KxByteStringClass() : d(new KxByteStringPrivate) {}

// The copy gets its own private part, so changes to it never reach the original.
KxByteStringClass::KxByteStringClass(const KxByteStringClass& other)
    : QObject(), QzibSerializeKxObject(), d(new KxByteStringPrivate(*other.d))
{
}

// Adopts the given private part, shared with whoever else holds it, or makes a default one when it
// is null.
KxByteStringClass::KxByteStringClass(KxByteStringPrivate* shared) : d(shared ? shared : new KxByteStringPrivate) {}

bool KxByteStringClass::operator!=(const KxByteStringClass& other) const
{
    // The same private part is equal to itself without comparing bytes.
    if (d.get() == other.d.get())
        return false;
    return *d != *other.d;
}

qint32 KxByteStringClass::length() const
{
    // Null reports length 0 to scripts.
    return qMax<qint32>(d->value().Length, 0);
}

bool KxByteStringClass::equals(const KxByteStringClass* pOther) const
{
    if (!pOther)
        return false;
    return d.get() == pOther->d.get() || *d == *pOther->d;
}

KxByteStringClass* KxByteStringClass::getRange(uint startIndex, uint endIndex) const
{
    auto* result = new KxByteStringClass;
    const ZibKx_ByteString& v = d->value();
    // Both ends are inclusive: on five bytes, (1, 3) gives three bytes. A reversed, out-of-range
    // or empty source gives a fresh default byte string.
    if (startIndex <= endIndex && v.Length > 0 && endIndex < static_cast<uint>(v.Length))
        result->d->setBytes(QByteArray(reinterpret_cast<const char*>(v.Data) + startIndex,
                                       static_cast<int>(endIndex - startIndex + 1)));
    return result;
}

void KxByteStringClass::append(const KxByteStringClass* pOther)
{
    if (pOther)
        d->append(*pOther->d);
}

QScriptValue KxByteStringClass::scriptConstructor(QScriptContext*, QScriptEngine* engine)
{
    // Script arguments are ignored; the new wrapper starts as a default byte string.
    return KxWrapper_newScriptObject(engine, new KxByteStringClass);
}

namespace {
// A new byte string filled from the call's only argument, a string; any
// other call gives undefined.
QScriptValue byteStringFromText(QScriptContext* context, QScriptEngine* engine,
                                void (KxByteStringClass::*fill)(const QString&))
{
    if (!KxWrapper_hasOneStringArgument(context))
        return QScriptValue();
    auto* result = new KxByteStringClass;
    (result->*fill)(context->argument(0).toString());
    return KxWrapper_newScriptObject(engine, result);
}
} // namespace

QScriptValue KxByteStringClass::fromStringData(QScriptContext* context, QScriptEngine* engine)
{
    return byteStringFromText(context, engine, &KxByteStringClass::setUtf8FromString);
}

QScriptValue KxByteStringClass::fromHexData(QScriptContext* context, QScriptEngine* engine)
{
    return byteStringFromText(context, engine, &KxByteStringClass::setHexData);
}

void registerKxByteStringClass(QScriptEngine* engine)
{
    // fromStringData and fromHexData become static functions on the KxByteString global, next to
    // its constructor.
    KxWrapper_registerClass<KxByteStringClass>(engine, "KxByteString", KxByteStringClass::scriptConstructor,
                                               {{"fromStringData", KxByteStringClass::fromStringData},
                                                {"fromHexData", KxByteStringClass::fromHexData}});
}
