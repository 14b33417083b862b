/*
 * Keeps a diagnostic record as four string-table indexes, a text, an inner status code and an
 * optional inner record. It moves that record to and from the stack's ZibKx_DiagnosticInfo, a
 * QDataStream and text. Each operation recurses along the chain of inner records, which the cycle
 * check in setInnerDiagnosticInfo keeps finite. Copy constructors duplicate the whole chain, while
 * the setters and the wrapper class share parts, so changes made through one wrapper can show in
 * others. KxDiagnosticInfoClass exposes the fields as script properties and registers as
 * KxDiagnosticInfo.
 */
#include "kxdiagnosticinfo.h"

// Every constructor sets an inner status code and the setter refuses null, so m_innerStatusCode is
// never null.
KxDiagnosticInfoPrivate::KxDiagnosticInfoPrivate() : m_innerStatusCode(new KxStatusCodePrivate) {}

// Deep copy: the status code and each inner level get new parts, so the copy shares nothing with
// other.
KxDiagnosticInfoPrivate::KxDiagnosticInfoPrivate(const KxDiagnosticInfoPrivate& other)
    : KxPrivateBase(other), symbolicId(other.symbolicId), namespaceUri(other.namespaceUri), locale(other.locale),
      localizedText(other.localizedText), additionalInfo(other.additionalInfo),
      m_innerStatusCode(new KxStatusCodePrivate(*other.m_innerStatusCode))
{
    if (other.m_inner)
        m_inner.reset(new KxDiagnosticInfoPrivate(*other.m_inner));
}

KxDiagnosticInfoPrivate::KxDiagnosticInfoPrivate(const ZibKx_DiagnosticInfo* value)
    : m_innerStatusCode(new KxStatusCodePrivate)
{
    // A null value leaves the defaults: indexes of -1, empty text, a fresh status code and no
    // inner record.
    assign(value);
}

void KxDiagnosticInfoPrivate::assign(const ZibKx_DiagnosticInfo* value)
{
    if (!value)
        return;
    symbolicId = value->SymbolicId;
    namespaceUri = value->NamespaceUri;
    locale = value->Locale;
    localizedText = value->LocalizedText;
    additionalInfo = KxWrapper_stringFromStack(&value->AdditionalInfo);
    // Replaces the default status code with one built from the stack's value.
    m_innerStatusCode.reset(new KxStatusCodePrivate(value->InnerStatusCode));
    if (value->InnerDiagnosticInfo)
        m_inner.reset(new KxDiagnosticInfoPrivate(value->InnerDiagnosticInfo));
}

QString KxDiagnosticInfoPrivate::toString() const
{
    // The four indexes fill %1 to %4 one at a time, while both strings go in a single call, so a
    // '%6' inside the additional info stays text.
    QString text = QStringLiteral("SymbolicId: %1, NamespaceUri: %2, Locale: %3, LocalizedText: %4, "
                                  "AdditionalInfo: %5, InnerStatusCode: %6")
                       .arg(symbolicId)
                       .arg(namespaceUri)
                       .arg(locale)
                       .arg(localizedText)
                       .arg(additionalInfo, m_innerStatusCode->toString());
    if (m_inner)
        text += QLatin1String(", InnerDiagnosticInfo: ") + m_inner->toString();
    return text;
}

bool KxDiagnosticInfoPrivate::copyTo(ZibKx_DiagnosticInfo* target) const
{
    if (!target)
        return false;
    // Starts from a cleared target, and any failure below clears it again.
    ZibKx_DiagnosticInfo_Clear(target);
    // Inner values count towards the nesting the stack carries, as variants
    // and extension objects do.
    KxValueNesting nesting(this);
    if (!nesting.ok())
        return false;
    target->SymbolicId = symbolicId;
    target->NamespaceUri = namespaceUri;
    target->Locale = locale;
    target->LocalizedText = localizedText;
    bool ok = true;
    // An empty text leaves AdditionalInfo as the clear left it.
    if (!additionalInfo.isEmpty())
        ok = !ZibKx_IsBad(ZibKx_String_CopyFromCString(&target->AdditionalInfo, additionalInfo.toUtf8().constData()));
    // The result of this copy is not checked.
    m_innerStatusCode->copyTo(&target->InnerStatusCode);
    if (ok && m_inner) {
        // The inner level gets a fresh stack struct, which is initialized before the recursive
        // copy fills it.
        auto* inner = static_cast<ZibKx_DiagnosticInfo*>(ZibKx_Memory_Alloc(sizeof(ZibKx_DiagnosticInfo)));
        if (inner) {
            ZibKx_DiagnosticInfo_Initialize(inner);
            ok = m_inner->copyTo(inner);
        } else {
            ok = false;
        }
        // Stored in the target even when the recursive copy failed, so the final clear still
        // reaches it.
        target->InnerDiagnosticInfo = inner;
    }
    // A failed allocation leaves nothing half-filled behind.
    if (!ok)
        ZibKx_DiagnosticInfo_Clear(target);
    return ok;
}

void KxDiagnosticInfoPrivate::takeFrom(ZibKx_DiagnosticInfo* source)
{
    if (!source)
        return;
    symbolicId = source->SymbolicId;
    namespaceUri = source->NamespaceUri;
    locale = source->Locale;
    localizedText = source->LocalizedText;
    additionalInfo = KxWrapper_stringFromStack(&source->AdditionalInfo);
    // Writes into the current inner status code in place, so any wrapper that shares that part
    // sees the new code.
    m_innerStatusCode->takeFrom(&source->InnerStatusCode);
    // Drops the old inner record first, so a source without one leaves none.
    m_inner.reset();
    if (source->InnerDiagnosticInfo) {
        m_inner.reset(new KxDiagnosticInfoPrivate);
        m_inner->takeFrom(source->InnerDiagnosticInfo);
    }
    // The source is cleared whatever it held, after all values have been read from it.
    ZibKx_DiagnosticInfo_Clear(source);
}

bool KxDiagnosticInfoPrivate::write(QDataStream& stream) const
{
    // The order is the five scalars, the status code, an inner flag and then the inner record;
    // read() depends on this order.
    stream << symbolicId << namespaceUri << locale << localizedText << additionalInfo;
    m_innerStatusCode->write(stream);
    stream << bool(m_inner);
    KxValueNesting nesting(this);
    // A refused nesting makes the whole write report failure.
    bool ok = nesting.ok();
    if (ok && m_inner)
        ok = m_inner->write(stream);
    return ok && kxStreamOk(stream);
}

bool KxDiagnosticInfoPrivate::read(QDataStream& stream, int passOn)
{
    // Bounds how deep nested reads go on this stream; past that depth nothing is read.
    const KxStreamDepthGuard depth(stream);
    if (!depth.ok())
        return false;
    stream >> symbolicId >> namespaceUri >> locale >> localizedText >> additionalInfo;
    m_innerStatusCode->read(stream, passOn);
    // Dropped before the flag is read, so a failed read leaves no stale inner record.
    m_inner.reset();
    bool hasInner = false;
    stream >> hasInner;
    if (!kxStreamOk(stream))
        return false;
    if (hasInner) {
        m_inner.reset(new KxDiagnosticInfoPrivate);
        // The result of the inner read is not checked, and the final stream state decides.
        m_inner->read(stream, passOn);
    }
    return kxStreamOk(stream);
}

bool KxDiagnosticInfoPrivate::operator==(const KxDiagnosticInfoPrivate& other) const
{
    if (symbolicId != other.symbolicId || namespaceUri != other.namespaceUri || locale != other.locale ||
        localizedText != other.localizedText || additionalInfo != other.additionalInfo)
        return false;
    // A shared status code part counts as equal without a comparison.
    if (m_innerStatusCode.get() != other.m_innerStatusCode.get() && *m_innerStatusCode != *other.m_innerStatusCode)
        return false;
    // Both inner records absent or the same part means equal, only one present means unequal, and
    // otherwise the records are compared recursively.
    if (m_inner.get() == other.m_inner.get())
        return true;
    return m_inner && other.m_inner && *m_inner == *other.m_inner;
}

void KxDiagnosticInfoPrivate::setInnerStatusCode(KxStatusCodePrivate* code)
{
    // Shares code, and a null code is ignored so the status code stays non-null.
    if (code)
        m_innerStatusCode.reset(code);
}

bool KxDiagnosticInfoPrivate::setInnerDiagnosticInfo(KxDiagnosticInfoPrivate* inner)
{
    if (!inner)
        return false;
    // Walks down from inner and refuses if it reaches this part. For example, when A's inner is B,
    // B.setInnerDiagnosticInfo(A) reaches B through A and is refused.
    for (const KxDiagnosticInfoPrivate* p = inner; p; p = p->m_inner.get())
        if (p == this)
            return false;
    m_inner.reset(inner);
    return true;
}

// ---- class ------------------------------------------------------------------

KxDiagnosticInfoClass::KxDiagnosticInfoClass() : d(new KxDiagnosticInfoPrivate) {}
// Deep copy through the private copy constructor.
KxDiagnosticInfoClass::KxDiagnosticInfoClass(const KxDiagnosticInfoClass& other)
    : QObject(), QzibSerializeKxObject(), d(new KxDiagnosticInfoPrivate(*other.d))
{
}
// Shares the given part, and a null part gets a fresh record.
KxDiagnosticInfoClass::KxDiagnosticInfoClass(KxDiagnosticInfoPrivate* shared)
    : d(shared ? shared : new KxDiagnosticInfoPrivate)
{
}

bool KxDiagnosticInfoClass::operator!=(const KxDiagnosticInfoClass& other) const
{
    return d.get() != other.d.get() && *d != *other.d;
}

bool KxDiagnosticInfoClass::equals(const KxDiagnosticInfoClass* pOther) const
{
    return pOther && (d.get() == pOther->d.get() || *d == *pOther->d);
}

// Shares the wrapper's part, so later changes made through either wrapper show in both.
void KxDiagnosticInfoClass::setInnerStatusCode(KxStatusCodeClass* code)
{
    if (code)
        d->setInnerStatusCode(code->privatePart());
}

KxDiagnosticInfoClass* KxDiagnosticInfoClass::innerDiagnosticInfo() const
{
    KxDiagnosticInfoPrivate* inner = d->innerDiagnosticInfo();
    // The returned wrapper shares the inner part, and a record with no inner gives null.
    return inner ? new KxDiagnosticInfoClass(inner) : nullptr;
}

void KxDiagnosticInfoClass::setInnerDiagnosticInfo(KxDiagnosticInfoClass* inner)
{
    // A null argument leaves the current inner record in place, and a refused cycle is dropped
    // without notice.
    if (inner)
        d->setInnerDiagnosticInfo(inner->privatePart());
}

QScriptValue KxDiagnosticInfoClass::scriptConstructor(QScriptContext* context, QScriptEngine* engine)
{
    return KxWrapper_scriptCopyOrDefault<KxDiagnosticInfoClass>(context, engine);
}

void registerKxDiagnosticInfoClass(QScriptEngine* engine)
{
    // Registered with its constructor only and no static script functions.
    KxWrapper_registerClass<KxDiagnosticInfoClass>(engine, "KxDiagnosticInfo",
                                                   KxDiagnosticInfoClass::scriptConstructor);
}
