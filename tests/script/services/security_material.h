// Certificates and keys for the security objects' tests, made once per test
// program with OpenSSL: a CA and leaves with chosen serials, names, times and
// alternative names, a revocation list and plain and encrypted PEM keys.
// Nothing of it is committed.
#pragma once

#include "stack/crypto/cert_fixture.h"

#include <ctime>
#include <string>

namespace kxtest {

struct LeafOptions {
    long serial = 2;
    std::string commonName = "leaf";
    std::string organization; // UTF-8, stored as a UTF8String
    std::string altNames;     // "URI:...,DNS:..." or empty
    std::string notBefore;    // ASN.1 text; empty: an hour ago
    std::string notAfter;     // ASN.1 text; empty: in a year
    unsigned bits = 2048;
};

// Sets an ASN.1 time from its text: 13 characters make a UTCTime, 15 a
// GeneralizedTime, each kept in that form.
inline void SetTime(ASN1_TIME* target, const std::string& text)
{
    ASN1_STRING* time = ASN1_STRING_type_new(text.size() == 13 ? V_ASN1_UTCTIME : V_ASN1_GENERALIZEDTIME);
    ASN1_STRING_set(time, text.data(), (int)text.size());
    ASN1_STRING_copy(target, time);
    ASN1_STRING_free(time);
}

// The UTCTime text of today plus `days` at hh:mm:ss.
inline std::string UtcDay(int days, const char* hhmmss)
{
    std::time_t t = std::time(nullptr) + (std::time_t)days * 86400;
    std::tm tm;
    gmtime_r(&t, &tm);
    char text[32];
    std::snprintf(text, sizeof(text), "%02d%02d%02d%sZ", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday, hhmmss);
    return text;
}

inline X509* MakeLeaf(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, const LeafOptions& o)
{
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), o.serial);
    if (o.notBefore.empty())
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    else
        SetTime(X509_getm_notBefore(cert), o.notBefore);
    if (o.notAfter.empty())
        X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 86400);
    else
        SetTime(X509_getm_notAfter(cert), o.notAfter);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    if (!o.organization.empty())
        X509_NAME_add_entry_by_txt(name, "O", V_ASN1_UTF8STRING, (const unsigned char*)o.organization.c_str(), -1, -1,
                                   0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, (const unsigned char*)o.commonName.c_str(), -1, -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(issuer));
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_nconf(nullptr, &ctx, "basicConstraints", "CA:FALSE");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    if (!o.altNames.empty()) {
        ext = X509V3_EXT_nconf(nullptr, &ctx, "subjectAltName", o.altNames.c_str());
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(cert, issuerKey, EVP_sha256());
    return cert;
}

inline void WritePemKey(const std::string& path, EVP_PKEY* key, const char* passPhrase, bool traditional = false)
{
    if (passPhrase && traditional) {
        BIO* out = BIO_new_file(path.c_str(), "w");
        PEM_write_bio_PrivateKey_traditional(out, key, EVP_aes_128_cbc(), (unsigned char*)passPhrase,
                                             (int)strlen(passPhrase), nullptr, nullptr);
        BIO_free(out);
        return;
    }
    FILE* f = fopen(path.c_str(), "w");
    if (passPhrase)
        PEM_write_PrivateKey(f, key, EVP_aes_128_cbc(), (unsigned char*)passPhrase, (int)strlen(passPhrase), nullptr,
                             nullptr);
    else
        PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(f);
}

// The files, below one temporary directory:
//   trust/ca.der            the CA, the trust list's only certificate
//   empty/                  a trust list without "*.der"
//   crl.pem                 the CA's revocation list naming serial 66
//   leaf.der                serial 1, O with accents, two URIs, two DNS
//                           names and two addresses, notBefore 10:00:00Z
//                           yesterday (UTCTime), notAfter 2050 (Generalized)
//   leaf00ff.der            serial 0x00FF, notAfter 2049 (UTCTime)
//   expired.der, stranger.der (unknown issuer), revoked.der (serial 66)
//   big.der                 a 4096-bit leaf
//   leaf.key.pem, leaf.enc.pem and leaf.enc-traditional.pem (pass phrase
//                           "kx-secret", PKCS#8 and the older PEM header form)
//   kUnusualName            a copy of leaf.der under a name outside Latin-1
struct SecurityMaterial {
    TempDir dir;
    EVP_PKEY* caKey = nullptr;
    EVP_PKEY* leafKey = nullptr;
    EVP_PKEY* bigKey = nullptr;
    std::string leafNotBefore;
    static constexpr const char* kPassPhrase = "kx-secret";
    static constexpr const char* kOrganization = "Soci\xc3\xa9t\xc3\xa9 \xc3\x9c"
                                                 "ber";
    // A copy of leaf.der under a name outside Latin-1 (UTF-8).
    static constexpr const char* kUnusualName = "zertifikat-\xc3\xbc\xe2\x82\xac\xe4\xb8\xad.der";

    SecurityMaterial()
    {
        std::filesystem::create_directories(dir / "trust");
        std::filesystem::create_directories(dir / "empty");
        caKey = NewRsaKey(2048);
        leafKey = NewRsaKey(2048);
        bigKey = NewRsaKey(4096);
        X509* ca = MakeCertificate(caKey, "kx test ca", nullptr, nullptr, -86400 * 2, 365L * 86400 * 5, 100, true);
        WriteFile(dir / "trust/ca.der", Der(ca));
        AppendCrl(dir / "crl.pem", ca, caKey, {66});

        LeafOptions leaf;
        leaf.serial = 1;
        leaf.organization = kOrganization;
        leaf.altNames = "URI:urn:kx:first,URI:urn:kx:second,DNS:one.example,DNS:two.example,IP:127.0.0.1,IP:::1";
        leafNotBefore = UtcDay(-1, "100000");
        leaf.notBefore = leafNotBefore;
        leaf.notAfter = "20500601120000Z";
        X509* leafCert = MakeLeaf(leafKey, ca, caKey, leaf);
        WriteFile(dir / kUnusualName, Der(leafCert));
        Write("leaf.der", leafCert);

        LeafOptions ff;
        ff.serial = 0xFF;
        ff.notAfter = "491231235959Z";
        Write("leaf00ff.der", MakeLeaf(leafKey, ca, caKey, ff));

        LeafOptions expired;
        expired.notBefore = UtcDay(-10, "000000");
        expired.notAfter = UtcDay(-5, "000000");
        Write("expired.der", MakeLeaf(leafKey, ca, caKey, expired));

        LeafOptions revoked;
        revoked.serial = 66;
        Write("revoked.der", MakeLeaf(leafKey, ca, caKey, revoked));

        EVP_PKEY* otherKey = NewRsaKey(2048);
        X509* other = MakeCertificate(otherKey, "other ca", nullptr, nullptr, -3600, 86400, 7, true);
        Write("stranger.der", MakeLeaf(leafKey, other, otherKey, LeafOptions()));
        X509_free(other);
        EVP_PKEY_free(otherKey);

        Write("big.der", MakeLeaf(bigKey, ca, caKey, LeafOptions()));
        X509_free(ca);

        WritePemKey(dir / "leaf.key.pem", leafKey, nullptr);
        WritePemKey(dir / "leaf.enc.pem", leafKey, kPassPhrase);
        WritePemKey(dir / "leaf.enc-traditional.pem", leafKey, kPassPhrase, true);
    }
    ~SecurityMaterial()
    {
        EVP_PKEY_free(caKey);
        EVP_PKEY_free(leafKey);
        EVP_PKEY_free(bigKey);
    }
    std::string operator/(const std::string& name) const { return dir / name; }

    static SecurityMaterial& get()
    {
        static SecurityMaterial material;
        return material;
    }

private:
    void Write(const std::string& name, X509* cert)
    {
        WriteFile(dir / name, Der(cert));
        X509_free(cert);
    }
};

} // namespace kxtest
