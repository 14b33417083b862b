// A disconnect on one thread while other threads are inside synchronous
// calls on the same channel: every call ends, with its answer or a bad
// status, and none touches the connection the disconnect let go of (ASan
// and ThreadSanitizer watch this program). A call that waits for an answer
// that never comes ends with BadDisconnect as soon as the channel is
// disconnected. Two disconnects at once both return. A connect right after
// BeginDisconnect, which reuses the connection, gets its own answer however
// the server's close of the last socket meets it. A callback that deletes
// or disconnects its own channel is refused, whichever thread it runs on,
// and the channel serves on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/byte_peer.h"
#include "support/channel_calls.h"
#include "support/stack_fixture.h"
#include "support/test_points.h"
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

ZibKx_StatusCode Ignore(ZibKx_Channel*, void*, ZibKx_Channel_Event, ZibKx_StatusCode)
{
    return ZibKx_Good;
}

// Rounds of Connect, BeginDisconnect and at once Connect again on the same
// channel (which reuses its connection), a Read on the new connection and
// Disconnect: the server's close of the last socket meets the reconnect in
// whatever order the threads come, and every reconnect gets its own answer.
TEST(ChannelDisconnect, ReconnectsRightAfterBeginDisconnectEachConnectAndServeARead)
{
    kxtest::TestServer server({{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}});
    server.SetDouble(1, 0.5);
    server.SetRecording(false);
    ASSERT_EQ(server.Start(), ZibKx_Good);
    ZibKx_Channel* channel = nullptr;
    ASSERT_EQ(ZibKx_Channel_Create(&channel, ZIBKX_CHANNEL_SERIALIZER_BINARY), ZibKx_Good);
    // A few hundred rounds, or what a loaded sanitizer build does in 3 s,
    // but a few at least.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::string failed;
    for (int round = 0; failed.empty() && (round < 3 || (round < 300 && std::chrono::steady_clock::now() < deadline));
         ++round) {
        ZibKx_StatusCode status;
        if ((status = Connect(channel, server)) != ZibKx_Good) {
            failed = "the connect";
        } else if ((status = ZibKx_Channel_BeginDisconnect(channel, Ignore, nullptr)) != ZibKx_Good) {
            failed = "BeginDisconnect";
        } else if ((status = Connect(channel, server)) != ZibKx_Good) {
            failed = "the connect right after it";
        } else if ((status = Read(channel, 1, 0.5)) != ZibKx_Good) {
            failed = "the Read";
        } else if ((status = ZibKx_Channel_Disconnect(channel)) != ZibKx_Good) {
            failed = "Disconnect";
        }
        if (!failed.empty()) {
            std::ostringstream what;
            what << failed << " of round " << round << ": 0x" << std::hex << status;
            failed = what.str();
        }
    }
    EXPECT_EQ(failed, "");
    ZibKx_Channel_Delete(&channel);
    server.Stop();
}

// What a callback of a channel got when it tried to end its own channel,
// and where it ran.
struct OwnEnd {
    ZibKx_Channel* channel = nullptr;
    std::thread::id thread;
    ZibKx_StatusCode heard = 0; // the status the callback was called with
    ZibKx_StatusCode beganDisconnect = 0;
    ZibKx_StatusCode disconnected = 0;
    ZibKx_StatusCode deleted = 0;
    bool kept = false; // Delete left the caller's pointer as it was
    kxtest::Signal done;
};

void EndOwnChannel(OwnEnd* own, ZibKx_StatusCode heard)
{
    own->thread = std::this_thread::get_id();
    own->heard = heard;
    own->beganDisconnect = ZibKx_Channel_BeginDisconnect(own->channel, Ignore, nullptr);
    own->disconnected = ZibKx_Channel_Disconnect(own->channel);
    ZibKx_Channel* channel = own->channel;
    own->deleted = ZibKx_Channel_Delete(&channel);
    own->kept = channel == own->channel;
    own->done.Raise();
}

ZibKx_StatusCode OnOwnAnswer(ZibKx_Channel*, void* response, ZibKx_EncodeableType* type, void* data,
                             ZibKx_StatusCode status)
{
    ZibKx_EncodeableObject_Delete(type, &response);
    EndOwnChannel(static_cast<OwnEnd*>(data), status);
    return ZibKx_Good;
}

ZibKx_StatusCode OnOwnState(ZibKx_Channel*, void* data, ZibKx_Channel_Event, ZibKx_StatusCode status)
{
    EndOwnChannel(static_cast<OwnEnd*>(data), status);
    return ZibKx_Good;
}

ZibKx_StatusCode BeginRead(ZibKx_Channel* channel, OwnEnd* own, uint32_t timeoutHint = 0)
{
    kxtest::ReadOfValue read(1, 0, timeoutHint);
    return ZibKx_Channel_BeginInvokeService(channel, "Read", &read.request, &ZibKx_ReadRequest_EncodeableType,
                                            OnOwnAnswer, own);
}

ZibKx_StatusCode BeginConnect(ZibKx_Channel* channel, const std::string& url, OwnEnd* own)
{
    ZibKx_String policy;
    ZibKx_String_Initialize(&policy);
    ZibKx_String_AttachReadOnly(&policy, ZibKx_SecurityPolicy_None);
    return ZibKx_Channel_BeginConnect(channel, url.c_str(), nullptr, nullptr, nullptr, nullptr, &policy, 600000, 1,
                                      nullptr, 10000, OnOwnState, own);
}

// A callback that deletes, disconnects or begins to disconnect its own
// channel, on each thread that runs a callback: each is refused with
// BadInvalidState and changes nothing, so the channel serves a further
// call (after a new connect, where a disconnect of the test's ran the
// callback) and is deleted from the test's thread; a deletion that ran the
// callback deletes the channel once.
TEST(ChannelOwnCallback, EndingItsOwnChannelIsRefusedOnEveryThreadACallbackRunsOn)
{
    kxtest::TestServer server({{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}});
    server.SetDouble(1, 0.5);
    server.SetRecording(false);
    ASSERT_EQ(server.Start(), ZibKx_Good);
    const uint32_t read = kxtest::TestServer::RequestTypeIdOf("Read");
    // A server that takes the Hello and answers nothing.
    kxtest::BytePeer silent{[](kxtest::PeerSession& s) {
        s.ReadChunk();
        s.WaitForClose(20000);
    }};
    // Connects and begins a Read that the server keeps unanswered.
    auto BeginKeptRead = [&](ZibKx_Channel* channel, OwnEnd* own) {
        EXPECT_EQ(Connect(channel, server), ZibKx_Good);
        server.SetServiceMode(read, kxtest::ServerMode::Silent);
        const size_t kept = server.silentCount();
        ZibKx_StatusCode status = BeginRead(channel, own);
        EXPECT_TRUE(kxtest::WaitUntil([&] { return server.silentCount() > kept; }));
        return status;
    };
    struct Case {
        const char* where;
        ZibKx_StatusCode heard;
        bool onStarter; // on the thread that started the case, else on a connection's thread
        std::function<ZibKx_StatusCode(ZibKx_Channel*, OwnEnd*)> start;
        bool deletes = false; // the start deletes the channel
    };
    const Case cases[] = {
        {"an answer, on the socket thread", ZibKx_Good, false,
         [&](ZibKx_Channel* channel, OwnEnd* own) {
             EXPECT_EQ(Connect(channel, server), ZibKx_Good);
             return BeginRead(channel, own);
         }},
        {"a timeout, on the connection's worker", ZibKx_BadTimeout, false,
         [&](ZibKx_Channel* channel, OwnEnd* own) {
             EXPECT_EQ(Connect(channel, server), ZibKx_Good);
             server.SetServiceMode(read, kxtest::ServerMode::Silent);
             return BeginRead(channel, own, 1);
         }},
        {"a connect's answer, on the socket thread", ZibKx_Good, false,
         [&](ZibKx_Channel* channel, OwnEnd* own) { return BeginConnect(channel, server.url(), own); }},
        {"a connect's end that a disconnect gives, on the disconnecting thread", ZibKx_BadDisconnect, true,
         [&](ZibKx_Channel* channel, OwnEnd* own) {
             ZibKx_StatusCode status = BeginConnect(channel, silent.Url(), own);
             return ZibKx_IsBad(status) ? status : ZibKx_Channel_Disconnect(channel);
         }},
        {"a disconnect's answer, on the disconnecting thread", ZibKx_Good, true,
         [&](ZibKx_Channel* channel, OwnEnd* own) {
             EXPECT_EQ(Connect(channel, server), ZibKx_Good);
             return ZibKx_Channel_BeginDisconnect(channel, OnOwnState, own);
         }},
        {"a call that a disconnect ends, on the disconnecting thread", ZibKx_BadDisconnect, true,
         [&](ZibKx_Channel* channel, OwnEnd* own) {
             ZibKx_StatusCode status = BeginKeptRead(channel, own);
             return status == ZibKx_Good ? ZibKx_Channel_Disconnect(channel) : status;
         }},
        {"a call that the channel's deletion ends, on the deleting thread", ZibKx_BadDisconnect, true,
         [&](ZibKx_Channel* channel, OwnEnd* own) {
             ZibKx_StatusCode status = BeginKeptRead(channel, own);
             return status == ZibKx_Good ? ZibKx_Channel_Delete(&channel) : status;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        // Outlives the channel's callbacks, and a start that never returns.
        auto own = std::make_shared<OwnEnd>();
        ASSERT_EQ(ZibKx_Channel_Create(&own->channel, ZIBKX_CHANNEL_SERIALIZER_BINARY), ZibKx_Good);
        // Started on a thread of its own: a disconnect that waits for its
        // own callback never returns, and the test fails then instead of
        // hanging, leaving that thread and its channel behind.
        auto starting = std::make_shared<std::promise<std::thread::id>>();
        std::future<std::thread::id> started = starting->get_future();
        std::thread([own, starting, start = c.start] {
            EXPECT_FALSE(ZibKx_IsBad(start(own->channel, own.get())));
            starting->set_value(std::this_thread::get_id());
        }).detach();
        ASSERT_EQ(started.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the start never returned";
        const std::thread::id starter = started.get();
        ASSERT_TRUE(own->done.Wait()) << "the callback never ran";
        server.SetServiceMode(read, kxtest::ServerMode::Normal);
        EXPECT_EQ(own->heard, c.heard);
        EXPECT_EQ(own->thread == starter, c.onStarter);
        EXPECT_EQ(own->beganDisconnect, ZibKx_BadInvalidState);
        EXPECT_EQ(own->disconnected, ZibKx_BadInvalidState);
        EXPECT_EQ(own->deleted, ZibKx_BadInvalidState);
        EXPECT_TRUE(own->kept);
        if (c.deletes) {
            continue;
        }
        if (c.onStarter) {
            // A disconnect of the test's own ran the callback; the channel
            // lets go of that connection and connects afresh.
            (void)ZibKx_Channel_Disconnect(own->channel);
            EXPECT_EQ(Connect(own->channel, server), ZibKx_Good);
        }
        EXPECT_EQ(Read(own->channel, 1, 0.5), ZibKx_Good);
        ZibKx_Channel* channel = own->channel;
        EXPECT_EQ(ZibKx_Channel_Delete(&channel), ZibKx_Good);
        EXPECT_EQ(channel, nullptr);
    }
    server.Stop();
}

} // namespace
