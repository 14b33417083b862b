// The certificate and identity objects: an X.509 certificate decoded from
// DER bytes, read-only views of its fields, and the seven name fields of an
// issuer or subject.
#pragma once

#include <QtCore/QExplicitlySharedDataPointer>
#include <QtCore/QMetaType>
#include <QtCore/QObject>
#include <QtCore/QSharedData>
#include <QtCore/QString>
#include <QtScript/QScriptContext>
#include <QtScript/QScriptEngine>

#include "kxarrays_generated.h"
#include "kxbytestring.h"
#include "kxdatetime.h"
#include "kxstatuscode.h"

struct x509_st;

class KxPkiIdentityPrivate : public QSharedData {
public:
    QString Organization;
    QString OrganizationUnit;
    QString Locality;
    QString State;
    QString Country;
    QString CommonName;
    QString DomainComponent;
};

class KxPkiIdentityClass : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Organization READ getOrganization WRITE setOrganization)
    Q_PROPERTY(QString OrganizationUnit READ getOrganizationUnit WRITE setOrganizationUnit)
    Q_PROPERTY(QString Locality READ getLocality WRITE setLocality)
    Q_PROPERTY(QString State READ getState WRITE setState)
    Q_PROPERTY(QString Country READ getCountry WRITE setCountry)
    Q_PROPERTY(QString CommonName READ getCommonName WRITE setCommonName)
    Q_PROPERTY(QString DomainComponent READ getDomainComponent WRITE setDomainComponent)
public:
    KxPkiIdentityClass();
    KxPkiIdentityClass(const KxPkiIdentityClass& other);

    QString getOrganization() const { return d->Organization; }
    void setOrganization(const QString& value) { d->Organization = value; }
    QString getOrganizationUnit() const { return d->OrganizationUnit; }
    void setOrganizationUnit(const QString& value) { d->OrganizationUnit = value; }
    QString getLocality() const { return d->Locality; }
    void setLocality(const QString& value) { d->Locality = value; }
    QString getState() const { return d->State; }
    void setState(const QString& value) { d->State = value; }
    QString getCountry() const { return d->Country; }
    void setCountry(const QString& value) { d->Country = value; }
    QString getCommonName() const { return d->CommonName; }
    void setCommonName(const QString& value) { d->CommonName = value; }
    QString getDomainComponent() const { return d->DomainComponent; }
    void setDomainComponent(const QString& value) { d->DomainComponent = value; }

    static QScriptValue scriptConstructor(QScriptContext* context, QScriptEngine* engine);

public slots:
    // Each text replaces the lowest placeholder left, so a text holding "%7"
    // takes part in the later replacements.
    QString toString() const;

private:
    QExplicitlySharedDataPointer<KxPkiIdentityPrivate> d;
};

class KxPkiCertificatePrivate : public QSharedData {
public:
    KxPkiCertificatePrivate() = default;
    ~KxPkiCertificatePrivate();
    KxPkiCertificatePrivate(const KxPkiCertificatePrivate&) = delete;
    KxPkiCertificatePrivate& operator=(const KxPkiCertificatePrivate&) = delete;

    // Owned; null for the empty object.
    struct x509_st* certificate = nullptr;
};

class KxPkiCertificateClass : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Version READ getVersion)
    Q_PROPERTY(QString SerialNumber READ getSerialNumber)
    Q_PROPERTY(QString SignatureAlgorithm READ getSignatureAlgorithm)
    Q_PROPERTY(KxByteStringClass* Signature READ getSignature)
    Q_PROPERTY(KxPkiIdentityClass* Issuer READ getIssuer)
    Q_PROPERTY(KxDateTimeClass* ValidFrom READ getValidFrom)
    Q_PROPERTY(KxDateTimeClass* ValidTo READ getValidTo)
    Q_PROPERTY(KxPkiIdentityClass* Subject READ getSubject)
    Q_PROPERTY(QString ApplicationUri READ getApplicationUri)
    Q_PROPERTY(KxStringsClass* Hostnames READ getHostnames)
    Q_PROPERTY(KxByteStringClass* PublicKey READ getPublicKey)
    Q_PROPERTY(KxStringsClass* KeyUsage READ getKeyUsage)
public:
    // The empty object.
    KxPkiCertificateClass();
    // A copy through the DER encoding.
    KxPkiCertificateClass(const KxPkiCertificateClass& other);

    // Decoded from DER bytes; the empty object when they are no certificate.
    static KxPkiCertificateClass* fromDER(const QByteArray& der);
    // One DER certificate from a file; the empty object when it cannot be
    // read or decoded.
    static KxPkiCertificateClass* fromDERFile(const QString& fileName);
    // The RSA public key (PKCS#1 DER) of a DER certificate, as the crypto
    // provider takes it; a null byte string when the stack cannot give it.
    static KxByteStringClass* publicKeyFromDER(const KxByteStringClass* certificate);

    bool isEmpty() const { return d->certificate == nullptr; }

    QString getVersion() const;
    QString getSerialNumber() const;
    QString getSignatureAlgorithm() const;
    KxByteStringClass* getSignature() const;
    KxPkiIdentityClass* getIssuer() const;
    KxDateTimeClass* getValidFrom() const;
    KxDateTimeClass* getValidTo() const;
    KxPkiIdentityClass* getSubject() const;
    QString getApplicationUri() const;
    KxStringsClass* getHostnames() const;
    KxByteStringClass* getPublicKey() const;
    KxStringsClass* getKeyUsage() const;

    static QScriptValue scriptConstructor(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue scriptFromDER(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue scriptFromDERFile(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue scriptPublicKeyFromDER(QScriptContext* context, QScriptEngine* engine);

public slots:
    QString toString() const { return QString(); }
    KxByteStringClass* toDER(KxStatusCodeClass* ok) const;
    KxByteStringClass* toDER() const;

private:
    QByteArray der() const;

    QExplicitlySharedDataPointer<KxPkiCertificatePrivate> d;
};

Q_DECLARE_METATYPE(KxPkiIdentityClass)
Q_DECLARE_METATYPE(KxPkiCertificateClass)

// Seconds since 1970-01-01 UTC of an ASN.1 UTCTime ("YYMMDDhhmmss...") or
// GeneralizedTime ("YYYYMMDDhhmmss...") text; false for any other form or
// fields out of range. No local time zone takes part.
bool KxPkiCertificate_asn1TimeToSeconds(int type, const QByteArray& text, qint64* seconds);

void registerKxPkiCertificateClass(QScriptEngine* engine);
void registerKxPkiIdentityClass(QScriptEngine* engine);
