// The session's asynchronous call through a test row whose begin call is a
// double: answers before the call returns, from another thread, after the
// slot gave up, never, as a ServiceFault, of the wrong type, twice for one
// RequestHandle and after the session object is gone. The slot runs on a
// QThread, as a script on a test-case thread does.
#include "services_fixture.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QSemaphore>
#include <QtCore/QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "kxsession.h"
#include "test_server.h"

extern "C" {
#include "zibkx_typeregistry.h"
}

namespace {

// Registers the stack and the services environment before any test runs.
static const bool registered = kxtest::UseServices();

// The call the double received: answer it now or later, from any thread.
struct Call {
    // The completion callback and its data, exactly as the session handed them to begin; calling
    // the callback completes the call.
    ZibKx_Channel_PfnRequestComplete callback = nullptr;
    void* data = nullptr;
    // Taken from the request's header, so an answer can carry the same handle back.
    quint32 requestHandle = 0;
};

using BeginDouble = std::function<ZibKx_StatusCode(const Call&)>;
// The double that TestRow::begin forwards to. Each test sets it, and TearDown clears it so no
// lambda that captured a finished test's locals can run later.
BeginDouble g_begin;

struct TestRow {
    using Request = KxGetEndpointsRequestClass;
    using Response = KxGetEndpointsResponseClass;
    using CRequest = ZibKx_GetEndpointsRequest;
    using CResponse = ZibKx_GetEndpointsResponse;
    static constexpr const char* kSource = "KxSession::testService()";
    // The channel check logs under kSource, while the request and response checks log under
    // kArgumentSource; ArgumentChecksLogAndReturnBad expects both spellings exactly as they stand.
    static constexpr const char* kArgumentSource = "KxSession::testServise()";
    static constexpr quint32 kRequestTypeId = 426;
    static constexpr quint32 kResponseTypeId = 429;
    static void initialize(CRequest* r) { ZibKx_GetEndpointsRequest_Initialize(r); }
    static void clear(CRequest* r) { ZibKx_GetEndpointsRequest_Clear(r); }
    static bool copyTo(const Request& w, CRequest* r) { return w.privatePart()->copyTo(r); }
    static ZibKx_StatusCode begin(ZibKx_Channel*, const CRequest& r, ZibKx_Channel_PfnRequestComplete callback,
                                  void* data)
    {
        // Nothing is sent: the double's status becomes the begin result, and the double decides
        // when, and from which thread, to call the callback.
        return g_begin(Call{callback, data, r.RequestHeader.RequestHandle});
    }
};

// An answer with `endpoints` endpoints whose first EndpointUrl is `url`.
void Answer(const Call& call, int endpoints, const char* url = "opc.answer")
{
    // Builds a real GetEndpoints response and calls the session's callback with status Good on the
    // calling thread, so the thread that calls Answer is the thread that completes the call.
    void* object = nullptr;
    ASSERT_EQ(ZibKx_EncodeableObject_Create(&ZibKx_GetEndpointsResponse_EncodeableType, &object), ZibKx_Good);
    auto* response = static_cast<ZibKx_GetEndpointsResponse*>(object);
    response->ResponseHeader.RequestHandle = call.requestHandle;
    response->NoOfEndpoints = endpoints;
    response->Endpoints = static_cast<ZibKx_EndpointDescription*>(
        ZibKx_Memory_Alloc(static_cast<ZibKx_UInt32>(sizeof(ZibKx_EndpointDescription) * endpoints)));
    for (int i = 0; i < endpoints; ++i) {
        ZibKx_EndpointDescription_Initialize(&response->Endpoints[i]);
        ZibKx_String_CopyFromCString(&response->Endpoints[i].EndpointUrl, url);
    }
    call.callback(nullptr, object, &ZibKx_GetEndpointsResponse_EncodeableType, call.data, ZibKx_Good);
}

// Builds an otherwise empty response of any type with only ServiceResult set, for ServiceFault
// answers and answers of the wrong type.
void AnswerObject(const Call& call, ZibKx_EncodeableType* type, ZibKx_StatusCode serviceResult)
{
    void* object = nullptr;
    ASSERT_EQ(ZibKx_EncodeableObject_Create(type, &object), ZibKx_Good);
    // Every response begins with its header.
    static_cast<ZibKx_ResponseHeader*>(object)->ServiceResult = serviceResult;
    call.callback(nullptr, object, type, call.data, ZibKx_Good);
}

class SessionAsync : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // One server and one connected channel, without security, are shared by every test in the
        // suite; each test makes its own session over the channel.
        server = new kxtest::TestServer({{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}});
        ASSERT_EQ(server->Start(), ZibKx_Good);
        channel = new KxChannelClass;
        std::unique_ptr<KxStatusCodeClass> s(channel->connect(QString::fromStdString(server->url())));
        ASSERT_EQ(s->code(), ZibKx_Good);
    }
    static void TearDownTestSuite()
    {
        delete channel;
        delete server;
    }
    void SetUp() override
    {
        // The log is cleared per test, so lines() holds only this test's entries.
        kxtest::Log().clear();
        session.reset(new KxSessionClass(channel->data()));
    }
    void TearDown() override { g_begin = nullptr; }

    // Runs the slot on a QThread with its own event loop; the status code.
    ZibKx_StatusCode Call(KxGetEndpointsRequestClass* request, KxGetEndpointsResponseClass* response,
                          KxSessionClass* on = nullptr)
    {
        KxSessionClass* s = on ? on : session.get();
        // The 0xFFFFFFFF sentinel is returned if the thread never stored a status.
        ZibKx_StatusCode result = 0xFFFFFFFFu;
        std::unique_ptr<QThread> thread(QThread::create([&] {
            std::unique_ptr<KxStatusCodeClass> status(KxSession_asyncCall<TestRow>(s, request, response));
            result = status->code();
        }));
        thread->start();
        thread->wait();
        return result;
    }
    // With handle 0 the session stamps a fresh RequestHandle; any other value is set directly,
    // which lets two calls share one handle.
    std::unique_ptr<KxGetEndpointsRequestClass> Request(quint32 timeoutHint, quint32 handle = 0)
    {
        std::unique_ptr<KxGetEndpointsRequestClass> r(new KxGetEndpointsRequestClass);
        std::unique_ptr<KxRequestHeaderClass> h(r->getRequestHeader());
        if (handle == 0)
            session->buildRequestHeader(h.get());
        else
            h->setRequestHandle(handle);
        h->setTimeoutHint(timeoutHint);
        return r;
    }
    static int Endpoints(KxGetEndpointsResponseClass* response) { return response->privatePart()->Endpoints->count(); }

    static kxtest::TestServer* server;
    static KxChannelClass* channel;
    std::unique_ptr<KxSessionClass> session;
};

kxtest::TestServer* SessionAsync::server = nullptr;
KxChannelClass* SessionAsync::channel = nullptr;

TEST_F(SessionAsync, AnswerBeforeTheCallReturnsCompletesIt)
{
    // The answer arrives inside begin, before the slot starts waiting; the call must still take it
    // and return well inside 500 ms.
    g_begin = [](const ::Call& call) {
        Answer(call, 2);
        return ZibKx_Good;
    };
    auto request = Request(1000);
    KxGetEndpointsResponseClass response;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(Call(request.get(), &response), ZibKx_Good);
    EXPECT_LT(clock.elapsed(), 500);
    EXPECT_EQ(Endpoints(&response), 2);
    // KxSession_RequestComplete writes one status line at level 10, formatted through the
    // environment's status-code names.
    EXPECT_EQ(kxtest::Log().lines(10), QStringList() << "10 KxSession_RequestComplete: Status: Good (0x00000000)");
}

TEST_F(SessionAsync, AnswerFromAnotherThreadAndWithoutTimeoutHint)
{
    std::thread answering;
    std::unique_ptr<QObject> slotThread;
    std::atomic<bool> answeredInTheWait{false};
    g_begin = [&](const ::Call& call) {
        // Lives on the slot's thread, whose events run only in the slot's
        // wait: the answer comes once the slot waits for it.
        slotThread.reset(new QObject);
        // The answering thread queues a functor to an object on the slot's thread and answers only
        // once that functor has run, which happens in the slot's wait, or after 10 s at the
        // latest.
        answering = std::thread([call, context = slotThread.get(), &answeredInTheWait] {
            // Shared ownership keeps the semaphore alive even if the queued functor runs after
            // tryAcquire gave up.
            auto waiting = std::make_shared<QSemaphore>();
            QMetaObject::invokeMethod(
                context, [waiting] { waiting->release(); }, Qt::QueuedConnection);
            answeredInTheWait = waiting->tryAcquire(1, 10000);
            Answer(call, 3);
        });
        return ZibKx_Good;
    };
    // TimeoutHint 0: no deadline of its own, the answer ends the wait.
    auto request = Request(0);
    KxGetEndpointsResponseClass response;
    // This wrapper is taken before the call; a size of 3 afterwards shows the response's own array
    // was filled in place, not swapped for a new one.
    std::unique_ptr<KxEndpointDescriptionsClass> before(response.getEndpoints());
    EXPECT_EQ(Call(request.get(), &response), ZibKx_Good);
    answering.join();
    EXPECT_TRUE(answeredInTheWait);
    EXPECT_EQ(before->size(), 3) << "the array read before the call is filled in place";
}

TEST_F(SessionAsync, ServiceFaultFillsOnlyTheHeader)
{
    g_begin = [](const ::Call& call) {
        AnswerObject(call, &ZibKx_ServiceFault_EncodeableType, 0x80340000u);
        return ZibKx_Good;
    };
    auto request = Request(1000);
    KxGetEndpointsResponseClass response;
    // The endpoint set here before the call is still there afterwards, showing that a ServiceFault
    // writes only the header.
    response.privatePart()->Endpoints->resize(1);
    std::unique_ptr<KxResponseHeaderClass> header(response.getResponseHeader());
    // Taken before the call, this ServiceResult wrapper still sees the code that the fault writes.
    std::unique_ptr<KxStatusCodeClass> serviceResult(header->getServiceResult());
    EXPECT_EQ(Call(request.get(), &response), ZibKx_Good);
    EXPECT_EQ(serviceResult->code(), 0x80340000u);
    EXPECT_EQ(Endpoints(&response), 1);
}

TEST_F(SessionAsync, AnswerOfAnotherTypeIsRefusedAndLeavesTheResponse)
{
    g_begin = [](const ::Call& call) {
        // A ReadResponse that answers a GetEndpoints call ends the call with BadUnknownResponse
        // and leaves the preset endpoint in place.
        AnswerObject(call, &ZibKx_ReadResponse_EncodeableType, ZibKx_Good);
        return ZibKx_Good;
    };
    auto request = Request(1000);
    KxGetEndpointsResponseClass response;
    response.privatePart()->Endpoints->resize(1);
    EXPECT_EQ(Call(request.get(), &response), ZibKx_BadUnknownResponse);
    EXPECT_EQ(Endpoints(&response), 1);
}

TEST_F(SessionAsync, CallbackWithoutAnswerEndsTheCallWithItsStatus)
{
    struct Case {
        ZibKx_StatusCode callbackStatus;
        ZibKx_StatusCode expected;
    };
    // If the callback brings no object, a Bad status such as 0x80AE0000 becomes the call's result,
    // and a Good status becomes ZibKx_Bad.
    for (const Case& c : {Case{0x80AE0000u, 0x80AE0000u}, Case{ZibKx_Good, ZibKx_Bad}}) {
        g_begin = [&](const ::Call& call) {
            call.callback(nullptr, nullptr, nullptr, call.data, c.callbackStatus);
            return ZibKx_Good;
        };
        auto request = Request(1000);
        KxGetEndpointsResponseClass response;
        EXPECT_EQ(Call(request.get(), &response), c.expected);
    }
}

TEST_F(SessionAsync, FailedStartReturnsItsStatusAndKeepsNothingPending)
{
    // If begin fails, its status is returned directly and no pending record remains.
    g_begin = [](const ::Call&) { return ZibKx_BadServerNotConnected; };
    auto request = Request(1000);
    KxGetEndpointsResponseClass response;
    EXPECT_EQ(Call(request.get(), &response), ZibKx_BadServerNotConnected);
    EXPECT_TRUE(session->pendingState()->pending.isEmpty());
}

TEST_F(SessionAsync, SilentPeerGivesBadTimeoutAfterTwiceTheHintAndTheLateAnswerIsDropped)
{
    ::Call held;
    g_begin = [&](const ::Call& call) {
        held = call;
        return ZibKx_Good;
    };
    // Hint 100 ms: BadTimeout comes after at least 200 ms, twice the hint, and within 1500 ms.
    auto request = Request(100);
    KxGetEndpointsResponseClass response;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(Call(request.get(), &response), ZibKx_BadTimeout);
    EXPECT_GE(clock.elapsed(), 200);
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_TRUE(session->pendingState()->pending.isEmpty());
    // The late answer frees the record and never reaches the response.
    Answer(held, 4);
    EXPECT_EQ(Endpoints(&response), 0);
}

TEST_F(SessionAsync, NeverAnsweredCallGivesUpAndTheStacksLaterFailureFreesTheRecord)
{
    ::Call held;
    g_begin = [&](const ::Call& call) {
        held = call;
        return ZibKx_Good;
    };
    // The held call is never answered; the later failure, with no object, is its only completion.
    auto request = Request(20);
    KxGetEndpointsResponseClass response;
    EXPECT_EQ(Call(request.get(), &response), ZibKx_BadTimeout);
    // The stack ends every started call once: here as a closing channel would.
    held.callback(nullptr, nullptr, nullptr, held.data, 0x80AE0000u);
    EXPECT_EQ(Endpoints(&response), 0);
}

TEST_F(SessionAsync, ReusedRequestHandleNeverDeliversALateAnswerToTheNewCall)
{
    ::Call first;
    int calls = 0;
    std::thread answering;
    g_begin = [&](const ::Call& call) {
        // The first call is stored and times out after its 10 ms hint. The second call reuses
        // RequestHandle 7 and starts a thread that delivers the first call's late answer before
        // its own.
        if (calls++ == 0) {
            first = call;
        } else {
            // While the second call waits, the first call's late answer
            // arrives with the same RequestHandle, then the second's own.
            answering = std::thread([first, call] {
                Answer(first, 5, "late");
                Answer(call, 1, "own");
            });
        }
        return ZibKx_Good;
    };
    auto firstRequest = Request(10, 7);
    KxGetEndpointsResponseClass firstResponse;
    EXPECT_EQ(Call(firstRequest.get(), &firstResponse), ZibKx_BadTimeout);
    auto secondRequest = Request(2000, 7);
    KxGetEndpointsResponseClass secondResponse;
    EXPECT_EQ(Call(secondRequest.get(), &secondResponse), ZibKx_Good);
    answering.join();
    ASSERT_EQ(Endpoints(&secondResponse), 1);
    std::unique_ptr<KxEndpointDescriptionsClass> endpoints(secondResponse.getEndpoints());
    std::unique_ptr<KxEndpointDescriptionClass> endpoint(endpoints->at(0));
    // The URL "own" shows that the late answer with the same handle did not fill the second call's
    // response.
    EXPECT_EQ(endpoint->getEndpointUrl(), QStringLiteral("own"));
    EXPECT_EQ(Endpoints(&firstResponse), 0);
}

TEST_F(SessionAsync, LateAnswerAfterTheSessionObjectIsDeleted)
{
    ::Call held;
    g_begin = [&](const ::Call& call) {
        held = call;
        return ZibKx_Good;
    };
    auto request = Request(10);
    // Both are on the heap so that they can be deleted before the late answer arrives.
    auto* response = new KxGetEndpointsResponseClass;
    auto* doomed = new KxSessionClass(channel->data());
    EXPECT_EQ(Call(request.get(), response, doomed), ZibKx_BadTimeout);
    delete doomed;
    // The answer below comes after both objects are gone, so the session must not touch either of
    // them.
    delete response;
    // Reaches neither the deleted session nor the deleted wrapper.
    Answer(held, 2);
}

TEST_F(SessionAsync, ArgumentChecksLogAndReturnBad)
{
    // Any begin call fails the test: the argument checks refuse every call before anything is
    // sent.
    g_begin = [](const ::Call&) -> ZibKx_StatusCode {
        ADD_FAILURE() << "nothing is sent";
        return ZibKx_Bad;
    };
    auto request = Request(1000);
    KxGetEndpointsResponseClass response;
    // A default-constructed session has no channel, so its call logs "Invalid parameter Channel"
    // under kSource.
    KxSessionClass unconnected;
    EXPECT_EQ(Call(request.get(), &response, &unconnected), ZibKx_Bad);
    EXPECT_EQ(Call(nullptr, &response), ZibKx_Bad);
    EXPECT_EQ(Call(request.get(), nullptr), ZibKx_Bad);
    EXPECT_EQ(kxtest::Log().lines(), QStringList() << "100 KxSession::testService(): Invalid parameter Channel"
                                                   << "100 KxSession::testServise(): Invalid parameter Request"
                                                   << "100 KxSession::testServise(): Invalid parameter Response");
}

TEST_F(SessionAsync, RequestHandlesFromSeveralThreadsAreDistinct)
{
    // A second session built from the same data. The 4000 distinct handles, 1 to 4000, expected
    // below show that both objects draw RequestHandles from one counter.
    KxSessionClass copy(session->data());
    std::atomic<bool> go{false};
    std::vector<quint32> handles[2];
    auto stamp = [&](KxSessionClass* s, std::vector<quint32>* out) {
        // Both threads spin until `go` is set, so their stamping overlaps.
        while (!go) {
        }
        for (int i = 0; i < 2000; ++i) {
            KxRequestHeaderClass header;
            s->buildRequestHeader(&header);
            out->push_back(header.getRequestHandle());
        }
    };
    std::thread a(stamp, session.get(), &handles[0]);
    std::thread b(stamp, &copy, &handles[1]);
    go = true;
    a.join();
    b.join();
    std::vector<quint32> all(handles[0]);
    all.insert(all.end(), handles[1].begin(), handles[1].end());
    std::sort(all.begin(), all.end());
    // After sorting, unique reaching end means there are no duplicates; with 4000 values running
    // from 1 to 4000, the handles are exactly 1..4000.
    EXPECT_EQ(std::unique(all.begin(), all.end()), all.end());
    EXPECT_EQ(all.front(), 1u);
    EXPECT_EQ(all.back(), 4000u);
}

} // namespace
