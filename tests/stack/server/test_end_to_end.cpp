// The client road against the loopback test server over 127.0.0.1: every
// policy and mode, discovery-only channels, refused certificates, the
// default stubs' ServiceFault, a silent server, and a channel closed by the
// client.
#include <ctime>
#include <gtest/gtest.h>

#include "support/channel_calls.h"
#include "support/stack_fixture.h"
#include "support/wait_until.h"
#include "test_server.h"

#include <atomic>
#include <thread>

extern "C" {
#include "zibkx_channel.h"
#include "zibkx_p_services.h"
}

namespace {

// Evaluated during static initialization, so this call runs before any test in the file; the
// stored value is never read.
static const bool registered = kxtest::UseStack();

struct Credentials {
    ZibKx_ByteString clientCertificate;
    ZibKx_ByteString clientKey;
    ZibKx_ByteString serverCertificate;
};

// Wraps the vector's bytes without copying them, so the vector must outlive the returned
// ByteString; the const_cast is needed only because the ByteString holds a non-const pointer.
ZibKx_ByteString View(const std::vector<unsigned char>& bytes)
{
    return ZibKx_ByteString{static_cast<ZibKx_Int32>(bytes.size()), const_cast<ZibKx_Byte*>(bytes.data())};
}

// A connected client channel, disconnected and deleted at the end.
class Client {
public:
    // The certificate, key and policy handed to the channel live in members, so their addresses
    // stay valid for the channel's whole life; the byte views point into the server's credentials,
    // so the server must outlive the Client. With trusted false the untrusted certificate and key
    // are sent instead. 600000 is the token lifetime that the renewal test fast-forwards against.
    ZibKx_StatusCode Connect(kxtest::TestServer& server, const char* policy, ZibKx_UInt32 mode, bool trusted = true)
    {
        const kxtest::Credentials& c = server.credentials();
        clientCertificate_ = View(trusted ? c.clientCertificate : c.untrustedCertificate);
        clientKey_ = View(trusted ? c.clientPrivateKey : c.untrustedPrivateKey);
        serverCertificate_ = View(c.serverCertificate);
        policy_.Flags = 0;
        ZibKx_String_Initialize(&policy_);
        // The policy string borrows the caller's text read-only, so the policy literal must stay
        // alive while the channel exists.
        ZibKx_String_AttachReadOnly(&policy_, policy);
        // EXPECT rather than ASSERT because this function returns a value; if Create fails,
        // Connect is still attempted and its status reports the failure.
        EXPECT_EQ(ZibKx_Channel_Create(&channel_, ZIBKX_CHANNEL_SERIALIZER_BINARY), ZibKx_Good);
        return ZibKx_Channel_Connect(channel_, server.url().c_str(), nullptr, nullptr, &clientCertificate_, &clientKey_,
                                     &serverCertificate_, &pki_, &policy_, 600000, mode, nullptr, 10000);
    }
    ~Client()
    {
        // A Client whose Connect was never called holds no channel, so nothing is disconnected.
        if (channel_ != nullptr) {
            ZibKx_Channel_Disconnect(channel_);
            ZibKx_Channel_Delete(&channel_);
        }
    }

    // A synchronous Read of ns=1;i=<id>; the response (or null) and status.
    ZibKx_StatusCode Read(uint32_t id, uint32_t handle, void** response, ZibKx_EncodeableType** type,
                          uint32_t timeoutHint = 0)
    {
        // timeoutHint 0 leaves the request without a hint; the silent-server test passes 500 to
        // get ZibKx_BadTimeout.
        return kxtest::ReadValueOf(channel_, id, response, type, handle, timeoutHint);
    }

    ZibKx_Channel* channel() { return channel_; }

private:
    ZibKx_Channel* channel_ = nullptr;
    ZibKx_ByteString clientCertificate_{};
    ZibKx_ByteString clientKey_{};
    ZibKx_ByteString serverCertificate_{};
    ZibKx_String policy_{};
    ZibKx_PKIConfig pki_{ZibKx_PKI_Type_None, nullptr, nullptr};
};

// Returns -1 when no ReadResponse arrives or the result count is not exactly 1, so a caller
// expecting 2.5 fails its comparison instead of crashing.
double ReadDouble(Client& client, uint32_t handle)
{
    void* response = nullptr;
    ZibKx_EncodeableType* type = nullptr;
    EXPECT_EQ(client.Read(1, handle, &response, &type), ZibKx_Good);
    // A null type also covers a failed Read, where nothing was decoded.
    if (type == nullptr || type->TypeId != ZibKx_ReadResponse_EncodeableType.TypeId) {
        ADD_FAILURE() << "no ReadResponse";
        ZibKx_EncodeableObject_Delete(type, &response);
        return -1;
    }
    auto* read = static_cast<ZibKx_ReadResponse*>(response);
    // The server must echo the request handle, so each call's handle (10 below) comes back
    // unchanged.
    EXPECT_EQ(read->ResponseHeader.RequestHandle, handle);
    double value = read->NoOfResults == 1 ? read->Results[0].Value.Value.Double : -1;
    ZibKx_EncodeableObject_Delete(type, &response);
    return value;
}

// One server is started for the whole suite and shared by every test in it, so its event list also
// holds events from earlier tests.
class EndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server_ = new kxtest::TestServer();
        ASSERT_EQ(server_->Start(), ZibKx_Good);
        // Node 1 holds 2.5, the value ReadDouble checks for every policy and mode.
        server_->SetDouble(1, 2.5);
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    static kxtest::TestServer* server_;
};
kxtest::TestServer* EndToEndTest::server_ = nullptr;

TEST_F(EndToEndTest, EveryPolicyAndModeReadsAndMeetsTheDefaultStubs)
{
    struct Case {
        const char* policy;
        ZibKx_UInt32 mode;
    } cases[] = {
        // clang-format off
        {ZibKx_SecurityPolicy_None, 1},
        {ZibKx_SecurityPolicy_Basic128Rsa15, 2},
        {ZibKx_SecurityPolicy_Basic128Rsa15, 3},
        {ZibKx_SecurityPolicy_Basic256, 2},
        {ZibKx_SecurityPolicy_Basic256, 3},
        // clang-format on
    };
    // Each iteration opens a fresh channel; the Client destructor closes it before the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.policy) + " mode " + std::to_string(c.mode));
        Client client;
        ASSERT_EQ(client.Connect(*server_, c.policy, c.mode), ZibKx_Good);
        EXPECT_EQ(ReadDouble(client, 10), 2.5);

        // A body larger than one chunk in each direction.
        server_->SetValue(2, kxtest::NodeValue{kxtest::NodeValue::String, 0, 0, std::string(200000, 'k')});
        void* response = nullptr;
        ZibKx_EncodeableType* type = nullptr;
        // 200000 characters are more than one chunk, so both the request path and the response
        // path must split and reassemble messages.
        ASSERT_EQ(client.Read(2, 11, &response, &type), ZibKx_Good);
        auto* read = static_cast<ZibKx_ReadResponse*>(response);
        EXPECT_EQ(ZibKx_String_StrLen(&read->Results[0].Value.Value.String), 200000u);
        ZibKx_EncodeableObject_Delete(type, &response);

        // QueryFirst: a service the test server leaves to the default stub.
        ZibKx_QueryFirstRequest query;
        ZibKx_QueryFirstRequest_Initialize(&query);
        query.RequestHeader.RequestHandle = 12;
        // InvokeService reports Good even though the service itself fails; the failure arrives as
        // a ServiceFault response carrying the request handle.
        ASSERT_EQ(ZibKx_Channel_InvokeService(client.channel(), "QueryFirst", &query,
                                              &ZibKx_QueryFirstRequest_EncodeableType, &response, &type),
                  ZibKx_Good);
        ASSERT_EQ(type->TypeId, ZibKx_ServiceFault_EncodeableType.TypeId);
        EXPECT_EQ(static_cast<ZibKx_ServiceFault*>(response)->ResponseHeader.ServiceResult, ZibKx_BadNotImplemented);
        EXPECT_EQ(static_cast<ZibKx_ServiceFault*>(response)->ResponseHeader.RequestHandle, 12u);
        ZibKx_EncodeableObject_Delete(type, &response);
    }
}

TEST_F(EndToEndTest, GetEndpointsDescribesEveryPolicyAndMode)
{
    Client client;
    ASSERT_EQ(client.Connect(*server_, ZibKx_SecurityPolicy_None, 1), ZibKx_Good);
    ZibKx_GetEndpointsRequest request;
    ZibKx_GetEndpointsRequest_Initialize(&request);
    void* response = nullptr;
    ZibKx_EncodeableType* type = nullptr;
    ASSERT_EQ(ZibKx_Channel_InvokeService(client.channel(), "GetEndpoints", &request,
                                          &ZibKx_GetEndpointsRequest_EncodeableType, &response, &type),
              ZibKx_Good);
    ASSERT_EQ(type->TypeId, ZibKx_GetEndpointsResponse_EncodeableType.TypeId);
    // Five endpoints, the same count as the policy and mode pairs read in the test above.
    EXPECT_EQ(static_cast<ZibKx_GetEndpointsResponse*>(response)->NoOfEndpoints, 5);
    ZibKx_EncodeableObject_Delete(type, &response);
}

TEST_F(EndToEndTest, AnUntrustedClientCertificateIsRefused)
{
    Client client;
    // With trusted false the client presents the untrusted certificate, so opening the secure
    // channel fails on the client side.
    EXPECT_TRUE(ZibKx_IsBad(client.Connect(*server_, ZibKx_SecurityPolicy_Basic256, 3, false)));
    EXPECT_TRUE(server_->WaitForEvent(ZibKx_Endpoint_Event_SecureChannelOpened));
    bool refused = false;
    // Earlier tests left good SecureChannelOpened events on the shared server, so the check looks
    // for any bad one rather than at the first or last event.
    for (const auto& e : server_->events()) {
        refused = refused || (e.event == ZibKx_Endpoint_Event_SecureChannelOpened && ZibKx_IsBad(e.status));
    }
    EXPECT_TRUE(refused);
}

TEST_F(EndToEndTest, ASilentServerLetsTheClientTimeOutAndReleasesAtStop)
{
    // This server offers only the None policy and is separate from the suite's server, so its
    // silent mode affects no other test.
    kxtest::TestServer silent({{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}});
    ASSERT_EQ(silent.Start(), ZibKx_Good);
    silent.SetMode(kxtest::ServerMode::Silent);
    Client client;
    ASSERT_EQ(client.Connect(silent, ZibKx_SecurityPolicy_None, 1), ZibKx_Good);
    void* response = nullptr;
    ZibKx_EncodeableType* type = nullptr;
    // The 500 ms hint lets the client give up quickly; the silent server keeps the request and
    // never answers it.
    EXPECT_EQ(client.Read(1, 1, &response, &type, 500), ZibKx_BadTimeout);
    // The single Read above is the only request the silent server held back.
    EXPECT_EQ(silent.silentCount(), 1u);
    // Stop runs while the client is still connected, so the held request must be released here,
    // before the Client destructor runs.
    silent.Stop();
}

TEST(EndToEndConfigured, APkiThatCannotValidateRefusesEveryCertificate)
{
    kxtest::TestServer server;
    server.UseNoPki();
    ASSERT_EQ(server.Start(), ZibKx_Good);
    Client client;
    EXPECT_TRUE(ZibKx_IsBad(client.Connect(server, ZibKx_SecurityPolicy_Basic256, 3)));
    ASSERT_TRUE(server.WaitForEvent(ZibKx_Endpoint_Event_SecureChannelOpened));
    // A fresh server records this refused open as its first event, so front() is that event.
    EXPECT_EQ(server.events().front().status, ZibKx_BadCertificateUntrusted);
}

TEST(EndToEndConfigured, ADiscoveryOnlyChannelPassesGetEndpointsAndRefusesRead)
{
    // Only Basic256 SignAndEncrypt is offered, yet the None channel below still connects, and it
    // is limited to discovery services.
    kxtest::TestServer server({{ZibKx_SecurityPolicy_Basic256, ZIBKX_SECURITY_MODE_MASK_SIGNANDENCRYPT}});
    ASSERT_EQ(server.Start(), ZibKx_Good);
    Client client;
    ASSERT_EQ(client.Connect(server, ZibKx_SecurityPolicy_None, 1), ZibKx_Good);
    ZibKx_GetEndpointsRequest request;
    ZibKx_GetEndpointsRequest_Initialize(&request);
    void* response = nullptr;
    ZibKx_EncodeableType* type = nullptr;
    ASSERT_EQ(ZibKx_Channel_InvokeService(client.channel(), "GetEndpoints", &request,
                                          &ZibKx_GetEndpointsRequest_EncodeableType, &response, &type),
              ZibKx_Good);
    // One endpoint, matching the single policy and mode pair this server was given.
    EXPECT_EQ(static_cast<ZibKx_GetEndpointsResponse*>(response)->NoOfEndpoints, 1);
    ZibKx_EncodeableObject_Delete(type, &response);
    // The Read is refused on the discovery-only channel and no response object is handed back.
    EXPECT_TRUE(ZibKx_IsBad(client.Read(1, 1, &response, &type)));
    EXPECT_EQ(response, nullptr);
}

// The 64-bit product is truncated to 32 bits, so the result wraps about every 49.7 days (2^32 ms).
ZibKx_UInt32 MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<ZibKx_UInt32>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                     static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

// The client renews its token at three quarters of the lifetime (on the
// injectable tick source) while a Read is still pending at the server; the
// pending Read is then answered, and later Reads go on over the renewed
// channel, in Basic256 SignAndEncrypt.
TEST(EndToEndRenewal, ARenewalWhileARequestIsPendingKeepsTheChannelServing)
{
    kxtest::TestServer server;
    // Holds the first Read's request context so the test can answer it later from its own thread.
    std::atomic<ZibKx_Endpoint_RequestContext*> kept{nullptr};
    server.SetHandler(629, [&](ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext* context, void** request,
                               ZibKx_EncodeableType*) {
        ZibKx_Endpoint_RequestContext* none = nullptr;
        // Only the first request wins the exchange from null; every later Read is answered at once
        // below.
        if (kept.compare_exchange_strong(none, context)) {
            return ZibKx_Good; // answered later by the test
        }
        void* response = nullptr;
        ZibKx_EncodeableType* type = nullptr;
        ZibKx_Endpoint_CreateResponse(endpoint, context, &response, &type);
        // The Read request begins with its header, so the handle is echoed from there.
        static_cast<ZibKx_ReadResponse*>(response)->ResponseHeader.RequestHandle =
            static_cast<ZibKx_RequestHeader*>(*request)->RequestHandle;
        ZibKx_StatusCode status = ZibKx_Endpoint_EndSendResponse(endpoint, &context, ZibKx_Good, response, type);
        ZibKx_EncodeableObject_Delete(type, &response);
        return ZibKx_GetCode(status);
    });
    ASSERT_EQ(server.Start(), ZibKx_Good);
    Client client;
    ASSERT_EQ(client.Connect(server, ZibKx_SecurityPolicy_Basic256, 3), ZibKx_Good);

    // The completion callback runs off the test thread, so both fields are atomics read through
    // load().
    struct Completion {
        std::atomic<bool> done{false};
        std::atomic<uint32_t> handle{0};
    } first;
    ZibKx_ReadRequest request;
    ZibKx_ReadRequest_Initialize(&request);
    request.RequestHeader.RequestHandle = 1;
    ASSERT_EQ(ZibKx_Channel_BeginInvokeService(
                  client.channel(), "Read", &request, &ZibKx_ReadRequest_EncodeableType,
                  [](ZibKx_Channel*, void* response, ZibKx_EncodeableType* type, void* data, ZibKx_StatusCode status) {
                      auto* c = static_cast<Completion*>(data);
                      if (status == ZibKx_Good && response != nullptr) {
                          // The response is read through its leading ResponseHeader to get the
                          // echoed handle.
                          c->handle = static_cast<ZibKx_ResponseHeader*>(response)->RequestHandle;
                      }
                      // The callback owns the response and deletes it whatever the status.
                      ZibKx_EncodeableObject_Delete(type, &response);
                      c->done = true;
                      return ZibKx_Good;
                  },
                  &first),
              ZibKx_Good);
    // The server records a request before its handler runs: wait for the
    // handler to have kept it.
    ASSERT_TRUE(kxtest::WaitUntil([&] { return kept.load() != nullptr; }));

    // The tick source lambdas capture nothing, so the clock they read lives in static storage.
    static std::atomic<ZibKx_UInt32> clock{0};
    clock = ZibKx_P_GetTickCount();
    ZibKx_P_SetTickSource([] { return clock.load(); });
    // 450000 ms is three quarters of the 600000 ms lifetime; the extra 1000 puts the tick just
    // past that point, and Wake makes the timer check it without waiting.
    clock += 450000 + 1000;
    ZibKx_P_Timer_Wake();
    bool renewed = server.WaitForEvent(ZibKx_Endpoint_Event_SecureChannelRenewed);
    // Time goes on from the fast-forwarded moment, never back: a message
    // sent in the fast-forwarded time (the renewal, when the machine is busy
    // and its answer has not arrived yet) must not look as sent in the future.
    static std::atomic<ZibKx_UInt32> offset{0};
    // Unsigned wraparound keeps this right: with clock 1451000 and MonotonicMs 1000000, offset is
    // 451000, and later ticks continue forward from 1451000.
    offset = clock.load() - MonotonicMs();
    ZibKx_P_SetTickSource([] { return MonotonicMs() + offset.load(); });
    // Checked only after the tick source moves again, so a failed assert does not leave the frozen
    // clock installed.
    ASSERT_TRUE(renewed);

    // The pending Read is answered now, from the test's thread.
    ZibKx_Endpoint_RequestContext* context = kept.load();
    void* response = nullptr;
    ZibKx_EncodeableType* type = nullptr;
    // The kept context still belongs to the pending Read, so the response is built for that
    // request and its handle set to 1.
    ASSERT_EQ(ZibKx_Endpoint_CreateResponse(server.endpoint(), context, &response, &type), ZibKx_Good);
    static_cast<ZibKx_ReadResponse*>(response)->ResponseHeader.RequestHandle = 1;
    EXPECT_EQ(server.Respond(&context, response, type), ZibKx_Good);
    ZibKx_EncodeableObject_Delete(type, &response);
    EXPECT_TRUE(kxtest::WaitUntil([&] { return first.done.load(); }));
    EXPECT_EQ(first.handle.load(), 1u);

    // Handle 2 travels over the renewed channel, showing it still serves new requests after the
    // renewal.
    EXPECT_EQ(client.Read(1, 2, &response, &type), ZibKx_Good);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(static_cast<ZibKx_ReadResponse*>(response)->ResponseHeader.RequestHandle, 2u);
    ZibKx_EncodeableObject_Delete(type, &response);
}

} // namespace
