// The client road end to end over real sockets against a byte-level peer:
// handshake, OpenSecureChannel, synchronous and asynchronous calls, server
// errors, timeouts and renewal on an injected clock, a lost peer, a table
// of hostile answers each refused without harm to the next connection, a
// reconnect while a caller still reads the last connection, and a caller
// handed the reading whose request ends before it wakes.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "stack/support/byte_peer.h"
#include "stack/support/tcp_table.h"
#include "stack/support/failing_allocator.h"
#include "stack/support/test_points.h"
#include "stack/support/wait_until.h"

extern "C" {
#include "zibkx_channel.h"
#include "zibkx_clientapi.h"
#include "zibkx_typeregistry.h"
}

namespace {

static const bool kUsesStack = kxtest::UseStack();

using kxtest::Bytes;
using kxtest::BytePeer;
using kxtest::PeerSession;

// ---- the injected clock ---------------------------------------------------------

std::atomic<ZibKx_UInt32> g_now{1000};
ZibKx_UInt32 TestClock()
{
    return g_now.load();
}

void Advance(ZibKx_UInt32 ms)
{
    g_now += ms;
    ZibKx_P_Timer_Wake();
}

// ---- completions --------------------------------------------------------------------

struct Completion {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    ZibKx_StatusCode status = 0;
    ZibKx_UInt32 typeId = 0;

    bool WaitFor(int count, int ms = 5000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return calls >= count; });
    }
};

ZibKx_StatusCode OnComplete(ZibKx_Channel*, void* response, ZibKx_EncodeableType* type, void* data,
                            ZibKx_StatusCode status)
{
    auto* c = static_cast<Completion*>(data);
    if (response != nullptr) {
        ZibKx_EncodeableObject_Delete(type, &response);
    }
    std::lock_guard<std::mutex> lock(c->mutex);
    ++c->calls;
    c->status = status;
    c->typeId = type != nullptr ? type->TypeId : 0;
    c->changed.notify_all();
    return ZibKx_Good;
}

struct StateEvents {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int, ZibKx_StatusCode>> events;
    bool WaitFor(size_t count, int ms = 5000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return events.size() >= count; });
    }
};

ZibKx_StatusCode OnState(ZibKx_Channel*, void* data, ZibKx_Channel_Event event, ZibKx_StatusCode status)
{
    auto* s = static_cast<StateEvents*>(data);
    std::lock_guard<std::mutex> lock(s->mutex);
    s->events.emplace_back((int)event, status);
    s->changed.notify_all();
    return ZibKx_Good;
}

// ---- requests and answers ---------------------------------------------------------

struct ReadOfOneDouble {
    ZibKx_ReadRequest request;
    ZibKx_ReadValueId node;
    explicit ReadOfOneDouble(ZibKx_UInt32 timeoutHint = 0)
    {
        ZibKx_ReadRequest_Initialize(&request);
        ZibKx_ReadValueId_Initialize(&node);
        node.NodeId.Identifier.Numeric = 2258;
        node.AttributeId = 13;
        request.RequestHeader.TimeoutHint = timeoutHint;
        request.NoOfNodesToRead = 1;
        request.NodesToRead = &node;
    }
};

// A synchronous call: its status (the answer is dropped).
ZibKx_StatusCode CallOnce(ZibKx_Channel* channel, void* request, ZibKx_EncodeableType* requestType)
{
    void* response = nullptr;
    ZibKx_EncodeableType* type = nullptr;
    ZibKx_StatusCode status =
        ZibKx_Channel_InvokeService(channel, requestType->TypeName, request, requestType, &response, &type);
    ZibKx_EncodeableObject_Delete(type, &response);
    return status;
}

// A synchronous Read of one Double: its status.
ZibKx_StatusCode ReadOnce(ZibKx_Channel* channel)
{
    ReadOfOneDouble read;
    return CallOnce(channel, &read.request, &ZibKx_ReadRequest_EncodeableType);
}

Bytes ReadResponseBody(double value, ZibKx_UInt32 requestHandle = 0)
{
    ZibKx_ReadResponse response;
    ZibKx_ReadResponse_Initialize(&response);
    ZibKx_DataValue result;
    memset(&result, 0, sizeof(result));
    result.Value.Datatype = ZibKx_BuiltInType_Double;
    result.Value.Value.Double = value;
    response.ResponseHeader.RequestHandle = requestHandle;
    response.NoOfResults = 1;
    response.Results = &result;
    return kxtest::EncodeMessage(&response, &ZibKx_ReadResponse_EncodeableType);
}

Bytes FaultBody(ZibKx_StatusCode result)
{
    ZibKx_ServiceFault fault;
    ZibKx_ServiceFault_Initialize(&fault);
    fault.ResponseHeader.ServiceResult = result;
    return kxtest::EncodeMessage(&fault, &ZibKx_ServiceFault_EncodeableType);
}

Bytes EndpointsBody(int count)
{
    ZibKx_GetEndpointsResponse response;
    ZibKx_GetEndpointsResponse_Initialize(&response);
    std::vector<ZibKx_EndpointDescription> endpoints((size_t)count);
    for (auto& e : endpoints) {
        ZibKx_EndpointDescription_Initialize(&e);
        ZibKx_String_AttachReadOnly(&e.EndpointUrl, "zib.tcp://127.0.0.1:4840");
    }
    response.NoOfEndpoints = count;
    response.Endpoints = endpoints.data();
    return kxtest::EncodeMessage(&response, &ZibKx_GetEndpointsResponse_EncodeableType);
}

// Answers every MSG request of the session until the client closes: Reads
// with a Double, GetEndpoints with two endpoints, anything else with a
// ServiceFault.
void AnswerReads(PeerSession& s, uint32_t channelId, uint32_t tokenId)
{
    for (;;) {
        Bytes chunk = s.ReadChunk();
        if (chunk.size() < 24 || memcmp(chunk.data(), "MSGF", 4) != 0) return;
        uint32_t requestId = kxtest::GetU32(chunk, 20);
        uint32_t id = kxtest::BodyEncodingId(chunk, 24);
        Bytes body = id == ZibKx_ReadRequest_EncodeableType.BinaryEncodingTypeId ? ReadResponseBody(42.5)
                     : id == ZibKx_GetEndpointsRequest_EncodeableType.BinaryEncodingTypeId
                         ? EndpointsBody(2)
                         : FaultBody(ZibKx_BadServiceUnsupported);
        s.Write(kxtest::MessageChunk("MSGF", channelId, tokenId, s.nextSequence++, requestId, body));
    }
}

// Connects `channel` to the peer without security and waits.
ZibKx_StatusCode ConnectTo(ZibKx_Channel* channel, const BytePeer& peer, StateEvents* events = nullptr,
                           ZibKx_UInt32 timeout = 5000)
{
    ZibKx_String policy;
    ZibKx_String_Initialize(&policy);
    ZibKx_String_AttachReadOnly(&policy, "http://kestrix.org/Kx/SecurityPolicy#None");
    return ZibKx_Channel_Connect(channel, peer.Url().c_str(), events != nullptr ? OnState : nullptr, events, nullptr,
                                 nullptr, nullptr, nullptr, &policy, 600000, 1, nullptr, timeout);
}

class ClientChannel : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ZibKx_Channel_Create(&channel, 1), ZibKx_Good); }
    void TearDown() override { ZibKx_Channel_Delete(&channel); }

    ZibKx_StatusCode Connect(const BytePeer& peer, StateEvents* events = nullptr, ZibKx_UInt32 timeout = 5000)
    {
        return ConnectTo(channel, peer, events, timeout);
    }

    ZibKx_Channel* channel = nullptr;
};

TEST_F(ClientChannel, ConnectsAndCallsSynchronouslyAndAsynchronously)
{
    std::promise<Bytes> closing;
    BytePeer peer([&](PeerSession& s) {
        s.Open(5, 1);
        AnswerReads(s, 5, 1);
        closing.set_value({});
    });
    ASSERT_EQ(Connect(peer), ZibKx_Good);

    ReadOfOneDouble read;
    void* response = nullptr;
    ZibKx_EncodeableType* type = nullptr;
    ASSERT_EQ(ZibKx_Channel_InvokeService(channel, "Read", &read.request, &ZibKx_ReadRequest_EncodeableType, &response,
                                          &type),
              ZibKx_Good);
    ASSERT_NE(type, nullptr);
    ASSERT_EQ(type->TypeId, ZibKx_ReadResponse_EncodeableType.TypeId);
    auto* r = static_cast<ZibKx_ReadResponse*>(response);
    ASSERT_EQ(r->NoOfResults, 1);
    EXPECT_EQ(r->Results[0].Value.Value.Double, 42.5);
    ZibKx_EncodeableObject_Delete(type, &response);

    Completion done;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(ZibKx_Channel_BeginInvokeService(channel, "Read", &read.request, &ZibKx_ReadRequest_EncodeableType,
                                                   OnComplete, &done),
                  ZibKx_Good);
    }
    ASSERT_TRUE(done.WaitFor(3));
    EXPECT_EQ(done.status, ZibKx_Good);
    EXPECT_EQ(done.typeId, ZibKx_ReadResponse_EncodeableType.TypeId);

    // A ServiceFault is an ordinary good answer of type 395.
    ZibKx_CancelRequest cancel;
    ZibKx_CancelRequest_Initialize(&cancel);
    ASSERT_EQ(ZibKx_Channel_InvokeService(channel, "Cancel", &cancel, &ZibKx_CancelRequest_EncodeableType, &response,
                                          &type),
              ZibKx_Good);
    EXPECT_EQ(type->TypeId, 395u);
    ZibKx_EncodeableObject_Delete(type, &response);

    EXPECT_EQ(ZibKx_Channel_Disconnect(channel), ZibKx_Good);
    closing.get_future().wait();
    EXPECT_EQ(ZibKx_Channel_InvokeService(channel, "Read", &read.request, &ZibKx_ReadRequest_EncodeableType, &response,
                                          &type),
              ZibKx_BadServerNotConnected);
}

TEST_F(ClientChannel, ClientApiCallsCheckTheirArgumentsAndHandOutTheResponse)
{
    BytePeer peer([&](PeerSession& s) {
        s.Open(5, 1);
        AnswerReads(s, 5, 1);
    });
    ASSERT_EQ(Connect(peer), ZibKx_Good);
    ZibKx_RequestHeader header;
    ZibKx_RequestHeader_Initialize(&header);

    // Asynchronous Read: no nodes and no pointer is sent, one node without a
    // pointer is refused before anything is sent.
    Completion done;
    EXPECT_EQ(ZibKx_ClientApi_BeginRead(channel, &header, 0, 0, 0, nullptr, OnComplete, &done), ZibKx_Good);
    EXPECT_EQ(ZibKx_ClientApi_BeginRead(channel, &header, 0, 0, 1, nullptr, OnComplete, &done),
              ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_ClientApi_BeginRead(channel, nullptr, 0, 0, 0, nullptr, OnComplete, &done),
              ZibKx_BadInvalidArgument);
    ASSERT_TRUE(done.WaitFor(1));
    EXPECT_EQ(done.typeId, ZibKx_ReadResponse_EncodeableType.TypeId);

    // Synchronous Cancel without its output is refused.
    ZibKx_ResponseHeader responseHeader;
    ZibKx_ResponseHeader_Initialize(&responseHeader);
    EXPECT_EQ(ZibKx_ClientApi_Cancel(channel, &header, 7, &responseHeader, nullptr), ZibKx_BadInvalidArgument);

    // CreateSession answered by a ServiceFault: Good, the header filled, the
    // other outputs untouched.
    ZibKx_ApplicationDescription description;
    ZibKx_ApplicationDescription_Initialize(&description);
    ZibKx_String text;
    ZibKx_String_Initialize(&text);
    ZibKx_ByteString bytes = {-1, nullptr};
    ZibKx_NodeId sessionId, token;
    ZibKx_NodeId_Initialize(&sessionId);
    ZibKx_NodeId_Initialize(&token);
    sessionId.Identifier.Numeric = 77;
    ZibKx_Double timeout = -1;
    ZibKx_ByteString nonce = {-1, nullptr}, certificate = {-1, nullptr};
    ZibKx_Int32 noOfEndpoints = -3, noOfCertificates = -3;
    ZibKx_EndpointDescription* endpoints = nullptr;
    ZibKx_SignedSoftwareCertificate* certificates = nullptr;
    ZibKx_SignatureData signature;
    ZibKx_SignatureData_Initialize(&signature);
    ZibKx_UInt32 maxSize = 9;
    header.RequestHandle = 31;
    ASSERT_EQ(ZibKx_ClientApi_CreateSession(channel, &header, &description, &text, &text, &text, &bytes, &bytes, 60000,
                                            0, &responseHeader, &sessionId, &token, &timeout, &nonce, &certificate,
                                            &noOfEndpoints, &endpoints, &noOfCertificates, &certificates, &signature,
                                            &maxSize),
              ZibKx_Good);
    EXPECT_EQ(responseHeader.ServiceResult, ZibKx_BadServiceUnsupported);
    EXPECT_EQ(sessionId.Identifier.Numeric, 77u);
    EXPECT_EQ(noOfEndpoints, -3);
    EXPECT_EQ(maxSize, 9u);
    ZibKx_ResponseHeader_Clear(&responseHeader);

    // GetEndpoints: the array is handed out; an array pair of two null
    // outputs is skipped (and nothing leaks).
    ZibKx_Int32 count = 0;
    ZibKx_EndpointDescription* list = nullptr;
    ASSERT_EQ(ZibKx_ClientApi_GetEndpoints(channel, &header, &text, 0, nullptr, 0, nullptr, &responseHeader, &count,
                                           &list),
              ZibKx_Good);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(ZibKx_String_GetRawString(&list[1].EndpointUrl), "zib.tcp://127.0.0.1:4840");
    for (int i = 0; i < count; ++i) ZibKx_EndpointDescription_Clear(&list[i]);
    ZibKx_Memory_Free(list);
    ZibKx_ResponseHeader_Clear(&responseHeader);
    EXPECT_EQ(ZibKx_ClientApi_GetEndpoints(channel, &header, &text, 0, nullptr, 0, nullptr, &responseHeader, nullptr,
                                           nullptr),
              ZibKx_Good);
    ZibKx_ResponseHeader_Clear(&responseHeader);
    EXPECT_EQ(ZibKx_Channel_Disconnect(channel), ZibKx_Good);
}

TEST_F(ClientChannel, DisconnectSendsOneCloseAndDoesNotWait)
{
    std::promise<std::vector<Bytes>> seen;
    BytePeer peer([&](PeerSession& s) {
        s.Open();
        std::vector<Bytes> chunks;
        for (Bytes c = s.ReadChunk(); !c.empty(); c = s.ReadChunk()) chunks.push_back(c);
        seen.set_value(chunks);
    });
    ASSERT_EQ(Connect(peer), ZibKx_Good);
    EXPECT_EQ(ZibKx_Channel_Disconnect(channel), ZibKx_Good);
    std::vector<Bytes> chunks = seen.get_future().get();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(memcmp(chunks[0].data(), "CLOF", 4), 0);
    EXPECT_EQ(kxtest::BodyEncodingId(chunks[0], 24),
              ZibKx_CloseSecureChannelRequest_EncodeableType.BinaryEncodingTypeId);
}

// A disconnect while another thread is still the connection's writer: that
// thread wrote its request and has not let go of the writing yet. The
// disconnect's CloseSecureChannel waits behind it and goes out before the
// socket closes, so that the server hears a close rather than a loss.
TEST_F(ClientChannel, ACloseBehindAWriterThatHasNotLetGoYetGoesOutBeforeTheSocketCloses)
{
    std::promise<bool> closeSeen;
    BytePeer peer([&](PeerSession& s) {
        s.Open(5, 1);
        s.ReadChunk(10000); // the Read
        Bytes close = s.ReadChunk(10000);
        closeSeen.set_value(close.size() >= 4 && memcmp(close.data(), "CLOF", 4) == 0);
    });
    ASSERT_EQ(Connect(peer), ZibKx_Good);
    kxtest::TestPoints points;
    kxtest::Signal held;
    std::atomic<bool> disconnected{false};
    points.PauseOnce(
        ZibKx_TestPoint_BatchWritten, [] { return true; },
        [&] {
            held.Raise();
            kxtest::WaitUntil([&] { return disconnected || points.Count(ZibKx_TestPoint_CloseAwaitsWriter) > 0; });
        });
    Completion read;
    ReadOfOneDouble request;
    auto caller = std::async(std::launch::async, [&] {
        return ZibKx_Channel_BeginInvokeService(channel, "Read", &request.request, &ZibKx_ReadRequest_EncodeableType,
                                                OnComplete, &read);
    });
    ASSERT_TRUE(held.Wait());
    EXPECT_EQ(ZibKx_Channel_Disconnect(channel), ZibKx_Good);
    disconnected = true;
    EXPECT_EQ(caller.get(), ZibKx_Good);
    std::future<bool> seen = closeSeen.get_future();
    ASSERT_EQ(seen.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    EXPECT_TRUE(seen.get()) << "the server saw the connection end without a CloseSecureChannel";
    EXPECT_TRUE(read.WaitFor(1));
}

TEST_F(ClientChannel, ARequestThatFailsHalfWrittenGoesOutAsAnAbortChunk)
{
    std::promise<std::vector<Bytes>> seen;
    BytePeer peer([&](PeerSession& s) {
        s.Open(5, 1);
        std::vector<Bytes> chunks;
        for (Bytes c = s.ReadChunk(); !c.empty() && memcmp(c.data(), "CLO", 3) != 0; c = s.ReadChunk()) {
            chunks.push_back(c);
        }
        seen.set_value(chunks);
        s.WaitForClose(3000);
    });
    ASSERT_EQ(Connect(peer), ZibKx_Good);
    // 6000 values fill more than one chunk; the last cannot be written.
    std::vector<ZibKx_WriteValue> values(6000);
    for (auto& v : values) {
        ZibKx_WriteValue_Initialize(&v);
        v.Value.Value.Datatype = ZibKx_BuiltInType_Double;
    }
    values.back().Value.Value.ArrayType = 7;
    ZibKx_WriteRequest request;
    ZibKx_WriteRequest_Initialize(&request);
    request.NoOfNodesToWrite = (ZibKx_Int32)values.size();
    request.NodesToWrite = values.data();
    Completion never;
    EXPECT_EQ(ZibKx_Channel_BeginInvokeService(channel, "Write", &request, &ZibKx_WriteRequest_EncodeableType,
                                               OnComplete, &never),
              ZibKx_BadEncodingError);
    EXPECT_EQ(ZibKx_Channel_Disconnect(channel), ZibKx_Good);
    std::vector<Bytes> chunks = seen.get_future().get();
    ASSERT_GE(chunks.size(), 2u);
    for (size_t i = 0; i + 1 < chunks.size(); ++i) EXPECT_EQ(memcmp(chunks[i].data(), "MSGC", 4), 0) << i;
    const Bytes& last = chunks.back();
    ASSERT_EQ(memcmp(last.data(), "MSGA", 4), 0);
    EXPECT_EQ(kxtest::GetU32(last, 20), kxtest::GetU32(chunks[0], 20)) << "the abort names the request";
    EXPECT_EQ(kxtest::GetU32(last, 24), ZibKx_BadEncodingError);
    EXPECT_EQ(never.calls, 0);
}

TEST_F(ClientChannel, ConnectFailures)
{
    // An Error message in place of the Acknowledge carries the server's status.
    {
        BytePeer peer([](PeerSession& s) {
            s.ReadChunk();
            s.Write(kxtest::ErrorMessage(ZibKx_BadTcpServerTooBusy, "busy"));
            s.WaitForClose(2000);
        });
        EXPECT_EQ(Connect(peer), ZibKx_BadTcpServerTooBusy);
    }
    // A server that revises the buffer sizes upwards is refused.
    {
        BytePeer peer([](PeerSession& s) {
            s.ReadChunk();
            s.Write(kxtest::Acknowledge(65537));
            s.WaitForClose(2000);
        });
        EXPECT_EQ(Connect(peer), ZibKx_BadConnectionRejected);
    }
    // A server that never answers: the synchronous connect times out.
    {
        BytePeer peer([](PeerSession& s) { s.WaitForClose(3000); });
        EXPECT_EQ(Connect(peer, nullptr, 300), ZibKx_BadTimeout);
        EXPECT_EQ(ReadOnce(channel), ZibKx_BadServerNotConnected);
    }
    // Nobody listens: the refused connect is reported.
    {
        int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(probe, (sockaddr*)&a, sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(probe, (sockaddr*)&a, &len);
        ::close(probe);
        std::string url = "zib.tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        ZibKx_String policy;
        ZibKx_String_Initialize(&policy);
        ZibKx_String_AttachReadOnly(&policy, "http://kestrix.org/Kx/SecurityPolicy#None");
        EXPECT_EQ(ZibKx_Channel_Connect(channel, url.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        &policy, 600000, 1, nullptr, 5000),
                  ZibKx_BadCommunicationError);
    }
    // Arguments.
    EXPECT_EQ(ZibKx_Channel_Connect(channel, "http://127.0.0.1:1", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, 600000, 1, nullptr, 1000),
              ZibKx_BadNotSupported);
    EXPECT_EQ(ZibKx_Channel_Connect(channel, "ZIB.TCP://127.0.0.1:1", nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, 600000, 1, nullptr, 0),
              ZibKx_BadInvalidArgument);
    ZibKx_ByteString empty = {0, nullptr};
    EXPECT_EQ(ZibKx_Channel_Connect(channel, "zib.tcp://127.0.0.1:1", nullptr, nullptr, &empty, &empty, &empty, nullptr,
                                    nullptr, 600000, 3, nullptr, 1000),
              ZibKx_BadInvalidArgument);
    ZibKx_Channel* other = nullptr;
    EXPECT_EQ(ZibKx_Channel_Create(&other, 2), ZibKx_BadNotSupported);
}

// A peer that reads the Hello, says so, and answers nothing until the
// client hangs up.
struct SilentPeer {
    std::promise<void> helloIn;
    BytePeer peer{[this](PeerSession& s) {
        s.ReadChunk();
        helloIn.set_value();
        s.WaitForClose(20000);
    }};
    bool HelloCame() { return helloIn.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready; }
};

ZibKx_StatusCode BeginConnectWithoutSecurity(ZibKx_Channel* channel, const BytePeer& peer, StateEvents* events)
{
    ZibKx_String policy;
    ZibKx_String_Initialize(&policy);
    ZibKx_String_AttachReadOnly(&policy, "http://kestrix.org/Kx/SecurityPolicy#None");
    return ZibKx_Channel_BeginConnect(channel, peer.Url().c_str(), nullptr, nullptr, nullptr, nullptr, &policy, 600000,
                                      1, nullptr, 15000, OnState, events);
}

const std::vector<std::pair<int, ZibKx_StatusCode>> kEndedByTheDisconnect = {
    {(int)ZibKx_Channel_Event_Disconnected, ZibKx_BadDisconnect}};

TEST_F(ClientChannel, DisconnectEndsAConnectWaitingOnASilentServer)
{
    for (bool synchronous : {true, false}) {
        SCOPED_TRACE(synchronous ? "Connect" : "BeginConnect");
        SilentPeer silent;
        StateEvents events;
        std::future<ZibKx_StatusCode> connect = std::async(std::launch::async, [&] {
            return synchronous ? Connect(silent.peer, nullptr, 15000)
                               : BeginConnectWithoutSecurity(channel, silent.peer, &events);
        });
        ASSERT_TRUE(silent.HelloCame());
        EXPECT_EQ(ZibKx_Channel_Disconnect(channel), ZibKx_Good);
        ASSERT_EQ(connect.wait_for(std::chrono::seconds(2)), std::future_status::ready);
        if (synchronous) {
            EXPECT_EQ(connect.get(), ZibKx_BadDisconnect);
        } else {
            EXPECT_EQ(connect.get(), ZibKx_GoodCompletesAsynchronously);
            ASSERT_TRUE(events.WaitFor(1));
            std::lock_guard<std::mutex> lock(events.mutex);
            EXPECT_EQ(events.events, kEndedByTheDisconnect);
        }
    }
    // A second connect while one is under way is refused and leaves the
    // first one's callback in place: the disconnect answers that one alone.
    {
        SilentPeer silent;
        StateEvents first, second;
        ASSERT_EQ(BeginConnectWithoutSecurity(channel, silent.peer, &first), ZibKx_GoodCompletesAsynchronously);
        ASSERT_TRUE(silent.HelloCame());
        EXPECT_EQ(BeginConnectWithoutSecurity(channel, silent.peer, &second), ZibKx_BadInvalidState);
        EXPECT_EQ(ZibKx_Channel_Disconnect(channel), ZibKx_Good);
        ASSERT_TRUE(first.WaitFor(1));
        std::lock_guard<std::mutex> lock(first.mutex);
        EXPECT_EQ(first.events, kEndedByTheDisconnect);
        EXPECT_TRUE(second.events.empty());
    }
    // The channel connects afresh afterwards.
    BytePeer serving([](PeerSession& s) {
        s.Open(5, 1);
        AnswerReads(s, 5, 1);
    });
    EXPECT_EQ(Connect(serving), ZibKx_Good);
    EXPECT_EQ(ZibKx_Channel_Disconnect(channel), ZibKx_Good);
}

// A server whose thread that accepts and reads has stopped: connections
// wait in its listen socket's queue, taken up by no one. A connect given up
// there (a disconnect before the ACK) resets its connection, so that the
// server's system lets go of it at once; closed plainly, it would wait
// there, half closed, until the server accepts again.
TEST_F(ClientChannel, AConnectGivenUpBeforeTheServerTookItUpLeavesItNothing)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const uint16_t port = ntohs(address.sin_port);
    // The server's side of its connections: queued, or accepted.
    const auto held = [port](bool withHello) {
        int n = 0;
        kxtest::ForEachTcpSocket([&](const kxtest::TcpSocket& s) {
            n += s.localPort == port && (s.state == kxtest::kTcpEstablished || s.state == kxtest::kTcpCloseWait) &&
                         (!withHello || s.unread > 0)
                     ? 1
                     : 0;
            return false;
        });
        return n;
    };
    ZibKx_String policy;
    ZibKx_String_Initialize(&policy);
    ZibKx_String_AttachReadOnly(&policy, "http://kestrix.org/Kx/SecurityPolicy#None");
    StateEvents events;
    const std::string url = "zib.tcp://127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(ZibKx_Channel_BeginConnect(channel, url.c_str(), nullptr, nullptr, nullptr, nullptr, &policy, 600000, 1,
                                         nullptr, 15000, OnState, &events),
              ZibKx_GoodCompletesAsynchronously);
    EXPECT_TRUE(kxtest::WaitUntil([&] { return held(true) == 1; })) << "its Hello does not wait at the server";
    EXPECT_EQ(ZibKx_Channel_Disconnect(channel), ZibKx_Good);
    ASSERT_TRUE(events.WaitFor(1));
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        EXPECT_EQ(events.events, kEndedByTheDisconnect);
    }
    EXPECT_TRUE(kxtest::WaitUntil([&] { return held(false) == 0; }, std::chrono::seconds(5)))
        << "the server's system still holds the connection";
    close(listener);
}

// Two synchronous connects at once: the second is refused and leaves the
// first its answer, from a live server (the first connects) and from a
// silent one (a disconnect still ends the first at once).
TEST_F(ClientChannel, ASecondSynchronousConnectIsRefusedAndTheFirstKeepsItsAnswer)
{
    for (bool live : {false, true}) {
        SCOPED_TRACE(live ? "live server" : "silent server");
        std::promise<void> go;
        std::shared_future<void> gate = go.get_future().share();
        BytePeer peer([&](PeerSession& s) {
            if (gate.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return;
            if (live) {
                s.Open(5, 1);
                AnswerReads(s, 5, 1);
            } else {
                s.WaitForClose(10000);
            }
        });
        StateEvents firstEvents, secondEvents;
        auto first = std::async(std::launch::async, [&] { return Connect(peer, &firstEvents, 8000); });
        ASSERT_TRUE(kxtest::WaitUntil([&] { return peer.Sessions() >= 1; }));
        EXPECT_EQ(Connect(peer, &secondEvents, 8000), ZibKx_BadInvalidState);
        go.set_value();
        if (live) {
            ASSERT_EQ(first.wait_for(std::chrono::seconds(5)), std::future_status::ready);
            EXPECT_EQ(first.get(), ZibKx_Good);
            EXPECT_EQ(ReadOnce(channel), ZibKx_Good);
        }
        EXPECT_EQ(ZibKx_Channel_Disconnect(channel), ZibKx_Good);
        if (!live) {
            ASSERT_EQ(first.wait_for(std::chrono::seconds(2)), std::future_status::ready);
            EXPECT_EQ(first.get(), ZibKx_BadDisconnect);
        }
        // The refused connect's callback was never taken.
        std::lock_guard<std::mutex> lock(secondEvents.mutex);
        EXPECT_TRUE(secondEvents.events.empty());
    }
}

TEST_F(ClientChannel, AsynchronousConnectMayBeTriedAgainAfterItFailed)
{
    BytePeer refusing([](PeerSession& s) {
        s.ReadChunk();
        s.Write(kxtest::Acknowledge(65537));
        s.WaitForClose(2000);
    });
    BytePeer serving([](PeerSession& s) {
        s.Open(5, 1);
        AnswerReads(s, 5, 1);
    });
    ZibKx_String policy;
    ZibKx_String_Initialize(&policy);
    ZibKx_String_AttachReadOnly(&policy, "http://kestrix.org/Kx/SecurityPolicy#None");
    StateEvents failed;
    ASSERT_EQ(ZibKx_Channel_BeginConnect(channel, refusing.Url().c_str(), nullptr, nullptr, nullptr, nullptr, &policy,
                                         600000, 1, nullptr, 5000, OnState, &failed),
              ZibKx_GoodCompletesAsynchronously);
    ASSERT_TRUE(failed.WaitFor(1));
    EXPECT_EQ(failed.events[0], std::make_pair((int)ZibKx_Channel_Event_Connected, ZibKx_BadConnectionRejected));
    // The same connections start again, towards another server.
    StateEvents connected;
    ASSERT_EQ(ZibKx_Channel_BeginConnect(channel, serving.Url().c_str(), nullptr, nullptr, nullptr, nullptr, &policy,
                                         600000, 1, nullptr, 5000, OnState, &connected),
              ZibKx_GoodCompletesAsynchronously);
    ASSERT_TRUE(connected.WaitFor(1));
    EXPECT_EQ(connected.events[0], std::make_pair((int)ZibKx_Channel_Event_Connected, ZibKx_Good));
    EXPECT_EQ(ReadOnce(channel), ZibKx_Good);
    EXPECT_EQ(ZibKx_Channel_Disconnect(channel), ZibKx_Good);
}

TEST_F(ClientChannel, LostPeerEndsEveryPendingCallWithBadDisconnect)
{
    std::promise<void> requestsIn;
    std::promise<void> drop;
    BytePeer peer([&](PeerSession& s) {
        s.Open();
        for (int i = 0; i < 3; ++i) s.ReadChunk();
        requestsIn.set_value();
        drop.get_future().wait();
        s.Close();
    });
    StateEvents events;
    ASSERT_EQ(Connect(peer, &events), ZibKx_Good);
    Completion done;
    ReadOfOneDouble read(0); // no timeout: only the lost connection ends them
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(ZibKx_Channel_BeginInvokeService(channel, "Read", &read.request, &ZibKx_ReadRequest_EncodeableType,
                                                   OnComplete, &done),
                  ZibKx_Good);
    }
    requestsIn.get_future().wait();
    drop.set_value();
    ASSERT_TRUE(done.WaitFor(3));
    EXPECT_EQ(done.status, ZibKx_BadDisconnect);
    ASSERT_TRUE(events.WaitFor(1));
    EXPECT_EQ(events.events[0].first, ZibKx_Channel_Event_Disconnected);
    // None ends twice. Only a bounded wait can show that no fourth call
    // comes; the bound is on the completion itself, which ends it early.
    EXPECT_FALSE(done.WaitFor(4, 100)) << "a call ended twice";
}

// An asynchronous call's end: its status and the thread it ran on; with
// `hold`, the callback stays on its thread until `release` (at most 10 s).
struct HeldCompletion {
    std::promise<std::thread::id> thread;
    std::atomic<ZibKx_StatusCode> status{ZibKx_BadWaitingForResponse};
    bool hold = false;
    kxtest::Signal release;
};

// Runs `end` as it goes: declared after what a test's calls write to, it
// ends those calls when a failed assertion leaves the test early.
struct AtExit {
    std::function<void()> end;
    ~AtExit() { end(); }
};

ZibKx_StatusCode OnHeldCompletion(ZibKx_Channel*, void* response, ZibKx_EncodeableType* type, void* data,
                                  ZibKx_StatusCode status)
{
    ZibKx_EncodeableObject_Delete(type, &response);
    auto* c = static_cast<HeldCompletion*>(data);
    c->status = status;
    c->thread.set_value(std::this_thread::get_id());
    if (c->hold) {
        c->release.Wait();
    }
    return ZibKx_Good;
}

// A Write of one String of `length` bytes.
struct LongStringWrite {
    std::string text;
    ZibKx_WriteValue value;
    ZibKx_WriteRequest request;
    explicit LongStringWrite(size_t length) : text(length, 'x')
    {
        ZibKx_WriteValue_Initialize(&value);
        value.AttributeId = 13;
        value.Value.Value.Datatype = ZibKx_BuiltInType_String;
        ZibKx_String_AttachReadOnly(&value.Value.Value.Value.String, text.c_str());
        ZibKx_WriteRequest_Initialize(&request);
        request.NoOfNodesToWrite = 1;
        request.NodesToWrite = &value;
    }
};

// The server resets the connection while an asynchronous call is
// outstanding, and a synchronous caller's write fails on the broken socket:
// the lost connection, and with it the asynchronous call's end, is the
// socket thread's, never the writing caller's. The socket thread is held in
// another call's callback meanwhile, so that the caller's write meets the
// reset before that thread does. A small request fails as it is flushed
// after the send lock; a large one as it is written under the lock.
TEST_F(ClientChannel, AWriteThatFailsOnAResetConnectionLeavesTheLossToTheSocketThread)
{
    for (bool large : {false, true}) {
        SCOPED_TRACE(large ? "a chunk too large to wait" : "a small request");
        std::promise<void> reset;
        std::shared_future<void> resetGate = reset.get_future().share();
        std::promise<bool> resetDone;
        BytePeer peer([&](PeerSession& s) {
            s.Open(5, 1);
            Bytes first = s.ReadChunk();
            Bytes second = s.ReadChunk();
            if (first.size() < 24 || second.size() < 24) return;
            s.Write(
                kxtest::MessageChunk("MSGF", 5, 1, s.nextSequence++, kxtest::GetU32(first, 20), ReadResponseBody(1)));
            resetGate.wait_for(std::chrono::seconds(10));
            resetDone.set_value(s.Reset());
        });
        ASSERT_EQ(Connect(peer), ZibKx_Good);
        HeldCompletion holder, outstanding;
        holder.hold = true;
        AtExit ends{[&] {
            holder.release.Raise();
            ZibKx_Channel_Disconnect(channel);
        }};
        ReadOfOneDouble read;
        ASSERT_EQ(ZibKx_Channel_BeginInvokeService(channel, "Read", &read.request, &ZibKx_ReadRequest_EncodeableType,
                                                   OnHeldCompletion, &holder),
                  ZibKx_Good);
        ASSERT_EQ(ZibKx_Channel_BeginInvokeService(channel, "Read", &read.request, &ZibKx_ReadRequest_EncodeableType,
                                                   OnHeldCompletion, &outstanding),
                  ZibKx_Good);
        auto socketThread = holder.thread.get_future();
        ASSERT_EQ(socketThread.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        reset.set_value();
        auto resetTaken = resetDone.get_future();
        ASSERT_EQ(resetTaken.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        ASSERT_TRUE(resetTaken.get()) << "the client never took the reset";

        kxtest::TestPoints points;
        std::promise<std::thread::id> callerId;
        LongStringWrite write(40000);
        auto caller = std::async(std::launch::async, [&] {
            callerId.set_value(std::this_thread::get_id());
            return large ? CallOnce(channel, &write.request, &ZibKx_WriteRequest_EncodeableType) : ReadOnce(channel);
        });
        const std::thread::id writing = callerId.get_future().get();
        auto ended = outstanding.thread.get_future();
        // The caller has written (and waits for its answer), or has already
        // ended, with the outstanding call or without it.
        EXPECT_TRUE(kxtest::WaitUntil([&] {
            return points.Count(ZibKx_TestPoint_ReadingAsked) > 0 ||
                   ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
                   caller.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }));
        holder.release.Raise();
        ASSERT_EQ(ended.wait_for(std::chrono::seconds(5)), std::future_status::ready)
            << "the lost connection did not end the outstanding call";
        const std::thread::id ending = ended.get();
        EXPECT_NE(ending, writing) << "the asynchronous call ended on the writing caller's thread";
        EXPECT_EQ(ending, socketThread.get());
        EXPECT_EQ(outstanding.status.load(), ZibKx_BadDisconnect);
        ASSERT_EQ(caller.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(caller.get(), ZibKx_BadDisconnect);
        EXPECT_EQ(ZibKx_Channel_Disconnect(channel), ZibKx_Good);
    }
}

// The threads of this process.
size_t ThreadCount()
{
    size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(tasks);
    }
    return count;
}

// Deletes another channel in a call's callback.
struct DeleteInCallback {
    ZibKx_Channel* other = nullptr;
    std::promise<void> done;
};

ZibKx_StatusCode DeleteOther(ZibKx_Channel*, void* response, ZibKx_EncodeableType* type, void* data, ZibKx_StatusCode)
{
    ZibKx_EncodeableObject_Delete(type, &response);
    auto* d = static_cast<DeleteInCallback*>(data);
    ZibKx_Channel_Delete(&d->other);
    d->done.set_value();
    return ZibKx_Good;
}

// Channel B deleted in a callback of channel A, on A's socket thread: B's
// socket thread and its connection's worker end with it, and B's server
// closing the connection afterwards reaches nothing of B (AddressSanitizer
// watches this).
TEST_F(ClientChannel, AChannelDeletedInAnotherChannelsCallbackLeavesNoThreadAndNoCallbackBehind)
{
    std::promise<void> closeB;
    std::shared_future<void> closeGate = closeB.get_future().share();
    std::promise<void> closedB;
    BytePeer peerA([](PeerSession& s) {
        s.Open(5, 1);
        AnswerReads(s, 5, 1);
    });
    BytePeer peerB([&](PeerSession& s) {
        s.Open(7, 1);
        closeGate.wait_for(std::chrono::seconds(10));
        s.Close();
        closedB.set_value();
    });
    DeleteInCallback d;
    ASSERT_EQ(ZibKx_Channel_Create(&d.other, 1), ZibKx_Good);
    ASSERT_EQ(ConnectTo(d.other, peerB), ZibKx_Good);
    ASSERT_EQ(Connect(peerA), ZibKx_Good);

    const size_t threads = ThreadCount();
    ReadOfOneDouble read;
    ASSERT_EQ(ZibKx_Channel_BeginInvokeService(channel, "Read", &read.request, &ZibKx_ReadRequest_EncodeableType,
                                               DeleteOther, &d),
              ZibKx_Good);
    ASSERT_EQ(d.done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(d.other, nullptr);
    closeB.set_value();
    ASSERT_EQ(closedB.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(kxtest::WaitUntil([&] { return ThreadCount() == threads - 2; }))
        << "B's socket thread or worker outlived its channel: " << ThreadCount() << " threads, " << threads
        << " before";
    EXPECT_EQ(ZibKx_Channel_Disconnect(channel), ZibKx_Good);
}

// How many of the platform's 100 timer slots are free.
size_t FreeTimerSlots()
{
    ZibKx_P_CallTable* p = ZibKx_ProxyStub_g_PlatformLayerCalltable;
    std::vector<ZibKx_Timer> timers;
    ZibKx_Timer timer = nullptr;
    while (p->TimerCreate(&timer, 600000, nullptr, nullptr, nullptr) == ZibKx_Good) {
        timers.push_back(timer);
    }
    for (ZibKx_Timer& t : timers) {
        p->TimerDelete(&t);
    }
    return timers.size();
}

// A channel deleted while its socket thread handles the answer that opens
// it, just before that thread makes the renew timer: the timer goes with
// the connection, which it would otherwise renew once freed.
TEST_F(ClientChannel, AChannelDeletedWhileItsSocketThreadMakesItsRenewTimerLeavesNoTimerBehind)
{
    BytePeer peer([](PeerSession& s) {
        s.Open(7, 1);
        s.WaitForClose(20000);
    });
    const size_t freeBefore = FreeTimerSlots();
    StateEvents events;
    kxtest::Signal held;
    kxtest::TestPoints points;
    // The socket thread goes on once the delete has dropped the renew
    // timer that it found (none), and waits for that thread to end.
    points.PauseOnce(
        ZibKx_TestPoint_RenewTimerChanging, [] { return true; },
        [&] {
            held.Raise();
            points.WaitFor(ZibKx_TestPoint_RenewTimerChanged, 1, std::chrono::seconds(10));
        });
    ASSERT_EQ(BeginConnectWithoutSecurity(channel, peer, &events), ZibKx_GoodCompletesAsynchronously);
    ASSERT_TRUE(held.Wait());
    auto deleting = std::async(std::launch::async, [&] { ZibKx_Channel_Delete(&channel); });
    ASSERT_EQ(deleting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(FreeTimerSlots(), freeBefore) << "the deleted connection's renew timer is still in the table";
}

TEST_F(ClientChannel, DisconnectEndsAWriteThatWaitsForRoomOnAPeerThatStoppedReading)
{
    // The peer closes at the latest after 10 s, which would also end the
    // write, so that a disconnect that waits for it fails the test instead
    // of hanging it.
    std::promise<void> filling, release;
    BytePeer peer([&](PeerSession& s) {
        s.Open(5, 1);
        bool filled = kxtest::WaitUntil([&] { return s.Unread() >= 32768; });
        filling.set_value();
        if (filled) release.get_future().wait_for(std::chrono::seconds(10));
    });
    ASSERT_EQ(Connect(peer), ZibKx_Good);
    // Far larger than the sockets' buffers: the writer waits for room while
    // it holds the connection's sending side.
    LongStringWrite write(12u << 20);
    auto writer = std::async(std::launch::async,
                             [&] { return CallOnce(channel, &write.request, &ZibKx_WriteRequest_EncodeableType); });
    ASSERT_EQ(filling.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(writer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "the write went out";

    auto disconnect = std::async(std::launch::async, [&] { return ZibKx_Channel_Disconnect(channel); });
    EXPECT_EQ(disconnect.wait_for(std::chrono::seconds(1)), std::future_status::ready)
        << "the disconnect waited behind the writer";
    EXPECT_EQ(writer.wait_for(std::chrono::seconds(1)), std::future_status::ready) << "the write went on waiting";
    release.set_value();
    EXPECT_EQ(disconnect.get(), ZibKx_Good);
    ZibKx_StatusCode written = writer.get();
    EXPECT_EQ(written, ZibKx_BadDisconnect) << std::hex << written;

    // The channel connects afresh.
    BytePeer serving([](PeerSession& s) {
        s.Open(5, 1);
        AnswerReads(s, 5, 1);
    });
    EXPECT_EQ(Connect(serving), ZibKx_Good);
    EXPECT_EQ(ZibKx_Channel_Disconnect(channel), ZibKx_Good);
}

TEST(ClientChannelMemory, CreateReportsEveryFailedAllocation)
{
    kxtest::ExpectEachAllocationFailure([] {
        ZibKx_Channel* channel = nullptr;
        ZibKx_StatusCode status = ZibKx_Channel_Create(&channel, 1);
        ZibKx_Channel_Delete(&channel);
        return status;
    });
    kxtest::ExpectEachAllocationFailure([] {
        ZibKx_AsyncCallState* state = nullptr;
        ZibKx_StatusCode status = ZibKx_AsyncCallState_Create(nullptr, 0, nullptr, &state);
        ZibKx_AsyncCallState_Delete(&state);
        return status;
    });
}

class ClientChannelOnInjectedClock : public ClientChannel {
protected:
    void SetUp() override
    {
        g_now = 1000;
        ZibKx_P_SetTickSource(TestClock);
        ClientChannel::SetUp();
    }
    void TearDown() override
    {
        ClientChannel::TearDown();
        ZibKx_P_SetTickSource(nullptr);
    }
};

TEST_F(ClientChannelOnInjectedClock, WatchdogTimesRequestsOutAfterTheirHint)
{
    std::promise<void> finished;
    BytePeer peer([&](PeerSession& s) {
        s.Open();
        s.WaitForClose(10000);
        finished.set_value();
    });
    ASSERT_EQ(Connect(peer), ZibKx_Good);
    Completion timed, never;
    ReadOfOneDouble withHint(2500), withoutHint(0);
    ASSERT_EQ(ZibKx_Channel_BeginInvokeService(channel, "Read", &withHint.request, &ZibKx_ReadRequest_EncodeableType,
                                               OnComplete, &timed),
              ZibKx_Good);
    ASSERT_EQ(ZibKx_Channel_BeginInvokeService(channel, "Read", &withoutHint.request, &ZibKx_ReadRequest_EncodeableType,
                                               OnComplete, &never),
              ZibKx_Good);
    for (int i = 0; i < 2; ++i) {
        Advance(1000);
        EXPECT_FALSE(timed.WaitFor(1, 150)) << "timed out after " << (i + 1) * 1000 << " ms";
    }
    Advance(1000);
    ASSERT_TRUE(timed.WaitFor(1));
    EXPECT_EQ(timed.status, ZibKx_BadTimeout);
    Advance(100000);
    EXPECT_FALSE(never.WaitFor(1, 200));
    EXPECT_EQ(ZibKx_Channel_Disconnect(channel), ZibKx_Good);
    EXPECT_TRUE(never.WaitFor(1));
    EXPECT_EQ(never.status, ZibKx_BadDisconnect);
    finished.get_future().wait();
}

// The watchdog looks every 50 ms whether a request's time is up: a request
// with a short hint ends a look after it, not at the watchdog's round a
// second later.
TEST_F(ClientChannelOnInjectedClock, WatchdogEndsARequestWithinALookOfItsHint)
{
    std::promise<void> finished;
    BytePeer peer([&](PeerSession& s) {
        s.Open();
        s.WaitForClose(10000);
        finished.set_value();
    });
    ASSERT_EQ(Connect(peer), ZibKx_Good);
    Completion timed;
    ReadOfOneDouble read(300);
    ASSERT_EQ(ZibKx_Channel_BeginInvokeService(channel, "Read", &read.request, &ZibKx_ReadRequest_EncodeableType,
                                               OnComplete, &timed),
              ZibKx_Good);
    Advance(299);
    EXPECT_FALSE(timed.WaitFor(1, 150)) << "timed out before its hint";
    Advance(50);
    ASSERT_TRUE(timed.WaitFor(1));
    EXPECT_EQ(timed.status, ZibKx_BadTimeout);
    EXPECT_EQ(ZibKx_Channel_Disconnect(channel), ZibKx_Good);
    finished.get_future().wait();
}

TEST_F(ClientChannelOnInjectedClock, TokenIsRenewedAtThreeQuartersOfItsLifetime)
{
    std::promise<Bytes> renewal;
    std::mutex tokensMutex;
    std::vector<uint32_t> tokens; // of the requests after the renewal
    BytePeer peer([&](PeerSession& s) {
        s.Open(9, 1, 600000);
        Bytes open = s.ReadChunk(10000);
        renewal.set_value(open);
        if (open.empty()) return;
        size_t at = 12 + 4 + kxtest::GetU32(open, 12) + 8;
        s.Write(kxtest::OpenResponse(9, 2, s.nextSequence++, kxtest::GetU32(open, at + 4)));
        // Requests sent before the client read the answer still use token 1.
        for (Bytes request = s.ReadChunk(); request.size() >= 24; request = s.ReadChunk()) {
            uint32_t token = kxtest::GetU32(request, 12);
            {
                std::lock_guard<std::mutex> lock(tokensMutex);
                tokens.push_back(token);
            }
            s.Write(kxtest::MessageChunk("MSGF", 9, token, s.nextSequence++, kxtest::GetU32(request, 20),
                                         ReadResponseBody(1)));
        }
    });
    StateEvents events;
    ASSERT_EQ(Connect(peer, &events), ZibKx_Good);
    Advance(449000);
    std::future<Bytes> renewed = renewal.get_future();
    EXPECT_EQ(renewed.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    Advance(1000);
    Bytes open = renewed.get();
    ASSERT_FALSE(open.empty());
    EXPECT_EQ(kxtest::GetU32(open, 8), 9u) << "the renewal names the channel";

    // Requests go out with the new token once the answer is in, and never
    // with the old one after that.
    bool renewedTokenSeen = false;
    for (int i = 0; i < 100 && !renewedTokenSeen; ++i) {
        ASSERT_EQ(ReadOnce(channel), ZibKx_Good);
        std::lock_guard<std::mutex> lock(tokensMutex);
        renewedTokenSeen = tokens.back() == 2;
    }
    ASSERT_TRUE(renewedTokenSeen);
    ASSERT_EQ(ReadOnce(channel), ZibKx_Good);
    {
        std::lock_guard<std::mutex> lock(tokensMutex);
        EXPECT_EQ(tokens.back(), 2u);
    }

    // The renewal did not use up the connection-state callback.
    EXPECT_TRUE(events.events.empty());
    EXPECT_EQ(ZibKx_Channel_Disconnect(channel), ZibKx_Good);
}

TEST_F(ClientChannelOnInjectedClock, RenewalAnsweredForAnotherChannelDropsTheConnection)
{
    std::promise<void> renewalSeen;
    BytePeer peer([&](PeerSession& s) {
        s.Open(9, 1, 600000);
        Bytes open = s.ReadChunk(10000);
        if (open.empty()) return;
        size_t at = 12 + 4 + kxtest::GetU32(open, 12) + 8;
        s.Write(kxtest::OpenResponse(10, 2, s.nextSequence++, kxtest::GetU32(open, at + 4)));
        renewalSeen.set_value();
        s.WaitForClose(5000);
    });
    StateEvents events;
    ASSERT_EQ(Connect(peer, &events), ZibKx_Good);
    Completion pending;
    ReadOfOneDouble read;
    ASSERT_EQ(ZibKx_Channel_BeginInvokeService(channel, "Read", &read.request, &ZibKx_ReadRequest_EncodeableType,
                                               OnComplete, &pending),
              ZibKx_Good);
    Advance(450000);
    renewalSeen.get_future().wait();
    ASSERT_TRUE(pending.WaitFor(1));
    EXPECT_EQ(pending.status, ZibKx_BadDisconnect);
    ASSERT_TRUE(events.WaitFor(1));
    EXPECT_EQ(events.events[0], std::make_pair((int)ZibKx_Channel_Event_Disconnected, ZibKx_BadSecureChannelIdInvalid));
}

TEST_F(ClientChannelOnInjectedClock, AnUnansweredRenewalIsTriedAgainAtTheNextTick)
{
    std::promise<void> first, second;
    BytePeer peer([&](PeerSession& s) {
        s.Open(9, 1, 600000);
        if (s.ReadChunk(10000).empty()) return;
        first.set_value();
        if (s.ReadChunk(10000).empty()) return;
        second.set_value();
        s.WaitForClose(5000);
    });
    ASSERT_EQ(Connect(peer), ZibKx_Good);
    kxtest::TestPoints points;
    Advance(450000);
    ASSERT_EQ(first.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // Unanswered for half the lifetime: the watchdog drops it. The clock
    // moves on only once it has: within one pass of the timer thread, a
    // clock that jumped past the renew timer's next tick meanwhile would let
    // that tick come first, while the renewal is still under way.
    Advance(301000);
    ASSERT_TRUE(points.WaitFor(ZibKx_TestPoint_WatchdogExpired));
    Advance(150000); // the renew timer's second tick, at 900000 ms
    // A wake that reaches the timer thread in the middle of a pass is not
    // seen by that pass: wake it until the retry arrives, with a deadline.
    std::future<void> retried = second.get_future();
    bool seen = false;
    for (int i = 0; i < 500 && !seen; ++i) {
        ZibKx_P_Timer_Wake();
        seen = retried.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready;
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(ZibKx_Channel_Disconnect(channel), ZibKx_Good);
}

// ---- the timer thread serves every channel ------------------------------------------

// A call that times out calls its channel again from its callback: that
// call waits for the channel's sending side while another writer holds it.
struct CallAgainOnTimeout {
    ReadOfOneDouble read;
    Completion again;
    ZibKx_StatusCode timedOut = 0;
    ZibKx_StatusCode called = 0;
    kxtest::Signal calling, done;
};

ZibKx_StatusCode CallAgainWhenTimedOut(ZibKx_Channel* channel, void* response, ZibKx_EncodeableType* type, void* data,
                                       ZibKx_StatusCode status)
{
    ZibKx_EncodeableObject_Delete(type, &response);
    auto* d = static_cast<CallAgainOnTimeout*>(data);
    d->timedOut = status;
    d->calling.Raise();
    d->called = ZibKx_Channel_BeginInvokeService(channel, "Read", &d->read.request, &ZibKx_ReadRequest_EncodeableType,
                                                 OnComplete, &d->again);
    d->done.Raise();
    return ZibKx_Good;
}

// Channel A writes 12 MB to a peer that stopped reading after the open: A's
// writer holds A's sending side while it waits for room. Meanwhile work of
// A's falls due on the timer thread, which serves every channel: A's
// renewal (token lifetime 2000 ms), or the callback of A's call that timed
// out, which calls A again. Channel B calls a server that never answers,
// with a timeout hint of 1000 ms: B's call still ends with BadTimeout at
// once, because the timer thread waits neither for A's sending side nor for
// A's peer. On the injected clock, so that the watchdog's phase does not
// decide how long B's call takes; every wait is bounded, and disconnecting
// A ends its writer (and what waits behind it) whatever the outcome.
TEST_F(ClientChannelOnInjectedClock, AChannelWhosePeerStoppedReadingHoldsUpNoOtherChannelsTimeout)
{
    for (bool renewal : {true, false}) {
        SCOPED_TRACE(renewal ? "A's renewal falls due" : "A's timed-out call calls A again");
        std::promise<void> filling, release;
        std::shared_future<void> releaseGate = release.get_future().share();
        BytePeer peerA([&](PeerSession& s) {
            s.Open(5, 1, renewal ? 2000 : 600000);
            bool filled = kxtest::WaitUntil([&] { return s.Unread() >= 32768; });
            filling.set_value();
            if (filled) releaseGate.wait_for(std::chrono::seconds(20));
        });
        BytePeer peerB([](PeerSession& s) {
            s.Open(7, 1);
            s.WaitForClose(20000);
        });
        ZibKx_Channel* b = nullptr;
        ASSERT_EQ(ZibKx_Channel_Create(&b, 1), ZibKx_Good);
        ASSERT_EQ(ConnectTo(b, peerB), ZibKx_Good);
        ASSERT_EQ(Connect(peerA), ZibKx_Good);
        kxtest::TestPoints points;
        CallAgainOnTimeout d;
        ReadOfOneDouble timed(1000);
        if (!renewal) {
            // Out before the writer, unanswered.
            ASSERT_EQ(ZibKx_Channel_BeginInvokeService(channel, "Read", &timed.request,
                                                       &ZibKx_ReadRequest_EncodeableType, CallAgainWhenTimedOut, &d),
                      ZibKx_Good);
        }
        LongStringWrite write(12u << 20);
        auto writer = std::async(std::launch::async,
                                 [&] { return CallOnce(channel, &write.request, &ZibKx_WriteRequest_EncodeableType); });
        ASSERT_EQ(filling.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        ASSERT_EQ(writer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "the write went out";

        if (renewal) {
            Advance(1500); // three quarters of A's token lifetime
            EXPECT_TRUE(points.WaitFor(ZibKx_TestPoint_RenewalHandedOver, 1, std::chrono::seconds(5)));
        } else {
            Advance(1000);
            EXPECT_TRUE(d.calling.Wait(std::chrono::seconds(5)));
            EXPECT_EQ(d.timedOut, ZibKx_BadTimeout);
        }
        auto callB = std::async(std::launch::async, [&] {
            ReadOfOneDouble read(1000);
            return CallOnce(b, &read.request, &ZibKx_ReadRequest_EncodeableType);
        });
        // The clock moves on until B's call has been pending for its hint,
        // whenever it was sent.
        const auto start = std::chrono::steady_clock::now();
        bool ended = false;
        while (!ended && std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
            Advance(1000);
            ended = callB.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready;
        }
        EXPECT_TRUE(ended) << "B's call waited for channel A";
        EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
            << "A's write ended before its disconnect";

        EXPECT_EQ(ZibKx_Channel_Disconnect(channel), ZibKx_Good);
        ASSERT_EQ(writer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(writer.get(), ZibKx_BadDisconnect);
        if (!renewal) {
            ASSERT_TRUE(d.done.Wait(std::chrono::seconds(10))) << "A's callback still waits";
        }
        for (int i = 0; i < 200 && callB.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready; ++i) {
            Advance(1000);
        }
        if (callB.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
            EXPECT_EQ(ZibKx_Channel_Disconnect(b), ZibKx_Good); // ends B's call
        }
        EXPECT_EQ(callB.get(), ZibKx_BadTimeout);
        release.set_value();
        EXPECT_EQ(ZibKx_Channel_Disconnect(b), ZibKx_Good);
        ZibKx_Channel_Delete(&b);
    }
}

// A peer that answers the requests of one channel with token `tokenId`
// until it renews: then with the new one. It records the chunks it read, in
// their order, and answers a renewal with token 2.
struct RenewingPeer {
    std::mutex mutex;
    std::vector<Bytes> chunks;
    std::vector<uint32_t> tokens; // of the finished requests, in their order
    BytePeer peer{[this](PeerSession& s) {
        s.Open(9, 1, 600000);
        for (Bytes c = s.ReadChunk(20000); c.size() >= 24 && memcmp(c.data(), "CLO", 3) != 0; c = s.ReadChunk(20000)) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                chunks.push_back(c);
            }
            if (memcmp(c.data(), "OPNF", 4) == 0) {
                size_t at = 12 + 4 + kxtest::GetU32(c, 12) + 8;
                s.Write(kxtest::OpenResponse(9, 2, s.nextSequence++, kxtest::GetU32(c, at + 4)));
            } else if (memcmp(c.data(), "MSGF", 4) == 0) {
                uint32_t token = kxtest::GetU32(c, 12);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    tokens.push_back(token);
                }
                s.Write(kxtest::MessageChunk("MSGF", 9, token, s.nextSequence++, kxtest::GetU32(c, 20),
                                             ReadResponseBody(1)));
            }
        }
    }};
    // The letters of the chunks read so far ("MSGC", "OPNF", ...).
    std::vector<std::string> Kinds()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> kinds;
        for (const Bytes& c : chunks) kinds.emplace_back(c.begin(), c.begin() + 4);
        return kinds;
    }
    bool Renewed()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return !tokens.empty() && tokens.back() == 2;
    }
};

// A request of 6000 values whose last cannot be encoded: its first chunks
// go out, then an abort chunk.
struct WriteThatFailsHalfWritten {
    std::vector<ZibKx_WriteValue> values{6000};
    ZibKx_WriteRequest request;
    WriteThatFailsHalfWritten()
    {
        for (auto& v : values) {
            ZibKx_WriteValue_Initialize(&v);
            v.Value.Value.Datatype = ZibKx_BuiltInType_Double;
        }
        values.back().Value.Value.ArrayType = 7;
        ZibKx_WriteRequest_Initialize(&request);
        request.NoOfNodesToWrite = (ZibKx_Int32)values.size();
        request.NodesToWrite = values.data();
    }
};

// The renewal is due while a sender holds the send lock in the middle of a
// message (held there at a pause point): the timer thread hands it over
// without waiting, and it goes out once the sender lets go, right behind
// the sender's last chunk: sent by the sender itself when its message ends,
// by the connection's worker when the sender aborts. With nobody sending,
// the worker sends it. Either way never on the timer thread, and answered:
// the requests after it use the new token.
TEST_F(ClientChannelOnInjectedClock, ARenewalDueWhileASenderHoldsTheSendLockGoesOutRightAfterItsMessage)
{
    enum class Sender { None, Ends, Aborts };
    for (Sender sender : {Sender::None, Sender::Ends, Sender::Aborts}) {
        SCOPED_TRACE(sender == Sender::None ? "nobody sends" : sender == Sender::Ends ? "a message" : "an abort");
        RenewingPeer peer;
        ASSERT_EQ(Connect(peer.peer), ZibKx_Good);
        kxtest::TestPoints points;
        kxtest::Signal held, resume;
        points.PauseOnce(
            ZibKx_TestPoint_MessageChunkSent, [] { return true; },
            [&] {
                held.Raise();
                resume.Wait(std::chrono::seconds(10));
            });
        std::promise<std::thread::id> senderThread;
        LongStringWrite write(200000); // more than one chunk
        WriteThatFailsHalfWritten failing;
        Completion never;
        std::future<ZibKx_StatusCode> sending;
        if (sender != Sender::None) {
            sending = std::async(std::launch::async, [&] {
                senderThread.set_value(std::this_thread::get_id());
                return sender == Sender::Ends
                           ? CallOnce(channel, &write.request, &ZibKx_WriteRequest_EncodeableType)
                           : ZibKx_Channel_BeginInvokeService(channel, "Write", &failing.request,
                                                              &ZibKx_WriteRequest_EncodeableType, OnComplete, &never);
            });
            ASSERT_TRUE(held.Wait());
        }
        Advance(450000);
        // The timer's callback returned while the sender holds the lock.
        EXPECT_TRUE(points.WaitFor(ZibKx_TestPoint_RenewalHandedOver, 1, std::chrono::seconds(5)));
        resume.Raise();
        if (sender != Sender::None) {
            ASSERT_EQ(sending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            EXPECT_EQ(sending.get(), sender == Sender::Ends ? ZibKx_Good : ZibKx_BadEncodingError);
        }
        ASSERT_TRUE(points.WaitFor(ZibKx_TestPoint_RenewalSent, 1, std::chrono::seconds(5)));
        std::set<std::thread::id> sentOn = points.ThreadsAt(ZibKx_TestPoint_RenewalSent);
        std::set<std::thread::id> timerThread = points.ThreadsAt(ZibKx_TestPoint_RenewalHandedOver);
        ASSERT_EQ(sentOn.size(), 1u);
        EXPECT_EQ(timerThread.count(*sentOn.begin()), 0u) << "sent on the timer thread";
        if (sender != Sender::None) {
            std::thread::id senderId = senderThread.get_future().get();
            EXPECT_EQ(sentOn.count(senderId), sender == Sender::Ends ? 1u : 0u);
        }
        ASSERT_TRUE(kxtest::WaitUntil([&] {
            std::vector<std::string> kinds = peer.Kinds();
            return !kinds.empty() && kinds.back() == "OPNF";
        }));
        std::vector<std::string> kinds = peer.Kinds();
        // The sender's chunks, whole, then the renewal.
        std::vector<std::string> expected;
        if (sender != Sender::None) {
            ASSERT_GE(kinds.size(), 3u);
            expected.assign(kinds.size() - 2, "MSGC");
            expected.push_back(sender == Sender::Ends ? "MSGF" : "MSGA");
        }
        expected.push_back("OPNF");
        EXPECT_EQ(kinds, expected);

        // Answered: the requests go out with the new token once it is in.
        bool renewed = false;
        for (int i = 0; i < 100 && !renewed; ++i) {
            ASSERT_EQ(ReadOnce(channel), ZibKx_Good);
            renewed = peer.Renewed();
        }
        EXPECT_TRUE(renewed);
        EXPECT_EQ(never.calls, 0);
        EXPECT_EQ(ZibKx_Channel_Disconnect(channel), ZibKx_Good);
    }
}

// A renewal that was under way when the connection was lost belongs to that
// connection: the channel connected again renews its own token all the same.
TEST_F(ClientChannelOnInjectedClock, ARenewalUnderWayWhenTheConnectionWasLostLeavesTheNextConnectionsRenewalsAlone)
{
    std::promise<void> firstRenewal, secondRenewal;
    BytePeer lost([&](PeerSession& s) {
        s.Open(9, 1, 600000);
        if (s.ReadChunk(10000).empty()) return;
        firstRenewal.set_value();
        // The renewal is never answered: the connection is lost instead.
    });
    BytePeer next([&](PeerSession& s) {
        s.Open(11, 1, 600000);
        Bytes open = s.ReadChunk(20000);
        if (open.size() < 8 || memcmp(open.data(), "OPNF", 4) != 0) return;
        secondRenewal.set_value();
        s.WaitForClose(5000);
    });
    StateEvents events;
    ASSERT_EQ(Connect(lost, &events), ZibKx_Good);
    Advance(450000);
    ASSERT_EQ(firstRenewal.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    ASSERT_TRUE(events.WaitFor(1));
    EXPECT_EQ(events.events[0].first, (int)ZibKx_Channel_Event_Disconnected);

    ASSERT_EQ(Connect(next), ZibKx_Good);
    Advance(450000);
    // A wake that reaches the timer thread in the middle of a pass is not
    // seen by that pass: wake it until the renewal arrives, with a deadline.
    std::future<void> renewed = secondRenewal.get_future();
    bool seen = false;
    for (int i = 0; i < 300 && !seen; ++i) {
        ZibKx_P_Timer_Wake();
        seen = renewed.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready;
    }
    EXPECT_TRUE(seen) << "the next connection's token was not renewed";
    EXPECT_EQ(ZibKx_Channel_Disconnect(channel), ZibKx_Good);
}

// Deletes another channel in a call's callback once that channel's socket
// thread got through its renew timer's change.
struct DeleteOnTimeout {
    kxtest::TestPoints* points = nullptr;
    size_t changedBefore = 0;
    ZibKx_Channel* other = nullptr;
    ZibKx_StatusCode status = 0;
    bool deleted = false;
    kxtest::Signal running, done;
};

ZibKx_StatusCode DeleteOtherOnceItsRenewTimerChanged(ZibKx_Channel*, void* response, ZibKx_EncodeableType* type,
                                                     void* data, ZibKx_StatusCode status)
{
    ZibKx_EncodeableObject_Delete(type, &response);
    auto* d = static_cast<DeleteOnTimeout*>(data);
    d->status = status;
    d->running.Raise();
    // Bounded, so that the test fails instead of hanging: where the other
    // thread cannot get through, deleting its channel here, which ends that
    // thread, would wait for it for ever.
    if (d->points->WaitFor(ZibKx_TestPoint_RenewTimerChanged, d->changedBefore + 1, std::chrono::seconds(5))) {
        ZibKx_Channel_Delete(&d->other);
        d->deleted = true;
    }
    d->done.Raise();
    return ZibKx_Good;
}

// Channel A's request times out, and A's callback (which the timer thread
// hands to A's worker) deletes channel B just as B's socket thread creates
// its renew timer (B's channel opened) or deletes it (B's server closed).
// Deleting B ends B's socket thread, so that thread must get through the
// timer table while A's callback runs; a callback that held the table's
// lock would wait for B's thread, and B's thread for the lock.
TEST_F(ClientChannelOnInjectedClock, AChannelDeletedInATimedOutCallbackWhileItsSocketThreadChangesItsRenewTimer)
{
    for (bool create : {true, false}) {
        SCOPED_TRACE(create ? "B creates its renew timer" : "B deletes its renew timer");
        std::promise<void> closeB;
        std::shared_future<void> closeGate = closeB.get_future().share();
        BytePeer peerA([](PeerSession& s) {
            s.Open(5, 1);
            s.WaitForClose(20000);
        });
        BytePeer peerB([&](PeerSession& s) {
            s.Open(7, 1);
            if (closeGate.wait_for(std::chrono::seconds(20)) == std::future_status::ready) s.Close();
        });
        StateEvents eventsB;
        DeleteOnTimeout d;
        kxtest::Signal held;
        kxtest::TestPoints points;
        d.points = &points;
        ASSERT_EQ(ZibKx_Channel_Create(&d.other, 1), ZibKx_Good);
        if (!create) {
            ASSERT_EQ(ConnectTo(d.other, peerB), ZibKx_Good);
        }
        ASSERT_EQ(Connect(peerA), ZibKx_Good);

        // B's socket thread waits at its change until A's callback runs.
        d.changedBefore = points.Count(ZibKx_TestPoint_RenewTimerChanged);
        points.PauseOnce(
            ZibKx_TestPoint_RenewTimerChanging, [] { return true; },
            [&] {
                held.Raise();
                d.running.Wait(std::chrono::seconds(10));
            });
        if (create) {
            ASSERT_EQ(BeginConnectWithoutSecurity(d.other, peerB, &eventsB), ZibKx_GoodCompletesAsynchronously);
        } else {
            closeB.set_value();
        }
        ASSERT_TRUE(held.Wait());
        ReadOfOneDouble read(1000);
        ASSERT_EQ(ZibKx_Channel_BeginInvokeService(channel, "Read", &read.request, &ZibKx_ReadRequest_EncodeableType,
                                                   DeleteOtherOnceItsRenewTimerChanged, &d),
                  ZibKx_Good);
        Advance(2000); // A's request times out
        // Its callback waits at most 5 s: a failed wait here is ended by the
        // disconnect below, before `d` goes.
        EXPECT_TRUE(d.done.Wait(std::chrono::seconds(20)));
        EXPECT_EQ(ZibKx_Channel_Disconnect(channel), ZibKx_Good);
        ASSERT_TRUE(d.done.Wait(std::chrono::seconds(20)));
        EXPECT_EQ(d.status, ZibKx_BadTimeout);
        EXPECT_TRUE(d.deleted) << "B's socket thread could not change its renew timer while A's callback ran";
        ZibKx_Channel_Delete(&d.other); // where the callback could not
        if (create) closeB.set_value();
    }
}

// ---- hostile answers --------------------------------------------------------------

struct Hostile {
    const char* name;
    // The answer to the first request (its request id and the sequence
    // number the peer would use next); empty: the peer just closes.
    std::function<std::vector<Bytes>(uint32_t requestId, uint32_t sequence)> answer;
    ZibKx_StatusCode status; // what the request ends with
};

Bytes Raw(const char* letters, uint32_t size, size_t total)
{
    Bytes b(letters, letters + 4);
    kxtest::PutU32(b, size);
    b.resize(total, 0);
    return b;
}

TEST_F(ClientChannel, HostileAnswersAreRefusedAndTheNextConnectionWorks)
{
    const uint32_t ch = 5, tok = 1;
    Bytes good = ReadResponseBody(1);
    Hostile cases[] = {
        {"MessageSize 0", [](uint32_t, uint32_t) { return std::vector<Bytes>{Raw("MSGF", 0, 24)}; },
         ZibKx_BadDisconnect},
        {"MessageSize 7", [](uint32_t, uint32_t) { return std::vector<Bytes>{Raw("MSGF", 7, 24)}; },
         ZibKx_BadDisconnect},
        {"MessageSize above the buffer", [](uint32_t, uint32_t) { return std::vector<Bytes>{Raw("MSGF", 65537, 64)}; },
         ZibKx_BadDisconnect},
        {"unknown letters", [](uint32_t, uint32_t) { return std::vector<Bytes>{Raw("XYZF", 24, 24)}; },
         ZibKx_BadDisconnect},
        {"chunk type X", [](uint32_t, uint32_t) { return std::vector<Bytes>{Raw("MSGX", 24, 24)}; },
         ZibKx_BadDisconnect},
        {"chunk without room for its sequence header",
         [](uint32_t, uint32_t) {
             Bytes b = kxtest::MessageChunk("MSGF", ch, tok, 0, 0, {});
             b.resize(20);
             kxtest::SetSize(b);
             return std::vector<Bytes>{b};
         },
         ZibKx_BadDisconnect},
        {"replayed sequence number",
         [&](uint32_t id, uint32_t seq) {
             return std::vector<Bytes>{kxtest::MessageChunk("MSGC", ch, tok, seq, id, good),
                                       kxtest::MessageChunk("MSGF", ch, tok, seq, id, good)};
         },
         ZibKx_BadSecurityChecksFailed},
        {"skipped sequence number",
         [&](uint32_t id, uint32_t seq) {
             return std::vector<Bytes>{kxtest::MessageChunk("MSGF", ch, tok, seq + 1, id, good)};
         },
         ZibKx_BadSecurityChecksFailed},
        {"another SecureChannelId",
         [&](uint32_t id, uint32_t seq) {
             return std::vector<Bytes>{kxtest::MessageChunk("MSGF", ch + 1, tok, seq, id, good)};
         },
         ZibKx_BadSecureChannelIdInvalid},
        {"unknown TokenId",
         [&](uint32_t id, uint32_t seq) {
             return std::vector<Bytes>{kxtest::MessageChunk("MSGF", ch, tok + 7, seq, id, good)};
         },
         ZibKx_BadDisconnect},
        {"abort without a partial message",
         [&](uint32_t id, uint32_t seq) {
             Bytes body;
             kxtest::PutU32(body, ZibKx_BadOutOfRange);
             kxtest::PutU32(body, 0xFFFFFFFFu);
             return std::vector<Bytes>{kxtest::MessageChunk("MSGA", ch, tok, seq, id, body)};
         },
         ZibKx_BadOutOfRange},
        {"abort after a partial message",
         [&](uint32_t id, uint32_t seq) {
             Bytes body;
             kxtest::PutU32(body, ZibKx_BadOutOfRange);
             kxtest::PutU32(body, 2);
             body.push_back('n');
             body.push_back('o');
             return std::vector<Bytes>{kxtest::MessageChunk("MSGC", ch, tok, seq, id, good),
                                       kxtest::MessageChunk("MSGA", ch, tok, seq + 1, id, body)};
         },
         ZibKx_BadOutOfRange},
        {"abort body past its chunk",
         [&](uint32_t id, uint32_t seq) {
             Bytes body;
             kxtest::PutU32(body, ZibKx_BadOutOfRange);
             kxtest::PutU32(body, 1000);
             return std::vector<Bytes>{kxtest::MessageChunk("MSGA", ch, tok, seq, id, body)};
         },
         ZibKx_BadDisconnect},
        {"answer to an unknown request first: dropped, the next one is read",
         [&](uint32_t id, uint32_t seq) {
             return std::vector<Bytes>{kxtest::MessageChunk("MSGF", ch, tok, seq, 999, good),
                                       kxtest::MessageChunk("MSGF", ch, tok, seq + 1, id, good)};
         },
         ZibKx_Good},
        {"server error message",
         [](uint32_t, uint32_t) { return std::vector<Bytes>{kxtest::ErrorMessage(ZibKx_BadTcpMessageTooLarge, "x")}; },
         ZibKx_BadTcpMessageTooLarge},
        {"error message claiming success",
         [](uint32_t, uint32_t) { return std::vector<Bytes>{kxtest::ErrorMessage(0, "")}; },
         ZibKx_BadCommunicationError},
    };
    for (const Hostile& h : cases) {
        SCOPED_TRACE(h.name);
        std::atomic<int> phase{0};
        BytePeer peer([&](PeerSession& s) {
            s.Open(ch, tok);
            if (phase++ == 0) {
                // Two requests: the first gets the hostile answer, the
                // second is left waiting.
                Bytes first = s.ReadChunk();
                s.ReadChunk();
                if (first.size() < 24) return;
                for (const Bytes& b : h.answer(kxtest::GetU32(first, 20), s.nextSequence)) s.Write(b);
                s.WaitForClose(3000);
            } else {
                AnswerReads(s, ch, tok);
            }
        });
        ASSERT_EQ(Connect(peer), ZibKx_Good);
        Completion first, second;
        ReadOfOneDouble read;
        ASSERT_EQ(ZibKx_Channel_BeginInvokeService(channel, "Read", &read.request, &ZibKx_ReadRequest_EncodeableType,
                                                   OnComplete, &first),
                  ZibKx_Good);
        // The answer may come while the second request is still being
        // sent; a request that fails to go out is never completed.
        bool secondSent = ZibKx_Channel_BeginInvokeService(channel, "Read", &read.request,
                                                           &ZibKx_ReadRequest_EncodeableType, OnComplete,
                                                           &second) == ZibKx_Good;
        ASSERT_TRUE(first.WaitFor(1));
        EXPECT_EQ(first.status, h.status);
        if (secondSent && ZibKx_IsBad(h.status) && h.status != ZibKx_BadOutOfRange) {
            // The connection is dropped: the other request ends too, at once.
            ASSERT_TRUE(second.WaitFor(1));
            EXPECT_TRUE(ZibKx_IsBad(second.status));
        }
        ZibKx_Channel_Disconnect(channel);
        if (secondSent) {
            ASSERT_TRUE(second.WaitFor(1));
        }
        // No call ends twice: a bounded wait for a further completion of
        // either, which returns at once should one come.
        EXPECT_FALSE(first.WaitFor(2, 20));
        EXPECT_FALSE(second.WaitFor(secondSent ? 2 : 1, 20));

        // The next connection works.
        ASSERT_EQ(Connect(peer), ZibKx_Good);
        EXPECT_EQ(ReadOnce(channel), ZibKx_Good);
        ZibKx_Channel_Disconnect(channel);
    }
}

// A malformed chunk header that arrives while a synchronous caller reads its
// own answer: the caller leaves it to the socket thread, which refuses it
// and drops the connection, so the call (with no TimeoutHint) ends with
// BadDisconnect. The header arrives only once the caller waits on the
// socket. Nothing promises a caller the socket (the socket thread may still
// hold it a moment): calls go first until one reads its own answer, after
// which the socket is kept for the next caller; should the caller still be
// told to wait, it is answered and the whole is tried again.
TEST_F(ClientChannel, AMalformedChunkHeaderThatAReadingCallerMeetsEndsItsCallAndTheConnection)
{
    struct Case {
        const char* name;
        Bytes header;
    };
    const Case cases[] = {
        {"unknown letters", Raw("XYZF", 24, 8)},
        {"unknown letters, the header unfinished", Bytes{'X', 'Y', 'Z'}},
        {"size past the buffer", Raw("MSGF", 65537, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // How the peer answers the next request: 1 the malformed header, 2
        // a good answer.
        std::mutex mutex;
        std::condition_variable told;
        int answer = 0;
        auto tell = [&](int how) {
            std::lock_guard<std::mutex> lock(mutex);
            answer = how;
            told.notify_all();
        };
        BytePeer peer([&](PeerSession& s) {
            s.Open(5, 1);
            for (Bytes request = s.ReadChunk(); request.size() >= 24; request = s.ReadChunk()) {
                int how = 0;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    told.wait_for(lock, std::chrono::seconds(10), [&] { return answer != 0; });
                    std::swap(how, answer);
                }
                if (how != 2) {
                    s.Write(c.header);
                    break;
                }
                s.Write(kxtest::MessageChunk("MSGF", 5, 1, s.nextSequence++, kxtest::GetU32(request, 20),
                                             ReadResponseBody(1)));
            }
            s.WaitForClose(10000);
        });
        bool held = false;
        for (int attempt = 0; attempt < 5 && !held; ++attempt) {
            ASSERT_EQ(Connect(peer), ZibKx_Good);
            kxtest::TestPoints points;
            const std::thread::id self = std::this_thread::get_id();
            for (int i = 0; i < 50 && points.CountOn(ZibKx_TestPoint_OwnAnswerRead, self) == 0; ++i) {
                tell(2);
                ASSERT_EQ(ReadOnce(channel), ZibKx_Good);
            }
            std::promise<std::thread::id> callerId;
            auto call = std::async(std::launch::async, [&] {
                callerId.set_value(std::this_thread::get_id());
                return ReadOnce(channel);
            });
            const std::thread::id caller = callerId.get_future().get();
            EXPECT_TRUE(kxtest::WaitUntil([&] {
                return points.CountOn(ZibKx_TestPoint_ReadingWaits, caller) +
                           points.CountOn(ZibKx_TestPoint_ReadingDeclined, caller) >
                       0;
            }));
            held = points.CountOn(ZibKx_TestPoint_ReadingWaits, caller) > 0;
            tell(held ? 1 : 2);
            const bool ended = call.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
            if (!ended) {
                ZibKx_Channel_Disconnect(channel); // ends the call, so that the test fails and goes on
            }
            EXPECT_TRUE(ended) << "the call waits for an answer that was refused";
            EXPECT_EQ(call.get(), held ? ZibKx_BadDisconnect : ZibKx_Good);
            ZibKx_Channel_Disconnect(channel);
        }
        EXPECT_TRUE(held) << "the caller never read its own answer";
    }
}

// ---- a reconnect while a caller still reads the last connection ---------------

thread_local bool t_heldReader = false;

// Warms the connection up: Reads until one reads its own answer on this
// thread, after which the socket is kept lent for the next caller (nothing
// promises that the socket thread has let go of it before).
void ReadUntilTheSocketIsKeptForCallers(ZibKx_Channel* channel, kxtest::TestPoints& points)
{
    const std::thread::id self = std::this_thread::get_id();
    for (int i = 0; i < 50 && points.CountOn(ZibKx_TestPoint_OwnAnswerRead, self) == 0; ++i) {
        ASSERT_EQ(ReadOnce(channel), ZibKx_Good);
    }
    ASSERT_GT(points.CountOn(ZibKx_TestPoint_OwnAnswerRead, self), 0u);
}

// A channel's connection is reused by the next connect once it was
// disconnected with BeginDisconnect (or lost). A caller that was reading
// its answer when the disconnect came may still be inside the transport's
// reading, held here at a point: inside the chunk it has just read, or just
// before it waits for the socket. The reconnect waits until it has left,
// so that the new socket's start neither frees the stream it reads into nor
// lets it read the new connection; it ends with BadDisconnect, and the new
// connection serves the next call.
TEST_F(ClientChannel, AReconnectWaitsForACallerStillReadingTheLastConnection)
{
    struct Case {
        const char* name;
        ZibKx_TestPoint heldAt;
        size_t readsOfTheCaller; // socket reads the held caller makes in all
    };
    const Case cases[] = {
        {"inside the chunk it has just read", ZibKx_TestPoint_BorrowedRead, 1},
        {"just before it waits for the socket", ZibKx_TestPoint_ReadingWaits, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> sessions{0};
        std::atomic<bool> secondHello{false};
        BytePeer peer([&](PeerSession& s) {
            const bool second = ++sessions > 1;
            s.Open(second ? 6 : 5, 1, 600000, [&] { secondHello = second; });
            AnswerReads(s, second ? 6 : 5, 1);
            s.WaitForClose(10000);
        });
        ASSERT_EQ(Connect(peer), ZibKx_Good);
        kxtest::TestPoints points;
        ReadUntilTheSocketIsKeptForCallers(channel, points);

        kxtest::Signal held, release;
        StateEvents disconnected, connected;
        std::future<ZibKx_StatusCode> call, reconnect;
        AtExit releasing{[&] { release.Raise(); }};
        points.PauseOnce(
            c.heldAt, [] { return t_heldReader; },
            [&] {
                held.Raise();
                release.Wait();
            });
        std::promise<std::thread::id> callerId;
        call = std::async(std::launch::async, [&] {
            t_heldReader = true;
            callerId.set_value(std::this_thread::get_id());
            return ReadOnce(channel);
        });
        const std::thread::id caller = callerId.get_future().get();
        ASSERT_TRUE(held.Wait());

        ASSERT_EQ(ZibKx_Channel_BeginDisconnect(channel, OnState, &disconnected), ZibKx_Good);
        ASSERT_TRUE(disconnected.WaitFor(1));
        reconnect =
            std::async(std::launch::async, [&] { return BeginConnectWithoutSecurity(channel, peer, &connected); });
        // The reconnect waits for the caller; or, where it does not, the new
        // socket has started (its Hello is out) before the caller goes on.
        EXPECT_TRUE(kxtest::WaitUntil(
            [&] { return points.Count(ZibKx_TestPoint_ConnectAwaitsReader) > 0 || secondHello.load(); }));
        EXPECT_FALSE(secondHello.load()) << "the new socket started under the reading caller";
        release.Raise();

        ASSERT_EQ(reconnect.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(reconnect.get(), ZibKx_GoodCompletesAsynchronously);
        ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(call.get(), ZibKx_BadDisconnect);
        EXPECT_EQ(points.CountOn(ZibKx_TestPoint_BorrowedRead, caller), c.readsOfTheCaller)
            << "the caller read the new connection";
        ASSERT_TRUE(connected.WaitFor(1));
        EXPECT_EQ(connected.events[0].first, (int)ZibKx_Channel_Event_Connected);
        EXPECT_EQ(connected.events[0].second, ZibKx_Good);
        EXPECT_EQ(ReadOnce(channel), ZibKx_Good);
        EXPECT_EQ(ZibKx_Channel_Disconnect(channel), ZibKx_Good);
    }
}

// ---- a reconnect while the last socket's end is on its way -----------------------

// A disconnect while the new socket is still connecting (its connect event
// held on the socket thread) closes that socket: the peer sees it closed,
// and the held event, which comes after, starts nothing on it.
TEST_F(ClientChannel, ADisconnectBeforeTheSocketHasConnectedClosesIt)
{
    std::promise<bool> closed;
    BytePeer peer([&](PeerSession& s) { closed.set_value(s.WaitForClose(5000)); });
    kxtest::TestPoints points;
    kxtest::Signal held, release;
    AtExit releasing{[&] { release.Raise(); }};
    points.PauseOnce(
        ZibKx_TestPoint_SocketEventTaken, [] { return true; },
        [&] {
            held.Raise();
            release.Wait();
        });
    StateEvents connect, disconnected;
    ASSERT_EQ(BeginConnectWithoutSecurity(channel, peer, &connect), ZibKx_GoodCompletesAsynchronously);
    ASSERT_TRUE(held.Wait());
    // BeginDisconnect: a Disconnect would delete the connection, which
    // waits for its held socket thread.
    EXPECT_EQ(ZibKx_Channel_BeginDisconnect(channel, OnState, &disconnected), ZibKx_Good);
    release.Raise();
    EXPECT_TRUE(closed.get_future().get()) << "the connecting socket was left open";
    ASSERT_TRUE(connect.WaitFor(1));
    EXPECT_EQ(connect.events[0], std::make_pair((int)ZibKx_Channel_Event_Disconnected, ZibKx_BadDisconnect));
}


// Connects its channel again from the disconnect's own callback.
struct ReconnectInCallback {
    const BytePeer* peer = nullptr;
    StateEvents* connected = nullptr;
    std::atomic<ZibKx_StatusCode> begun{ZibKx_BadWaitingForResponse};
};

ZibKx_StatusCode ReconnectOnDisconnected(ZibKx_Channel* channel, void* data, ZibKx_Channel_Event, ZibKx_StatusCode)
{
    auto* r = static_cast<ReconnectInCallback*>(data);
    r->begun = BeginConnectWithoutSecurity(channel, *r->peer, r->connected);
    return ZibKx_Good;
}

// A connect after BeginDisconnect reuses the channel's connection. Here the
// peer closed the last socket just before the disconnect, and the socket
// thread is held with that socket's end on its way: the event taken but not
// looked at yet, the loss met and about to be told, or told as far as the
// transport's owner. The reconnect, from another thread or from the
// disconnect's own callback, gets its own answer, never the last socket's
// loss, and the new connection serves a Read.
TEST_F(ClientChannel, AReconnectRightAfterBeginDisconnectIsNotEndedByTheLastSocketsLoss)
{
    struct Case {
        const char* where;
        ZibKx_TestPoint heldAt;
        bool inCallback; // the reconnect begins in the disconnect's callback
    };
    const Case cases[] = {
        {"the end's event taken", ZibKx_TestPoint_SocketEventTaken, false},
        {"the loss about to be told", ZibKx_TestPoint_LossToBeTold, true},
        {"the loss on its way to the owner", ZibKx_TestPoint_OwnerToBeTold, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        std::atomic<int> sessions{0};
        kxtest::Signal closeNow;
        BytePeer peer([&](PeerSession& s) {
            if (++sessions == 1) {
                s.Open(5, 1);
                closeNow.Wait();
                return; // closes the first socket
            }
            s.Open(6, 1);
            AnswerReads(s, 6, 1);
        });
        ASSERT_EQ(Connect(peer), ZibKx_Good);

        kxtest::TestPoints points;
        kxtest::Signal held, release;
        std::atomic<bool> armed{false};
        StateEvents disconnected, connected;
        ReconnectInCallback again;
        again.peer = &peer;
        again.connected = &connected;
        std::future<ZibKx_StatusCode> reconnect;
        AtExit releasing{[&] {
            closeNow.Raise();
            release.Raise();
            if (reconnect.valid()) reconnect.wait();
        }};
        points.PauseOnce(
            c.heldAt, [&] { return armed.load(); },
            [&] {
                held.Raise();
                release.Wait();
            });
        armed = true;
        closeNow.Raise();
        ASSERT_TRUE(held.Wait());

        if (c.inCallback) {
            ASSERT_EQ(ZibKx_Channel_BeginDisconnect(channel, ReconnectOnDisconnected, &again), ZibKx_Good);
            EXPECT_EQ(again.begun.load(), ZibKx_GoodCompletesAsynchronously);
        } else {
            ASSERT_EQ(ZibKx_Channel_BeginDisconnect(channel, OnState, &disconnected), ZibKx_Good);
            ASSERT_TRUE(disconnected.WaitFor(1));
            reconnect =
                std::async(std::launch::async, [&] { return BeginConnectWithoutSecurity(channel, peer, &connected); });
        }
        // The reconnect waits until the socket thread is done; or, where it
        // does not, its new socket reached the peer while the old end is
        // still held.
        EXPECT_TRUE(
            kxtest::WaitUntil([&] { return points.Count(ZibKx_TestPoint_EventsAwaited) > 0 || sessions.load() >= 2; }));
        release.Raise();

        if (reconnect.valid()) {
            ASSERT_EQ(reconnect.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            EXPECT_EQ(reconnect.get(), ZibKx_GoodCompletesAsynchronously);
        }
        ASSERT_TRUE(connected.WaitFor(1));
        EXPECT_EQ(connected.events[0], std::make_pair((int)ZibKx_Channel_Event_Connected, ZibKx_Good));
        EXPECT_EQ(ReadOnce(channel), ZibKx_Good);
        EXPECT_EQ(ZibKx_Channel_Disconnect(channel), ZibKx_Good);
        EXPECT_FALSE(connected.WaitFor(2, 0)) << "the connect heard more than its answer";
    }
}

// ---- a completion that finds the hand-over's post before its own ---------------

thread_local bool t_handedTheReading = false;

// A synchronous Read: its status, and the value it read.
struct ReadResult {
    ZibKx_StatusCode status = ZibKx_BadWaitingForResponse;
    double value = 0;
};

ReadResult ReadValue(ZibKx_Channel* channel, ZibKx_UInt32 timeoutHint)
{
    ReadOfOneDouble read(timeoutHint);
    void* response = nullptr;
    ZibKx_EncodeableType* type = nullptr;
    ReadResult result;
    result.status = ZibKx_Channel_InvokeService(channel, "Read", &read.request, &ZibKx_ReadRequest_EncodeableType,
                                                &response, &type);
    if (result.status == ZibKx_Good && type != nullptr && type->TypeId == ZibKx_ReadResponse_EncodeableType.TypeId &&
        static_cast<ZibKx_ReadResponse*>(response)->NoOfResults == 1) {
        result.value = static_cast<ZibKx_ReadResponse*>(response)->Results[0].Value.Value.Double;
    }
    ZibKx_EncodeableObject_Delete(type, &response);
    return result;
}

// Caller A reads the socket; caller B waits for its answer, held just after
// it was declined the reading. A's answer is in: A hands B the reading,
// which posts B's semaphore. B's request then ends before B wakes, and that
// completion's own post is refused, the semaphore being at its maximum: B
// must find the status behind the post it takes, and return at once with
// it; a B that looked too early and went back to wait would wait for ever.
// Three ends of B's request: its answer (the watchdog takes the socket back
// from B, who has not taken the reading up, and the socket thread reads
// it), its timeout, a disconnect.
TEST_F(ClientChannel, ACallerHandedTheReadingWhoseRequestEndsBeforeItWakesReturnsWithThatEnd)
{
    enum class End { Answer, Timeout, Disconnect };
    struct Case {
        const char* name;
        End end;
        ZibKx_UInt32 timeoutHint; // of B's request
        ZibKx_StatusCode expected;
    };
    const Case cases[] = {
        {"its answer, read by the socket thread", End::Answer, 0, ZibKx_Good},
        {"its timeout", End::Timeout, 500, ZibKx_BadTimeout},
        {"a disconnect", End::Disconnect, 0, ZibKx_BadDisconnect},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The peer answers at once, until it is told to hold: then it reads
        // A's request and B's, answers A's when told, and B's (7.25) only in
        // the case of its answer.
        std::atomic<bool> holding{false};
        kxtest::Signal answerA, decided;
        std::atomic<bool> answerB{false};
        BytePeer peer([&](PeerSession& s) {
            s.Open(5, 1);
            for (;;) {
                Bytes first = s.ReadChunk(10000);
                if (first.size() < 24 || memcmp(first.data(), "MSGF", 4) != 0) return;
                Bytes second;
                if (holding.exchange(false)) {
                    second = s.ReadChunk(10000);
                    if (second.size() < 24 || !answerA.Wait()) return;
                }
                s.Write(kxtest::MessageChunk("MSGF", 5, 1, s.nextSequence++, kxtest::GetU32(first, 20),
                                             ReadResponseBody(42.5)));
                if (!second.empty() && decided.Wait() && answerB) {
                    s.Write(kxtest::MessageChunk("MSGF", 5, 1, s.nextSequence++, kxtest::GetU32(second, 20),
                                                 ReadResponseBody(7.25)));
                }
            }
        });
        ASSERT_EQ(Connect(peer), ZibKx_Good);
        kxtest::TestPoints points;
        ReadUntilTheSocketIsKeptForCallers(channel, points);

        kxtest::Signal declined, release;
        std::future<ZibKx_StatusCode> a;
        std::future<ReadResult> b;
        AtExit ending{[&] {
            answerA.Raise();
            decided.Raise();
            release.Raise();
        }};
        points.PauseOnce(
            ZibKx_TestPoint_ReadingDeclined, [] { return t_handedTheReading; },
            [&] {
                declined.Raise();
                release.Wait();
            });
        holding = true;
        std::promise<std::thread::id> aId;
        a = std::async(std::launch::async, [&] {
            aId.set_value(std::this_thread::get_id());
            return ReadOnce(channel);
        });
        const std::thread::id readerA = aId.get_future().get();
        ASSERT_TRUE(kxtest::WaitUntil([&] { return points.CountOn(ZibKx_TestPoint_ReadingWaits, readerA) > 0; }));
        b = std::async(std::launch::async, [&] {
            t_handedTheReading = true;
            return ReadValue(channel, c.timeoutHint);
        });
        ASSERT_TRUE(declined.Wait());
        answerA.Raise();
        ASSERT_TRUE(points.WaitFor(ZibKx_TestPoint_ReadingPassedOn));
        ASSERT_EQ(a.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(a.get(), ZibKx_Good);

        const size_t onSocketThread = points.Count(ZibKx_TestPoint_WaitingAnswerOnSocketThread);
        answerB = c.end == End::Answer;
        decided.Raise();
        if (c.end == End::Disconnect) {
            EXPECT_EQ(ZibKx_Channel_Disconnect(channel), ZibKx_Good);
        }
        // B's request ended while B still holds the hand-over's post.
        ASSERT_TRUE(points.WaitFor(ZibKx_TestPoint_CompletionPostRefused));
        release.Raise();
        if (b.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the caller was not woken: it waits for a post that was refused";
            // Wakes it (its state is still there), so that the test ends.
            ZibKx_AsyncCallState_SignalCompletion(static_cast<ZibKx_AsyncCallState*>(
                                                      points.LastObject(ZibKx_TestPoint_CompletionPostRefused)),
                                                  ZibKx_BadInternalError);
        }
        ReadResult ended = b.get();
        EXPECT_EQ(ended.status, c.expected) << std::hex << ended.status;
        if (c.end == End::Answer) {
            EXPECT_EQ(ended.value, 7.25);
            EXPECT_EQ(points.Count(ZibKx_TestPoint_WaitingAnswerOnSocketThread), onSocketThread + 1);
        }
        if (c.end != End::Disconnect) {
            EXPECT_EQ(ReadOnce(channel), ZibKx_Good);
            EXPECT_EQ(ZibKx_Channel_Disconnect(channel), ZibKx_Good);
        }
    }
}

// The same meeting without the channel around it, as often as a second
// allows. A completion stores its status, then posts; when the semaphore
// holds a count already (the hand-over's), the post is refused, and the
// waiter that takes that count must find the status all the same: the
// store and the take are sequentially consistent. Were they not, a store
// still held in the completing core's write buffer while it looks at the
// count would show here as a waiter that took the count, found no status,
// and has no post left to wake it. No pause point can hold that open (the
// pause drains the buffer), so the two threads meet a great many times,
// the waiter's take swept across the completion; on one core the reordering
// cannot happen, and the test only runs through.
TEST(AsyncCallState, AStatusSignalledBehindARefusedPostIsSeenByWhoeverTakesTheEarlierPost)
{
    ZibKx_AsyncCallState* state = nullptr;
    ASSERT_EQ(ZibKx_AsyncCallState_Create(nullptr, 0, nullptr, &state), ZibKx_Good);
    ZibKx_P_CallTable* p = ZibKx_ProxyStub_g_PlatformLayerCalltable;
    constexpr long kRoundsAtMost = 4000000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    // The harness's own hand-offs (acquire and release) spin a while, then
    // let the other thread run where both share a core.
    constexpr long kStop = std::numeric_limits<long>::max();
    std::atomic<long> round{-1};
    std::atomic<long> completed{-1};
    std::thread completing([&] {
        for (long i = 0;; ++i) {
            long at;
            for (unsigned spins = 0; (at = round.load(std::memory_order_acquire)) < i; ++spins) {
                if (spins >= 4096) std::this_thread::yield();
            }
            if (at == kStop) return;
            ZibKx_AsyncCallState_SignalCompletion(state, ZibKx_Good);
            completed.store(i, std::memory_order_release);
        }
    });
    long rounds = 0, lost = 0;
    for (; rounds < kRoundsAtMost && (rounds % 64 != 0 || std::chrono::steady_clock::now() < deadline); ++rounds) {
        while (p->SemaphoreTimedWait(state->Semaphore, 0) == ZibKx_Good) {
        }
        __atomic_store_n(&state->Status, ZibKx_BadWaitingForResponse, __ATOMIC_SEQ_CST);
        if (p->SemaphorePost(state->Semaphore, 1) != ZibKx_Good) { // the hand-over
            ADD_FAILURE() << "the hand-over's post was refused";
            break;
        }
        round.store(rounds, std::memory_order_release);
        for (long k = 0; k < rounds % 64; ++k) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#else
            std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
        }
        // As a woken caller: takes a count, then looks at the status.
        ZibKx_StatusCode seen = ZibKx_AsyncCallState_WaitForCompletion(state, 5000);
        for (unsigned spins = 0; completed.load(std::memory_order_acquire) != rounds; ++spins) {
            if (spins >= 4096) std::this_thread::yield();
        }
        // Nothing seen: the completion's post must be there for the next
        // wait, or it was refused behind the count this one took.
        if (seen == ZibKx_BadWaitingForResponse && p->SemaphoreTimedWait(state->Semaphore, 0) != ZibKx_Good) {
            ++lost;
        }
    }
    round.store(kStop, std::memory_order_release);
    completing.join();
    ZibKx_AsyncCallState_Delete(&state);
    EXPECT_EQ(lost, 0) << "of " << rounds << " completions, " << lost << " were lost behind a refused post";
}

// ---- what a call gets when its channel is disconnected ---------------------------

thread_local bool t_callUnderTest = false;
thread_local bool t_disconnecting = false;

enum class CallKind { Sync, Async };
enum class DisconnectKind { Sync, Async };

// A call of `kind`, to its end: the status of a synchronous call; for an
// asynchronous one that of BeginInvokeService when it failed (its callback
// then never comes), else its callback's (BadWaitingForResponse when that
// did not come within 10 s). `sent` is raised once an asynchronous call is
// out.
ZibKx_StatusCode EndOfCall(ZibKx_Channel* channel, CallKind kind, void* request, ZibKx_EncodeableType* type,
                           Completion& done, kxtest::Signal& sent)
{
    if (kind == CallKind::Sync) {
        return CallOnce(channel, request, type);
    }
    ZibKx_StatusCode begun =
        ZibKx_Channel_BeginInvokeService(channel, type->TypeName, request, type, OnComplete, &done);
    if (ZibKx_IsBad(begun)) {
        return begun;
    }
    sent.Raise();
    return done.WaitFor(1, 10000) ? done.status : ZibKx_BadWaitingForResponse;
}

// The stages of a call when another thread disconnects its channel, with
// Disconnect or BeginDisconnect, against a peer that reads nothing after
// the handshake (so that a large request waits for room in the socket):
// - being written: its request waits for room when the disconnect begins;
//   the disconnect ends that write at once;
// - behind it: it holds the connection and waits for the send lock that
//   a call being written holds; it gets the lock either before the
//   disconnect does (held before its own) or after;
// - out: its request went out, and it waits for the answer;
// - begun while the disconnect is under way (held before its send lock);
// - begun after the disconnect returned.
// A call that had the connection when the disconnect began ends with
// BadDisconnect, whatever it was doing; one that begins once a disconnect
// has begun is refused with BadServerNotConnected, and never goes out. An
// asynchronous call that was refused or failed to go out never hears of
// its callback; one that went out hears BadDisconnect there.
TEST(ChannelDisconnectStages, EachCallEndsWithTheStatusOfItsStage)
{
    enum class Stage { Written, BehindGetsLockFirst, BehindDisconnectGetsLockFirst, Out, BegunDuring, BegunAfter };
    struct Case {
        const char* name;
        Stage stage;
        ZibKx_StatusCode expected;
    };
    const Case stages[] = {
        {"its request being written", Stage::Written, ZibKx_BadDisconnect},
        {"behind a request being written, taking the send lock first", Stage::BehindGetsLockFirst, ZibKx_BadDisconnect},
        {"behind a request being written, the disconnect taking the send lock first",
         Stage::BehindDisconnectGetsLockFirst, ZibKx_BadDisconnect},
        {"its request out, awaiting the answer", Stage::Out, ZibKx_BadDisconnect},
        {"begun while the disconnect is under way", Stage::BegunDuring, ZibKx_BadServerNotConnected},
        {"begun after the disconnect returned", Stage::BegunAfter, ZibKx_BadServerNotConnected},
    };
    for (const Case& c : stages) {
        for (CallKind callKind : {CallKind::Sync, CallKind::Async}) {
            for (DisconnectKind disconnectKind : {DisconnectKind::Sync, DisconnectKind::Async}) {
                SCOPED_TRACE(std::string(c.name) +
                             (callKind == CallKind::Sync ? ", synchronous call" : ", asynchronous call") +
                             (disconnectKind == DisconnectKind::Sync ? ", Disconnect" : ", BeginDisconnect"));
                const bool written = c.stage == Stage::Written;
                const bool behind = c.stage == Stage::BehindGetsLockFirst ||
                                    c.stage == Stage::BehindDisconnectGetsLockFirst;
                kxtest::Signal filling, finished;
                BytePeer peer([&](PeerSession& s) {
                    s.Open(5, 1);
                    if (kxtest::WaitUntil(
                            [&] { return s.Unread() >= 32768 || finished.Wait(std::chrono::milliseconds(0)); },
                            std::chrono::seconds(20))) {
                        filling.Raise();
                    }
                    finished.Wait(std::chrono::seconds(20));
                });
                ZibKx_Channel* channel = nullptr;
                ASSERT_EQ(ZibKx_Channel_Create(&channel, 1), ZibKx_Good);
                ASSERT_EQ(ConnectTo(channel, peer), ZibKx_Good);
                kxtest::TestPoints points;
                // The call under test, and the large write it may queue behind.
                LongStringWrite large(12u << 20);
                ReadOfOneDouble read;
                Completion done;
                kxtest::Signal sent, callEnded, disconnectHeld, disconnectEnded;
                StateEvents events;
                std::future<ZibKx_StatusCode> call, writer, disconnect;
                AtExit ending{[&] {
                    finished.Raise();
                    callEnded.Raise();
                    disconnectEnded.Raise();
                    if (disconnect.valid()) disconnect.wait();
                    if (call.valid()) call.wait();
                    if (writer.valid()) writer.wait();
                    ZibKx_Channel_Delete(&channel);
                }};
                auto startCall = [&] {
                    call = std::async(std::launch::async, [&] {
                        t_callUnderTest = true;
                        ZibKx_StatusCode end = written ? EndOfCall(channel, callKind, &large.request,
                                                                   &ZibKx_WriteRequest_EncodeableType, done, sent)
                                                       : EndOfCall(channel, callKind, &read.request,
                                                                   &ZibKx_ReadRequest_EncodeableType, done, sent);
                        callEnded.Raise();
                        return end;
                    });
                };
                auto startDisconnect = [&] {
                    disconnect = std::async(std::launch::async, [&] {
                        t_disconnecting = true;
                        ZibKx_StatusCode status = disconnectKind == DisconnectKind::Sync
                                                      ? ZibKx_Channel_Disconnect(channel)
                                                      : ZibKx_Channel_BeginDisconnect(channel, OnState, &events);
                        disconnectEnded.Raise();
                        return status;
                    });
                };
                if (behind) {
                    writer = std::async(std::launch::async, [&] {
                        return CallOnce(channel, &large.request, &ZibKx_WriteRequest_EncodeableType);
                    });
                    ASSERT_TRUE(filling.Wait());
                }
                switch (c.stage) {
                case Stage::Written:
                    startCall();
                    ASSERT_TRUE(filling.Wait());
                    startDisconnect();
                    break;
                case Stage::BehindGetsLockFirst:
                    // The disconnect ends the write and waits before its own
                    // send lock until the call behind has its end.
                    points.PauseOnce(
                        ZibKx_TestPoint_DisconnectBegun, [] { return t_disconnecting; }, [&] { callEnded.Wait(); });
                    startCall();
                    ASSERT_TRUE(kxtest::WaitUntil([&] { return points.Count(ZibKx_TestPoint_CallHeld) >= 2; }));
                    startDisconnect();
                    break;
                case Stage::BehindDisconnectGetsLockFirst:
                    points.PauseOnce(
                        ZibKx_TestPoint_CallHeld, [] { return t_callUnderTest; }, [&] { disconnectEnded.Wait(); });
                    startCall();
                    ASSERT_TRUE(kxtest::WaitUntil([&] { return points.Count(ZibKx_TestPoint_CallHeld) >= 2; }));
                    startDisconnect();
                    break;
                case Stage::Out:
                    startCall();
                    if (callKind == CallKind::Sync) {
                        ASSERT_TRUE(kxtest::WaitUntil([&] {
                            return points.Count(ZibKx_TestPoint_ReadingWaits) +
                                       points.Count(ZibKx_TestPoint_ReadingDeclined) >
                                   0;
                        }));
                    } else {
                        ASSERT_TRUE(sent.Wait());
                    }
                    startDisconnect();
                    break;
                case Stage::BegunDuring:
                    points.PauseOnce(
                        ZibKx_TestPoint_DisconnectBegun, [] { return t_disconnecting; },
                        [&] {
                            disconnectHeld.Raise();
                            callEnded.Wait();
                        });
                    startDisconnect();
                    ASSERT_TRUE(disconnectHeld.Wait());
                    startCall();
                    break;
                case Stage::BegunAfter:
                    startDisconnect();
                    ASSERT_TRUE(disconnectEnded.Wait());
                    startCall();
                    break;
                }
                ASSERT_EQ(disconnect.wait_for(std::chrono::seconds(20)), std::future_status::ready);
                EXPECT_EQ(disconnect.get(), ZibKx_Good);
                ASSERT_EQ(call.wait_for(std::chrono::seconds(20)), std::future_status::ready);
                const ZibKx_StatusCode end = call.get();
                EXPECT_EQ(end, c.expected) << std::hex << "0x" << end;
                if (callKind == CallKind::Async) {
                    // The callback came exactly when the call went out.
                    EXPECT_EQ(done.WaitFor(1, 0) ? 1 : 0, sent.Wait(std::chrono::milliseconds(0)) ? 1 : 0);
                }
                if (behind) {
                    ASSERT_EQ(writer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
                    EXPECT_EQ(writer.get(), ZibKx_BadDisconnect);
                }
            }
        }
    }
}

} // namespace
