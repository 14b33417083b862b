// The server road seen from raw sockets in mode None: the endpoint with the
// default stubs, channels bound to their connections, received sequence
// numbers, CloseSecureChannel, discovery-only channels, the sweep, and a
// table of hostile input while the server keeps serving others.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include "support/raw_secure_client.h"
#include "support/stack_fixture.h"
#include "support/test_points.h"
#include "support/wait_until.h"
#include "test_server.h"

extern "C" {
#include "zibkx_endpoint.h"
#include "zibkx_p_services.h"
#include "zibkx_platform.h"
#include "zibkx_securelistener.h"
#include "zibkx_tcplistener.h"
}

namespace {

static const bool registered = kxtest::UseStack();

using kxtest::ByteVector;
using kxtest::GetU32;
using kxtest::RawSecureClient;
using kxtest::TestServer;

constexpr ZibKx_StatusCode BadNodeIdUnknown = 0x80340000u;

// The status of an ERR chunk, or 0 when the chunk is none.
ZibKx_StatusCode ErrStatus(const ByteVector& chunk)
{
    if (chunk.size() < 12 || std::string(chunk.begin(), chunk.begin() + 4) != "ERRF") {
        return 0;
    }
    return GetU32(chunk, 8);
}

std::unique_ptr<RawSecureClient> OpenClient(uint16_t port)
{
    auto client = std::make_unique<RawSecureClient>(port);
    EXPECT_TRUE(client->Hello());
    EXPECT_TRUE(client->Open()) << "ERR 0x" << std::hex << ErrStatus(client->lastReply());
    return client;
}

// A Read on a good client comes back with the table's value.
void ExpectServing(TestServer& server, RawSecureClient& client, uint32_t handle)
{
    client.SendMessage(client.ReadRequestBody(handle, 1));
    ZibKx_EncodeableType* type = nullptr;
    void* message = client.ReadResponse(&type);
    ASSERT_TRUE(kxtest::IsType(type, &ZibKx_ReadResponse_EncodeableType))
        << "ERR 0x" << std::hex << ErrStatus(client.lastReply());
    auto* response = static_cast<ZibKx_ReadResponse*>(message);
    EXPECT_EQ(response->ResponseHeader.RequestHandle, handle);
    ASSERT_EQ(response->NoOfResults, 1);
    EXPECT_EQ(response->Results[0].Value.Value.Double, 2.5);
    ZibKx_EncodeableObject_Delete(type, &message);
    (void)server;
}

class EndpointRawTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_ = std::make_unique<TestServer>();
        ASSERT_EQ(server_->Start(), ZibKx_Good);
        server_->SetDouble(1, 2.5);
    }
    void TearDown() override { server_->Stop(); }
    std::unique_ptr<TestServer> server_;
};

TEST(EndpointDefaultStubs, AnswerEveryServiceWithBadNotImplementedAndTheRequestHandle)
{
    ZibKx_Endpoint* endpoint = nullptr;
    ASSERT_EQ(ZibKx_Endpoint_Create(&endpoint, ZibKx_EndpointEncoding_Binary, nullptr), ZibKx_Good);
    ZibKx_SecureListener_SecurityPolicyConfiguration none;
    none.SecurityPolicyUri.Flags = 0;
    ZibKx_String_Initialize(&none.SecurityPolicyUri);
    ZibKx_String_AttachReadOnly(&none.SecurityPolicyUri, ZibKx_SecurityPolicy_None);
    none.MessageSecurityModes = ZIBKX_SECURITY_MODE_MASK_NONE;
    ZibKx_ByteString certificate{-1, nullptr};
    unsigned char keyByte = 0;
    ZibKx_Key key{ZibKx_Crypto_KeyType_Rsa_Private, {1, &keyByte}, nullptr};
    ZibKx_PKIConfig pki{ZibKx_PKI_Type_None, nullptr, nullptr};
    uint16_t port = 0;
    ZibKx_StatusCode status = ZibKx_Bad;
    for (int attempt = 0; attempt < 20 && status != ZibKx_Good; ++attempt) {
        port = kxtest::FreePort();
        std::string url = "ZIB.TCP://127.0.0.1:" + std::to_string(port); // the scheme's letter case is free
        status = ZibKx_Endpoint_Open(endpoint, url.c_str(), nullptr, nullptr, &certificate, &key, &pki, 1, &none);
        if (status != ZibKx_Good) {
            ZibKx_Endpoint_Delete(&endpoint);
            ASSERT_EQ(ZibKx_Endpoint_Create(&endpoint, ZibKx_EndpointEncoding_Binary, nullptr), ZibKx_Good);
        }
    }
    ASSERT_EQ(status, ZibKx_Good);

    RawSecureClient client(port);
    ASSERT_TRUE(client.Hello());
    ASSERT_TRUE(client.Open());
    EXPECT_EQ(client.serverNonce(), ByteVector{1}) << "a channel without certificates gets the nonce 0x01";
    const uint32_t handles[] = {41, 42};
    for (uint32_t handle : handles) {
        client.SendMessage(client.ReadRequestBody(handle));
        ZibKx_EncodeableType* type = nullptr;
        void* message = client.ReadResponse(&type);
        ASSERT_TRUE(kxtest::IsType(type, &ZibKx_ServiceFault_EncodeableType));
        auto* fault = static_cast<ZibKx_ServiceFault*>(message);
        EXPECT_EQ(fault->ResponseHeader.ServiceResult, ZibKx_BadNotImplemented);
        EXPECT_EQ(fault->ResponseHeader.RequestHandle, handle);
        ZibKx_EncodeableObject_Delete(type, &message);
    }
    ZibKx_Endpoint_Delete(&endpoint); // open: closed first
}

TEST(EndpointCreate, RefusesOtherEncodingsAndSchemes)
{
    ZibKx_Endpoint* endpoint = nullptr;
    EXPECT_EQ(ZibKx_Endpoint_Create(&endpoint, ZibKx_EndpointEncoding_Xml, nullptr), ZibKx_BadNotImplemented);
    EXPECT_EQ(endpoint, nullptr);
    EXPECT_EQ(ZibKx_Endpoint_Create(&endpoint, 3, nullptr), ZibKx_BadInvalidArgument);
    ASSERT_EQ(ZibKx_Endpoint_Create(&endpoint, ZibKx_EndpointEncoding_Binary, nullptr), ZibKx_Good);
    ZibKx_SecureListener_SecurityPolicyConfiguration none{};
    ZibKx_ByteString certificate{-1, nullptr};
    ZibKx_Key key{};
    ZibKx_PKIConfig pki{ZibKx_PKI_Type_None, nullptr, nullptr};
    EXPECT_EQ(ZibKx_Endpoint_Open(endpoint, "http://127.0.0.1:1", nullptr, nullptr, &certificate, &key, &pki, 1, &none),
              ZibKx_BadNotSupported);
    ZibKx_Endpoint_Delete(&endpoint);
}

TEST_F(EndpointRawTest, ReadIsAnsweredAndRecordedWithItsChannel)
{
    auto client = OpenClient(server_->port());
    ExpectServing(*server_, *client, 5);
    auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].requestTypeId, 629u);
    EXPECT_EQ(requests[0].requestHandle, 5u);
    EXPECT_EQ(requests[0].secureChannelId, client->channelId());
    EXPECT_TRUE(server_->WaitForEvent(ZibKx_Endpoint_Event_SecureChannelOpened));
}

// What a request took on the wire, as a server that bounds what it holds
// of requests counts it: the encoded message, whether it came in one chunk
// or in several.
TEST_F(EndpointRawTest, AMessagesSizeIsItsEncodedBodyInOneChunkOrMany)
{
    auto client = OpenClient(server_->port());
    const ByteVector small = client->ReadRequestBody(1);
    ZibKx_ReadRequest request;
    ZibKx_ReadRequest_Initialize(&request);
    ZibKx_ReadValueId item;
    ZibKx_ReadValueId_Initialize(&item);
    item.NodeId.IdentifierType = ZibKx_IdentifierType_String;
    item.NodeId.NamespaceIndex = 1;
    const std::string name(150000, 'n');
    ZibKx_String_AttachReadOnly(&item.NodeId.Identifier.String, name.c_str());
    item.AttributeId = 13;
    request.RequestHeader.RequestHandle = 2;
    request.NoOfNodesToRead = 1;
    request.NodesToRead = &item;
    const ByteVector large = kxtest::EncodeMessage(&request, &ZibKx_ReadRequest_EncodeableType);
    client->SendMessage(small);
    const std::vector<ByteVector> chunks = client->MessageChunks(large);
    ASSERT_GT(chunks.size(), 2u);
    for (const ByteVector& chunk : chunks) client->socket().Send(chunk);
    ASSERT_TRUE(server_->WaitForRequests(2, 629));
    const auto requests = server_->requests();
    EXPECT_EQ(requests[0].messageSize, small.size());
    EXPECT_EQ(requests[1].messageSize, large.size());
}

TEST_F(EndpointRawTest, UnknownNodeGivesItsStatusAndServiceModesApply)
{
    auto client = OpenClient(server_->port());
    client->SendMessage(client->ReadRequestBody(1, 99));
    ZibKx_EncodeableType* type = nullptr;
    void* message = client->ReadResponse(&type);
    ASSERT_TRUE(kxtest::IsType(type, &ZibKx_ReadResponse_EncodeableType));
    EXPECT_EQ(static_cast<ZibKx_ReadResponse*>(message)->Results[0].StatusCode, BadNodeIdUnknown);
    ZibKx_EncodeableObject_Delete(type, &message);

    server_->SetServiceMode(629, kxtest::ServerMode::Fault, ZibKx_BadTimeout);
    client->SendMessage(client->ReadRequestBody(2));
    message = client->ReadResponse(&type);
    ASSERT_TRUE(kxtest::IsType(type, &ZibKx_ServiceFault_EncodeableType));
    EXPECT_EQ(static_cast<ZibKx_ServiceFault*>(message)->ResponseHeader.ServiceResult, ZibKx_BadTimeout);
    EXPECT_EQ(static_cast<ZibKx_ServiceFault*>(message)->ResponseHeader.RequestHandle, 2u);
    ZibKx_EncodeableObject_Delete(type, &message);

    server_->SetServiceMode(629, kxtest::ServerMode::Silent);
    client->SendMessage(client->ReadRequestBody(3));
    EXPECT_TRUE(server_->WaitForRequests(3, 629));
    message = client->ReadResponse(&type, 300);
    EXPECT_EQ(message, nullptr) << "a silent server answers nothing";
    EXPECT_EQ(server_->silentCount(), 1u);
}

TEST_F(EndpointRawTest, CloseSecureChannelDropsTheConnectionWithoutAnErr)
{
    auto client = OpenClient(server_->port());
    ZibKx_CloseSecureChannelRequest request;
    ZibKx_CloseSecureChannelRequest_Initialize(&request);
    client->SendMessage(kxtest::EncodeMessage(&request, &ZibKx_CloseSecureChannelRequest_EncodeableType), "CLO");
    EXPECT_TRUE(client->socket().ReadChunk(1000).empty());
    EXPECT_TRUE(client->socket().WaitClosed());
    EXPECT_TRUE(server_->WaitForEvent(ZibKx_Endpoint_Event_SecureChannelClosed));
}

TEST_F(EndpointRawTest, UndecodableAndUnsupportedRequestsEndTheConnectionWithAnErr)
{
    struct Case {
        const char* name;
        ByteVector body;
    };
    ByteVector unknownType{0x01, 0x00, 0x39, 0x30}; // binary id 12345: no such type
    ZibKx_OpenSecureChannelRequest opn;
    ZibKx_OpenSecureChannelRequest_Initialize(&opn);
    ByteVector noService = kxtest::EncodeMessage(&opn, &ZibKx_OpenSecureChannelRequest_EncodeableType);
    const Case cases[] = {{"unknown type", unknownType}, {"a type without a service", noService}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = OpenClient(server_->port());
        client->SendMessage(c.body);
        ZibKx_StatusCode err = ErrStatus(client->socket().ReadChunk());
        EXPECT_TRUE(ZibKx_IsBad(err)) << std::hex << err;
        EXPECT_TRUE(client->socket().WaitClosed());
    }
    EXPECT_TRUE(server_->WaitForEvent(ZibKx_Endpoint_Event_UnsupportedServiceRequested));
}

// Each case ends the hostile connection (with an ERR carrying the status, or
// by closing it), leaves the victim's channel working, and the server keeps
// serving.
TEST_F(EndpointRawTest, HostileInputTable)
{
    auto victim = OpenClient(server_->port());
    uint16_t port = server_->port();

    struct Case {
        const char* name;
        std::function<void(RawSecureClient&)> send;
        ZibKx_StatusCode err; // 0: the socket is closed, an ERR may or may not come
    };
    std::mt19937 random(1234);
    const Case cases[] = {
        {"MSG naming another connection's channel",
         [&](RawSecureClient& c) {
             c.socket().Send(c.SymmetricChunk("MSG", 'F', victim->channelId(), victim->tokenId(),
                                              victim->nextSequence(), 1, c.ReadRequestBody(1)));
         },
         ZibKx_BadSecureChannelIdInvalid},
        {"CLO naming another connection's channel",
         [&](RawSecureClient& c) {
             ZibKx_CloseSecureChannelRequest request;
             ZibKx_CloseSecureChannelRequest_Initialize(&request);
             c.socket().Send(
                 c.SymmetricChunk("CLO", 'F', victim->channelId(), victim->tokenId(), victim->nextSequence(), 1,
                                  kxtest::EncodeMessage(&request, &ZibKx_CloseSecureChannelRequest_EncodeableType)));
         },
         ZibKx_BadSecureChannelIdInvalid},
        {"renew naming another connection's channel",
         [&](RawSecureClient& c) { c.socket().Send(c.OpenChunk(victim->channelId(), 1, 60)); },
         ZibKx_BadSecureChannelIdInvalid},
        {"channel id 0",
         [&](RawSecureClient& c) {
             c.socket().Send(c.SymmetricChunk("MSG", 'F', 0, c.tokenId(), c.nextSequence(), 1, c.ReadRequestBody(1)));
         },
         ZibKx_BadSecureChannelIdInvalid},
        {"replayed sequence number",
         [&](RawSecureClient& c) {
             ExpectServing(*server_, c, 1);
             c.socket().Send(c.SymmetricChunk("MSG", 'F', c.channelId(), c.tokenId(), c.nextSequence() - 1, 9,
                                              c.ReadRequestBody(1)));
         },
         ZibKx_BadSecurityChecksFailed},
        {"skipped sequence number",
         [&](RawSecureClient& c) {
             c.socket().Send(c.SymmetricChunk("MSG", 'F', c.channelId(), c.tokenId(), c.nextSequence() + 1, 9,
                                              c.ReadRequestBody(1)));
         },
         ZibKx_BadSecurityChecksFailed},
        {"unknown token id",
         [&](RawSecureClient& c) {
             c.socket().Send(c.SymmetricChunk("MSG", 'F', c.channelId(), c.tokenId() + 5, c.nextSequence(), 9,
                                              c.ReadRequestBody(1)));
         },
         ZibKx_BadSecureChannelTokenUnknown},
        {"abort without a request",
         [&](RawSecureClient& c) {
             ByteVector body;
             kxtest::PutU32(body, ZibKx_BadTimeout);
             kxtest::PutU32(body, 0xFFFFFFFFu);
             c.socket().Send(c.SymmetricChunk("MSG", 'A', c.channelId(), c.tokenId(), c.nextSequence(), 9, body));
         },
         0},
        {"second HEL",
         [&](RawSecureClient& c) { c.socket().Send(kxtest::Hello(0, 65536, 65536, 0, 0, "zib.tcp://x")); },
         ZibKx_BadUnexpectedError},
        {"MessageSize 4",
         [&](RawSecureClient& c) {
             c.socket().Send(ByteVector{'M', 'S', 'G', 'F', 4, 0, 0, 0});
         },
         0},
        {"MessageSize one above the buffer",
         [&](RawSecureClient& c) {
             c.socket().Send(ByteVector{'M', 'S', 'G', 'F', 0x01, 0x00, 0x01, 0x00});
         },
         0},
        {"random chunk",
         [&](RawSecureClient& c) {
             ByteVector body(200);
             for (auto& b : body) {
                 b = static_cast<unsigned char>(random());
             }
             c.socket().Send(kxtest::Chunk("MSG", 'F', body));
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawSecureClient attacker(port);
        ASSERT_TRUE(attacker.Hello());
        ASSERT_TRUE(attacker.Open());
        c.send(attacker);
        ByteVector reply = attacker.socket().ReadChunk(2000);
        if (c.err != 0) {
            EXPECT_EQ(ErrStatus(reply), c.err) << std::hex << ErrStatus(reply);
        }
        EXPECT_TRUE(attacker.socket().WaitClosed());
        ExpectServing(*server_, *victim, 100);
    }
}

TEST_F(EndpointRawTest, HelloProblemsNeverReachAChannel)
{
    const ByteVector cases[] = {
        kxtest::Chunk("MSG", 'F', ByteVector(24, 0)),                 // MSG before HEL
        kxtest::Hello(0, 65536, 65536, 0, 0, std::string(4097, 'u')), // URL of 4097 bytes: no ACK
    };
    for (const ByteVector& bytes : cases) {
        kxtest::RawClient raw(server_->port());
        raw.Send(bytes);
        EXPECT_TRUE(raw.ReadChunk(500).empty());
        EXPECT_TRUE(raw.WaitClosed());
    }
    auto good = OpenClient(server_->port());
    ExpectServing(*server_, *good, 1);
}

TEST(EndpointDiscoveryOnly, ANonePolicyChannelOnABasic256ServerServesDiscoveryOnly)
{
    TestServer server({{ZibKx_SecurityPolicy_Basic256, ZIBKX_SECURITY_MODE_MASK_SIGNANDENCRYPT}});
    ASSERT_EQ(server.Start(), ZibKx_Good);
    auto client = OpenClient(server.port());
    ZibKx_GetEndpointsRequest request;
    ZibKx_GetEndpointsRequest_Initialize(&request);
    request.RequestHeader.RequestHandle = 77;
    client->SendMessage(kxtest::EncodeMessage(&request, &ZibKx_GetEndpointsRequest_EncodeableType));
    ZibKx_EncodeableType* type = nullptr;
    void* message = client->ReadResponse(&type);
    ASSERT_TRUE(kxtest::IsType(type, &ZibKx_GetEndpointsResponse_EncodeableType));
    auto* endpoints = static_cast<ZibKx_GetEndpointsResponse*>(message);
    EXPECT_EQ(endpoints->ResponseHeader.RequestHandle, 77u);
    EXPECT_EQ(endpoints->NoOfEndpoints, 1);
    ZibKx_EncodeableObject_Delete(type, &message);

    client->SendMessage(client->ReadRequestBody(1));
    EXPECT_EQ(ErrStatus(client->socket().ReadChunk()), ZibKx_BadServiceUnsupported);
    EXPECT_TRUE(client->socket().WaitClosed());

    // A None channel that asks for Sign is no discovery channel.
    RawSecureClient sign(server.port());
    ASSERT_TRUE(sign.Hello());
    sign.socket().Send(sign.OpenChunk(0, 0, 51, ZibKx_SecurityPolicy_None, 2));
    EXPECT_EQ(ErrStatus(sign.socket().ReadChunk()), ZibKx_BadSecurityChecksFailed);
    // A policy URI that only begins like the None URI is refused.
    RawSecureClient longer(server.port());
    ASSERT_TRUE(longer.Hello());
    std::string uri = std::string(ZibKx_SecurityPolicy_None) + "x";
    longer.socket().Send(longer.OpenChunk(0, 0, 51, uri.c_str()));
    EXPECT_EQ(ErrStatus(longer.socket().ReadChunk()), ZibKx_BadSecurityPolicyRejected);
    server.Stop();
}

// Responses ended on several threads at once go out whole, one message at a
// time, with consecutive sequence numbers; a response ended with a Bad
// status sends nothing.
TEST_F(EndpointRawTest, ResponsesFromManyThreadsReachTheWireInOrder)
{
    constexpr int kRequests = 200;
    std::mutex mutex;
    std::condition_variable kept;
    std::vector<ZibKx_Endpoint_RequestContext*> contexts;
    std::vector<uint32_t> handles;
    server_->SetHandler(629, [&](ZibKx_Endpoint*, ZibKx_Endpoint_RequestContext* context, void** request,
                                 ZibKx_EncodeableType*) {
        std::lock_guard<std::mutex> lock(mutex);
        contexts.push_back(context);
        handles.push_back(static_cast<ZibKx_RequestHeader*>(*request)->RequestHandle);
        kept.notify_all();
        return ZibKx_Good;
    });
    auto client = OpenClient(server_->port());
    for (uint32_t i = 0; i < kRequests; ++i) {
        client->SendMessage(client->ReadRequestBody(i));
    }
    // The server records a request before its handler runs: the test waits
    // for the handler to have kept every context, not for the record.
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(kept.wait_for(lock, std::chrono::seconds(10), [&] { return contexts.size() == kRequests; }));
    }

    // Request 0 is dropped with a Bad status; the rest are answered by four
    // threads at once.
    const size_t droppedAt = static_cast<size_t>(std::find(handles.begin(), handles.end(), 0u) - handles.begin());
    ASSERT_LT(droppedAt, handles.size());
    ZibKx_Endpoint_RequestContext* dropped = contexts[droppedAt];
    EXPECT_EQ(ZibKx_Endpoint_EndSendResponse(server_->endpoint(), &dropped, ZibKx_BadTimeout, nullptr, nullptr),
              ZibKx_Good);
    std::swap(contexts[droppedAt], contexts[0]);
    std::swap(handles[droppedAt], handles[0]);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 1 + t; i < kRequests; i += 4) {
                void* response = nullptr;
                ZibKx_EncodeableType* type = nullptr;
                ZibKx_Endpoint_RequestContext* context = contexts[i];
                ZibKx_Endpoint_CreateResponse(server_->endpoint(), context, &response, &type);
                static_cast<ZibKx_ReadResponse*>(response)->ResponseHeader.RequestHandle = handles[i];
                EXPECT_EQ(server_->Respond(&context, response, type), ZibKx_Good);
                ZibKx_EncodeableObject_Delete(type, &response);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    std::set<uint32_t> answered;
    uint32_t lastSequence = 0;
    for (int i = 1; i < kRequests; ++i) {
        ZibKx_EncodeableType* type = nullptr;
        void* message = client->ReadResponse(&type);
        ASSERT_TRUE(kxtest::IsType(type, &ZibKx_ReadResponse_EncodeableType)) << "response " << i;
        uint32_t sequence = GetU32(client->lastReply(), 16);
        if (lastSequence != 0) {
            EXPECT_EQ(sequence, lastSequence + 1);
        }
        lastSequence = sequence;
        answered.insert(static_cast<ZibKx_ReadResponse*>(message)->ResponseHeader.RequestHandle);
        ZibKx_EncodeableObject_Delete(type, &message);
    }
    EXPECT_EQ(answered.size(), static_cast<size_t>(kRequests - 1));
    EXPECT_EQ(answered.count(0), 0u) << "the dropped request got no answer";
    EXPECT_TRUE(client->socket().ReadChunk(200).empty());
}

// The sweep on the injectable tick source: the test's clock moves on 10000
// ms at a time and the timer thread runs the sweep. An opened 600000 ms
// channel goes at the 76th tick, at the 64th after a renew; a never-opened
// channel at the 2nd.
TEST_F(EndpointRawTest, SweepRemovesChannelsAtTheirTick)
{
    static std::atomic<ZibKx_UInt32> clock{0};
    ZibKx_SecureListener_ChannelManager* manager =
        ZibKx_SecureListener_GetChannelManager(ZibKx_Endpoint_GetSecureListener(server_->endpoint()));

    auto opened = OpenClient(server_->port());
    auto renewed = OpenClient(server_->port());
    ASSERT_TRUE(renewed->Open(true));
    kxtest::RawSecureClient idle(server_->port());
    ASSERT_TRUE(idle.Hello());
    ASSERT_TRUE(server_->WaitForEvent(ZibKx_Endpoint_Event_SecureChannelRenewed));
    ASSERT_TRUE(kxtest::WaitUntil([&] { return ZibKx_SecureListener_ChannelManager_GetChannelCount(manager) >= 3; }));
    ASSERT_EQ(ZibKx_SecureListener_ChannelManager_GetChannelCount(manager), 3u);

    // From here on time moves only when the test says so; the sweep timer
    // was started less than one interval ago.
    clock = ZibKx_P_GetTickCount();
    ZibKx_P_SetTickSource([] { return clock.load(); });
    std::map<int, size_t> countAfter;
    for (int tick = 1; tick <= 76; ++tick) {
        ZibKx_UInt32 sweeps = ZibKx_SecureListener_ChannelManager_GetSweepCount(manager);
        clock += ZIBKX_SECURELISTENER_SWEEP_INTERVAL;
        ZibKx_P_Timer_Wake();
        ASSERT_TRUE(kxtest::WaitUntil([&] {
            return ZibKx_SecureListener_ChannelManager_GetSweepCount(manager) != sweeps;
        })) << "tick "
            << tick;
        ASSERT_EQ(ZibKx_SecureListener_ChannelManager_GetSweepCount(manager), sweeps + 1) << "tick " << tick;
        countAfter[tick] = ZibKx_SecureListener_ChannelManager_GetChannelCount(manager);
    }
    ZibKx_P_SetTickSource(nullptr);
    EXPECT_EQ(countAfter[1], 3u);
    EXPECT_EQ(countAfter[2], 2u) << "the never-opened channel goes at the second tick";
    EXPECT_EQ(countAfter[63], 2u);
    EXPECT_EQ(countAfter[64], 1u) << "the renewed channel goes at the 64th tick";
    EXPECT_EQ(countAfter[75], 1u);
    EXPECT_EQ(countAfter[76], 0u) << "the opened channel goes at the 76th tick";
    EXPECT_TRUE(opened->socket().WaitClosed()) << "a removed channel's connection is closed";
    EXPECT_TRUE(idle.socket().WaitClosed());
    EXPECT_TRUE(server_->WaitForEvent(ZibKx_Endpoint_Event_SecureChannelClosed, 3));
}

} // namespace

namespace {

// The Read handler of a test server, which keeps the context of the Read
// it is given for the test to answer or cancel.
class KeptRead {
public:
    explicit KeptRead(TestServer& server)
    {
        server.SetHandler(629,
                          [this](ZibKx_Endpoint*, ZibKx_Endpoint_RequestContext* c, void**, ZibKx_EncodeableType*) {
                              std::lock_guard<std::mutex> lock(mutex_);
                              context_ = c;
                              kept_.notify_all();
                              return ZibKx_Good;
                          });
    }
    // Waits, 10 s at most, for a Read: its context, the test's from now on
    // (null when none came).
    ZibKx_Endpoint_RequestContext* Take()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        (void)kept_.wait_for(lock, std::chrono::seconds(10), [&] { return context_ != nullptr; });
        return std::exchange(context_, nullptr);
    }

private:
    std::mutex mutex_;
    std::condition_variable kept_;
    ZibKx_Endpoint_RequestContext* context_ = nullptr;
};

// The channel ids of the recorded connection-lost events.
std::vector<uint32_t> ConnectionLostIds(TestServer& server)
{
    std::vector<uint32_t> ids;
    for (const kxtest::RecordedEvent& e : server.events()) {
        if (e.event == ZibKx_Endpoint_Event_SecureChannelConnectionLost) {
            EXPECT_EQ(e.status, ZibKx_Good);
            ids.push_back(e.secureChannelId);
        }
    }
    return ids;
}

// What the endpoint's room callback was told, in order.
struct RoomReports {
    struct Report {
        uint32_t channelId;
        uint32_t taken;
        bool room;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Report> reports;

    static void Record(void* data, ZibKx_UInt32 channelId, ZibKx_UInt32 taken, ZibKx_Boolean room)
    {
        auto* self = static_cast<RoomReports*>(data);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->reports.push_back(Report{channelId, taken, room != ZibKx_False});
        self->changed.notify_all();
    }
    bool WaitForRoom(int timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return !reports.empty() && reports.back().room; });
    }
};

// A server that waits on no thread for its clients holds a client by its
// channel's id (its Read waits in its socket until it is let go), and
// watches the room of a client whose answer it could not send at once: it
// hears by the channel's id what the client took, the last report with
// room.
TEST(EndpointRoom, AHeldChannelWaitsUnreadAndItsRoomIsReportedByItsId)
{
    RoomReports rooms;
    TestServer server;
    server.SetRoomCallback(&RoomReports::Record, &rooms);
    ASSERT_EQ(server.Start(), ZibKx_Good);
    ZibKx_Endpoint* endpoint = server.endpoint();
    EXPECT_EQ(ZibKx_Endpoint_SetRoomCallback(endpoint, &RoomReports::Record, &rooms), ZibKx_BadInvalidState);
    KeptRead read(server);
    RawSecureClient client(server.port(), 4096);
    ASSERT_TRUE(client.Hello());
    ASSERT_TRUE(client.Open());
    const uint32_t id = client.channelId();

    EXPECT_EQ(ZibKx_Endpoint_HoldChannel(endpoint, id, ZibKx_True), ZibKx_Good);
    client.SendMessage(client.ReadRequestBody(1));
    EXPECT_FALSE(client.socket().WaitPeerRead(500)) << "its Read waits in its socket";
    EXPECT_EQ(ZibKx_Endpoint_HoldChannel(endpoint, id, ZibKx_False), ZibKx_Good);
    ZibKx_Endpoint_RequestContext* context = read.Take();
    ASSERT_NE(context, nullptr);

    ZibKx_Boolean room = ZibKx_False;
    EXPECT_EQ(ZibKx_Endpoint_WatchRoomOnChannel(endpoint, id, &room), ZibKx_Good);
    EXPECT_TRUE(room) << "nothing kept";
    ASSERT_EQ(kxtest::AnswerReadWithText(endpoint, &context, 1, 400000), ZibKx_Good);
    EXPECT_EQ(ZibKx_Endpoint_WatchRoomOnChannel(endpoint, id, &room), ZibKx_Good);
    EXPECT_FALSE(room) << "its answer is kept";
    ByteVector chunk;
    do {
        chunk = client.socket().ReadChunk(10000);
        ASSERT_GE(chunk.size(), 8u) << "the client reads its answer";
    } while (chunk[3] != 'F');
    ASSERT_TRUE(rooms.WaitForRoom());
    {
        std::lock_guard<std::mutex> lock(rooms.mutex);
        uint64_t taken = 0;
        for (const auto& report : rooms.reports) {
            EXPECT_EQ(report.channelId, id);
            taken += report.taken;
        }
        EXPECT_GT(taken, 0u);
    }

    EXPECT_EQ(ZibKx_Endpoint_HoldChannel(endpoint, id + 1000, ZibKx_True), ZibKx_BadConnectionClosed);
    room = ZibKx_False;
    EXPECT_EQ(ZibKx_Endpoint_WatchRoomOnChannel(endpoint, id + 1000, &room), ZibKx_BadConnectionClosed);
    EXPECT_TRUE(room);
    EXPECT_EQ(ZibKx_Endpoint_HoldChannel(nullptr, id, ZibKx_True), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_Endpoint_WatchRoomOnChannel(endpoint, id, nullptr), ZibKx_BadInvalidArgument);
    server.Stop();
}

// Whether the TCP listener reads the connection of secure channel `id`.
bool ReadsChannel(ZibKx_Endpoint* endpoint, uint32_t id)
{
    ZibKx_Handle connection = ZibKx_SecureListener_GetChannelConnection(ZibKx_Endpoint_GetSecureListener(endpoint), id);
    ZibKx_TcpListener_ConnectionInfo info{};
    const bool reads = ZibKx_TcpListener_GetConnectionInfo(connection, &info) == ZibKx_Good && info.Reading;
    ZibKx_TcpListener_Connection_Release(connection);
    return reads;
}

// The sweep on the injectable tick source, far past a channel's lifetime of
// 600 s, while the server holds the connections of two channels: one held
// by the application, one held for its answer that it does not read. Each
// sent its renewal meanwhile, which waits unread in its socket: the
// lifetimes do not run out, and once the server reads again the renewals
// are answered.
TEST(EndpointLifetime, AChannelOutlivesItsLifetimeWhileTheServerHoldsItsConnection)
{
    // The answer kept for the client that does not read stays for the test's
    // 1,000 s of the clock.
    struct SendTimeout {
        const ZibKx_Int32 saved = ZibKx_ProxyStub_g_Configuration.TcpListenerSendTimeout;
        SendTimeout() { ZibKx_ProxyStub_g_Configuration.TcpListenerSendTimeout = 100000000; }
        ~SendTimeout() { ZibKx_ProxyStub_g_Configuration.TcpListenerSendTimeout = saved; }
    } sendTimeout;
    TestServer server;
    ASSERT_EQ(server.Start(), ZibKx_Good);
    ZibKx_Endpoint* endpoint = server.endpoint();
    KeptRead read(server);
    RawSecureClient held(server.port());
    ASSERT_TRUE(held.Hello());
    ASSERT_TRUE(held.Open());
    RawSecureClient deaf(server.port(), 4096);
    ASSERT_TRUE(deaf.Hello());
    ASSERT_TRUE(deaf.Open());
    deaf.SendMessage(deaf.ReadRequestBody(1));
    ZibKx_Endpoint_RequestContext* context = read.Take();
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(kxtest::AnswerReadWithText(endpoint, &context, 1, 400000), ZibKx_Good);
    ASSERT_TRUE(kxtest::WaitUntil([&] { return !ReadsChannel(endpoint, deaf.channelId()); })) << "held for its answer";
    ASSERT_EQ(ZibKx_Endpoint_HoldChannel(endpoint, held.channelId(), ZibKx_True), ZibKx_Good);
    held.socket().Send(held.NextOpenChunk(true));
    deaf.socket().Send(deaf.NextOpenChunk(true));

    ZibKx_SecureListener_ChannelManager* manager =
        ZibKx_SecureListener_GetChannelManager(ZibKx_Endpoint_GetSecureListener(endpoint));
    static std::atomic<ZibKx_UInt32> clock{0};
    clock = ZibKx_P_GetTickCount();
    ZibKx_P_SetTickSource([] { return clock.load(); });
    struct Restore {
        ~Restore() { ZibKx_P_SetTickSource(nullptr); }
    } restore;
    for (int tick = 1; tick <= 100; ++tick) {
        const ZibKx_UInt32 sweeps = ZibKx_SecureListener_ChannelManager_GetSweepCount(manager);
        clock += ZIBKX_SECURELISTENER_SWEEP_INTERVAL;
        ZibKx_P_Timer_Wake();
        ASSERT_TRUE(kxtest::WaitUntil([&] {
            return ZibKx_SecureListener_ChannelManager_GetSweepCount(manager) != sweeps;
        })) << "tick "
            << tick;
    }
    EXPECT_EQ(ZibKx_SecureListener_ChannelManager_GetChannelCount(manager), 2u) << "both channels live";

    EXPECT_EQ(ZibKx_Endpoint_HoldChannel(endpoint, held.channelId(), ZibKx_False), ZibKx_Good);
    EXPECT_TRUE(held.ReadOpenResponse()) << "the renewal of the channel held by the application";
    ByteVector chunk;
    do {
        chunk = deaf.socket().ReadChunk(10000);
        ASSERT_GE(chunk.size(), 8u) << "its answer";
    } while (chunk[3] != 'F');
    EXPECT_TRUE(deaf.ReadOpenResponse()) << "the renewal of the channel held for its answer";
    EXPECT_TRUE(server.WaitForEvent(ZibKx_Endpoint_Event_SecureChannelRenewed, 2));
    server.Stop();
}

// A channel not open yet (its HEL answered, its OpenSecureChannel not taken)
// outlives the grace of its first two sweeps while the server holds its
// connection, before its OpenSecureChannel came or while it comes: the
// request waits unread in the socket by the server's choice. Once the
// server reads again, the channel opens.
TEST(EndpointLifetime, AChannelNotOpenYetOutlivesItsGraceWhileTheServerHoldsItsConnection)
{
    for (const bool begun : {false, true}) {
        SCOPED_TRACE(begun ? "while its OpenSecureChannel comes" : "before its OpenSecureChannel");
        kxtest::TestPoints points;
        TestServer server;
        ASSERT_EQ(server.Start(), ZibKx_Good);
        ZibKx_SecureListener_ChannelManager* manager =
            ZibKx_SecureListener_GetChannelManager(ZibKx_Endpoint_GetSecureListener(server.endpoint()));
        RawSecureClient client(server.port());
        ASSERT_TRUE(client.Hello());
        ASSERT_TRUE(points.WaitFor(ZibKx_TestPoint_ChannelAwaitsOpen));
        // The client stays connected until the reference is given back.
        const ZibKx_Handle connection = points.LastObject(ZibKx_TestPoint_ChannelAwaitsOpen);
        ZibKx_TcpListener_Connection_AddRef(connection);
        const ByteVector open = client.NextOpenChunk(false);
        const size_t first = begun ? 20 : 0;
        if (begun) {
            ASSERT_TRUE(client.socket().Send(ByteVector(open.begin(), open.begin() + first)));
            ASSERT_TRUE(client.socket().WaitPeerRead());
        }
        ASSERT_EQ(ZibKx_TcpListener_HoldReading(connection, ZibKx_True), ZibKx_Good);
        ASSERT_TRUE(client.socket().Send(ByteVector(open.begin() + first, open.end())));

        for (int sweep = 0; sweep < 3; ++sweep) {
            ZibKx_SecureListener_ChannelManager_Sweep(manager);
        }
        EXPECT_EQ(ZibKx_SecureListener_ChannelManager_GetChannelCount(manager), 1u) << "the channel lives";
        EXPECT_EQ(ZibKx_TcpListener_HoldReading(connection, ZibKx_False), ZibKx_Good) << "and its connection";
        EXPECT_TRUE(client.ReadOpenResponse()) << "it opens once the server reads again";
        ZibKx_TcpListener_Connection_Release(connection);
        server.Stop();
    }
}

} // namespace

// However an opened channel's connection ends, the endpoint hears it once,
// with the channel's id; a connection that never opened a channel is not
// reported.
TEST_F(EndpointRawTest, AnOpenedChannelsEndedConnectionIsReportedOnceHoweverItEnds)
{
    struct Case {
        const char* name;
        std::function<void(RawSecureClient&)> end;
    };
    const Case cases[] = {
        {"the client hangs up", [](RawSecureClient&) {}},
        {"CloseSecureChannel",
         [](RawSecureClient& c) {
             ZibKx_CloseSecureChannelRequest request;
             ZibKx_CloseSecureChannelRequest_Initialize(&request);
             c.SendMessage(kxtest::EncodeMessage(&request, &ZibKx_CloseSecureChannelRequest_EncodeableType), "CLO");
             EXPECT_TRUE(c.socket().WaitClosed());
         }},
        {"an ERR after a sequence number out of order", [](RawSecureClient& c) {
             c.socket().Send(c.SymmetricChunk("MSG", 'F', c.channelId(), c.tokenId(), c.nextSequence() - 2, 9,
                                              c.ReadRequestBody(9)));
             EXPECT_NE(ErrStatus(c.socket().ReadChunk()), 0u);
             EXPECT_TRUE(c.socket().WaitClosed());
         }}};

    // First a connection that never opens a channel: had it been reported,
    // the counts below would be one too high.
    auto unopened = std::make_unique<RawSecureClient>(server_->port());
    ASSERT_TRUE(unopened->Hello());
    unopened.reset();

    std::vector<uint32_t> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = OpenClient(server_->port());
        expected.push_back(client->channelId());
        c.end(*client);
        client.reset();
        ASSERT_TRUE(kxtest::WaitUntil([&] { return ConnectionLostIds(*server_).size() >= expected.size(); }));
        EXPECT_EQ(ConnectionLostIds(*server_), expected);
    }
}

// The channel ids of the recorded events that a client ended its sending.
std::vector<uint32_t> PeerEndedIds(TestServer& server)
{
    std::vector<uint32_t> ids;
    for (const kxtest::RecordedEvent& e : server.events()) {
        if (e.event == ZibKx_Endpoint_Event_SecureChannelPeerEnded) {
            EXPECT_EQ(e.status, ZibKx_Good);
            ids.push_back(e.secureChannelId);
        }
    }
    return ids;
}

// A client that ends its sending while an answer is owed to it is reported
// by its channel's id at once (one that closed looks the same, and the
// application may end what it owes rather than make it wait), and its
// connection stays until nothing is owed: the answer went out, or the
// request was cancelled, which lets the client go at once (within half a
// second of a fresh client's GetEndpoints served meanwhile, where the
// listener's next look would come a second or more later). One owed
// nothing is let go at once, its loss alone reported.
TEST_F(EndpointRawTest, AClientThatEndsItsSendingWhileOwedAnAnswerIsReportedAndKeptUntilNothingIsOwed)
{
    KeptRead read(*server_);
    auto idle = OpenClient(server_->port());
    std::vector<uint32_t> lost{idle->channelId()};
    ASSERT_EQ(shutdown(idle->socket().descriptor(), SHUT_WR), 0);
    EXPECT_TRUE(idle->socket().WaitClosed()) << "a client owed nothing is let go";
    EXPECT_TRUE(kxtest::WaitUntil([&] { return ConnectionLostIds(*server_) == lost; }));
    EXPECT_TRUE(PeerEndedIds(*server_).empty());

    std::vector<uint32_t> ended;
    std::atomic<uint32_t> freshId{0};
    const auto lostOfTheseClients = [&] {
        std::vector<uint32_t> ids = ConnectionLostIds(*server_);
        ids.erase(std::remove(ids.begin(), ids.end(), freshId.load()), ids.end());
        return ids;
    };
    for (bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "the answer goes out" : "the request is cancelled");
        auto client = OpenClient(server_->port());
        const uint32_t channelId = client->channelId();
        client->SendMessage(client->ReadRequestBody(1));
        ZibKx_Endpoint_RequestContext* request = read.Take();
        ASSERT_NE(request, nullptr);
        ASSERT_EQ(shutdown(client->socket().descriptor(), SHUT_WR), 0);
        ended.push_back(channelId);
        EXPECT_TRUE(kxtest::WaitUntil([&] { return PeerEndedIds(*server_) == ended; }));
        EXPECT_EQ(ConnectionLostIds(*server_), lost) << "its connection stays for the answer";
        if (answered) {
            void* response = nullptr;
            ZibKx_EncodeableType* type = nullptr;
            ZibKx_Endpoint_CreateResponse(server_->endpoint(), request, &response, &type);
            EXPECT_EQ(server_->Respond(&request, response, type), ZibKx_Good);
            ZibKx_EncodeableObject_Delete(type, &response);
            void* answer = client->ReadResponse(&type);
            EXPECT_TRUE(kxtest::IsType(type, &ZibKx_ReadResponse_EncodeableType));
            ZibKx_EncodeableObject_Delete(type, &answer);
            EXPECT_TRUE(client->socket().WaitClosed()) << "closed once nothing is owed";
        } else {
            // The baseline, asked at the same moment on a thread of its own;
            // its own loss is reported once it goes.
            std::chrono::milliseconds fresh{-1};
            std::thread asking([&] {
                const auto start = std::chrono::steady_clock::now();
                RawSecureClient other(server_->port());
                if (other.Hello() && other.Open()) {
                    freshId = other.channelId();
                    other.SendMessage(RawSecureClient::GetEndpointsBody(7));
                    ZibKx_EncodeableType* type = nullptr;
                    void* answer = other.ReadResponse(&type);
                    if (kxtest::IsType(type, &ZibKx_GetEndpointsResponse_EncodeableType)) {
                        fresh = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                      start);
                    }
                    ZibKx_EncodeableObject_Delete(type, &answer);
                }
            });
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(ZibKx_Endpoint_CancelSendResponse(server_->endpoint(), ZibKx_BadOperationAbandoned, nullptr,
                                                        &request),
                      ZibKx_Good);
            EXPECT_TRUE(client->socket().WaitClosed());
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            asking.join();
            ASSERT_GE(fresh.count(), 0) << "the fresh client was not served";
            EXPECT_LT(took, fresh + std::chrono::milliseconds(500))
                << "closed " << took.count() << " ms after the cancel, a fresh client served in " << fresh.count()
                << " ms";
        }
        lost.push_back(channelId);
        EXPECT_TRUE(kxtest::WaitUntil([&] { return lostOfTheseClients().size() == lost.size(); }));
        EXPECT_EQ(lostOfTheseClients(), lost);
    }
    EXPECT_EQ(PeerEndedIds(*server_), ended) << "told once for each";
}

// A response written while its client hangs up: the writer has found the
// channel still on its connection, and is held right there while the
// listener takes the connection from the channel. Nothing of the test
// orders the writer's look before the listener's change, so
// ThreadSanitizer sees the two as they meet in a server whose writers are
// other threads than the listener (a thread pool, a late answer): they must
// be atomic or under one lock. The response fails, and the endpoint hears
// of the lost connection once.
TEST_F(EndpointRawTest, AResponseWrittenAsItsClientHangsUpFailsAndTheLossIsReportedOnce)
{
    KeptRead read(*server_);
    auto client = OpenClient(server_->port());
    const uint32_t channelId = client->channelId();
    client->SendMessage(client->ReadRequestBody(1));
    ZibKx_Endpoint_RequestContext* context = read.Take();
    ASSERT_NE(context, nullptr);

    kxtest::TestPoints points;
    kxtest::Signal lost;
    points.PauseOnce(
        ZibKx_TestPoint_ChunkHandingOver, [] { return true; }, [&] { EXPECT_TRUE(lost.Wait()); });
    auto answer = std::async(std::launch::async, [&] {
        void* response = nullptr;
        ZibKx_EncodeableType* type = nullptr;
        ZibKx_Endpoint_CreateResponse(server_->endpoint(), context, &response, &type);
        ZibKx_StatusCode status = server_->Respond(&context, response, type);
        ZibKx_EncodeableObject_Delete(type, &response);
        return status;
    });
    ASSERT_TRUE(points.WaitFor(ZibKx_TestPoint_ChunkHandingOver));
    // A hang-up: a client that only ended its sending would still be owed
    // the answer.
    client->socket().Abort();
    client.reset();
    EXPECT_TRUE(kxtest::WaitUntil([&] { return !ConnectionLostIds(*server_).empty(); }));
    lost.Raise();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(answer.get(), ZibKx_Good);
    EXPECT_EQ(ConnectionLostIds(*server_), std::vector<uint32_t>{channelId});
}
