// Speed of the crypto provider and certificate objects against the call each
// makes, in the same run: an RSA-SHA1 signature with a 2048-bit key (against
// OpenSSL, the key decoded on every call as the stack does), 32 random bytes
// (against the system's random source the stack reads, getrandom; OpenSSL's
// generator is shown beside it for reference) and a certificate's SHA-1
// thumbprint (against OpenSSL on a certificate decoded from DER, as the
// object's is). Goals: signing within 1.2x, random bytes and the thumbprint
// within 10x (a provider per call, a byte string per result); compare the
// *_OpenSSL and *_System lines of the same run.
#include <sys/random.h>

#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "kxbytestring.h"
#include "kxcryptoprovider.h"
#include "kxpkicertificate.h"

extern "C" {
#include "zibkx_platform.h"
}

namespace {

struct Material {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    QByteArray privateDer;
    QByteArray certDer;
    Material()
    {
        ZibKx_P_CallTable* table = nullptr;
        if (ZibKx_ProxyStub_g_PlatformLayerCalltable == nullptr && ZibKx_P_Initialize(&table) == ZibKx_Good)
            ZibKx_ProxyStub_g_PlatformLayerCalltable = table;
        key = EVP_RSA_gen(2048);
        unsigned char* p = nullptr;
        int n = i2d_PrivateKey(key, &p);
        privateDer = QByteArray(reinterpret_cast<const char*>(p), n);
        OPENSSL_free(p);
        cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
        X509_set_issuer_name(cert, X509_get_subject_name(cert));
        X509_sign(cert, key, EVP_sha256());
        p = nullptr;
        n = i2d_X509(cert, &p);
        certDer = QByteArray(reinterpret_cast<const char*>(p), n);
        OPENSSL_free(p);
    }
};

Material& material()
{
    static Material m;
    return m;
}

const QByteArray kData(1024, 'd');

void Sign_OpenSSL(benchmark::State& state)
{
    Material& m = material();
    std::vector<unsigned char> signature(256);
    for (auto _ : state) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(m.privateDer.constData());
        EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, m.privateDer.size());
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        size_t length = signature.size();
        EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, key);
        EVP_DigestSign(ctx, signature.data(), &length, reinterpret_cast<const unsigned char*>(kData.constData()),
                       kData.size());
        EVP_MD_CTX_free(ctx);
        EVP_PKEY_free(key);
        benchmark::DoNotOptimize(signature.data());
    }
}
BENCHMARK(Sign_OpenSSL);

void Sign_Object(benchmark::State& state)
{
    Material& m = material();
    KxCryptoProviderClass provider(KxSecurityPolicy::Basic256);
    KxByteStringClass data, key, signature;
    data.privatePart()->setBytes(kData);
    key.privatePart()->setBytes(m.privateDer);
    for (auto _ : state) {
        signature.setLength(256);
        delete provider.asymmetricSign(&data, &key, &signature);
        benchmark::DoNotOptimize(signature.byteString());
    }
}
BENCHMARK(Sign_Object);

void Random32_System(benchmark::State& state)
{
    unsigned char bytes[32];
    for (auto _ : state) {
        if (getrandom(bytes, sizeof(bytes), 0) != (ssize_t)sizeof(bytes))
            state.SkipWithError("getrandom failed");
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(Random32_System);

void Random32_OpenSSL(benchmark::State& state)
{
    unsigned char bytes[32];
    for (auto _ : state) {
        RAND_bytes(bytes, sizeof(bytes));
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(Random32_OpenSSL);

void Random32_Object(benchmark::State& state)
{
    material();
    for (auto _ : state)
        delete KxCryptoProviderClass::createRandomData(32);
}
BENCHMARK(Random32_Object);

void Thumbprint_OpenSSL(benchmark::State& state)
{
    // Decoded from DER like the object's certificate: one built in memory
    // would be encoded again on every digest.
    Material& m = material();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(m.certDer.constData());
    X509* cert = d2i_X509(nullptr, &p, m.certDer.size());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        X509_digest(cert, EVP_sha1(), digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    X509_free(cert);
}
BENCHMARK(Thumbprint_OpenSSL);

void Thumbprint_Object(benchmark::State& state)
{
    Material& m = material();
    KxPkiCertificateClass* cert = KxPkiCertificateClass::fromDER(m.certDer);
    for (auto _ : state)
        delete cert->getSignature();
    delete cert;
}
BENCHMARK(Thumbprint_Object);

} // namespace

BENCHMARK_MAIN();
