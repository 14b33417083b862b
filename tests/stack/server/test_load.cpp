// Load: 50 client channels at once (the listen socket and 50 clients fill
// the listener's 51 sockets), 1000 Reads each, every response matched to its
// request by handle and value. It checks correctness, not time; ASan checks
// that nothing is left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/channel_calls.h"
#include "support/stack_fixture.h"
#include "test_server.h"

extern "C" {
#include "zibkx_channel.h"
}

namespace {

static const bool registered = kxtest::UseStack();

constexpr int kChannels = 50;
constexpr int kReads = 1000;

TEST(Load, FiftyChannelsOfAThousandReadsEachAreAllAnsweredCorrectly)
{
    kxtest::TestServer server({{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}});
    for (int c = 0; c < kChannels; ++c) {
        // Channel c reads node c + 1 and expects c * 1.5, so channel 3 reads node 4 and expects
        // 4.5. A response crossed between channels therefore shows up as a wrong value.
        server.SetDouble(static_cast<uint32_t>(c + 1), c * 1.5);
    }
    ASSERT_EQ(server.Start(), ZibKx_Good);

    std::atomic<int> matched{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kChannels; ++c) {
        threads.emplace_back([&, c] {
            ZibKx_Channel* channel = nullptr;
            // When create or connect fails, all of this thread's kReads count as failed, so the
            // totals checked after the join still add up to 50,000.
            if (ZibKx_Channel_Create(&channel, ZIBKX_CHANNEL_SERIALIZER_BINARY) != ZibKx_Good ||
                kxtest::ConnectWithoutSecurity(channel, server.url().c_str(), nullptr, nullptr, 30000) != ZibKx_Good) {
                failed += kReads;
                ZibKx_Channel_Delete(&channel);
                return;
            }
            for (int i = 0; i < kReads; ++i) {
                // Each read gets a handle unique across all threads, c * kReads + i; channel 2's
                // sixth read, for example, gets 2005, so a response carrying another channel's or
                // another read's handle fails the match.
                const auto handle = static_cast<uint32_t>(c * kReads + i);
                void* response = nullptr;
                ZibKx_EncodeableType* type = nullptr;
                ZibKx_StatusCode status =
                    kxtest::ReadValueOf(channel, static_cast<uint32_t>(c + 1), &response, &type, handle);
                auto* read = static_cast<ZibKx_ReadResponse*>(response);
                // The type is checked before the response's fields are read. The handle, the
                // result count and the value must all match for the read to count.
                if (status == ZibKx_Good && type != nullptr &&
                    type->TypeId == ZibKx_ReadResponse_EncodeableType.TypeId &&
                    read->ResponseHeader.RequestHandle == handle && read->NoOfResults == 1 &&
                    read->Results[0].Value.Value.Double == c * 1.5) {
                    matched++;
                } else {
                    failed++;
                }
                // The response is deleted whatever the outcome, so no response is left for ASan to
                // report.
                ZibKx_EncodeableObject_Delete(type, &response);
            }
            ZibKx_Channel_Disconnect(channel);
            ZibKx_Channel_Delete(&channel);
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(matched.load(), kChannels * kReads);
    // The server's record of requests must hold exactly one entry per read sent.
    EXPECT_EQ(server.requests().size(), static_cast<size_t>(kChannels * kReads));
    server.Stop();
}

} // namespace
