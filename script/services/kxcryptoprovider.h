// The crypto provider object: the stack's crypto provider of one security
// policy for scripts, with the policy's key lengths and algorithm ids and the
// four asymmetric operations on byte strings; and random byte strings.
#pragma once

#include "kxsecuritynames.h"

#include <QtCore/QExplicitlySharedDataPointer>
#include <QtCore/QMetaType>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QSharedData>
#include <QtScript/QScriptContext>
#include <QtScript/QScriptEngine>

extern "C" {
#include "zibkx_crypto.h"
}

class KxByteStringClass;
class KxStatusCodeClass;

class KxCryptoProviderPrivate : public QSharedData {
public:
    KxCryptoProviderPrivate() = default;
    ~KxCryptoProviderPrivate() { deleteProvider(); }
    KxCryptoProviderPrivate(const KxCryptoProviderPrivate&) = delete;
    KxCryptoProviderPrivate& operator=(const KxCryptoProviderPrivate&) = delete;

    // Bad when a provider exists or the policy is None (nothing logged);
    // otherwise the factory's status, a failure logged at level 100.
    ZibKx_StatusCode createProvider();
    // Bad without a provider.
    ZibKx_StatusCode deleteProvider();
    // Delete, store, create; the creation's status is only logged.
    void setSecurityPolicy(qint32 policy);

    ZibKx_StatusCode asymmetricVerify(const KxByteStringClass* data, const KxByteStringClass* publicKey,
                                      const KxByteStringClass* signature);
    ZibKx_StatusCode asymmetricSign(const KxByteStringClass* data, const KxByteStringClass* privateKey,
                                    KxByteStringClass* signature);
    ZibKx_StatusCode asymmetricEncrypt(const KxByteStringClass* plain, const KxByteStringClass* publicKey,
                                       KxByteStringClass* encrypted);
    ZibKx_StatusCode asymmetricDecrypt(const KxByteStringClass* encrypted, const KxByteStringClass* privateKey,
                                       KxByteStringClass* plain);

    qint32 SecurityPolicy = KxSecurityPolicy::None;
    // Read without a lock; all zero without a provider.
    ZibKx_CryptoProvider Provider = {};

private:
    QMutex m_mutex;
    bool m_created = false;
};

class KxCryptoProviderClass : public QObject {
    Q_OBJECT
    Q_PROPERTY(KxSecurityPolicy::SecurityPolicy SecurityPolicy READ getSecurityPolicy WRITE setSecurityPolicy)
    Q_PROPERTY(qint32 SymmetricKeyLength READ getSymmetricKeyLength)
    Q_PROPERTY(quint32 MinimumAsymmetricKeyLength READ getMinimumAsymmetricKeyLength)
    Q_PROPERTY(quint32 MaximumAsymmetricKeyLength READ getMaximumAsymmetricKeyLength)
    Q_PROPERTY(quint32 DerivedEncryptionKeyLength READ getDerivedEncryptionKeyLength)
    Q_PROPERTY(quint32 DerivedSignatureKeyLength READ getDerivedSignatureKeyLength)
    Q_PROPERTY(quint32 SignatureDataLength READ getSignatureDataLength)
    Q_PROPERTY(quint32 AsymmetricSignatureAlgorithmId READ getAsymmetricSignatureAlgorithmId)
    Q_PROPERTY(quint32 AsymmetricEncryptionAlgorithmId READ getAsymmetricEncryptionAlgorithmId)
    Q_PROPERTY(quint32 SymmetricSignatureAlgorithmId READ getSymmetricSignatureAlgorithmId)
    Q_PROPERTY(quint32 SymmetricEncryptionAlgorithmId READ getSymmetricEncryptionAlgorithmId)
public:
    // Policy None, no provider.
    KxCryptoProviderClass();
    // A provider of `policy`, created at once.
    explicit KxCryptoProviderClass(quint32 policy);
    // New data: the same policy, a provider of its own.
    KxCryptoProviderClass(const KxCryptoProviderClass& other);

    KxSecurityPolicy::SecurityPolicy getSecurityPolicy() const
    {
        return static_cast<KxSecurityPolicy::SecurityPolicy>(d->SecurityPolicy);
    }
    void setSecurityPolicy(KxSecurityPolicy::SecurityPolicy value) { d->setSecurityPolicy(value); }
    qint32 getSymmetricKeyLength() const { return d->Provider.InitializationVectorLength; }
    quint32 getMinimumAsymmetricKeyLength() const { return quint32(d->Provider.MinimumAsymmetricKeyLength); }
    quint32 getMaximumAsymmetricKeyLength() const { return quint32(d->Provider.MaximumAsymmetricKeyLength); }
    quint32 getDerivedEncryptionKeyLength() const { return quint32(d->Provider.EncryptionKeyLength); }
    quint32 getDerivedSignatureKeyLength() const { return quint32(d->Provider.SigningKeyLength); }
    quint32 getSignatureDataLength() const { return quint32(d->Provider.SymmetricSignatureLength); }
    quint32 getAsymmetricSignatureAlgorithmId() const { return d->Provider.AlgorithmId1; }
    quint32 getAsymmetricEncryptionAlgorithmId() const { return d->Provider.AlgorithmId2; }
    quint32 getSymmetricSignatureAlgorithmId() const { return d->Provider.AlgorithmId3; }
    quint32 getSymmetricEncryptionAlgorithmId() const { return d->Provider.AlgorithmId4; }

    // n random bytes in a new byte string that the caller owns; null for n
    // below 1, and null (logged) when the random source fails.
    static KxByteStringClass* createRandomData(qint32 n);

    static QScriptValue scriptConstructor(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue scriptCreateRandomData(QScriptContext* context, QScriptEngine* engine);

public slots:
    QString toString() const { return QString(); }
    KxStatusCodeClass* asymmetricVerify(KxByteStringClass* pData, KxByteStringClass* pPublicKey,
                                        KxByteStringClass* pSignature);
    KxStatusCodeClass* asymmetricSign(KxByteStringClass* pData, KxByteStringClass* pPrivateKey,
                                      KxByteStringClass* pSignature);
    KxStatusCodeClass* asymmetricEncrypt(KxByteStringClass* pPlainData, KxByteStringClass* pPublicKey,
                                         KxByteStringClass* pEncryptedData);
    KxStatusCodeClass* asymmetricDecrypt(KxByteStringClass* pEncryptedData, KxByteStringClass* pPrivateKey,
                                         KxByteStringClass* pPlainData);

private:
    QExplicitlySharedDataPointer<KxCryptoProviderPrivate> d;
};

Q_DECLARE_METATYPE(KxCryptoProviderClass)

// "KxCryptoProvider" with createRandomData, the pointer and value meta
// types, then "SecurityPolicy", "SignatureAlgorithm", "EncryptionAlgorithm".
void registerKxCryptoProviderClass(QScriptEngine* engine);
