// Crypto providers of the security policies: policy selection, key lengths,
// key generation and derivation, AES-CBC, RSA block encryption, HMAC and RSA
// signatures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "stack/crypto/cert_fixture.h"
#include "stack/support/platform_fixture.h"
#include "stack/support/trace_capture.h"

extern "C" {
#include "zibkx_crypto.h"
}

namespace {

// Evaluated once, while this file's statics are initialized, so kxtest::UsePlatform runs without
// any test having to call it.
static const bool kUsesPlatform = kxtest::UsePlatform();

using kxtest::Bytes;

// Each test gets a provider record whose Delete runs at scope exit whatever Create returned.
// Create's status is stored rather than asserted, so tests can also inspect a provider whose
// Create failed.
struct Provider {
    ZibKx_CryptoProvider p;
    ZibKx_StatusCode status;
    // Create runs even for a rejected URI, and the record it leaves is still read through
    // operator-> and deleted by the destructor.
    explicit Provider(const char* uri) { status = ZibKx_CryptoProvider_Create(uri, &p); }
    ~Provider() { ZibKx_CryptoProvider_Delete(&p); }
    // Gives access to the record's fields and function pointers; those functions still take the
    // record itself, so calls pass &p.p as their first argument.
    ZibKx_CryptoProvider* operator->() { return &p; }
};

// The byte string aliases the vector's storage with no copy, so it is valid only while b lives and
// is not resized.
ZibKx_ByteString View(Bytes& b)
{
    return ZibKx_ByteString{(ZibKx_Int32)b.size(), b.data()};
}

// ---- policy selection ---------------------------------------------------------

TEST(CryptoProviderPolicy, EachPolicyCarriesItsKeyLengths)
{
    // Expected lengths per policy: nonce, IV, encryption key, signing key and symmetric signature,
    // plus the four algorithm ids, each compared as a plain number.
    struct Case {
        const char* uri;
        ZibKx_Int32 nonce, iv, enc, sign, symSig;
        ZibKx_UInt32 ids[4];
    } cases[] = {
        {ZibKx_SecurityPolicy_Basic128Rsa15, 16, 16, 16, 16, 20, {6, 3, 8, 1}},
        {ZibKx_SecurityPolicy_Basic256, 32, 32, 32, 24, 20, {10, 4, 8, 2}},
    };
    // Each policy gets a fresh provider; the loop checks that the KeyLengths table and the
    // record's own length fields agree, e.g. Basic256 shows encryption length 32 in both places.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        Provider p(c.uri);
        ASSERT_EQ(p.status, ZibKx_Good);
        EXPECT_STREQ(p->SecurityPolicyUri, c.uri);
        ASSERT_NE(p->KeyLengths, nullptr);
        EXPECT_EQ(p->KeyLengths->NonceLength, c.nonce);
        // The asymmetric bounds, 128 and 512, are the same for both policies and are checked in
        // the table and on the record.
        EXPECT_EQ(p->KeyLengths->MinimumAsymmetricKeyLength, 128);
        EXPECT_EQ(p->KeyLengths->MaximumAsymmetricKeyLength, 512);
        EXPECT_EQ(p->KeyLengths->EncryptionKeyLength, c.enc);
        EXPECT_EQ(p->KeyLengths->SigningKeyLength, c.sign);
        EXPECT_EQ(p->InitializationVectorLength, c.iv);
        EXPECT_EQ(p->EncryptionKeyLength, c.enc);
        EXPECT_EQ(p->SigningKeyLength, c.sign);
        EXPECT_EQ(p->SymmetricSignatureLength, c.symSig);
        EXPECT_EQ(p->MinimumAsymmetricKeyLength, 128);
        EXPECT_EQ(p->MaximumAsymmetricKeyLength, 512);
        EXPECT_EQ(p->AlgorithmId1, c.ids[0]);
        EXPECT_EQ(p->AlgorithmId2, c.ids[1]);
        EXPECT_EQ(p->AlgorithmId3, c.ids[2]);
        EXPECT_EQ(p->AlgorithmId4, c.ids[3]);
    }
}

// The None policy is accepted by Create, but it has no KeyLengths, and every entry point,
// including the free ZibKx_Crypto_GenerateKey, answers BadNotSupported.
TEST(CryptoProviderPolicy, NoneRefusesEveryOperation)
{
    Provider p(ZibKx_SecurityPolicy_None);
    ASSERT_EQ(p.status, ZibKx_Good);
    EXPECT_EQ(p->KeyLengths, nullptr);
    EXPECT_EQ(p->EncryptionKeyLength, 0);
    // One 32-byte buffer serves as key, input, output and signature in every call below; only the
    // returned status codes are checked.
    Bytes b(32, 1);
    ZibKx_Key key = kxtest::KeyView(ZibKx_Crypto_KeyType_Random, b);
    ZibKx_ByteString sig = View(b);
    ZibKx_UInt32 outLength = 0;
    ZibKx_Int32 bits = 0;
    ZibKx_SecurityKeyset ks1, ks2;
    ZibKx_SecurityKeyset_Initialize(&ks1);
    ZibKx_SecurityKeyset_Initialize(&ks2);

    EXPECT_EQ(p->GenerateKey(&p.p, 16, &key), ZibKx_BadNotSupported);
    EXPECT_EQ(p->DeriveKey(&p.p, sig, sig, 16, &key), ZibKx_BadNotSupported);
    EXPECT_EQ(p->DeriveChannelKeysets(&p.p, sig, sig, -1, &ks1, &ks2), ZibKx_BadNotSupported);
    EXPECT_EQ(p->GenerateAsymmetricKeypair(&p.p, 19, 1024, &key, &key), ZibKx_BadNotSupported);
    EXPECT_EQ(p->GetAsymmetricKeyLength(&p.p, key, &bits), ZibKx_BadNotSupported);
    EXPECT_EQ(p->SymmetricEncrypt(&p.p, b.data(), 32, &key, b.data(), nullptr, &outLength), ZibKx_BadNotSupported);
    EXPECT_EQ(p->SymmetricDecrypt(&p.p, b.data(), 32, &key, b.data(), nullptr, &outLength), ZibKx_BadNotSupported);
    EXPECT_EQ(p->AsymmetricEncrypt(&p.p, b.data(), 32, &key, nullptr, &outLength), ZibKx_BadNotSupported);
    EXPECT_EQ(p->AsymmetricDecrypt(&p.p, b.data(), 32, &key, nullptr, &outLength), ZibKx_BadNotSupported);
    EXPECT_EQ(p->SymmetricSign(&p.p, b.data(), 32, &key, &sig), ZibKx_BadNotSupported);
    EXPECT_EQ(p->SymmetricVerify(&p.p, b.data(), 32, &key, &sig), ZibKx_BadNotSupported);
    EXPECT_EQ(p->AsymmetricSign(&p.p, 32, b.data(), &key, &sig), ZibKx_BadNotSupported);
    EXPECT_EQ(p->AsymmetricVerify(&p.p, 32, b.data(), &key, &sig), ZibKx_BadNotSupported);
    EXPECT_EQ(p->GetCertificateThumbprint(&p.p, &sig, &sig), ZibKx_BadNotSupported);
    EXPECT_EQ(p->GetPublicKeyFromCert(&p.p, &sig, nullptr, &key), ZibKx_BadNotSupported);
    EXPECT_EQ(p->GetSignatureFromCert(&p.p, &sig, &key), ZibKx_BadNotSupported);
    EXPECT_EQ(p->GetPrivateKeyFromFile(&p.p, "x", "y", &key), ZibKx_BadNotSupported);
    EXPECT_EQ(ZibKx_Crypto_GenerateKey(&p.p, 16, &key), ZibKx_BadNotSupported);
}

// The list holds an unknown base URI, Basic256 with characters added, Basic256 with its last
// character dropped, and the empty string; each must fail with BadSecurityPolicyRejected.
TEST(CryptoProviderPolicy, OnlyAnExactKnownUriSelectsAPolicy)
{
    const std::string basic256 = ZibKx_SecurityPolicy_Basic256;
    const std::string rejected[] = {
        "http://example.org/unknown#Basic256",
        basic256 + "Sha256", // a known URI followed by more characters is another policy
        basic256.substr(0, basic256.size() - 1),
        "",
    };
    for (const std::string& uri : rejected) {
        SCOPED_TRACE(uri);
        Provider p(uri.c_str());
        EXPECT_EQ(p.status, ZibKx_BadSecurityPolicyRejected);
        EXPECT_EQ(p->KeyLengths, nullptr);
        // EXPECT_STREQ fails on a null pointer, so for the empty URI this also shows the record
        // holds a non-null string.
        EXPECT_STREQ(p->SecurityPolicyUri, uri.c_str()); // kept until Delete
        Bytes b(16);
        ZibKx_Key key = kxtest::KeyView(1, b);
        // A rejected provider has no usable operations: the free function returns BadNotSupported
        // instead of failing on the argument check.
        EXPECT_EQ(ZibKx_Crypto_GenerateKey(&p.p, 16, &key), ZibKx_BadNotSupported);
    }
}

// Create and Delete check their pointers. A successful Delete empties the URI, the lengths table,
// the function pointers and the algorithm ids.
TEST(CryptoProviderPolicy, NullArgumentsAndDeleteEmptiesTheRecord)
{
    ZibKx_CryptoProvider p;
    EXPECT_EQ(ZibKx_CryptoProvider_Create(nullptr, &p), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_CryptoProvider_Create(ZibKx_SecurityPolicy_Basic256, nullptr), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_CryptoProvider_Delete(nullptr), ZibKx_BadInvalidArgument);
    // A null provider is reported as BadInvalidArgument before the null key is looked at.
    EXPECT_EQ(ZibKx_Crypto_GenerateKey(nullptr, 16, nullptr), ZibKx_BadInvalidArgument);

    ASSERT_EQ(ZibKx_CryptoProvider_Create(ZibKx_SecurityPolicy_Basic256, &p), ZibKx_Good);
    ASSERT_EQ(ZibKx_CryptoProvider_Delete(&p), ZibKx_Good);
    EXPECT_EQ(p.SecurityPolicyUri, nullptr);
    EXPECT_EQ(p.KeyLengths, nullptr);
    EXPECT_EQ(p.SymmetricEncrypt, nullptr);
    EXPECT_EQ(p.AlgorithmId1, 0u);
    Bytes b(16);
    ZibKx_Key key = kxtest::KeyView(1, b);
    // After Delete the free function still answers, with BadNotSupported, so it checks the record
    // before calling through its emptied pointers.
    EXPECT_EQ(ZibKx_Crypto_GenerateKey(&p, 16, &key), ZibKx_BadNotSupported);
}

// ---- random keys ------------------------------------------------------------------

TEST(CryptoGenerateKey, DefaultLengthIsThePolicysNonceLength)
{
    // Pairs of policy and expected default length: 16 bytes for Basic128Rsa15 and 32 for Basic256.
    for (auto c :
         {std::make_pair(ZibKx_SecurityPolicy_Basic128Rsa15, 16), std::make_pair(ZibKx_SecurityPolicy_Basic256, 32)}) {
        Provider p(c.first);
        ZibKx_Key key;
        ZibKx_Key_Initialize(&key);
        ASSERT_EQ(p->GenerateKey(&p.p, -1, &key), ZibKx_Good); // length query
        EXPECT_EQ(key.Key.Length, c.second);
        // The buffer comes from ZibKx_Memory_Alloc because the key is later passed to
        // ZibKx_Key_Clear, unlike the KeyView keys that must never be cleared.
        key.Key.Data = (ZibKx_Byte*)ZibKx_Memory_Alloc(key.Key.Length);
        // Zeroing first lets the memcmp below show that random bytes were written.
        std::memset(key.Key.Data, 0, key.Key.Length);
        ASSERT_EQ(p->GenerateKey(&p.p, -1, &key), ZibKx_Good);
        EXPECT_EQ(key.Type, ZibKx_Crypto_KeyType_Random);
        Bytes zero(c.second, 0);
        EXPECT_NE(std::memcmp(key.Key.Data, zero.data(), c.second), 0);
        ZibKx_Key_Clear(&key);
        // Clearing leaves length -1, no data and type 0.
        EXPECT_EQ(key.Key.Length, -1);
        EXPECT_EQ(key.Key.Data, nullptr);
        EXPECT_EQ(key.Type, 0u);
    }
}

// A request of 1024 bytes is accepted and 1025 refused. The key has no buffer yet, so the 1024
// call only reports the length.
TEST(CryptoGenerateKey, LengthLimit)
{
    Provider p(ZibKx_SecurityPolicy_Basic256);
    ZibKx_Key key;
    ZibKx_Key_Initialize(&key);
    EXPECT_EQ(p->GenerateKey(&p.p, 1024, &key), ZibKx_Good);
    EXPECT_EQ(key.Key.Length, 1024);
    EXPECT_EQ(p->GenerateKey(&p.p, 1025, &key), ZibKx_BadInvalidArgument);
    EXPECT_EQ(p->GenerateKey(&p.p, 16, nullptr), ZibKx_BadInvalidArgument);

    // A buffer smaller than the length asked for is refused untouched: the
    // default nonce of Basic256 is 32 bytes, the room here only 16.
    Bytes room(16, 0xAB);
    key.Key.Data = room.data();
    key.Key.Length = (ZibKx_Int32)room.size();
    // -1 asks for the 32-byte default, which does not fit in 16 bytes; the status is
    // BadInvalidArgument and neither the length nor the bytes change.
    EXPECT_EQ(p->GenerateKey(&p.p, -1, &key), ZibKx_BadInvalidArgument);
    EXPECT_EQ(key.Key.Length, 16);
    EXPECT_EQ(room, Bytes(16, 0xAB));
    // An explicit 16 fits the buffer exactly, so the bytes are overwritten.
    EXPECT_EQ(p->GenerateKey(&p.p, 16, &key), ZibKx_Good);
    EXPECT_EQ(key.Key.Length, 16);
    EXPECT_NE(room, Bytes(16, 0xAB));
}

// ---- P_SHA1 and keysets -------------------------------------------------------------

// P_SHA1 computed straight from the TLS definition with OpenSSL's HMAC.
Bytes ReferencePSha1(const Bytes& secret, const Bytes& seed, size_t length)
{
    // A(1) = HMAC(secret, seed). Each output block is HMAC(secret, A(i) + seed), and A(i+1) =
    // HMAC(secret, A(i)). Blocks are appended until the length is reached, then the output is cut:
    // for 21 bytes, two blocks give 40 and 19 are dropped.
    Bytes out;
    unsigned char a[20];
    unsigned int n = 0;
    // a starts as A(1), the HMAC of the seed alone.
    HMAC(EVP_sha1(), secret.data(), (int)secret.size(), seed.data(), seed.size(), a, &n);
    while (out.size() < length) {
        Bytes input(a, a + 20);
        input.insert(input.end(), seed.begin(), seed.end());
        unsigned char block[20];
        HMAC(EVP_sha1(), secret.data(), (int)secret.size(), input.data(), input.size(), block, &n);
        out.insert(out.end(), block, block + 20);
        // The next A is computed from the current one and stored back into a, ready for the next
        // block.
        HMAC(EVP_sha1(), secret.data(), (int)secret.size(), a, 20, a, &n);
    }
    // Drops the tail of the last block when length is not a multiple of 20.
    out.resize(length);
    return out;
}

TEST(CryptoDeriveKey, MatchesPSha1ComputedFromHmac)
{
    Provider p(ZibKx_SecurityPolicy_Basic256);
    // Fixed patterns keep the check repeatable: secret bytes run 1, 8, 15, … and seed bytes 255,
    // 254, ….
    Bytes secret(32), seed(32);
    for (size_t i = 0; i < 32; i++) {
        secret[i] = (unsigned char)(i * 7 + 1);
        seed[i] = (unsigned char)(255 - i);
    }
    // 20 is one block, 21 needs a second block cut to one byte, 88 a Basic256 keyset.
    for (ZibKx_Int32 length : {1, 20, 21, 40, 88, 512}) {
        SCOPED_TRACE(length);
        // The buffer is 8 bytes longer than asked and filled with 0xEE. The key's length is then
        // cut to the request, so the sentinel after it shows any overrun.
        Bytes out(length + 8, 0xEE);
        // Type 0 on entry; DeriveKey must set it to the random-key type.
        ZibKx_Key key = kxtest::KeyView(0, out);
        key.Key.Length = length;
        ASSERT_EQ(p->DeriveKey(&p.p, View(secret), View(seed), length, &key), ZibKx_Good);
        EXPECT_EQ(key.Key.Length, length);
        EXPECT_EQ(key.Type, ZibKx_Crypto_KeyType_Random);
        Bytes expected = ReferencePSha1(secret, seed, length);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + length), expected);
        EXPECT_EQ(out[length], 0xEE) << "wrote past the requested length";
    }
}

// DeriveKey accepts at most 512 bytes, half the GenerateKey limit, and -1 reports the 16-byte
// nonce length of Basic128Rsa15.
TEST(CryptoDeriveKey, LimitsAndRoom)
{
    Provider p(ZibKx_SecurityPolicy_Basic128Rsa15);
    Bytes secret(16, 1), seed(16, 2), out(600);
    ZibKx_Key query;
    ZibKx_Key_Initialize(&query);
    EXPECT_EQ(p->DeriveKey(&p.p, View(secret), View(seed), -1, &query), ZibKx_Good);
    EXPECT_EQ(query.Key.Length, 16); // nonce length
    // query still has no buffer, so 512 is accepted as a length request and 513 refused.
    EXPECT_EQ(p->DeriveKey(&p.p, View(secret), View(seed), 512, &query), ZibKx_Good);
    EXPECT_EQ(p->DeriveKey(&p.p, View(secret), View(seed), 513, &query), ZibKx_BadInvalidArgument);
    // A secret with length -1 and no data is refused.
    ZibKx_ByteString none{-1, nullptr};
    EXPECT_EQ(p->DeriveKey(&p.p, none, View(seed), 16, &query), ZibKx_BadInvalidArgument);
    // A buffer smaller than the length asked for is refused, not overrun.
    ZibKx_Key small = kxtest::KeyView(0, out);
    // The buffer behind small is 600 bytes, but its declared length of 10 is what counts, so a
    // 20-byte request is refused.
    small.Key.Length = 10;
    EXPECT_EQ(p->DeriveKey(&p.p, View(secret), View(seed), 20, &small), ZibKx_BadInvalidArgument);
}

// Keysets follow a two-call protocol. The first call with -1 gives each of the six keys its length
// and no data; the caller then allocates, and the second call fills them.
TEST(CryptoDeriveChannelKeysets, LengthQueryThenSplitOfTheDerivedBytes)
{
    struct Case {
        const char* uri;
        ZibKx_Int32 sign, enc, iv;
    } cases[] = {
        {ZibKx_SecurityPolicy_Basic128Rsa15, 16, 16, 16},
        {ZibKx_SecurityPolicy_Basic256, 24, 32, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        Provider p(c.uri);
        // Both policies get 32-byte nonces here, even though Basic128Rsa15's own nonce length is
        // 16.
        Bytes clientNonce(32, 0x11), serverNonce(32, 0x22);
        ZibKx_SecurityKeyset client, server;
        ZibKx_SecurityKeyset_Initialize(&client);
        ZibKx_SecurityKeyset_Initialize(&server);
        ASSERT_EQ(p->DeriveChannelKeysets(&p.p, View(clientNonce), View(serverNonce), -1, &client, &server),
                  ZibKx_Good);
        // Order: client signing, encryption and IV, then the same three for the server. The
        // lengths array and offset formula below index this order.
        ZibKx_Key* keys[] = {&client.SigningKey, &client.EncryptionKey, &client.InitializationVector,
                             &server.SigningKey, &server.EncryptionKey, &server.InitializationVector};
        const ZibKx_Int32 lengths[] = {c.sign, c.enc, c.iv, c.sign, c.enc, c.iv};
        for (int i = 0; i < 6; i++) {
            EXPECT_EQ(keys[i]->Key.Length, lengths[i]);
            EXPECT_EQ(keys[i]->Key.Data, nullptr);
            // Stack allocator, because ZibKx_SecurityKeyset_Clear later takes these keys.
            keys[i]->Key.Data = (ZibKx_Byte*)ZibKx_Memory_Alloc(keys[i]->Key.Length);
        }
        ASSERT_EQ(p->DeriveChannelKeysets(&p.p, View(clientNonce), View(serverNonce), -1, &client, &server),
                  ZibKx_Good);
        // First keyset: secret = second nonce, seed = first nonce; second the other way round.
        const int total = c.sign + c.enc + c.iv;
        Bytes first = ReferencePSha1(serverNonce, clientNonce, total);
        Bytes second = ReferencePSha1(clientNonce, serverNonce, total);
        for (int i = 0; i < 6; i++) {
            const Bytes& ref = i < 3 ? first : second;
            // Within one stream the signing key starts at 0, the encryption key at sign and the IV
            // at sign+enc; for Basic256 that is 0, 24 and 56.
            int offset = (i % 3 == 0) ? 0 : (i % 3 == 1) ? c.sign : c.sign + c.enc;
            EXPECT_EQ(0, std::memcmp(keys[i]->Key.Data, ref.data() + offset, lengths[i])) << i;
            EXPECT_EQ(keys[i]->Type, ZibKx_Crypto_KeyType_Random);
        }
        // Clearing empties the keys, so their data pointers go back to null.
        ZibKx_SecurityKeyset_Clear(&client);
        ZibKx_SecurityKeyset_Clear(&server);
        EXPECT_EQ(client.SigningKey.Key.Data, nullptr);
    }
}

// ---- AES-CBC ----------------------------------------------------------------------------

TEST(CryptoSymmetric, KeyMustHaveThePolicysLength)
{
    // Each policy refuses keys of any other length, even lengths that are valid AES sizes, with
    // the generic ZibKx_Bad status.
    struct Case {
        const char* uri;
        size_t keyLength;
    } cases[] = {
        {ZibKx_SecurityPolicy_Basic128Rsa15, 24},
        {ZibKx_SecurityPolicy_Basic128Rsa15, 32},
        {ZibKx_SecurityPolicy_Basic256, 24},
        {ZibKx_SecurityPolicy_Basic256, 16},
    };
    // Two 16-byte blocks of data, so only the key length can make the calls fail.
    Bytes iv(16), data(32), out(32);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.uri) + " " + std::to_string(c.keyLength));
        Provider p(c.uri);
        Bytes k(c.keyLength, 3);
        ZibKx_Key key = kxtest::KeyView(1, k);
        ZibKx_UInt32 outLength = 0;
        EXPECT_EQ(p->SymmetricEncrypt(&p.p, data.data(), 32, &key, iv.data(), out.data(), &outLength), ZibKx_Bad);
        EXPECT_EQ(p->SymmetricDecrypt(&p.p, data.data(), 32, &key, iv.data(), out.data(), &outLength), ZibKx_Bad);
    }
}

TEST(CryptoSymmetric, MatchesOpenSslAesCbcAndLeavesTheIvAlone)
{
    for (auto c :
         {std::make_pair(ZibKx_SecurityPolicy_Basic128Rsa15, 16), std::make_pair(ZibKx_SecurityPolicy_Basic256, 32)}) {
        SCOPED_TRACE(c.first);
        Provider p(c.first);
        // The IV buffer holds 32 bytes, the Basic256 IV length; only its first 16 feed AES-CBC.
        Bytes k(c.second), iv(32), plain(64);
        for (size_t i = 0; i < k.size(); i++) k[i] = (unsigned char)(i + 1);
        for (size_t i = 0; i < iv.size(); i++) iv[i] = (unsigned char)(0xA0 + i);
        for (size_t i = 0; i < plain.size(); i++) plain[i] = (unsigned char)(i * 3);
        const Bytes ivBefore = iv;
        ZibKx_Key key = kxtest::KeyView(1, k);

        ZibKx_UInt32 length = 0;
        // A null output makes this a length query; with no padding the answer equals the 64-byte
        // input.
        ASSERT_EQ(p->SymmetricEncrypt(&p.p, plain.data(), 64, &key, iv.data(), nullptr, &length), ZibKx_Good);
        EXPECT_EQ(length, 64u);
        Bytes cipher(64);
        ASSERT_EQ(p->SymmetricEncrypt(&p.p, plain.data(), 64, &key, iv.data(), cipher.data(), &length), ZibKx_Good);
        // The caller's IV is not modified, so the same buffer can be reused for the decrypt below.
        EXPECT_EQ(iv, ivBefore);

        // Reference: the library's AES-CBC with the first 16 IV bytes, no padding.
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        // The key length picks AES-128 or AES-256 for the reference.
        EVP_EncryptInit_ex(ctx, c.second == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc(), nullptr, k.data(), iv.data());
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        Bytes expected(64);
        int n = 0;
        // With padding off and 64 bytes, all four whole blocks come out of Update, so no Final
        // call is needed.
        EVP_EncryptUpdate(ctx, expected.data(), &n, plain.data(), 64);
        EVP_CIPHER_CTX_free(ctx);
        EXPECT_EQ(cipher, expected);

        Bytes back(64);
        ASSERT_EQ(p->SymmetricDecrypt(&p.p, cipher.data(), 64, &key, iv.data(), back.data(), &length), ZibKx_Good);
        EXPECT_EQ(length, 64u);
        EXPECT_EQ(back, plain);

        // No padding is added or removed: a partial block fails.
        EXPECT_EQ(p->SymmetricEncrypt(&p.p, plain.data(), 20, &key, iv.data(), cipher.data(), &length), ZibKx_Bad);
        // A null input with a nonzero length gives BadInvalidArgument, unlike the plain ZibKx_Bad
        // for a partial block.
        EXPECT_EQ(p->SymmetricEncrypt(&p.p, nullptr, 16, &key, iv.data(), cipher.data(), &length),
                  ZibKx_BadInvalidArgument);
    }
}

// ---- RSA ---------------------------------------------------------------------------------

class CryptoRsa : public ::testing::Test {
protected:
    // Generates one 1024-bit RSA pair per suite with the same two-call protocol. The first call
    // reports 1024 as room for both keys; the second fills the heap buffers and sets the real DER
    // lengths. Every CryptoRsa test then shares these keys.
    static void SetUpTestSuite()
    {
        Provider p(ZibKx_SecurityPolicy_Basic256);
        ZibKx_Key pub, priv;
        ZibKx_Key_Initialize(&pub);
        ZibKx_Key_Initialize(&priv);
        ASSERT_EQ(p->GenerateAsymmetricKeypair(&p.p, ZibKx_Crypto_KeyType_Rsa, 1024, &pub, &priv), ZibKx_Good);
        EXPECT_EQ(pub.Key.Length, 1024);
        EXPECT_EQ(priv.Key.Length, 1024);
        // Heap vectors outlive this function and the local provider; TearDownTestSuite frees them.
        publicDer = new Bytes(pub.Key.Length);
        privateDer = new Bytes(priv.Key.Length);
        pub.Key.Data = publicDer->data();
        priv.Key.Data = privateDer->data();
        ASSERT_EQ(p->GenerateAsymmetricKeypair(&p.p, ZibKx_Crypto_KeyType_Rsa, 1024, &pub, &priv), ZibKx_Good);
        EXPECT_EQ(pub.Type, ZibKx_Crypto_KeyType_Rsa_Public);
        EXPECT_EQ(priv.Type, ZibKx_Crypto_KeyType_Rsa_Private);
        // Trims the buffers from the reported room down to the bytes actually written.
        publicDer->resize(pub.Key.Length);
        privateDer->resize(priv.Key.Length);
    }
    static void TearDownTestSuite()
    {
        delete publicDer;
        delete privateDer;
    }
    static Bytes* publicDer;
    static Bytes* privateDer;
    // A new key struct over the shared bytes on each call; tests must never clear it.
    ZibKx_Key Public() { return kxtest::KeyView(ZibKx_Crypto_KeyType_Rsa_Public, *publicDer); }
    ZibKx_Key Private() { return kxtest::KeyView(ZibKx_Crypto_KeyType_Rsa_Private, *privateDer); }
};
// Null until SetUpTestSuite runs.
Bytes* CryptoRsa::publicDer;
Bytes* CryptoRsa::privateDer;

TEST_F(CryptoRsa, KeypairRequestsAndLengths)
{
    Provider p(ZibKx_SecurityPolicy_Basic128Rsa15);
    ZibKx_Key pub, priv;
    ZibKx_Key_Initialize(&pub);
    ZibKx_Key_Initialize(&priv);
    // 1536 bits and key type 7 are refused; a 2048-bit request reports 2048 as its room, as 1024
    // did in the suite setup.
    EXPECT_EQ(p->GenerateAsymmetricKeypair(&p.p, ZibKx_Crypto_KeyType_Rsa, 1536, &pub, &priv),
              ZibKx_BadInvalidArgument);
    EXPECT_EQ(p->GenerateAsymmetricKeypair(&p.p, 7, 1024, &pub, &priv), ZibKx_BadInvalidArgument);
    EXPECT_EQ(p->GenerateAsymmetricKeypair(&p.p, ZibKx_Crypto_KeyType_Rsa, 2048, &pub, &priv), ZibKx_Good);
    EXPECT_EQ(pub.Key.Length, 2048);

    ZibKx_Int32 bits = 0;
    EXPECT_EQ(p->GetAsymmetricKeyLength(&p.p, Public(), &bits), ZibKx_Good);
    EXPECT_EQ(bits, 1024);
    // Only a public key has a readable length; for the private key the call fails and sets bits to
    // -1.
    EXPECT_EQ(p->GetAsymmetricKeyLength(&p.p, Private(), &bits), ZibKx_BadInvalidArgument);
    EXPECT_EQ(bits, -1);
}

TEST_F(CryptoRsa, EcKeypairIsSpkiAndEcPrivateKey)
{
    Provider p(ZibKx_SecurityPolicy_Basic256);
    Bytes pubBytes(1024), privBytes(1024);
    // The buffers already have 1024 bytes of room, so one call fills them without a length query.
    ZibKx_Key pub = kxtest::KeyView(0, pubBytes), priv = kxtest::KeyView(0, privBytes);
    ASSERT_EQ(p->GenerateAsymmetricKeypair(&p.p, ZibKx_Crypto_KeyType_Ec, 1024, &pub, &priv), ZibKx_Good);
    EXPECT_EQ(pub.Type, ZibKx_Crypto_KeyType_Ec_Public);
    EXPECT_EQ(priv.Type, ZibKx_Crypto_KeyType_Ec_Private);
    const unsigned char* q = pubBytes.data();
    // The public key must parse as SubjectPublicKeyInfo. Its curve is 192 bits, whatever the 1024
    // passed as the size.
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &q, pub.Key.Length);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_EC);
    EXPECT_EQ(EVP_PKEY_get_bits(key), 192);
    EVP_PKEY_free(key);
}

TEST_F(CryptoRsa, BlockCountsOfA1024BitKey)
{
    // 300 bytes: OAEP takes 86 per block (4 blocks), PKCS#1 v1.5 117 (3 blocks).
    struct Case {
        const char* uri;
        ZibKx_UInt32 cipherLength;
        ZibKx_UInt32 plainRoom;
    } cases[] = {
        {ZibKx_SecurityPolicy_Basic256, 512, 4 * 86},
        {ZibKx_SecurityPolicy_Basic128Rsa15, 384, 3 * 117},
    };
    Bytes plain(300);
    for (size_t i = 0; i < plain.size(); i++) plain[i] = (unsigned char)i;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        Provider p(c.uri);
        ZibKx_Key pub = Public(), priv = Private();
        ZibKx_UInt32 length = 0;
        ASSERT_EQ(p->AsymmetricEncrypt(&p.p, plain.data(), 300, &pub, nullptr, &length), ZibKx_Good);
        EXPECT_EQ(length, c.cipherLength);
        Bytes cipher(length);
        ASSERT_EQ(p->AsymmetricEncrypt(&p.p, plain.data(), 300, &pub, cipher.data(), &length), ZibKx_Good);
        EXPECT_EQ(length, c.cipherLength);

        ZibKx_UInt32 room = 0;
        // The decrypt query reports blocks times the plaintext bound per block, 344 or 351, an
        // upper bound rather than the 300 actually recovered.
        ASSERT_EQ(p->AsymmetricDecrypt(&p.p, cipher.data(), length, &priv, nullptr, &room), ZibKx_Good);
        EXPECT_EQ(room, c.plainRoom);
        Bytes back(room);
        ASSERT_EQ(p->AsymmetricDecrypt(&p.p, cipher.data(), length, &priv, back.data(), &room), ZibKx_Good);
        EXPECT_EQ(room, 300u);
        back.resize(room);
        EXPECT_EQ(back, plain);
    }
}

TEST_F(CryptoRsa, EncryptionArgumentErrors)
{
    Provider p(ZibKx_SecurityPolicy_Basic256);
    ZibKx_Key pub = Public(), priv = Private();
    Bytes data(129);
    // Starts at 7, so the failing calls visibly set it to 0xFFFFFFFF.
    ZibKx_UInt32 length = 7;
    // 129 bytes is not a whole number of 128-byte blocks, so the call is refused with
    // BadInvalidArgument and the length set to 0xFFFFFFFF.
    EXPECT_EQ(p->AsymmetricDecrypt(&p.p, data.data(), 129, &priv, nullptr, &length), ZibKx_BadInvalidArgument);
    EXPECT_EQ(length, 0xFFFFFFFFu);
    // Each direction rejects the wrong key type: decrypt refuses a public key and encrypt refuses
    // a private one.
    EXPECT_EQ(p->AsymmetricDecrypt(&p.p, data.data(), 128, &pub, nullptr, &length), ZibKx_BadInvalidArgument);
    EXPECT_EQ(p->AsymmetricEncrypt(&p.p, data.data(), 0, &pub, nullptr, &length), ZibKx_BadInvalidArgument);
    EXPECT_EQ(length, 0xFFFFFFFFu);
    EXPECT_EQ(p->AsymmetricEncrypt(&p.p, data.data(), 10, &priv, nullptr, &length), ZibKx_BadInvalidArgument);
    // A block that does not decrypt.
    Bytes garbage(128, 0x5A);
    Bytes out(128);
    // A whole block that fails to decrypt gives the generic ZibKx_Bad, again with the length set
    // to 0xFFFFFFFF.
    EXPECT_EQ(p->AsymmetricDecrypt(&p.p, garbage.data(), 128, &priv, out.data(), &length), ZibKx_Bad);
    EXPECT_EQ(length, 0xFFFFFFFFu);
    Bytes broken = {1, 2, 3};
    ZibKx_Key bad = kxtest::KeyView(ZibKx_Crypto_KeyType_Rsa_Public, broken);
    // A public key whose bytes do not parse is an argument error, not ZibKx_Bad.
    EXPECT_EQ(p->AsymmetricEncrypt(&p.p, data.data(), 10, &bad, nullptr, &length), ZibKx_BadInvalidArgument);
}

TEST_F(CryptoRsa, SignatureVerifiesAndRejectsAlteredData)
{
    Provider p(ZibKx_SecurityPolicy_Basic128Rsa15);
    ZibKx_Key pub = Public(), priv = Private();
    Bytes data(1000, 0x42);
    // 128 bytes is exactly the signature size of the 1024-bit key; one byte less is refused below.
    Bytes sigBytes(128);
    ZibKx_ByteString sig = View(sigBytes);
    ASSERT_EQ(ZibKx_Crypto_AsymmetricSign(&p.p, 1000, data.data(), &priv, &sig), ZibKx_Good);
    EXPECT_EQ(sig.Length, 128);
    EXPECT_EQ(ZibKx_Crypto_AsymmetricVerify(&p.p, 1000, data.data(), &pub, &sig), ZibKx_Good);
    // Flipping the last bit of the data makes verification fail with ZibKx_Bad.
    data[999] ^= 1;
    EXPECT_EQ(ZibKx_Crypto_AsymmetricVerify(&p.p, 1000, data.data(), &pub, &sig), ZibKx_Bad);

    ZibKx_ByteString tooSmall{127, sigBytes.data()};
    EXPECT_EQ(ZibKx_Crypto_AsymmetricSign(&p.p, 1000, data.data(), &priv, &tooSmall), ZibKx_BadInvalidArgument);
    // Sign refuses a public key and verify a private one.
    EXPECT_EQ(ZibKx_Crypto_AsymmetricSign(&p.p, 1000, data.data(), &pub, &sig), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_Crypto_AsymmetricVerify(&p.p, 1000, data.data(), &priv, &sig), ZibKx_BadInvalidArgument);

    // A private key that does not decode: BadUnexpectedError. The library's
    // reason goes to the stack's trace as one error line, and only there:
    // nothing with the trace off or without the error level, nothing on the
    // process's own output either way.
    Bytes broken = {0x30, 0x03, 0x02, 0x01, 0x00};
    ZibKx_Key brokenKey = kxtest::KeyView(ZibKx_Crypto_KeyType_Rsa_Private, broken);
    // Three trace levels: off, every bit except the error bit, and the error bit alone. Only the
    // last should produce a trace line.
    for (ZibKx_UInt32 level : {0u, 0xFFFFFFFFu & ~ZIBKX_TRACE_LEVEL_ERROR, ZIBKX_TRACE_LEVEL_ERROR}) {
        SCOPED_TRACE(level);
        kxtest::TraceCapture capture(level);
        EXPECT_EQ(ZibKx_Crypto_AsymmetricSign(&p.p, 1000, data.data(), &brokenKey, &sig), ZibKx_BadUnexpectedError);
        // Stopped before the comparisons, so the captured text is complete.
        capture.Stop();
        EXPECT_EQ(capture.out + capture.err, "");
        if (level != ZIBKX_TRACE_LEVEL_ERROR) {
            EXPECT_EQ(capture.traced, "");
            // The quiet levels skip the content checks on the trace line.
            continue;
        }
        // rfind from position 0 is a prefix test: the line must start with the function name and
        // the library's error text.
        EXPECT_EQ(capture.traced.rfind("*** RSA_Private_Sign: error:", 0), 0u) << capture.traced;
        EXPECT_EQ(capture.traced.substr(capture.traced.size() - 5), " ***\n") << capture.traced;
    }
}

// ---- HMAC ----------------------------------------------------------------------------------

TEST(CryptoHmac, SignMatchesHmacSha1AndVerifyChecksEveryByte)
{
    // The 24-byte key is Basic256's signing key length. A signature of length -1 with no data
    // turns the first call into a length query.
    Provider p(ZibKx_SecurityPolicy_Basic256);
    Bytes k(24, 0x0B), data(100, 0xCD);
    ZibKx_Key key = kxtest::KeyView(1, k);
    ZibKx_ByteString sig{-1, nullptr};
    ASSERT_EQ(p->SymmetricSign(&p.p, data.data(), 100, &key, &sig), ZibKx_Good);
    // HMAC-SHA1 output is 20 bytes.
    EXPECT_EQ(sig.Length, 20);
    Bytes sigBytes(20);
    // The same record now points at a 20-byte buffer, and its length is still 20 from the query.
    sig.Data = sigBytes.data();
    ASSERT_EQ(p->SymmetricSign(&p.p, data.data(), 100, &key, &sig), ZibKx_Good);
    unsigned char expected[20];
    unsigned int n = 0;
    HMAC(EVP_sha1(), k.data(), 24, data.data(), 100, expected, &n);
    EXPECT_EQ(0, std::memcmp(sigBytes.data(), expected, 20));

    EXPECT_EQ(p->SymmetricVerify(&p.p, data.data(), 100, &key, &sig), ZibKx_Good);
    // Flipping the top bit of the first, a middle and the last byte must each fail verification,
    // so every position is compared.
    for (int i : {0, 10, 19}) {
        Bytes altered = sigBytes;
        altered[i] ^= 0x80;
        ZibKx_ByteString a = View(altered);
        EXPECT_EQ(p->SymmetricVerify(&p.p, data.data(), 100, &key, &a), ZibKx_BadSignatureInvalid) << i;
    }
    ZibKx_ByteString shortSig{19, sigBytes.data()};
    // A 19-byte signature is an argument error rather than an invalid signature.
    EXPECT_EQ(p->SymmetricVerify(&p.p, data.data(), 100, &key, &shortSig), ZibKx_BadInvalidArgument);
    // Zero-length data is refused.
    EXPECT_EQ(p->SymmetricVerify(&p.p, data.data(), 0, &key, &sig), ZibKx_BadInvalidArgument);
    ZibKx_ByteString room{10, sigBytes.data()};
    EXPECT_EQ(p->SymmetricSign(&p.p, data.data(), 100, &key, &room), ZibKx_BadInvalidArgument);
    ZibKx_Key noKey = kxtest::KeyView(1, k);
    // A key of length 0 is refused, though its buffer still has 24 bytes.
    noKey.Key.Length = 0;
    EXPECT_EQ(p->SymmetricSign(&p.p, data.data(), 100, &noKey, &sig), ZibKx_BadInvalidArgument);
}

} // namespace
