// PKI provider: the trusted-certificate store, validation outcomes,
// certificate and key files, and the certificate helpers of the crypto
// provider.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <openssl/pkcs12.h>
#include <openssl/sha.h>

#include "stack/crypto/cert_fixture.h"
#include "stack/support/platform_fixture.h"
#include "stack/support/trace_capture.h"

extern "C" {
#include "zibkx_pki.h"
#include "zibkx_trace.h"
}

namespace {

// Calls kxtest::UsePlatform during static initialization, before any test; the flag is never read.
static const bool kUsesPlatform = kxtest::UsePlatform();

using kxtest::Bytes;
using kxtest::TempDir;

// Seconds per day. The validity offsets below are multiples of it: expired runs from ten days ago
// to one day ago, and notYetValid starts a day ahead.
constexpr long kDay = 86400;

// A CA in the trust list and certificates it signed, made once per program.
struct Pki {
    // Members are initialized in declaration order, so each key and CA exists before the
    // certificates it signs; all leaves share leafKey.
    EVP_PKEY* caKey = kxtest::NewRsaKey();
    EVP_PKEY* leafKey = kxtest::NewRsaKey();
    // A null issuer and issuer key make the certificate self-signed; the final true marks it as a
    // CA.
    X509* ca = kxtest::MakeCertificate(caKey, "Probolex Test CA", nullptr, nullptr, -kDay, 30 * kDay, 1, true);
    X509* good = kxtest::MakeCertificate(leafKey, "good", ca, caKey, -kDay, 30 * kDay, 100, false);
    X509* expired = kxtest::MakeCertificate(leafKey, "expired", ca, caKey, -10 * kDay, -kDay, 101, false);
    X509* notYetValid = kxtest::MakeCertificate(leafKey, "future", ca, caKey, kDay, 30 * kDay, 102, false);
    // Serial 103 is the one the CRL tests put on the revocation list.
    X509* revoked = kxtest::MakeCertificate(leafKey, "revoked", ca, caKey, -kDay, 30 * kDay, 103, false);
    // Self-signed and left out of the trust directory unless a test writes it there.
    X509* stranger = kxtest::MakeCertificate(leafKey, "stranger", nullptr, nullptr, -kDay, 30 * kDay, 7, false);
    EVP_PKEY* otherCaKey = kxtest::NewRsaKey();
    // otherCa is never written into a trust list, so certificates it signs have an issuer the
    // store cannot find.
    X509* otherCa = kxtest::MakeCertificate(otherCaKey, "Other CA", nullptr, nullptr, -kDay, 30 * kDay, 2, true);
    X509* foreign = kxtest::MakeCertificate(leafKey, "foreign", otherCa, otherCaKey, -kDay, 30 * kDay, 104, false);
    ~Pki()
    {
        for (X509* c : {ca, good, expired, notYetValid, revoked, stranger, otherCa, foreign}) X509_free(c);
        for (EVP_PKEY* k : {caKey, leafKey, otherCaKey}) EVP_PKEY_free(k);
    }
};

struct Store {
    ZibKx_PKIConfig config{};
    ZibKx_PKIProvider provider{};
    void* store = nullptr;
    ZibKx_StatusCode status;
    // config points into trust and crlPath, which this Store owns, so those pointers stay valid
    // for as long as the Store lives.
    Store(const std::string& trustList, const std::string& crl = "") : trust(trustList), crlPath(crl)
    {
        config.PkiType = ZibKx_PKI_Type_OpenSSL;
        config.TrustListLocation = trust.c_str();
        // An empty CRL string becomes null, which RevocationListLocation relies on.
        config.RevocationListLocation = crlPath.empty() ? nullptr : crlPath.c_str();
        EXPECT_EQ(ZibKx_PKIProvider_Create(&config, &provider), ZibKx_Good);
        // The status is kept instead of asserted so tests can check failed opens; store stays null
        // when opening fails.
        status = provider.OpenCertificateStore(&provider, &store);
    }
    ~Store()
    {
        // Close runs only for a store that was opened, while the provider is deleted in every
        // case.
        if (store != nullptr) {
            provider.CloseCertificateStore(&provider, &store);
        }
        ZibKx_PKIProvider_Delete(&provider);
    }
    // Encodes the certificate as DER. When the caller does not pass code, a local sentinel takes
    // its place so the provider always gets a valid pointer.
    ZibKx_StatusCode Validate(X509* cert, ZibKx_Int32* code = nullptr)
    {
        Bytes der = kxtest::Der(cert);
        ZibKx_ByteString bytes{(ZibKx_Int32)der.size(), der.data()};
        ZibKx_Int32 local = -99;
        return provider.ValidateCertificate(&provider, &bytes, store, code != nullptr ? code : &local);
    }
    std::string trust, crlPath;
};

// Each test gets a fresh TempDir that holds only ca.der, so the trust list is that single CA
// unless a test adds files.
class PkiStore : public ::testing::Test {
protected:
    // PkiFiles and CertificateHelpers inherit these static hooks, so each of the three suites
    // builds and frees its own Pki in turn.
    static void SetUpTestSuite() { pki = new Pki; }
    static void TearDownTestSuite() { delete pki; }
    void SetUp() override { kxtest::WriteFile(dir / "ca.der", kxtest::Der(pki->ca)); }
    static Pki* pki;
    TempDir dir;
};
Pki* PkiStore::pki;

TEST_F(PkiStore, ValidationOutcomes)
{
    Store s(dir.path);
    ASSERT_EQ(s.status, ZibKx_Good);
    struct Case {
        X509* cert;
        ZibKx_StatusCode expected;
        const char* what;
    } cases[] = {
        {pki->good, ZibKx_Good, "signed by a trusted CA"},
        {pki->ca, ZibKx_Good, "the trusted CA itself"},
        {pki->expired, ZibKx_BadCertificateTimeInvalid, "expired"},
        {pki->notYetValid, ZibKx_BadCertificateTimeInvalid, "not yet valid"},
        {pki->stranger, ZibKx_BadCertificateInvalid, "self-signed, not in the trust list"},
        {pki->foreign, ZibKx_BadCertificateIssuerRevocationUnknown, "issuer unknown"},
        // The system's trusted CAs are not consulted: without a CRL location
        // the revoked certificate is simply trusted.
        {pki->revoked, ZibKx_Good, "revoked, but no CRL configured"},
    };
    // SCOPED_TRACE adds the case description to any failure inside the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZibKx_Int32 code = -99;
        EXPECT_EQ(s.Validate(c.cert, &code), c.expected);
        // The -99 sentinel shows that the provider writes code on every outcome: 1 with
        // ZibKx_Good, 0 otherwise.
        EXPECT_EQ(code, c.expected == ZibKx_Good ? 1 : 0);
    }
}

TEST_F(PkiStore, RevokedCertificateFailsWhenACrlIsConfigured)
{
    // Writes a CRL signed by the trusted CA that lists serial 103, the revoked certificate.
    kxtest::AppendCrl(dir / "ca.crl", pki->ca, pki->caKey, {103});
    Store s(dir.path, dir / "ca.crl");
    ASSERT_EQ(s.status, ZibKx_Good);
    EXPECT_EQ(s.Validate(pki->revoked), ZibKx_BadCertificateRevoked);
    EXPECT_EQ(s.Validate(pki->good), ZibKx_Good);
    EXPECT_EQ(s.Validate(pki->ca), ZibKx_Good); // the CRL's own issuer

    // A self-signed certificate trusted directly needs no revocation list of
    // its own: the CA's list does not make it unverifiable.
    kxtest::WriteFile(dir / "stranger.der", kxtest::Der(pki->stranger));
    Store withStranger(dir.path, dir / "ca.crl");
    ASSERT_EQ(withStranger.status, ZibKx_Good);
    EXPECT_EQ(withStranger.Validate(pki->stranger), ZibKx_Good);
    EXPECT_EQ(withStranger.Validate(pki->revoked), ZibKx_BadCertificateRevoked);
    Store withoutCrl(dir.path);
    EXPECT_EQ(withoutCrl.Validate(pki->stranger), ZibKx_Good);
}

TEST_F(PkiStore, SignatureFailureIsASecurityCheckFailure)
{
    Store s(dir.path);
    Bytes der = kxtest::Der(pki->good);
    // A certificate's DER ends with its signature BIT STRING, so flipping a bit five bytes from
    // the end changes the signature but the structure still parses.
    der[der.size() - 5] ^= 0x01; // inside the signature bits
    ZibKx_ByteString bytes{(ZibKx_Int32)der.size(), der.data()};
    ZibKx_Int32 code = -1;
    EXPECT_EQ(s.provider.ValidateCertificate(&s.provider, &bytes, s.store, &code), ZibKx_BadSecurityChecksFailed);
    // Bytes that do not parse as a certificate give plain ZibKx_Bad, unlike the signature failure
    // above.
    Bytes junk = {0x30, 0x03, 0x02, 0x01};
    ZibKx_ByteString j{(ZibKx_Int32)junk.size(), junk.data()};
    EXPECT_EQ(s.provider.ValidateCertificate(&s.provider, &j, s.store, &code), ZibKx_Bad);
    EXPECT_EQ(s.provider.ValidateCertificate(&s.provider, nullptr, s.store, &code), ZibKx_BadInvalidArgument);
}

TEST_F(PkiStore, TrustListDirectoryRules)
{
    // With or without a trailing separator, and any case of ".der".
    std::filesystem::rename(dir / "ca.der", dir / "CA.DER");
    {
        Store s(dir.path + "/");
        ASSERT_EQ(s.status, ZibKx_Good);
        EXPECT_EQ(s.Validate(pki->good), ZibKx_Good);
    }
    {
        Store s(dir.path);
        ASSERT_EQ(s.status, ZibKx_Good);
        EXPECT_EQ(s.Validate(pki->good), ZibKx_Good);
    }
    // No *.der file at all.
    TempDir empty;
    // A file not ending in .der is ignored even if it holds DER, so this directory has no trust
    // list and opening fails with the store left null.
    kxtest::WriteFile(empty / "ca.pem", kxtest::Der(pki->ca));
    Store none(empty.path);
    EXPECT_EQ(none.status, ZibKx_Bad);
    EXPECT_EQ(none.store, nullptr);
    Store missing(dir / "does-not-exist");
    EXPECT_EQ(missing.status, ZibKx_Bad);
}

TEST_F(PkiStore, RevocationListLocation)
{
    {
        Store emptyLocation(dir.path, ""); // null and empty are both skipped
        EXPECT_EQ(emptyLocation.status, ZibKx_Good);
    }
    // Two CRLs from the same issuer are appended into one file, and the provider is expected to
    // fail to load it.
    kxtest::AppendCrl(dir / "two.crl", pki->ca, pki->caKey, {103});
    kxtest::AppendCrl(dir / "two.crl", pki->ca, pki->caKey, {104});
    {
        // The failure is traced at the error level and written nowhere else.
        kxtest::TraceCapture capture(ZIBKX_TRACE_LEVEL_ERROR);
        Store two(dir.path, dir / "two.crl");
        EXPECT_EQ(two.status, ZibKx_Bad);
        capture.Stop();
        EXPECT_EQ(capture.traced, "error at X509_load_crl_file!\n");
        EXPECT_EQ(capture.out + capture.err, "");
    }
    {
        // With a trace level of 0 nothing is traced, yet the failure still shows in the status.
        kxtest::TraceCapture off(0);
        Store two(dir.path, dir / "two.crl");
        EXPECT_EQ(two.status, ZibKx_Bad);
        off.Stop();
        EXPECT_EQ(off.traced + off.out + off.err, "");
    }
    Store missing(dir.path, dir / "missing.crl");
    EXPECT_EQ(missing.status, ZibKx_Bad);
}

TEST_F(PkiStore, VerifyErrorIsTracedWithTheSubject)
{
    // The capture starts before the Store and stops after the Store's destructor, so trace output
    // from opening, validating and closing is all included.
    kxtest::TraceCapture capture(ZIBKX_TRACE_LEVEL_ERROR);
    {
        Store s(dir.path);
        EXPECT_EQ(s.Validate(pki->stranger), ZibKx_BadCertificateInvalid);
    }
    capture.Stop();
    const std::string& traced = capture.traced;
    EXPECT_NE(traced.find("verify error"), std::string::npos) << traced;
    // The trace is expected to carry the verify error number and the subject of the rejected
    // certificate.
    EXPECT_NE(traced.find("num=18"), std::string::npos) << traced;
    EXPECT_NE(traced.find("CN=stranger"), std::string::npos) << traced;
}

// ---- provider kinds -------------------------------------------------------------------

TEST(PkiProviderKinds, NoPkiRefusesEverythingAndUnknownKindsAreRefused)
{
    ZibKx_PKIConfig config{};
    ZibKx_PKIProvider provider{};
    // Only the OpenSSL and None kinds are accepted; SystemStore and 0 give ZibKx_BadNotSupported,
    // and a null config gives ZibKx_BadInvalidArgument.
    config.PkiType = ZibKx_PKI_Type_SystemStore;
    EXPECT_EQ(ZibKx_PKIProvider_Create(&config, &provider), ZibKx_BadNotSupported);
    config.PkiType = 0;
    EXPECT_EQ(ZibKx_PKIProvider_Create(&config, &provider), ZibKx_BadNotSupported);
    EXPECT_EQ(ZibKx_PKIProvider_Create(nullptr, &provider), ZibKx_BadInvalidArgument);

    config.PkiType = ZibKx_PKI_Type_None;
    ASSERT_EQ(ZibKx_PKIProvider_Create(&config, &provider), ZibKx_Good);
    // The provider keeps the caller's config pointer itself, so the config must outlive the
    // provider.
    EXPECT_EQ(provider.PkiConfig, &config);
    void* store = nullptr;
    // Length -1 with null data is the empty byte string these calls take.
    ZibKx_ByteString bytes{-1, nullptr};
    ZibKx_Int32 code = 0;
    EXPECT_EQ(provider.OpenCertificateStore(&provider, &store), ZibKx_BadNotSupported);
    EXPECT_EQ(provider.ValidateCertificate(&provider, &bytes, store, &code), ZibKx_BadNotSupported);
    EXPECT_EQ(provider.LoadPrivateKeyFromFile("x", 2, "p", &bytes), ZibKx_BadNotSupported);
    EXPECT_EQ(provider.SaveCertificate(&provider, &bytes, store, "x"), ZibKx_BadNotSupported);
    EXPECT_EQ(provider.LoadCertificate(&provider, "x", store, &bytes), ZibKx_BadNotSupported);
    EXPECT_EQ(provider.CloseCertificateStore(&provider, &store), ZibKx_BadNotSupported);
    // Delete clears the function pointers, so a deleted provider cannot be called by mistake
    // through ValidateCertificate.
    EXPECT_EQ(ZibKx_PKIProvider_Delete(&provider), ZibKx_Good);
    EXPECT_EQ(provider.ValidateCertificate, nullptr);
    EXPECT_EQ(ZibKx_PKIProvider_Delete(nullptr), ZibKx_BadInvalidArgument);
}

// ---- files ------------------------------------------------------------------------------

class PkiFiles : public PkiStore {};

TEST_F(PkiFiles, CertificateSaveAndLoadRoundTrip)
{
    Store s(dir.path);
    ASSERT_EQ(s.status, ZibKx_Good);
    Bytes der = kxtest::Der(pki->good);
    ZibKx_ByteString bytes{(ZibKx_Int32)der.size(), der.data()};
    // SaveCertificate writes the DER bytes unchanged, as the file comparison checks.
    ASSERT_EQ(s.provider.SaveCertificate(&s.provider, &bytes, s.store, (dir / "saved.cer").c_str()), ZibKx_Good);
    EXPECT_EQ(kxtest::ReadFile(dir / "saved.cer"), der);

    // LoadCertificate allocates Data for the caller, who releases it with ZibKx_ByteString_Clear.
    ZibKx_ByteString loaded{-1, nullptr};
    ASSERT_EQ(s.provider.LoadCertificate(&s.provider, (dir / "saved.cer").c_str(), s.store, &loaded), ZibKx_Good);
    EXPECT_EQ(Bytes(loaded.Data, loaded.Data + loaded.Length), der);
    ZibKx_ByteString_Clear(&loaded);

    kxtest::WriteFile(dir / "junk.cer", Bytes{1, 2, 3});
    EXPECT_EQ(s.provider.LoadCertificate(&s.provider, (dir / "junk.cer").c_str(), s.store, &loaded), ZibKx_Bad);
    EXPECT_EQ(loaded.Length, -1);
    // An unreadable file leaves no stale bytes behind either.
    loaded = ZibKx_ByteString{7, der.data()};
    EXPECT_EQ(s.provider.LoadCertificate(&s.provider, (dir / "none.cer").c_str(), s.store, &loaded),
              ZibKx_BadInvalidArgument);
    EXPECT_EQ(loaded.Data, nullptr);
    EXPECT_EQ(loaded.Length, -1);
    // A path whose directory does not exist is refused as an invalid argument.
    EXPECT_EQ(s.provider.SaveCertificate(&s.provider, &bytes, s.store, (dir / "no/such/dir.cer").c_str()),
              ZibKx_BadInvalidArgument);
}

TEST_F(PkiFiles, PrivateKeyFromPemAndPkcs12)
{
    Store s(dir.path);
    const Bytes expected = kxtest::PrivateDer(pki->leafKey);

    // PEM encrypted with a pass phrase.
    FILE* f = fopen((dir / "key.pem").c_str(), "w");
    // With a null callback, the last argument serves as the pass phrase for the AES-256-CBC
    // encryption of the PEM.
    PEM_write_PrivateKey(f, pki->leafKey, EVP_aes_256_cbc(), nullptr, 0, nullptr, (void*)"pem-secret");
    fclose(f);
    // PKCS#12 with modern algorithms.
    PKCS12* p12 = PKCS12_create("p12-secret", "leaf", pki->leafKey, pki->good, nullptr, 0, 0, 0, 0, 0);
    f = fopen((dir / "key.p12").c_str(), "wb");
    i2d_PKCS12_fp(f, p12);
    fclose(f);
    PKCS12_free(p12);

    // A wrong pass phrase gives ZibKx_Bad for PEM but ZibKx_BadEncodingError for PKCS#12; DER
    // format is unsupported, and format 0 is an invalid argument.
    struct Case {
        std::string file;
        ZibKx_UInt32 format;
        const char* password;
        ZibKx_StatusCode expected;
    } cases[] = {
        {"key.pem", ZibKx_PKI_FileFormat_Pem, "pem-secret", ZibKx_Good},
        {"key.pem", ZibKx_PKI_FileFormat_Pem, "wrong", ZibKx_Bad},
        {"key.pem", ZibKx_PKI_FileFormat_Pem, nullptr, ZibKx_Bad}, // no console prompt
        {"key.p12", ZibKx_PKI_FileFormat_Pkcs12, "p12-secret", ZibKx_Good},
        {"key.p12", ZibKx_PKI_FileFormat_Pkcs12, "wrong", ZibKx_BadEncodingError},
        {"key.pem", ZibKx_PKI_FileFormat_Der, "pem-secret", ZibKx_BadNotSupported},
        {"key.pem", 0, "pem-secret", ZibKx_BadInvalidArgument},
        {"missing.pem", ZibKx_PKI_FileFormat_Pem, "pem-secret", ZibKx_BadInvalidArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + std::to_string(c.format) + " " + (c.password ? c.password : "(null)"));
        // Pre-set to length 5 with null data so that a failure has to reset it to null and -1; for
        // format 0 the output is not checked.
        ZibKx_ByteString key{5, nullptr};
        ASSERT_EQ(s.provider.LoadPrivateKeyFromFile((dir / c.file).c_str(), c.format, c.password, &key), c.expected);
        if (c.expected == ZibKx_Good) {
            EXPECT_EQ(Bytes(key.Data, key.Data + key.Length), expected);
            ZibKx_ByteString_Clear(&key);
        } else if (c.format != 0) {
            EXPECT_EQ(key.Data, nullptr);
            EXPECT_EQ(key.Length, -1);
        }
    }

    // The crypto provider's member reads PKCS#12 only, with a length query.
    ZibKx_CryptoProvider cp;
    ASSERT_EQ(ZibKx_CryptoProvider_Create(ZibKx_SecurityPolicy_Basic256, &cp), ZibKx_Good);
    ZibKx_Key key;
    ZibKx_Key_Initialize(&key);
    // With Data null the first call only reports the length; the second call fills the buffer the
    // test supplies.
    ASSERT_EQ(cp.GetPrivateKeyFromFile(&cp, (dir / "key.p12").c_str(), "p12-secret", &key), ZibKx_Good);
    ASSERT_EQ(key.Key.Length, (ZibKx_Int32)expected.size());
    Bytes out(key.Key.Length);
    key.Key.Data = out.data();
    ASSERT_EQ(cp.GetPrivateKeyFromFile(&cp, (dir / "key.p12").c_str(), "p12-secret", &key), ZibKx_Good);
    EXPECT_EQ(key.Type, ZibKx_Crypto_KeyType_Rsa_Private);
    EXPECT_EQ(out, expected);
    // Resetting Data makes the failing calls length queries with no buffer to write into.
    key.Key.Data = nullptr;
    EXPECT_EQ(cp.GetPrivateKeyFromFile(&cp, (dir / "key.p12").c_str(), "wrong", &key), ZibKx_Bad);
    EXPECT_EQ(cp.GetPrivateKeyFromFile(&cp, (dir / "none.p12").c_str(), "x", &key), ZibKx_BadInvalidArgument);
    ZibKx_CryptoProvider_Delete(&cp);
}

// ---- certificate helpers of the crypto provider ---------------------------------------------

class CertificateHelpers : public PkiStore {
protected:
    void SetUp() override
    {
        // The base SetUp runs first, so ca.der is in place before the key encodings are made.
        PkiStore::SetUp();
        ASSERT_EQ(ZibKx_CryptoProvider_Create(ZibKx_SecurityPolicy_Basic256, &cp), ZibKx_Good);
        publicDer = kxtest::PublicDer(pki->leafKey);
        privateDer = kxtest::PrivateDer(pki->leafKey);
    }
    void TearDown() override { ZibKx_CryptoProvider_Delete(&cp); }

    ZibKx_DateTime FromNow(int64_t seconds)
    {
        ZibKx_DateTime now = ZibKx_ProxyStub_g_PlatformLayerCalltable->UtcNow();
        // Negative seconds wrap when cast to unsigned, but the modular sum still subtracts; -3600
        // removes 36,000,000,000 ticks.
        uint64_t ticks = ((uint64_t)now.High << 32 | now.Low) + (uint64_t)(seconds * 10000000);
        return ZibKx_DateTime{(ZibKx_UInt32)ticks, (ZibKx_UInt32)(ticks >> 32)};
    }
    // Defaults: serial 0, 256 bits, an end 365 days ahead and the name field CN; the start is
    // always one hour in the past.
    ZibKx_StatusCode Create(X509** out, ZibKx_UInt32 serial = 0, ZibKx_UInt32 bits = 256, int64_t end = 365 * kDay,
                            const char* field = "CN")
    {
        ZibKx_Crypto_NameEntry names[] = {{field, "Probolex Self-Signed"}, {"O", "Kestrix Test"}};
        ZibKx_Crypto_Extension exts[] = {{"basicConstraints", "critical,CA:TRUE"},
                                         {"subjectKeyIdentifier", "hash"},
                                         {"keyUsage", "critical,keyCertSign,digitalSignature"}};
        return cp.CreateSelfSignedCertificate(&cp, serial, FromNow(-3600), FromNow(end), names, 2,
                                              kxtest::KeyView(ZibKx_Crypto_KeyType_Rsa_Public, publicDer), exts, 3,
                                              bits, kxtest::KeyView(ZibKx_Crypto_KeyType_Rsa_Private, privateDer), out);
    }

    ZibKx_CryptoProvider cp;
    Bytes publicDer, privateDer;
};

TEST_F(CertificateHelpers, SelfSignedCertificateIsWellFormed)
{
    X509* cert = nullptr;
    ASSERT_EQ(Create(&cert, 0, 256), ZibKx_Good);
    ASSERT_NE(cert, nullptr);
    // The version field counts from zero, so 2 means an X.509 v3 certificate, which extensions
    // require.
    EXPECT_EQ(X509_get_version(cert), 2);
    EXPECT_EQ(ASN1_STRING_length(X509_get0_serialNumber(cert)), 16); // serial 0 asks for a GUID
    EXPECT_EQ(X509_get_signature_nid(cert), NID_sha256WithRSAEncryption);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)), 0);
    char subject[256];
    X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof(subject));
    EXPECT_STREQ(subject, "/CN=Probolex Self-Signed/O=Kestrix Test");
    EXPECT_EQ(X509_check_ca(cert), 1);
    // A start in the past means now; the end is 365 days ahead.
    int days = 0, seconds = 0;
    // The start in the past is replaced by the creation time while the end stays 365 days from
    // FromNow, so only a few seconds of clock difference remain.
    ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert), X509_get0_notAfter(cert));
    EXPECT_EQ(days, 365);
    EXPECT_LE(std::abs(seconds), 2);
    EVP_PKEY* key = X509_get0_pubkey(cert);
    EXPECT_EQ(X509_verify(cert, key), 1);
    X509_free(cert);

    // 160 selects SHA-1 in place of the default SHA-256, and a nonzero serial is used exactly as
    // given.
    ASSERT_EQ(Create(&cert, 4711, 160), ZibKx_Good);
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(cert)), 4711);
    EXPECT_EQ(X509_get_signature_nid(cert), NID_sha1WithRSAEncryption);
    X509_free(cert);
}

TEST_F(CertificateHelpers, SelfSignedEcCertificateFromEitherPublicKeyForm)
{
    Bytes spki(1024), priv(1024);
    ZibKx_Key pub = kxtest::KeyView(0, spki), key = kxtest::KeyView(0, priv);
    ASSERT_EQ(cp.GenerateAsymmetricKeypair(&cp, ZibKx_Crypto_KeyType_Ec, 1024, &pub, &key), ZibKx_Good);
    spki.resize(pub.Key.Length);
    priv.resize(key.Key.Length);
    const unsigned char* p = spki.data();
    EVP_PKEY* parsed = d2i_PUBKEY(nullptr, &p, (long)spki.size());
    ASSERT_NE(parsed, nullptr);
    Bytes point = kxtest::PublicDer(parsed); // the bare point, as GetPublicKeyFromCert gives it

    ZibKx_Crypto_NameEntry names[] = {{"CN", "ec"}};
    ZibKx_Crypto_Extension exts[] = {{"basicConstraints", "CA:FALSE"}};
    // The provider accepts either the SubjectPublicKeyInfo or the bare point, and in both cases
    // GetPublicKeyFromCert returns the bare point.
    for (Bytes* form : {&spki, &point}) {
        X509* cert = nullptr;
        ASSERT_EQ(cp.CreateSelfSignedCertificate(&cp, 9, FromNow(0), FromNow(kDay), names, 1,
                                                 kxtest::KeyView(ZibKx_Crypto_KeyType_Ec_Certificate, *form), exts, 1,
                                                 256, kxtest::KeyView(ZibKx_Crypto_KeyType_Ec_Certificate, priv),
                                                 &cert),
                  ZibKx_Good);
        EXPECT_EQ(X509_verify(cert, parsed), 1);
        Bytes der = kxtest::Der(cert);
        ZibKx_ByteString bytes{(ZibKx_Int32)der.size(), der.data()};
        Bytes fromCert(256);
        ZibKx_Key out = kxtest::KeyView(0, fromCert);
        ASSERT_EQ(cp.GetPublicKeyFromCert(&cp, &bytes, nullptr, &out), ZibKx_Good);
        EXPECT_EQ(out.Type, ZibKx_Crypto_KeyType_Ec_Certificate);
        EXPECT_EQ(Bytes(fromCert.begin(), fromCert.begin() + out.Key.Length), point);
        X509_free(cert);
    }
    EVP_PKEY_free(parsed);
}

TEST_F(CertificateHelpers, SelfSignedCertificateRefusals)
{
    struct Case {
        ZibKx_UInt32 bits;
        int64_t end;
        const char* field;
        ZibKx_StatusCode expected;
    } cases[] = {
        {1, 365 * kDay, "CN", ZibKx_BadNotSupported},
        {256, -60, "CN", ZibKx_BadInvalidArgument},
        {256, 365 * kDay, "NoSuchField", ZibKx_BadNotSupported},
    };
    for (const Case& c : cases) {
        // Starting from a non-null value shows that every refusal sets the output to null.
        X509* cert = (X509*)0x1;
        EXPECT_EQ(Create(&cert, 0, c.bits, c.end, c.field), c.expected);
        EXPECT_EQ(cert, nullptr);
    }
    X509* cert = nullptr;
    ZibKx_Crypto_NameEntry names[] = {{"CN", "x"}};
    ZibKx_Crypto_Extension exts[] = {{"basicConstraints", "CA:FALSE"}};
    // Key types must pair up: an RSA public key (6) with a private key of
    // the library's RSA type (6) or of its own key type (5).
    struct Pair {
        ZibKx_UInt32 publicType, privateType;
        ZibKx_StatusCode expected;
    } pairs[] = {
        {ZibKx_Crypto_KeyType_Rsa_Public, ZibKx_Crypto_KeyType_Rsa_Private, ZibKx_Good},
        {ZibKx_Crypto_KeyType_Rsa_Public, ZibKx_Crypto_KeyType_Rsa_Public, ZibKx_Good},
        {ZibKx_Crypto_KeyType_Rsa_Private, ZibKx_Crypto_KeyType_Rsa_Private, ZibKx_BadInvalidArgument},
        {ZibKx_Crypto_KeyType_Rsa_Public, ZibKx_Crypto_KeyType_Ec_Certificate, ZibKx_BadInvalidArgument},
    };
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.privateType);
        EXPECT_EQ(cp.CreateSelfSignedCertificate(&cp, 1, FromNow(0), FromNow(kDay), names, 1,
                                                 kxtest::KeyView(pair.publicType, publicDer), exts, 1, 256,
                                                 kxtest::KeyView(pair.privateType, privateDer), &cert),
                  pair.expected);
        EXPECT_EQ(cert != nullptr, pair.expected == ZibKx_Good);
        // X509_free accepts null, so the failed cases need no separate branch.
        X509_free(cert);
        cert = nullptr;
    }
    // A null name list with a count of 0 is refused.
    EXPECT_EQ(cp.CreateSelfSignedCertificate(&cp, 1, FromNow(0), FromNow(kDay), nullptr, 0,
                                             kxtest::KeyView(ZibKx_Crypto_KeyType_Rsa_Public, publicDer), exts, 1, 256,
                                             kxtest::KeyView(ZibKx_Crypto_KeyType_Rsa_Private, privateDer), &cert),
              ZibKx_BadInvalidArgument);
}

TEST_F(CertificateHelpers, ThumbprintPublicKeyAndSignatureOfACertificate)
{
    Bytes der = kxtest::Der(pki->good);
    ZibKx_ByteString cert{(ZibKx_Int32)der.size(), der.data()};

    // With Data null the call only reports the length, 20 for SHA-1; the second call fills the
    // buffer.
    ZibKx_ByteString thumb{-1, nullptr};
    ASSERT_EQ(cp.GetCertificateThumbprint(&cp, &cert, &thumb), ZibKx_Good);
    ASSERT_EQ(thumb.Length, 20);
    Bytes thumbBytes(20);
    thumb.Data = thumbBytes.data();
    ASSERT_EQ(cp.GetCertificateThumbprint(&cp, &cert, &thumb), ZibKx_Good);
    unsigned char sha[20];
    SHA1(der.data(), der.size(), sha);
    // The thumbprint is the SHA-1 of the whole DER certificate.
    EXPECT_EQ(thumbBytes, Bytes(sha, sha + 20));

    ZibKx_Key pub;
    ZibKx_Key_Initialize(&pub);
    // The same two-step length query as above; the result is the leaf's public key in the encoding
    // PublicDer gives.
    ASSERT_EQ(cp.GetPublicKeyFromCert(&cp, &cert, nullptr, &pub), ZibKx_Good);
    Bytes pubBytes(pub.Key.Length);
    pub.Key.Data = pubBytes.data();
    ASSERT_EQ(cp.GetPublicKeyFromCert(&cp, &cert, nullptr, &pub), ZibKx_Good);
    EXPECT_EQ(pub.Type, ZibKx_Crypto_KeyType_Rsa_Public);
    EXPECT_EQ(pubBytes, publicDer);

    ZibKx_Key sig;
    ZibKx_Key_Initialize(&sig);
    ASSERT_EQ(cp.GetSignatureFromCert(&cp, &cert, &sig), ZibKx_Good);
    EXPECT_EQ(sig.Key.Length, 256); // a 2048-bit CA key
    Bytes sigBytes(sig.Key.Length);
    sig.Key.Data = sigBytes.data();
    ASSERT_EQ(cp.GetSignatureFromCert(&cp, &cert, &sig), ZibKx_Good);
    // For a signature, Type carries the OpenSSL signature NID rather than a key type.
    EXPECT_EQ(sig.Type, (ZibKx_UInt32)NID_sha256WithRSAEncryption);
    const ASN1_BIT_STRING* expected = nullptr;
    X509_get0_signature(&expected, nullptr, pki->good);
    EXPECT_EQ(0, std::memcmp(sigBytes.data(), ASN1_STRING_get0_data(expected), 256));

    Bytes junk = {1, 2, 3};
    ZibKx_ByteString bad{3, junk.data()};
    // With Data null the calls on junk are length queries, so the failure comes from parsing
    // alone.
    pub.Key.Data = nullptr;
    EXPECT_EQ(cp.GetPublicKeyFromCert(&cp, &bad, nullptr, &pub), ZibKx_Bad);
    EXPECT_EQ(cp.GetSignatureFromCert(&cp, &bad, &sig), ZibKx_Bad);
    ZibKx_ByteString smallRoom{10, thumbBytes.data()};
    // A length of 10 is less than the 20 bytes the thumbprint needs, so the call is refused.
    EXPECT_EQ(cp.GetCertificateThumbprint(&cp, &cert, &smallRoom), ZibKx_BadInvalidArgument);
}

} // namespace
