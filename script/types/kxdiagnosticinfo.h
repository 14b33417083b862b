// DiagnosticInfo: indexes into a response's string table, a text, an inner
// status code and an optional inner diagnostic info.
#pragma once

#include "kxserializekxobject.h"
#include "kxstatuscode.h"
#include "kxwrapper.h"

extern "C" {
#include "zibkx_builtintypes.h"
}

// Invariant: the chain of inner infos never leads back to a part it starts
// from (setters refuse a link that would close a cycle), so every recursive
// operation ends.
class KxDiagnosticInfoPrivate : public KxPrivateBase {
public:
    // Starts with indexes of -1, empty text, a fresh status code and no inner record.
    KxDiagnosticInfoPrivate();
    // Copies the whole inner chain.
    KxDiagnosticInfoPrivate(const KxDiagnosticInfoPrivate& other);
    // A null value gives the default record.
    explicit KxDiagnosticInfoPrivate(const ZibKx_DiagnosticInfo* value);

    QString toString() const;
    // Returns false on a null target, a refused nesting or a failed allocation, and on failure the
    // target is cleared.
    bool copyTo(ZibKx_DiagnosticInfo* target) const;
    // Clears the source after moving its values in.
    void takeFrom(ZibKx_DiagnosticInfo* source);

    // Must read the fields in the order that write() emits them.
    bool read(QDataStream& stream, int passOn) override;
    bool write(QDataStream& stream) const override;

    // Compares all fields and then the inner chain recursively; shared parts compare equal without
    // a descent.
    bool operator==(const KxDiagnosticInfoPrivate& other) const;
    bool operator!=(const KxDiagnosticInfoPrivate& other) const { return !(*this == other); }

    // The four indexes are plain integers with no range check, and -1 is the default.
    qint32 symbolicId = -1;
    qint32 namespaceUri = -1;
    qint32 locale = -1;
    qint32 localizedText = -1;
    // Sent to the stack only when it is non-empty.
    QString additionalInfo;

    // Never null, and the part may be shared with other records or wrappers.
    KxStatusCodePrivate* innerStatusCode() const { return m_innerStatusCode.get(); }
    void setInnerStatusCode(KxStatusCodePrivate* code);
    // Borrowed pointer, which is null when there is no inner record.
    KxDiagnosticInfoPrivate* innerDiagnosticInfo() const { return m_inner.get(); }
    // Shares `inner`; refused (false) when it is null or when this part is
    // reachable from it, which would make the chain a cycle.
    bool setInnerDiagnosticInfo(KxDiagnosticInfoPrivate* inner);

private:
    // Fills the fields from a stack struct and recurses into its inner record; a null struct
    // changes nothing.
    void assign(const ZibKx_DiagnosticInfo* value);
    KxRef<KxStatusCodePrivate> m_innerStatusCode;
    // Null when there is no inner record, and the part may also be held by other records.
    KxRef<KxDiagnosticInfoPrivate> m_inner;
};

// Script-facing record. Each property reads or writes the private part d, which other wrappers may
// share.
class KxDiagnosticInfoClass : public QObject, public QzibSerializeKxObject {
    Q_OBJECT
    Q_INTERFACES(QzibSerializeKxObject)
    Q_PROPERTY(qint32 SymbolicId READ symbolicId WRITE setSymbolicId)
    Q_PROPERTY(qint32 NamespaceUri READ namespaceUri WRITE setNamespaceUri)
    Q_PROPERTY(qint32 Locale READ locale WRITE setLocale)
    Q_PROPERTY(qint32 LocalizedText READ localizedText WRITE setLocalizedText)
    Q_PROPERTY(QString AdditionalInfo READ additionalInfo WRITE setAdditionalInfo)
    Q_PROPERTY(KxStatusCodeClass* InnerStatusCode READ innerStatusCode WRITE setInnerStatusCode)
    Q_PROPERTY(KxDiagnosticInfoClass* InnerDiagnosticInfo READ innerDiagnosticInfo WRITE setInnerDiagnosticInfo)
public:
    KxDiagnosticInfoClass();
    KxDiagnosticInfoClass(const KxDiagnosticInfoClass& other);
    explicit KxDiagnosticInfoClass(KxDiagnosticInfoPrivate* shared);

    KxDiagnosticInfoPrivate* privatePart() const { return d.get(); }
    bool copyTo(ZibKx_DiagnosticInfo* target) const { return d->copyTo(target); }
    void takeFrom(ZibKx_DiagnosticInfo* source) { d->takeFrom(source); }
    bool operator!=(const KxDiagnosticInfoClass& other) const;

    bool read(QDataStream& stream, int passOn) override { return d->read(stream, passOn); }
    bool write(QDataStream& stream) const override { return d->write(stream); }

    qint32 symbolicId() const { return d->symbolicId; }
    // The setters store values without any checks.
    void setSymbolicId(qint32 v) { d->symbolicId = v; }
    qint32 namespaceUri() const { return d->namespaceUri; }
    void setNamespaceUri(qint32 v) { d->namespaceUri = v; }
    qint32 locale() const { return d->locale; }
    void setLocale(qint32 v) { d->locale = v; }
    qint32 localizedText() const { return d->localizedText; }
    void setLocalizedText(qint32 v) { d->localizedText = v; }
    QString additionalInfo() const { return d->additionalInfo; }
    void setAdditionalInfo(const QString& v) { d->additionalInfo = v; }
    // Each read gives a new wrapper over the same status code part, so setting its value changes
    // this record.
    KxStatusCodeClass* innerStatusCode() const { return new KxStatusCodeClass(d->innerStatusCode()); }
    void setInnerStatusCode(KxStatusCodeClass* code);
    KxDiagnosticInfoClass* innerDiagnosticInfo() const;
    void setInnerDiagnosticInfo(KxDiagnosticInfoClass* inner);

    static QScriptValue scriptConstructor(QScriptContext* context, QScriptEngine* engine);

public slots:
    QString toString() const { return d->toString(); }
    // Independent deep copy of the whole chain.
    KxDiagnosticInfoClass* clone() const { return new KxDiagnosticInfoClass(*this); }
    bool equals(const KxDiagnosticInfoClass* pOther) const;

private:
    KxRef<KxDiagnosticInfoPrivate> d;
};

void registerKxDiagnosticInfoClass(QScriptEngine* engine);
