// The PKI utility object: loads certificate and private-key files and
// validates certificates against a store of a trust-list directory and a
// revocation list. It keeps only the store's settings; every operation makes
// the stack's PKI provider, opens the store, runs and closes both again.
#pragma once

#include "kxsecuritynames.h"

#include <QtCore/QExplicitlySharedDataPointer>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QSharedData>
#include <QtScript/QScriptContext>
#include <QtScript/QScriptEngine>

extern "C" {
#include "zibkx_pki.h"
}

class KxByteStringClass;
class KxStatusCodeClass;

class KxPkiUtilityPrivate : public QSharedData {
public:
    KxPkiUtilityPrivate() = default;
    // Settings only: a copy has a mutex and provider of its own.
    KxPkiUtilityPrivate(const KxPkiUtilityPrivate& other);
    ~KxPkiUtilityPrivate();
    KxPkiUtilityPrivate& operator=(const KxPkiUtilityPrivate&) = delete;

    // `file` is resolved against the project; the byte string is replaced
    // only on Good.
    ZibKx_StatusCode loadCertificateFromFile(const QString& file, KxByteStringClass* certificate);
    ZibKx_StatusCode loadPrivateKeyFromFile(const QString& file, KxByteStringClass* privateKey);
    ZibKx_StatusCode validateCertificate(const KxByteStringClass* certificate);
    // After an operation whose store could not be opened: a line naming the
    // trust list or revocation list that could not be read (also logged);
    // empty otherwise.
    QString storeFailure();

    qint32 PkiType = KxPkiType::OpenSSL_PKI;
    QString CertificateTrustListLocation;
    QString CertificateRevocationListLocation;

private:
    // Under m_mutex: provider and store for one operation; Close undoes
    // whatever Open got done.
    ZibKx_StatusCode openStore();
    void closeStore();

    ZibKx_PKIProvider m_provider = {};
    ZibKx_PKIConfig m_config = {};
    QByteArray m_trustList;
    QByteArray m_revocationList;
    QMutex m_mutex;
    bool m_providerCreated = false;
    bool m_storeOpened = false;
    QString m_storeFailure;
    void* m_store = nullptr;
};

class KxPkiUtilityClass : public QObject {
    Q_OBJECT
    Q_PROPERTY(KxPkiType::PkiType PkiType READ getPkiType WRITE setPkiType)
    Q_PROPERTY(
        QString CertificateTrustListLocation READ getCertificateTrustListLocation WRITE setCertificateTrustListLocation)
    Q_PROPERTY(QString CertificateRevocationListLocation READ getCertificateRevocationListLocation WRITE
                   setCertificateRevocationListLocation)
public:
    KxPkiUtilityClass();
    // New data with the other object's settings.
    explicit KxPkiUtilityClass(const KxPkiUtilityClass& other);

    KxPkiType::PkiType getPkiType() const { return static_cast<KxPkiType::PkiType>(d->PkiType); }
    void setPkiType(KxPkiType::PkiType value) { d->PkiType = value; }
    QString getCertificateTrustListLocation() const { return d->CertificateTrustListLocation; }
    void setCertificateTrustListLocation(const QString& value);
    QString getCertificateRevocationListLocation() const { return d->CertificateRevocationListLocation; }
    void setCertificateRevocationListLocation(const QString& value);
    // See KxPkiUtilityPrivate::storeFailure; not a slot, scripts read the log.
    QString lastStoreFailure() const { return d->storeFailure(); }

    static QScriptValue scriptConstructor(QScriptContext* context, QScriptEngine* engine);

public slots:
    QString toString() const { return QString(); }
    KxStatusCodeClass* loadCertificateFromFile(const QString& file, KxByteStringClass* pCertificate);
    KxStatusCodeClass* loadPrivateKeyFromFile(const QString& file, KxByteStringClass* pPrivateKey);
    KxStatusCodeClass* validateCertificate(KxByteStringClass* pCertificate);

private:
    QExplicitlySharedDataPointer<KxPkiUtilityPrivate> d;
};

// "KxPkiUtility", the pointer meta type, then "PkiType".
void registerKxPkiUtilityClass(QScriptEngine* engine);
