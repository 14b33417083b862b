// A server whose TCP listener serves every accepted client on a thread of
// its own: concurrent clients are all answered, each in order.
#include <gtest/gtest.h>

#include <thread>

#include "support/raw_secure_client.h"
#include "support/stack_fixture.h"
#include "test_server.h"

namespace {

// Turns on per-client TCP listener threads over the default stack configuration, then checks that
// five concurrent clients, each on its own thread with its own channel, get all twenty of their
// Read requests answered in order. Each request waits for its response before the next one is
// sent, and the response must echo that request's handle.
ZibKx_ProxyStubConfiguration ClientThreadsConfiguration()
{
    ZibKx_ProxyStubConfiguration c = ZibKx_ProxyStub_DefaultConfiguration();
    c.TcpListenerClientThreadsEnabled = 1;
    return c;
}

// Runs during static initialization, before any test starts.
static const bool registered = kxtest::UseStack(ClientThreadsConfiguration());

TEST(ClientThreadsServer, ConcurrentClientsAreEachAnsweredInOrder)
{
    kxtest::TestServer server({{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}});
    server.SetDouble(1, 2.5);
    ASSERT_EQ(server.Start(), ZibKx_Good);
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int c = 0; c < 5; ++c) {
        threads.emplace_back([&, c] {
            kxtest::RawSecureClient client(server.port());
            ASSERT_TRUE(client.Hello());
            ASSERT_TRUE(client.Open());
            for (uint32_t i = 0; i < 20; ++i) {
                // Handles never collide across clients: client 3's request 4 gets 304.
                uint32_t handle = static_cast<uint32_t>(c * 100) + i;
                client.SendMessage(client.ReadRequestBody(handle));
                ZibKx_EncodeableType* type = nullptr;
                void* message = client.ReadResponse(&type);
                ASSERT_TRUE(kxtest::IsType(type, &ZibKx_ReadResponse_EncodeableType));
                EXPECT_EQ(static_cast<ZibKx_ReadResponse*>(message)->ResponseHeader.RequestHandle, handle);
                ZibKx_EncodeableObject_Delete(type, &message);
                answered++;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Five clients times twenty answers. A failed ASSERT inside a thread only leaves that lambda,
    // so a shortfall shows up here.
    EXPECT_EQ(answered.load(), 100);
    server.Stop();
}

} // namespace
