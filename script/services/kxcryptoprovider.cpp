/*
 * Wraps the stack's crypto provider for scripts: a shared private part owns one provider record
 * created from the security policy's URI, and a mutex serialises the calls made through that
 * record. The public slots refuse null arguments, hand the work to the private part and wrap the
 * stack status in a new status object. Encryption and decryption call the stack twice, first for
 * the output size and then into a buffer of that size. Random data comes from a separate,
 * short-lived provider that is deleted whether or not it was created.
 */
#include "kxcryptoprovider.h"

#include "kxbytestring.h"
#include "kxservicesupport.h"
#include "kxstatuscode.h"
#include "kxwrapper.h"
#include "qzibstatuscodeformatter.h"

#include <algorithm>

namespace {

// The stack's generator gives at most this many bytes per call.
constexpr qint32 kRandomChunk = 1024;

// A key record over a byte string's bytes; nothing is copied and the record
// is never cleared.
ZibKx_Key keyView(ZibKx_UInt32 type, const KxByteStringClass* bytes)
{
    ZibKx_Key key;
    ZibKx_Key_Initialize(&key);
    key.Type = type;
    key.Key = *bytes->byteString();
    return key;
}

const ZibKx_Byte* dataOf(const KxByteStringClass* bytes)
{
    return bytes->byteString()->Data;
}

ZibKx_UInt32 lengthOf(const KxByteStringClass* bytes)
{
    const ZibKx_Int32 length = bytes->byteString()->Length;
    // A negative stored length counts as 0, so it never becomes a huge unsigned size.
    return length > 0 ? ZibKx_UInt32(length) : 0u;
}

// Logs the name of the first null argument at level 100 under slot and returns true so the caller
// refuses the call; later arguments are not checked. With pPublicKey null, the log reads "Invalid
// parameter pPublicKey".
bool refuseNull(const char* slot, std::initializer_list<std::pair<const void*, const char*>> arguments)
{
    for (const auto& argument : arguments) {
        if (!argument.first) {
            KxService_log(100, QString::fromLatin1(slot),
                          QStringLiteral("Invalid parameter %1").arg(QLatin1String(argument.second)));
            return true;
        }
    }
    return false;
}

} // namespace

ZibKx_StatusCode KxCryptoProviderPrivate::createProvider()
{
    // A second create is refused so an existing provider is never overwritten, and no provider is
    // made for policy None.
    if (m_created || SecurityPolicy == KxSecurityPolicy::None)
        return ZibKx_Bad;
    QMutexLocker lock(&m_mutex);
    // The policy is turned into its URI and handed to the stack's factory as UTF-8.
    const QByteArray uri = securityPolicyToUri(static_cast<quint32>(SecurityPolicy)).toUtf8();
    const ZibKx_StatusCode status = ZibKx_CryptoProvider_Create(uri.constData(), &Provider);
    // Any status with its top two bits clear counts as success and marks the provider created.
    if (status <= 0x3FFFFFFFu) {
        m_created = true;
        return status;
    }
    // A refused policy leaves the factory's copy of the URI in the record.
    ZibKx_CryptoProvider_Delete(&Provider);
    // Reset to all zero so the property getters read zeros rather than a half-filled record.
    Provider = ZibKx_CryptoProvider();
    KxService_log(100, QStringLiteral("KxCryptoProviderPrivate::createCryptoProvider()"),
                  QStringLiteral("Could not create CryptoProvider, error %1").arg(kxStatusCodeText(status)));
    return status;
}

ZibKx_StatusCode KxCryptoProviderPrivate::deleteProvider()
{
    if (!m_created)
        return ZibKx_Bad;
    QMutexLocker lock(&m_mutex);
    const ZibKx_StatusCode status = ZibKx_CryptoProvider_Delete(&Provider);
    // The record is zeroed and the flag cleared even when deletion reports a failure, so a later
    // createProvider can run.
    Provider = ZibKx_CryptoProvider();
    m_created = false;
    return status;
}

void KxCryptoProviderPrivate::setSecurityPolicy(qint32 policy)
{
    // The old provider goes first; deleting when none exists just returns Bad, which is ignored
    // here.
    deleteProvider();
    {
        QMutexLocker lock(&m_mutex);
        // Only the stored policy is guarded here; createProvider takes the lock itself.
        SecurityPolicy = policy;
    }
    // For policy None no provider follows, and every operation then returns Bad until another
    // policy is set.
    createProvider();
}

ZibKx_StatusCode KxCryptoProviderPrivate::asymmetricVerify(const KxByteStringClass* data,
                                                           const KxByteStringClass* publicKey,
                                                           const KxByteStringClass* signature)
{
    if (!m_created)
        return ZibKx_Bad;
    // Empty or negatively sized data is refused before any key record is built.
    if (lengthOf(data) == 0)
        return ZibKx_BadInvalidArgument;
    // The key record borrows the public key's bytes and is typed as an RSA public key.
    const ZibKx_Key key = keyView(ZibKx_Crypto_KeyType_Rsa_Public, publicKey);
    QMutexLocker lock(&m_mutex);
    return ZibKx_Crypto_AsymmetricVerify(&Provider, lengthOf(data), dataOf(data), &key, signature->byteString());
}

ZibKx_StatusCode KxCryptoProviderPrivate::asymmetricSign(const KxByteStringClass* data,
                                                         const KxByteStringClass* privateKey,
                                                         KxByteStringClass* signature)
{
    if (!m_created)
        return ZibKx_Bad;
    // The stack would sign empty data without a digest; refused as
    // verification refuses it.
    if (lengthOf(data) == 0)
        return ZibKx_BadInvalidArgument;
    const ZibKx_Key key = keyView(ZibKx_Crypto_KeyType_Rsa_Private, privateKey);
    QMutexLocker lock(&m_mutex);
    return ZibKx_Crypto_AsymmetricSign(&Provider, lengthOf(data), dataOf(data), &key, signature->byteString());
}

ZibKx_StatusCode KxCryptoProviderPrivate::asymmetricEncrypt(const KxByteStringClass* plain,
                                                            const KxByteStringClass* publicKey,
                                                            KxByteStringClass* encrypted)
{
    if (!m_created)
        return ZibKx_Bad;
    // Input and key are copied: either may be the output's own data, which
    // the resize below replaces.
    const QByteArray input = plain->privatePart()->toByteArray();
    const KxByteStringClass keyCopy(*publicKey);
    const ZibKx_Key key = keyView(ZibKx_Crypto_KeyType_Rsa_Public, &keyCopy);
    const ZibKx_Byte* in = reinterpret_cast<const ZibKx_Byte*>(input.constData());
    const ZibKx_UInt32 inLength = ZibKx_UInt32(input.size());
    // First pass: the stack gets no output buffer and only reports in needed how many bytes it
    // will write.
    ZibKx_UInt32 needed = 0;
    ZibKx_StatusCode status;
    {
        QMutexLocker lock(&m_mutex);
        status = ZibKx_Crypto_AsymmetricEncrypt(&Provider, in, inLength, &key, nullptr, &needed);
    }
    if (!KxService_isGood(status))
        return status;
    // A zero size, or one that cannot fit a qint32 length, is refused before anything is
    // allocated.
    if (needed == 0 || needed > 0x7FFFFFFFu)
        return ZibKx_Bad;
    // Emptied, then sized to the reported length; a length that differs afterwards means the
    // allocation failed.
    encrypted->privatePart()->resize(0);
    encrypted->privatePart()->resize(qint32(needed));
    ZibKx_ByteString* out = encrypted->byteString();
    if (out->Length != qint32(needed))
        return ZibKx_BadOutOfMemory;
    ZibKx_UInt32 outLength = ZibKx_UInt32(out->Length);
    {
        QMutexLocker lock(&m_mutex);
        // Second pass writes into the buffer and sets outLength to the bytes actually written.
        status = ZibKx_Crypto_AsymmetricEncrypt(&Provider, in, inLength, &key, out->Data, &outLength);
    }
    // On failure, or a reported length beyond the buffer, the output ends empty; otherwise it is
    // cut to the written length.
    if (!KxService_isGood(status) || outLength > ZibKx_UInt32(out->Length))
        encrypted->privatePart()->resize(0);
    else
        encrypted->privatePart()->resize(qint32(outLength));
    return status;
}

ZibKx_StatusCode KxCryptoProviderPrivate::asymmetricDecrypt(const KxByteStringClass* encrypted,
                                                            const KxByteStringClass* privateKey,
                                                            KxByteStringClass* plain)
{
    if (!m_created)
        return ZibKx_Bad;
    const QByteArray input = encrypted->privatePart()->toByteArray();
    const KxByteStringClass keyCopy(*privateKey);
    const ZibKx_Key key = keyView(ZibKx_Crypto_KeyType_Rsa_Private, &keyCopy);
    const ZibKx_Byte* in = reinterpret_cast<const ZibKx_Byte*>(input.constData());
    const ZibKx_UInt32 inLength = ZibKx_UInt32(input.size());
    ZibKx_UInt32 needed = 0;
    ZibKx_StatusCode status;
    {
        QMutexLocker lock(&m_mutex);
        // As in encryption, the first pass only sizes the output.
        status = ZibKx_Crypto_AsymmetricDecrypt(&Provider, in, inLength, &key, nullptr, &needed);
    }
    if (!KxService_isGood(status))
        return status;
    if (needed == 0 || needed > 0x7FFFFFFFu)
        return ZibKx_Bad;
    plain->privatePart()->resize(0);
    plain->privatePart()->resize(qint32(needed));
    ZibKx_ByteString* out = plain->byteString();
    if (out->Length != qint32(needed))
        return ZibKx_BadOutOfMemory;
    ZibKx_UInt32 outLength = ZibKx_UInt32(out->Length);
    {
        QMutexLocker lock(&m_mutex);
        status = ZibKx_Crypto_AsymmetricDecrypt(&Provider, in, inLength, &key, out->Data, &outLength);
    }
    if (!KxService_isGood(status) || outLength > ZibKx_UInt32(out->Length)) {
        plain->privatePart()->resize(0);
    } else if (outLength == 0) {
        // Decrypted to nothing: an empty, not a null, byte string.
        plain->privatePart()->setBytes(QByteArray(""));
    } else {
        // The first pass gives the room, the second the real length: if it reports 256 and then
        // writes 32, the plain string ends with 32 bytes.
        plain->privatePart()->resize(qint32(outLength));
    }
    return status;
}

// ---- class -------------------------------------------------------------------

KxCryptoProviderClass::KxCryptoProviderClass() : d(new KxCryptoProviderPrivate) {}

// Creation failures are only logged by createProvider; the object still exists, with a zeroed
// provider record.
KxCryptoProviderClass::KxCryptoProviderClass(quint32 policy) : d(new KxCryptoProviderPrivate)
{
    d->SecurityPolicy = static_cast<qint32>(policy);
    d->createProvider();
}

KxCryptoProviderClass::KxCryptoProviderClass(const KxCryptoProviderClass& other)
    : QObject(), d(new KxCryptoProviderPrivate)
{
    // Only the policy is copied; the new private part creates a provider of its own, so the copies
    // never share a record or mutex.
    d->SecurityPolicy = other.d->SecurityPolicy;
    d->createProvider();
}

KxStatusCodeClass* KxCryptoProviderClass::asymmetricVerify(KxByteStringClass* pData, KxByteStringClass* pPublicKey,
                                                           KxByteStringClass* pSignature)
{
    if (refuseNull("KxCryptoProvider::asymmetricVerify()",
                   {{pData, "pData"}, {pPublicKey, "pPublicKey"}, {pSignature, "pSignature"}}))
        return KxService_status(ZibKx_BadInvalidArgument);
    // The stack status is wrapped in a new status object for the script.
    return KxService_status(d->asymmetricVerify(pData, pPublicKey, pSignature));
}

KxStatusCodeClass* KxCryptoProviderClass::asymmetricSign(KxByteStringClass* pData, KxByteStringClass* pPrivateKey,
                                                         KxByteStringClass* pSignature)
{
    if (refuseNull("KxCryptoProvider::asymmetricSign()",
                   {{pData, "pData"}, {pPrivateKey, "pPrivateKey"}, {pSignature, "pSignature"}}))
        return KxService_status(ZibKx_BadInvalidArgument);
    return KxService_status(d->asymmetricSign(pData, pPrivateKey, pSignature));
}

KxStatusCodeClass* KxCryptoProviderClass::asymmetricEncrypt(KxByteStringClass* pPlainData,
                                                            KxByteStringClass* pPublicKey,
                                                            KxByteStringClass* pEncryptedData)
{
    if (refuseNull("KxCryptoProvider::asymmetricEncrypt()",
                   {{pPlainData, "pPlainData"}, {pPublicKey, "pPublicKey"}, {pEncryptedData, "pEncryptedData"}}))
        return KxService_status(ZibKx_BadInvalidArgument);
    return KxService_status(d->asymmetricEncrypt(pPlainData, pPublicKey, pEncryptedData));
}

KxStatusCodeClass* KxCryptoProviderClass::asymmetricDecrypt(KxByteStringClass* pEncryptedData,
                                                            KxByteStringClass* pPrivateKey,
                                                            KxByteStringClass* pPlainData)
{
    if (refuseNull("KxCryptoProvider::asymmetricDecrypt()",
                   {{pEncryptedData, "pEncryptedData"}, {pPrivateKey, "pPrivateKey"}, {pPlainData, "pPlainData"}}))
        return KxService_status(ZibKx_BadInvalidArgument);
    return KxService_status(d->asymmetricDecrypt(pEncryptedData, pPrivateKey, pPlainData));
}

KxByteStringClass* KxCryptoProviderClass::createRandomData(qint32 n)
{
    // The caller owns the result even on failure; for n below 1 it is returned without bytes.
    KxByteStringClass* result = new KxByteStringClass;
    if (n < 1)
        return result;
    result->privatePart()->resize(n);
    // A temporary provider of policy Basic128Rsa15 supplies the random source, apart from any
    // instance's provider, and is deleted below whether or not creation succeeded.
    ZibKx_CryptoProvider provider = {};
    const QByteArray uri = securityPolicyToUri(KxSecurityPolicy::Basic128Rsa15).toUtf8();
    // A resize that did not reach n means the allocation failed, and no generation is tried.
    ZibKx_StatusCode status = result->byteString()->Length == n ? ZibKx_Good : ZibKx_BadOutOfMemory;
    if (KxService_isGood(status))
        status = ZibKx_CryptoProvider_Create(uri.constData(), &provider);
    ZibKx_Byte* bytes = result->byteString()->Data;
    // Each pass fills at most kRandomChunk bytes in place, since the key record's data points into
    // the result. For n = 2500 the passes write 1024, 1024 and 452 bytes; the first failing status
    // ends the loop.
    for (qint32 done = 0; KxService_isGood(status) && done < n; done += kRandomChunk) {
        const qint32 chunk = std::min(kRandomChunk, n - done);
        ZibKx_Key key;
        ZibKx_Key_Initialize(&key);
        key.Key.Length = chunk;
        key.Key.Data = bytes + done;
        status = ZibKx_Crypto_GenerateKey(&provider, chunk, &key);
    }
    ZibKx_CryptoProvider_Delete(&provider);
    if (!KxService_isGood(status)) {
        // Zeros must never pass for random bytes.
        result->privatePart()->resize(0);
        KxService_log(100, QStringLiteral("KxCryptoProvider::createRandomData()"),
                      QStringLiteral("Could not create random data, error %1").arg(kxStatusCodeText(status)));
    }
    return result;
}

QScriptValue KxCryptoProviderClass::scriptConstructor(QScriptContext* context, QScriptEngine* engine)
{
    // A numeric first argument selects the policy; another provider object is copied by policy;
    // anything else gives a provider-less object.
    if (context->argumentCount() >= 1 && context->argument(0).isNumber())
        return KxWrapper_newScriptObject(engine, new KxCryptoProviderClass(context->argument(0).toUInt32()));
    if (KxCryptoProviderClass* other = KxWrapper_argument<KxCryptoProviderClass>(context, 0))
        return KxWrapper_newScriptObject(engine, new KxCryptoProviderClass(*other));
    return KxWrapper_newScriptObject(engine, new KxCryptoProviderClass);
}

QScriptValue KxCryptoProviderClass::scriptCreateRandomData(QScriptContext* context, QScriptEngine* engine)
{
    // Anything but exactly one numeric argument yields an undefined value, and no byte string is
    // created.
    if (context->argumentCount() != 1 || !context->argument(0).isNumber())
        return QScriptValue();
    return KxWrapper_newScriptObject(engine, createRandomData(context->argument(0).toInt32()));
}

void registerKxCryptoProviderClass(QScriptEngine* engine)
{
    KxWrapper_registerClass<KxCryptoProviderClass>(engine, "KxCryptoProvider", KxCryptoProviderClass::scriptConstructor,
                                                   {{"createRandomData",
                                                     KxCryptoProviderClass::scriptCreateRandomData}});
    // The function-local static registers the value meta type once, however many engines call
    // this.
    static const int valueType = qRegisterMetaType<KxCryptoProviderClass>("KxCryptoProviderClass");
    Q_UNUSED(valueType);
    // The policy and algorithm name tables are registered after the class.
    registerKxPolicyAndAlgorithmNames(engine);
}
