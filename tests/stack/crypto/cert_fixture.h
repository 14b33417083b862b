// Certificates, keys and files made at test time for the crypto and PKI
// tests: nothing of this kind is committed. Built with OpenSSL directly so the
// fixtures do not depend on the code under test.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

extern "C" {
#include "zibkx_crypto.h"
}

namespace kxtest {

using Bytes = std::vector<unsigned char>;

// A directory below /tmp that is removed with everything in it.
struct TempDir {
    std::string path;
    TempDir()
    {
        char pattern[] = "/tmp/kxcryptoXXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline EVP_PKEY* NewRsaKey(unsigned bits = 2048)
{
    return EVP_RSA_gen(bits);
}

// A certificate for `key`, signed by issuerKey (self-signed when issuer is
// null), valid from now + notBefore to now + notAfter seconds.
inline X509* MakeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long notBefore,
                             long notAfter, long serial, bool isCa)
{
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), notBefore);
    X509_gmtime_adj(X509_getm_notAfter(cert), notAfter);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, (const unsigned char*)commonName, -1, -1, 0);
    X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_nconf(nullptr, &ctx, "basicConstraints", isCa ? "critical,CA:TRUE" : "CA:FALSE");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    if (isCa) {
        ext = X509V3_EXT_nconf(nullptr, &ctx, "keyUsage", "critical,keyCertSign,cRLSign,digitalSignature");
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(cert, issuerKey != nullptr ? issuerKey : key, EVP_sha256());
    return cert;
}

inline Bytes Der(X509* cert)
{
    int size = i2d_X509(cert, nullptr);
    Bytes out(size);
    unsigned char* p = out.data();
    i2d_X509(cert, &p);
    return out;
}

inline void WriteFile(const std::string& path, const Bytes& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

inline Bytes ReadFile(const std::string& path)
{
    Bytes out;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return out;
    }
    int c;
    while ((c = fgetc(f)) != EOF) {
        out.push_back((unsigned char)c);
    }
    fclose(f);
    return out;
}

inline void WritePem(const std::string& path, X509* cert)
{
    FILE* f = fopen(path.c_str(), "w");
    PEM_write_X509(f, cert);
    fclose(f);
}

// A CRL of `ca` listing the given serials, appended to path (so two calls
// give a file with two lists).
inline void AppendCrl(const std::string& path, X509* ca, EVP_PKEY* caKey, const std::vector<long>& revoked)
{
    X509_CRL* crl = X509_CRL_new();
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(ca));
    ASN1_TIME* t = X509_gmtime_adj(nullptr, -60);
    X509_CRL_set1_lastUpdate(crl, t);
    X509_gmtime_adj(t, 86400);
    X509_CRL_set1_nextUpdate(crl, t);
    for (long serial : revoked) {
        X509_REVOKED* r = X509_REVOKED_new();
        ASN1_INTEGER* s = ASN1_INTEGER_new();
        ASN1_INTEGER_set(s, serial);
        X509_REVOKED_set_serialNumber(r, s);
        X509_gmtime_adj(t, -30);
        X509_REVOKED_set_revocationDate(r, t);
        X509_CRL_add0_revoked(crl, r);
        ASN1_INTEGER_free(s);
    }
    ASN1_TIME_free(t);
    X509_CRL_sort(crl);
    X509_CRL_sign(crl, caKey, EVP_sha256());
    FILE* f = fopen(path.c_str(), "a");
    PEM_write_X509_CRL(f, crl);
    fclose(f);
    X509_CRL_free(crl);
}

// PKCS#1 DER of an RSA key in the stack's key form.
inline Bytes PrivateDer(EVP_PKEY* key)
{
    int size = i2d_PrivateKey(key, nullptr);
    Bytes out(size);
    unsigned char* p = out.data();
    i2d_PrivateKey(key, &p);
    return out;
}

inline Bytes PublicDer(EVP_PKEY* key)
{
    int size = i2d_PublicKey(key, nullptr);
    Bytes out(size);
    unsigned char* p = out.data();
    i2d_PublicKey(key, &p);
    return out;
}

// A ZibKx_Key viewing bytes owned by the caller (never ZibKx_Key_Clear it).
inline ZibKx_Key KeyView(ZibKx_UInt32 type, Bytes& bytes)
{
    ZibKx_Key key;
    key.Type = type;
    key.Key.Length = (ZibKx_Int32)bytes.size();
    key.Key.Data = bytes.data();
    key.fpClearHandle = nullptr;
    return key;
}

// Runs a shell command; returns its exit status.
inline int RunTool(const std::string& command)
{
    int rc = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

} // namespace kxtest
