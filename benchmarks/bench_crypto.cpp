// The symmetric path of a secure channel with a Basic256 keyset: sign then
// encrypt, and decrypt then verify, 64 KiB at a time, through the crypto
// provider and through OpenSSL directly over the same bytes. The closing
// lines print the provider's cost relative to the direct calls.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/evp.h>

extern "C" {
#include "median_reporter.h"
#include "zibkx_crypto.h"
#include "zibkx_platform.h"
}

namespace {

// Four benchmarks share one Setup, built on first use through S() and kept for the whole run, so
// the provider, keys, IV and buffers are the same bytes for every path. The provider paths call
// the provider's function pointers, while the Raw paths key OpenSSL contexts once per benchmark
// run and reset only the IV and MAC state per chunk. Each DecryptVerify benchmark produces its
// ciphertext and expected MAC before its timed loop. main then reads the CPU times back by
// benchmark name and divides provider by raw for each path.
constexpr size_t kChunk = 64 * 1024;

struct Setup {
    ZibKx_CryptoProvider provider{};
    std::vector<unsigned char> signingKey = std::vector<unsigned char>(24, 0x11);
    std::vector<unsigned char> encryptionKey = std::vector<unsigned char>(32, 0x22);
    std::vector<unsigned char> iv = std::vector<unsigned char>(32, 0x33);
    // 64 KiB is 4096 AES blocks of 16 bytes, so the cipher runs with padding off and output length
    // equals input length.
    std::vector<unsigned char> plain = std::vector<unsigned char>(kChunk);
    std::vector<unsigned char> cipher = std::vector<unsigned char>(kChunk);
    std::vector<unsigned char> back = std::vector<unsigned char>(kChunk);
    // 20 bytes, the size of an HMAC-SHA1 output, shared by the provider's signature and Raw's MAC.
    unsigned char signature[20];
    ZibKx_Key sign{}, encrypt{};

    Setup()
    {
        ZibKx_P_CallTable* table = nullptr;
        ZibKx_P_Initialize(&table);
        // The platform call table is published globally before the provider is created.
        ZibKx_ProxyStub_g_PlatformLayerCalltable = table;
        ZibKx_CryptoProvider_Create(ZibKx_SecurityPolicy_Basic256, &provider);
        // Deterministic filler truncated to a byte: i = 9 gives 9*31+7 = 286, stored as 30.
        for (size_t i = 0; i < plain.size(); i++)
            plain[i] = (unsigned char)(i * 31 + 7);
        sign.Type = encrypt.Type = ZibKx_Crypto_KeyType_Random;
        sign.Key = ZibKx_ByteString{(ZibKx_Int32)signingKey.size(), signingKey.data()};
        encrypt.Key = ZibKx_ByteString{(ZibKx_Int32)encryptionKey.size(), encryptionKey.data()};
    }
};

Setup& S()
{
    static Setup setup;
    return setup;
}

void ProviderSignEncrypt(benchmark::State& state)
{
    Setup& s = S();
    for (auto _ : state) {
        ZibKx_ByteString sig{20, s.signature};
        ZibKx_UInt32 length = 0;
        // Short-circuit: encryption is skipped once signing fails, and either failure ends the
        // loop with the run marked as an error.
        if (s.provider.SymmetricSign(&s.provider, s.plain.data(), kChunk, &s.sign, &sig) != ZibKx_Good ||
            s.provider.SymmetricEncrypt(&s.provider, s.plain.data(), kChunk, &s.encrypt, s.iv.data(), s.cipher.data(),
                                        &length) != ZibKx_Good) {
            state.SkipWithError("provider failed");
            break;
        }
        benchmark::DoNotOptimize(s.cipher.data());
    }
    // Gives bytes_per_second: iterations times 65536.
    state.SetBytesProcessed(state.iterations() * kChunk);
}

void ProviderDecryptVerify(benchmark::State& state)
{
    Setup& s = S();
    // Untimed preparation: the signature and ciphertext the loop checks against come from the same
    // keys and IV.
    ZibKx_ByteString sig{20, s.signature};
    ZibKx_UInt32 length = 0;
    s.provider.SymmetricSign(&s.provider, s.plain.data(), kChunk, &s.sign, &sig);
    s.provider.SymmetricEncrypt(&s.provider, s.plain.data(), kChunk, &s.encrypt, s.iv.data(), s.cipher.data(), &length);
    for (auto _ : state) {
        // Decryption writes into back, so verify checks the recovered bytes against the signature
        // of plain.
        if (s.provider.SymmetricDecrypt(&s.provider, s.cipher.data(), kChunk, &s.encrypt, s.iv.data(), s.back.data(),
                                        &length) != ZibKx_Good ||
            s.provider.SymmetricVerify(&s.provider, s.back.data(), kChunk, &s.sign, &sig) != ZibKx_Good) {
            state.SkipWithError("provider failed");
            break;
        }
        benchmark::DoNotOptimize(s.back.data());
    }
    state.SetBytesProcessed(state.iterations() * kChunk);
}

// OpenSSL used as directly as it gets: algorithms fetched and contexts keyed
// once, only the IV and the MAC state reset per chunk.
struct Raw {
    EVP_CIPHER* aes = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
    EVP_MAC_CTX* mac = EVP_MAC_CTX_new(hmac);
    Raw()
    {
        Setup& s = S();
        EVP_EncryptInit_ex2(enc, aes, s.encryptionKey.data(), s.iv.data(), nullptr);
        EVP_CIPHER_CTX_set_padding(enc, 0);
        EVP_DecryptInit_ex2(dec, aes, s.encryptionKey.data(), s.iv.data(), nullptr);
        EVP_CIPHER_CTX_set_padding(dec, 0);
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, (char*)"SHA1", 0),
                               OSSL_PARAM_construct_end()};
        EVP_MAC_init(mac, s.signingKey.data(), s.signingKey.size(), params);
    }
    ~Raw()
    {
        EVP_MAC_CTX_free(mac);
        EVP_CIPHER_CTX_free(enc);
        EVP_CIPHER_CTX_free(dec);
        EVP_MAC_free(hmac);
        EVP_CIPHER_free(aes);
    }
    void Mac(const unsigned char* data, unsigned char* out)
    {
        size_t n = 0;
        // A null key keeps the key set in the constructor and only resets the MAC state.
        EVP_MAC_init(mac, nullptr, 0, nullptr);
        EVP_MAC_update(mac, data, kChunk);
        EVP_MAC_final(mac, out, &n, 20);
    }
    void Crypt(EVP_CIPHER_CTX* ctx, const unsigned char* in, unsigned char* out)
    {
        int n = 0, tail = 0;
        // Null cipher and key with -1 keep the direction and key and only reload the IV, so every
        // chunk starts from the same IV.
        EVP_CipherInit_ex2(ctx, nullptr, nullptr, S().iv.data(), -1, nullptr);
        EVP_CipherUpdate(ctx, out, &n, in, (int)kChunk);
        // With padding off and a whole number of blocks, the final call writes no bytes and tail
        // stays 0.
        EVP_CipherFinal_ex(ctx, out + n, &tail);
    }
};

void RawSignEncrypt(benchmark::State& state)
{
    Setup& s = S();
    Raw raw;
    for (auto _ : state) {
        raw.Mac(s.plain.data(), s.signature);
        raw.Crypt(raw.enc, s.plain.data(), s.cipher.data());
        benchmark::DoNotOptimize(s.cipher.data());
    }
    state.SetBytesProcessed(state.iterations() * kChunk);
}

void RawDecryptVerify(benchmark::State& state)
{
    Setup& s = S();
    Raw raw;
    // The encrypting context produces the ciphertext that dec then reverses in the loop.
    raw.Crypt(raw.enc, s.plain.data(), s.cipher.data());
    unsigned char expected[20];
    raw.Mac(s.plain.data(), expected);
    for (auto _ : state) {
        unsigned char computed[20];
        raw.Crypt(raw.dec, s.cipher.data(), s.back.data());
        raw.Mac(s.back.data(), computed);
        // The comparison result is kept alive so the compiler cannot drop the verify step.
        benchmark::DoNotOptimize(CRYPTO_memcmp(computed, expected, 20));
    }
    state.SetBytesProcessed(state.iterations() * kChunk);
}

// main looks these results up by the registered names, so renaming one of them silently drops its
// ratio.
BENCHMARK(RawSignEncrypt)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(ProviderSignEncrypt)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(RawDecryptVerify)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(ProviderDecryptVerify)->Repetitions(5)->ReportAggregatesOnly(true);


} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    kxbench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* path : {"SignEncrypt", "DecryptVerify"}) {
        double raw = reporter.cpu["Raw" + std::string(path)];
        double ours = reporter.cpu["Provider" + std::string(path)];
        // A ratio is printed only when both times for that path are positive.
        if (raw > 0 && ours > 0) {
            std::printf("%s: provider / raw OpenSSL = %.3f\n", path, ours / raw);
        }
    }
    benchmark::Shutdown();
    return 0;
}
