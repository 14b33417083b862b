// The secure listener under a request callback of the test's own, so that
// the test holds response streams open: a renewal is answered only when the
// first response in flight has ended, and responses then go out with the new
// token; aborted responses and the response-stream counts per channel;
// unfinished messages dropped with their connection and bound together.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/raw_secure_client.h"
#include "support/stack_fixture.h"

extern "C" {
#include "zibkx_securelistener.h"
#include "zibkx_tcplistener.h"
}

namespace {

static const bool registered = kxtest::UseStack();

using kxtest::ByteVector;
using kxtest::GetU32;

class SecureListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ZibKx_BinaryEncoder_Create(&encoder_), ZibKx_Good);
        ASSERT_EQ(ZibKx_BinaryDecoder_Create(&decoder_), ZibKx_Good);
        ASSERT_EQ(ZibKx_TcpListener_Create(&tcp_), ZibKx_Good);
        none_.SecurityPolicyUri.Flags = 0;
        ZibKx_String_Initialize(&none_.SecurityPolicyUri);
        ZibKx_String_AttachReadOnly(&none_.SecurityPolicyUri, ZibKx_SecurityPolicy_None);
        none_.MessageSecurityModes = ZIBKX_SECURITY_MODE_MASK_NONE;
        keyByte_ = 0;
        key_ = ZibKx_Key{ZibKx_Crypto_KeyType_Rsa_Private, {1, &keyByte_}, nullptr};
        ASSERT_EQ(ZibKx_SecureListener_Create(tcp_, decoder_, encoder_, &ZibKx_ProxyStub_g_NamespaceUris,
                                              &ZibKx_ProxyStub_g_EncodeableTypes, &certificate_, &key_, &pki_, 1,
                                              &none_, &SecureListenerTest::OnChannel, this, &secure_),
                  ZibKx_Good);
        ZibKx_StatusCode status = ZibKx_Bad;
        for (int attempt = 0; attempt < 20 && status != ZibKx_Good; ++attempt) {
            port_ = kxtest::FreePort();
            std::string url = "zib.tcp://127.0.0.1:" + std::to_string(port_);
            status = ZibKx_Listener_Open(secure_, ZibKx_String_FromCString(url.c_str()), &SecureListenerTest::OnRequest,
                                         this);
        }
        ASSERT_EQ(status, ZibKx_Good);
    }

    void TearDown() override
    {
        for (auto& r : requests_) {
            ZibKx_Stream_Close(r.second);
            ZibKx_Stream_Delete(&r.second);
            ZibKx_TcpListener_Connection_Release(r.first);
        }
        ZibKx_Listener_Delete(&secure_);
        ZibKx_Listener_Delete(&tcp_);
        ZibKx_Encoder_Delete(&encoder_);
        ZibKx_Encoder_Delete(&decoder_);
    }

    static ZibKx_StatusCode OnRequest(ZibKx_Listener*, void* data, ZibKx_ListenerEvent event, ZibKx_Handle connection,
                                      ZibKx_Stream** stream, ZibKx_StatusCode)
    {
        auto* self = static_cast<SecureListenerTest*>(data);
        if (event == ZibKx_ListenerEvent_Request && stream != nullptr && *stream != nullptr) {
            ZibKx_TcpListener_Connection_AddRef(connection);
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->requests_.push_back({connection, *stream});
            *stream = nullptr;
            self->changed_.notify_all();
        }
        return ZibKx_Good;
    }

    static ZibKx_StatusCode OnChannel(ZibKx_UInt32, ZibKx_SecureChannelEvent event, ZibKx_StatusCode status,
                                      const ZibKx_ByteString*, const ZibKx_String*, ZibKx_UInt16, void* data)
    {
        auto* self = static_cast<SecureListenerTest*>(data);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->channelEvents_.push_back({event, status});
        self->changed_.notify_all();
        return ZibKx_Good;
    }

    bool WaitFor(std::function<bool()> done)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), done);
    }

    // Begins the response of the n-th request taken.
    ZibKx_Stream* Begin(size_t n)
    {
        ZibKx_Stream* out = nullptr;
        auto& r = requests_[n];
        EXPECT_EQ(ZibKx_Listener_BeginSendResponse(secure_, r.first, &r.second, &out), ZibKx_Good);
        return out;
    }

    void WriteReadResponse(ZibKx_Stream* out, uint32_t handle)
    {
        ZibKx_ReadResponse response;
        ZibKx_ReadResponse_Initialize(&response);
        response.ResponseHeader.RequestHandle = handle;
        ZibKx_MessageContext context;
        ZibKx_MessageContext_Initialize(&context);
        context.KnownTypes = &ZibKx_ProxyStub_g_EncodeableTypes;
        context.NamespaceUris = &ZibKx_ProxyStub_g_NamespaceUris;
        ZibKx_Encoder* open = nullptr;
        ASSERT_EQ(encoder_->Open(encoder_, out, &context, &open), ZibKx_Good);
        EXPECT_EQ(open->WriteMessage(open, &response, &ZibKx_ReadResponse_EncodeableType), ZibKx_Good);
        ZibKx_Encoder_Close(open, &open);
    }

    ZibKx_Listener* tcp_ = nullptr;
    ZibKx_Listener* secure_ = nullptr;
    ZibKx_Encoder* encoder_ = nullptr;
    ZibKx_Decoder* decoder_ = nullptr;
    ZibKx_SecureListener_SecurityPolicyConfiguration none_{};
    ZibKx_ByteString certificate_{-1, nullptr};
    ZibKx_Byte keyByte_ = 0;
    ZibKx_Key key_{};
    ZibKx_PKIConfig pki_{ZibKx_PKI_Type_None, nullptr, nullptr};
    uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<ZibKx_Handle, ZibKx_Stream*>> requests_;
    std::vector<std::pair<ZibKx_SecureChannelEvent, ZibKx_StatusCode>> channelEvents_;
};

// A policy URI that differs from the configured one only in letter case is
// accepted; the channel then works with the configured spelling (which the
// response carries), and a renewal in the peer's spelling is accepted too.
// Under the sanitizer this also shows that nothing of the provider leaks.
TEST_F(SecureListenerTest, APolicyUriInAnotherLetterCaseOpensAndRenewsTheConfiguredPolicy)
{
    const std::string none = ZibKx_SecurityPolicy_None;
    const std::string hash = none.substr(0, none.find('#') + 1);
    std::vector<std::unique_ptr<kxtest::RawSecureClient>> held;
    for (const std::string& variant : {hash + "NONE", hash + "none", hash + "nONE"}) {
        SCOPED_TRACE(variant);
        held.push_back(std::make_unique<kxtest::RawSecureClient>(port_));
        kxtest::RawSecureClient* client = held.back().get();
        ASSERT_TRUE(client->Hello());
        client->socket().Send(client->OpenChunk(0, 0, 1, variant.c_str()));
        ByteVector reply = client->socket().ReadChunk();
        ASSERT_GE(reply.size(), 16u + none.size());
        ASSERT_EQ(std::string(reply.begin(), reply.begin() + 3), "OPN");
        EXPECT_EQ(GetU32(reply, 12), none.size());
        EXPECT_EQ(std::string(reply.begin() + 16, reply.begin() + 16 + static_cast<long>(none.size())), none);
        ASSERT_TRUE(client->TakeOpenResponse(reply));
        client->socket().Send(client->OpenChunk(client->channelId(), 1, 2, variant.c_str()));
        EXPECT_TRUE(client->ReadOpenResponse()) << "renewed in the peer's spelling";
    }
    // Every channel is still open here; the clients go with the test.
}

TEST_F(SecureListenerTest, ARenewalIsAnsweredAfterTheFirstResponseInFlightAndTheRestUseTheNewToken)
{
    kxtest::RawSecureClient client(port_);
    ASSERT_TRUE(client.Hello());
    ASSERT_TRUE(client.Open());
    uint32_t firstToken = client.tokenId();
    client.SendMessage(client.ReadRequestBody(1));
    client.SendMessage(client.ReadRequestBody(2));
    ASSERT_TRUE(WaitFor([&] { return requests_.size() == 2; }));
    ZibKx_Stream* first = Begin(0);
    ZibKx_Stream* second = Begin(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    client.socket().Send(client.NextOpenChunk(true));
    ASSERT_TRUE(WaitFor([&] { return channelEvents_.size() == 2; }));
    EXPECT_EQ(channelEvents_[1].first, ZibKx_SecureChannelEvent_Renewed);
    EXPECT_EQ(channelEvents_[1].second, ZibKx_GoodCompletesAsynchronously);
    EXPECT_TRUE(client.socket().ReadChunk(300).empty()) << "held back while two responses are in flight";

    WriteReadResponse(first, 1);
    EXPECT_EQ(ZibKx_Listener_EndSendResponse(secure_, ZibKx_Good, &first), ZibKx_Good);
    ByteVector one = client.socket().ReadChunk();
    ASSERT_GE(one.size(), 24u);
    EXPECT_EQ(std::string(one.begin(), one.begin() + 3), "MSG");
    EXPECT_EQ(GetU32(one, 12), firstToken) << "sent before the new token is active";
    ASSERT_TRUE(client.ReadOpenResponse()) << "the renewal follows the first response";
    EXPECT_NE(client.tokenId(), firstToken);

    WriteReadResponse(second, 2);
    EXPECT_EQ(ZibKx_Listener_EndSendResponse(secure_, ZibKx_Good, &second), ZibKx_Good);
    ByteVector two = client.socket().ReadChunk();
    ASSERT_GE(two.size(), 24u);
    EXPECT_EQ(GetU32(two, 12), client.tokenId());
    EXPECT_GT(GetU32(two, 16), GetU32(one, 16)) << "sequence numbers go out in order";
}

TEST_F(SecureListenerTest, AbortedResponsesSendAnAbortChunkOnlyAfterAChunkWentOut)
{
    kxtest::RawSecureClient client(port_);
    ASSERT_TRUE(client.Hello());
    ASSERT_TRUE(client.Open());
    client.SendMessage(client.ReadRequestBody(1));
    client.SendMessage(client.ReadRequestBody(2));
    ASSERT_TRUE(WaitFor([&] { return requests_.size() == 2; }));

    // Nothing written yet: nothing is sent.
    ZibKx_Stream* early = Begin(0);
    EXPECT_EQ(ZibKx_Listener_AbortSendResponse(secure_, ZibKx_BadTimeout, nullptr, &early), ZibKx_Good);
    EXPECT_TRUE(client.socket().ReadChunk(200).empty());

    // A first chunk went out: the client hears the abort with its status.
    ZibKx_Stream* late = Begin(1);
    std::vector<ZibKx_Byte> big(100000, 0x11);
    EXPECT_EQ(ZibKx_Stream_Write(late, big.data(), static_cast<ZibKx_UInt32>(big.size())), ZibKx_Good);
    ZibKx_String reason;
    reason.Flags = 0;
    ZibKx_String_Initialize(&reason);
    ZibKx_String_AttachReadOnly(&reason, "gave up");
    EXPECT_EQ(ZibKx_Listener_AbortSendResponse(secure_, ZibKx_BadTimeout, &reason, &late), ZibKx_Good);
    ByteVector chunk;
    do {
        chunk = client.socket().ReadChunk();
    } while (chunk.size() >= 4 && chunk[3] == 'C');
    ASSERT_GE(chunk.size(), 32u);
    EXPECT_EQ(chunk[3], 'A');
    EXPECT_EQ(GetU32(chunk, 24), ZibKx_BadTimeout);

    // The connection is still served.
    client.SendMessage(client.ReadRequestBody(3));
    ASSERT_TRUE(WaitFor([&] { return requests_.size() == 3; }));
}

// Sends `chunks` intermediate MSG chunks of 65,000 bytes of one message.
void SendUnfinished(kxtest::RawSecureClient& client, int chunks, uint32_t requestId = 99)
{
    const ByteVector body(65000 - 24, 0x5A);
    uint32_t sequence = client.nextSequence();
    for (int i = 0; i < chunks; ++i) {
        ASSERT_TRUE(client.socket().Send(
            client.SymmetricChunk("MSG", 'C', client.channelId(), client.tokenId(), sequence++, requestId, body)));
    }
}

// Each received chunk is held in a buffer of the connection's receive size.
constexpr size_t kChunkBuffer = 65536;

// A client that hangs up in the middle of a message: the message is dropped
// with the connection, not kept until the channel's lifetime runs out.
TEST_F(SecureListenerTest, AHangUpDropsTheUnfinishedMessageOfItsChannel)
{
    {
        kxtest::RawSecureClient client(port_);
        ASSERT_TRUE(client.Hello());
        ASSERT_TRUE(client.Open());
        SendUnfinished(client, 20);
        ASSERT_TRUE(
            kxtest::WaitUntil([&] { return ZibKx_SecureListener_GetPendingInputSize(secure_) == 20 * kChunkBuffer; }));
    }
    EXPECT_TRUE(kxtest::WaitUntil([&] { return ZibKx_SecureListener_GetPendingInputSize(secure_) == 0; }));
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& event : channelEvents_) {
        EXPECT_NE(event.first, ZibKx_SecureChannelEvent_Closed) << "the channel itself stays until it expires";
    }
}

// The unfinished messages of all clients together stay within the
// configured bound: the chunk that would pass it is refused with an ERR
// saying the server is too busy, while complete requests are still taken,
// and everything comes back when the holders hang up.
TEST_F(SecureListenerTest, UnfinishedMessagesTogetherStayWithinTheBound)
{
    const size_t bound = static_cast<size_t>(ZibKx_ProxyStub_g_Configuration.SecureListenerMaxPendingInputSize);
    ASSERT_EQ(bound % kChunkBuffer, 0u);
    const int perClient = 256; // a message may have 257 chunks
    const int holders = static_cast<int>(bound / kChunkBuffer / perClient);
    ASSERT_EQ(static_cast<size_t>(holders * perClient) * kChunkBuffer, bound);

    std::vector<std::unique_ptr<kxtest::RawSecureClient>> clients;
    for (int i = 0; i < holders; ++i) {
        clients.push_back(std::make_unique<kxtest::RawSecureClient>(port_));
        ASSERT_TRUE(clients.back()->Hello());
        ASSERT_TRUE(clients.back()->Open());
        SendUnfinished(*clients.back(), perClient);
        ASSERT_TRUE(kxtest::WaitUntil([&] {
            return ZibKx_SecureListener_GetPendingInputSize(secure_) ==
                   static_cast<size_t>(i + 1) * perClient * kChunkBuffer;
        }));
    }

    kxtest::RawSecureClient refused(port_);
    ASSERT_TRUE(refused.Hello());
    ASSERT_TRUE(refused.Open());
    SendUnfinished(refused, 1);
    const ByteVector error = refused.socket().ReadChunk();
    ASSERT_GE(error.size(), 12u);
    EXPECT_EQ(std::string(error.begin(), error.begin() + 3), "ERR");
    EXPECT_EQ(GetU32(error, 8), ZibKx_BadTcpServerTooBusy);
    EXPECT_TRUE(refused.socket().WaitClosed());
    EXPECT_EQ(ZibKx_SecureListener_GetPendingInputSize(secure_), bound);

    kxtest::RawSecureClient reader(port_);
    ASSERT_TRUE(reader.Hello());
    ASSERT_TRUE(reader.Open());
    reader.SendMessage(reader.ReadRequestBody(1));
    EXPECT_TRUE(WaitFor([&] { return requests_.size() == 1; })) << "a complete request is taken";

    clients.clear();
    EXPECT_TRUE(kxtest::WaitUntil([&] { return ZibKx_SecureListener_GetPendingInputSize(secure_) == 0; }));
}

} // namespace
