/*
 * zibkx_p_crypto_internal.h - the OpenSSL primitives behind the crypto and
 * PKI providers. Private to stack/platforms/posix.
 */
#ifndef ZIBKX_P_CRYPTO_INTERNAL_H
#define ZIBKX_P_CRYPTO_INTERNAL_H

#include "zibkx_crypto.h"
#include "zibkx_pki.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZIBKX_SHA1_LENGTH 20u

/* RSA paddings of the block-wise encryption (OpenSSL's numbering). */
#define ZIBKX_RSA_PKCS1_PADDING      1
#define ZIBKX_RSA_NO_PADDING         3
#define ZIBKX_RSA_PKCS1_OAEP_PADDING 4

/* The algorithms the symmetric path uses on every chunk, looked up once so
 * that no call looks them up again. EnsureAlgorithms fetches them (and checks
 * the generator's seed) on its first call after platform start, on the
 * calling thread; any thread may call it, later calls cost an atomic load.
 * The crypto-provider factory calls it. ReleaseAlgorithms (Cleanup) frees
 * them; the next EnsureAlgorithms fetches again. */
void ZibKx_P_OpenSSL_EnsureAlgorithms(void);
void ZibKx_P_OpenSSL_ReleaseAlgorithms(void);

/* HMAC-SHA1 into out (20 bytes); 1 on success, 0 on failure. */
int ZibKx_P_OpenSSL_HmacSha1Raw(const ZibKx_Byte* key, size_t keyLength, const ZibKx_Byte* data, size_t length,
                                ZibKx_Byte* out);

ZibKx_StatusCode ZibKx_P_OpenSSL_Sha1(const ZibKx_Byte* data, ZibKx_UInt32 length, ZibKx_Byte* out);
ZibKx_StatusCode ZibKx_P_OpenSSL_HmacSha1(const ZibKx_Byte* data, ZibKx_UInt32 length, const ZibKx_Key* key,
                                          ZibKx_ByteString* signature);
ZibKx_StatusCode ZibKx_P_OpenSSL_AES_CbcEncrypt(const ZibKx_Byte* input, ZibKx_UInt32 inputLength, const ZibKx_Key* key,
                                                const ZibKx_Byte* iv, ZibKx_Byte* output, ZibKx_UInt32* outputLength);
ZibKx_StatusCode ZibKx_P_OpenSSL_AES_CbcDecrypt(const ZibKx_Byte* input, ZibKx_UInt32 inputLength, const ZibKx_Key* key,
                                                const ZibKx_Byte* iv, ZibKx_Byte* output, ZibKx_UInt32* outputLength);
ZibKx_StatusCode ZibKx_P_OpenSSL_RSA_PublicEncrypt(const ZibKx_Byte* input, ZibKx_UInt32 inputLength,
                                                   const ZibKx_Key* publicKey, ZibKx_Int32 padding, ZibKx_Byte* output,
                                                   ZibKx_UInt32* outputLength);
ZibKx_StatusCode ZibKx_P_OpenSSL_RSA_PrivateDecrypt(const ZibKx_Byte* input, ZibKx_UInt32 inputLength,
                                                    const ZibKx_Key* privateKey, ZibKx_Int32 padding,
                                                    ZibKx_Byte* output, ZibKx_UInt32* outputLength);
ZibKx_StatusCode ZibKx_P_OpenSSL_RSA_PrivateSign(const ZibKx_Byte* digest, ZibKx_UInt32 digestLength,
                                                 const ZibKx_Key* privateKey, ZibKx_ByteString* signature);
ZibKx_StatusCode ZibKx_P_OpenSSL_RSA_PublicVerify(const ZibKx_Byte* digest, ZibKx_UInt32 digestLength,
                                                  const ZibKx_Key* publicKey, const ZibKx_ByteString* signature);
ZibKx_StatusCode ZibKx_P_OpenSSL_RSA_GenerateKeypair(ZibKx_CryptoProvider* provider, ZibKx_UInt32 bits,
                                                     ZibKx_Key* publicKey, ZibKx_Key* privateKey);
ZibKx_StatusCode ZibKx_P_OpenSSL_EC_GenerateKeypair(ZibKx_CryptoProvider* provider, ZibKx_UInt32 bits,
                                                    ZibKx_Key* publicKey, ZibKx_Key* privateKey);

/* Certificate members of the crypto provider (zibkx_p_pki.c, zibkx_p_pki_cert.c). */
ZibKx_StatusCode ZibKx_P_Crypto_CreateSelfSignedCertificate(
    ZibKx_CryptoProvider* provider, ZibKx_UInt32 serialNumber, ZibKx_DateTime validFrom, ZibKx_DateTime validTo,
    const ZibKx_Crypto_NameEntry* nameEntries, ZibKx_UInt32 nameEntryCount, ZibKx_Key publicKey,
    const ZibKx_Crypto_Extension* extensions, ZibKx_UInt32 extensionCount, ZibKx_UInt32 signatureDigestBits,
    ZibKx_Key privateKey, struct x509_st** certificate);
ZibKx_StatusCode ZibKx_P_Crypto_GetPrivateKeyFromFile(ZibKx_CryptoProvider* provider, const ZibKx_CharA* path,
                                                      const ZibKx_CharA* password, ZibKx_Key* privateKey);
ZibKx_StatusCode ZibKx_P_Crypto_GetPublicKeyFromCert(ZibKx_CryptoProvider* provider,
                                                     const ZibKx_ByteString* certificate, void* unused,
                                                     ZibKx_Key* publicKey);
ZibKx_StatusCode ZibKx_P_Crypto_GetSignatureFromCert(ZibKx_CryptoProvider* provider,
                                                     const ZibKx_ByteString* certificate, ZibKx_Key* signature);
ZibKx_StatusCode ZibKx_P_Crypto_GetCertificateThumbprint(ZibKx_CryptoProvider* provider,
                                                         const ZibKx_ByteString* certificate,
                                                         ZibKx_ByteString* thumbprint);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_P_CRYPTO_INTERNAL_H */
