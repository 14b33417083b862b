// A session over a channel to the loopback test server (no security), made
// fresh for each test, with the helpers the session tests share: a handler
// that lets a test read a decoded request and answers it with an empty
// response, and slot calls run on a thread of their own, as a script's test
// case runs them.
#pragma once

#include "services_fixture.h"

#include <QtCore/QThread>

#include <functional>
#include <memory>

#include "kxsession.h"
#include "test_server.h"

namespace kxtest {

// Takes over an object that a wrapper's getter or slot hands to its caller.
template <class T>
std::unique_ptr<T> own(T* p)
{
    return std::unique_ptr<T>(p);
}

class SessionServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.reset(new TestServer({{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}}));
        BeforeStart();
        ASSERT_EQ(server->Start(), ZibKx_Good);
        auto s = own(channel.connect(QString::fromStdString(server->url())));
        ASSERT_EQ(s->code(), ZibKx_Good);
        session.reset(new KxSessionClass(channel.data()));
    }
    void TearDown() override
    {
        session.reset();
        own(channel.disconnect());
        server.reset();
    }

    // What a test sets on the server before it starts listening.
    virtual void BeforeStart() {}

    // Reads each request of `typeId` with `read`, then answers it with an
    // empty response of its service.
    void Capture(uint32_t typeId, std::function<void(void*)> read)
    {
        server->SetHandler(typeId, [read](ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext* context,
                                          void** request, ZibKx_EncodeableType*) {
            read(*request);
            void* response = nullptr;
            ZibKx_EncodeableType* type = nullptr;
            ZibKx_StatusCode status = ZibKx_Endpoint_CreateResponse(endpoint, context, &response, &type);
            if (status != ZibKx_Good)
                return status;
            static_cast<ZibKx_ResponseHeader*>(response)->RequestHandle =
                static_cast<ZibKx_RequestHeader*>(*request)->RequestHandle;
            status = ZibKx_Endpoint_EndSendResponse(endpoint, &context, ZibKx_Good, response, type);
            ZibKx_EncodeableObject_Delete(type, &response);
            return ZibKx_GetCode(status);
        });
    }

    // Fills the request's header from the session, with `timeoutHint`.
    template <class Request>
    void Prepare(Request* request, quint32 timeoutHint = 5000)
    {
        auto header = own(request->getRequestHeader());
        session->buildRequestHeader(header.get());
        header->setTimeoutHint(timeoutHint);
    }

    // Runs one slot call on a thread of its own; its status code.
    ZibKx_StatusCode Call(const std::function<KxStatusCodeClass*()>& call)
    {
        ZibKx_StatusCode result = 0xFFFFFFFFu;
        std::unique_ptr<QThread> thread(QThread::create([&] { result = own(call())->code(); }));
        thread->start();
        thread->wait();
        return result;
    }

    // Prepares the request, then runs `slot` with it on a thread of its own.
    template <class Request, class Response>
    ZibKx_StatusCode Call(KxStatusCodeClass* (KxSessionClass::*slot)(Request*, Response*), Request* request,
                          Response* response)
    {
        Prepare(request);
        return Call([&] { return (session.get()->*slot)(request, response); });
    }

    std::unique_ptr<TestServer> server;
    KxChannelClass channel;
    std::unique_ptr<KxSessionClass> session;
};

} // namespace kxtest
