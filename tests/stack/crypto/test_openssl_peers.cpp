// The providers against an independent peer: the openssl command-line tool
// reads what the providers write and writes what they read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "stack/crypto/cert_fixture.h"
#include "stack/support/platform_fixture.h"

extern "C" {
#include "zibkx_pki.h"
}

namespace {

// Calls kxtest::UsePlatform during static initialization, before any test body runs; the flag
// itself is never read in this file.
static const bool kUsesPlatform = kxtest::UsePlatform();

using kxtest::Bytes;
using kxtest::RunTool;
using kxtest::TempDir;

// Output of a command (stderr discarded); empty when it fails.
std::string Capture(const std::string& command)
{
    // Reads the pipe in 512-byte chunks until fread returns 0, then throws the text away if pclose
    // reports a nonzero status. A command that prints part of its output and then fails therefore
    // yields an empty string, the same as one that could not be started.
    std::string out;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        out.append(buffer, n);
    }
    return pclose(pipe) == 0 ? out : std::string();
}

// Writes two lowercase digits per byte, high nibble first, so 0x5A becomes "5a"; an empty input
// gives an empty string.
std::string Hex(const Bytes& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned char b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// Parses two characters at a time with std::stoi in base 16. Because the loop needs i + 1 < size,
// a trailing odd digit is ignored. A pair that is not hex makes std::stoi throw.
Bytes FromHex(const std::string& text)
{
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back((unsigned char)std::stoi(text.substr(i, 2), nullptr, 16));
    }
    return out;
}

// Each test gets a fresh temporary directory and two new providers, one per security policy.
// MakeKeypair fills the key buffers and writes the key files that the tool reads.
class OpenSslPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Runs once for the suite, before any test: `openssl version` must exit with status 0.
        ASSERT_EQ(RunTool("openssl version"), 0) << "the openssl command-line tool is needed";
    }
    void SetUp() override
    {
        // The tests choose basic128 or basic256 by the padding or signature scheme they compare
        // against the tool.
        ASSERT_EQ(ZibKx_CryptoProvider_Create(ZibKx_SecurityPolicy_Basic256, &basic256), ZibKx_Good);
        ASSERT_EQ(ZibKx_CryptoProvider_Create(ZibKx_SecurityPolicy_Basic128Rsa15, &basic128), ZibKx_Good);
    }
    void TearDown() override
    {
        ZibKx_CryptoProvider_Delete(&basic256);
        ZibKx_CryptoProvider_Delete(&basic128);
    }

    // A key pair made by the provider, also written as pub.pem for the tool.
    void MakeKeypair(ZibKx_UInt32 bits)
    {
        // The provider writes into these buffers through the key views, so they need room before
        // the call; bits bytes is enough for the DER of a key of that many bits. The actual
        // lengths come back in pub.Key.Length and priv.Key.Length.
        pubBytes.assign(bits, 0);
        privBytes.assign(bits, 0);
        pub = kxtest::KeyView(0, pubBytes);
        priv = kxtest::KeyView(0, privBytes);
        // Only basic256 generates the pair; the same pub and priv are later used with basic128 as
        // well.
        ASSERT_EQ(basic256.GenerateAsymmetricKeypair(&basic256, ZibKx_Crypto_KeyType_Rsa, bits, &pub, &priv),
                  ZibKx_Good);
        // Trims the buffers to the reported lengths so the files hold exactly the DER encoding and
        // no trailing zeros.
        pubBytes.resize(pub.Key.Length);
        privBytes.resize(priv.Key.Length);
        kxtest::WriteFile(dir / "pub.der", pubBytes);
        kxtest::WriteFile(dir / "priv.der", privBytes);
        // The public key comes out as a bare PKCS#1 RSAPublicKey, hence -RSAPublicKey_in; -pubout
        // turns it into the SubjectPublicKeyInfo PEM that dgst and pkeyutl read with -pubin.
        ASSERT_EQ(RunTool("openssl rsa -RSAPublicKey_in -inform DER -in " + dir / "pub.der" + " -pubout -out " +
                          dir / "pub.pem"),
                  0);
        ASSERT_EQ(RunTool("openssl rsa -inform DER -in " + dir / "priv.der" + " -out " + dir / "priv.pem"), 0);
    }

    TempDir dir;
    ZibKx_CryptoProvider basic256, basic128;
    Bytes pubBytes, privBytes;
    ZibKx_Key pub, priv;
};

TEST_F(OpenSslPeer, SelfSignedCertificateIsAToolTrustAnchor)
{
    MakeKeypair(2048);
    ZibKx_Crypto_NameEntry names[] = {{"CN", "Probolex Peer CA"}, {"O", "Kestrix"}};
    ZibKx_Crypto_Extension exts[] = {{"basicConstraints", "critical,CA:TRUE"},
                                     {"keyUsage", "critical,keyCertSign,cRLSign,digitalSignature"},
                                     {"subjectKeyIdentifier", "hash"}};
    // A tick is 100 ns, since one second is 10,000,000 ticks, so 30 days is 30 * 86400 *
    // 10,000,000 ticks added to the 64-bit value rebuilt from High and Low.
    ZibKx_DateTime now = ZibKx_ProxyStub_g_PlatformLayerCalltable->UtcNow();
    uint64_t ticks = ((uint64_t)now.High << 32 | now.Low) + 30ull * 86400 * 10000000;
    // The initializer puts the low 32 bits first, then the high 32 bits, matching how now was
    // recombined.
    ZibKx_DateTime end{(ZibKx_UInt32)ticks, (ZibKx_UInt32)(ticks >> 32)};
    X509* ca = nullptr;
    // Serial 0 and 256 match the CertificateHelpers cases: a 16-byte serial and a SHA-256
    // signature. The returned X509 belongs to the caller and is freed once its DER is on disk.
    ASSERT_EQ(basic256.CreateSelfSignedCertificate(&basic256, 0, now, end, names, 2, pub, exts, 3, 256, priv, &ca),
              ZibKx_Good);
    kxtest::WriteFile(dir / "ca.der", kxtest::Der(ca));
    X509_free(ca);

    // Capture returns an empty string on failure, so the find below fails and the message prints
    // whatever the tool did write.
    std::string subject = Capture("openssl x509 -inform DER -in " + dir / "ca.der" + " -noout -subject");
    EXPECT_NE(subject.find("CN = Probolex Peer CA"), std::string::npos) << subject;

    // The tool signs a leaf with the provider's key under the provider's certificate...
    ASSERT_EQ(RunTool("openssl req -new -newkey rsa:2048 -nodes -keyout " + dir / "leaf.key" + " -subj /CN=leaf -out " +
                      dir / "leaf.csr"),
              0);
    // The tool issues the leaf with serial 77, signed by the provider's private key (priv.pem)
    // under the provider's certificate, so the chain verified next depends on both.
    ASSERT_EQ(RunTool("openssl x509 -req -in " + dir / "leaf.csr" + " -CA " + dir / "ca.der" + " -CAform DER -CAkey " +
                      dir / "priv.pem" + " -set_serial 77 -days 10 -outform DER -out " + dir / "leaf.der"),
              0);
    // openssl verify is given PEM files here, so both certificates are converted first.
    ASSERT_EQ(RunTool("openssl x509 -inform DER -in " + dir / "ca.der" + " -out " + dir / "ca.pem"), 0);
    ASSERT_EQ(RunTool("openssl x509 -inform DER -in " + dir / "leaf.der" + " -out " + dir / "leaf.pem"), 0);
    // ...which the tool verifies with the provider's certificate as its only anchor...
    EXPECT_EQ(RunTool("openssl verify -x509_strict -no-CApath -no-CAstore -CAfile " + dir / "ca.pem" + " " +
                      dir / "leaf.pem"),
              0);
    // ...and so does our own store.
    std::filesystem::create_directory(dir / "trusted");
    // The PKI provider takes a directory of *.der files as its trust list, so the CA is copied
    // into a directory of its own.
    std::filesystem::copy_file(dir / "ca.der", dir / "trusted/ca.der");
    const std::string trusted = dir / "trusted";
    // A null revocation location means no CRL is loaded.
    ZibKx_PKIConfig config{ZibKx_PKI_Type_OpenSSL, trusted.c_str(), nullptr};
    ZibKx_PKIProvider provider{};
    void* store = nullptr;
    ASSERT_EQ(ZibKx_PKIProvider_Create(&config, &provider), ZibKx_Good);
    ASSERT_EQ(provider.OpenCertificateStore(&provider, &store), ZibKx_Good);
    Bytes leaf = kxtest::ReadFile(dir / "leaf.der");
    ZibKx_ByteString leafBytes{(ZibKx_Int32)leaf.size(), leaf.data()};
    ZibKx_Int32 code = 0;
    // code receives the validity flag; the PKI tests expect 1 alongside ZibKx_Good, but only the
    // status is checked here.
    EXPECT_EQ(provider.ValidateCertificate(&provider, &leafBytes, store, &code), ZibKx_Good);
    provider.CloseCertificateStore(&provider, &store);
}

TEST_F(OpenSslPeer, SignaturesCrossVerify)
{
    // A 1024-bit modulus makes every signature and every RSA block exactly 128 bytes, which the
    // sizes below rely on.
    MakeKeypair(1024);
    Bytes data(3000);
    // Deterministic contents; i * 13 wraps modulo 256 in the cast.
    for (size_t i = 0; i < data.size(); i++) data[i] = (unsigned char)(i * 13);
    kxtest::WriteFile(dir / "data.bin", data);

    // The ByteString length of 128 tells the provider how much room the signature buffer has.
    Bytes sigBytes(128);
    ZibKx_ByteString sig{128, sigBytes.data()};
    // Under Basic128Rsa15 the signature has to match what `openssl dgst -sha1` checks: a SHA-1
    // digest with PKCS#1 v1.5 padding.
    ASSERT_EQ(basic128.AsymmetricSign(&basic128, (ZibKx_UInt32)data.size(), data.data(), &priv, &sig), ZibKx_Good);
    kxtest::WriteFile(dir / "ours.sig", sigBytes);
    // dgst -verify exits with 0 only when the signature matches the data.
    EXPECT_EQ(RunTool("openssl dgst -sha1 -verify " + dir / "pub.pem" + " -signature " + dir / "ours.sig" + " " +
                      dir / "data.bin"),
              0);

    // The space inside "theirs.sig " separates the output path from the input file that follows.
    ASSERT_EQ(
        RunTool("openssl dgst -sha1 -sign " + dir / "priv.pem" + " -out " + dir / "theirs.sig " + dir / "data.bin"), 0);
    Bytes theirs = kxtest::ReadFile(dir / "theirs.sig");
    ZibKx_ByteString theirSig{(ZibKx_Int32)theirs.size(), theirs.data()};
    // Verifies through basic256 with the same key, so that provider is expected to accept the
    // tool's SHA-1 signature as well.
    EXPECT_EQ(basic256.AsymmetricVerify(&basic256, (ZibKx_UInt32)data.size(), data.data(), &pub, &theirSig),
              ZibKx_Good);
}

TEST_F(OpenSslPeer, ToolEncryptionDecryptsWithTheProvider)
{
    MakeKeypair(1024);
    // block is the largest plaintext one 128-byte RSA block holds. PKCS#1 v1.5 leaves 128 - 11 =
    // 117 bytes, and OAEP with SHA-1 leaves 128 - 2 * 20 - 2 = 86.
    struct Case {
        ZibKx_CryptoProvider* provider;
        const char* mode;
        size_t block;
    } cases[] = {
        {&basic128, "pkcs1", 117},
        {&basic256, "oaep", 86},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Two blocks, each encrypted by the tool on its own: a full and a short one.
        Bytes plain(c.block + 40);
        for (size_t i = 0; i < plain.size(); i++) plain[i] = (unsigned char)(i ^ 0x5A);
        kxtest::WriteFile(dir / "p1.bin", Bytes(plain.begin(), plain.begin() + c.block));
        kxtest::WriteFile(dir / "p2.bin", Bytes(plain.begin() + c.block, plain.end()));
        Bytes cipher;
        for (const char* part : {"p1", "p2"}) {
            // Each part is encrypted on its own and yields one 128-byte block; appending both
            // gives the 256 bytes passed to the provider.
            ASSERT_EQ(RunTool(std::string("openssl pkeyutl -encrypt -pubin -inkey ") + dir / "pub.pem" +
                              " -pkeyopt rsa_padding_mode:" + c.mode + " -in " + dir / (std::string(part) + ".bin") +
                              " -out " + dir / "c.bin"),
                      0);
            Bytes block = kxtest::ReadFile(dir / "c.bin");
            ASSERT_EQ(block.size(), 128u);
            cipher.insert(cipher.end(), block.begin(), block.end());
        }
        ZibKx_UInt32 length = 0;
        // A null output buffer makes this a length query; the length returned may be larger than
        // the plaintext, and the second call sets the real size.
        ASSERT_EQ(c.provider->AsymmetricDecrypt(c.provider, cipher.data(), 256, &priv, nullptr, &length), ZibKx_Good);
        Bytes out(length);
        ASSERT_EQ(c.provider->AsymmetricDecrypt(c.provider, cipher.data(), 256, &priv, out.data(), &length),
                  ZibKx_Good);
        out.resize(length);
        EXPECT_EQ(out, plain);

        // And the other way round: one block of ours, decrypted by the tool.
        Bytes ours(128);
        // 50 bytes fit in one block under either padding, so exactly one 128-byte block is
        // expected.
        ASSERT_EQ(c.provider->AsymmetricEncrypt(c.provider, plain.data(), 50, &pub, ours.data(), &length), ZibKx_Good);
        ASSERT_EQ(length, 128u);
        kxtest::WriteFile(dir / "ours.bin", ours);
        ASSERT_EQ(RunTool(std::string("openssl pkeyutl -decrypt -inkey ") + dir / "priv.pem" +
                          " -pkeyopt rsa_padding_mode:" + c.mode + " -in " + dir / "ours.bin" + " -out " +
                          dir / "back.bin"),
                  0);
        EXPECT_EQ(kxtest::ReadFile(dir / "back.bin"), Bytes(plain.begin(), plain.begin() + 50));
    }
}

TEST_F(OpenSslPeer, PSha1MatchesHmacFromTheTool)
{
    Bytes secret = FromHex("00112233445566778899aabbccddeeff0102030405060708");
    Bytes seed = FromHex("f0e1d2c3b4a5968778695a4b3c2d1e0f");
    // Writes the message to in.bin and runs `openssl mac` with the secret as a hex key. The tool
    // prints the MAC in hex, and trailing CR/LF is stripped so FromHex sees only digit pairs.
    auto hmac = [&](const Bytes& data) {
        kxtest::WriteFile(dir / "in.bin", data);
        std::string out =
            Capture("openssl mac -digest SHA1 -macopt hexkey:" + Hex(secret) + " -in " + dir / "in.bin" + " HMAC");
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return FromHex(out);
    };
    // P_SHA1 from its definition, one HMAC per tool call.
    const size_t length = 48;
    Bytes expected;
    Bytes a = hmac(seed);
    // Also catches a failed tool call, which yields an empty result.
    ASSERT_EQ(a.size(), 20u);
    while (expected.size() < length) {
        Bytes input = a;
        input.insert(input.end(), seed.begin(), seed.end());
        Bytes block = hmac(input);
        expected.insert(expected.end(), block.begin(), block.end());
        a = hmac(a);
    }
    expected.resize(length);

    Bytes out(length);
    // The key view over out gives DeriveKey 48 bytes of room to write into.
    ZibKx_Key key = kxtest::KeyView(0, out);
    ASSERT_EQ(basic128.DeriveKey(&basic128, ZibKx_ByteString{(ZibKx_Int32)secret.size(), secret.data()},
                                 ZibKx_ByteString{(ZibKx_Int32)seed.size(), seed.data()}, (ZibKx_Int32)length, &key),
              ZibKx_Good);
    // Comparing hex strings makes a mismatch print readably.
    EXPECT_EQ(Hex(out), Hex(expected));
}

} // namespace
