/*
 * zibkx_p_pki.c - the PKI provider on OpenSSL: a store of trusted
 * certificates built from a directory of DER files, certificate validation,
 * and certificate and private-key files.
 */
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <openssl/x509_vfy.h>

#include "zibkx_p_crypto_internal.h"
#include "zibkx_p_internal.h"
#include "zibkx_trace.h"

/* Longest path the store builds (directory, separator, file name, zero). */
#define ZIBKX_PKI_MAX_PATH 260u

/* ---- PKI type 1: every member refuses --------------------------------------- */

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
static ZibKx_StatusCode NotSupported_Validate(ZibKx_PKIProvider* p, const ZibKx_ByteString* a, void* b, ZibKx_Int32* c)
{
    /* Every member installed for ZibKx_PKI_Type_None answers BadNotSupported without reading its
       arguments. */
    return ZibKx_BadNotSupported;
}
static ZibKx_StatusCode NotSupported_LoadPrivateKey(const ZibKx_CharA* a, ZibKx_UInt32 b, const ZibKx_CharA* c,
                                                    ZibKx_ByteString* d)
{
    return ZibKx_BadNotSupported;
}
static ZibKx_StatusCode NotSupported_OpenStore(ZibKx_PKIProvider* p, void** a)
{
    return ZibKx_BadNotSupported;
}
static ZibKx_StatusCode NotSupported_Save(ZibKx_PKIProvider* p, const ZibKx_ByteString* a, void* b,
                                          const ZibKx_CharA* c)
{
    return ZibKx_BadNotSupported;
}
static ZibKx_StatusCode NotSupported_Load(ZibKx_PKIProvider* p, const ZibKx_CharA* a, void* b, ZibKx_ByteString* c)
{
    return ZibKx_BadNotSupported;
}
static ZibKx_StatusCode NotSupported_CloseStore(ZibKx_PKIProvider* p, void** a)
{
    return ZibKx_BadNotSupported;
}
#pragma GCC diagnostic pop

/* ---- helpers ---------------------------------------------------------------------- */

static X509* zibkx_decode_certificate(const ZibKx_ByteString* certificate)
{
    /* DER-decodes the byte string into a new X509 that the caller must free. It returns null for
       empty or undecodable input, and clears the library error queue when decoding fails. */
    const unsigned char* p = certificate->Data;
    X509* x509;
    if (certificate->Data == NULL || certificate->Length <= 0) {
        return NULL;
    }
    x509 = d2i_X509(NULL, &p, certificate->Length);
    if (x509 == NULL) {
        ERR_clear_error();
    }
    return x509;
}

/* Hands out newly allocated DER bytes of x509. */
static ZibKx_StatusCode zibkx_encode_certificate(X509* x509, ZibKx_ByteString* out)
{
    unsigned char* p;
    /* The first i2d call only measures. The second writes into the new buffer and must produce the
       same size, or the bytes are dropped. */
    int size = i2d_X509(x509, NULL);
    if (size <= 0) {
        ERR_clear_error();
        return ZibKx_Bad;
    }
    /* On allocation failure Length is -1, so the caller sees no certificate. */
    out->Data = ZibKx_Memory_Alloc((ZibKx_UInt32)size);
    if (out->Data == NULL) {
        out->Length = -1;
        return ZibKx_BadOutOfMemory;
    }
    p = out->Data;
    out->Length = i2d_X509(x509, &p);
    if (out->Length != size) {
        ZibKx_ByteString_Clear(out);
        ERR_clear_error();
        return ZibKx_Bad;
    }
    return ZibKx_Good;
}

/* Hands the caller's password to the library. Without a password the read
 * fails: the library must never fall back to a console prompt. */
static int zibkx_password_callback(char* buffer, int size, int rwflag, void* userdata)
{
    /* userdata is the password the caller passed to the read. Returning 0 tells the library that
       no password was given. */
    const char* password = userdata;
    size_t length;
    (void)rwflag;
    if (password == NULL || size <= 0) {
        return 0;
    }
    length = strlen(password);
    /* A password longer than the library's buffer is refused whole rather than cut. */
    if (length > (size_t)size) {
        return 0; /* a truncated password would only fail later */
    }
    memcpy(buffer, password, length);
    return (int)length;
}

/* ---- certificate store --------------------------------------------------------------- */

static int ZibKx_P_OpenSSL_CertificateStore_VerifyCallback(int ok, X509_STORE_CTX* ctx)
{
    char subject[256];
    char issuer[256];
    X509* current;
    int error;

    /* Checks the library already passed are kept as they are. The callback decides only on
       failures. */
    if (ok != 0) {
        return ok;
    }
    error = X509_STORE_CTX_get_error(ctx);
    current = X509_STORE_CTX_get_current_cert(ctx);
    /* A self-signed certificate is trusted by standing in the trust list and
     * revoked by leaving it; no revocation list of another issuer can speak
     * for it. Only its own missing list is passed over, so that configuring
     * a CA's revocation list does not refuse every self-signed peer. */
    if (error == X509_V_ERR_UNABLE_TO_GET_CRL && current != NULL && X509_check_issued(current, current) == X509_V_OK) {
        return 1;
    }
    subject[0] = '\0';
    issuer[0] = '\0';
    if (current != NULL) {
        X509_NAME_oneline(X509_get_subject_name(current), subject, (int)sizeof(subject));
        X509_NAME_oneline(X509_get_issuer_name(current), issuer, (int)sizeof(issuer));
    }
    /* Traces the error number, its text, the chain depth and the subject of the certificate that
       failed. */
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR, "\nverify error:\n\tnum=%d:%s\n\tdepth=%d\n\t%s\n", error,
                X509_verify_cert_error_string(error), X509_STORE_CTX_get_error_depth(ctx), subject);
    if (error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT) {
        /* A missing issuer also traces the issuer's name, to show which certificate the trust list
           lacks. */
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR, "\tissuer=%s\n", issuer);
    }
    /* No verification error is ever accepted. */
    return 0;
}

/* Loads every "*.der" file of the directory (any case) into the lookup.
 * The first one must load; the rest are taken as they come. */
static ZibKx_StatusCode zibkx_load_trust_list(X509_LOOKUP* lookup, const char* directory)
{
    /* path holds directory, '/', name and the terminating zero within ZIBKX_PKI_MAX_PATH bytes. */
    char path[ZIBKX_PKI_MAX_PATH];
    struct dirent* entry;
    size_t dirLength = strlen(directory);
    int found = 0;
    DIR* dir;

    /* "dir" and "dir/" name the same files. */
    while (dirLength > 1 && directory[dirLength - 1] == '/') {
        dirLength--;
    }
    dir = opendir(directory);
    if (dir == NULL) {
        return ZibKx_Bad;
    }
    while ((entry = readdir(dir)) != NULL) {
        size_t nameLength = strlen(entry->d_name);
        /* Entries shorter than ".der", other suffixes and directories are skipped. Entries whose
           d_type is unknown are tried as files. */
        if (nameLength < 4 || strcasecmp(entry->d_name + nameLength - 4, ".der") != 0 || entry->d_type == DT_DIR) {
            continue;
        }
        /* The path needs dirLength + nameLength + 2 bytes. A name that cannot fit stops the whole
           load with BadInvalidArgument. */
        if (dirLength + nameLength + 3 > ZIBKX_PKI_MAX_PATH) {
            closedir(dir);
            return ZibKx_BadInvalidArgument;
        }
        snprintf(path, sizeof(path), "%.*s/%s", (int)dirLength, directory, entry->d_name);
        /* A failed load is fatal only while nothing has loaded yet. After that, found stays set
           and failures are passed over. */
        if (X509_LOOKUP_load_file(lookup, path, X509_FILETYPE_ASN1) != 1 && !found) {
            ERR_clear_error();
            closedir(dir);
            return ZibKx_Bad;
        }
        ERR_clear_error();
        found = 1;
    }
    closedir(dir);
    /* A directory without any .der file gives Bad. */
    return found ? ZibKx_Good : ZibKx_Bad;
}

/* Builds a new X509_STORE from the provider's configuration. The store belongs to the caller until
   CloseCertificateStore frees it. On any failure the store is freed and *certificateStore stays
   null. */
static ZibKx_StatusCode ZibKx_P_OpenSSL_PKI_OpenCertificateStore(ZibKx_PKIProvider* provider, void** certificateStore)
{
    const ZibKx_PKIConfig* config;
    X509_STORE* store;
    X509_LOOKUP* lookup;
    /* X509_V_FLAG_CB_ISSUER_CHECK is always set. X509_V_FLAG_CRL_CHECK is added below only when a
       revocation list is loaded. */
    unsigned long flags = X509_V_FLAG_CB_ISSUER_CHECK;
    ZibKx_StatusCode status;

    if (provider == NULL || provider->PkiConfig == NULL || certificateStore == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *certificateStore = NULL;
    config = provider->PkiConfig;
    /* The location must leave room in a ZIBKX_PKI_MAX_PATH buffer for its terminating zero. */
    if (config->TrustListLocation == NULL || strlen(config->TrustListLocation) > ZIBKX_PKI_MAX_PATH - 1) {
        return ZibKx_BadInvalidArgument;
    }

    store = X509_STORE_new();
    if (store == NULL) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR, "error at X509_STORE_new!\n");
        return ZibKx_Bad;
    }
    X509_STORE_set_verify_cb(store, ZibKx_P_OpenSSL_CertificateStore_VerifyCallback);
    /* Only the configured trust list is trusted: the system's default
     * certificate locations are deliberately not added. */

    lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file());
    /* The first file lookup receives every .der certificate of the trust-list directory. */
    if (lookup == NULL) {
        status = ZibKx_Bad;
        goto failed;
    }
    status = zibkx_load_trust_list(lookup, config->TrustListLocation);
    if (ZibKx_IsBad(status)) {
        goto failed;
    }
    /* A hash-directory lookup on the same directory (DER type) lets the store find certificates
       there by subject hash during verification. */
    lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    if (lookup == NULL || X509_LOOKUP_add_dir(lookup, config->TrustListLocation, X509_FILETYPE_ASN1) != 1) {
        status = ZibKx_Bad;
        goto failed;
    }
    /* A separate file lookup holds the revocation list, which is read as PEM, unlike the DER trust
       list. */
    lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file());
    if (lookup == NULL) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR, "error at X509_STORE_add_lookup!\n");
        status = ZibKx_Bad;
        goto failed;
    }
    if (config->RevocationListLocation != NULL && config->RevocationListLocation[0] != '\0') {
        if (X509_load_crl_file(lookup, config->RevocationListLocation, X509_FILETYPE_PEM) != 1) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR, "error at X509_load_crl_file!\n");
            status = ZibKx_Bad;
            goto failed;
        }
        /* A revocation list that is loaded is also consulted. */
        flags |= X509_V_FLAG_CRL_CHECK;
    }
    if (X509_STORE_set_flags(store, flags) != 1) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR, "error at X509_STORE_set_flags!\n");
        status = ZibKx_Bad;
        goto failed;
    }
    ERR_clear_error();
    *certificateStore = store;
    return ZibKx_Good;

/* Reached by every failure after the store exists, so a half-built store is never handed out. */
failed:
    ERR_clear_error();
    X509_STORE_free(store);
    return status;
}

static ZibKx_StatusCode ZibKx_P_OpenSSL_PKI_CloseCertificateStore(ZibKx_PKIProvider* provider, void** certificateStore)
{
    (void)provider;
    /* A null *certificateStore is passed straight to X509_STORE_free. The pointer is cleared
       either way, so a second close finds null. */
    if (certificateStore == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    X509_STORE_free((X509_STORE*)*certificateStore);
    *certificateStore = NULL;
    return ZibKx_Good;
}

/* OpenSSL's verification errors and the statuses they become; any other
 * error is BadCertificateInvalid. */
static const struct {
    /* error is an X509_V_ERR_* code, and status is the status code the validation returns for it. */
    int error;
    ZibKx_StatusCode status;
} g_verifyErrors[] = {
    {X509_V_ERR_CERT_SIGNATURE_FAILURE, ZibKx_BadSecurityChecksFailed},
    {X509_V_ERR_CERT_NOT_YET_VALID, ZibKx_BadCertificateTimeInvalid},
    {X509_V_ERR_CERT_HAS_EXPIRED, ZibKx_BadCertificateTimeInvalid},
    {X509_V_ERR_CRL_NOT_YET_VALID, ZibKx_BadCertificateTimeInvalid},
    {X509_V_ERR_CRL_HAS_EXPIRED, ZibKx_BadCertificateTimeInvalid},
    {X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD, ZibKx_BadCertificateTimeInvalid},
    {X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD, ZibKx_BadCertificateTimeInvalid},
    {X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD, ZibKx_BadCertificateTimeInvalid},
    {X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD, ZibKx_BadCertificateTimeInvalid},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, ZibKx_BadCertificateIssuerRevocationUnknown},
    {X509_V_ERR_CERT_REVOKED, ZibKx_BadCertificateRevoked},
    {X509_V_ERR_CERT_UNTRUSTED, ZibKx_BadCertificateUntrusted},
};

/* Linear search of the twelve entries. For example, X509_V_ERR_CERT_HAS_EXPIRED gives
   BadCertificateTimeInvalid. */
static ZibKx_StatusCode zibkx_map_verify_error(int error)
{
    size_t i;
    for (i = 0; i < sizeof(g_verifyErrors) / sizeof(g_verifyErrors[0]); i++) {
        if (g_verifyErrors[i].error == error) {
            return g_verifyErrors[i].status;
        }
    }
    return ZibKx_BadCertificateInvalid;
}

/* Verifies one DER certificate against a store from OpenCertificateStore, with no extra chain
   certificates. *validationCode receives the raw X509_verify_cert result. The returned status is
   Good or the mapped error. */
static ZibKx_StatusCode ZibKx_P_OpenSSL_PKI_ValidateCertificate(ZibKx_PKIProvider* provider,
                                                                const ZibKx_ByteString* certificate,
                                                                void* certificateStore, ZibKx_Int32* validationCode)
{
    X509* x509;
    X509_STORE_CTX* ctx;
    int result;
    ZibKx_StatusCode status;
    (void)provider;

    if (certificate == NULL || certificateStore == NULL || validationCode == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    x509 = zibkx_decode_certificate(certificate);
    if (x509 == NULL) {
        return ZibKx_Bad;
    }
    ctx = X509_STORE_CTX_new();
    /* X509_STORE_CTX_free accepts null, so a failed X509_STORE_CTX_new needs no separate branch. */
    if (ctx == NULL || X509_STORE_CTX_init(ctx, (X509_STORE*)certificateStore, x509, NULL) != 1) {
        X509_STORE_CTX_free(ctx);
        X509_free(x509);
        ERR_clear_error();
        return ZibKx_Bad;
    }
    result = X509_verify_cert(ctx);
    *validationCode = result;
    status = result > 0 ? ZibKx_Good : zibkx_map_verify_error(X509_STORE_CTX_get_error(ctx));
    X509_STORE_CTX_free(ctx);
    X509_free(x509);
    ERR_clear_error();
    return status;
}

/* ---- certificate and key files ----------------------------------------------------------- */

static ZibKx_StatusCode ZibKx_P_OpenSSL_PKI_SaveCertificate(ZibKx_PKIProvider* provider,
                                                            const ZibKx_ByteString* certificate, void* certificateStore,
                                                            const ZibKx_CharA* path)
{
    X509* x509;
    BIO* bio;
    int ok;

    if (provider == NULL || provider->PkiConfig == NULL || certificate == NULL || certificateStore == NULL ||
        path == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* The bytes are decoded before the file is opened, so input that is not a certificate leaves
       any existing file untouched. */
    x509 = zibkx_decode_certificate(certificate);
    if (x509 == NULL) {
        return ZibKx_Bad;
    }
    /* "wb" truncates an existing file at path before anything is written. */
    bio = BIO_new_file(path, "wb");
    if (bio == NULL) {
        X509_free(x509);
        ERR_clear_error();
        return ZibKx_BadInvalidArgument;
    }
    ok = i2d_X509_bio(bio, x509) == 1;
    /* Both the write and the flush must succeed. The flush runs even after a failed write. */
    ok = (BIO_flush(bio) == 1) && ok;
    BIO_free(bio);
    X509_free(x509);
    ERR_clear_error();
    return ok ? ZibKx_Good : ZibKx_Bad;
}

static ZibKx_StatusCode ZibKx_P_OpenSSL_PKI_LoadCertificate(ZibKx_PKIProvider* provider, const ZibKx_CharA* path,
                                                            void* certificateStore, ZibKx_ByteString* certificate)
{
    X509* x509;
    BIO* bio;
    ZibKx_StatusCode status;
    (void)provider;
    (void)certificateStore;

    /* Reads one DER certificate from path and re-encodes it into a buffer from ZibKx_Memory_Alloc,
       which the caller owns. */
    if (path == NULL || certificate == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* Whatever fails below, the caller finds no bytes (length -1). */
    certificate->Data = NULL;
    certificate->Length = -1;
    bio = BIO_new_file(path, "rb");
    if (bio == NULL) {
        ERR_clear_error();
        return ZibKx_BadInvalidArgument;
    }
    x509 = d2i_X509_bio(bio, NULL);
    BIO_free(bio);
    if (x509 == NULL) {
        ERR_clear_error();
        return ZibKx_Bad;
    }
    status = zibkx_encode_certificate(x509, certificate);
    X509_free(x509);
    return status;
}

/* Reads a private key from a PEM or PKCS#12 file. */
static ZibKx_StatusCode zibkx_read_private_key(const ZibKx_CharA* path, ZibKx_UInt32 format,
                                               const ZibKx_CharA* password, EVP_PKEY** pkey)
{
    /* On Good, *pkey is a new key that the caller must free with EVP_PKEY_free. On any failure it
       is null. An unopenable file gives BadInvalidArgument, a PEM failure Bad, a PKCS#12 failure
       BadEncodingError, and any other format BadNotSupported. */
    BIO* bio;
    ZibKx_StatusCode status = ZibKx_Good;

    *pkey = NULL;
    bio = BIO_new_file(path, "rb");
    if (bio == NULL) {
        ERR_clear_error();
        return ZibKx_BadInvalidArgument;
    }
    if (format == ZibKx_PKI_FileFormat_Pem) {
        *pkey = PEM_read_bio_PrivateKey(bio, NULL, zibkx_password_callback, (void*)password);
        if (*pkey == NULL) {
            status = ZibKx_Bad;
        }
    } else if (format == ZibKx_PKI_FileFormat_Pkcs12) {
        /* From a PKCS#12 file only the key is kept. The parsed certificate is freed straight away,
           and extra chain certificates are not requested. */
        PKCS12* p12 = d2i_PKCS12_bio(bio, NULL);
        X509* cert = NULL;
        if (p12 == NULL || PKCS12_parse(p12, password, pkey, &cert, NULL) != 1 || *pkey == NULL) {
            EVP_PKEY_free(*pkey);
            *pkey = NULL;
            status = ZibKx_BadEncodingError;
        }
        X509_free(cert);
        PKCS12_free(p12);
    } else {
        status = ZibKx_BadNotSupported;
    }
    BIO_free(bio);
    ERR_clear_error();
    return status;
}

static ZibKx_StatusCode ZibKx_P_OpenSSL_PKI_LoadPrivateKeyFromFile(const ZibKx_CharA* path, ZibKx_UInt32 format,
                                                                   const ZibKx_CharA* password,
                                                                   ZibKx_ByteString* privateKey)
{
    EVP_PKEY* pkey;
    unsigned char* p;
    int size;
    ZibKx_StatusCode status;

    /* format 0 is refused before the file is touched. *privateKey is set to no bytes (length -1)
       before any read. */
    if (path == NULL || privateKey == NULL || format == 0) {
        return ZibKx_BadInvalidArgument;
    }
    privateKey->Data = NULL;
    privateKey->Length = -1;
    status = zibkx_read_private_key(path, format, password, &pkey);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    /* Only RSA keys are exported. size is measured first and the second encoding must match it,
       the same two-pass pattern as zibkx_encode_certificate. */
    if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA || (size = i2d_PrivateKey(pkey, NULL)) <= 0) {
        EVP_PKEY_free(pkey);
        ERR_clear_error();
        return ZibKx_Bad;
    }
    privateKey->Data = ZibKx_Memory_Alloc((ZibKx_UInt32)size);
    if (privateKey->Data == NULL) {
        EVP_PKEY_free(pkey);
        return ZibKx_BadOutOfMemory;
    }
    p = privateKey->Data;
    privateKey->Length = i2d_PrivateKey(pkey, &p);
    EVP_PKEY_free(pkey);
    if (privateKey->Length != size) {
        ZibKx_ByteString_Clear(privateKey);
        ERR_clear_error();
        return ZibKx_Bad;
    }
    return ZibKx_Good;
}

/* These adapters give i2d_PublicKey and i2d_PrivateKey the single signature zibkx_export_key calls
   through. */
static int zibkx_i2d_public_key(const EVP_PKEY* pkey, unsigned char** out)
{
    return i2d_PublicKey(pkey, out);
}
static int zibkx_i2d_private_key(const EVP_PKEY* pkey, unsigned char** out)
{
    return i2d_PrivateKey(pkey, out);
}

/* DER of pkey into a caller's key: with no buffer only its length is
 * reported; the Length of a buffer is the room there. */
static ZibKx_StatusCode zibkx_export_key(const EVP_PKEY* pkey, int (*encode)(const EVP_PKEY*, unsigned char**),
                                         ZibKx_UInt32 type, ZibKx_Key* key)
{
    /* This is a two-call protocol. For example, with Data null a 270-byte key sets Length to 270.
       The caller then supplies a buffer of at least 270 bytes with Length 270 and receives the
       bytes and Type. A buffer that is too small gives BadInvalidArgument and writes nothing. */
    unsigned char* p;
    int size = encode(pkey, NULL);
    if (size <= 0) {
        return ZibKx_Bad;
    }
    if (key->Key.Data == NULL) {
        key->Key.Length = size;
        return ZibKx_Good;
    }
    if (key->Key.Length < size) {
        return ZibKx_BadInvalidArgument;
    }
    p = key->Key.Data;
    key->Key.Length = encode(pkey, &p);
    key->Type = type;
    /* A second encoding that fails or differs is no key. */
    return key->Key.Length == size ? ZibKx_Good : ZibKx_Bad;
}

/* ---- certificate members of the crypto provider -------------------------------------------- */

ZibKx_StatusCode ZibKx_P_Crypto_GetPrivateKeyFromFile(ZibKx_CryptoProvider* provider, const ZibKx_CharA* path,
                                                      const ZibKx_CharA* password, ZibKx_Key* privateKey)
{
    /* Always reads a PKCS#12 file. Its decoding failure is reported as plain Bad, and other
       failures pass through unchanged. */
    EVP_PKEY* pkey;
    ZibKx_StatusCode status;

    if (provider == NULL || path == NULL || privateKey == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    status = zibkx_read_private_key(path, ZibKx_PKI_FileFormat_Pkcs12, password, &pkey);
    if (status == ZibKx_BadEncodingError) {
        return ZibKx_Bad;
    }
    if (ZibKx_IsBad(status)) {
        return status;
    }
    /* Keys other than RSA give BadNotSupported, unlike LoadPrivateKeyFromFile, which gives Bad for
       them. */
    if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA) {
        EVP_PKEY_free(pkey);
        return ZibKx_BadNotSupported;
    }
    status = zibkx_export_key(pkey, zibkx_i2d_private_key, ZibKx_Crypto_KeyType_Rsa_Private, privateKey);
    EVP_PKEY_free(pkey);
    ERR_clear_error();
    return status;
}

ZibKx_StatusCode ZibKx_P_Crypto_GetPublicKeyFromCert(ZibKx_CryptoProvider* provider,
                                                     const ZibKx_ByteString* certificate, void* unused,
                                                     ZibKx_Key* publicKey)
{
    X509* x509;
    EVP_PKEY* pkey;
    ZibKx_UInt32 type;
    ZibKx_StatusCode status;
    (void)unused;

    if (provider == NULL || certificate == NULL || certificate->Data == NULL || publicKey == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    x509 = zibkx_decode_certificate(certificate);
    if (x509 == NULL) {
        return ZibKx_Bad;
    }
    /* X509_get_pubkey returns its own reference to the key, so the certificate can be freed before
       the key is used. */
    pkey = X509_get_pubkey(x509);
    X509_free(x509);
    if (pkey == NULL) {
        ERR_clear_error();
        return ZibKx_Bad;
    }
    /* Only RSA and EC keys are exported, each tagged with its key type. Any other algorithm gives
       BadNotSupported. */
    switch (EVP_PKEY_get_base_id(pkey)) {
    case EVP_PKEY_RSA:
        type = ZibKx_Crypto_KeyType_Rsa_Public; /* PKCS#1 RSAPublicKey */
        break;
    case EVP_PKEY_EC:
        type = ZibKx_Crypto_KeyType_Ec_Certificate; /* the encoded point */
        break;
    default: EVP_PKEY_free(pkey); return ZibKx_BadNotSupported;
    }
    status = zibkx_export_key(pkey, zibkx_i2d_public_key, type, publicKey);
    EVP_PKEY_free(pkey);
    ERR_clear_error();
    return status;
}

ZibKx_StatusCode ZibKx_P_Crypto_GetSignatureFromCert(ZibKx_CryptoProvider* provider,
                                                     const ZibKx_ByteString* certificate, ZibKx_Key* signature)
{
    /* The signature bits belong to x509 and are copied out before it is freed. */
    const ASN1_BIT_STRING* bits = NULL;
    X509* x509;
    int nid;
    int length;
    ZibKx_StatusCode status = ZibKx_Good;

    if (provider == NULL || certificate == NULL || signature == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    x509 = zibkx_decode_certificate(certificate);
    if (x509 == NULL) {
        return ZibKx_Bad;
    }
    X509_get0_signature(&bits, NULL, x509);
    length = bits != NULL ? ASN1_STRING_length(bits) : 0;
    nid = X509_get_signature_nid(x509);
    /* With Data null, only the length is reported, even when the algorithm is unknown. With a
       buffer, Type receives the signature algorithm's NID. */
    if (signature->Key.Data == NULL) {
        signature->Key.Length = length;
    } else if (nid == NID_undef) {
        status = ZibKx_Bad;
    } else if (signature->Key.Length < length) {
        status = ZibKx_BadInvalidArgument;
    } else {
        memcpy(signature->Key.Data, ASN1_STRING_get0_data(bits), (size_t)length);
        signature->Key.Length = length;
        signature->Type = (ZibKx_UInt32)nid;
    }
    X509_free(x509);
    return status;
}

ZibKx_StatusCode ZibKx_P_Crypto_GetCertificateThumbprint(ZibKx_CryptoProvider* provider,
                                                         const ZibKx_ByteString* certificate,
                                                         ZibKx_ByteString* thumbprint)
{
    if (provider == NULL || certificate == NULL || thumbprint == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* A null Data is a size query that answers ZIBKX_SHA1_LENGTH. Otherwise the buffer must hold
       at least that many bytes, and the hash of the whole DER certificate is written into it. */
    if (thumbprint->Data == NULL) {
        thumbprint->Length = (ZibKx_Int32)ZIBKX_SHA1_LENGTH;
        return ZibKx_Good;
    }
    if (certificate->Data == NULL || certificate->Length < 0 || thumbprint->Length < (ZibKx_Int32)ZIBKX_SHA1_LENGTH) {
        return ZibKx_BadInvalidArgument;
    }
    thumbprint->Length = (ZibKx_Int32)ZIBKX_SHA1_LENGTH;
    return ZibKx_P_OpenSSL_Sha1(certificate->Data, (ZibKx_UInt32)certificate->Length, thumbprint->Data);
}

/* ---- factory --------------------------------------------------------------------------------- */

ZibKx_StatusCode ZibKx_P_PKIFactory_CreatePKIProvider(struct _ZibKx_PKIConfig* config,
                                                      struct _ZibKx_PKIProvider* provider)
{
    if (config == NULL || provider == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* PkiConfig is stored before the type is checked, so an unknown type returns BadNotSupported
       with the config already set and the members untouched. */
    provider->PkiConfig = config;
    switch (config->PkiType) {
    case ZibKx_PKI_Type_None:
        provider->ValidateCertificate = NotSupported_Validate;
        provider->LoadPrivateKeyFromFile = NotSupported_LoadPrivateKey;
        provider->OpenCertificateStore = NotSupported_OpenStore;
        provider->SaveCertificate = NotSupported_Save;
        provider->LoadCertificate = NotSupported_Load;
        provider->CloseCertificateStore = NotSupported_CloseStore;
        return ZibKx_Good;
    case ZibKx_PKI_Type_OpenSSL:
        provider->ValidateCertificate = ZibKx_P_OpenSSL_PKI_ValidateCertificate;
        provider->LoadPrivateKeyFromFile = ZibKx_P_OpenSSL_PKI_LoadPrivateKeyFromFile;
        provider->OpenCertificateStore = ZibKx_P_OpenSSL_PKI_OpenCertificateStore;
        provider->SaveCertificate = ZibKx_P_OpenSSL_PKI_SaveCertificate;
        provider->LoadCertificate = ZibKx_P_OpenSSL_PKI_LoadCertificate;
        provider->CloseCertificateStore = ZibKx_P_OpenSSL_PKI_CloseCertificateStore;
        return ZibKx_Good;
    default: return ZibKx_BadNotSupported;
    }
}

ZibKx_StatusCode ZibKx_P_PKIFactory_DeletePKIProvider(struct _ZibKx_PKIProvider* provider)
{
    if (provider == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* Clears every member, including PkiConfig, so the provider refers to nothing after deletion. */
    memset(provider, 0, sizeof(*provider));
    return ZibKx_Good;
}
