// A synchronous call that is the only one outstanding reads its own answer
// on its own thread. What that must not change: answers of many chunks to
// many callers of one channel, an asynchronous call's callback on the
// socket thread even when it is sent while a caller reads, and a lost
// connection that is noticed while nobody calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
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

struct StateEvents {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> events;
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= count; });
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
ZibKx_StatusCode Read(ZibKx_Channel* channel, uint32_t id, double* value)
{
    void* response = nullptr;
    ZibKx_EncodeableType* type = nullptr;
    ZibKx_StatusCode status = kxtest::ReadValueOf(channel, id, &response, &type);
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
        ZibKx_Channel_Disconnect(channel_);
        ZibKx_Channel_Delete(&channel_);
        server_.Stop();
    }

    kxtest::TestServer server_{{{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}}};
    ZibKx_Channel* channel_ = nullptr;
};

TEST_F(OwnAnswer, ManyCallersOfOneChannelGetTheirAnswersOfOneAndOfManyChunks)
{
    ASSERT_EQ(Connect(channel_, server_), ZibKx_Good);
    constexpr int kCallers = 6;
    constexpr int kCalls = 40;
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                // Every third call of some callers reads 200000 bytes.
                bool large = (t % 2 == 0) && i % 3 == 0;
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
    // One caller alone reads its chunks itself.
    double value = 0;
    EXPECT_EQ(Read(channel_, 2, &value), ZibKx_Good);
    EXPECT_EQ(value, 200000.0);
}

struct AsyncDone {
    std::promise<std::thread::id> thread;
};

ZibKx_StatusCode OnAsync(ZibKx_Channel*, void* response, ZibKx_EncodeableType* type, void* data, ZibKx_StatusCode)
{
    ZibKx_EncodeableObject_Delete(type, &response);
    static_cast<AsyncDone*>(data)->thread.set_value(std::this_thread::get_id());
    return ZibKx_Good;
}

TEST_F(OwnAnswer, AnAsynchronousCallSentWhileACallerReadsIsCompletedOnTheSocketThread)
{
    ASSERT_EQ(Connect(channel_, server_), ZibKx_Good);
    // The Read is never answered: its caller reads the connection until the
    // disconnect ends it.
    server_.SetServiceMode(kxtest::TestServer::RequestTypeIdOf("Read"), kxtest::ServerMode::Silent);
    std::promise<std::thread::id> readerId;
    auto reader = std::async(std::launch::async, [&] {
        readerId.set_value(std::this_thread::get_id());
        double value = 0;
        return Read(channel_, 1, &value);
    });
    const std::thread::id reading = readerId.get_future().get();
    ASSERT_TRUE(kxtest::WaitUntil([&] { return server_.silentCount() >= 1; }));

    AsyncDone done;
    auto completed = done.thread.get_future();
    ZibKx_GetEndpointsRequest request;
    ZibKx_GetEndpointsRequest_Initialize(&request);
    ASSERT_EQ(ZibKx_Channel_BeginInvokeService(channel_, "GetEndpoints", &request,
                                               &ZibKx_GetEndpointsRequest_EncodeableType, OnAsync, &done),
              ZibKx_Good);
    ASSERT_EQ(completed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const std::thread::id completing = completed.get();
    EXPECT_NE(completing, reading) << "an asynchronous callback ran on a synchronous caller's thread";
    EXPECT_NE(completing, std::this_thread::get_id());

    EXPECT_EQ(ZibKx_Channel_Disconnect(channel_), ZibKx_Good);
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(reader.get(), ZibKx_BadDisconnect);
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
