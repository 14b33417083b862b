// The kxtestserver program and clients that are slow in their own ways, on
// 127.0.0.1.
//
// One client sends requests and reads none of the answers: its socket takes
// little (a receive buffer of 4 KB), so the server must keep most of what it
// answers. Fresh clients are served all the while, each step within a
// second, and the client that reads nothing is closed once its deadline
// passes: the kept answers' send deadline, or the chunk deadline of a chunk
// it left unfinished behind its requests. The server exits cleanly
// afterwards (under the sanitizers a leak would make its exit status
// non-zero).
//
// A client uploads a large request slowly but steadily: it is answered,
// however long it takes, while a dripper beside it is cut at its deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/raw_secure_client.h"
#include "support/stack_fixture.h"
#include "support/testserver_program.h"

namespace {

static const bool registered = kxtest::UseStack();

using Clock = std::chrono::steady_clock;
using kxtest::ByteVector;
using kxtest::RawSecureClient;

constexpr int kSendDeadlineMs = 3000;  // what kept answers may stand still
constexpr int kChunkDeadlineMs = 2000; // what a chunk may take from its first byte
// The socket layer notices a quiet socket in whole seconds, at a pass of its
// loop at least once a second: a deadline is acted on within about three
// seconds of passing, and a loaded machine adds to that.
constexpr int kNoticeSlackMs = 6000;

long Ms(Clock::duration d)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

struct Case {
    const char* name;
    bool unfinishedChunk; // a chunk's first bytes sent behind the requests
    int deadlineMs;       // what closes the client that reads nothing
    bool runsFromHere;    // the deadline runs from the last bytes sent (not from when the answers stopped moving)
};

class UnreadAnswers : public ::testing::TestWithParam<Case> {};

TEST_P(UnreadAnswers, FreshClientsAreServedWithinASecondAndTheClientIsClosedAtItsDeadline)
{
    const Case& c = GetParam();
    // With a chunk left unfinished, the kept answers' deadline is the
    // default, far behind the chunk's: the chunk's deadline closes it, however
    // long sending the requests took.
    kxtest::TestServerProgram server(KX_TESTSERVER_PROGRAM,
                                     {"--policy", "none", "--send-timeout",
                                      std::to_string(c.unfinishedChunk ? 30000 : kSendDeadlineMs),
                                      "--handshake-timeout", std::to_string(kChunkDeadlineMs)});
    ASSERT_GT(server.pid, 0);
    const uint16_t port = static_cast<uint16_t>(server.ReadPort());
    ASSERT_GT(port, 0u);

    RawSecureClient deaf(port, 4096);
    ASSERT_TRUE(deaf.Hello());
    ASSERT_TRUE(deaf.Open());
    for (uint32_t i = 1; i <= 3000; ++i) {
        deaf.SendMessage(RawSecureClient::GetEndpointsBody(i));
    }
    // No deadline can have begun before this: the chunk's first byte goes
    // out after it.
    const Clock::time_point sent = Clock::now();
    if (c.unfinishedChunk) {
        const ByteVector chunk = deaf.SymmetricChunk("MSG", 'F', deaf.channelId(), deaf.tokenId(), deaf.nextSequence(),
                                                     9999, RawSecureClient::GetEndpointsBody(9999));
        deaf.socket().Send(ByteVector(chunk.begin(), chunk.begin() + 20));
    }
    ASSERT_TRUE(deaf.socket().WaitPeerRead()) << "the server read every request";

    for (int round = 0; round < 5; ++round) {
        kxtest::ExpectServedAtOnce(port, "fresh client " + std::to_string(round));
    }
    EXPECT_TRUE(deaf.socket().WaitPeerClosed(c.deadlineMs + kNoticeSlackMs))
        << "the client that reads nothing is closed once its deadline passes";
    if (c.runsFromHere) {
        EXPECT_GE(Ms(Clock::now() - sent), c.deadlineMs) << "not before its deadline";
    }
    kxtest::ExpectServedAtOnce(port, "a client after the close");
    EXPECT_EQ(server.Stop(), 0) << "the server exits cleanly";
}

INSTANTIATE_TEST_SUITE_P(Server, UnreadAnswers,
                         ::testing::Values(Case{"WholeRequests", false, kSendDeadlineMs, false},
                                           Case{"AnUnfinishedChunkBehind", true, kChunkDeadlineMs, true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// With a message deadline of 4 s: a GetEndpoints request of 2 MB sent in
// whole chunks at 250 KB/s (8 s) is answered, since what a message receives
// at the minimum rate (500 bytes/s) or faster extends its deadline, while a
// dripper of a byte a second is closed at about 4 s with an ERR
// (BadTimeout).
TEST(MinimumRate, ASteadyUploadIsAnsweredAndADripperIsClosedAtItsDeadline)
{
    constexpr int kMessageDeadlineMs = 4000;
    kxtest::TestServerProgram server(KX_TESTSERVER_PROGRAM,
                                     {"--policy", "none", "--message-timeout", std::to_string(kMessageDeadlineMs)});
    ASSERT_GT(server.pid, 0);
    const uint16_t port = static_cast<uint16_t>(server.ReadPort());
    ASSERT_GT(port, 0u);
    RawSecureClient uploader(port);
    ASSERT_TRUE(uploader.Hello());
    ASSERT_TRUE(uploader.Open());
    RawSecureClient dripper(port);
    ASSERT_TRUE(dripper.Hello());
    ASSERT_TRUE(dripper.Open());

    ZibKx_GetEndpointsRequest request;
    ZibKx_GetEndpointsRequest_Initialize(&request);
    request.RequestHeader.RequestHandle = 5;
    const std::string url(2000000, 'u');
    ASSERT_EQ(ZibKx_String_CopyFromCString(&request.EndpointUrl, url.c_str()), ZibKx_Good);
    const std::vector<ByteVector> chunks =
        uploader.MessageChunks(kxtest::EncodeMessage(&request, &ZibKx_GetEndpointsRequest_EncodeableType));
    ZibKx_GetEndpointsRequest_Clear(&request);
    ASSERT_GE(chunks.size(), 30u); // about 8 s at the pace below
    const ByteVector drip = dripper.SymmetricChunk("MSG", 'F', dripper.channelId(), dripper.tokenId(),
                                                   dripper.nextSequence(), 1, RawSecureClient::GetEndpointsBody(1));

    // The pace is the case itself: a chunk of 64 KB every 256 ms, a byte of
    // the dripper's chunk every second.
    const Clock::time_point start = Clock::now();
    for (size_t i = 0; i < chunks.size(); ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(256 * i));
        ASSERT_TRUE(uploader.socket().Send(chunks[i])) << "chunk " << i;
        if (i % 4 == 0 && i / 4 < 20) {
            (void)dripper.socket().Send(ByteVector{drip[i / 4]});
        }
    }
    ZibKx_EncodeableType* type = nullptr;
    void* response = uploader.ReadResponse(&type, 10000);
    EXPECT_TRUE(kxtest::IsType(type, &ZibKx_GetEndpointsResponse_EncodeableType)) << "the upload was answered";
    EXPECT_GT(Ms(Clock::now() - start), 2 * kMessageDeadlineMs - 1000) << "it took twice the message deadline";
    ZibKx_EncodeableObject_Delete(type, &response);

    ByteVector err = dripper.socket().ReadChunk(5000);
    ASSERT_GE(err.size(), 12u) << "the dripper was cut";
    EXPECT_EQ(std::string(err.begin(), err.begin() + 3), "ERR");
    EXPECT_EQ(kxtest::GetU32(err, 8), ZibKx_BadTimeout);
    EXPECT_TRUE(dripper.socket().WaitClosed());
    EXPECT_EQ(server.Stop(), 0);
}

} // namespace
