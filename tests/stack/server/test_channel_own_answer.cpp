// A synchronous caller reads its own answer on its own thread whenever no
// other caller of its channel reads, whatever else is outstanding. What it
// meets on the way goes where it belongs: another waiting caller's answer
// is completed there, an asynchronous call's answer is left to the socket
// thread, and when its own answer is in the reading passes to a caller that
// still waits. The races between taking the reading, the watchdog and an
// asynchronous call are held open at the stack's test points; a callback
// that begins a call while another thread disconnects leaves its connection
// to the channel. Answers of many chunks to many callers, and a lost
// connection noticed while nobody calls, stay as they were.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

using Clock = std::chrono::steady_clock;
constexpr auto kWait = std::chrono::seconds(10);

struct StateEvents {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> events;
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kWait, [&] { return events.size() >= count; });
    }
};

ZibKx_StatusCode OnState(ZibKx_Channel*, void* data, ZibKx_Channel_Event event, ZibKx_StatusCode)
{
    auto* s = static_cast<StateEvents*>(data);
    std::lock_guard<std::mutex> lock(s->mutex);
    s->events.push_back((int)event);
    s->changed.notify_all();
    return ZibKx_Good;
}

ZibKx_StatusCode Connect(ZibKx_Channel* channel, kxtest::TestServer& server, StateEvents* events = nullptr)
{
    return kxtest::ConnectWithoutSecurity(channel, server.url().c_str(), events != nullptr ? OnState : nullptr, events);
}

// A synchronous Read of ns=1;i=<id>: its status and the value read (a
// Double's, or a String's length).
ZibKx_StatusCode Read(ZibKx_Channel* channel, uint32_t id, double* value, uint32_t timeoutHint = 0)
{
    void* response = nullptr;
    ZibKx_EncodeableType* type = nullptr;
    ZibKx_StatusCode status = kxtest::ReadValueOf(channel, id, &response, &type, 0, timeoutHint);
    *value = -1;
    if (status == ZibKx_Good && type != nullptr && type->TypeId == ZibKx_ReadResponse_EncodeableType.TypeId) {
        auto* read = static_cast<ZibKx_ReadResponse*>(response);
        if (read->NoOfResults == 1) {
            const ZibKx_Variant& v = read->Results[0].Value;
            *value = v.Datatype == ZibKx_BuiltInType_String ? (double)ZibKx_String_StrLen(&v.Value.String)
                                                            : v.Value.Double;
        }
    }
    ZibKx_EncodeableObject_Delete(type, &response);
    return status;
}

// A synchronous GetEndpoints: its status.
ZibKx_StatusCode GetEndpoints(ZibKx_Channel* channel)
{
    ZibKx_GetEndpointsRequest request;
    ZibKx_GetEndpointsRequest_Initialize(&request);
    void* response = nullptr;
    ZibKx_EncodeableType* type = nullptr;
    ZibKx_StatusCode status = ZibKx_Channel_InvokeService(channel, "GetEndpoints", &request,
                                                          &ZibKx_GetEndpointsRequest_EncodeableType, &response, &type);
    ZibKx_EncodeableObject_Delete(type, &response);
    return status;
}

// An asynchronous call's end: the thread it ended on, and its status.
struct AsyncDone {
    std::promise<std::thread::id> thread;
    std::atomic<ZibKx_StatusCode> status{ZibKx_BadWaitingForResponse};
};

ZibKx_StatusCode OnAsync(ZibKx_Channel*, void* response, ZibKx_EncodeableType* type, void* data,
                         ZibKx_StatusCode status)
{
    ZibKx_EncodeableObject_Delete(type, &response);
    auto* done = static_cast<AsyncDone*>(data);
    done->status = status;
    done->thread.set_value(std::this_thread::get_id());
    return ZibKx_Good;
}

template <typename Request>
ZibKx_StatusCode BeginCall(ZibKx_Channel* channel, ZibKx_EncodeableType* type, AsyncDone* done)
{
    Request request;
    memset(&request, 0, sizeof(request));
    return ZibKx_Channel_BeginInvokeService(channel, type->TypeName, &request, type, OnAsync, done);
}

// An asynchronous call's callback that holds the socket thread, in the
// middle of its work at the socket, from `entered` until `release`: a
// caller that sends meanwhile cannot borrow the socket.
struct HeldCallback {
    kxtest::Signal entered;
    kxtest::Signal release;
    std::atomic<ZibKx_StatusCode> status{ZibKx_BadWaitingForResponse};
};

ZibKx_StatusCode OnHeld(ZibKx_Channel*, void* response, ZibKx_EncodeableType* type, void* data, ZibKx_StatusCode status)
{
    ZibKx_EncodeableObject_Delete(type, &response);
    auto* held = static_cast<HeldCallback*>(data);
    held->status = status;
    held->entered.Raise();
    EXPECT_TRUE(held->release.Wait());
    return ZibKx_Good;
}

uint32_t ServiceId(const char* service)
{
    return kxtest::TestServer::RequestTypeIdOf(service);
}

// Disconnects the channel as it goes: declared after the futures of a
// test's calls, it ends the calls that a failed assertion leaves waiting
// before those futures wait for them, so that the test fails and never
// hangs.
struct DisconnectOnExit {
    ZibKx_Channel* channel;
    ~DisconnectOnExit() { ZibKx_Channel_Disconnect(channel); }
};

// Waits until the synchronous caller on `thread` took the reading or was
// told to wait; true when it took it. Nothing promises a caller the
// socket: the socket thread may hold it a moment longer (reading what
// came last), and a test that needs a reader then tries again.
bool TookReading(kxtest::TestPoints& points, std::thread::id thread)
{
    EXPECT_TRUE(kxtest::WaitUntil([&] {
        return points.CountOn(ZibKx_TestPoint_ReadingTaken, thread) +
                   points.CountOn(ZibKx_TestPoint_ReadingDeclined, thread) >
               0;
    }));
    return points.CountOn(ZibKx_TestPoint_ReadingTaken, thread) > 0;
}

constexpr int kAttempts = 5;

class OwnAnswer : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_.SetDouble(1, 1.5);
        server_.SetValue(2, kxtest::NodeValue{kxtest::NodeValue::String, 0, 0, std::string(200000, 'k')});
        server_.SetRecording(false);
        ASSERT_EQ(server_.Start(), ZibKx_Good);
        ASSERT_EQ(ZibKx_Channel_Create(&channel_, ZIBKX_CHANNEL_SERIALIZER_BINARY), ZibKx_Good);
    }
    void TearDown() override
    {
        for (HeldCallback& held : held_) {
            held.release.Raise();
        }
        ZibKx_Channel_Disconnect(channel_);
        ZibKx_Channel_Delete(&channel_);
        server_.Stop();
    }

    // Holds the socket thread in the callback of an asynchronous call until
    // the callback's release (or the test's end, whatever failed).
    HeldCallback* HoldSocketThread()
    {
        held_.emplace_back();
        HeldCallback* held = &held_.back();
        ZibKx_GetEndpointsRequest request;
        ZibKx_GetEndpointsRequest_Initialize(&request);
        if (ZibKx_Channel_BeginInvokeService(channel_, "GetEndpoints", &request,
                                             &ZibKx_GetEndpointsRequest_EncodeableType, OnHeld, held) != ZibKx_Good ||
            !held->entered.Wait()) {
            return nullptr;
        }
        return held;
    }

    kxtest::TestServer server_{{{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}}};
    ZibKx_Channel* channel_ = nullptr;
    std::list<HeldCallback> held_; // outlives the channel's calls
};

TEST_F(OwnAnswer, ACallerReadsItsOwnAnswerAloneAndWithAPublishOutstanding)
{
    constexpr int kCalls = 200;
    constexpr int kOwnReads = 5;
    for (bool publishing : {false, true}) {
        SCOPED_TRACE(publishing ? "a Publish outstanding" : "alone");
        ASSERT_EQ(Connect(channel_, server_), ZibKx_Good);
        server_.SetServiceMode(ServiceId("Publish"), kxtest::ServerMode::Silent);
        AsyncDone publish;
        if (publishing) {
            ASSERT_EQ(BeginCall<ZibKx_PublishRequest>(channel_, &ZibKx_PublishRequest_EncodeableType, &publish),
                      ZibKx_Good);
            ASSERT_TRUE(kxtest::WaitUntil([&] { return server_.silentCount() >= 1; }));
        }
        // The socket thread may hold the socket a moment longer now and then
        // (a caller then waits for it), and with a request outstanding an
        // answer may come before its caller borrows: nothing promises a
        // share of the answers to their callers (the round-trip benchmark
        // measures it). The path runs, again and again.
        kxtest::TestPoints points;
        const std::thread::id self = std::this_thread::get_id();
        for (int i = 0; i < kCalls && points.CountOn(ZibKx_TestPoint_OwnAnswerRead, self) < kOwnReads; ++i) {
            double value = 0;
            ASSERT_EQ(Read(channel_, 1, &value), ZibKx_Good);
            EXPECT_EQ(value, 1.5);
        }
        EXPECT_EQ(points.CountOn(ZibKx_TestPoint_OwnAnswerRead, self), size_t{kOwnReads});
        EXPECT_EQ(ZibKx_Channel_Disconnect(channel_), ZibKx_Good);
        if (publishing) {
            EXPECT_EQ(publish.thread.get_future().wait_for(kWait), std::future_status::ready);
            EXPECT_EQ(publish.status.load(), ZibKx_BadDisconnect);
        }
    }
}

// A Read of ns=1;i=1 `count` times in one request: its status and the
// number of good results.
ZibKx_StatusCode ReadMany(ZibKx_Channel* channel, int count, int* good)
{
    ZibKx_ReadRequest request;
    ZibKx_ReadRequest_Initialize(&request);
    std::vector<ZibKx_ReadValueId> items((size_t)count);
    for (ZibKx_ReadValueId& item : items) {
        ZibKx_ReadValueId_Initialize(&item);
        item.NodeId.NamespaceIndex = 1;
        item.NodeId.Identifier.Numeric = 1;
        item.AttributeId = 13;
    }
    request.NoOfNodesToRead = count;
    request.NodesToRead = items.data();
    void* response = nullptr;
    ZibKx_EncodeableType* type = nullptr;
    ZibKx_StatusCode status =
        ZibKx_Channel_InvokeService(channel, "Read", &request, &ZibKx_ReadRequest_EncodeableType, &response, &type);
    *good = 0;
    if (status == ZibKx_Good && type != nullptr && type->TypeId == ZibKx_ReadResponse_EncodeableType.TypeId) {
        auto* read = static_cast<ZibKx_ReadResponse*>(response);
        for (ZibKx_Int32 i = 0; i < read->NoOfResults; ++i) {
            *good += read->Results[i].Value.Value.Double == 1.5 ? 1 : 0;
        }
    }
    ZibKx_EncodeableObject_Delete(type, &response);
    return status;
}

// Requests of one chunk and of a chunk too large to wait for the next
// sender's write, from many callers at once, and answers of one and of
// many chunks: each reaches its own caller whole.
TEST_F(OwnAnswer, ManyCallersOfOneChannelGetTheirAnswersOfOneAndOfManyChunks)
{
    ASSERT_EQ(Connect(channel_, server_), ZibKx_Good);
    kxtest::TestPoints points;
    constexpr int kCallers = 6;
    constexpr int kCalls = 40;
    constexpr int kManyNodes = 1500; // some 30000 bytes of request
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                // Every third call of some callers reads 200000 bytes; every
                // fourth of others asks for 1500 values.
                bool large = (t % 2 == 0) && i % 3 == 0;
                if (t % 2 == 1 && i % 4 == 0) {
                    int good = 0;
                    if (ReadMany(channel_, kManyNodes, &good) != ZibKx_Good || good != kManyNodes) {
                        ++wrong;
                    }
                    continue;
                }
                double value = 0;
                ZibKx_StatusCode status = Read(channel_, large ? 2 : 1, &value);
                if (status != ZibKx_Good || value != (large ? 200000.0 : 1.5)) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& t : callers) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(points.Count(ZibKx_TestPoint_OwnAnswerRead), 0u);
    // One caller alone reads its chunks itself.
    double value = 0;
    const size_t before = points.CountOn(ZibKx_TestPoint_OwnAnswerRead, std::this_thread::get_id());
    EXPECT_EQ(Read(channel_, 2, &value), ZibKx_Good);
    EXPECT_EQ(value, 200000.0);
    EXPECT_EQ(points.CountOn(ZibKx_TestPoint_OwnAnswerRead, std::this_thread::get_id()), before + 1);
}

TEST_F(OwnAnswer, TheReaderCompletesAnotherWaitingCallersAnswer)
{
    bool held = false;
    for (int attempt = 0; attempt < kAttempts && !held; ++attempt) {
        ASSERT_EQ(Connect(channel_, server_), ZibKx_Good);
        // The reader's own Read is never answered: it reads until the
        // disconnect.
        server_.SetServiceMode(ServiceId("Read"), kxtest::ServerMode::Silent);
        kxtest::TestPoints points;
        std::promise<std::thread::id> readerId, otherId;
        auto reader = std::async(std::launch::async, [&] {
            readerId.set_value(std::this_thread::get_id());
            double value = 0;
            return Read(channel_, 1, &value);
        });
        std::future<ZibKx_StatusCode> other;
        DisconnectOnExit ends{channel_};
        held = TookReading(points, readerId.get_future().get());
        if (held) {
            other = std::async(std::launch::async, [&] {
                otherId.set_value(std::this_thread::get_id());
                return GetEndpoints(channel_);
            });
            const std::thread::id waiting = otherId.get_future().get();
            ASSERT_EQ(other.wait_for(kWait), std::future_status::ready);
            EXPECT_EQ(other.get(), ZibKx_Good);
            // It was told to wait, or found its answer read already; the
            // reader completed it, and left nothing to the socket thread.
            EXPECT_EQ(points.CountOn(ZibKx_TestPoint_ReadingTaken, waiting), 0u) << "it read its answer itself";
            EXPECT_EQ(points.Count(ZibKx_TestPoint_WaitingAnswerOnSocketThread), 0u)
                << "the socket thread completed its answer";
            EXPECT_EQ(points.Count(ZibKx_TestPoint_LeftToSocketThread), 0u);
        }
        EXPECT_EQ(ZibKx_Channel_Disconnect(channel_), ZibKx_Good);
        ASSERT_EQ(reader.wait_for(kWait), std::future_status::ready);
        EXPECT_EQ(reader.get(), ZibKx_BadDisconnect);
    }
    EXPECT_TRUE(held) << "the reader never took the reading";
}

// The first caller, its own answer read, is held before it lets go of the
// reading until a second caller has sent and been told to wait: it then
// hands the reading to that caller, which reads its own answer.
thread_local bool t_firstCaller = false;

TEST_F(OwnAnswer, AReaderWhoseAnswerIsInHandsTheReadingToACallerThatStillWaits)
{
    bool held = false;
    for (int attempt = 0; attempt < kAttempts && !held; ++attempt) {
        ASSERT_EQ(Connect(channel_, server_), ZibKx_Good);
        kxtest::TestPoints points;
        std::atomic<bool> firstHeld{false};
        points.PauseOnce(
            ZibKx_TestPoint_OwnAnswerRead, [] { return t_firstCaller; },
            [&] {
                firstHeld = true;
                EXPECT_TRUE(points.WaitFor(ZibKx_TestPoint_ReadingDeclined));
            });
        std::promise<std::thread::id> firstId, secondId;
        auto first = std::async(std::launch::async, [&] {
            t_firstCaller = true;
            firstId.set_value(std::this_thread::get_id());
            double value = 0;
            ZibKx_StatusCode status = Read(channel_, 1, &value);
            t_firstCaller = false;
            return status;
        });
        std::future<ZibKx_StatusCode> second;
        DisconnectOnExit ends{channel_};
        const std::thread::id reading = firstId.get_future().get();
        // It read its own answer, or (the socket not lent to it) was
        // answered by the socket thread.
        ASSERT_TRUE(kxtest::WaitUntil(
            [&] { return firstHeld.load() || first.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        held = firstHeld.load();
        if (held) {
            second = std::async(std::launch::async, [&] {
                secondId.set_value(std::this_thread::get_id());
                double value = 0;
                return Read(channel_, 1, &value);
            });
            const std::thread::id waiting = secondId.get_future().get();
            ASSERT_EQ(first.wait_for(kWait), std::future_status::ready);
            ASSERT_EQ(second.wait_for(kWait), std::future_status::ready);
            EXPECT_EQ(second.get(), ZibKx_Good);
            EXPECT_EQ(points.CountOn(ZibKx_TestPoint_ReadingDeclined, waiting), 1u);
            EXPECT_EQ(points.CountOn(ZibKx_TestPoint_ReadingPassedOn, reading), 1u);
            EXPECT_EQ(points.Count(ZibKx_TestPoint_ReadingPassedOn), 1u);
            // Woken, it reads its own answer; or the watchdog's tick gave
            // the socket, lent to nobody for that moment, back to the
            // socket thread, which completed it.
            EXPECT_EQ(points.CountOn(ZibKx_TestPoint_OwnAnswerRead, waiting) +
                          points.Count(ZibKx_TestPoint_WaitingAnswerOnSocketThread),
                      1u);
        }
        ASSERT_EQ(first.wait_for(kWait), std::future_status::ready);
        EXPECT_EQ(first.get(), ZibKx_Good);
        EXPECT_EQ(ZibKx_Channel_Disconnect(channel_), ZibKx_Good);
    }
    EXPECT_TRUE(held) << "the first caller never read its own answer";
}

// An asynchronous call's answer that a waiting caller reads is left to the
// socket thread, which completes it: sent while the caller reads, or in the
// moment between the caller taking the reading and its first wait.
TEST_F(OwnAnswer, AnAsynchronousAnswerAReaderMeetsIsCompletedOnTheSocketThread)
{
    for (bool inTheGap : {false, true}) {
        SCOPED_TRACE(inTheGap ? "sent before the reader's first wait" : "sent while the caller reads");
        bool held = false;
        for (int attempt = 0; attempt < kAttempts && !held; ++attempt) {
            ASSERT_EQ(Connect(channel_, server_), ZibKx_Good);
            server_.SetServiceMode(ServiceId("Read"), kxtest::ServerMode::Silent);
            kxtest::TestPoints points;
            AsyncDone done;
            kxtest::Signal sent;
            if (inTheGap) {
                points.PauseOnce(
                    ZibKx_TestPoint_ReadingTaken, [] { return true; }, [&] { EXPECT_TRUE(sent.Wait()); });
            }
            std::promise<std::thread::id> readerId;
            auto reader = std::async(std::launch::async, [&] {
                readerId.set_value(std::this_thread::get_id());
                double value = 0;
                return Read(channel_, 1, &value);
            });
            DisconnectOnExit ends{channel_};
            const std::thread::id reading = readerId.get_future().get();
            held = TookReading(points, reading);
            if (held) {
                if (!inTheGap) {
                    ASSERT_TRUE(points.WaitFor(ZibKx_TestPoint_ReadingWaits));
                    ASSERT_TRUE(kxtest::WaitUntil([&] { return server_.silentCount() >= 1; }));
                }
                ASSERT_EQ(BeginCall<ZibKx_GetEndpointsRequest>(channel_, &ZibKx_GetEndpointsRequest_EncodeableType,
                                                               &done),
                          ZibKx_Good);
                sent.Raise();
                auto completed = done.thread.get_future();
                ASSERT_EQ(completed.wait_for(kWait), std::future_status::ready);
                const std::thread::id completing = completed.get();
                EXPECT_EQ(done.status.load(), ZibKx_Good);
                EXPECT_NE(completing, reading) << "an asynchronous callback ran on a synchronous caller's thread";
                EXPECT_NE(completing, std::this_thread::get_id());
                EXPECT_EQ(points.Count(ZibKx_TestPoint_LeftToSocketThread), 1u);
            }
            sent.Raise();
            EXPECT_EQ(ZibKx_Channel_Disconnect(channel_), ZibKx_Good);
            ASSERT_EQ(reader.wait_for(kWait), std::future_status::ready);
            EXPECT_EQ(reader.get(), ZibKx_BadDisconnect);
        }
        EXPECT_TRUE(held) << "the reader never took the reading";
    }
}

// With a Publish outstanding the transport is the socket thread's when a
// caller sends: the caller borrows it before its request goes out, unless
// the socket thread is at the socket right now; then it borrows once its
// request is out. An answer that comes first is the socket thread's to
// complete, and the caller, finding its request ended, does not read for
// it; the next caller reads its own answer again.
TEST_F(OwnAnswer, AnAnswerThatComesBeforeItsCallerBorrowsIsCompletedOnTheSocketThread)
{
    ASSERT_EQ(Connect(channel_, server_), ZibKx_Good);
    server_.SetServiceMode(ServiceId("Publish"), kxtest::ServerMode::Silent);
    AsyncDone publish;
    ASSERT_EQ(BeginCall<ZibKx_PublishRequest>(channel_, &ZibKx_PublishRequest_EncodeableType, &publish), ZibKx_Good);
    ASSERT_TRUE(kxtest::WaitUntil([&] { return server_.silentCount() >= 1; }));
    // The socket thread is held in a callback while the caller sends, and
    // let go once the caller asks to read.
    HeldCallback* held = HoldSocketThread();
    ASSERT_NE(held, nullptr);
    kxtest::TestPoints points;
    points.PauseOnce(
        ZibKx_TestPoint_ReadingAsked, [] { return true; },
        [&] {
            held->release.Raise();
            EXPECT_TRUE(points.WaitFor(ZibKx_TestPoint_WaitingAnswerOnSocketThread));
        });
    double value = 0;
    ASSERT_EQ(Read(channel_, 1, &value), ZibKx_Good);
    EXPECT_EQ(value, 1.5);
    EXPECT_EQ(held->status.load(), ZibKx_Good);
    // Held where it asks to read, it is told to wait.
    EXPECT_EQ(points.Count(ZibKx_TestPoint_ReadingAsked), 1u);
    EXPECT_EQ(points.Count(ZibKx_TestPoint_WaitingAnswerOnSocketThread), 1u);
    EXPECT_EQ(points.Count(ZibKx_TestPoint_ReadingTaken), 0u) << "it read for an answer that had come";

    // The socket thread may be busy with the socket for a moment: a few
    // calls, of which one reads its own answer.
    for (int i = 0; i < 20 && points.Count(ZibKx_TestPoint_OwnAnswerRead) == 0; ++i) {
        ASSERT_EQ(Read(channel_, 1, &value), ZibKx_Good);
    }
    EXPECT_EQ(points.CountOn(ZibKx_TestPoint_OwnAnswerRead, std::this_thread::get_id()), 1u);
    EXPECT_EQ(ZibKx_Channel_Disconnect(channel_), ZibKx_Good);
    EXPECT_EQ(publish.thread.get_future().wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(publish.status.load(), ZibKx_BadDisconnect);
}

// A Read with a TimeoutHint of 1 ms on a silent server ends with BadTimeout
// within two seconds, whichever way the watchdog's end of the request and
// the caller's taking of the reading meet.
TEST_F(OwnAnswer, ACallThatTimesOutReturnsBadTimeoutWhereverTheWatchdogMeetsItsReading)
{
    enum class Meeting { BeforeTheFirstWait, WhileTheCallerAsks };
    for (Meeting meeting : {Meeting::BeforeTheFirstWait, Meeting::WhileTheCallerAsks}) {
        SCOPED_TRACE(meeting == Meeting::BeforeTheFirstWait ? "the request ends before the reader's first wait"
                                                            : "the caller asks to read while the watchdog ends it");
        // The watchdog ticks once a second, whenever the request went out:
        // a tick between the send and the caller's taking of the reading
        // ends the request before the meeting can be held, and the call is
        // tried again.
        bool held = false;
        for (int attempt = 0; attempt < 5 && !held; ++attempt) {
            ASSERT_EQ(Connect(channel_, server_), ZibKx_Good);
            server_.SetServiceMode(ServiceId("Read"), kxtest::ServerMode::Silent);
            kxtest::TestPoints points;
            kxtest::Signal expired;
            std::atomic<bool> taken{false};
            if (meeting == Meeting::BeforeTheFirstWait) {
                // The caller, reading already, goes on to its first wait
                // only once the watchdog has taken its request out; the
                // watchdog ends the request only once the caller is about
                // to wait.
                points.PauseOnce(
                    ZibKx_TestPoint_ReadingTaken, [] { return true; },
                    [&] {
                        taken = true;
                        EXPECT_TRUE(points.WaitFor(ZibKx_TestPoint_WatchdogExpired));
                    });
                points.PauseOnce(
                    ZibKx_TestPoint_WatchdogExpired, [&] { return taken.load(); },
                    [&] { EXPECT_TRUE(points.WaitFor(ZibKx_TestPoint_ReadingWaits)); });
            } else {
                // The socket thread, held in a callback while the caller
                // sends, keeps it from borrowing before its request goes out.
                // The caller asks to read only once the watchdog has taken
                // its request out, and the watchdog ends the request only
                // once the caller has been told it may not read.
                HeldCallback* holding = HoldSocketThread();
                ASSERT_NE(holding, nullptr);
                points.PauseOnce(
                    ZibKx_TestPoint_ReadingAsked, [] { return true; },
                    [holding, &expired] {
                        holding->release.Raise();
                        EXPECT_TRUE(expired.Wait());
                    });
                points.PauseOnce(
                    ZibKx_TestPoint_WatchdogExpired, [] { return true; },
                    [&] {
                        expired.Raise();
                        EXPECT_TRUE(points.WaitFor(ZibKx_TestPoint_ReadingDeclined));
                    });
            }
            const auto start = Clock::now();
            auto call = std::async(std::launch::async, [&] {
                double value = 0;
                return Read(channel_, 1, &value, 1);
            });
            ASSERT_EQ(call.wait_for(kWait), std::future_status::ready);
            EXPECT_EQ(call.get(), ZibKx_BadTimeout);
            EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
            if (meeting == Meeting::WhileTheCallerAsks) {
                EXPECT_EQ(points.Count(ZibKx_TestPoint_ReadingTaken), 0u) << "it read for an answer that cannot come";
                held = points.Count(ZibKx_TestPoint_ReadingDeclined) == 1;
            } else {
                held = taken && points.Count(ZibKx_TestPoint_ReadingWaits) >= 1;
            }
            EXPECT_EQ(ZibKx_Channel_Disconnect(channel_), ZibKx_Good);
        }
        EXPECT_TRUE(held) << "the meeting never came about";
    }
}

// A callback that begins a call, held there while another thread
// disconnects: the call, which had the connection when the disconnect
// began, fails with BadDisconnect, and the connection, let go of last on its
// own socket thread, is left to the channel, which deletes it on its next
// connect.
struct Nested {
    ZibKx_Channel* channel = nullptr;
    std::atomic<ZibKx_StatusCode> inner{ZibKx_BadWaitingForResponse};
    AsyncDone innerDone; // not called: the call fails
    kxtest::Signal done;
};
thread_local bool t_inNestedCall = false;

ZibKx_StatusCode OnOuter(ZibKx_Channel*, void* response, ZibKx_EncodeableType* type, void* data, ZibKx_StatusCode)
{
    ZibKx_EncodeableObject_Delete(type, &response);
    auto* nested = static_cast<Nested*>(data);
    t_inNestedCall = true;
    nested->inner = BeginCall<ZibKx_GetEndpointsRequest>(nested->channel, &ZibKx_GetEndpointsRequest_EncodeableType,
                                                         &nested->innerDone);
    t_inNestedCall = false;
    nested->done.Raise();
    return ZibKx_Good;
}

TEST_F(OwnAnswer, ACallBegunInACallbackWhileAnotherThreadDisconnectsLeavesItsConnectionToTheChannel)
{
    ASSERT_EQ(Connect(channel_, server_), ZibKx_Good);
    kxtest::TestPoints points;
    kxtest::Signal held;
    kxtest::Signal disconnected;
    points.PauseOnce(
        ZibKx_TestPoint_CallHeld, [] { return t_inNestedCall; },
        [&] {
            held.Raise();
            EXPECT_TRUE(disconnected.Wait());
        });
    Nested nested;
    nested.channel = channel_;
    ZibKx_GetEndpointsRequest request;
    ZibKx_GetEndpointsRequest_Initialize(&request);
    ASSERT_EQ(ZibKx_Channel_BeginInvokeService(channel_, "GetEndpoints", &request,
                                               &ZibKx_GetEndpointsRequest_EncodeableType, OnOuter, &nested),
              ZibKx_Good);
    ASSERT_TRUE(held.Wait());
    EXPECT_EQ(ZibKx_Channel_Disconnect(channel_), ZibKx_Good);
    disconnected.Raise();
    ASSERT_TRUE(nested.done.Wait());
    EXPECT_EQ(nested.inner.load(), ZibKx_BadDisconnect);
    // The call let go of the connection last, on its socket thread: parked.
    EXPECT_EQ(points.Count(ZibKx_TestPoint_LinkParked), 1u);
    EXPECT_EQ(points.Count(ZibKx_TestPoint_ParkedLinkDeleted), 0u);

    // The socket thread is free, and the channel serves a new connection,
    // deleting the parked one on this thread as it connects.
    ASSERT_EQ(Connect(channel_, server_), ZibKx_Good);
    EXPECT_EQ(points.CountOn(ZibKx_TestPoint_ParkedLinkDeleted, std::this_thread::get_id()), 1u);
    double value = 0;
    EXPECT_EQ(Read(channel_, 1, &value), ZibKx_Good);
    EXPECT_EQ(value, 1.5);
}

TEST_F(OwnAnswer, ALostConnectionIsNoticedWhileNobodyCalls)
{
    StateEvents events;
    ASSERT_EQ(Connect(channel_, server_, &events), ZibKx_Good);
    double value = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Read(channel_, 1, &value), ZibKx_Good);
    }
    server_.Stop();
    ASSERT_TRUE(events.WaitFor(1));
    EXPECT_EQ(events.events[0], (int)ZibKx_Channel_Event_Disconnected);
}

} // namespace
