// A channel whose owner must never wait on its server, on 127.0.0.1.
//
// Keep mode: a call on a server that stopped reading returns at once, what
// the socket did not take is kept (counted by GetUnsentBytes) and goes out
// in order once the server reads again, the drained report coming on the
// socket thread as the kept bytes fall to its bound; a call's timeout ends
// it while its request is still kept, and a renewal due meanwhile is kept
// too instead of holding its sender up. Whatever ends the connection while
// bytes are kept (Disconnect, BeginDisconnect, Delete, a reset by the
// server) drops them at once, ends each call once with BadDisconnect and
// reports the end once. Callers on several threads keep and send beside
// the socket thread without losing a byte.
//
// Read metering: at an allowance of 0 an answer waits in the sockets and
// arrives once granted (or once unmetered); a grant made while the socket
// thread stops reading is not lost; a server's close is found while
// reading is off.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/byte_peer.h"
#include "support/channel_calls.h"
#include "support/read_request.h"
#include "support/stack_fixture.h"
#include "support/tcp_table.h"
#include "support/test_points.h"
#include "support/wait_until.h"
#include "test_server.h"

extern "C" {
#include "zibkx_channel.h"
}

namespace {

static const bool registered = kxtest::UseStack();

using namespace std::chrono_literals;

constexpr ZibKx_UInt32 kBound = 1u << 20; // the drained report's bound in these tests
constexpr size_t kLargeWrite = 4u << 20;  // a Write the socket cannot take whole

// ---- calls and what ended them ----------------------------------------------------

// The asynchronous calls of a test: each ends once, with a status, on some
// thread; the order in which they ended is kept.
class Calls {
public:
    struct Call {
        Calls* owner = nullptr;
        uint32_t handle = 0;
        int ends = 0;
        ZibKx_StatusCode status = 0;
        std::thread::id thread;
        std::function<void()> onEnd; // runs in the completion, first
    };

    explicit Calls(size_t count) : calls_(count)
    {
        for (size_t i = 0; i < count; ++i) {
            calls_[i].owner = this;
            calls_[i].handle = static_cast<uint32_t>(i + 1);
        }
    }
    Call* At(size_t i) { return &calls_[i]; }
    size_t Size() const { return calls_.size(); }

    static ZibKx_StatusCode OnEnd(ZibKx_Channel*, void* response, ZibKx_EncodeableType* type, void* data,
                                  ZibKx_StatusCode status)
    {
        auto* call = static_cast<Call*>(data);
        ZibKx_EncodeableObject_Delete(type, &response);
        if (call->onEnd) {
            call->onEnd();
        }
        Calls* self = call->owner;
        std::lock_guard<std::mutex> lock(self->mutex_);
        ++call->ends;
        call->status = status;
        call->thread = std::this_thread::get_id();
        self->order_.push_back(call->handle);
        self->changed_.notify_all();
        return ZibKx_Good;
    }

    // Waits until `count` ends were seen, within a deadline.
    bool WaitForEnds(size_t count, std::chrono::milliseconds within = 20s)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, within, [&] { return order_.size() >= count; });
    }
    bool Ended(size_t i)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_[i].ends > 0;
    }
    std::vector<uint32_t> Order()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return order_;
    }
    Call Get(size_t i)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_[i];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
    std::vector<uint32_t> order_;
};

// Begins a Write of a String of `bytes` characters as call `call`, its
// handle as the request handle.
ZibKx_StatusCode BeginWrite(ZibKx_Channel* channel, Calls::Call* call, size_t bytes, uint32_t timeoutHint = 0)
{
    ZibKx_WriteRequest request;
    ZibKx_WriteRequest_Initialize(&request);
    request.RequestHeader.RequestHandle = call->handle;
    request.RequestHeader.TimeoutHint = timeoutHint;
    ZibKx_WriteValue item;
    ZibKx_WriteValue_Initialize(&item);
    item.NodeId.NamespaceIndex = 1;
    item.NodeId.Identifier.Numeric = 100 + call->handle;
    item.AttributeId = 13;
    item.Value.Value.Datatype = ZibKx_BuiltInType_String;
    const std::string text(bytes, 'w');
    ZibKx_String_CopyFromCString(&item.Value.Value.Value.String, text.c_str());
    request.NoOfNodesToWrite = 1;
    request.NodesToWrite = &item;
    const ZibKx_StatusCode status = ZibKx_Channel_BeginInvokeService(channel, "Write", &request,
                                                                     &ZibKx_WriteRequest_EncodeableType, Calls::OnEnd,
                                                                     call);
    request.NodesToWrite = nullptr;
    request.NoOfNodesToWrite = 0;
    ZibKx_WriteValue_Clear(&item);
    ZibKx_WriteRequest_Clear(&request);
    return status;
}

// Begins a Read of ns=1;i=<id> as call `call`.
ZibKx_StatusCode BeginRead(ZibKx_Channel* channel, Calls::Call* call, uint32_t id)
{
    kxtest::ReadOfValue read(id, call->handle);
    return ZibKx_Channel_BeginInvokeService(channel, "Read", &read.request, &ZibKx_ReadRequest_EncodeableType,
                                            Calls::OnEnd, call);
}

// ---- the drained report ------------------------------------------------------------

struct Drained {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ZibKx_UInt32> unsent;
    std::vector<std::thread::id> threads;

    static void On(ZibKx_Channel*, void* data, ZibKx_UInt32 unsent)
    {
        auto* self = static_cast<Drained*>(data);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->unsent.push_back(unsent);
        self->threads.push_back(std::this_thread::get_id());
        self->changed.notify_all();
    }
    bool WaitFor(size_t count, std::chrono::milliseconds within = 20s)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, within, [&] { return unsent.size() >= count; });
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return unsent.size();
    }
};

// Runs `work` on a thread of its own and waits for it within `within`;
// when it does not return in time, `unblock` runs (so that the thread can
// end) and the result is false.
bool ReturnsWithin(const std::function<void()>& work, const std::function<void()>& unblock,
                   std::chrono::milliseconds within = 60s)
{
    auto running = std::async(std::launch::async, work);
    if (running.wait_for(within) == std::future_status::ready) {
        return true;
    }
    unblock();
    running.wait();
    return false;
}

// ---- a server that stops reading, and reads again ---------------------------------

// The test server's listener thread, which reads every client, held in the
// service of one Read (its request handle kStall) until the test lets it
// go: the server reads nothing meanwhile, and the client's bytes pile up in
// the sockets. Bounded, so that a failed test never hangs.
class StallingServer {
public:
    static constexpr uint32_t kStall = 1000;

    StallingServer() : server_({{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}})
    {
        server_.SetRecording(false);
        server_.SetHandler(kxtest::TestServer::RequestTypeIdOf("Read"),
                           [this](ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext* context, void** request,
                                  ZibKx_EncodeableType*) {
                               const uint32_t handle = static_cast<ZibKx_RequestHeader*>(*request)->RequestHandle;
                               if (handle == kStall) {
                                   Hold();
                               }
                               (void)kxtest::AnswerReadWithText(endpoint, &context, handle, 8);
                               return ZibKx_Good;
                           });
    }
    ~StallingServer()
    {
        Resume();
        server_.Stop();
    }
    kxtest::TestServer& server() { return server_; }

    // Stops the server's reading: a Read that holds its thread.
    void Stall(ZibKx_Channel* channel, Calls::Call* call)
    {
        call->handle = kStall;
        ASSERT_EQ(BeginRead(channel, call, 1), ZibKx_Good);
        std::unique_lock<std::mutex> lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(lock, 10s, [&] { return held_; })) << "the server never took the Read";
    }
    void Resume()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    void Hold()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        held_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, 120s, [&] { return open_; });
    }

    kxtest::TestServer server_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool open_ = false;
};

struct ChannelOf {
    ZibKx_Channel* channel = nullptr;
    ChannelOf() { EXPECT_EQ(ZibKx_Channel_Create(&channel, ZIBKX_CHANNEL_SERIALIZER_BINARY), ZibKx_Good); }
    ~ChannelOf() { ZibKx_Channel_Delete(&channel); }
};

// ---- keep mode ---------------------------------------------------------------------

// The server stops reading: four Writes of 4 MB each return at once, what
// the sockets did not take is kept, and the last Write, kept still, ends by
// its timeout. The server reads again: the kept bytes go out in order (the
// answers come in the order the calls were made), the drained report comes
// on the socket thread once they fall to its bound, and nothing is kept in
// the end; a call the socket takes at once is served as before.
TEST(KeepUnsent, CallsOnAServerThatStoppedReadingReturnAtOnceAndGoOutInOrderWhenItReadsAgain)
{
    StallingServer stalling;
    ASSERT_EQ(stalling.server().Start(), ZibKx_Good);
    constexpr size_t kWrites = 4;
    Calls calls(kWrites + 1); // the last one stalls the server
    Drained drained;
    ChannelOf c; // goes first: its callbacks' data outlive it
    ASSERT_EQ(ZibKx_Channel_SetKeepUnsent(c.channel, ZibKx_True), ZibKx_Good);
    ASSERT_EQ(kxtest::ConnectWithoutSecurity(c.channel, stalling.server().url().c_str()), ZibKx_Good);
    EXPECT_EQ(ZibKx_Channel_SetKeepUnsent(c.channel, ZibKx_False), ZibKx_BadInvalidState) << "connected";

    stalling.Stall(c.channel, calls.At(kWrites));
    if (HasFatalFailure()) return;
    std::vector<ZibKx_StatusCode> begun(kWrites, 0);
    ASSERT_TRUE(ReturnsWithin(
        [&] {
            for (size_t i = 0; i < kWrites; ++i) {
                // The last one's timeout passes while it is kept.
                begun[i] = BeginWrite(c.channel, calls.At(i), kLargeWrite, i + 1 == kWrites ? 1500 : 0);
            }
        },
        [&] { stalling.Resume(); }))
        << "a call waited for the server to read";
    for (size_t i = 0; i < kWrites; ++i) {
        EXPECT_EQ(begun[i], ZibKx_Good) << "Write " << i;
    }
    const ZibKx_UInt32 kept = ZibKx_Channel_GetUnsentBytes(c.channel);
    EXPECT_GT(kept, kBound);
    EXPECT_LT(kept, kWrites * (kLargeWrite + 65536));
    // Set with the bytes kept above its bound (while they were piling up,
    // the socket thread's sends could have brought them down to it for a
    // moment, a report of its own): the report comes once they fall to it.
    ASSERT_EQ(ZibKx_Channel_SetUnsentDrainedCallback(c.channel, kBound, Drained::On, &drained), ZibKx_Good);

    ASSERT_TRUE(calls.WaitForEnds(1));
    EXPECT_EQ(calls.Order().front(), kWrites) << "the kept Write ends by its timeout first";
    EXPECT_EQ(calls.Get(kWrites - 1).status, ZibKx_BadTimeout);
    EXPECT_GT(ZibKx_Channel_GetUnsentBytes(c.channel), 0u) << "its bytes are still kept";
    EXPECT_EQ(drained.Count(), 0u) << "nothing drained while the server reads nothing";

    stalling.Resume();
    ASSERT_TRUE(calls.WaitForEnds(kWrites + 1, 60s));
    const std::vector<uint32_t> order = calls.Order();
    EXPECT_EQ(order, (std::vector<uint32_t>{kWrites, StallingServer::kStall, 1, 2, 3}));
    for (size_t i = 0; i < kWrites + 1; ++i) {
        const Calls::Call call = calls.Get(i);
        EXPECT_EQ(call.ends, 1) << "call " << i;
        EXPECT_EQ(call.status, i + 1 == kWrites ? ZibKx_BadTimeout : ZibKx_Good) << "call " << i;
    }
    ASSERT_TRUE(drained.WaitFor(1));
    {
        std::lock_guard<std::mutex> lock(drained.mutex);
        EXPECT_LE(drained.unsent.front(), kBound);
        EXPECT_EQ(drained.threads.front(), calls.Get(0).thread) << "on the socket thread, which answers the calls";
        EXPECT_NE(drained.threads.front(), std::this_thread::get_id());
    }
    EXPECT_TRUE(kxtest::WaitUntil([&] { return ZibKx_Channel_GetUnsentBytes(c.channel) == 0; }));

    const size_t reports = drained.Count();
    void* response = nullptr;
    ZibKx_EncodeableType* type = nullptr;
    EXPECT_EQ(kxtest::ReadValueOf(c.channel, 1, &response, &type), ZibKx_Good) << "a synchronous call in keep mode";
    ZibKx_EncodeableObject_Delete(type, &response);
    EXPECT_EQ(drained.Count(), reports) << "nothing was kept above the bound";
    EXPECT_EQ(ZibKx_Channel_Disconnect(c.channel), ZibKx_Good);
}

// The kept totals tell the requests that left from those still kept: with
// the server reading nothing, a Read taken whole is out (*settled reached
// what *kept was after it), the last of four large Writes is not, and
// what is kept is their difference; once the server reads again every
// Write is out, read meanwhile beside the socket thread that sends them.
TEST(KeepUnsent, TheKeptTotalsTellWhichRequestsHaveLeft)
{
    StallingServer stalling;
    ASSERT_EQ(stalling.server().Start(), ZibKx_Good);
    constexpr size_t kWrites = 4;
    Calls calls(kWrites + 1); // the last one stalls the server
    ChannelOf c;
    ZibKx_UInt64 kept = 1;
    ZibKx_UInt64 settled = 1;
    EXPECT_EQ(ZibKx_Channel_GetKeptTotals(c.channel, &kept, &settled), ZibKx_Good);
    EXPECT_EQ(kept, 0u) << "no connection";
    EXPECT_EQ(settled, 0u);
    EXPECT_EQ(ZibKx_Channel_GetKeptTotals(c.channel, nullptr, &settled), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_Channel_GetKeptTotals(nullptr, &kept, &settled), ZibKx_BadInvalidArgument);
    ASSERT_EQ(ZibKx_Channel_SetKeepUnsent(c.channel, ZibKx_True), ZibKx_Good);
    ASSERT_EQ(kxtest::ConnectWithoutSecurity(c.channel, stalling.server().url().c_str()), ZibKx_Good);

    stalling.Stall(c.channel, calls.At(kWrites));
    if (HasFatalFailure()) return;
    ASSERT_EQ(ZibKx_Channel_GetKeptTotals(c.channel, &kept, &settled), ZibKx_Good);
    EXPECT_EQ(settled, kept) << "the Read was taken whole";
    std::vector<ZibKx_UInt64> after(kWrites, 0);
    for (size_t i = 0; i < kWrites; ++i) {
        ASSERT_EQ(BeginWrite(c.channel, calls.At(i), kLargeWrite), ZibKx_Good);
        ASSERT_EQ(ZibKx_Channel_GetKeptTotals(c.channel, &after[i], &settled), ZibKx_Good);
        EXPECT_LE(settled, after[i]);
    }
    EXPECT_GT(after.back(), after.front()) << "the last Write is kept behind the first";
    // The sockets fill up and the socket thread stops sending: what is kept
    // is what the totals say, and the last Write has not left.
    EXPECT_TRUE(kxtest::WaitUntil([&] {
        const ZibKx_UInt32 unsent = ZibKx_Channel_GetUnsentBytes(c.channel);
        (void)ZibKx_Channel_GetKeptTotals(c.channel, &kept, &settled);
        return unsent > 0 && kept - settled == unsent && unsent == ZibKx_Channel_GetUnsentBytes(c.channel);
    })) << kept - settled
        << " bytes by the totals";
    EXPECT_EQ(kept, after.back());
    EXPECT_LT(settled, after.back());

    stalling.Resume();
    EXPECT_TRUE(kxtest::WaitUntil(
        [&] {
            return ZibKx_Channel_GetKeptTotals(c.channel, &kept, &settled) == ZibKx_Good && settled >= after.back();
        },
        60s))
        << after.back() - settled << " bytes of the last Write still kept";
    EXPECT_EQ(kept, settled);
    ASSERT_TRUE(calls.WaitForEnds(kWrites + 1, 60s));
    for (size_t i = 0; i < kWrites; ++i) EXPECT_EQ(calls.Get(i).status, ZibKx_Good) << "Write " << i;
    EXPECT_EQ(ZibKx_Channel_Disconnect(c.channel), ZibKx_Good);
}

// Callers on three threads send Writes of varied sizes while the server
// reads: the callers keep bytes and the socket thread sends them at once
// beside each other, and every call is answered, nothing kept in the end.
TEST(KeepUnsent, CallersOnSeveralThreadsKeepingBesideTheSocketThreadAllGetTheirAnswers)
{
    kxtest::TestServer server({{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}});
    server.SetRecording(false);
    ASSERT_EQ(server.Start(), ZibKx_Good);
    constexpr size_t kThreads = 3;
    constexpr size_t kPerThread = 12;
    Calls calls(kThreads * kPerThread);
    Drained drained;
    ChannelOf c;
    ASSERT_EQ(ZibKx_Channel_SetKeepUnsent(c.channel, ZibKx_True), ZibKx_Good);
    ASSERT_EQ(ZibKx_Channel_SetUnsentDrainedCallback(c.channel, 0, Drained::On, &drained), ZibKx_Good);
    ASSERT_EQ(kxtest::ConnectWithoutSecurity(c.channel, server.url().c_str()), ZibKx_Good);

    std::vector<std::thread> callers;
    for (size_t t = 0; t < kThreads; ++t) {
        callers.emplace_back([&, t] {
            for (size_t i = 0; i < kPerThread; ++i) {
                const size_t n = t * kPerThread + i;
                EXPECT_EQ(BeginWrite(c.channel, calls.At(n), (n % 4 + 1) * 300000), ZibKx_Good);
            }
        });
    }
    for (auto& t : callers) {
        t.join();
    }
    ASSERT_TRUE(calls.WaitForEnds(calls.Size(), 60s));
    for (size_t i = 0; i < calls.Size(); ++i) {
        EXPECT_EQ(calls.Get(i).ends, 1) << "call " << i;
        EXPECT_EQ(calls.Get(i).status, ZibKx_Good) << "call " << i;
    }
    EXPECT_TRUE(kxtest::WaitUntil([&] { return ZibKx_Channel_GetUnsentBytes(c.channel) == 0; }));
    {
        std::lock_guard<std::mutex> lock(drained.mutex);
        EXPECT_FALSE(drained.unsent.empty()) << "bytes were kept, and drained";
        for (ZibKx_UInt32 unsent : drained.unsent) {
            EXPECT_EQ(unsent, 0u);
        }
    }
    EXPECT_EQ(ZibKx_Channel_Disconnect(c.channel), ZibKx_Good);
}

// The secure channel's renewal falls due while the peer reads nothing and
// the socket is full: its sender hands it to the transport, which keeps it
// behind the kept Writes, instead of waiting for room; a disconnect then
// returns at once and ends the calls.
TEST(KeepUnsent, ARenewalDueWhileThePeerReadsNothingIsKeptWithoutWaiting)
{
    kxtest::Signal release;
    kxtest::BytePeer peer([&](kxtest::PeerSession& s) {
        s.Open(5, 1, 2000); // a token of 2 s, renewed after 1.5 s
        (void)release.Wait(120s);
    });
    Calls calls(2);
    ChannelOf c;
    ASSERT_EQ(ZibKx_Channel_SetKeepUnsent(c.channel, ZibKx_True), ZibKx_Good);
    ASSERT_EQ(kxtest::ConnectWithoutSecurity(c.channel, peer.Url().c_str()), ZibKx_Good);
    kxtest::TestPoints points;
    for (size_t i = 0; i < calls.Size(); ++i) {
        ASSERT_EQ(BeginWrite(c.channel, calls.At(i), kLargeWrite), ZibKx_Good);
    }
    ASSERT_GT(ZibKx_Channel_GetUnsentBytes(c.channel), 0u) << "the socket is full";
    // Its sender (the worker, or a Write's caller after its request when it
    // fell due meanwhile) gets past the send: it kept it.
    EXPECT_TRUE(points.WaitFor(ZibKx_TestPoint_RenewalSent, 1, 20000ms)) << "the renewal waited for room";
    EXPECT_TRUE(
        ReturnsWithin([&] { EXPECT_EQ(ZibKx_Channel_Disconnect(c.channel), ZibKx_Good); }, [&] { release.Raise(); }));
    release.Raise();
    ASSERT_TRUE(calls.WaitForEnds(calls.Size()));
    EXPECT_EQ(calls.Get(0).status, ZibKx_BadDisconnect);
    EXPECT_EQ(calls.Get(1).status, ZibKx_BadDisconnect);
}

// How the connection ends while bytes are kept for a peer that reads
// nothing.
enum class End { Disconnect, BeginDisconnect, Delete, ResetByServer };

struct EndCase {
    const char* name;
    End end;
};

class KeepUnsentEnd : public ::testing::TestWithParam<EndCase> {};

ZibKx_StatusCode IgnoreState(ZibKx_Channel*, void*, ZibKx_Channel_Event, ZibKx_StatusCode)
{
    return ZibKx_Good;
}

// Three Writes kept for a peer that reads nothing after the handshake. The
// end drops the kept bytes at once: an end of the test's own returns
// without waiting for the peer, every call ends once with BadDisconnect,
// and the report of the end comes once, with 0, on the thread that ended
// the connection (the socket thread for the peer's reset).
TEST_P(KeepUnsentEnd, DropsWhatIsKeptAtOnceEndingEachCallOnceWithBadDisconnect)
{
    const EndCase& e = GetParam();
    // The peer reads nothing after the handshake until it is let go: then
    // it resets the connection, or closes its end of one the client ended.
    kxtest::Signal release;
    kxtest::BytePeer peer([&](kxtest::PeerSession& s) {
        s.Open();
        (void)release.Wait(120s);
        if (e.end == End::ResetByServer) {
            EXPECT_TRUE(s.Reset());
        }
    });
    constexpr size_t kWrites = 3;
    Calls calls(kWrites);
    Drained drained;
    ChannelOf c;
    ZibKx_Channel*& channel = c.channel;
    ASSERT_EQ(ZibKx_Channel_SetKeepUnsent(channel, ZibKx_True), ZibKx_Good);
    ASSERT_EQ(kxtest::ConnectWithoutSecurity(channel, peer.Url().c_str()), ZibKx_Good);

    for (size_t i = 0; i < kWrites; ++i) {
        ASSERT_EQ(BeginWrite(channel, calls.At(i), kLargeWrite), ZibKx_Good);
    }
    ASSERT_GT(ZibKx_Channel_GetUnsentBytes(channel), 4 * kBound);
    // Set only now: while the bytes piled up, the socket thread's sends could
    // have brought them down to any bound for a moment (a report of its
    // own); from here the peer takes too little for them to fall to it, and
    // the end is the one report.
    ASSERT_EQ(ZibKx_Channel_SetUnsentDrainedCallback(channel, kBound, Drained::On, &drained), ZibKx_Good);

    ZibKx_StatusCode ended = ZibKx_Bad;
    std::thread::id ender;
    const bool returned = ReturnsWithin(
        [&] {
            ender = std::this_thread::get_id();
            switch (e.end) {
            case End::Disconnect: ended = ZibKx_Channel_Disconnect(channel); break;
            case End::BeginDisconnect: ended = ZibKx_Channel_BeginDisconnect(channel, IgnoreState, nullptr); break;
            case End::Delete: ended = ZibKx_Channel_Delete(&channel); break;
            case End::ResetByServer:
                release.Raise();
                ended = ZibKx_Good;
                break;
            }
        },
        [&] { release.Raise(); });
    EXPECT_TRUE(returned) << "the end waited for the peer";
    EXPECT_EQ(ended, ZibKx_Good);
    ASSERT_TRUE(calls.WaitForEnds(kWrites));
    ASSERT_TRUE(drained.WaitFor(1));
    if (channel != nullptr) {
        EXPECT_EQ(ZibKx_Channel_GetUnsentBytes(channel), 0u);
        ZibKx_Channel_Delete(&channel);
    }
    release.Raise();
    for (size_t i = 0; i < kWrites; ++i) {
        const Calls::Call call = calls.Get(i);
        EXPECT_EQ(call.ends, 1) << "call " << i;
        EXPECT_EQ(call.status, ZibKx_BadDisconnect) << "call " << i;
    }
    std::lock_guard<std::mutex> lock(drained.mutex);
    EXPECT_EQ(drained.unsent, std::vector<ZibKx_UInt32>{0u}) << "one report of the end";
    EXPECT_EQ(drained.threads.front() == ender, e.end != End::ResetByServer)
        << "on the thread that ended the connection";
}

INSTANTIATE_TEST_SUITE_P(Ends, KeepUnsentEnd,
                         ::testing::Values(EndCase{"Disconnect", End::Disconnect},
                                           EndCase{"BeginDisconnect", End::BeginDisconnect},
                                           EndCase{"Delete", End::Delete},
                                           EndCase{"ResetByServer", End::ResetByServer}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

// ---- read metering -----------------------------------------------------------------

constexpr uint32_t kLargeNode = 7;
constexpr size_t kLargeValue = 1u << 20; // an answer of 16 chunks and more

struct MeteredServer {
    kxtest::TestServer server{{{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}}};
    MeteredServer()
    {
        server.SetRecording(false);
        kxtest::NodeValue large;
        large.kind = kxtest::NodeValue::String;
        large.s.assign(kLargeValue, 'r');
        server.SetValue(kLargeNode, large);
        EXPECT_EQ(server.Start(), ZibKx_Good);
    }
};

// Metered at 0, a Read of 1 MB is answered by the server but not read: the
// socket thread stops reading, and the answer waits in the sockets. A grant
// of 64 KB lets one more read through and no more; a grant of the rest
// brings the answer whole. Its completion, on the socket thread, meters
// anew from 0 (what was left of the grant goes), so a second answer waits
// alike, until reading is unmetered.
TEST(MeteredReading, AnAnswerWaitsInTheSocketsUntilGrantedOrUnmetered)
{
    MeteredServer metered;
    Calls calls(2);
    ChannelOf c;
    calls.At(0)->onEnd = [&] { EXPECT_EQ(ZibKx_Channel_MeterReading(c.channel, ZibKx_True), ZibKx_Good); };
    EXPECT_EQ(ZibKx_Channel_MeterReading(c.channel, ZibKx_True), ZibKx_BadServerNotConnected);
    EXPECT_EQ(ZibKx_Channel_GrantReading(c.channel, 1), ZibKx_BadServerNotConnected);
    ASSERT_EQ(kxtest::ConnectWithoutSecurity(c.channel, metered.server.url().c_str()), ZibKx_Good);
    kxtest::TestPoints points;
    ASSERT_EQ(ZibKx_Channel_MeterReading(c.channel, ZibKx_True), ZibKx_Good);

    ASSERT_EQ(BeginRead(c.channel, calls.At(0), kLargeNode), ZibKx_Good);
    ASSERT_TRUE(points.WaitFor(ZibKx_TestPoint_ReadingPaused, 1));
    EXPECT_TRUE(kxtest::WaitUntil([&] { return kxtest::SocketsHoldingUnreadBytesFrom(metered.server.port()) == 1; }))
        << "the answer waits in the client's socket";
    ASSERT_EQ(ZibKx_Channel_GrantReading(c.channel, 65536), ZibKx_Good);
    ASSERT_TRUE(points.WaitFor(ZibKx_TestPoint_ReadingPaused, 2)) << "one read more, then it stops again";
    EXPECT_FALSE(calls.Ended(0));
    ASSERT_EQ(ZibKx_Channel_GrantReading(c.channel, 2 * kLargeValue), ZibKx_Good);
    ASSERT_TRUE(calls.WaitForEnds(1));
    EXPECT_EQ(calls.Get(0).status, ZibKx_Good);

    const size_t pauses = points.Count(ZibKx_TestPoint_ReadingPaused);
    ASSERT_EQ(BeginRead(c.channel, calls.At(1), kLargeNode), ZibKx_Good);
    ASSERT_TRUE(points.WaitFor(ZibKx_TestPoint_ReadingPaused, pauses + 1));
    EXPECT_FALSE(calls.Ended(1));
    ASSERT_EQ(ZibKx_Channel_MeterReading(c.channel, ZibKx_False), ZibKx_Good);
    ASSERT_TRUE(calls.WaitForEnds(2));
    EXPECT_EQ(calls.Get(1).status, ZibKx_Good);
    EXPECT_EQ(ZibKx_Channel_Disconnect(c.channel), ZibKx_Good);
}

// The socket thread has just stopped reading for want of an allowance; the
// grant comes right then, from another thread, before the socket thread
// goes back to its loop: it turns reading on again, and the answer arrives.
TEST(MeteredReading, AGrantThatMeetsTheSocketThreadStoppingIsNotLost)
{
    MeteredServer metered;
    Calls calls(1);
    ChannelOf c;
    ASSERT_EQ(kxtest::ConnectWithoutSecurity(c.channel, metered.server.url().c_str()), ZibKx_Good);
    kxtest::TestPoints points;
    ASSERT_EQ(ZibKx_Channel_MeterReading(c.channel, ZibKx_True), ZibKx_Good);
    kxtest::Signal granted;
    points.PauseOnce(
        ZibKx_TestPoint_ReadingPaused, [] { return true; },
        [&] {
            std::thread([&] {
                EXPECT_EQ(ZibKx_Channel_GrantReading(c.channel, 0xFFFFFFFFu), ZibKx_Good);
                granted.Raise();
            }).join();
        });
    ASSERT_EQ(BeginRead(c.channel, calls.At(0), kLargeNode), ZibKx_Good);
    ASSERT_TRUE(granted.Wait());
    ASSERT_TRUE(calls.WaitForEnds(1));
    EXPECT_EQ(calls.Get(0).status, ZibKx_Good);
    EXPECT_EQ(points.Count(ZibKx_TestPoint_ReadingPaused), 1u) << "the grant outlasts the answer";
    EXPECT_EQ(ZibKx_Channel_Disconnect(c.channel), ZibKx_Good);
}

struct StateEvents {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<ZibKx_Channel_Event, ZibKx_StatusCode>> events;
    static ZibKx_StatusCode On(ZibKx_Channel*, void* data, ZibKx_Channel_Event event, ZibKx_StatusCode status)
    {
        auto* self = static_cast<StateEvents*>(data);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->events.emplace_back(event, status);
        self->changed.notify_all();
        return ZibKx_Good;
    }
    bool WaitFor(size_t count, std::chrono::milliseconds within = 20s)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, within, [&] { return events.size() >= count; });
    }
};

// Metered at 0 with bytes of the server's waiting, reading is off; the
// server then closes the connection (no reset: nothing of the client's is
// unread there). The channel finds it lost all the same, and tells.
TEST(MeteredReading, AServerThatClosesWhileReadingIsOffIsFoundGone)
{
    MeteredServer metered;
    StateEvents events;
    Calls calls(1);
    ChannelOf c;
    ASSERT_EQ(kxtest::ConnectWithoutSecurity(c.channel, metered.server.url().c_str(), StateEvents::On, &events),
              ZibKx_Good);
    kxtest::TestPoints points;
    ASSERT_EQ(ZibKx_Channel_MeterReading(c.channel, ZibKx_True), ZibKx_Good);
    // A small answer, so that the server has sent all before it closes (a
    // close behind answers not read would wait behind them).
    ASSERT_EQ(BeginRead(c.channel, calls.At(0), 1), ZibKx_Good);
    ASSERT_TRUE(points.WaitFor(ZibKx_TestPoint_ReadingPaused, 1));
    metered.server.Stop();
    ASSERT_TRUE(events.WaitFor(1));
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        EXPECT_EQ(events.events.front().first, ZibKx_Channel_Event_Disconnected);
    }
    ASSERT_TRUE(calls.WaitForEnds(1));
    EXPECT_EQ(calls.Get(0).status, ZibKx_BadDisconnect) << "its answer was not read";
    EXPECT_EQ(ZibKx_Channel_GrantReading(c.channel, 1), ZibKx_Good) << "a grant for a lost connection does nothing";
}

// Arguments and the states keep mode may be set in.
TEST(ChannelKeepAndMeter, RefusesWhatItCannotDo)
{
    EXPECT_EQ(ZibKx_Channel_SetKeepUnsent(nullptr, ZibKx_True), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_Channel_GetUnsentBytes(nullptr), 0u);
    EXPECT_EQ(ZibKx_Channel_SetUnsentDrainedCallback(nullptr, 0, nullptr, nullptr), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_Channel_MeterReading(nullptr, ZibKx_True), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_Channel_GrantReading(nullptr, 1), ZibKx_BadInvalidArgument);
    ChannelOf c;
    EXPECT_EQ(ZibKx_Channel_GetUnsentBytes(c.channel), 0u) << "no connection";
    EXPECT_EQ(ZibKx_Channel_SetKeepUnsent(c.channel, ZibKx_True), ZibKx_Good);
    EXPECT_EQ(ZibKx_Channel_SetKeepUnsent(c.channel, ZibKx_False), ZibKx_Good) << "set again before a connect";
}

} // namespace
