/*
 * zibkx_p_crypto_openssl.c - the OpenSSL primitives of the crypto provider:
 * SHA-1, HMAC-SHA1, AES-CBC without padding, block-wise RSA encryption,
 * RSA-SHA1 signatures and key-pair generation, all through OpenSSL 3's EVP
 * interfaces. Every call decodes its DER keys and frees what it made before
 * it returns; nothing but the fetched algorithm objects outlives a call.
 */
#include <limits.h>
#include <pthread.h>
#include <stdatomic.h>
#include <string.h>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "zibkx_p_crypto_internal.h"
#include "zibkx_p_internal.h"
#include "zibkx_trace.h"

/* ---- fetched algorithms --------------------------------------------------- */

/* Looked up on the first crypto-provider use, not at platform start: a
 * program that never secures a channel (and the window's first paint) does
 * not pay for the lookup. The caller's thread does the work (no start thread:
 * one outliving a short program raced the library's exit handler). After
 * g_fetched is set the objects are read-only until Cleanup; a user that
 * finds it unset takes the library's implicit lookup, which is slower but
 * right. */
static EVP_CIPHER* g_aes128Cbc;
static EVP_CIPHER* g_aes256Cbc;
static EVP_MAC* g_hmac;
static EVP_MAC_CTX* g_hmacSha1Template; /* HMAC with SHA-1 chosen, no key yet */
static pthread_mutex_t g_fetchLock = PTHREAD_MUTEX_INITIALIZER;
static atomic_int g_fetched;

static void zibkx_release_algorithms_locked(void)
{
    EVP_MAC_CTX_free(g_hmacSha1Template);
    g_hmacSha1Template = NULL;
    EVP_MAC_free(g_hmac);
    g_hmac = NULL;
    EVP_CIPHER_free(g_aes128Cbc);
    g_aes128Cbc = NULL;
    EVP_CIPHER_free(g_aes256Cbc);
    g_aes256Cbc = NULL;
}

static void zibkx_fetch_algorithms_locked(void)
{
    OSSL_PARAM params[2];

    g_aes128Cbc = EVP_CIPHER_fetch(NULL, "AES-128-CBC", NULL);
    g_aes256Cbc = EVP_CIPHER_fetch(NULL, "AES-256-CBC", NULL);
    g_hmac = EVP_MAC_fetch(NULL, "HMAC", NULL);
    if (g_hmac != NULL) {
        g_hmacSha1Template = EVP_MAC_CTX_new(g_hmac);
        params[0] = OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, (char*)"SHA1", 0);
        params[1] = OSSL_PARAM_construct_end();
        if (g_hmacSha1Template != NULL && EVP_MAC_CTX_set_params(g_hmacSha1Template, params) != 1) {
            EVP_MAC_CTX_free(g_hmacSha1Template);
            g_hmacSha1Template = NULL;
        }
    }
    /* The library seeds its generator from the system's source; only report
     * a generator that could not be seeded. */
    if (RAND_status() != 1) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "P_OpenSSL - SeedPRNG: WARNING! PRNG has to been seeded!\n");
    }
    ERR_clear_error();
    /* Missing objects are not fatal: every user falls back to the library's
     * implicit lookup. */
}

void ZibKx_P_OpenSSL_EnsureAlgorithms(void)
{
    if (atomic_load_explicit(&g_fetched, memory_order_acquire)) {
        return;
    }
    pthread_mutex_lock(&g_fetchLock);
    if (!atomic_load_explicit(&g_fetched, memory_order_relaxed)) {
        zibkx_fetch_algorithms_locked();
        atomic_store_explicit(&g_fetched, 1, memory_order_release);
    }
    pthread_mutex_unlock(&g_fetchLock);
}

void ZibKx_P_OpenSSL_ReleaseAlgorithms(void)
{
    pthread_mutex_lock(&g_fetchLock);
    atomic_store_explicit(&g_fetched, 0, memory_order_relaxed);
    zibkx_release_algorithms_locked();
    pthread_mutex_unlock(&g_fetchLock);
}

/* True when the fetched objects may be read. */
static inline int zibkx_fetched(void)
{
    return atomic_load_explicit(&g_fetched, memory_order_acquire);
}

/* ---- digests and HMAC --------------------------------------------------------- */

ZibKx_StatusCode ZibKx_P_OpenSSL_Sha1(const ZibKx_Byte* data, ZibKx_UInt32 length, ZibKx_Byte* out)
{
    if (data == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (out == NULL || SHA1(data, length, out) == NULL) {
        return ZibKx_Bad;
    }
    return ZibKx_Good;
}

int ZibKx_P_OpenSSL_HmacSha1Raw(const ZibKx_Byte* key, size_t keyLength, const ZibKx_Byte* data, size_t length,
                                ZibKx_Byte* out)
{
    static const ZibKx_Byte noKey[1] = {0};
    size_t written = 0;
    int ok;

    if (key == NULL) {
        key = noKey; /* a null key would mean "keep the previous key" */
    }
    if (zibkx_fetched() && g_hmacSha1Template != NULL) {
        EVP_MAC_CTX* ctx = EVP_MAC_CTX_dup(g_hmacSha1Template);
        ok = ctx != NULL && EVP_MAC_init(ctx, key, keyLength, NULL) == 1 && EVP_MAC_update(ctx, data, length) == 1 &&
             EVP_MAC_final(ctx, out, &written, ZIBKX_SHA1_LENGTH) == 1 && written == ZIBKX_SHA1_LENGTH;
        EVP_MAC_CTX_free(ctx);
    } else {
        unsigned int outLength = 0;
        if (keyLength > INT_MAX) {
            return 0;
        }
        ok = HMAC(EVP_sha1(), key, (int)keyLength, data, length, out, &outLength) != NULL &&
             outLength == ZIBKX_SHA1_LENGTH;
    }
    if (!ok) {
        ERR_clear_error();
    }
    return ok;
}

ZibKx_StatusCode ZibKx_P_OpenSSL_HmacSha1(const ZibKx_Byte* data, ZibKx_UInt32 length, const ZibKx_Key* key,
                                          ZibKx_ByteString* signature)
{
    if (key == NULL || key->Key.Data == NULL || signature == NULL || data == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (key->Key.Length <= 0 || length == 0 || length > INT32_MAX) {
        return ZibKx_BadInvalidArgument;
    }
    if (signature->Data == NULL) {
        signature->Length = (ZibKx_Int32)ZIBKX_SHA1_LENGTH;
        return ZibKx_Good;
    }
    /* The length field is the room the caller allocated. */
    if (signature->Length < (ZibKx_Int32)ZIBKX_SHA1_LENGTH) {
        return ZibKx_BadInvalidArgument;
    }
    if (!ZibKx_P_OpenSSL_HmacSha1Raw(key->Key.Data, (size_t)key->Key.Length, data, length, signature->Data)) {
        return ZibKx_Bad;
    }
    signature->Length = (ZibKx_Int32)ZIBKX_SHA1_LENGTH;
    return ZibKx_Good;
}

/* ---- AES-CBC ------------------------------------------------------------------- */

static const EVP_CIPHER* zibkx_aes_cipher(ZibKx_Int32 keyLength)
{
    switch (keyLength) {
    case 16: return zibkx_fetched() && g_aes128Cbc != NULL ? g_aes128Cbc : EVP_aes_128_cbc();
    case 24: return EVP_aes_192_cbc();
    case 32: return zibkx_fetched() && g_aes256Cbc != NULL ? g_aes256Cbc : EVP_aes_256_cbc();
    default: return NULL;
    }
}

static ZibKx_StatusCode zibkx_aes_cbc(int encrypt, const ZibKx_Byte* input, ZibKx_UInt32 inputLength,
                                      const ZibKx_Key* key, const ZibKx_Byte* iv, ZibKx_Byte* output,
                                      ZibKx_UInt32* outputLength)
{
    const EVP_CIPHER* cipher;
    EVP_CIPHER_CTX* ctx;
    unsigned char ivCopy[16];
    int written = 0;
    int tail = 0;
    ZibKx_StatusCode status = ZibKx_Bad;

    if (input == NULL || key == NULL || key->Key.Data == NULL || iv == NULL || outputLength == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (inputLength > INT32_MAX || key->Key.Length < 0) {
        return ZibKx_BadInvalidArgument;
    }
    cipher = zibkx_aes_cipher(key->Key.Length);
    if (cipher == NULL) {
        return ZibKx_Bad; /* not an AES key length */
    }
    *outputLength = inputLength;
    if (output == NULL) {
        return ZibKx_Good;
    }
    /* A copy: the caller's vector stays as it was. */
    memcpy(ivCopy, iv, sizeof(ivCopy));

    ctx = EVP_CIPHER_CTX_new();
    if (ctx == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    if (EVP_CipherInit_ex(ctx, cipher, NULL, key->Key.Data, ivCopy, encrypt) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_CipherUpdate(ctx, output, &written, input, (int)inputLength) == 1 &&
        EVP_CipherFinal_ex(ctx, output + written, &tail) == 1 && (ZibKx_UInt32)(written + tail) == inputLength) {
        status = ZibKx_Good;
    } else {
        ERR_clear_error(); /* a partial block ends here */
    }
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(ivCopy, sizeof(ivCopy));
    return status;
}

ZibKx_StatusCode ZibKx_P_OpenSSL_AES_CbcEncrypt(const ZibKx_Byte* input, ZibKx_UInt32 inputLength, const ZibKx_Key* key,
                                                const ZibKx_Byte* iv, ZibKx_Byte* output, ZibKx_UInt32* outputLength)
{
    return zibkx_aes_cbc(1, input, inputLength, key, iv, output, outputLength);
}

ZibKx_StatusCode ZibKx_P_OpenSSL_AES_CbcDecrypt(const ZibKx_Byte* input, ZibKx_UInt32 inputLength, const ZibKx_Key* key,
                                                const ZibKx_Byte* iv, ZibKx_Byte* output, ZibKx_UInt32* outputLength)
{
    return zibkx_aes_cbc(0, input, inputLength, key, iv, output, outputLength);
}

/* ---- RSA ------------------------------------------------------------------------- */

static EVP_PKEY* zibkx_decode_rsa(const ZibKx_Key* key, int isPrivate)
{
    const unsigned char* p = key->Key.Data;
    EVP_PKEY* pkey;
    if (key->Key.Length <= 0) {
        return NULL;
    }
    pkey = isPrivate ? d2i_PrivateKey(EVP_PKEY_RSA, NULL, &p, key->Key.Length)
                     : d2i_PublicKey(EVP_PKEY_RSA, NULL, &p, key->Key.Length);
    if (pkey == NULL) {
        ERR_clear_error();
    }
    return pkey;
}

/* Plaintext bytes per block for a modulus of k bytes; 0 for an unknown padding. */
static ZibKx_UInt32 zibkx_rsa_block(ZibKx_Int32 padding, ZibKx_UInt32 k)
{
    switch (padding) {
    case ZIBKX_RSA_PKCS1_PADDING: return k > 11 ? k - 11 : 0;
    case ZIBKX_RSA_NO_PADDING: return k;
    case ZIBKX_RSA_PKCS1_OAEP_PADDING: return k > 42 ? k - 42 : 0;
    default: return 0;
    }
}

/* A key that cannot take the input: no output length (-1) and the key freed. */
static ZibKx_StatusCode zibkx_rsa_refuse(EVP_PKEY* pkey, ZibKx_UInt32* outputLength, ZibKx_StatusCode status)
{
    EVP_PKEY_free(pkey);
    *outputLength = (ZibKx_UInt32)-1;
    return status;
}

ZibKx_StatusCode ZibKx_P_OpenSSL_RSA_PublicEncrypt(const ZibKx_Byte* input, ZibKx_UInt32 inputLength,
                                                   const ZibKx_Key* publicKey, ZibKx_Int32 padding, ZibKx_Byte* output,
                                                   ZibKx_UInt32* outputLength)
{
    EVP_PKEY* pkey;
    EVP_PKEY_CTX* ctx = NULL;
    ZibKx_UInt32 k, block, blocks, offset;
    ZibKx_StatusCode status = ZibKx_Good;

    if (publicKey == NULL || publicKey->Key.Data == NULL || outputLength == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *outputLength = 0;
    if (inputLength == 0 || publicKey->Type != ZibKx_Crypto_KeyType_Rsa_Public) {
        *outputLength = (ZibKx_UInt32)-1;
        return ZibKx_BadInvalidArgument;
    }
    pkey = zibkx_decode_rsa(publicKey, 0);
    if (pkey == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    k = (ZibKx_UInt32)EVP_PKEY_get_size(pkey);
    block = zibkx_rsa_block(padding, k);
    if (block == 0) {
        return zibkx_rsa_refuse(pkey, outputLength, ZibKx_BadNotSupported);
    }
    blocks = inputLength / block + (inputLength % block != 0);
    if ((uint64_t)blocks * k > UINT32_MAX) {
        return zibkx_rsa_refuse(pkey, outputLength, ZibKx_BadInvalidArgument);
    }
    if (output == NULL || input == NULL) {
        *outputLength = blocks * k;
        EVP_PKEY_free(pkey);
        return ZibKx_Good;
    }

    ctx = EVP_PKEY_CTX_new(pkey, NULL);
    if (ctx == NULL || EVP_PKEY_encrypt_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx, padding) != 1) {
        status = ZibKx_Bad;
    }
    for (offset = 0; status == ZibKx_Good && offset < inputLength; offset += block) {
        ZibKx_UInt32 chunk = inputLength - offset < block ? inputLength - offset : block;
        size_t written = k;
        if (EVP_PKEY_encrypt(ctx, output + *outputLength, &written, input + offset, chunk) != 1) {
            status = ZibKx_Bad;
            break;
        }
        *outputLength += (ZibKx_UInt32)written;
    }
    if (status != ZibKx_Good) {
        ERR_get_error();
        ERR_clear_error();
        *outputLength = (ZibKx_UInt32)-1;
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return status;
}

ZibKx_StatusCode ZibKx_P_OpenSSL_RSA_PrivateDecrypt(const ZibKx_Byte* input, ZibKx_UInt32 inputLength,
                                                    const ZibKx_Key* privateKey, ZibKx_Int32 padding,
                                                    ZibKx_Byte* output, ZibKx_UInt32* outputLength)
{
    EVP_PKEY* pkey;
    EVP_PKEY_CTX* ctx = NULL;
    unsigned char* plain = NULL;
    ZibKx_UInt32 k, block, blocks, offset;
    ZibKx_StatusCode status = ZibKx_Good;

    if (input == NULL || privateKey == NULL || privateKey->Key.Data == NULL || outputLength == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *outputLength = 0;
    if (privateKey->Type != ZibKx_Crypto_KeyType_Rsa_Private) {
        *outputLength = (ZibKx_UInt32)-1;
        return ZibKx_BadInvalidArgument;
    }
    pkey = zibkx_decode_rsa(privateKey, 1);
    if (pkey == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    k = (ZibKx_UInt32)EVP_PKEY_get_size(pkey);
    if (k == 0 || inputLength % k != 0) {
        return zibkx_rsa_refuse(pkey, outputLength, ZibKx_BadInvalidArgument);
    }
    block = zibkx_rsa_block(padding, k);
    if (block == 0) {
        return zibkx_rsa_refuse(pkey, outputLength, ZibKx_BadNotSupported);
    }
    blocks = inputLength / k;
    if (output == NULL) {
        *outputLength = blocks * block;
        EVP_PKEY_free(pkey);
        return ZibKx_Good;
    }

    /* The library wants room for a whole modulus per block; the caller's
     * buffer has room for the plaintext only, so each block goes through a
     * scratch buffer. */
    plain = OPENSSL_malloc(k);
    ctx = EVP_PKEY_CTX_new(pkey, NULL);
    if (plain == NULL || ctx == NULL || EVP_PKEY_decrypt_init(ctx) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx, padding) != 1) {
        status = ZibKx_Bad;
    }
    for (offset = 0; status == ZibKx_Good && offset < inputLength; offset += k) {
        size_t written = k;
        if (EVP_PKEY_decrypt(ctx, plain, &written, input + offset, k) != 1 || written > block) {
            status = ZibKx_Bad;
            break;
        }
        memcpy(output + *outputLength, plain, written);
        *outputLength += (ZibKx_UInt32)written;
    }
    if (status != ZibKx_Good) {
        ERR_clear_error();
        *outputLength = (ZibKx_UInt32)-1;
    }
    if (plain != NULL) {
        OPENSSL_clear_free(plain, k);
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return status;
}

/* Traces "*** RSA_Private_Sign: <library error> ***\n" at the error level.
 * The library's errors reach nothing but the stack's trace, and only when
 * its configuration lets error lines through; the reason is cut so that the
 * closing marks still fit the trace line. */
static void zibkx_trace_sign_error(void)
{
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof(text));
    ERR_clear_error();
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR, "*** RSA_Private_Sign: %.170s ***\n", text);
}

ZibKx_StatusCode ZibKx_P_OpenSSL_RSA_PrivateSign(const ZibKx_Byte* digest, ZibKx_UInt32 digestLength,
                                                 const ZibKx_Key* privateKey, ZibKx_ByteString* signature)
{
    EVP_PKEY* pkey = NULL;
    EVP_PKEY_CTX* ctx;
    const unsigned char* p;
    size_t written;
    ZibKx_StatusCode status = ZibKx_BadUnexpectedError;

    if (digest == NULL || privateKey == NULL || signature == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (privateKey->Key.Data == NULL || privateKey->Type != ZibKx_Crypto_KeyType_Rsa_Private ||
        signature->Data == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* Decoded here rather than through zibkx_decode_rsa, which empties the
     * error queue: the library's reason goes into the trace line. */
    p = privateKey->Key.Data;
    if (privateKey->Key.Length > 0) {
        pkey = d2i_PrivateKey(EVP_PKEY_RSA, NULL, &p, privateKey->Key.Length);
    }
    if (pkey == NULL) {
        zibkx_trace_sign_error();
        return ZibKx_BadUnexpectedError;
    }
    if (signature->Length < EVP_PKEY_get_size(pkey)) {
        EVP_PKEY_free(pkey);
        return ZibKx_BadInvalidArgument;
    }
    written = (size_t)signature->Length;
    ctx = EVP_PKEY_CTX_new(pkey, NULL);
    if (ctx != NULL && EVP_PKEY_sign_init(ctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, ZIBKX_RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1()) == 1 &&
        EVP_PKEY_sign(ctx, signature->Data, &written, digest, digestLength) == 1) {
        signature->Length = (ZibKx_Int32)written;
        status = ZibKx_Good;
    } else {
        zibkx_trace_sign_error();
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return status;
}

ZibKx_StatusCode ZibKx_P_OpenSSL_RSA_PublicVerify(const ZibKx_Byte* digest, ZibKx_UInt32 digestLength,
                                                  const ZibKx_Key* publicKey, const ZibKx_ByteString* signature)
{
    EVP_PKEY* pkey;
    EVP_PKEY_CTX* ctx;
    int k;
    ZibKx_StatusCode status = ZibKx_Bad;

    if (digest == NULL || publicKey == NULL || publicKey->Key.Data == NULL || signature == NULL ||
        signature->Data == NULL || publicKey->Type != ZibKx_Crypto_KeyType_Rsa_Public) {
        return ZibKx_BadInvalidArgument;
    }
    pkey = zibkx_decode_rsa(publicKey, 0);
    if (pkey == NULL) {
        return ZibKx_Bad;
    }
    k = EVP_PKEY_get_size(pkey);
    ctx = EVP_PKEY_CTX_new(pkey, NULL);
    if (k > 0 && signature->Length > 0 && signature->Length % k == 0 && ctx != NULL && EVP_PKEY_verify_init(ctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, ZIBKX_RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1()) == 1 &&
        EVP_PKEY_verify(ctx, signature->Data, (size_t)signature->Length, digest, digestLength) == 1) {
        status = ZibKx_Good;
    }
    ERR_clear_error();
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return status;
}

/* ---- key pairs -------------------------------------------------------------------- */

typedef int (*zibkx_i2d)(const EVP_PKEY* pkey, unsigned char** out);

static int zibkx_i2d_public_key(const EVP_PKEY* pkey, unsigned char** out)
{
    return i2d_PublicKey(pkey, out);
}
static int zibkx_i2d_private_key(const EVP_PKEY* pkey, unsigned char** out)
{
    return i2d_PrivateKey(pkey, out);
}
static int zibkx_i2d_pubkey(const EVP_PKEY* pkey, unsigned char** out)
{
    return i2d_PUBKEY(pkey, out);
}

/* DER of pkey into key's buffer, whose Length is the room there. */
static ZibKx_StatusCode zibkx_write_key(EVP_PKEY* pkey, zibkx_i2d encode, ZibKx_UInt32 type, ZibKx_Key* key)
{
    unsigned char* p = key->Key.Data;
    int size = encode(pkey, NULL);
    if (size <= 0) {
        ERR_clear_error();
        return ZibKx_Bad;
    }
    if (key->Key.Length < size) {
        return ZibKx_BadInvalidArgument;
    }
    size = encode(pkey, &p);
    if (size <= 0) {
        ERR_clear_error();
        return ZibKx_Bad;
    }
    key->Key.Length = size;
    key->Type = type;
    return ZibKx_Good;
}

/* Shared checks and length reports of both generators. Returns Good with
 * *done set when only lengths were asked for. */
static ZibKx_StatusCode zibkx_keypair_prologue(ZibKx_CryptoProvider* provider, ZibKx_UInt32 bits, ZibKx_Key* publicKey,
                                               ZibKx_Key* privateKey, int* done)
{
    *done = 0;
    if (provider == NULL || publicKey == NULL || privateKey == NULL || (bits != 1024 && bits != 2048)) {
        return ZibKx_BadInvalidArgument;
    }
    if (publicKey->Key.Data == NULL) {
        publicKey->Key.Length = (ZibKx_Int32)bits; /* an upper bound of the DER size */
        *done = 1;
    }
    if (privateKey->Key.Data == NULL) {
        privateKey->Key.Length = (ZibKx_Int32)bits;
        *done = 1;
    }
    return ZibKx_Good;
}

/* Writes both halves of a freshly generated key pair and frees it; a pair
 * that could not be generated (null) is a plain failure. */
static ZibKx_StatusCode zibkx_store_keypair(EVP_PKEY* pkey, zibkx_i2d encodePublic, ZibKx_UInt32 publicType,
                                            ZibKx_UInt32 privateType, ZibKx_Key* publicKey, ZibKx_Key* privateKey)
{
    ZibKx_StatusCode status;
    if (pkey == NULL) {
        ERR_clear_error();
        return ZibKx_Bad;
    }
    status = zibkx_write_key(pkey, encodePublic, publicType, publicKey);
    if (!ZibKx_IsBad(status)) {
        status = zibkx_write_key(pkey, zibkx_i2d_private_key, privateType, privateKey);
    }
    EVP_PKEY_free(pkey);
    return status;
}

ZibKx_StatusCode ZibKx_P_OpenSSL_RSA_GenerateKeypair(ZibKx_CryptoProvider* provider, ZibKx_UInt32 bits,
                                                     ZibKx_Key* publicKey, ZibKx_Key* privateKey)
{
    int done;
    ZibKx_StatusCode status = zibkx_keypair_prologue(provider, bits, publicKey, privateKey, &done);
    if (ZibKx_IsBad(status) || done) {
        return status;
    }
    /* public exponent 65537 */
    return zibkx_store_keypair(EVP_RSA_gen(bits), zibkx_i2d_public_key, ZibKx_Crypto_KeyType_Rsa_Public,
                               ZibKx_Crypto_KeyType_Rsa_Private, publicKey, privateKey);
}

ZibKx_StatusCode ZibKx_P_OpenSSL_EC_GenerateKeypair(ZibKx_CryptoProvider* provider, ZibKx_UInt32 bits,
                                                    ZibKx_Key* publicKey, ZibKx_Key* privateKey)
{
    int done;
    ZibKx_StatusCode status = zibkx_keypair_prologue(provider, bits, publicKey, privateKey, &done);
    if (ZibKx_IsBad(status) || done) {
        return status;
    }
    /* The curve is fixed; the bit count only sizes the length report. */
    return zibkx_store_keypair(EVP_PKEY_Q_keygen(NULL, NULL, "EC", "secp192k1"), zibkx_i2d_pubkey,
                               ZibKx_Crypto_KeyType_Ec_Public, ZibKx_Crypto_KeyType_Ec_Private, publicKey, privateKey);
}
