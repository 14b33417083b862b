// Secured connects end to end over 127.0.0.1: the client channel against a
// byte-level peer that plays the server's part of the secure conversation
// with certificates made at test time (Basic128Rsa15 and Basic256, modes
// Sign and SignAndEncrypt), and the checks of the server's certificate; the
// TCP connection's limits and states.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "stack/crypto/cert_fixture.h"
#include "stack/support/byte_peer.h"
#include "stack/support/secure_fixture.h"
#include "stack/support/wait_until.h"

extern "C" {
#include "zibkx_channel.h"
#include "zibkx_tcpconnection.h"
#include "zibkx_typeregistry.h"
}

namespace {

// Evaluated once during static initialization, so kxtest::UseStack runs before any test in this
// file.
static const bool kUsesStack = kxtest::UseStack();

using kxtest::Bytes;
using kxtest::BytePeer;
using kxtest::PeerSession;

// An RSA 2048 key and a certificate made with it under `name`. The certificate is kept as DER and
// the key as PKCS#1 DER, both in vectors owned by the object.
struct Identity {
    kxtest::Bytes certificate;
    kxtest::Bytes privateKey; // PKCS#1 DER
    explicit Identity(const char* name)
    {
        EVP_PKEY* key = kxtest::NewRsaKey(2048);
        X509* cert = kxtest::MakeCertificate(key, name, nullptr, nullptr, -60, 86400, 1, false);
        certificate = kxtest::Der(cert);
        // The standard OpenSSL two-pass encoding: a null output pointer returns the needed length,
        // and the second call writes into the buffer and advances `p`.
        int size = i2d_PrivateKey(key, nullptr);
        privateKey.resize((size_t)size);
        unsigned char* p = privateKey.data();
        i2d_PrivateKey(key, &p);
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    // These views point into the member vectors, so they stay valid only while the Identity lives.
    ZibKx_ByteString Certificate() { return {(ZibKx_Int32)certificate.size(), certificate.data()}; }
    ZibKx_ByteString KeyBytes() { return {(ZibKx_Int32)privateKey.size(), privateKey.data()}; }
    ZibKx_Key Key() { return {ZibKx_Crypto_KeyType_Rsa_Private, KeyBytes(), nullptr}; }
};

// Function-local statics are built once, on first use, so each test and each SecuredServer here
// shares one client key pair and one server key pair.
Identity& Client()
{
    static Identity id("client");
    return id;
}
Identity& Server()
{
    static Identity id("server");
    return id;
}

// Decodes the message a secure input stream holds.
void* DecodeMessage(ZibKx_Stream* message, ZibKx_EncodeableType** type)
{
    // Rewound before decoding so the decoder starts at the beginning of the message body the
    // secure stream holds.
    ZibKx_SecureStream_Rewind(message);
    ZibKx_Decoder* factory = nullptr;
    ZibKx_BinaryDecoder_Create(&factory);
    ZibKx_MessageContext context;
    ZibKx_MessageContext_Initialize(&context);
    context.NamespaceUris = &ZibKx_ProxyStub_g_NamespaceUris;
    context.KnownTypes = &ZibKx_ProxyStub_g_EncodeableTypes;
    ZibKx_Decoder* handle = nullptr;
    void* object = nullptr;
    *type = nullptr;
    if (factory->Open(factory, message, &context, &handle) == ZibKx_Good) {
        handle->ReadMessage(handle, type, &object);
        factory->Close(factory, &handle);
    }
    ZibKx_Encoder_Delete(&factory);
    return object;
}

// Writes `message` through a secure output stream made by `make` and returns
// the chunks.
template <typename Make>
std::vector<Bytes> Secure(void* message, ZibKx_EncodeableType* type, Make make)
{
    // CaptureSocket records each write the transport stream makes. The chunks are copied out only
    // after `out` has been closed, because Close emits the final chunk.
    kxtest::CaptureSocket socket;
    ZibKx_Stream* transport = kxtest::CaptureOutput(&socket, 65536);
    ZibKx_Stream* out = nullptr;
    EXPECT_EQ(make(transport, &out), ZibKx_Good);
    Bytes body = kxtest::EncodeMessage(message, type);
    EXPECT_EQ(ZibKx_Stream_Write(out, body.data(), (ZibKx_UInt32)body.size()), ZibKx_Good);
    EXPECT_EQ(ZibKx_Stream_Close(out), ZibKx_Good);
    ZibKx_Stream_Delete(&out);
    ZibKx_Stream_Delete(&transport);
    std::vector<Bytes> chunks;
    for (auto& c : socket.written) chunks.emplace_back(c.begin(), c.end());
    return chunks;
}

// The server's side of a secured conversation: the OpenSecureChannel
// exchange, then every Read answered with a Double until the client closes.
struct SecuredServer {
    // A fresh SecuredServer serves every session of one BytePeer, in the policy `uri` and
    // expecting the message security mode `mode`.
    SecuredServer(const char* uri, ZibKx_UInt32 mode) : uri(uri), mode(mode) {}
    const char* uri;
    ZibKx_UInt32 mode;
    bool sendOwnCertificate = true; // false: answer with another certificate
    bool tamper = false;            // flip the last byte of the first session's answers
    // Holds the result of the first session only: "reads N" after N Reads, or a description of the
    // first check that failed.
    std::promise<std::string> outcome;
    int sessions = 0;
    // Only its address is used, as the connection handle given to the server-side channel's Open.
    int connection = 0;

    void Run(PeerSession& s)
    {
        std::string result = Serve(s);
        // The post-increment makes only the first call set the promise, since a promise can be
        // fulfilled once. Later sessions, such as the reconnect after tampering, still run but
        // their results are dropped.
        if (sessions++ == 0) outcome.set_value(result);
    }

    std::string Serve(PeerSession& s)
    {
        // The client's Hello, answered with an Acknowledge built by the test support.
        if (s.ReadChunk().empty()) return "no hello";
        s.Write(kxtest::Acknowledge());
        Bytes open = s.ReadChunk();
        ZibKx_StatusCode status = ZibKx_Good;
        ZibKx_Stream* in = kxtest::ChunkInput(kxtest::Chunk(open.begin(), open.end()), 65536, &status);
        if (in == nullptr) return "bad open chunk";
        ZibKx_CryptoProvider* provider = kxtest::NewProvider(uri);
        ZibKx_UInt32 kind = 0, channelId = 0;
        ZibKx_String policy;
        ZibKx_ByteString sender, thumbprint;
        ZibKx_SecureStream_CheckInputHeaderType(in, &kind);
        ZibKx_SecureStream_ReadAsymmetricHeader(in, &channelId, &policy, &sender, &thumbprint);
        std::string got;
        // A secured open request must carry the sender's certificate and a 20-byte receiver
        // thumbprint; otherwise the exchange stops here.
        if (sender.Length <= 0 || thumbprint.Length != 20) got = "open request not secured";
        ZibKx_ByteString own = Server().Certificate();
        ZibKx_Key key = Server().Key();
        ZibKx_Stream* message = nullptr;
        // The asymmetric layer is always read as SignAndEncrypt, whatever mode the channel will
        // use, with the server's own certificate and key and the sender's certificate.
        if (got.empty() &&
            ZibKx_SecureStream_CreateAsymmetricInput(provider, ZIBKX_SECURITYMODE_SIGNANDENCRYPT, &own, &key, &sender,
                                                     &thumbprint, 1, &message) != ZibKx_Good) {
            got = "cannot read the open request";
        }
        // Appending verifies and takes in the chunk. A refusal here means the client signed or
        // encrypted the open request so that the server identity could not accept it.
        if (got.empty() && ZibKx_SecureStream_AppendInput(in, message, nullptr, nullptr, nullptr) != ZibKx_Good) {
            got = "open request refused";
        }
        ZibKx_Stream_Delete(&in);
        ZibKx_EncodeableType* type = nullptr;
        void* object = got.empty() ? DecodeMessage(message, &type) : nullptr;
        // The request id is read before `message` is deleted; the open response must carry it
        // back.
        ZibKx_UInt32 requestId = got.empty() ? ZibKx_SecureStream_GetState(message)->RequestId : 0;
        ZibKx_Stream_Delete(&message);
        if (got.empty() && (type == nullptr || type->TypeId != ZibKx_OpenSecureChannelRequest_EncodeableType.TypeId)) {
            got = "not an open request";
        }
        ZibKx_SecureChannel* channel = nullptr;
        // Created on every path, so the single delete at the end covers failures too.
        ZibKx_TcpSecureChannel_Create(&channel);
        if (got.empty()) {
            auto* request = static_cast<ZibKx_OpenSecureChannelRequest*>(object);
            // A mode mismatch is recorded but the response is still sent. The request loop below
            // is then skipped because `got` is no longer empty.
            if ((ZibKx_UInt32)request->SecurityMode != mode) got = "wrong mode requested";
            ZibKx_Byte serverNonceBytes[32];
            // A fixed server nonce: the bytes are 200, 199, … 169, and only the provider's
            // NonceLength of them are used.
            for (int i = 0; i < 32; ++i) serverNonceBytes[i] = (ZibKx_Byte)(200 - i);
            ZibKx_ByteString serverNonce = {provider->KeyLengths->NonceLength, serverNonceBytes};
            ZibKx_SecurityKeyset *first = nullptr, *second = nullptr;
            // Both keysets come from the client's nonce and this server nonce, so the client can
            // derive the same keys from the response.
            ZibKx_SecureChannel_DeriveKeysets(mode, provider, &request->ClientNonce, &serverNonce, &first, &second);
            ZibKx_DateTime now = {0, 0};
            // Channel id 5, token 1 and lifetime 600000 match the security token sent below. The
            // provider passes to the channel here.
            channel->Open(channel, &connection, 5, 1, now, 600000, mode, &own, &sender, first, second, provider);
            provider = nullptr; // the channel's now
            ZibKx_OpenSecureChannelResponse response;
            ZibKx_OpenSecureChannelResponse_Initialize(&response);
            response.SecurityToken.ChannelId = 5;
            response.SecurityToken.TokenId = 1;
            response.SecurityToken.RevisedLifetime = 600000;
            response.ServerNonce = serverNonce;
            ZibKx_String uriText;
            ZibKx_String_Initialize(&uriText);
            ZibKx_String_AttachReadOnly(&uriText, uri);
            // With sendOwnCertificate false, the answer is signed with the client's identity
            // instead of the server's, so the client's check against its configured server
            // certificate must fail.
            Identity& answering = sendOwnCertificate ? Server() : Client();
            ZibKx_ByteString answeringCert = answering.Certificate();
            ZibKx_Key answeringKey = answering.Key();
            ZibKx_ByteString clientCert = sender;
            ZibKx_Byte thumb[20];
            // A 20-byte buffer that the provider fills with the thumbprint of the client's
            // certificate. The response names the receiver by this thumbprint.
            ZibKx_ByteString clientThumbprint = {20, thumb};
            channel->Current.Provider->GetCertificateThumbprint(channel->Current.Provider, &clientCert,
                                                                &clientThumbprint);
            // The open response is encrypted to the client's certificate and signed with the
            // answering key. It echoes the request id from the open request.
            std::vector<Bytes> chunks = Secure(
                &response, &ZibKx_OpenSecureChannelResponse_EncodeableType, [&](ZibKx_Stream* t, ZibKx_Stream** out) {
                    return ZibKx_SecureStream_CreateOpenSecureChannelOutput(
                        t, channel, requestId, &uriText, ZIBKX_SECURITYMODE_SIGNANDENCRYPT, channel->Current.Provider,
                        &answeringCert, &answeringKey, &clientCert, &clientThumbprint, out);
                });
            for (const Bytes& c : chunks) s.Write(c);
        }
        if (object != nullptr) ZibKx_EncodeableObject_Delete(type, &object);
        ZibKx_String_Clear(&policy);
        ZibKx_ByteString_Clear(&sender);
        ZibKx_ByteString_Clear(&thumbprint);
        // Reached with a provider only on the paths that never called Open; after Open the pointer
        // is already null.
        ZibKx_SecureChannel_DeleteProvider(&provider);
        // Requests until the client closes.
        int reads = 0;
        // Serves requests until the client sends a CLO chunk, a read waits more than 3000 ms, or
        // the connection ends with an empty chunk.
        while (got.empty()) {
            Bytes chunk = s.ReadChunk(3000);
            if (chunk.empty()) break;
            ZibKx_Stream* request = nullptr;
            if (memcmp(chunk.data(), "CLO", 3) == 0) break;
            // AppendSymmetric checks and decrypts the chunk with the channel's keys. A failure
            // ends the session with "request refused".
            if (kxtest::AppendSymmetric(channel, kxtest::Chunk(chunk.begin(), chunk.end()), &request) != ZibKx_Good) {
                got = "request refused";
                ZibKx_Stream_Delete(&request);
                break;
            }
            void* read = DecodeMessage(request, &type);
            // Every answer reuses the request id, so the client can match each response to its
            // pending Read.
            ZibKx_UInt32 id = ZibKx_SecureStream_GetState(request)->RequestId;
            ZibKx_Stream_Delete(&request);
            if (read != nullptr) ZibKx_EncodeableObject_Delete(type, &read);
            ZibKx_ReadResponse answer;
            ZibKx_ReadResponse_Initialize(&answer);
            ZibKx_DataValue value;
            memset(&value, 0, sizeof(value));
            value.Value.Datatype = ZibKx_BuiltInType_Double;
            value.Value.Value.Double = 7.25;
            answer.NoOfResults = 1;
            // Results borrows the local value, so `answer` is not cleared afterwards.
            answer.Results = &value;
            for (const Bytes& c :
                 Secure(&answer, &ZibKx_ReadResponse_EncodeableType, [&](ZibKx_Stream*t, ZibKx_Stream**out) {
                     return ZibKx_SecureStream_CreateOutput(t, 1, id, channel, out);
                 })) {
                Bytes sent = c;
                // The last byte of a chunk lies in its signature or padding.
                if (tamper && sessions == 0 && !sent.empty()) sent.back() ^= 0x01;
                s.Write(sent);
            }
            ++reads;
        }
        ZibKx_TcpSecureChannel_Delete(&channel);
        return got.empty() ? "reads " + std::to_string(reads) : got;
    }
};

// Connects with the client's certificate and key and expects the server's certificate as the
// peer's. The arguments also set a 600000 lifetime, the requested mode and a 10000 timeout.
ZibKx_StatusCode SecuredConnect(ZibKx_Channel* channel, const BytePeer& peer, const char* uri, ZibKx_UInt32 mode)
{
    ZibKx_String policy;
    ZibKx_String_Initialize(&policy);
    ZibKx_String_AttachReadOnly(&policy, uri);
    ZibKx_ByteString cert = Client().Certificate(), key = Client().KeyBytes(), server = Server().Certificate();
    return ZibKx_Channel_Connect(channel, peer.Url().c_str(), nullptr, nullptr, &cert, &key, &server, nullptr, &policy,
                                 600000, mode, nullptr, 10000);
}

TEST(SecureConnect, EveryPolicyAndModeConnectsAndCalls)
{
    struct Case {
        const char* uri;
        ZibKx_UInt32 mode;
    } cases[] = {
        {ZibKx_SecurityPolicy_Basic128Rsa15, ZIBKX_SECURITYMODE_SIGN},
        {ZibKx_SecurityPolicy_Basic128Rsa15, ZIBKX_SECURITYMODE_SIGNANDENCRYPT},
        {ZibKx_SecurityPolicy_Basic256, ZIBKX_SECURITYMODE_SIGN},
        {ZibKx_SecurityPolicy_Basic256, ZIBKX_SECURITYMODE_SIGNANDENCRYPT},
    };
    // Every case gets its own server and peer, so each promise is fulfilled by that case's only
    // session.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.uri) + " mode " + std::to_string(c.mode));
        SecuredServer server{c.uri, c.mode};
        BytePeer peer([&](PeerSession& s) { server.Run(s); });
        ZibKx_Channel* channel = nullptr;
        ASSERT_EQ(ZibKx_Channel_Create(&channel, 1), ZibKx_Good);
        ASSERT_EQ(SecuredConnect(channel, peer, c.uri, c.mode), ZibKx_Good);
        ZibKx_ReadRequest request;
        ZibKx_ReadRequest_Initialize(&request);
        // Three Reads per case; each response must decode as a ReadResponse carrying the server's
        // 7.25.
        for (int i = 0; i < 3; ++i) {
            void* response = nullptr;
            ZibKx_EncodeableType* type = nullptr;
            ASSERT_EQ(ZibKx_Channel_InvokeService(channel, "Read", &request, &ZibKx_ReadRequest_EncodeableType,
                                                  &response, &type),
                      ZibKx_Good);
            ASSERT_EQ(type->TypeId, ZibKx_ReadResponse_EncodeableType.TypeId);
            EXPECT_EQ(static_cast<ZibKx_ReadResponse*>(response)->Results[0].Value.Value.Double, 7.25);
            ZibKx_EncodeableObject_Delete(type, &response);
        }
        EXPECT_EQ(ZibKx_Channel_Disconnect(channel), ZibKx_Good);
        ZibKx_Channel_Delete(&channel);
        // Blocks until the server's session ends: the Disconnect's close message ends the loop
        // after exactly three Reads.
        EXPECT_EQ(server.outcome.get_future().get(), "reads 3");
    }
}

TEST(SecureConnect, ATamperedAnswerDropsTheConnectionAndTheNextOneWorks)
{
    for (ZibKx_UInt32 mode : {ZIBKX_SECURITYMODE_SIGN, ZIBKX_SECURITYMODE_SIGNANDENCRYPT}) {
        SCOPED_TRACE(mode);
        // Basic128Rsa15 in both modes; only the first session's answers are altered.
        SecuredServer server{ZibKx_SecurityPolicy_Basic128Rsa15, mode};
        server.tamper = true;
        BytePeer peer([&](PeerSession& s) { server.Run(s); });
        ZibKx_Channel* channel = nullptr;
        ASSERT_EQ(ZibKx_Channel_Create(&channel, 1), ZibKx_Good);
        ASSERT_EQ(SecuredConnect(channel, peer, ZibKx_SecurityPolicy_Basic128Rsa15, mode), ZibKx_Good);
        ZibKx_ReadRequest request;
        ZibKx_ReadRequest_Initialize(&request);
        void* response = nullptr;
        ZibKx_EncodeableType* type = nullptr;
        // Its request id is under the broken signature: the request ends with
        // the connection.
        EXPECT_EQ(ZibKx_Channel_InvokeService(channel, "Read", &request, &ZibKx_ReadRequest_EncodeableType, &response,
                                              &type),
                  ZibKx_BadDisconnect);
        ZibKx_Channel_Disconnect(channel);
        // The same peer accepts a second session, which sends answers that are not altered, so the
        // channel object can connect again after the failed call.
        ASSERT_EQ(SecuredConnect(channel, peer, ZibKx_SecurityPolicy_Basic128Rsa15, mode), ZibKx_Good);
        ASSERT_EQ(ZibKx_Channel_InvokeService(channel, "Read", &request, &ZibKx_ReadRequest_EncodeableType, &response,
                                              &type),
                  ZibKx_Good);
        ZibKx_EncodeableObject_Delete(type, &response);
        ZibKx_Channel_Disconnect(channel);
        ZibKx_Channel_Delete(&channel);
        // Waits for the first session to finish, so `server` outlives its peer thread's use of it.
        server.outcome.get_future().wait();
    }
}

TEST(SecureConnect, AnOpenAnswerFromAnotherCertificateIsRefused)
{
    // The open response is signed with the client's certificate, not the server's certificate that
    // SecuredConnect configures.
    SecuredServer server{ZibKx_SecurityPolicy_Basic256, ZIBKX_SECURITYMODE_SIGNANDENCRYPT};
    server.sendOwnCertificate = false;
    BytePeer peer([&](PeerSession& s) { server.Run(s); });
    ZibKx_Channel* channel = nullptr;
    ASSERT_EQ(ZibKx_Channel_Create(&channel, 1), ZibKx_Good);
    EXPECT_EQ(SecuredConnect(channel, peer, ZibKx_SecurityPolicy_Basic256, ZIBKX_SECURITYMODE_SIGNANDENCRYPT),
              ZibKx_BadCertificateInvalid);
    ZibKx_Channel_Delete(&channel);
    // The server's result is ignored; the wait keeps `server` alive until its session ends.
    server.outcome.get_future().wait();
}

TEST(SecureConnect, AnUnsecuredOpenAnswerToASecuredRequestIsRefused)
{
    BytePeer peer([](PeerSession& s) {
        s.Open(); // answers in policy None
        s.WaitForClose(3000);
    });
    ZibKx_Channel* channel = nullptr;
    ASSERT_EQ(ZibKx_Channel_Create(&channel, 1), ZibKx_Good);
    ZibKx_StatusCode status =
        SecuredConnect(channel, peer, ZibKx_SecurityPolicy_Basic256, ZIBKX_SECURITYMODE_SIGNANDENCRYPT);
    // The configured server certificate is not the (absent) sender's.
    EXPECT_EQ(status, ZibKx_BadCertificateInvalid);
    ZibKx_Channel_Delete(&channel);
}

// ---- the TCP connection alone ---------------------------------------------------

struct Events {
    // Guards `seen`. The connection's thread appends through OnTcpEvent while the test thread
    // waits or reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int, ZibKx_StatusCode>> seen;
    bool WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // True once at least `n` events are recorded, false after waiting 5 seconds without that.
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= n; });
    }
    // The n-th event; the connection's thread may be adding one meanwhile.
    std::pair<int, ZibKx_StatusCode> At(size_t n)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.at(n);
    }
};

// Records each event with its status under the lock and wakes waiters; the event's stream is not
// touched.
ZibKx_StatusCode OnTcpEvent(ZibKx_Connection*, void* data, ZibKx_ConnectionEvent event, ZibKx_Stream** stream,
                            ZibKx_StatusCode status)
{
    (void)stream;
    auto* e = static_cast<Events*>(data);
    std::lock_guard<std::mutex> lock(e->mutex);
    e->seen.emplace_back((int)event, status);
    e->changed.notify_all();
    return ZibKx_Good;
}

TEST(TcpConnection, LimitsOfTheAcknowledgeAndTheChunkCount)
{
    std::promise<void> done;
    BytePeer peer([&](PeerSession& s) {
        s.ReadChunk();
        // The peer's limits: receive 32768, send 16384, maximum message 1000, maximum chunk count
        // 4. Then come four intermediate chunks with 4-byte bodies and no final chunk.
        s.Write(kxtest::Acknowledge(32768, 16384, 1000, 4));
        Bytes body(4, 1);
        for (int i = 0; i < 4; ++i) s.Write(kxtest::MessageChunk("MSGC", 1, 1, 1, 1, body));
        s.WaitForClose(3000);
        done.set_value();
    });
    ZibKx_Connection* connection = nullptr;
    ASSERT_EQ(ZibKx_TcpConnection_Create(&connection), ZibKx_Good);
    Events events;
    ZibKx_String url;
    ZibKx_String_Initialize(&url);
    std::string text = peer.Url();
    ZibKx_String_AttachReadOnly(&url, text.c_str());
    ASSERT_EQ(ZibKx_Connection_Connect(connection, &url, nullptr, 0, OnTcpEvent, &events),
              ZibKx_GoodCompletesAsynchronously);
    // The first event must be the successful connect, before the Acknowledge's limits are read
    // back.
    ASSERT_TRUE(events.WaitFor(1));
    EXPECT_EQ(events.At(0), std::make_pair((int)ZibKx_ConnectionEvent_Connect, ZibKx_Good));
    ZibKx_UInt32 state = 0, receive = 0, send = 0, maxMessage = 0, maxChunks = 0;
    // The state follows as "connected", and the four limits are the values the Acknowledge
    // advertised.
    ZibKx_TcpConnection_GetLimits(connection, &state, &receive, &send, &maxMessage, &maxChunks, nullptr);
    EXPECT_EQ(state, ZIBKX_TCPCONNECTION_STATE_CONNECTED);
    EXPECT_EQ(receive, 32768u);
    EXPECT_EQ(send, 16384u);
    EXPECT_EQ(maxMessage, 1000u);
    EXPECT_EQ(maxChunks, 4u);

    // Three intermediate chunks pass, the fourth is one too many.
    ASSERT_TRUE(events.WaitFor(5));
    // Events 1 to 3 are the first three intermediate chunks. Event 4 reports the fourth chunk as
    // BadTcpMessageTooLarge, since a message of four intermediate chunks plus a final chunk
    // exceeds the limit of 4.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(events.At(i).first, ZibKx_ConnectionEvent_ResponsePartial);
    EXPECT_EQ(events.At(4), std::make_pair((int)ZibKx_ConnectionEvent_Response, ZibKx_BadTcpMessageTooLarge));

    // One output stream at a time.
    ZibKx_Stream* first = nullptr;
    ZibKx_Stream* second = nullptr;
    ASSERT_EQ(ZibKx_Connection_BeginSendRequest(connection, &first), ZibKx_Good);
    EXPECT_EQ(ZibKx_Connection_BeginSendRequest(connection, &second), ZibKx_BadInvalidState);
    // Aborting the open request releases the connection's single output stream.
    EXPECT_EQ(ZibKx_Connection_AbortSendRequest(connection, ZibKx_BadTimeout, nullptr, &first), ZibKx_Good);

    EXPECT_EQ(ZibKx_Connection_Disconnect(connection, false), ZibKx_Good);
    // After the disconnect, a new request is refused as closed rather than as busy.
    EXPECT_EQ(ZibKx_Connection_BeginSendRequest(connection, &second), ZibKx_BadConnectionClosed);
    // The peer's session must end before the connection is deleted.
    done.get_future().wait();
    ZibKx_Connection_Delete(&connection);
    EXPECT_EQ(connection, nullptr);
}

TEST(TcpConnection, AcknowledgeWithoutAChunkLimitReplacesTheOwn)
{
    // Only the one field changes and comes back: the connection's socket
    // thread reads the trace fields of the configuration meanwhile.
    const ZibKx_Int32 saved = ZibKx_ProxyStub_g_Configuration.TcpTransportMaxChunkCount;
    // Set before Create, so the new connection starts with a limit of 8. It is put back right
    // after Create and before any peer traffic.
    ZibKx_ProxyStub_g_Configuration.TcpTransportMaxChunkCount = 8;
    BytePeer peer([&](PeerSession& s) {
        Bytes hello = s.ReadChunk();
        // An Acknowledge with 0 as its maximum chunk count.
        s.Write(kxtest::Acknowledge(65536, 65536, 0, 0));
        s.WaitForClose(3000);
    });
    ZibKx_Connection* connection = nullptr;
    ASSERT_EQ(ZibKx_TcpConnection_Create(&connection), ZibKx_Good);
    ZibKx_ProxyStub_g_Configuration.TcpTransportMaxChunkCount = saved;
    Events events;
    ZibKx_String url;
    ZibKx_String_Initialize(&url);
    std::string text = peer.Url();
    ZibKx_String_AttachReadOnly(&url, text.c_str());
    ZibKx_UInt32 maxChunks = 0;
    ZibKx_TcpConnection_GetLimits(connection, nullptr, nullptr, nullptr, nullptr, &maxChunks, nullptr);
    // Before connecting, the connection reports its own limit of 8.
    EXPECT_EQ(maxChunks, 8u);
    ASSERT_EQ(ZibKx_Connection_Connect(connection, &url, nullptr, 0, OnTcpEvent, &events),
              ZibKx_GoodCompletesAsynchronously);
    ASSERT_TRUE(events.WaitFor(1));
    ZibKx_TcpConnection_GetLimits(connection, nullptr, nullptr, nullptr, nullptr, &maxChunks, nullptr);
    // After the Acknowledge, the peer's 0 has replaced the connection's own 8.
    EXPECT_EQ(maxChunks, 0u);
    ZibKx_Connection_Delete(&connection);
}

// A disconnect while a message is being written, and the connection opened
// again at once on the same socket slot: what the old message's stream
// still writes, and the last chunk its end flushes, fail and never reach
// the new connection, whose first chunk must be its Hello and whose
// messages must begin at their first chunk. The peer stops reading after a
// message's first chunk, so the writer waits in a write when the
// disconnect comes. Bounded by rounds and time.
TEST(TcpConnection, DisconnectDuringAMessageLeavesNothingForTheNextConnection)
{
    // Each round needs one message; each chunk carries 60000 body bytes, and 2000 chunks bounds a
    // writer whose disconnect never fails a write.
    constexpr int kMinRounds = 3;
    constexpr int kMaxRounds = 20;
    constexpr int kLateChunks = 3;
    constexpr uint32_t kBody = 60000;
    constexpr uint32_t kMaxChunks = 2000; // far more than the sockets' buffers hold
    // Rounds continue until at least kMinRounds are done and the 2-second deadline has passed,
    // stopping at kMaxRounds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    auto waitUntil = [](const std::function<bool()>& condition) {
        return kxtest::WaitUntil(condition, std::chrono::seconds(10));
    };

    std::atomic<uint32_t> seenFirst{0}; // the message whose first chunk the peer holds at
    std::atomic<uint32_t> released{0};  // the peer reads again past that message's first chunk
    // Counts anything a session receives that breaks the rules below: a first chunk that is not a
    // Hello, or a message chunk out of order.
    std::atomic<int> foreign{0};
    BytePeer peer([&](PeerSession& s) {
        Bytes hello = s.ReadChunk();
        // A session's first chunk must be a Hello, beginning "HELF"; a leftover message chunk from
        // the old connection would land here instead.
        if (hello.size() < 8 || memcmp(hello.data(), "HELF", 4) != 0) {
            foreign++;
            return;
        }
        s.Write(kxtest::Acknowledge(65536, 65536, 0, 0));
        uint32_t message = 0;
        uint32_t next = 0; // the chunk expected next of `message`
        for (Bytes chunk = s.ReadChunk(); !chunk.empty(); chunk = s.ReadChunk()) {
            // The sequence number is read at offset 16 and the request id at offset 20, as
            // kxtest::MessageChunk lays them out.
            const uint32_t sequence = kxtest::GetU32(chunk, 16);
            const uint32_t id = kxtest::GetU32(chunk, 20);
            // A chunk is accepted if it starts a message (sequence 0) or continues the current
            // message at the next sequence number. For example, after chunk 0 of message 2 only
            // chunk 1 of message 2 or a new sequence 0 may follow.
            if (memcmp(chunk.data(), "MSG", 3) != 0 || (sequence != 0 && (id != message || sequence != next))) {
                foreign++;
                continue;
            }
            message = id;
            next = sequence + 1;
            // On a message's first chunk the peer stops reading until the test releases that id,
            // so the socket buffers fill and the writer blocks inside a write.
            if (sequence == 0) {
                seenFirst = id;
                waitUntil([&] { return released.load() >= id; });
            }
        }
    });

    ZibKx_Connection* connection = nullptr;
    ASSERT_EQ(ZibKx_TcpConnection_Create(&connection), ZibKx_Good);
    Events events;
    // Counts the Connect events so far, under the events lock.
    auto connects = [&] {
        std::lock_guard<std::mutex> lock(events.mutex);
        return std::count_if(events.seen.begin(), events.seen.end(), [](const std::pair<int, ZibKx_StatusCode>& e) {
            return e.first == (int)ZibKx_ConnectionEvent_Connect;
        });
    };
    ZibKx_String url;
    ZibKx_String_Initialize(&url);
    const std::string text = peer.Url();
    ZibKx_String_AttachReadOnly(&url, text.c_str());
    // While the old message's write still holds the slot, a connect finds
    // no free slot for a moment.
    auto connect = [&] {
        const auto before = connects();
        EXPECT_TRUE(waitUntil([&] {
            ZibKx_StatusCode status = ZibKx_Connection_Connect(connection, &url, nullptr, 0, OnTcpEvent, &events);
            EXPECT_TRUE(status == ZibKx_GoodCompletesAsynchronously || status == ZibKx_BadMaxConnectionsReached)
                << status;
            return status == ZibKx_GoodCompletesAsynchronously;
        }));
        EXPECT_TRUE(waitUntil([&] { return connects() > before; }));
    };
    connect();

    std::atomic<uint32_t> reconnected{0};
    int rounds = 0;
    for (; rounds < kMaxRounds && (rounds < kMinRounds || std::chrono::steady_clock::now() < deadline); ++rounds) {
        SCOPED_TRACE("round " + std::to_string(rounds));
        // Ids start at 1 and rise each round, so the ">= id" waits on seenFirst, released and
        // reconnected refer to this round's message.
        const uint32_t id = (uint32_t)rounds + 1;
        std::thread writer([&] {
            ZibKx_Stream* stream = nullptr;
            ASSERT_EQ(ZibKx_Connection_BeginSendRequest(connection, &stream), ZibKx_Good);
            // One chunk after the other until the disconnect fails one, then a
            // few more once the connection is open again.
            uint32_t sequence = 0;
            // Stays negative until the first failed write; it then counts the writes made after
            // the reconnect, which must all fail.
            int late = -1;
            while (late < kLateChunks && sequence < kMaxChunks) {
                Bytes chunk = kxtest::MessageChunk("MSGC", 1, 1, sequence++, id, Bytes(kBody, (unsigned char)id));
                // A failed chunk stays in the stream: the next one takes its place.
                ZibKx_StatusCode status = ZibKx_Stream_SetPosition(stream, 0);
                if (ZibKx_IsGood(status)) {
                    status = ZibKx_Stream_Write(stream, chunk.data(), (ZibKx_UInt32)chunk.size());
                }
                if (ZibKx_IsGood(status)) {
                    status = ZibKx_Stream_Flush(stream, ZibKx_False);
                }
                // The first failure comes from the disconnect. The writer then waits until the
                // main thread has connected again before trying more chunks.
                if (late < 0 && ZibKx_IsBad(status)) {
                    EXPECT_TRUE(waitUntil([&] { return reconnected.load() >= id; }));
                    late = 0;
                } else if (late >= 0) {
                    EXPECT_TRUE(ZibKx_IsBad(status)) << status;
                    late++;
                }
            }
            EXPECT_LT(sequence, kMaxChunks) << "the disconnect never came";
            // Its end flushes what the stream still holds: on the old socket.
            EXPECT_TRUE(ZibKx_IsBad(ZibKx_Connection_EndSendRequest(connection, &stream, 0, nullptr, nullptr)));
        });
        // Disconnects only after the peer holds this message's first chunk. It then releases the
        // peer, connects again and lets the writer continue, in that order.
        EXPECT_TRUE(waitUntil([&] { return seenFirst.load() >= id; }));
        EXPECT_EQ(ZibKx_Connection_Disconnect(connection, false), ZibKx_Good);
        released = id;
        connect();
        reconnected = id;
        writer.join();
    }
    EXPECT_GE(rounds, kMinRounds);
    // Releases every id, so a session still waiting in its loop can finish before the final
    // disconnect.
    released = 0xFFFFFFFFu;
    EXPECT_EQ(ZibKx_Connection_Disconnect(connection, false), ZibKx_Good);
    ZibKx_Connection_Delete(&connection);
    // No session ever saw a stray or out-of-order chunk, so nothing from an old message reached a
    // new connection.
    EXPECT_EQ(foreign.load(), 0);
}

} // namespace
