/*
 * zibkx_crypto.h - keys, keysets and the crypto provider of a security policy.
 *
 * A crypto provider is a record of key lengths and operations for one
 * security policy (None, Basic128Rsa15 or Basic256). The secure channel makes
 * one per channel and does all its cryptography through the members.
 *
 * Conventions of every member:
 *  - The provider is the first argument.
 *  - Output buffers belong to the caller. A call with a null output buffer
 *    only reports the length needed; the caller then allocates that much and
 *    calls again.
 *  - Arguments are checked before any work: BadInvalidArgument. An operation
 *    the policy does not have: BadNotSupported. A library failure: Bad
 *    (0x80000000), except RSA signing (BadUnexpectedError) and an HMAC
 *    mismatch (BadSignatureInvalid).
 *  - No member keeps library state between calls: keys travel as DER bytes
 *    and are decoded on every call.
 *  - Members may run on several threads at once; the provider has no lock.
 *  - Key bytes, nonces and pass phrases are never traced.
 */
#ifndef ZIBKX_CRYPTO_H
#define ZIBKX_CRYPTO_H

#include "zibkx_builtintypes.h"
#include "zibkx_uris.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- keys ----------------------------------------------------------------- */

/* Key types (ZibKx_Key.Type). */
#define ZibKx_Crypto_KeyType_Invalid        0u   /* empty key */
#define ZibKx_Crypto_KeyType_Random         1u   /* symmetric key or random bytes */
#define ZibKx_Crypto_KeyType_Nothing        2u   /* placeholder of the None mode */
#define ZibKx_Crypto_KeyType_Rsa_Private    5u   /* DER, PKCS#1 RSAPrivateKey */
#define ZibKx_Crypto_KeyType_Rsa_Public     6u   /* DER, PKCS#1 RSAPublicKey */
#define ZibKx_Crypto_KeyType_Ec_Public      7u   /* DER SubjectPublicKeyInfo */
#define ZibKx_Crypto_KeyType_Ec_Private     8u   /* DER ECPrivateKey */
#define ZibKx_Crypto_KeyType_Rsa            19u  /* request of GenerateAsymmetricKeypair */
#define ZibKx_Crypto_KeyType_Ec             20u  /* request of GenerateAsymmetricKeypair */
#define ZibKx_Crypto_KeyType_Ec_Certificate 408u /* EC public key as a certificate holds it */

/* Key types at or above this value may hold their data outside the record;
 * ZibKx_Key_Clear then calls the clear callback instead of freeing bytes. */
#define ZibKx_Crypto_KeyType_External 20u

struct _ZibKx_Key;
typedef ZibKx_StatusCode (*ZibKx_Key_PfnClearHandle)(struct _ZibKx_Key* key);

/* A key. Invariant: Key.Length is -1 exactly when Key.Data is null, except
 * during a length query, where Length holds the size to allocate. */
typedef struct _ZibKx_Key {
    ZibKx_UInt32 Type;                      /* ZibKx_Crypto_KeyType_* */
    ZibKx_ByteString Key;                   /* the key bytes */
    ZibKx_Key_PfnClearHandle fpClearHandle; /* for types >= 20 only */
} ZibKx_Key;

/* Type 0, no bytes (length -1), no clear callback. Null is ignored. */
void ZibKx_Key_Initialize(ZibKx_Key* key);

/* Types below 20: frees the bytes (through ZibKx_Memory_Free). Types 20 and
 * above: calls the clear callback if there is one and returns its status,
 * otherwise only forgets the data pointer (the bytes are not the key's).
 * Afterwards length -1 and type 0. Null is ignored (Good). */
ZibKx_StatusCode ZibKx_Key_Clear(ZibKx_Key* key);

/* The three keys the channel derives for one direction. */
typedef struct _ZibKx_SecurityKeyset {
    ZibKx_Key SigningKey;
    ZibKx_Key EncryptionKey;
    ZibKx_Key InitializationVector;
} ZibKx_SecurityKeyset;

void ZibKx_SecurityKeyset_Initialize(ZibKx_SecurityKeyset* keyset);
void ZibKx_SecurityKeyset_Clear(ZibKx_SecurityKeyset* keyset);

/* ---- certificate helpers' argument types -------------------------------- */

/* One subject-name entry, e.g. {"CN", "Probolex Test"}; both zero-terminated. */
typedef struct _ZibKx_Crypto_NameEntry {
    const ZibKx_CharA* Name;
    const ZibKx_CharA* Value;
} ZibKx_Crypto_NameEntry;

/* One v3 extension, e.g. {"basicConstraints", "critical,CA:TRUE"}. */
typedef struct _ZibKx_Crypto_Extension {
    const ZibKx_CharA* Name;
    const ZibKx_CharA* Value;
} ZibKx_Crypto_Extension;

/* OpenSSL's certificate object (X509); the caller of
 * CreateSelfSignedCertificate owns it and frees it with X509_free. */
struct x509_st;

/* ---- the provider --------------------------------------------------------- */

/* Key lengths of a policy, in bytes. */
typedef struct _ZibKx_CryptoProvider_KeyLengths {
    ZibKx_Int32 NonceLength;
    ZibKx_Int32 MinimumAsymmetricKeyLength;
    ZibKx_Int32 MaximumAsymmetricKeyLength;
    ZibKx_Int32 EncryptionKeyLength;
    ZibKx_Int32 SigningKeyLength;
    ZibKx_Int32 Reserved; /* never set */
} ZibKx_CryptoProvider_KeyLengths;

struct _ZibKx_CryptoProvider;
#define ZIBKX_CP struct _ZibKx_CryptoProvider* provider

typedef ZibKx_StatusCode (*ZibKx_Crypto_PfnGenerateKey)(ZIBKX_CP, ZibKx_Int32 length, ZibKx_Key* key);
typedef ZibKx_StatusCode (*ZibKx_Crypto_PfnDeriveKey)(ZIBKX_CP, ZibKx_ByteString secret, ZibKx_ByteString seed,
                                                      ZibKx_Int32 length, ZibKx_Key* key);
typedef ZibKx_StatusCode (*ZibKx_Crypto_PfnDeriveChannelKeysets)(ZIBKX_CP, ZibKx_ByteString firstNonce,
                                                                 ZibKx_ByteString secondNonce, ZibKx_Int32 keySize,
                                                                 ZibKx_SecurityKeyset* firstKeyset,
                                                                 ZibKx_SecurityKeyset* secondKeyset);
typedef ZibKx_StatusCode (*ZibKx_Crypto_PfnGenerateAsymmetricKeypair)(ZIBKX_CP, ZibKx_UInt32 type, ZibKx_UInt32 bits,
                                                                      ZibKx_Key* publicKey, ZibKx_Key* privateKey);
typedef ZibKx_StatusCode (*ZibKx_Crypto_PfnGetAsymmetricKeyLength)(ZIBKX_CP, ZibKx_Key key, ZibKx_Int32* bits);
typedef ZibKx_StatusCode (*ZibKx_Crypto_PfnCreateSelfSignedCertificate)(
    ZIBKX_CP, ZibKx_UInt32 serialNumber, ZibKx_DateTime validFrom, ZibKx_DateTime validTo,
    const ZibKx_Crypto_NameEntry* nameEntries, ZibKx_UInt32 nameEntryCount, ZibKx_Key publicKey,
    const ZibKx_Crypto_Extension* extensions, ZibKx_UInt32 extensionCount, ZibKx_UInt32 signatureDigestBits,
    ZibKx_Key privateKey, struct x509_st** certificate);
typedef ZibKx_StatusCode (*ZibKx_Crypto_PfnGetPrivateKeyFromFile)(ZIBKX_CP, const ZibKx_CharA* path,
                                                                  const ZibKx_CharA* password, ZibKx_Key* privateKey);
typedef ZibKx_StatusCode (*ZibKx_Crypto_PfnGetPublicKeyFromCert)(ZIBKX_CP, const ZibKx_ByteString* certificate,
                                                                 void* unused, ZibKx_Key* publicKey);
typedef ZibKx_StatusCode (*ZibKx_Crypto_PfnGetSignatureFromCert)(ZIBKX_CP, const ZibKx_ByteString* certificate,
                                                                 ZibKx_Key* signature);
typedef ZibKx_StatusCode (*ZibKx_Crypto_PfnGetCertificateThumbprint)(ZIBKX_CP, const ZibKx_ByteString* certificate,
                                                                     ZibKx_ByteString* thumbprint);
typedef ZibKx_StatusCode (*ZibKx_Crypto_PfnSymmetricCrypt)(ZIBKX_CP, const ZibKx_Byte* input, ZibKx_UInt32 inputLength,
                                                           const ZibKx_Key* key, const ZibKx_Byte* iv,
                                                           ZibKx_Byte* output, ZibKx_UInt32* outputLength);
typedef ZibKx_StatusCode (*ZibKx_Crypto_PfnAsymmetricCrypt)(ZIBKX_CP, const ZibKx_Byte* input, ZibKx_UInt32 inputLength,
                                                            const ZibKx_Key* key, ZibKx_Byte* output,
                                                            ZibKx_UInt32* outputLength);
typedef ZibKx_StatusCode (*ZibKx_Crypto_PfnSymmetricSign)(ZIBKX_CP, const ZibKx_Byte* data, ZibKx_UInt32 length,
                                                          const ZibKx_Key* key, ZibKx_ByteString* signature);
typedef ZibKx_StatusCode (*ZibKx_Crypto_PfnSymmetricVerify)(ZIBKX_CP, const ZibKx_Byte* data, ZibKx_UInt32 length,
                                                            const ZibKx_Key* key, const ZibKx_ByteString* signature);
typedef ZibKx_StatusCode (*ZibKx_Crypto_PfnAsymmetricSign)(ZIBKX_CP, ZibKx_UInt32 length, const ZibKx_Byte* data,
                                                           const ZibKx_Key* privateKey, ZibKx_ByteString* signature);
typedef ZibKx_StatusCode (*ZibKx_Crypto_PfnAsymmetricVerify)(ZIBKX_CP, ZibKx_UInt32 length, const ZibKx_Byte* data,
                                                             const ZibKx_Key* publicKey,
                                                             const ZibKx_ByteString* signature);
#undef ZIBKX_CP

/*
 * The provider: thirty members in this order.
 *
 *                     None   Basic128Rsa15   Basic256
 * KeyLengths          null   {16,128,512,16,16} {32,128,512,32,24}
 * IV length           0      16              32
 * asym. min/max       0/0    128/512         128/512
 * encryption key      0      16              32
 * signing key         0      16              24
 * symmetric sig.      0      20              20
 * algorithm ids       0..    6,3,8,1         10,4,8,2
 * asymmetric crypt    -      PKCS#1 v1.5     OAEP (SHA-1)
 *
 * Every operation member of None returns BadNotSupported.
 */
typedef struct _ZibKx_CryptoProvider {
    ZibKx_CharA* SecurityPolicyUri;              /* 0: own zero-terminated copy */
    ZibKx_CryptoProvider_KeyLengths* KeyLengths; /* 1: null for None */
    ZibKx_Int32 InitializationVectorLength;      /* 2 */
    ZibKx_Int32 MinimumAsymmetricKeyLength;      /* 3: bytes */
    ZibKx_Int32 MaximumAsymmetricKeyLength;      /* 4: bytes */
    ZibKx_Int32 EncryptionKeyLength;             /* 5 */
    ZibKx_Int32 SigningKeyLength;                /* 6: derived signing key */
    ZibKx_Int32 SymmetricSignatureLength;        /* 7 */
    ZibKx_UInt32 AlgorithmId1;                   /* 8..11: stored, never read */
    ZibKx_UInt32 AlgorithmId2;
    ZibKx_UInt32 AlgorithmId3;
    ZibKx_UInt32 AlgorithmId4;

    /* 12: `length` random bytes into key (type 1). length < 0 means the
     * policy's nonce length; above 1024 -> BadInvalidArgument. With a null
     * key.Key.Data only the length is set; otherwise key.Key.Length gives the
     * room there (too small -> BadInvalidArgument). */
    ZibKx_Crypto_PfnGenerateKey GenerateKey;

    /* 13: P_SHA1(secret, seed) of `length` bytes (< 0: nonce length; above 512
     * -> BadInvalidArgument). With null key data only the length is set;
     * otherwise key.Key.Length gives the room there (too small ->
     * BadInvalidArgument) and is set to the bytes written, type 1. */
    ZibKx_Crypto_PfnDeriveKey DeriveKey;

    /* 14: the first keyset is derived with secret = second nonce and seed =
     * first nonce, the second keyset the other way round. keySize is not
     * read. A keyset whose keys have null data only gets the lengths
     * (signing, encryption, IV); on failure every key is cleared. */
    ZibKx_Crypto_PfnDeriveChannelKeysets DeriveChannelKeysets;

    /* 15: type 19 RSA (bits 1024 or 2048; public PKCS#1 type 6, private PKCS#1
     * type 5) or 20 EC (curve secp192k1 whatever the bits; SPKI type 7,
     * ECPrivateKey type 8). Null data: length = bits (an upper bound). With
     * data, Key.Length gives the room (too small -> BadInvalidArgument). */
    ZibKx_Crypto_PfnGenerateAsymmetricKeypair GenerateAsymmetricKeypair;

    /* 16: modulus bits of an RSA public key (type 6); other types: bits =
     * -1 and BadInvalidArgument. */
    ZibKx_Crypto_PfnGetAsymmetricKeyLength GetAsymmetricKeyLength;

    /* 17..21: certificate helpers (zibkx_pki.h describes them). */
    ZibKx_Crypto_PfnCreateSelfSignedCertificate CreateSelfSignedCertificate;
    ZibKx_Crypto_PfnGetPrivateKeyFromFile GetPrivateKeyFromFile;
    ZibKx_Crypto_PfnGetPublicKeyFromCert GetPublicKeyFromCert;
    ZibKx_Crypto_PfnGetSignatureFromCert GetSignatureFromCert;
    ZibKx_Crypto_PfnGetCertificateThumbprint GetCertificateThumbprint;

    /* 22, 23: AES-CBC over whole 16-byte blocks, no padding. The key must be
     * exactly EncryptionKeyLength bytes, else Bad. The first 16 bytes of iv
     * are used and not changed. outputLength = inputLength; a null output
     * only reports it. A partial block -> Bad. */
    ZibKx_Crypto_PfnSymmetricCrypt SymmetricEncrypt;
    ZibKx_Crypto_PfnSymmetricCrypt SymmetricDecrypt;

    /* 24: RSA encryption with a public key (type 6), block by block (k - 11
     * bytes per block for PKCS#1 v1.5, k - 42 for OAEP; k = modulus bytes),
     * each block giving k bytes. A null output (or input) reports the length.
     * Failures set outputLength to 0xFFFFFFFF. */
    ZibKx_Crypto_PfnAsymmetricCrypt AsymmetricEncrypt;
    /* 25: the reverse with a private key (type 5); the input must be a whole
     * number of k-byte blocks. A null output reports the largest possible
     * plaintext (blocks x (k - 11) or (k - 42)). */
    ZibKx_Crypto_PfnAsymmetricCrypt AsymmetricDecrypt;

    /* 26: HMAC-SHA1; key and data must not be empty. Null signature data:
     * Length = 20. Otherwise signature.Length (the room) must be at least 20;
     * it is set to 20. */
    ZibKx_Crypto_PfnSymmetricSign SymmetricSign;
    /* 27: Good when the HMAC-SHA1 equals the 20-byte signature (compared in
     * constant time), BadSignatureInvalid otherwise; a signature of any other
     * length -> BadInvalidArgument. */
    ZibKx_Crypto_PfnSymmetricVerify SymmetricVerify;

    /* 28: SHA-1 digest, RSA PKCS#1 v1.5 signature with a private key (type
     * 5). signature.Length is the room (at least k, else BadInvalidArgument)
     * and becomes the bytes written. Library failure: BadUnexpectedError. */
    ZibKx_Crypto_PfnAsymmetricSign AsymmetricSign;
    /* 29: the matching verification with a public key (type 6): Good or Bad. */
    ZibKx_Crypto_PfnAsymmetricVerify AsymmetricVerify;
} ZibKx_CryptoProvider;

/* ---- front ends ------------------------------------------------------------- */

/* Fills *provider for the policy whose URI equals securityPolicyUri exactly
 * (ZibKx_SecurityPolicy_*), through the platform call table.
 * BadInvalidArgument: a null argument. BadSecurityPolicyRejected: any other
 * URI (the provider keeps its URI copy until Delete). BadOutOfMemory. */
ZibKx_StatusCode ZibKx_CryptoProvider_Create(const ZibKx_CharA* securityPolicyUri, ZibKx_CryptoProvider* provider);

/* Frees what Create allocated and nulls every member. Null -> BadInvalidArgument. */
ZibKx_StatusCode ZibKx_CryptoProvider_Delete(ZibKx_CryptoProvider* provider);

/* Call the member of the same name: a null provider -> BadInvalidArgument, a
 * null member -> BadNotSupported, otherwise the member's result. */
ZibKx_StatusCode ZibKx_Crypto_GenerateKey(ZibKx_CryptoProvider* provider, ZibKx_Int32 length, ZibKx_Key* key);
ZibKx_StatusCode ZibKx_Crypto_GetAsymmetricKeyLength(ZibKx_CryptoProvider* provider, ZibKx_Key key, ZibKx_Int32* bits);
ZibKx_StatusCode ZibKx_Crypto_AsymmetricEncrypt(ZibKx_CryptoProvider* provider, const ZibKx_Byte* input,
                                                ZibKx_UInt32 inputLength, const ZibKx_Key* publicKey,
                                                ZibKx_Byte* output, ZibKx_UInt32* outputLength);
ZibKx_StatusCode ZibKx_Crypto_AsymmetricDecrypt(ZibKx_CryptoProvider* provider, const ZibKx_Byte* input,
                                                ZibKx_UInt32 inputLength, const ZibKx_Key* privateKey,
                                                ZibKx_Byte* output, ZibKx_UInt32* outputLength);
ZibKx_StatusCode ZibKx_Crypto_AsymmetricSign(ZibKx_CryptoProvider* provider, ZibKx_UInt32 length,
                                             const ZibKx_Byte* data, const ZibKx_Key* privateKey,
                                             ZibKx_ByteString* signature);
ZibKx_StatusCode ZibKx_Crypto_AsymmetricVerify(ZibKx_CryptoProvider* provider, ZibKx_UInt32 length,
                                               const ZibKx_Byte* data, const ZibKx_Key* publicKey,
                                               const ZibKx_ByteString* signature);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_CRYPTO_H */
