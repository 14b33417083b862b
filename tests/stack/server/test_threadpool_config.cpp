// A server whose secure listener hands requests to a thread pool (two
// threads, two jobs): service functions run on pool threads, and a request
// that finds the pool full ends its connection with BadTcpServerTooBusy.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/raw_secure_client.h"
#include "support/stack_fixture.h"
#include "test_server.h"

namespace {

ZibKx_ProxyStubConfiguration PoolConfiguration()
{
    ZibKx_ProxyStubConfiguration c = ZibKx_ProxyStub_DefaultConfiguration();
    c.SecureListenerThreadPoolEnabled = 1;
    c.SecureListenerThreadPoolMinThreads = 2;
    c.SecureListenerThreadPoolMaxThreads = 2;
    c.SecureListenerThreadPoolMaxJobs = 2;
    c.SecureListenerThreadPoolBlockOnAdd = 0;
    c.SecureListenerThreadPoolTimeout = 0;
    return c;
}

static const bool registered = kxtest::UseStack(PoolConfiguration());

TEST(ThreadPoolServer, ServesOnPoolThreadsAndRefusesWhenFull)
{
    kxtest::TestServer server({{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}});
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    std::thread::id listenerThread;
    std::vector<std::thread::id> handlerThreads;
    server.SetHandler(629, [&](ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext* context, void** request,
                               ZibKx_EncodeableType*) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            handlerThreads.push_back(std::this_thread::get_id());
            released.wait(lock, [&] { return open; });
        }
        void* fault = nullptr;
        ZibKx_EncodeableType* faultType = nullptr;
        ZibKx_ServerApi_CreateFault(static_cast<ZibKx_RequestHeader*>(*request), ZibKx_BadTimeout, nullptr, nullptr,
                                    nullptr, &fault, &faultType);
        ZibKx_StatusCode status = ZibKx_Endpoint_EndSendResponse(endpoint, &context, ZibKx_Good, fault, faultType);
        ZibKx_EncodeableObject_Delete(faultType, &fault);
        return ZibKx_GetCode(status);
    });
    ASSERT_EQ(server.Start(), ZibKx_Good);

    std::vector<std::unique_ptr<kxtest::RawSecureClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<kxtest::RawSecureClient>(server.port()));
        ASSERT_TRUE(clients.back()->Hello());
        ASSERT_TRUE(clients.back()->Open());
    }
    clients[0]->SendMessage(clients[0]->ReadRequestBody(1));
    clients[1]->SendMessage(clients[1]->ReadRequestBody(2));
    ASSERT_TRUE(server.WaitForRequests(2, 629));
    clients[2]->SendMessage(clients[2]->ReadRequestBody(3));
    kxtest::ByteVector err = clients[2]->socket().ReadChunk();
    ASSERT_GE(err.size(), 12u);
    EXPECT_EQ(std::string(err.begin(), err.begin() + 4), "ERRF");
    EXPECT_EQ(kxtest::GetU32(err, 8), ZibKx_BadTcpServerTooBusy);

    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
    }
    released.notify_all();
    for (int i = 0; i < 2; ++i) {
        ZibKx_EncodeableType* type = nullptr;
        void* message = clients[i]->ReadResponse(&type);
        ASSERT_TRUE(kxtest::IsType(type, &ZibKx_ServiceFault_EncodeableType));
        EXPECT_EQ(static_cast<ZibKx_ServiceFault*>(message)->ResponseHeader.RequestHandle,
                  static_cast<uint32_t>(i + 1));
        ZibKx_EncodeableObject_Delete(type, &message);
    }
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(handlerThreads.size(), 2u);
    EXPECT_NE(handlerThreads[0], handlerThreads[1]) << "two requests in service at once, each on a pool thread";
}

// Two requests of one client are read before either is answered, and the
// pool's threads answer them one after the other, each with 2 MB, while
// the client reads nothing: both answers are kept (more than a whole
// message of the largest size the client takes: both were owed when the
// first was kept), and the client, reading then, gets both.
TEST(ThreadPoolServer, AnswersReadBeforeTheClientStoppedReadingAreAllKeptForIt)
{
    constexpr size_t kText = 2000000;
    kxtest::TestServer server({{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}});
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    bool firstAnswered = false;
    server.SetHandler(629, [&](ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext* context, void** request,
                               ZibKx_EncodeableType*) {
        const uint32_t handle = static_cast<ZibKx_RequestHeader*>(*request)->RequestHandle;
        {
            std::unique_lock<std::mutex> lock(mutex);
            ++started;
            changed.notify_all();
            // Both are in service before the first is answered, and the
            // second is answered after the first.
            changed.wait_for(lock, std::chrono::seconds(10),
                             [&] { return handle == 1 ? started == 2 : firstAnswered; });
        }
        const ZibKx_StatusCode status = kxtest::AnswerReadWithText(endpoint, &context, handle, kText);
        {
            std::lock_guard<std::mutex> lock(mutex);
            firstAnswered = true;
            changed.notify_all();
        }
        return ZibKx_GetCode(status);
    });
    ASSERT_EQ(server.Start(), ZibKx_Good);

    kxtest::RawSecureClient client(server.port(), 4096);
    client.socket().Send(kxtest::Hello(0, 65536, 65536, kText + 100000, 0, "zib.tcp://127.0.0.1"));
    ASSERT_EQ(client.socket().ReadChunk().size(), 28u);
    ASSERT_TRUE(client.Open());
    client.SendMessage(client.ReadRequestBody(1));
    client.SendMessage(client.ReadRequestBody(2));
    ASSERT_TRUE(server.WaitForRequests(2, 629));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return firstAnswered; }));
    }
    int messages = 0;
    size_t bytes = 0;
    while (messages < 2) {
        const kxtest::ByteVector chunk = client.socket().ReadChunk(10000);
        ASSERT_GE(chunk.size(), 24u) << "after " << messages << " answers";
        ASSERT_EQ(std::string(chunk.begin(), chunk.begin() + 3), "MSG");
        bytes += chunk.size();
        messages += chunk[3] == 'F' ? 1 : 0;
    }
    EXPECT_GT(bytes, 2 * kText);
}

} // namespace
