/*
 * zibkx_crypto.c - keys, keysets and the stack's front ends of the crypto and
 * PKI providers. The providers themselves live in the platform layer.
 */
#include "zibkx_crypto.h"
#include "zibkx_pki.h"
#include "zibkx_platformcalls.h"

void ZibKx_Key_Initialize(ZibKx_Key* key)
{
    if (key == NULL) {
        return;
    }
    /* A Length of -1 with null Data and the Invalid type mark a key that holds nothing, the same
       state Key_Clear leaves behind. */
    key->Type = ZibKx_Crypto_KeyType_Invalid;
    key->Key.Length = -1;
    key->Key.Data = NULL;
    key->fpClearHandle = NULL;
}

ZibKx_StatusCode ZibKx_Key_Clear(ZibKx_Key* key)
{
    ZibKx_StatusCode status = ZibKx_Good;
    /* A null key counts as cleared. */
    if (key == NULL) {
        return ZibKx_Good;
    }
    /* Types below External have their Key byte string cleared here. From External on, the key's
       own fpClearHandle does the clearing, and its status is what this returns. */
    if (key->Type < ZibKx_Crypto_KeyType_External) {
        ZibKx_ByteString_Clear(&key->Key);
    } else if (key->fpClearHandle != NULL) {
        status = key->fpClearHandle(key);
    }
    /* Types >= 20 without a callback: the bytes belong to someone else. */
    key->Key.Data = NULL;
    /* Reset to what Key_Initialize sets, whichever branch ran. */
    key->Key.Length = -1;
    key->Type = ZibKx_Crypto_KeyType_Invalid;
    return status;
}

void ZibKx_SecurityKeyset_Initialize(ZibKx_SecurityKeyset* keyset)
{
    if (keyset == NULL) {
        return;
    }
    /* Each of the three keys starts empty, so the keyset can be cleared even if nothing is ever
       set in it. */
    ZibKx_Key_Initialize(&keyset->SigningKey);
    ZibKx_Key_Initialize(&keyset->EncryptionKey);
    ZibKx_Key_Initialize(&keyset->InitializationVector);
}

void ZibKx_SecurityKeyset_Clear(ZibKx_SecurityKeyset* keyset)
{
    if (keyset == NULL) {
        return;
    }
    /* Each key is cleared even if an earlier one fails, since the statuses Key_Clear returns are
       discarded. */
    ZibKx_Key_Clear(&keyset->SigningKey);
    ZibKx_Key_Clear(&keyset->EncryptionKey);
    ZibKx_Key_Clear(&keyset->InitializationVector);
}

ZibKx_StatusCode ZibKx_CryptoProvider_Create(const ZibKx_CharA* securityPolicyUri, ZibKx_CryptoProvider* provider)
{
    /* Passed straight to the platform layer's call table, so any check of the URI or the
       out-pointer is the platform's. */
    return P_CALLS->CreateCryptoProvider(securityPolicyUri, provider);
}

ZibKx_StatusCode ZibKx_CryptoProvider_Delete(ZibKx_CryptoProvider* provider)
{
    /* As with Create, the platform layer does the work. */
    return P_CALLS->DeleteCryptoProvider(provider);
}

/* Front end: null provider -> BadInvalidArgument, null member -> BadNotSupported. */
#define ZIBKX_CRYPTO_CALL(member, ...)                  \
    do {                                                \
        if (provider == NULL) {                         \
            return ZibKx_BadInvalidArgument;            \
        }                                               \
        if (provider->member == NULL) {                 \
            return ZibKx_BadNotSupported;               \
        }                                               \
        return provider->member(provider, __VA_ARGS__); \
    } while (0)

ZibKx_StatusCode ZibKx_Crypto_GenerateKey(ZibKx_CryptoProvider* provider, ZibKx_Int32 length, ZibKx_Key* key)
{
    /* Goes through ZIBKX_CRYPTO_CALL: BadInvalidArgument for a null provider, BadNotSupported when
       the provider lacks GenerateKey, and otherwise the provider's own result. */
    ZIBKX_CRYPTO_CALL(GenerateKey, length, key);
}

ZibKx_StatusCode ZibKx_Crypto_GetAsymmetricKeyLength(ZibKx_CryptoProvider* provider, ZibKx_Key key, ZibKx_Int32* bits)
{
    /* The key is passed by value; the copy holds the caller's byte string pointer and length, so
       the provider sees the caller's bytes. */
    ZIBKX_CRYPTO_CALL(GetAsymmetricKeyLength, key, bits);
}

ZibKx_StatusCode ZibKx_Crypto_AsymmetricEncrypt(ZibKx_CryptoProvider* provider, const ZibKx_Byte* input,
                                                ZibKx_UInt32 inputLength, const ZibKx_Key* publicKey,
                                                ZibKx_Byte* output, ZibKx_UInt32* outputLength)
{
    /* The output buffer and its length go to the provider unchecked here, so what outputLength
       carries in and out is the provider's rule. */
    ZIBKX_CRYPTO_CALL(AsymmetricEncrypt, input, inputLength, publicKey, output, outputLength);
}

ZibKx_StatusCode ZibKx_Crypto_AsymmetricDecrypt(ZibKx_CryptoProvider* provider, const ZibKx_Byte* input,
                                                ZibKx_UInt32 inputLength, const ZibKx_Key* privateKey,
                                                ZibKx_Byte* output, ZibKx_UInt32* outputLength)
{
    ZIBKX_CRYPTO_CALL(AsymmetricDecrypt, input, inputLength, privateKey, output, outputLength);
}

ZibKx_StatusCode ZibKx_Crypto_AsymmetricSign(ZibKx_CryptoProvider* provider, ZibKx_UInt32 length,
                                             const ZibKx_Byte* data, const ZibKx_Key* privateKey,
                                             ZibKx_ByteString* signature)
{
    ZIBKX_CRYPTO_CALL(AsymmetricSign, length, data, privateKey, signature);
}

ZibKx_StatusCode ZibKx_Crypto_AsymmetricVerify(ZibKx_CryptoProvider* provider, ZibKx_UInt32 length,
                                               const ZibKx_Byte* data, const ZibKx_Key* publicKey,
                                               const ZibKx_ByteString* signature)
{
    /* Verification reports only through the status, and the signature is passed const. */
    ZIBKX_CRYPTO_CALL(AsymmetricVerify, length, data, publicKey, signature);
}

ZibKx_StatusCode ZibKx_PKIProvider_Create(ZibKx_PKIConfig* config, ZibKx_PKIProvider* provider)
{
    /* Like the crypto provider, the PKI provider is made and deleted by the platform layer's call
       table. */
    return P_CALLS->CreatePKIProvider(config, provider);
}

ZibKx_StatusCode ZibKx_PKIProvider_Delete(ZibKx_PKIProvider* provider)
{
    return P_CALLS->DeletePKIProvider(provider);
}
