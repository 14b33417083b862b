/*
 * zibkx_p_pki_cert.c - self-signed certificates made by the crypto provider.
 */
#include <string.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "zibkx_p_crypto_internal.h"
#include "zibkx_p_internal.h"
#include "zibkx_p_services.h"
#include "zibkx_platformcalls.h"

/* The public key of a certificate request: RSA as PKCS#1, EC either as
 * SubjectPublicKeyInfo or as the bare encoded point that GetPublicKeyFromCert
 * hands out, whose curve is then the private key's. */
static EVP_PKEY* zibkx_decode_public(const ZibKx_Key* key, EVP_PKEY* privatePkey)
{
    const unsigned char* p = key->Key.Data;
    EVP_PKEY* pkey = NULL;
    if (key->Key.Data == NULL || key->Key.Length <= 0) {
        return NULL;
    }
    if (key->Type == ZibKx_Crypto_KeyType_Rsa_Public) {
        pkey = d2i_PublicKey(EVP_PKEY_RSA, NULL, &p, key->Key.Length);
    } else {
        pkey = d2i_PUBKEY(NULL, &p, key->Key.Length);
        if (pkey == NULL && privatePkey != NULL) {
            pkey = EVP_PKEY_new();
            if (pkey == NULL || EVP_PKEY_copy_parameters(pkey, privatePkey) != 1 ||
                EVP_PKEY_set1_encoded_public_key(pkey, key->Key.Data, (size_t)key->Key.Length) != 1) {
                EVP_PKEY_free(pkey);
                pkey = NULL;
            }
        }
    }
    /* Failed parse attempts, including the SubjectPublicKeyInfo try that precedes the bare point
       fallback, would otherwise leave errors queued on the thread. */
    ERR_clear_error();
    return pkey;
}

static EVP_PKEY* zibkx_decode_private(const ZibKx_Key* key, int type)
{
    const unsigned char* p = key->Key.Data;
    EVP_PKEY* pkey = d2i_PrivateKey(type, NULL, &p, key->Key.Length);
    ERR_clear_error();
    return pkey;
}

/* Maps the requested signature digest size in bits to a hash; any other size returns NULL. */
static const EVP_MD* zibkx_digest_for_bits(ZibKx_UInt32 bits)
{
    switch (bits) {
    case 160: return EVP_sha1();
    case 224: return EVP_sha224();
    case 256: return EVP_sha256();
    case 384: return EVP_sha384();
    case 512: return EVP_sha512();
    default: return NULL;
    }
}

/* Serial 0 asks for a random 16-byte serial (a new GUID); it is kept positive
 * and its first byte non-zero so that it really takes 16 bytes. */
static int zibkx_set_serial(X509* x509, ZibKx_UInt32 serialNumber)
{
    if (serialNumber != 0) {
        return ASN1_INTEGER_set(X509_get_serialNumber(x509), (long)serialNumber) == 1;
    } else {
        unsigned char bytes[16];
        ZibKx_Guid guid;
        BIGNUM* bn;
        int ok;
        memset(&guid, 0, sizeof(guid));
        /* A GUID that cannot be created fails the serial, and the caller then reports ZibKx_Bad. */
        if (P_CALLS == NULL || P_CALLS->GuidCreate(&guid) == NULL) {
            return 0;
        }
        memcpy(bytes, &guid, sizeof(bytes));
        /* For example, a first byte of 0xC3 becomes 0x43 and 0x05 becomes 0x45. */
        bytes[0] = (unsigned char)((bytes[0] & 0x7F) | 0x40);
        bn = BN_bin2bn(bytes, (int)sizeof(bytes), NULL);
        /* BN_to_ASN1_INTEGER writes into the certificate's own serial field; the bignum is freed
           on every path. */
        ok = bn != NULL && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x509)) != NULL;
        BN_free(bn);
        return ok;
    }
}

ZibKx_StatusCode ZibKx_P_Crypto_CreateSelfSignedCertificate(
    ZibKx_CryptoProvider* provider, ZibKx_UInt32 serialNumber, ZibKx_DateTime validFrom, ZibKx_DateTime validTo,
    const ZibKx_Crypto_NameEntry* nameEntries, ZibKx_UInt32 nameEntryCount, ZibKx_Key publicKey,
    const ZibKx_Crypto_Extension* extensions, ZibKx_UInt32 extensionCount, ZibKx_UInt32 signatureDigestBits,
    ZibKx_Key privateKey, struct x509_st** certificate)
{
    EVP_PKEY* publicPkey = NULL;
    EVP_PKEY* privatePkey = NULL;
    X509_NAME* name = NULL;
    X509* x509 = NULL;
    const EVP_MD* digest;
    ZibKx_DateTime now;
    ZibKx_UInt32 seconds;
    X509V3_CTX v3;
    ZibKx_UInt32 i;
    int pkeyType;
    ZibKx_StatusCode status = ZibKx_Bad;

    if (provider == NULL || certificate == NULL || nameEntries == NULL || extensions == NULL ||
        privateKey.Key.Data == NULL || privateKey.Key.Length <= 0) {
        return ZibKx_BadInvalidArgument;
    }
    *certificate = NULL;
    /* Both keys may carry the library's key type (6 RSA, 408 EC); an RSA
     * private key may also carry its own key type 5, as a generated key pair
     * hands it out. */
    if (publicKey.Type == ZibKx_Crypto_KeyType_Rsa_Public &&
        (privateKey.Type == ZibKx_Crypto_KeyType_Rsa_Private || privateKey.Type == ZibKx_Crypto_KeyType_Rsa_Public)) {
        pkeyType = EVP_PKEY_RSA;
    } else if (publicKey.Type == ZibKx_Crypto_KeyType_Ec_Certificate &&
               privateKey.Type == ZibKx_Crypto_KeyType_Ec_Certificate) {
        pkeyType = EVP_PKEY_EC;
    } else {
        return ZibKx_BadInvalidArgument;
    }
    /* The private key is decoded first because an EC public key given as a bare point borrows its
       curve from it; were the private key to fail, the public decode gets NULL and cannot use that
       fallback. */
    privatePkey = zibkx_decode_private(&privateKey, pkeyType);
    publicPkey = zibkx_decode_public(&publicKey, privatePkey);
    /* Either key failing to decode counts as a bad argument; the cleanup at done frees whichever
       one did decode. */
    if (publicPkey == NULL || privatePkey == NULL) {
        status = ZibKx_BadInvalidArgument;
        goto done;
    }

    x509 = X509_new();
    /* Version value 2 means an X.509 v3 certificate, the version that can carry the extensions
       added below. */
    if (x509 == NULL || X509_set_version(x509, 2) != 1 || !zibkx_set_serial(x509, serialNumber) ||
        X509_set_pubkey(x509, publicPkey) != 1) {
        status = ZibKx_Bad;
        goto done;
    }

    name = X509_NAME_new();
    if (name == NULL) {
        status = ZibKx_BadOutOfMemory;
        goto done;
    }
    /* A nameEntryCount of zero leaves the name empty, but nameEntries must still be non-NULL to
       pass the check above. */
    for (i = 0; i < nameEntryCount; i++) {
        X509_NAME_ENTRY* entry;
        int nid;
        int added;
        if (nameEntries[i].Name == NULL || nameEntries[i].Value == NULL) {
            status = ZibKx_BadInvalidArgument;
            goto done;
        }
        /* OBJ_txt2nid accepts a short name such as "CN", a long name or dotted OID text; anything
           it does not know is reported as not supported. */
        nid = OBJ_txt2nid(nameEntries[i].Name);
        if (nid == NID_undef) {
            status = ZibKx_BadNotSupported;
            goto done;
        }
        /* Length -1 makes OpenSSL take the UTF-8 value up to its terminating NUL. */
        entry = X509_NAME_ENTRY_create_by_NID(NULL, nid, MBSTRING_UTF8, (const unsigned char*)nameEntries[i].Value, -1);
        added = entry != NULL && X509_NAME_add_entry(name, entry, -1, 0) == 1;
        /* X509_NAME_add_entry stores its own copy, so the local entry is freed whether or not it
           was added. */
        X509_NAME_ENTRY_free(entry);
        if (!added) {
            status = ZibKx_Bad;
            goto done;
        }
    }
    /* Subject and issuer get the same name, which is what makes the certificate self-issued; both
       calls copy the name, so it is still freed at done. */
    if (X509_set_subject_name(x509, name) != 1 || X509_set_issuer_name(x509, name) != 1) {
        status = ZibKx_Bad;
        goto done;
    }

    /* Validity, counted from now in whole seconds. */
    now = P_CALLS->UtcNow();
    seconds = 0;
    /* A validFrom that cannot be diffed against now (such as one in the past) falls back to 0; for
       example, a start 90 s ahead gives notBefore = current time + 90 s. */
    if (ZibKx_P_DateTime_GetDiffInSeconds(now, validFrom, &seconds) != ZibKx_Good) {
        seconds = 0; /* a start in the past means now */
    }
    /* X509_gmtime_adj writes the current system time plus the offset, not the now value read
       above. */
    if (X509_gmtime_adj(X509_getm_notBefore(x509), (long)seconds) == NULL) {
        status = ZibKx_Bad;
        goto done;
    }
    /* Unlike the start, an end time whose difference cannot be computed aborts with that status. */
    status = ZibKx_P_DateTime_GetDiffInSeconds(now, validTo, &seconds);
    if (ZibKx_IsBad(status)) {
        goto done;
    }
    if (X509_gmtime_adj(X509_getm_notAfter(x509), (long)seconds) == NULL) {
        status = ZibKx_Bad;
        goto done;
    }

    /* This certificate serves as both issuer and subject, and there is no config database, so
       extensions that refer to the issuer read this same certificate. */
    X509V3_set_ctx(&v3, x509, x509, NULL, NULL, 0);
    for (i = 0; i < extensionCount; i++) {
        X509_EXTENSION* extension;
        int added;
        if (extensions[i].Name == NULL || extensions[i].Value == NULL) {
            status = ZibKx_BadInvalidArgument;
            goto done;
        }
        /* Each extension is parsed from text, such as name "basicConstraints" with value
           "critical,CA:TRUE"; an unknown name or bad value yields NULL and fails the whole call. */
        extension = X509V3_EXT_nconf(NULL, &v3, extensions[i].Name, extensions[i].Value);
        added = extension != NULL && X509_add_ext(x509, extension, -1) == 1;
        X509_EXTENSION_free(extension);
        if (!added) {
            status = ZibKx_Bad;
            goto done;
        }
    }

    /* Only 160, 224, 256, 384 and 512 are accepted, so a request for 192 bits fails here after the
       certificate is fully built. */
    digest = zibkx_digest_for_bits(signatureDigestBits);
    if (digest == NULL) {
        status = ZibKx_BadNotSupported;
        goto done;
    }
    /* X509_sign returns the signature length, which is positive on success. */
    status = X509_sign(x509, privatePkey, digest) > 0 ? ZibKx_Good : ZibKx_Bad;

done:
    /* On any bad status the partly built certificate is freed, so the caller receives either NULL
       or a signed certificate that it then owns. */
    if (ZibKx_IsBad(status)) {
        X509_free(x509);
        x509 = NULL;
    }
    *certificate = x509;
    X509_NAME_free(name);
    EVP_PKEY_free(publicPkey);
    EVP_PKEY_free(privatePkey);
    ERR_clear_error();
    return status;
}
