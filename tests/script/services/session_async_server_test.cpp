// The session's asynchronous call over the stack's real asynchronous client
// call, against the loopback test server: a decoded answer, a ServiceFault,
// an answer of another type, a silent server and a late answer. The row is
// the one the session table would generate for GetEndpoints.
#include "session_server_fixture.h"

#include <QtCore/QElapsedTimer>

#include <chrono>
#include <condition_variable>
#include <mutex>

extern "C" {
#include "zibkx_clientapi.h"
}

namespace {

// Evaluated during static initialization, so the stack and the services environment are registered
// before gtest starts any test in this program.
static const bool registered = kxtest::UseServices();

// Row that instantiates the session's asyncCall template for GetEndpoints: it names the wrapper
// and C request and response types, the log sources, the request and response type ids, and how
// the C request is initialized, cleared, filled from the wrapper and started on the channel.
struct GetEndpointsRow {
    using Request = KxGetEndpointsRequestClass;
    using Response = KxGetEndpointsResponseClass;
    using CRequest = ZibKx_GetEndpointsRequest;
    using CResponse = ZibKx_GetEndpointsResponse;
    static constexpr const char* kSource = "KxSession::getEndpoints()";
    static constexpr const char* kArgumentSource = "KxSession::getEndpoints()";
    // The server's modes and handlers below are keyed by this request id, 426.
    static constexpr quint32 kRequestTypeId = 426;
    static constexpr quint32 kResponseTypeId = 429;
    static void initialize(CRequest* r) { ZibKx_GetEndpointsRequest_Initialize(r); }
    static void clear(CRequest* r) { ZibKx_GetEndpointsRequest_Clear(r); }
    static bool copyTo(const Request& w, CRequest* r) { return w.privatePart()->copyTo(r); }
    static ZibKx_StatusCode begin(ZibKx_Channel* channel, const CRequest& r, ZibKx_Channel_PfnRequestComplete callback,
                                  void* data)
    {
        // Passes the request's fields one by one to the stack's asynchronous GetEndpoints call;
        // the callback and data come from the session, and the stack hands them back when it
        // completes the request.
        return ZibKx_ClientApi_BeginGetEndpoints(channel, &r.RequestHeader, &r.EndpointUrl, r.NoOfLocaleIds,
                                                 r.LocaleIds, r.NoOfProfileUris, r.ProfileUris, callback, data);
    }
};

class SessionAsyncServer : public kxtest::SessionServerTest {
protected:
    // Builds a request with the given TimeoutHint, runs the session's asynchronous call through
    // the fixture's Call and, when `took` is given, stores the milliseconds the whole call took.
    ZibKx_StatusCode Call(quint32 timeoutHint, KxGetEndpointsResponseClass* response, qint64* took = nullptr)
    {
        KxGetEndpointsRequestClass request;
        Prepare(&request, timeoutHint);
        QElapsedTimer clock;
        clock.start();
        ZibKx_StatusCode result = SessionServerTest::Call(
            [&] { return KxSession_asyncCall<GetEndpointsRow>(session.get(), &request, response); });
        if (took)
            *took = clock.elapsed();
        return result;
    }
};

TEST_F(SessionAsyncServer, DecodedAnswerIsTakenOver)
{
    KxGetEndpointsResponseClass response;
    // In its default mode the server answers with one endpoint; the empty pending table afterwards
    // shows that the session removed its record once it took the answer over.
    EXPECT_EQ(Call(5000, &response), ZibKx_Good);
    EXPECT_EQ(response.privatePart()->Endpoints->count(), 1);
    EXPECT_TRUE(session->pendingState()->pending.isEmpty());
}

TEST_F(SessionAsyncServer, ServiceFaultAndAnswerOfAnotherType)
{
    // In Fault mode the server answers with a ServiceFault carrying 0x80450000. The call itself
    // still returns Good, the code reaches only the header's ServiceResult, and the endpoints stay
    // empty.
    server->SetServiceMode(426, kxtest::ServerMode::Fault, 0x80450000u);
    KxGetEndpointsResponseClass faulted;
    EXPECT_EQ(Call(5000, &faulted), ZibKx_Good);
    EXPECT_EQ(faulted.privatePart()->ResponseHeader->ServiceResult->code(), 0x80450000u);
    EXPECT_EQ(faulted.privatePart()->Endpoints->count(), 0);

    server->SetServiceMode(426, kxtest::ServerMode::WrongType);
    KxGetEndpointsResponseClass wrong;
    // Any status with the high bit set counts as Bad here; a RequestHandle still at 0 shows that
    // nothing was copied into the wrapper.
    EXPECT_TRUE(Call(5000, &wrong) & 0x80000000u);
    EXPECT_EQ(wrong.privatePart()->ResponseHeader->RequestHandle, 0u) << "the response stays untouched";
}

TEST_F(SessionAsyncServer, SilentServerGivesBadTimeoutWithinAboutTwoSeconds)
{
    // With a 1000 ms hint the test accepts 900 to 3500 ms, which covers a wait of up to about
    // twice the hint with room for a slow machine.
    server->SetServiceMode(426, kxtest::ServerMode::Silent);
    KxGetEndpointsResponseClass response;
    qint64 took = 0;
    EXPECT_EQ(Call(1000, &response, &took), ZibKx_BadTimeout);
    EXPECT_GE(took, 900);
    EXPECT_LT(took, 3500);
    EXPECT_EQ(response.privatePart()->Endpoints->count(), 0);
}

TEST_F(SessionAsyncServer, LateAnswerAfterTheCallGaveUpIsDropped)
{
    // The server keeps the request and answers only once the call gave up,
    // however slow the machine.
    std::mutex mutex;
    std::condition_variable arrived;
    ZibKx_Endpoint_RequestContext* kept = nullptr;
    quint32 keptHandle = 0;
    // The handler keeps the request's context and RequestHandle and returns Good without
    // answering, so the call can only end by timing out.
    server->SetHandler(426, [&](ZibKx_Endpoint*, ZibKx_Endpoint_RequestContext* context, void** request,
                                ZibKx_EncodeableType*) {
        std::lock_guard<std::mutex> lock(mutex);
        kept = context;
        keptHandle = static_cast<ZibKx_RequestHeader*>(*request)->RequestHandle;
        arrived.notify_all();
        return ZibKx_Good;
    });
    KxGetEndpointsResponseClass response;
    // The 100 ms hint makes the call give up long before the test answers.
    EXPECT_EQ(Call(100, &response), ZibKx_BadTimeout);
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The handler may still be running when the call returns, so the test waits up to 10 s for
        // the kept context before it answers.
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [&] { return kept != nullptr; }));
        void* object = nullptr;
        ASSERT_EQ(ZibKx_EncodeableObject_Create(&ZibKx_GetEndpointsResponse_EncodeableType, &object), ZibKx_Good);
        auto* late = static_cast<ZibKx_GetEndpointsResponse*>(object);
        // The late answer carries the kept RequestHandle, so it matches the call that already gave
        // up.
        late->ResponseHeader.RequestHandle = keptHandle;
        late->NoOfEndpoints = 1;
        late->Endpoints =
            static_cast<ZibKx_EndpointDescription*>(ZibKx_Memory_Alloc(sizeof(ZibKx_EndpointDescription)));
        ZibKx_EndpointDescription_Initialize(&late->Endpoints[0]);
        EXPECT_EQ(server->Respond(&kept, object, &ZibKx_GetEndpointsResponse_EncodeableType), ZibKx_Good);
        ZibKx_EncodeableObject_Delete(&ZibKx_GetEndpointsResponse_EncodeableType, &object);
    }
    // The channel still serves the next call. Its answer comes after the
    // late one on the same connection, whose thread completes them in turn:
    // once the next call is done, the late answer was received and dropped.
    server->SetHandler(426, nullptr);
    KxGetEndpointsResponseClass next;
    // This call gets the server's default answer, with one endpoint.
    EXPECT_EQ(Call(5000, &next), ZibKx_Good);
    EXPECT_EQ(next.privatePart()->Endpoints->count(), 1);
    // The given-up call's response stays empty: the late answer was dropped rather than written
    // into it.
    EXPECT_EQ(response.privatePart()->Endpoints->count(), 0);
}

} // namespace
