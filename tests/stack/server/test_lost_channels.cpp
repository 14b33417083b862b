// Secure channels whose connection is gone. The channel manager on its own:
// at most a bound of them is kept, the one whose connection ended first
// gives way first (as the sweep removes a channel, with the same
// callbacks), a lookup's reference keeps a channel that gives way alive
// until it is given back, and lookups by id and by connection go through
// indexes that stay right as they grow. The secure listener: a renew naming
// a kept channel on a new connection is refused and leaves the channel kept,
// and a channel that gives way is reported closed. And on the loopback test
// server in this process: a peer that opens a channel and drops its
// connection, over and over, leaves the server's heap where it was after its
// first hundred, and a fresh client's GetEndpoints takes as long as it did
// then.
//
// KX_LOST_CHANNELS=<n> sets the number of opens of the last (10,000 by
// default); with KX_LOST_CHANNELS_REPORT set it prints its figures (the
// benchmark, benchmarks/lost_channels.sh, runs it on an optimised build).
#include <gtest/gtest.h>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_secure_client.h"
#include "support/stack_fixture.h"
#include "support/test_points.h"
#include "support/wait_until.h"
#include "test_server.h"

extern "C" {
#include "zibkx_endpoint.h"
#include "zibkx_platform.h"
#include "zibkx_securechannel.h"
#include "zibkx_securelistener.h"
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator: the bytes of the blocks in use (what waits in
// the quarantine is not counted).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace {

static const bool registered = kxtest::UseStack();

using kxtest::ByteVector;
using kxtest::RawSecureClient;

// Bytes of the process's heap in use.
size_t HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

size_t LostChannelsToOpen()
{
    const char* text = std::getenv("KX_LOST_CHANNELS");
    const long n = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return n > 100 ? static_cast<size_t>(n) : 10000u;
}

ZibKx_SecureListener_ChannelManager* ManagerOf(kxtest::TestServer& server)
{
    return ZibKx_SecureListener_GetChannelManager(ZibKx_Endpoint_GetSecureListener(server.endpoint()));
}

// HEL, OPN, and the connection dropped once the channel is open.
bool OpenAndDrop(uint16_t port)
{
    RawSecureClient client(port);
    return client.Hello() && client.Open();
}

// `count` opens and drops from a few threads at once.
bool OpenAndDropMany(uint16_t port, size_t count)
{
    constexpr size_t kThreads = 4;
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            while (!failed && next.fetch_add(1) < count) {
                if (!OpenAndDrop(port)) {
                    failed = true;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    return !failed;
}

// The 90th percentile of the times a fresh client's GetEndpoints takes, in
// microseconds, over `calls` calls.
double GetEndpointsP90(uint16_t port, int calls)
{
    RawSecureClient client(port);
    if (!client.Hello() || !client.Open()) {
        return 1e9;
    }
    ZibKx_GetEndpointsRequest request;
    ZibKx_GetEndpointsRequest_Initialize(&request);
    const ByteVector body = kxtest::EncodeMessage(&request, &ZibKx_GetEndpointsRequest_EncodeableType);
    std::vector<double> times;
    for (int i = -calls / 10; i < calls; ++i) { // the first tenth warms up, untimed
        const auto start = std::chrono::steady_clock::now();
        client.SendMessage(body);
        ZibKx_EncodeableType* type = nullptr;
        void* message = client.ReadResponse(&type);
        const auto end = std::chrono::steady_clock::now();
        const bool answered = kxtest::IsType(type, &ZibKx_GetEndpointsResponse_EncodeableType);
        ZibKx_EncodeableObject_Delete(type, &message);
        if (!answered) {
            return 1e9;
        }
        if (i >= 0) {
            times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
    }
    std::sort(times.begin(), times.end());
    return times[times.size() * 9 / 10];
}

// The least of three such figures, each of a client of its own: a busy
// machine's pause spoils one, not all three, where a server that walks its
// channels is slow in each.
double BestGetEndpointsP90(uint16_t port, int calls)
{
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        best = std::min(best, GetEndpointsP90(port, calls));
    }
    return best;
}

// ---- the channel manager on its own ------------------------------------------

// A manager whose callbacks note what they were called for: "removed <id>"
// and "released <id>", with the thread they ran on. Its channels are open
// (with a token of 600 s) unless a test says otherwise, so that the sweep
// timer leaves them alone meanwhile.
class ChannelManagerTest : public ::testing::Test {
protected:
    void TearDown() override { ZibKx_SecureListener_ChannelManager_Delete(&manager_); }

    void Create(ZibKx_UInt32 maxKept)
    {
        ASSERT_EQ(ZibKx_SecureListener_ChannelManager_Create(&Removed, &Released, this, maxKept, &manager_),
                  ZibKx_Good);
    }

    ZibKx_SecureChannel* Add(ZibKx_UInt32 id, uintptr_t connection, ZibKx_UInt32 state = ZIBKX_SECURECHANNEL_STATE_OPEN)
    {
        ZibKx_SecureChannel* channel = nullptr;
        EXPECT_EQ(ZibKx_TcpSecureChannel_Create(&channel), ZibKx_Good);
        channel->SecureChannelId = id;
        channel->TransportConnection = reinterpret_cast<ZibKx_Handle>(connection);
        channel->State = state;
        channel->LifetimeTicks = 60;
        channel->GraceTicks = 15;
        EXPECT_EQ(ZibKx_SecureListener_ChannelManager_AddChannel(manager_, channel), ZibKx_Good);
        return channel;
    }

    // The channel's connection ended, as the secure listener handles it.
    void Lose(ZibKx_SecureChannel* channel)
    {
        ZibKx_ProxyStub_g_PlatformLayerCalltable->MutexLock(channel->Mutex);
        channel->TransportConnection = nullptr;
        ZibKx_ProxyStub_g_PlatformLayerCalltable->MutexUnlock(channel->Mutex);
        ZibKx_SecureListener_ChannelManager_KeepChannel(manager_, channel);
    }

    // The channel found by id (0: none); the lookup's reference is given back.
    ZibKx_SecureChannel* ById(ZibKx_UInt32 id)
    {
        ZibKx_SecureChannel* channel = nullptr;
        if (ZibKx_SecureListener_ChannelManager_GetChannelBySecureChannelID(manager_, id, &channel) != ZibKx_Good) {
            return nullptr;
        }
        ZibKx_SecureChannel* found = channel;
        ZibKx_SecureListener_ChannelManager_ReleaseChannel(manager_, &channel);
        return found;
    }

    ZibKx_SecureChannel* ByConnection(uintptr_t connection)
    {
        ZibKx_SecureChannel* channel = nullptr;
        if (ZibKx_SecureListener_ChannelManager_GetChannelByTransportConnection(
                manager_, reinterpret_cast<ZibKx_Handle>(connection), &channel) != ZibKx_Good) {
            return nullptr;
        }
        ZibKx_SecureChannel* found = channel;
        ZibKx_SecureListener_ChannelManager_ReleaseChannel(manager_, &channel);
        return found;
    }

    ZibKx_UInt32 Count() { return ZibKx_SecureListener_ChannelManager_GetChannelCount(manager_); }
    ZibKx_UInt32 Kept() { return ZibKx_SecureListener_ChannelManager_GetKeptChannelCount(manager_); }

    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // Whether every call so far ran on `thread`.
    bool AllOn(std::thread::id thread)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::all_of(threads_.begin(), threads_.end(), [&](std::thread::id t) { return t == thread; });
    }

    ZibKx_SecureListener_ChannelManager* manager_ = nullptr;

private:
    void Note(const char* what, ZibKx_SecureChannel* channel)
    {
        ZibKx_ProxyStub_g_PlatformLayerCalltable->MutexLock(channel->Mutex);
        const ZibKx_UInt32 id = channel->SecureChannelId;
        ZibKx_ProxyStub_g_PlatformLayerCalltable->MutexUnlock(channel->Mutex);
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::string(what) + " " + std::to_string(id));
        threads_.push_back(std::this_thread::get_id());
    }
    static void Removed(ZibKx_SecureChannel* channel, void* data)
    {
        static_cast<ChannelManagerTest*>(data)->Note("removed", channel);
    }
    static void Released(ZibKx_SecureChannel* channel, void* data)
    {
        static_cast<ChannelManagerTest*>(data)->Note("released", channel);
    }

    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::thread::id> threads_;
};

using Noted = std::vector<std::string>;

// With room for two, the channel whose connection ended first gives way
// when a third comes: an open one through the removed callback, a closed
// one without, as the sweep removes them, on the thread that kept the
// third. A kept channel is still found by its id (for a client that comes
// back to it), no longer by its connection; a channel kept already, or one
// the sweep removed, leaves the queue straight.
TEST_F(ChannelManagerTest, AtMostTheBoundIsKeptAndTheOldestGivesWayFirst)
{
    EXPECT_EQ(ZibKx_SecureListener_ChannelManager_Create(nullptr, nullptr, nullptr, 0, &manager_),
              ZibKx_BadInvalidArgument);
    Create(2);
    ZibKx_SecureChannel* c[6] = {nullptr};
    for (ZibKx_UInt32 id = 1; id <= 5; ++id) {
        c[id] = Add(id, 0x1000 + id, id == 3 ? ZIBKX_SECURECHANNEL_STATE_CLOSED : ZIBKX_SECURECHANNEL_STATE_OPEN);
    }
    EXPECT_EQ(ByConnection(0x1002), c[2]);

    Lose(c[1]);
    Lose(c[3]);
    EXPECT_EQ(Kept(), 2u);
    EXPECT_EQ(Calls(), Noted{});
    EXPECT_EQ(ById(1), c[1]) << "a kept channel is found by its id";
    EXPECT_EQ(ByConnection(0x1001), nullptr) << "but not by the connection it had";

    Lose(c[2]);
    EXPECT_EQ(Calls(), (Noted{"removed 1", "released 1"}));
    EXPECT_EQ(ById(1), nullptr);
    EXPECT_EQ(ById(2), c[2]);
    EXPECT_EQ(ById(3), c[3]);

    Lose(c[4]);
    EXPECT_EQ(Calls(), (Noted{"removed 1", "released 1", "released 3"})) << "a closed channel: no removed callback";
    Lose(c[4]);
    EXPECT_EQ(Calls().size(), 3u) << "a channel kept already stays as it is";
    EXPECT_EQ(Kept(), 2u);
    EXPECT_EQ(Count(), 3u);
    EXPECT_EQ(ByConnection(0x1005), c[5]);
    EXPECT_TRUE(AllOn(std::this_thread::get_id()));

    // The sweep removes the expired kept channel 2; then channel 5 finds
    // room without pushing channel 4 out.
    ZibKx_ProxyStub_g_PlatformLayerCalltable->MutexLock(c[2]->Mutex);
    c[2]->LifetimeTicks = 0;
    c[2]->GraceTicks = 0;
    ZibKx_ProxyStub_g_PlatformLayerCalltable->MutexUnlock(c[2]->Mutex);
    ZibKx_SecureListener_ChannelManager_Sweep(manager_);
    EXPECT_EQ(Calls().back(), "released 2");
    EXPECT_EQ(Kept(), 1u);
    Lose(c[5]);
    EXPECT_EQ(Calls().size(), 5u);
    EXPECT_EQ(Kept(), 2u);
    EXPECT_EQ(ById(4), c[4]);
    EXPECT_EQ(ById(5), c[5]);
}

// A channel that gives way while a lookup holds it is taken out at once
// (no longer found, the removed callback called), and deleted only when the
// lookup gives it back.
TEST_F(ChannelManagerTest, AChannelThatGivesWayWhileLookedUpIsDeletedByTheLastRelease)
{
    Create(1);
    ZibKx_SecureChannel* first = Add(1, 0x2001);
    ZibKx_SecureChannel* second = Add(2, 0x2002);
    ZibKx_SecureChannel* held = nullptr;
    ASSERT_EQ(ZibKx_SecureListener_ChannelManager_GetChannelBySecureChannelID(manager_, 1, &held), ZibKx_Good);
    Lose(first);
    Lose(second);
    EXPECT_EQ(Calls(), Noted{"removed 1"});
    EXPECT_EQ(ById(1), nullptr);
    EXPECT_EQ(Count(), 1u);
    ZibKx_SecureListener_ChannelManager_ReleaseChannel(manager_, &held);
    EXPECT_EQ(Calls(), (Noted{"removed 1", "released 1"}));
}

// The lookup's reference is given back on another thread while the thread
// that keeps a new channel is between taking the oldest out and removing
// it: the manager's own reference keeps the channel for its removed
// callback, and that thread deletes it afterwards.
TEST_F(ChannelManagerTest, ALookupGivenBackWhileItsChannelGivesWayLeavesItToTheManager)
{
    Create(1);
    ZibKx_SecureChannel* first = Add(1, 0x3001);
    ZibKx_SecureChannel* second = Add(2, 0x3002);
    ZibKx_SecureChannel* held = nullptr;
    ASSERT_EQ(ZibKx_SecureListener_ChannelManager_GetChannelBySecureChannelID(manager_, 1, &held), ZibKx_Good);
    Lose(first);

    kxtest::TestPoints points;
    kxtest::Signal reached;
    kxtest::Signal go;
    points.PauseOnce(
        ZibKx_TestPoint_KeptChannelGivingWay, [] { return true; },
        [&] {
            reached.Raise();
            EXPECT_TRUE(go.Wait());
        });
    std::thread::id keeper;
    std::thread keep([&] {
        keeper = std::this_thread::get_id();
        Lose(second);
    });
    EXPECT_TRUE(reached.Wait());
    ZibKx_SecureListener_ChannelManager_ReleaseChannel(manager_, &held);
    EXPECT_EQ(Calls(), Noted{}) << "neither removed nor deleted while the manager holds it";
    go.Raise();
    keep.join();
    EXPECT_EQ(Calls(), (Noted{"removed 1", "released 1"}));
    EXPECT_TRUE(AllOn(keeper));
    EXPECT_EQ(points.Count(ZibKx_TestPoint_KeptChannelGivingWay), 1u);
}

// Thousands of channels, given their ids before they are added or after
// (as an issue does), are each found by id and by connection while the
// indexes grow; a channel's new id replaces its old one; and once 300 of
// them lost their connection, the first 100 gave way, in that order.
TEST_F(ChannelManagerTest, EveryChannelIsFoundByIdAndConnectionAsTheIndexesGrow)
{
    constexpr ZibKx_UInt32 kChannels = 5000;
    Create(200);
    std::vector<ZibKx_SecureChannel*> channels(kChannels + 1, nullptr);
    auto connectionOf = [](ZibKx_UInt32 i) { return uintptr_t{0x100000} + 64u * i; };
    for (ZibKx_UInt32 i = 1; i <= kChannels; ++i) {
        channels[i] = Add(i % 2 == 0 ? i : 0, connectionOf(i));
        if (i % 2 == 1) {
            ZibKx_ProxyStub_g_PlatformLayerCalltable->MutexLock(channels[i]->Mutex);
            ZibKx_SecureListener_ChannelManager_SetChannelId(manager_, channels[i], i);
            ZibKx_ProxyStub_g_PlatformLayerCalltable->MutexUnlock(channels[i]->Mutex);
        }
    }
    EXPECT_EQ(ById(0), nullptr) << "a channel not opened is not found by id";
    for (ZibKx_UInt32 i = 1; i <= kChannels; ++i) {
        ASSERT_EQ(ById(i), channels[i]) << i;
        ASSERT_EQ(ByConnection(connectionOf(i)), channels[i]) << i;
    }
    EXPECT_EQ(ById(kChannels + 1), nullptr);

    ZibKx_ProxyStub_g_PlatformLayerCalltable->MutexLock(channels[7]->Mutex);
    ZibKx_SecureListener_ChannelManager_SetChannelId(manager_, channels[7], 2 * kChannels);
    ZibKx_ProxyStub_g_PlatformLayerCalltable->MutexUnlock(channels[7]->Mutex);
    EXPECT_EQ(ById(7), nullptr);
    EXPECT_EQ(ById(2 * kChannels), channels[7]);

    Noted expected;
    for (ZibKx_UInt32 i = 11; i <= 310; ++i) {
        Lose(channels[i]);
        if (i < 111) {
            expected.push_back("removed " + std::to_string(i));
            expected.push_back("released " + std::to_string(i));
        }
    }
    EXPECT_EQ(Calls(), expected);
    EXPECT_EQ(Kept(), 200u);
    EXPECT_EQ(Count(), kChannels - 100);
    EXPECT_EQ(ById(110), nullptr);
    EXPECT_EQ(ById(111), channels[111]);
    EXPECT_EQ(ByConnection(connectionOf(111)), nullptr);
    EXPECT_EQ(ByConnection(connectionOf(311)), channels[311]);
}

// ---- the secure listener and the test server ----------------------------------

// The status of an ERR chunk, or 0 when the chunk is none.
ZibKx_StatusCode ErrStatus(const ByteVector& chunk)
{
    if (chunk.size() < 12 || std::string(chunk.begin(), chunk.begin() + 4) != "ERRF") {
        return 0;
    }
    return kxtest::GetU32(chunk, 8);
}

// The events of one channel, in the order the endpoint heard them.
std::vector<kxtest::RecordedEvent> EventsOf(kxtest::TestServer& server, uint32_t id)
{
    std::vector<kxtest::RecordedEvent> events;
    for (const kxtest::RecordedEvent& e : server.events()) {
        if (e.secureChannelId == id) {
            events.push_back(e);
        }
    }
    return events;
}

TEST(LostChannels, OpensDroppedOverAndOverLeaveTheHeapAndAFreshClientsTimeAsAfterTheFirstHundred)
{
    kxtest::TestServer server;
    ASSERT_EQ(server.Start(), ZibKx_Good);
    server.SetRecording(false); // the record of events would grow with every open
    const uint16_t port = server.port();
    ZibKx_SecureListener_ChannelManager* manager = ManagerOf(server);
    const size_t total = LostChannelsToOpen();
    constexpr int kCalls = 100;

    ASSERT_TRUE(OpenAndDropMany(port, 100));
    ASSERT_TRUE(kxtest::WaitUntil([&] { return ZibKx_SecureListener_ChannelManager_GetChannelCount(manager) <= 100; }));
    const double p90Before = BestGetEndpointsP90(port, kCalls);
    const size_t heapBefore = HeapInUse();
    const auto start = std::chrono::steady_clock::now();

    ASSERT_TRUE(OpenAndDropMany(port, total - 100));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const ZibKx_UInt32 bound = ZIBKX_SECURELISTENER_MAX_KEPT_CHANNELS;
    ZibKx_UInt32 channels = 0;
    EXPECT_TRUE(kxtest::WaitUntil([&] {
        channels = ZibKx_SecureListener_ChannelManager_GetChannelCount(manager);
        return channels <= bound;
    })) << channels
        << " channels after " << total << " opens";
    const size_t heapAfter = HeapInUse();
    const double p90After = BestGetEndpointsP90(port, kCalls);
    const double grown = (static_cast<double>(heapAfter) - static_cast<double>(heapBefore)) / 1024.0;

    if (std::getenv("KX_LOST_CHANNELS_REPORT") != nullptr) {
        std::printf("opens %zu in %.1f s (%.0f a second); channels %u; heap %+.0f kB from after the first 100; "
                    "GetEndpoints p90 %.0f us after the first 100, %.0f us after all\n",
                    total, seconds, (total - 100) / seconds, channels, grown, p90Before, p90After);
    }
    EXPECT_LT(grown, 2048.0) << "the heap grew by " << grown << " kB over " << total - 100 << " opens";
    EXPECT_LT(p90After, 2 * p90Before + 1000)
        << "GetEndpoints p90 " << p90Before << " us before, " << p90After << " us after";
    server.Stop();
}

// A channel stays only with the connection that opened it: once that
// connection ended, a renew naming the channel on a new connection is
// refused (an ERR, the connection closed) and the channel stays kept, to
// expire or give way. When it gives way, the endpoint hears it closed, after
// it heard its connection lost; then a renew naming it finds nothing.
TEST(LostChannels, ARenewNamingAKeptChannelOnANewConnectionIsRefusedUntilTheChannelGivesWay)
{
    kxtest::TestServer server;
    ASSERT_EQ(server.Start(), ZibKx_Good);
    const uint16_t port = server.port();
    ZibKx_SecureListener_ChannelManager* manager = ManagerOf(server);
    uint32_t id = 0;
    uint32_t sequence = 0;
    {
        RawSecureClient first(port);
        ASSERT_TRUE(first.Hello());
        ASSERT_TRUE(first.Open());
        id = first.channelId();
        sequence = first.nextSequence();
    }
    ASSERT_TRUE(
        kxtest::WaitUntil([&] { return ZibKx_SecureListener_ChannelManager_GetKeptChannelCount(manager) == 1; }));
    auto renewElsewhere = [&] {
        RawSecureClient other(port);
        EXPECT_TRUE(other.Hello());
        other.socket().Send(other.OpenChunk(id, 1, sequence));
        EXPECT_EQ(ErrStatus(other.socket().ReadChunk()), ZibKx_BadSecureChannelIdInvalid);
        EXPECT_TRUE(other.socket().WaitClosed());
    };
    renewElsewhere();
    ZibKx_SecureChannel* kept = nullptr;
    ASSERT_EQ(ZibKx_SecureListener_ChannelManager_GetChannelBySecureChannelID(manager, id, &kept), ZibKx_Good)
        << "the channel is still kept";
    ZibKx_ProxyStub_g_PlatformLayerCalltable->MutexLock(kept->Mutex);
    EXPECT_EQ(kept->TransportConnection, nullptr);
    ZibKx_ProxyStub_g_PlatformLayerCalltable->MutexUnlock(kept->Mutex);
    ZibKx_SecureListener_ChannelManager_ReleaseChannel(manager, &kept);

    ASSERT_TRUE(OpenAndDropMany(port, ZIBKX_SECURELISTENER_MAX_KEPT_CHANNELS));
    ASSERT_TRUE(server.WaitForEvent(ZibKx_Endpoint_Event_SecureChannelClosed));
    const std::vector<kxtest::RecordedEvent> events = EventsOf(server, id);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].event, ZibKx_Endpoint_Event_SecureChannelOpened);
    EXPECT_EQ(events[1].event, ZibKx_Endpoint_Event_SecureChannelConnectionLost);
    EXPECT_EQ(events[2].event, ZibKx_Endpoint_Event_SecureChannelClosed);
    EXPECT_EQ(events[2].status, ZibKx_BadSecureChannelClosed);
    EXPECT_EQ(ZibKx_SecureListener_ChannelManager_GetChannelBySecureChannelID(manager, id, &kept),
              ZibKx_BadSecureChannelIdInvalid);
    renewElsewhere();
    server.Stop();
}

} // namespace
