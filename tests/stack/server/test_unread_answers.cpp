// The kxtestserver program while one client sends it requests and reads none
// of the answers, on 127.0.0.1: its socket takes little (a receive buffer of
// 4 KB), so the server must keep most of what it answers. Fresh clients are
// served all the while, each step within a second, and the client that
// reads nothing is closed once its deadline passes: the kept answers' send
// deadline, or the chunk deadline of a chunk it left unfinished behind its
// requests. The server exits cleanly afterwards (under the sanitizers a
// leak would make its exit status non-zero).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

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

ByteVector GetEndpointsBody(uint32_t handle)
{
    ZibKx_GetEndpointsRequest request;
    ZibKx_GetEndpointsRequest_Initialize(&request);
    request.RequestHeader.RequestHandle = handle;
    request.RequestHeader.TimeoutHint = 10000;
    ByteVector body = kxtest::EncodeMessage(&request, &ZibKx_GetEndpointsRequest_EncodeableType);
    ZibKx_GetEndpointsRequest_Clear(&request);
    return body;
}

long Ms(Clock::duration d)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// A fresh client's HEL, OPN and GetEndpoints, each answered within a second.
void ExpectServedAtOnce(uint16_t port, int round)
{
    SCOPED_TRACE("fresh client " + std::to_string(round));
    RawSecureClient fresh(port);
    Clock::time_point start = Clock::now();
    ASSERT_TRUE(fresh.Hello());
    EXPECT_LT(Ms(Clock::now() - start), 1000) << "ACK";
    start = Clock::now();
    ASSERT_TRUE(fresh.Open());
    EXPECT_LT(Ms(Clock::now() - start), 1000) << "OpenSecureChannel";
    start = Clock::now();
    fresh.SendMessage(GetEndpointsBody(7));
    ZibKx_EncodeableType* type = nullptr;
    void* response = fresh.ReadResponse(&type, 1000);
    EXPECT_TRUE(kxtest::IsType(type, &ZibKx_GetEndpointsResponse_EncodeableType));
    EXPECT_LT(Ms(Clock::now() - start), 1000) << "GetEndpoints";
    ZibKx_EncodeableObject_Delete(type, &response);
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
    kxtest::TestServerProgram server(KX_TESTSERVER_PROGRAM,
                                     {"--policy", "none", "--send-timeout", std::to_string(kSendDeadlineMs),
                                      "--handshake-timeout", std::to_string(kChunkDeadlineMs)});
    ASSERT_GT(server.pid, 0);
    const uint16_t port = static_cast<uint16_t>(server.ReadPort());
    ASSERT_GT(port, 0u);

    RawSecureClient deaf(port, 4096);
    ASSERT_TRUE(deaf.Hello());
    ASSERT_TRUE(deaf.Open());
    for (uint32_t i = 1; i <= 3000; ++i) {
        deaf.SendMessage(GetEndpointsBody(i));
    }
    if (c.unfinishedChunk) {
        const ByteVector chunk = deaf.SymmetricChunk("MSG", 'F', deaf.channelId(), deaf.tokenId(),
                                                     deaf.nextSequence(), 9999, GetEndpointsBody(9999));
        deaf.socket().Send(ByteVector(chunk.begin(), chunk.begin() + 20));
    }
    ASSERT_TRUE(deaf.socket().WaitPeerRead()) << "the server read every request";
    const Clock::time_point sent = Clock::now();

    for (int round = 0; round < 5; ++round) {
        ExpectServedAtOnce(port, round);
    }
    EXPECT_TRUE(deaf.socket().WaitPeerClosed(c.deadlineMs + kNoticeSlackMs))
        << "the client that reads nothing is closed once its deadline passes";
    if (c.runsFromHere) {
        EXPECT_GE(Ms(Clock::now() - sent), c.deadlineMs - 500) << "not before its deadline";
    }
    ExpectServedAtOnce(port, 5);
    EXPECT_EQ(server.Stop(), 0) << "the server exits cleanly";
}

INSTANTIATE_TEST_SUITE_P(Server, UnreadAnswers,
                         ::testing::Values(Case{"WholeRequests", false, kSendDeadlineMs, false},
                                           Case{"AnUnfinishedChunkBehind", true, kChunkDeadlineMs, true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
