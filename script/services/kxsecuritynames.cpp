#include "kxsecuritynames.h"

#include <QtScript/QScriptContext>
#include <QtScript/QScriptEngine>
#include <QtScript/QScriptValue>

extern "C" {
#include "zibkx_uris.h"
}

namespace {

const char* const kPolicyUris[] = {ZibKx_SecurityPolicy_None,          ZibKx_SecurityPolicy_Basic128,
                                   ZibKx_SecurityPolicy_Basic128Rsa15, ZibKx_SecurityPolicy_Basic192,
                                   ZibKx_SecurityPolicy_Basic192Rsa15, ZibKx_SecurityPolicy_Basic256,
                                   ZibKx_SecurityPolicy_Basic256Rsa15, ZibKx_SecurityPolicy_Basic256Sha256};

const char* const kPkiTypeNames[] = {"Invalid_PKI", "NO_PKI", "Override", "OpenSSL_PKI", "Win32_PKI"};

const char* const kSignatureUris[] = {ZibKx_AlgorithmUri_Signature_RsaSha1, ZibKx_AlgorithmUri_Signature_RsaSha256};
const char* const kEncryptionUris[] = {ZibKx_AlgorithmUri_Encryption_RsaOaep, ZibKx_AlgorithmUri_Encryption_Rsa15};

bool oneNumber(QScriptContext* context)
{
    return context->argumentCount() == 1 && context->argument(0).isNumber();
}

bool oneString(QScriptContext* context)
{
    return context->argumentCount() == 1 && context->argument(0).isString();
}

// A script number as a signed 32-bit integer (modulo 2^32), as the language
// converts it; the index of `table` it names, or -1.
template <size_t N>
int indexOf(QScriptContext* context, const char* const (&)[N])
{
    const qint32 v = context->argument(0).toInt32();
    return v >= 0 && static_cast<size_t>(v) < N ? v : -1;
}

QScriptValue pkiTypeToString(QScriptContext* context, QScriptEngine*)
{
    if (!oneNumber(context))
        return QScriptValue();
    // Truncated toward zero: 3.9 is OpenSSL_PKI.
    const double v = context->argument(0).toInteger();
    if (v >= 0 && v < 5)
        return QScriptValue(QString::fromLatin1(kPkiTypeNames[static_cast<int>(v)]));
    return QScriptValue(QStringLiteral("Invalid PkiType"));
}

QScriptValue pkiTypeFromString(QScriptContext* context, QScriptEngine*)
{
    if (context->argumentCount() != 1)
        return QScriptValue();
    const QString text = context->argument(0).toString();
    // Only the types a store can be made of come back; Win32_PKI reads as 0.
    if (text == QLatin1String("NO_PKI"))
        return QScriptValue(1);
    if (text == QLatin1String("Override"))
        return QScriptValue(2);
    if (text == QLatin1String("OpenSSL_PKI"))
        return QScriptValue(3);
    return QScriptValue(0);
}

QScriptValue policyToString(QScriptContext* context, QScriptEngine*)
{
    if (!oneNumber(context))
        return QScriptValue();
    return QScriptValue(securityPolicyToUri(context->argument(0).toUInt32()));
}

QScriptValue policyFromString(QScriptContext* context, QScriptEngine*)
{
    if (context->argumentCount() != 1)
        return QScriptValue();
    return QScriptValue(static_cast<int>(securityPolicyFromUri(context->argument(0).toString())));
}

QScriptValue signatureAlgorithmToString(QScriptContext* context, QScriptEngine*)
{
    if (!oneNumber(context))
        return QScriptValue();
    const int i = indexOf(context, kSignatureUris);
    return QScriptValue(i < 0 ? QStringLiteral("Invalid signature algorithm") : QString::fromLatin1(kSignatureUris[i]));
}

QScriptValue signatureAlgorithmFromString(QScriptContext* context, QScriptEngine*)
{
    if (!oneString(context))
        return QScriptValue();
    return QScriptValue(context->argument(0).toString() == QLatin1String(kSignatureUris[1]) ? 1 : 0);
}

QScriptValue encryptionAlgorithmToString(QScriptContext* context, QScriptEngine*)
{
    if (!oneNumber(context))
        return QScriptValue();
    const int i = indexOf(context, kEncryptionUris);
    return QScriptValue(i < 0 ? QStringLiteral("Invalid encryption algorithm")
                              : QString::fromLatin1(kEncryptionUris[i]));
}

QScriptValue encryptionAlgorithmFromString(QScriptContext* context, QScriptEngine*)
{
    if (!oneString(context))
        return QScriptValue();
    return QScriptValue(context->argument(0).toString() == QLatin1String(kEncryptionUris[1]) ? 1 : 0);
}

void registerNames(QScriptEngine* engine, const QMetaObject* meta, const char* global, const char* toName,
                   QScriptEngine::FunctionSignature to, const char* fromName, QScriptEngine::FunctionSignature from)
{
    QScriptValue value = engine->newQMetaObject(meta);
    engine->globalObject().setProperty(QString::fromLatin1(global), value, QScriptValue::KeepExistingFlags);
    value.setProperty(QString::fromLatin1(toName), engine->newFunction(to), QScriptValue::KeepExistingFlags);
    value.setProperty(QString::fromLatin1(fromName), engine->newFunction(from), QScriptValue::KeepExistingFlags);
}

} // namespace

QString securityPolicyToUri(quint32 policy)
{
    if (policy >= sizeof(kPolicyUris) / sizeof(kPolicyUris[0]))
        return QStringLiteral("Invalid security policy");
    return QString::fromLatin1(kPolicyUris[policy]);
}

quint32 securityPolicyFromUri(const QString& uri)
{
    for (quint32 i = 1; i < sizeof(kPolicyUris) / sizeof(kPolicyUris[0]); ++i)
        if (uri == QLatin1String(kPolicyUris[i]))
            return i;
    return 0;
}

void registerKxSecurityNames(QScriptEngine* engine)
{
    registerKxPkiTypeName(engine);
    registerKxPolicyAndAlgorithmNames(engine);
}

void registerKxPkiTypeName(QScriptEngine* engine)
{
    registerNames(engine, &KxPkiType::staticMetaObject, "PkiType", "pkiTypeToString", pkiTypeToString,
                  "pkiTypeFromString", pkiTypeFromString);
}

void registerKxPolicyAndAlgorithmNames(QScriptEngine* engine)
{
    registerNames(engine, &KxSecurityPolicy::staticMetaObject, "SecurityPolicy", "policyToString", policyToString,
                  "policyFromString", policyFromString);
    registerNames(engine, &KxSignatureAlgorithm::staticMetaObject, "SignatureAlgorithm", "signatureAlgorithmToString",
                  signatureAlgorithmToString, "signatureAlgorithmFromString", signatureAlgorithmFromString);
    registerNames(engine, &KxEncryptionAlgorithm::staticMetaObject, "EncryptionAlgorithm",
                  "encryptionAlgorithmToString", encryptionAlgorithmToString, "encryptionAlgorithmFromString",
                  encryptionAlgorithmFromString);
}
