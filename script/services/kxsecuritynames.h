// The names of security policies, PKI types and signature and encryption
// algorithms: four enumeration holders whose meta-objects scripts see as the
// globals "PkiType", "SecurityPolicy", "SignatureAlgorithm" and
// "EncryptionAlgorithm", each with a pair of conversion functions, and the
// program's conversions between a policy and its URI.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

class QScriptEngine;

// Holders: never instantiated, only their meta-objects are used. Q_ENUMS
// keeps the enumerations out of the meta-type system, so properties typed
// with them reach scripts as plain numbers.
class KxPkiType : public QObject {
    Q_OBJECT
public:
    enum PkiType : int { Invalid_PKI = 0, NO_PKI = 1, Override = 2, OpenSSL_PKI = 3, Win32_PKI = 4 };
    Q_ENUMS(PkiType)
};

class KxSecurityPolicy : public QObject {
    Q_OBJECT
public:
    enum SecurityPolicy : int {
        None = 0,
        Basic128 = 1,
        Basic128Rsa15 = 2,
        Basic192 = 3,
        Basic192Rsa15 = 4,
        Basic256 = 5,
        Basic256Rsa15 = 6,
        Basic256Sha256 = 7
    };
    Q_ENUMS(SecurityPolicy)
};

class KxSignatureAlgorithm : public QObject {
    Q_OBJECT
public:
    enum SignatureAlgorithm : int { AlgorithmUri_Signature_RsaSha1 = 0, AlgorithmUri_Signature_RsaSha256 = 1 };
    Q_ENUMS(SignatureAlgorithm)
};

class KxEncryptionAlgorithm : public QObject {
    Q_OBJECT
public:
    enum EncryptionAlgorithm : int { AlgorithmUri_Encryption_RsaOaep = 0, AlgorithmUri_Encryption_Rsa15 = 1 };
    Q_ENUMS(EncryptionAlgorithm)
};

// The policy URI of a SecurityPolicy value; "Invalid security policy" above 7.
QString securityPolicyToUri(quint32 policy);
// The value of a policy URI (exact, case-sensitive); every other text, the
// None URI included, gives None (0).
quint32 securityPolicyFromUri(const QString& uri);

// Sets the four globals with their conversion functions on `engine`. The PKI
// utility's and the crypto provider's registrations call it; a runner
// without them calls it itself.
void registerKxSecurityNames(QScriptEngine* engine);
// The two halves of it: "PkiType" (the PKI utility's registration), and
// "SecurityPolicy", "SignatureAlgorithm" and "EncryptionAlgorithm" in this
// order (the crypto provider's).
void registerKxPkiTypeName(QScriptEngine* engine);
void registerKxPolicyAndAlgorithmNames(QScriptEngine* engine);
