/*
 * zibkx_pki.h - the PKI provider: a store of trusted certificates, the
 * validation of a peer's certificate, and certificate and private-key files.
 *
 * Certificates travel as DER bytes in a ZibKx_ByteString. The certificate
 * store is an opaque handle (OpenSSL's X509_STORE) handed out by
 * OpenCertificateStore and passed back to ValidateCertificate and
 * CloseCertificateStore. Once opened, a store is not modified and may be used
 * by several threads for validation at once.
 *
 * The certificate helpers of the crypto provider (zibkx_crypto.h, members
 * 17..21):
 *  - CreateSelfSignedCertificate(provider, serial, validFrom, validTo, name
 *    entries, count, public key, extensions, count, digest bits, private key,
 *    out X509*): public key of type 6 with a private key of type 6 or 5
 *    (RSA, PKCS#1), or both 408 (EC: the public key as SubjectPublicKeyInfo
 *    or as the bare point, the private key as ECPrivateKey), else
 *    BadInvalidArgument. Serial 0 gives a random 16-byte serial.
 *    A validity start in the past means "now"; an end before now ->
 *    BadInvalidArgument, more than 2^32 - 1 seconds ahead -> BadOutOfRange.
 *    Unknown name field -> BadNotSupported. Digest bits 160/224/256/384/512
 *    (SHA-1, SHA-2), any other -> BadNotSupported. Extensions are
 *    {name, value} in the usual configuration-file syntax. Library
 *    failures -> Bad. The caller frees the certificate with X509_free.
 *  - GetPrivateKeyFromFile(provider, path, password, out key): an RSA key
 *    from a PKCS#12 file (type 5, PKCS#1 DER; length query as usual).
 *    Unreadable file -> BadInvalidArgument; not PKCS#12 or wrong password ->
 *    Bad; a key that is not RSA -> BadNotSupported.
 *  - GetPublicKeyFromCert(provider, cert, unused, out key): RSA -> PKCS#1
 *    DER, type 6; EC -> the encoded point, type 408; others BadNotSupported.
 *  - GetSignatureFromCert(provider, cert, out key): the signature bytes, the
 *    key type set to the signature algorithm's OpenSSL NID (65 for
 *    sha1WithRSAEncryption).
 *  - GetCertificateThumbprint(provider, cert, out bytes): SHA-1 over the DER
 *    bytes, 20 bytes.
 * With output data given, the output's Length is the room there (too small
 * -> BadInvalidArgument) and becomes the bytes written.
 */
#ifndef ZIBKX_PKI_H
#define ZIBKX_PKI_H

#include "zibkx_crypto.h"

#ifdef __cplusplus
extern "C" {
#endif

/* PKI types. */
#define ZibKx_PKI_Type_None        1u /* no PKI: every member returns BadNotSupported */
#define ZibKx_PKI_Type_SystemStore 2u /* the system's own store: not available, BadNotSupported */
#define ZibKx_PKI_Type_OpenSSL     3u /* store from a directory of DER certificates */

/* Private-key file formats of LoadPrivateKeyFromFile. */
#define ZibKx_PKI_FileFormat_Der    1u /* not supported */
#define ZibKx_PKI_FileFormat_Pem    2u
#define ZibKx_PKI_FileFormat_Pkcs12 3u

typedef struct _ZibKx_PKIConfig {
    ZibKx_UInt32 PkiType;                      /* ZibKx_PKI_Type_* */
    const ZibKx_CharA* TrustListLocation;      /* directory of trusted *.der files */
    const ZibKx_CharA* RevocationListLocation; /* PEM file of one CRL; may be null or "" */
} ZibKx_PKIConfig;

struct _ZibKx_PKIProvider;

typedef struct _ZibKx_PKIProvider {
    /* The configuration the provider was made from (not copied: it must live
     * as long as the provider). */
    ZibKx_PKIConfig* PkiConfig;

    /* Validates a DER certificate against the store. *validationCode gets
     * the library's verification result (1 = verified). Good; or
     * BadSecurityChecksFailed (bad signature), BadCertificateTimeInvalid
     * (not yet valid, expired, CRL dates), BadCertificateIssuerRevocationUnknown
     * (issuer not found), BadCertificateRevoked, BadCertificateUntrusted,
     * BadCertificateInvalid (anything else, e.g. an unknown self-signed
     * certificate). Undecodable bytes -> Bad; null argument ->
     * BadInvalidArgument. Failures are traced at the error level. */
    ZibKx_StatusCode (*ValidateCertificate)(struct _ZibKx_PKIProvider* provider, const ZibKx_ByteString* certificate,
                                            void* certificateStore, ZibKx_Int32* validationCode);

    /* Reads an RSA private key from a PEM file (format 2; the password is
     * handed to the library through a callback and never prompted for) or a
     * PKCS#12 file (format 3) into newly allocated PKCS#1 DER bytes that the
     * caller clears with ZibKx_ByteString_Clear. BadInvalidArgument: null
     * path or out, format 0, unreadable file. BadNotSupported: other formats.
     * Bad: PEM undecodable or wrong password, not an RSA key.
     * BadEncodingError: PKCS#12 undecodable or wrong password. On failure
     * the out bytes are null (length -1). */
    ZibKx_StatusCode (*LoadPrivateKeyFromFile)(const ZibKx_CharA* path, ZibKx_UInt32 fileFormat,
                                               const ZibKx_CharA* password, ZibKx_ByteString* privateKey);

    /* Builds the store from the trust-list directory: every file whose name
     * ends in ".der" (any case) is loaded as a trusted certificate; the
     * system's default locations are not used. When a revocation-list file
     * is configured, it must hold exactly one CRL and validation checks the
     * leaf certificate against it. Bad: no *.der file, the first one
     * unreadable, a CRL file that does not load. BadInvalidArgument: null
     * provider or configuration, a path longer than 259 characters. */
    ZibKx_StatusCode (*OpenCertificateStore)(struct _ZibKx_PKIProvider* provider, void** certificateStore);

    /* Writes the DER certificate to path. The store is not used. */
    ZibKx_StatusCode (*SaveCertificate)(struct _ZibKx_PKIProvider* provider, const ZibKx_ByteString* certificate,
                                        void* certificateStore, const ZibKx_CharA* path);

    /* Reads a DER certificate file into newly allocated bytes. The store is
     * not used. BadInvalidArgument: unreadable file; Bad: not a certificate. */
    ZibKx_StatusCode (*LoadCertificate)(struct _ZibKx_PKIProvider* provider, const ZibKx_CharA* path,
                                        void* certificateStore, ZibKx_ByteString* certificate);

    /* Frees the store and nulls the handle. */
    ZibKx_StatusCode (*CloseCertificateStore)(struct _ZibKx_PKIProvider* provider, void** certificateStore);
} ZibKx_PKIProvider;

/* Fill or empty a provider through the platform call table. Create:
 * BadInvalidArgument for a null argument, BadNotSupported for a type other
 * than 1 or 3. Delete: nulls every member; null -> BadInvalidArgument. */
ZibKx_StatusCode ZibKx_PKIProvider_Create(ZibKx_PKIConfig* config, ZibKx_PKIProvider* provider);
ZibKx_StatusCode ZibKx_PKIProvider_Delete(ZibKx_PKIProvider* provider);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_PKI_H */
