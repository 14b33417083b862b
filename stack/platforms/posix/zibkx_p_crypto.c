/*
 * zibkx_p_crypto.c - OpenSSL start-up and the crypto providers of the
 * security policies None, Basic128Rsa15 and Basic256.
 *
 * OpenSSL 3 is thread-safe by itself, so the lock table and the locking and
 * thread-id callbacks that older libraries needed are gone; the start-up and
 * clean-up entry points remain for the platform layer to call.
 */
#include <string.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "zibkx_p_crypto_internal.h"
#include "zibkx_p_internal.h"
#include "zibkx_p_services.h"

/* ---- OpenSSL start-up ------------------------------------------------------- */

/* Nothing is fetched here: the algorithms are looked up at the first
 * crypto-provider use (ZibKx_P_OpenSSL_EnsureAlgorithms), so that platform
 * start stays cheap for a program that may never secure a channel. */
ZibKx_StatusCode ZibKx_P_OpenSSL_Initialize(void)
{
    return ZibKx_Good;
}

/* Releases the algorithm objects that ZibKx_P_OpenSSL_EnsureAlgorithms fetched on first provider
   use and empties the calling thread's OpenSSL error queue. It reports Good whatever those calls
   did. */
ZibKx_StatusCode ZibKx_P_OpenSSL_Cleanup(void)
{
    ZibKx_P_OpenSSL_ReleaseAlgorithms();
    ERR_clear_error();
    return ZibKx_Good;
}

/* ---- members of the None policy ------------------------------------------------ */

/* One "not supported" operation per member signature: calling a function
 * through a pointer of another type is undefined behaviour in C. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
static ZibKx_StatusCode NotSupported_GenerateKey(ZibKx_CryptoProvider* p, ZibKx_Int32 a, ZibKx_Key* b)
{
    /* Every stub ignores all its arguments, null ones included, and reports BadNotSupported.
       zibkx_set_none_members installs them so that a None-policy provider has no null member
       pointer to call through. */
    return ZibKx_BadNotSupported;
}
static ZibKx_StatusCode NotSupported_DeriveKey(ZibKx_CryptoProvider* p, ZibKx_ByteString a, ZibKx_ByteString b,
                                               ZibKx_Int32 c, ZibKx_Key* d)
{
    return ZibKx_BadNotSupported;
}
static ZibKx_StatusCode NotSupported_DeriveChannelKeysets(ZibKx_CryptoProvider* p, ZibKx_ByteString a,
                                                          ZibKx_ByteString b, ZibKx_Int32 c, ZibKx_SecurityKeyset* d,
                                                          ZibKx_SecurityKeyset* e)
{
    return ZibKx_BadNotSupported;
}
static ZibKx_StatusCode NotSupported_GenerateAsymmetricKeypair(ZibKx_CryptoProvider* p, ZibKx_UInt32 a, ZibKx_UInt32 b,
                                                               ZibKx_Key* c, ZibKx_Key* d)
{
    return ZibKx_BadNotSupported;
}
static ZibKx_StatusCode NotSupported_GetAsymmetricKeyLength(ZibKx_CryptoProvider* p, ZibKx_Key a, ZibKx_Int32* b)
{
    return ZibKx_BadNotSupported;
}
static ZibKx_StatusCode NotSupported_CreateSelfSignedCertificate(ZibKx_CryptoProvider* p, ZibKx_UInt32 a,
                                                                 ZibKx_DateTime b, ZibKx_DateTime c,
                                                                 const ZibKx_Crypto_NameEntry* d, ZibKx_UInt32 e,
                                                                 ZibKx_Key f, const ZibKx_Crypto_Extension* g,
                                                                 ZibKx_UInt32 h, ZibKx_UInt32 i, ZibKx_Key j,
                                                                 struct x509_st** k)
{
    return ZibKx_BadNotSupported;
}
static ZibKx_StatusCode NotSupported_GetPrivateKeyFromFile(ZibKx_CryptoProvider* p, const ZibKx_CharA* a,
                                                           const ZibKx_CharA* b, ZibKx_Key* c)
{
    return ZibKx_BadNotSupported;
}
static ZibKx_StatusCode NotSupported_GetPublicKeyFromCert(ZibKx_CryptoProvider* p, const ZibKx_ByteString* a, void* b,
                                                          ZibKx_Key* c)
{
    return ZibKx_BadNotSupported;
}
static ZibKx_StatusCode NotSupported_GetSignatureFromCert(ZibKx_CryptoProvider* p, const ZibKx_ByteString* a,
                                                          ZibKx_Key* b)
{
    return ZibKx_BadNotSupported;
}
static ZibKx_StatusCode NotSupported_GetCertificateThumbprint(ZibKx_CryptoProvider* p, const ZibKx_ByteString* a,
                                                              ZibKx_ByteString* b)
{
    return ZibKx_BadNotSupported;
}
static ZibKx_StatusCode NotSupported_SymmetricCrypt(ZibKx_CryptoProvider* p, const ZibKx_Byte* a, ZibKx_UInt32 b,
                                                    const ZibKx_Key* c, const ZibKx_Byte* d, ZibKx_Byte* e,
                                                    ZibKx_UInt32* f)
{
    return ZibKx_BadNotSupported;
}
static ZibKx_StatusCode NotSupported_AsymmetricCrypt(ZibKx_CryptoProvider* p, const ZibKx_Byte* a, ZibKx_UInt32 b,
                                                     const ZibKx_Key* c, ZibKx_Byte* d, ZibKx_UInt32* e)
{
    return ZibKx_BadNotSupported;
}
static ZibKx_StatusCode NotSupported_SymmetricSign(ZibKx_CryptoProvider* p, const ZibKx_Byte* a, ZibKx_UInt32 b,
                                                   const ZibKx_Key* c, ZibKx_ByteString* d)
{
    return ZibKx_BadNotSupported;
}
static ZibKx_StatusCode NotSupported_SymmetricVerify(ZibKx_CryptoProvider* p, const ZibKx_Byte* a, ZibKx_UInt32 b,
                                                     const ZibKx_Key* c, const ZibKx_ByteString* d)
{
    return ZibKx_BadNotSupported;
}
static ZibKx_StatusCode NotSupported_AsymmetricSign(ZibKx_CryptoProvider* p, ZibKx_UInt32 a, const ZibKx_Byte* b,
                                                    const ZibKx_Key* c, ZibKx_ByteString* d)
{
    return ZibKx_BadNotSupported;
}
static ZibKx_StatusCode NotSupported_AsymmetricVerify(ZibKx_CryptoProvider* p, ZibKx_UInt32 a, const ZibKx_Byte* b,
                                                      const ZibKx_Key* c, const ZibKx_ByteString* d)
{
    return ZibKx_BadNotSupported;
}
#pragma GCC diagnostic pop

/* ---- keys and key derivation --------------------------------------------------- */

#define ZIBKX_MAX_RANDOM_KEY_LENGTH  1024
/* Caps the output of ZibKx_P_Crypto_DeriveKey and the summed lengths of one keyset in
   ZibKx_P_Crypto_DeriveKeyset. With 20-byte SHA-1 blocks, a 512-byte request needs 26 blocks (520
   bytes), of which the last 8 bytes are dropped. */
#define ZIBKX_MAX_DERIVED_KEY_LENGTH 512

/* Negative lengths mean the policy's nonce length. */
static ZibKx_StatusCode zibkx_resolve_length(const ZibKx_CryptoProvider* provider, ZibKx_Int32* length)
{
    /* Only negative lengths are replaced, so 0 passes through as a real length. A provider without
       KeyLengths, such as one made for the None policy, cannot resolve a negative length and gets
       BadInvalidArgument. */
    if (*length < 0) {
        if (provider->KeyLengths == NULL) {
            return ZibKx_BadInvalidArgument;
        }
        *length = provider->KeyLengths->NonceLength;
    }
    return ZibKx_Good;
}

static ZibKx_StatusCode ZibKx_P_Crypto_GenerateKey(ZibKx_CryptoProvider* provider, ZibKx_Int32 length, ZibKx_Key* key)
{
    /* After a negative length is resolved, lengths from 0 to ZIBKX_MAX_RANDOM_KEY_LENGTH are
       accepted. A length of 0 yields an empty random key without calling the random source. */
    if (provider == NULL || key == NULL || ZibKx_IsBad(zibkx_resolve_length(provider, &length)) ||
        length > ZIBKX_MAX_RANDOM_KEY_LENGTH) {
        return ZibKx_BadInvalidArgument;
    }
    /* With data given, the length field is the room the caller allocated
     * (normally the length a null-data call reported). */
    if (key->Key.Data != NULL && key->Key.Length < length) {
        return ZibKx_BadInvalidArgument;
    }
    /* Length and Type are set before the data check so that a call with null Data reports the size
       the caller must allocate. With data, a larger buffer is shortened to the generated length;
       for example, room 64 with length 32 leaves Length at 32. */
    key->Key.Length = length;
    key->Type = ZibKx_Crypto_KeyType_Random;
    if (key->Key.Data == NULL) {
        return ZibKx_Good;
    }
    /* On a random-source failure the key already carries its new Length and Type, but its bytes
       are not usable. The status is then the plain Bad, not the source's own code. */
    if (length > 0 && ZibKx_IsBad(ZibKx_P_Random_GetBytes(key->Key.Data, (ZibKx_UInt32)length))) {
        return ZibKx_Bad;
    }
    return ZibKx_Good;
}

/* P_SHA1 of the TLS key expansion:
 *   A(1) = HMAC(secret, seed), A(i+1) = HMAC(secret, A(i)),
 *   output = HMAC(secret, A(1) + seed) + HMAC(secret, A(2) + seed) + ...
 * A and the seed share one buffer so that "A(i) + seed" is one HMAC input. */
static ZibKx_StatusCode ZibKx_P_Crypto_DeriveKey(ZibKx_CryptoProvider* provider, ZibKx_ByteString secret,
                                                 ZibKx_ByteString seed, ZibKx_Int32 length, ZibKx_Key* key)
{
    ZibKx_Byte* state;
    ZibKx_Byte* output;
    ZibKx_UInt32 blocks, i, stateLength;
    ZibKx_StatusCode status = ZibKx_Good;

    /* All checks run before any allocation. A null key buffer then turns the call into a length
       query, which is how ZibKx_P_Crypto_DeriveKeyset sizes its scratch key. */
    if (provider == NULL || secret.Data == NULL || seed.Data == NULL || key == NULL || secret.Length < 0 ||
        seed.Length < 0 || ZibKx_IsBad(zibkx_resolve_length(provider, &length)) ||
        length > ZIBKX_MAX_DERIVED_KEY_LENGTH) {
        return ZibKx_BadInvalidArgument;
    }
    if (key->Key.Data == NULL) {
        key->Key.Length = length;
        return ZibKx_Good;
    }
    /* The length field is the room the caller allocated. */
    if (key->Key.Length < length) {
        return ZibKx_BadInvalidArgument;
    }
    key->Type = ZibKx_Crypto_KeyType_Random;
    /* The request is covered by whole SHA-1 blocks, rounded up. Length 32 gives (32 + 19) / 20 = 2
       blocks, which is 40 bytes of output whose first 32 become the key. Length 0 gives 0 blocks,
       and the loop below never runs. */
    blocks = ((ZibKx_UInt32)length + ZIBKX_SHA1_LENGTH - 1) / ZIBKX_SHA1_LENGTH;
    /* state holds A(i) in its first ZIBKX_SHA1_LENGTH bytes with the seed right behind it; a
       32-byte seed makes it 52 bytes. */
    stateLength = ZIBKX_SHA1_LENGTH + (ZibKx_UInt32)seed.Length;
    state = ZibKx_Memory_Alloc(stateLength);
    /* The extra byte keeps the allocation size above zero when blocks is 0. */
    output = ZibKx_Memory_Alloc(blocks * ZIBKX_SHA1_LENGTH + 1);
    if (state == NULL || output == NULL) {
        status = ZibKx_BadOutOfMemory;
        goto done;
    }
    memcpy(state + ZIBKX_SHA1_LENGTH, seed.Data, (size_t)seed.Length);
    /* A(1) is written into the front of state, filling the slot that the seed copy left free. */
    if (!ZibKx_P_OpenSSL_HmacSha1Raw(secret.Data, (size_t)secret.Length, seed.Data, (size_t)seed.Length, state)) {
        status = ZibKx_Bad;
        goto done;
    }
    /* Each pass first emits HMAC(secret, A(i) + seed) as output block i, then overwrites the front
       of state with A(i+1). Swapping the two calls would build each block from the wrong A, and
       the output would no longer follow P_SHA1. */
    for (i = 0; i < blocks; i++) {
        if (!ZibKx_P_OpenSSL_HmacSha1Raw(secret.Data, (size_t)secret.Length, state, stateLength,
                                         output + i * ZIBKX_SHA1_LENGTH) ||
            !ZibKx_P_OpenSSL_HmacSha1Raw(secret.Data, (size_t)secret.Length, state, ZIBKX_SHA1_LENGTH, state)) {
            status = ZibKx_Bad;
            goto done;
        }
    }
    /* Only the requested bytes are copied, so the tail of the last block is discarded. On any
       earlier failure, key->Key.Data and its Length are left as they were. */
    memcpy(key->Key.Data, output, (size_t)length);
    key->Key.Length = length;

/* Both buffers hold material derived from the secret, so they are wiped before they are released. */
done:
    if (state != NULL) {
        OPENSSL_cleanse(state, stateLength);
        ZibKx_Memory_Free(state);
    }
    if (output != NULL) {
        OPENSSL_cleanse(output, blocks * ZIBKX_SHA1_LENGTH);
        ZibKx_Memory_Free(output);
    }
    return status;
}

/* Copies `count` derived bytes into a key whose Length is the room there. */
static ZibKx_StatusCode zibkx_fill_key(ZibKx_Key* key, const ZibKx_Byte* bytes, ZibKx_Int32 count)
{
    /* The caller's Length is the room in Data and is checked before copying. Data itself is not
       checked here, because ZibKx_P_Crypto_DeriveKeyset only gets this far with all three buffers
       present. */
    if (key->Key.Length < count) {
        return ZibKx_BadInvalidArgument;
    }
    memcpy(key->Key.Data, bytes, (size_t)count);
    key->Key.Length = count;
    key->Type = ZibKx_Crypto_KeyType_Random;
    return ZibKx_Good;
}

static ZibKx_StatusCode ZibKx_P_Crypto_DeriveKeyset(ZibKx_CryptoProvider* provider, ZibKx_ByteString secret,
                                                    ZibKx_ByteString seed, ZibKx_SecurityKeyset* keyset)
{
    ZibKx_Key* sign = &keyset->SigningKey;
    ZibKx_Key* encrypt = &keyset->EncryptionKey;
    ZibKx_Key* iv = &keyset->InitializationVector;
    ZibKx_Key derived;
    ZibKx_Int32 total;
    ZibKx_StatusCode status;
    int lengthsOnly = 0;

    /* Any key without a buffer gets its policy length, and the whole call becomes a query. Nothing
       is derived then, even for keys that do have buffers, and those keep their Length as the room
       given. */
    if (sign->Key.Data == NULL) {
        sign->Key.Length = provider->SigningKeyLength;
        lengthsOnly = 1;
    }
    if (encrypt->Key.Data == NULL) {
        encrypt->Key.Length = provider->EncryptionKeyLength;
        lengthsOnly = 1;
    }
    if (iv->Key.Data == NULL) {
        iv->Key.Length = provider->InitializationVectorLength;
        lengthsOnly = 1;
    }
    if (lengthsOnly) {
        return ZibKx_Good;
    }

    /* derived starts empty so that the failure path can clear it whether or not its buffer was
       ever allocated. */
    ZibKx_Key_Initialize(&derived);
    /* The sum is taken in 64 bits so that three large Int32 lengths cannot wrap to a value below
       the cap. For example, signing 24, encryption 32 and IV 16 give a total of 72, which
       DeriveKey covers with 4 SHA-1 blocks. */
    if (sign->Key.Length < 0 || encrypt->Key.Length < 0 || iv->Key.Length < 0 ||
        (int64_t)sign->Key.Length + encrypt->Key.Length + iv->Key.Length > ZIBKX_MAX_DERIVED_KEY_LENGTH) {
        status = ZibKx_BadInvalidArgument;
        goto failed;
    }
    total = sign->Key.Length + encrypt->Key.Length + iv->Key.Length;
    /* With derived's Data still null, this first call only writes total into derived.Key.Length.
       That value then sizes the scratch buffer for the real derivation. */
    status = ZibKx_P_Crypto_DeriveKey(provider, secret, seed, total, &derived);
    if (ZibKx_IsBad(status)) {
        goto failed;
    }
    /* A total of 0, which happens when all three lengths are 0, would ask for an empty allocation,
       so it is refused here. */
    if (derived.Key.Length <= 0) {
        status = ZibKx_BadUnexpectedError;
        goto failed;
    }
    derived.Key.Data = ZibKx_Memory_Alloc((ZibKx_UInt32)derived.Key.Length);
    if (derived.Key.Data == NULL) {
        status = ZibKx_BadOutOfMemory;
        goto failed;
    }
    /* The second call uses the same secret, seed and total as the query, so the derived bytes
       exactly fill the buffer sized from it. */
    status = ZibKx_P_Crypto_DeriveKey(provider, secret, seed, total, &derived);
    if (!ZibKx_IsBad(status)) {
        /* The derived bytes are sliced in a fixed order: signing key, then encryption key, then
           IV. With lengths 24, 32 and 16, the signing key takes bytes 0 to 23, the encryption key
           24 to 55 and the IV 56 to 71. */
        const ZibKx_Byte* next = derived.Key.Data;
        ZibKx_Int32 signLength = sign->Key.Length;
        ZibKx_Int32 encryptLength = encrypt->Key.Length;
        ZibKx_Int32 ivLength = iv->Key.Length;
        status = zibkx_fill_key(sign, next, signLength);
        next += signLength;
        if (!ZibKx_IsBad(status)) {
            status = zibkx_fill_key(encrypt, next, encryptLength);
            next += encryptLength;
        }
        if (!ZibKx_IsBad(status)) {
            status = zibkx_fill_key(iv, next, ivLength);
        }
    }
    /* The scratch copy is wiped before release on success and on a fill failure alike. */
    OPENSSL_cleanse(derived.Key.Data, (size_t)derived.Key.Length);
    ZibKx_Key_Clear(&derived);
    if (!ZibKx_IsBad(status)) {
        return ZibKx_Good;
    }

/* Any failure clears the whole keyset, including keys already filled, so the caller is not left
   holding a partly derived set. */
failed:
    ZibKx_Key_Clear(&derived);
    ZibKx_SecurityKeyset_Clear(keyset);
    return status;
}

static ZibKx_StatusCode ZibKx_P_Crypto_DeriveChannelKeysets(ZibKx_CryptoProvider* provider, ZibKx_ByteString firstNonce,
                                                            ZibKx_ByteString secondNonce, ZibKx_Int32 keySize,
                                                            ZibKx_SecurityKeyset* firstKeyset,
                                                            ZibKx_SecurityKeyset* secondKeyset)
{
    ZibKx_StatusCode status;
    (void)keySize; /* the lengths come from the provider */

    if (provider == NULL || firstNonce.Data == NULL || secondNonce.Data == NULL || firstKeyset == NULL ||
        secondKeyset == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* The first keyset uses the second nonce as secret and the first as seed, and the second
       keyset the other way round, so each keyset depends on both nonces. If the first derivation
       fails, the second keyset is left untouched. If the keysets lack buffers, both calls only
       report lengths. */
    status = ZibKx_P_Crypto_DeriveKeyset(provider, secondNonce, firstNonce, firstKeyset);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    return ZibKx_P_Crypto_DeriveKeyset(provider, firstNonce, secondNonce, secondKeyset);
}

static ZibKx_StatusCode ZibKx_P_Crypto_GenerateAsymmetricKeypair(ZibKx_CryptoProvider* provider, ZibKx_UInt32 type,
                                                                 ZibKx_UInt32 bits, ZibKx_Key* publicKey,
                                                                 ZibKx_Key* privateKey)
{
    /* The type picks the OpenSSL key generator, and bits is passed through unchecked. Any type
       other than RSA or EC gives BadInvalidArgument. */
    switch (type) {
    case ZibKx_Crypto_KeyType_Rsa: return ZibKx_P_OpenSSL_RSA_GenerateKeypair(provider, bits, publicKey, privateKey);
    case ZibKx_Crypto_KeyType_Ec: return ZibKx_P_OpenSSL_EC_GenerateKeypair(provider, bits, publicKey, privateKey);
    default: return ZibKx_BadInvalidArgument;
    }
}

static ZibKx_StatusCode ZibKx_P_Crypto_GetAsymmetricKeyLength(ZibKx_CryptoProvider* provider, ZibKx_Key key,
                                                              ZibKx_Int32* bits)
{
    const unsigned char* p = key.Key.Data;
    EVP_PKEY* pkey;
    (void)provider;

    if (key.Key.Data == NULL || bits == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *bits = 0;
    /* Only a DER-encoded RSA public key with a positive length is measured. Any refusal past this
       point sets bits to -1, while a null bits or null key buffer leaves bits untouched. */
    if (key.Type != ZibKx_Crypto_KeyType_Rsa_Public || key.Key.Length <= 0) {
        *bits = -1;
        return ZibKx_BadInvalidArgument;
    }
    /* d2i_PublicKey advances the pointer it is given past the parsed bytes, so the local copy p is
       passed to leave key.Key.Data alone. */
    pkey = d2i_PublicKey(EVP_PKEY_RSA, NULL, &p, key.Key.Length);
    if (pkey == NULL) {
        /* The parse failure is removed from OpenSSL's error queue so that it cannot surface in a
           later, unrelated error check on this thread. */
        ERR_clear_error();
        *bits = -1;
        return ZibKx_BadInvalidArgument;
    }
    *bits = EVP_PKEY_get_size(pkey) * 8;
    EVP_PKEY_free(pkey);
    return ZibKx_Good;
}

/* ---- symmetric members ------------------------------------------------------------ */

typedef ZibKx_StatusCode (*zibkx_aes_cbc)(const ZibKx_Byte* input, ZibKx_UInt32 inputLength, const ZibKx_Key* key,
                                          const ZibKx_Byte* iv, ZibKx_Byte* output, ZibKx_UInt32* outputLength);

/* Both directions take only a key of the policy's encryption key length. */
static inline ZibKx_StatusCode zibkx_symmetric_crypt(zibkx_aes_cbc crypt, const ZibKx_CryptoProvider* provider,
                                                     const ZibKx_Byte* input, ZibKx_UInt32 inputLength,
                                                     const ZibKx_Key* key, const ZibKx_Byte* iv, ZibKx_Byte* output,
                                                     ZibKx_UInt32* outputLength)
{
    /* A key of any other length is rejected with the plain Bad status, not BadInvalidArgument.
       Input, IV and output are left for the AES-CBC routine to check. */
    if (provider == NULL || key == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (key->Key.Length != provider->EncryptionKeyLength) {
        return ZibKx_Bad;
    }
    return crypt(input, inputLength, key, iv, output, outputLength);
}

static ZibKx_StatusCode ZibKx_P_Crypto_SymmetricEncrypt(ZibKx_CryptoProvider* provider, const ZibKx_Byte* input,
                                                        ZibKx_UInt32 inputLength, const ZibKx_Key* key,
                                                        const ZibKx_Byte* iv, ZibKx_Byte* output,
                                                        ZibKx_UInt32* outputLength)
{
    return zibkx_symmetric_crypt(ZibKx_P_OpenSSL_AES_CbcEncrypt, provider, input, inputLength, key, iv, output,
                                 outputLength);
}

static ZibKx_StatusCode ZibKx_P_Crypto_SymmetricDecrypt(ZibKx_CryptoProvider* provider, const ZibKx_Byte* input,
                                                        ZibKx_UInt32 inputLength, const ZibKx_Key* key,
                                                        const ZibKx_Byte* iv, ZibKx_Byte* output,
                                                        ZibKx_UInt32* outputLength)
{
    return zibkx_symmetric_crypt(ZibKx_P_OpenSSL_AES_CbcDecrypt, provider, input, inputLength, key, iv, output,
                                 outputLength);
}

static ZibKx_StatusCode ZibKx_P_Crypto_SymmetricSign(ZibKx_CryptoProvider* provider, const ZibKx_Byte* data,
                                                     ZibKx_UInt32 length, const ZibKx_Key* key,
                                                     ZibKx_ByteString* signature)
{
    (void)provider;
    /* Signs with HMAC-SHA1 under the given key. Argument checks and handling of the signature
       buffer belong to the helper. */
    return ZibKx_P_OpenSSL_HmacSha1(data, length, key, signature);
}

static ZibKx_StatusCode ZibKx_P_Crypto_SymmetricVerify(ZibKx_CryptoProvider* provider, const ZibKx_Byte* data,
                                                       ZibKx_UInt32 length, const ZibKx_Key* key,
                                                       const ZibKx_ByteString* signature)
{
    ZibKx_Byte computed[ZIBKX_SHA1_LENGTH];
    (void)provider;

    /* Everything is checked before hashing. The signature must be exactly one SHA-1 digest of 20
       bytes, and the data must be non-empty and fit an Int32. A truncated or padded signature is
       therefore refused as a bad argument, not reported as an invalid signature. */
    if (signature == NULL || signature->Data == NULL || key == NULL || key->Key.Data == NULL || data == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (key->Key.Length <= 0 || signature->Length != (ZibKx_Int32)ZIBKX_SHA1_LENGTH || length == 0 ||
        length > INT32_MAX) {
        return ZibKx_BadInvalidArgument;
    }
    if (!ZibKx_P_OpenSSL_HmacSha1Raw(key->Key.Data, (size_t)key->Key.Length, data, length, computed)) {
        return ZibKx_Bad;
    }
    /* Constant time: the time taken must not tell how many bytes matched. */
    return CRYPTO_memcmp(computed, signature->Data, ZIBKX_SHA1_LENGTH) == 0 ? ZibKx_Good : ZibKx_BadSignatureInvalid;
}

/* ---- asymmetric members ------------------------------------------------------------ */

/* The policies' asymmetric encryption differs only in the RSA padding:
 * PKCS#1 v1.5 for Basic128Rsa15, OAEP for Basic256. */
#define ZIBKX_RSA_CRYPT_MEMBER(name, operation, padding)                                                            \
    static ZibKx_StatusCode name(ZibKx_CryptoProvider* provider, const ZibKx_Byte* input, ZibKx_UInt32 inputLength, \
                                 const ZibKx_Key* key, ZibKx_Byte* output, ZibKx_UInt32* outputLength)              \
    {                                                                                                               \
        (void)provider;                                                                                             \
        return operation(input, inputLength, key, padding, output, outputLength);                                   \
    }

/* Each expansion defines the member for one policy and one direction, ignoring the provider
   argument. g_policies assigns each policy its pair. */
ZIBKX_RSA_CRYPT_MEMBER(ZibKx_P_Crypto_Basic128Rsa15_AsymmetricEncrypt, ZibKx_P_OpenSSL_RSA_PublicEncrypt,
                       ZIBKX_RSA_PKCS1_PADDING)
ZIBKX_RSA_CRYPT_MEMBER(ZibKx_P_Crypto_Basic128Rsa15_AsymmetricDecrypt, ZibKx_P_OpenSSL_RSA_PrivateDecrypt,
                       ZIBKX_RSA_PKCS1_PADDING)
ZIBKX_RSA_CRYPT_MEMBER(ZibKx_P_Crypto_Basic256_AsymmetricEncrypt, ZibKx_P_OpenSSL_RSA_PublicEncrypt,
                       ZIBKX_RSA_PKCS1_OAEP_PADDING)
ZIBKX_RSA_CRYPT_MEMBER(ZibKx_P_Crypto_Basic256_AsymmetricDecrypt, ZibKx_P_OpenSSL_RSA_PrivateDecrypt,
                       ZIBKX_RSA_PKCS1_OAEP_PADDING)

#undef ZIBKX_RSA_CRYPT_MEMBER

/* Both policies sign alike: SHA-1, then RSA PKCS#1 v1.5. The digest refuses
 * null data with BadInvalidArgument. */
static ZibKx_StatusCode ZibKx_P_Crypto_AsymmetricSign(ZibKx_CryptoProvider* provider, ZibKx_UInt32 length,
                                                      const ZibKx_Byte* data, const ZibKx_Key* privateKey,
                                                      ZibKx_ByteString* signature)
{
    ZibKx_Byte digest[ZIBKX_SHA1_LENGTH];
    ZibKx_StatusCode status;
    (void)provider;

    /* Only the 20-byte digest reaches the RSA signer, never the data itself. */
    status = ZibKx_P_OpenSSL_Sha1(data, length, digest);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    return ZibKx_P_OpenSSL_RSA_PrivateSign(digest, ZIBKX_SHA1_LENGTH, privateKey, signature);
}

static ZibKx_StatusCode ZibKx_P_Crypto_AsymmetricVerify(ZibKx_CryptoProvider* provider, ZibKx_UInt32 length,
                                                        const ZibKx_Byte* data, const ZibKx_Key* publicKey,
                                                        const ZibKx_ByteString* signature)
{
    ZibKx_Byte digest[ZIBKX_SHA1_LENGTH];
    ZibKx_StatusCode status;
    (void)provider;

    /* signature is checked here because the digest call below checks only data. publicKey is left
       for the RSA verifier to check. */
    if (signature == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    status = ZibKx_P_OpenSSL_Sha1(data, length, digest);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    return ZibKx_P_OpenSSL_RSA_PublicVerify(digest, ZIBKX_SHA1_LENGTH, publicKey, signature);
}

/* ---- the factory ------------------------------------------------------------------ */

typedef struct {
    /* Compared in full with strcmp against the requested URI. */
    const char* uri;
    /* Copied into a heap block that the provider owns. Its NonceLength is what resolves negative
       lengths in GenerateKey and DeriveKey. */
    ZibKx_CryptoProvider_KeyLengths lengths;
    ZibKx_Int32 ivLength;
    ZibKx_Int32 symmetricSignatureLength;
    /* Copied in order into AlgorithmId1 through AlgorithmId4. */
    ZibKx_UInt32 algorithmIds[4];
    ZibKx_Crypto_PfnAsymmetricCrypt asymmetricEncrypt;
    ZibKx_Crypto_PfnAsymmetricCrypt asymmetricDecrypt;
} zibkx_policy;

/* Rows are searched in order by exact URI. A new policy needs one row here; between rows only the
   asymmetric encrypt and decrypt members differ, and every other member is shared. */
static const zibkx_policy g_policies[] = {
    {ZibKx_SecurityPolicy_Basic128Rsa15,
     {16, 128, 512, 16, 16, 0},
     16,
     20,
     {6, 3, 8, 1},
     ZibKx_P_Crypto_Basic128Rsa15_AsymmetricEncrypt,
     ZibKx_P_Crypto_Basic128Rsa15_AsymmetricDecrypt},
    {ZibKx_SecurityPolicy_Basic256,
     {32, 128, 512, 32, 24, 0},
     32,
     20,
     {10, 4, 8, 2},
     ZibKx_P_Crypto_Basic256_AsymmetricEncrypt,
     ZibKx_P_Crypto_Basic256_AsymmetricDecrypt},
};

/* Points every member at a stub that returns BadNotSupported. The key lengths, KeyLengths and
   algorithm ids stay zero or null from the memset in ZibKx_P_CryptoFactory_CreateCryptoProvider. */
static void zibkx_set_none_members(ZibKx_CryptoProvider* provider)
{
    provider->GenerateKey = NotSupported_GenerateKey;
    provider->DeriveKey = NotSupported_DeriveKey;
    provider->DeriveChannelKeysets = NotSupported_DeriveChannelKeysets;
    provider->GenerateAsymmetricKeypair = NotSupported_GenerateAsymmetricKeypair;
    provider->GetAsymmetricKeyLength = NotSupported_GetAsymmetricKeyLength;
    provider->CreateSelfSignedCertificate = NotSupported_CreateSelfSignedCertificate;
    provider->GetPrivateKeyFromFile = NotSupported_GetPrivateKeyFromFile;
    provider->GetPublicKeyFromCert = NotSupported_GetPublicKeyFromCert;
    provider->GetSignatureFromCert = NotSupported_GetSignatureFromCert;
    provider->GetCertificateThumbprint = NotSupported_GetCertificateThumbprint;
    provider->SymmetricEncrypt = NotSupported_SymmetricCrypt;
    provider->SymmetricDecrypt = NotSupported_SymmetricCrypt;
    provider->AsymmetricEncrypt = NotSupported_AsymmetricCrypt;
    provider->AsymmetricDecrypt = NotSupported_AsymmetricCrypt;
    provider->SymmetricSign = NotSupported_SymmetricSign;
    provider->SymmetricVerify = NotSupported_SymmetricVerify;
    provider->AsymmetricSign = NotSupported_AsymmetricSign;
    provider->AsymmetricVerify = NotSupported_AsymmetricVerify;
}

ZibKx_StatusCode ZibKx_P_CryptoFactory_CreateCryptoProvider(const ZibKx_CharA* securityPolicyUri,
                                                            struct _ZibKx_CryptoProvider* provider)
{
    size_t uriLength;
    size_t i;

    if (securityPolicyUri == NULL || provider == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* Zeroing first means every early return leaves a provider that
       ZibKx_P_CryptoFactory_DeleteCryptoProvider can release, with null pointers for anything not
       yet allocated. */
    memset(provider, 0, sizeof(*provider));
    uriLength = strlen(securityPolicyUri);
    /* Keeps uriLength + 1 within the UInt32 allocation size. */
    if (uriLength >= UINT32_MAX) {
        return ZibKx_BadInvalidArgument;
    }
    /* From here on the provider owns this copy, whether or not the policy turns out to be known. */
    provider->SecurityPolicyUri = ZibKx_Memory_Alloc((ZibKx_UInt32)uriLength + 1);
    if (provider->SecurityPolicyUri == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    memcpy(provider->SecurityPolicyUri, securityPolicyUri, uriLength + 1);

    /* The whole URI must match: a known URI followed by anything else is
     * some other policy, and gets no provider. */
    if (strcmp(securityPolicyUri, ZibKx_SecurityPolicy_None) == 0) {
        zibkx_set_none_members(provider);
        return ZibKx_Good;
    }
    for (i = 0; i < sizeof(g_policies) / sizeof(g_policies[0]); i++) {
        const zibkx_policy* policy = &g_policies[i];
        if (strcmp(securityPolicyUri, policy->uri) != 0) {
            continue;
        }
        /* Only a matched securing policy reaches EnsureAlgorithms, so an unknown or None URI never
           triggers the fetch. */
        ZibKx_P_OpenSSL_EnsureAlgorithms();
        provider->KeyLengths = ZibKx_Memory_Alloc(sizeof(ZibKx_CryptoProvider_KeyLengths));
        /* On this failure the URI copy is still held, and the caller releases it with Delete. */
        if (provider->KeyLengths == NULL) {
            return ZibKx_BadOutOfMemory;
        }
        *provider->KeyLengths = policy->lengths;
        provider->InitializationVectorLength = policy->ivLength;
        /* The limits go both into KeyLengths and into the provider's own fields, so readers of
           either see the same values. */
        provider->MinimumAsymmetricKeyLength = policy->lengths.MinimumAsymmetricKeyLength;
        provider->MaximumAsymmetricKeyLength = policy->lengths.MaximumAsymmetricKeyLength;
        provider->EncryptionKeyLength = policy->lengths.EncryptionKeyLength;
        provider->SigningKeyLength = policy->lengths.SigningKeyLength;
        provider->SymmetricSignatureLength = policy->symmetricSignatureLength;
        provider->AlgorithmId1 = policy->algorithmIds[0];
        provider->AlgorithmId2 = policy->algorithmIds[1];
        provider->AlgorithmId3 = policy->algorithmIds[2];
        provider->AlgorithmId4 = policy->algorithmIds[3];
        provider->GenerateKey = ZibKx_P_Crypto_GenerateKey;
        provider->DeriveKey = ZibKx_P_Crypto_DeriveKey;
        provider->DeriveChannelKeysets = ZibKx_P_Crypto_DeriveChannelKeysets;
        provider->GenerateAsymmetricKeypair = ZibKx_P_Crypto_GenerateAsymmetricKeypair;
        provider->GetAsymmetricKeyLength = ZibKx_P_Crypto_GetAsymmetricKeyLength;
        provider->CreateSelfSignedCertificate = ZibKx_P_Crypto_CreateSelfSignedCertificate;
        provider->GetPrivateKeyFromFile = ZibKx_P_Crypto_GetPrivateKeyFromFile;
        provider->GetPublicKeyFromCert = ZibKx_P_Crypto_GetPublicKeyFromCert;
        provider->GetSignatureFromCert = ZibKx_P_Crypto_GetSignatureFromCert;
        provider->GetCertificateThumbprint = ZibKx_P_Crypto_GetCertificateThumbprint;
        provider->SymmetricEncrypt = ZibKx_P_Crypto_SymmetricEncrypt;
        provider->SymmetricDecrypt = ZibKx_P_Crypto_SymmetricDecrypt;
        provider->AsymmetricEncrypt = policy->asymmetricEncrypt;
        provider->AsymmetricDecrypt = policy->asymmetricDecrypt;
        provider->SymmetricSign = ZibKx_P_Crypto_SymmetricSign;
        provider->SymmetricVerify = ZibKx_P_Crypto_SymmetricVerify;
        provider->AsymmetricSign = ZibKx_P_Crypto_AsymmetricSign;
        provider->AsymmetricVerify = ZibKx_P_Crypto_AsymmetricVerify;
        return ZibKx_Good;
    }
    /* The URI copy stays until Delete. */
    return ZibKx_BadSecurityPolicyRejected;
}

ZibKx_StatusCode ZibKx_P_CryptoFactory_DeleteCryptoProvider(struct _ZibKx_CryptoProvider* provider)
{
    if (provider == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* Each owned block is freed when present, then the whole provider is zeroed, so a second
       Delete on it finds null pointers and frees nothing. The provider struct itself belongs to
       the caller. */
    if (provider->KeyLengths != NULL) {
        ZibKx_Memory_Free(provider->KeyLengths);
    }
    if (provider->SecurityPolicyUri != NULL) {
        ZibKx_Memory_Free(provider->SecurityPolicyUri);
    }
    memset(provider, 0, sizeof(*provider));
    return ZibKx_Good;
}
