// A disconnect on one thread while other threads are inside synchronous
// calls on the same channel: every call ends, with its answer or a bad
// status, and none touches the connection the disconnect let go of (ASan
// and ThreadSanitizer watch this program). A call that waits for an answer
// that never comes ends with BadDisconnect as soon as the channel is
// disconnected. Two disconnects at once both return.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "support/channel_calls.h"
#include "support/stack_fixture.h"
#include "support/wait_until.h"
#include "test_server.h"

extern "C" {
#include "zibkx_channel.h"
}

namespace {

static const bool registered = kxtest::UseStack();

ZibKx_StatusCode Connect(ZibKx_Channel* channel, kxtest::TestServer& server)
{
    return kxtest::ConnectWithoutSecurity(channel, server.url().c_str());
}

// A synchronous Read of ns=1;i=<id>. Good only with the value the server
// holds for it.
ZibKx_StatusCode Read(ZibKx_Channel* channel, uint32_t id, double expected)
{
    void* response = nullptr;
    ZibKx_EncodeableType* type = nullptr;
    ZibKx_StatusCode status = kxtest::ReadValueOf(channel, id, &response, &type);
    if (status == ZibKx_Good) {
        auto* read = static_cast<ZibKx_ReadResponse*>(response);
        bool right = type != nullptr && type->TypeId == ZibKx_ReadResponse_EncodeableType.TypeId &&
                     read->NoOfResults == 1 && read->Results[0].Value.Value.Double == expected;
        status = right ? ZibKx_Good : ZibKx_BadUnexpectedError;
    }
    EXPECT_TRUE(status == ZibKx_Good || response == nullptr) << "a failed call hands out no response";
    ZibKx_EncodeableObject_Delete(type, &response);
    return status;
}

TEST(ChannelDisconnect, CallsOnThreeThreadsEndWhenAFourthDisconnectsAndNoneTouchesTheFreedConnection)
{
    constexpr int kChannels = 4;
    constexpr int kCallers = 3;
    kxtest::TestServer server({{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}});
    for (int c = 0; c < kChannels; ++c) {
        server.SetDouble(static_cast<uint32_t>(c + 1), c + 0.25);
    }
    server.SetRecording(false);
    ASSERT_EQ(server.Start(), ZibKx_Good);

    // Rounds of connect, calls on three threads, disconnect, on the same
    // channels, until a few seconds have passed (the sanitizer builds run a
    // round in tens of milliseconds).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::atomic<int> rounds{0};
    std::atomic<int> goodCalls{0};
    std::atomic<int> wrongEnds{0};
    std::vector<std::thread> owners;
    for (int c = 0; c < kChannels; ++c) {
        owners.emplace_back([&, c] {
            const uint32_t id = static_cast<uint32_t>(c + 1);
            ZibKx_Channel* channel = nullptr;
            ASSERT_EQ(ZibKx_Channel_Create(&channel, ZIBKX_CHANNEL_SERIALIZER_BINARY), ZibKx_Good);
            for (int round = 0; round < 3 || std::chrono::steady_clock::now() < deadline; ++round) {
                ASSERT_EQ(Connect(channel, server), ZibKx_Good);
                std::atomic<int> answered{0};
                std::vector<std::thread> callers;
                for (int t = 0; t < kCallers; ++t) {
                    callers.emplace_back([&] {
                        for (;;) {
                            ZibKx_StatusCode status = Read(channel, id, c + 0.25);
                            if (status != ZibKx_Good) {
                                // The disconnect ended the call, or the call
                                // came after it.
                                if (status != ZibKx_BadDisconnect && status != ZibKx_BadServerNotConnected) {
                                    ADD_FAILURE() << std::hex << "a call ended with 0x" << status;
                                    ++wrongEnds;
                                }
                                return;
                            }
                            ++answered;
                            ++goodCalls;
                        }
                    });
                }
                // The disconnect meets the callers in the middle of their
                // calls.
                EXPECT_TRUE(kxtest::WaitUntil([&] { return answered.load() >= 2 * kCallers; }));
                EXPECT_EQ(ZibKx_Channel_Disconnect(channel), ZibKx_Good);
                for (auto& t : callers) {
                    t.join();
                }
                ++rounds;
            }
            ZibKx_Channel_Delete(&channel);
        });
    }
    for (auto& t : owners) {
        t.join();
    }
    EXPECT_EQ(wrongEnds.load(), 0);
    EXPECT_GE(rounds.load(), 3 * kChannels);
    EXPECT_GE(goodCalls.load(), rounds.load() * 2 * kCallers);
    server.Stop();
}

TEST(ChannelDisconnect, ACallWaitingOnASilentServerEndsWithBadDisconnectSoonAfterTheDisconnect)
{
    kxtest::TestServer server({{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}});
    ASSERT_EQ(server.Start(), ZibKx_Good);
    server.SetServiceMode(kxtest::TestServer::RequestTypeIdOf("Read"), kxtest::ServerMode::Silent);
    ZibKx_Channel* channel = nullptr;
    ASSERT_EQ(ZibKx_Channel_Create(&channel, ZIBKX_CHANNEL_SERIALIZER_BINARY), ZibKx_Good);
    ASSERT_EQ(Connect(channel, server), ZibKx_Good);

    // No TimeoutHint: only the disconnect can end the call.
    auto call = std::async(std::launch::async, [&] { return Read(channel, 1, 0.0); });
    ASSERT_TRUE(kxtest::WaitUntil([&] { return server.silentCount() >= 1; }));
    EXPECT_EQ(ZibKx_Channel_Disconnect(channel), ZibKx_Good);
    ASSERT_EQ(call.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(call.get(), ZibKx_BadDisconnect);

    ZibKx_Channel_Delete(&channel);
    server.Stop();
}

TEST(ChannelDisconnect, TwoDisconnectsAtOnceBothReturn)
{
    kxtest::TestServer server({{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}});
    ASSERT_EQ(server.Start(), ZibKx_Good);
    ZibKx_Channel* channel = nullptr;
    ASSERT_EQ(ZibKx_Channel_Create(&channel, ZIBKX_CHANNEL_SERIALIZER_BINARY), ZibKx_Good);
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(Connect(channel, server), ZibKx_Good);
        std::atomic<int> ready{0};
        auto disconnect = [&] {
            ++ready;
            while (ready.load() < 2) {
                std::this_thread::yield();
            }
            return ZibKx_Channel_Disconnect(channel);
        };
        auto first = std::async(std::launch::async, disconnect);
        auto second = std::async(std::launch::async, disconnect);
        ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "round " << round;
        ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "round " << round;
        // One of them disconnects; the other shares its result or, when it
        // comes after, finds the channel not connected.
        ZibKx_StatusCode a = first.get();
        ZibKx_StatusCode b = second.get();
        EXPECT_TRUE(a == ZibKx_Good || a == ZibKx_BadServerNotConnected) << std::hex << a;
        EXPECT_TRUE(b == ZibKx_Good || b == ZibKx_BadServerNotConnected) << std::hex << b;
        EXPECT_TRUE(a == ZibKx_Good || b == ZibKx_Good);
    }
    ZibKx_Channel_Delete(&channel);
    server.Stop();
}

} // namespace
