// The kxtestserver program and clients that are slow in their own ways, on
// 127.0.0.1.
//
// One client sends requests and reads none of the answers: its socket takes
// little (a receive buffer of 4 KB), so the server keeps what it answered,
// and once that passes a send buffer it reads no more of the client: the
// rest of its requests, and a chunk it left unfinished behind them, wait in
// the server's socket, and their deadlines do not run. Fresh clients are
// served all the while, each step within a second, and the client that
// reads nothing is closed once the kept answers' send deadline passes and
// what filled its window no longer pays for the time, not before. The server exits cleanly afterwards (under the sanitizers a leak
// would make its exit status non-zero).
//
// A client uploads a large request slowly but steadily: it is answered,
// however long it takes, while a dripper beside it is cut at its deadline.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "server/slow_clients.h"
#include "support/raw_secure_client.h"
#include "support/stack_fixture.h"
#include "support/testserver_program.h"
#include "support/wait_until.h"
#include "zibkx_tcptaking.h"

namespace {

static const bool registered = kxtest::UseStack();

using namespace slowclients;

constexpr int kChunkDeadlineMs = 2000; // what a chunk may take from its first byte
// The socket layer notices a quiet socket in whole seconds, at a pass of its
// loop at least once a second: a deadline is acted on within about three
// seconds of passing, and a loaded machine adds to that.
constexpr int kNoticeSlackMs = 6000;

struct Case {
    const char* name;
    bool unfinishedChunk; // a chunk's first bytes sent behind the requests
    int sendDeadlineMs;   // what kept answers may stand still: what closes the client
};

class UnreadAnswers : public ::testing::TestWithParam<Case> {};

TEST_P(UnreadAnswers, FreshClientsAreServedWithinASecondAndTheClientIsClosedAtItsDeadline)
{
    const Case& c = GetParam();
    kxtest::TestServerProgram server(KX_TESTSERVER_PROGRAM,
                                     {"--policy", "none", "--send-timeout", std::to_string(c.sendDeadlineMs),
                                      "--handshake-timeout", std::to_string(kChunkDeadlineMs)});
    ASSERT_GT(server.pid, 0);
    const uint16_t port = static_cast<uint16_t>(server.ReadPort());
    ASSERT_GT(port, 0u);

    RawSecureClient deaf(port, 4096);
    ASSERT_TRUE(deaf.Hello());
    ASSERT_TRUE(deaf.Open());
    // No answer can be kept before the first request goes out, so the send
    // deadline cannot pass before a deadline's time from here.
    const Clock::time_point first = Clock::now();
    std::vector<ByteVector> chunks;
    for (uint32_t i = 1; i <= 3000; ++i) {
        chunks.push_back(deaf.SymmetricChunk("MSG", 'F', deaf.channelId(), deaf.tokenId(), deaf.nextSequence() + i - 1,
                                             i, RawSecureClient::GetEndpointsBody(i)));
    }
    if (c.unfinishedChunk) {
        const ByteVector chunk = deaf.SymmetricChunk("MSG", 'F', deaf.channelId(), deaf.tokenId(),
                                                     deaf.nextSequence() + 3000, 9999,
                                                     RawSecureClient::GetEndpointsBody(9999));
        chunks.push_back(ByteVector(chunk.begin(), chunk.begin() + 20));
    }
    // The server stops reading, so the requests may not all fit in the
    // sockets: they go out on a thread of their own, which ends with the
    // close at the latest.
    std::atomic<bool> sent{false};
    std::thread sending([&] {
        for (const ByteVector& chunk : chunks) {
            if (!deaf.socket().Send(chunk)) {
                break;
            }
        }
        sent = true;
    });
    // Once all went out, or the sockets between took no more: what the
    // server has not read stays unread.
    (void)kxtest::WaitUntil([&] { return sent.load(); }, std::chrono::seconds(2));
    EXPECT_FALSE(deaf.socket().WaitPeerRead(1000)) << "its requests wait in the server's socket";

    for (int round = 0; round < 5; ++round) {
        kxtest::ExpectServedAtOnce(port, "fresh client " + std::to_string(round));
    }
    // What filled its 4 KB window pays for its time at the minimum rate
    // (2 ms a byte) from when its answers began: it is closed at the later
    // of that and the send deadline.
    const int closedBy = std::max(c.sendDeadlineMs, 2 * 4096) + kNoticeSlackMs;
    EXPECT_TRUE(deaf.socket().WaitPeerClosed(closedBy))
        << "the client that reads nothing is closed once its deadline passes";
    EXPECT_GE(Ms(Clock::now() - first), c.sendDeadlineMs) << "not before its deadline";
    sending.join();
    kxtest::ExpectServedAtOnce(port, "a client after the close");
    EXPECT_EQ(server.Stop(), 0) << "the server exits cleanly";
}

// The unfinished chunk behind the requests is never read: its deadline
// (2 s) never begins, and the client is closed at the send deadline, later.
INSTANTIATE_TEST_SUITE_P(Server, UnreadAnswers,
                         ::testing::Values(Case{"WholeRequests", false, 3000},
                                           Case{"AnUnfinishedChunkBehind", true, 8000}),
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

// As measured against the program: 49 clients with receive buffers of
// 4 KB, none reading, each writes ns=1;i=5 with a string of 1 MB and then
// pipelines 14 Reads of it (14 MB of answers each). The server holds about a
// send buffer and an answer for each, not what they ask for: its resident
// memory stays within 128 MB of its idle figure at its peak, a fresh client
// is served within a second throughout, the clients are closed once the
// send deadline passes, and the server exits cleanly.
TEST(UnreadLargeAnswers, FortyNineClientsThatReadNothingCostTheServerABoundedAmount)
{
    constexpr int kSendDeadlineMs = 8000;
    constexpr size_t kText = 1u << 20;
    // Under ASan freed blocks wait in a quarantine, 256 MB by default, which
    // alone would pass the bound: the server gets a small one.
    const ChildAsanOptions quarantine("quarantine_size_mb=16");
    kxtest::TestServerProgram server(KX_TESTSERVER_PROGRAM, {"--policy", "none", "--value", "5=0", "--no-record",
                                                             "--send-timeout", std::to_string(kSendDeadlineMs)});
    ASSERT_GT(server.pid, 0);
    const uint16_t port = static_cast<uint16_t>(server.ReadPort());
    ASSERT_GT(port, 0u);
    kxtest::ExpectServedAtOnce(port, "at the start");
    const long idleKb = StatusKb(server.pid, "VmRSS:");
    ASSERT_GT(idleKb, 0);

    const ByteVector write = RawSecureClient::WriteTextBody(5, kText);
    {
        // The value is the string: a Read's answer carries it.
        RawSecureClient reader(port);
        ASSERT_TRUE(reader.Hello());
        ASSERT_TRUE(reader.Open());
        for (const ByteVector& chunk : reader.MessageChunks(write)) {
            ASSERT_TRUE(reader.socket().Send(chunk));
        }
        ZibKx_EncodeableType* type = nullptr;
        void* response = reader.ReadResponse(&type, 10000);
        EXPECT_TRUE(kxtest::IsType(type, &ZibKx_WriteResponse_EncodeableType));
        ZibKx_EncodeableObject_Delete(type, &response);
        reader.SendMessage(reader.ReadRequestBody(1, 5));
        size_t answer = 0;
        ByteVector chunk;
        do {
            chunk = reader.socket().ReadChunk(10000);
            answer += chunk.size();
        } while (chunk.size() > 3 && chunk[3] == 'C');
        ASSERT_GT(answer, kText) << "a Read's answer is larger than the string";
    }

    std::vector<std::unique_ptr<RawSecureClient>> deaf;
    // Before a fresh client is timed, the server has taken up what the
    // clients just sent: each has more waiting for it than its Write's
    // answer, a Read's answer begun. What is timed is how the server serves
    // while it holds them, not the uploads it works through on a loaded
    // machine; a server that goes on encoding answers nobody takes is still
    // at it then.
    const auto takenUp = [&] {
        return kxtest::WaitUntil(
            [&] {
                for (const auto& client : deaf) {
                    if (client->socket().Unread() <= 1024) {
                        return false;
                    }
                }
                return true;
            },
            std::chrono::seconds(30));
    };
    for (int c = 0; c < 49; ++c) {
        deaf.push_back(std::make_unique<RawSecureClient>(port, 4096));
        RawSecureClient& client = *deaf.back();
        ASSERT_TRUE(client.Hello());
        ASSERT_TRUE(client.Open());
        for (const ByteVector& chunk : client.MessageChunks(write)) {
            ASSERT_TRUE(client.socket().Send(chunk));
        }
        for (uint32_t i = 1; i <= 14; ++i) {
            client.SendMessage(client.ReadRequestBody(i, 5));
        }
        if (c % 8 == 7) {
            (void)takenUp();
            kxtest::ExpectServedAtOnce(port, "fresh client after " + std::to_string(c + 1));
        }
    }
    (void)takenUp();
    kxtest::ExpectServedAtOnce(port, "fresh client after all");
    for (size_t c = 0; c < deaf.size(); ++c) {
        EXPECT_TRUE(deaf[c]->socket().WaitPeerClosed(kSendDeadlineMs + kNoticeSlackMs))
            << "client " << c << " is closed once the send deadline passes";
        if (c % 16 == 15) {
            kxtest::ExpectServedAtOnce(port, "fresh client while they are closed");
        }
    }
    const long peakKb = StatusKb(server.pid, "VmHWM:");
    RecordProperty("idleKb", static_cast<int>(idleKb));
    RecordProperty("peakKb", static_cast<int>(peakKb));
#if defined(__SANITIZE_THREAD__)
    // The race detector keeps a shadow of every byte the server touches,
    // several times its size: the bound is held in the other builds.
    (void)peakKb;
#else
    EXPECT_LE(peakKb - idleKb, 128 * 1024) << "KB above the idle figure at the peak";
#endif
    kxtest::ExpectServedAtOnce(port, "a client after the closes");
    deaf.clear();
    EXPECT_EQ(server.Stop(), 0) << "the server exits cleanly";
}

// The encoded body of a Read of the Value of ns=1;i=<id>, listed twice.
ByteVector ReadTwiceBody(uint32_t handle, uint32_t id)
{
    return ReadTimesBody(handle, id, 2);
}

// As measured against the program at its default budget (64 MiB): 49
// clients each send one Read whose answer is 2 MB (ns=1;i=5 holding 1 MB,
// listed twice) and read it as it comes, through receive buffers of 4 KB, so
// that the server keeps most of each answer and the answers pass the budget
// together. As every client takes its answer, none is closed: each gets its
// answer whole.
TEST(ReadingClients, FortyNineClientsTakingTwoMegabyteAnswersAreAllServedPastTheBudget)
{
    constexpr size_t kText = 1u << 20;
    kxtest::TestServerProgram server(KX_TESTSERVER_PROGRAM, {"--policy", "none", "--value", "5=0", "--no-record"});
    ASSERT_GT(server.pid, 0);
    const uint16_t port = static_cast<uint16_t>(server.ReadPort());
    ASSERT_GT(port, 0u);
    {
        RawSecureClient writer(port);
        ASSERT_TRUE(writer.Hello());
        ASSERT_TRUE(writer.Open());
        for (const ByteVector& chunk : writer.MessageChunks(RawSecureClient::WriteTextBody(5, kText))) {
            ASSERT_TRUE(writer.socket().Send(chunk));
        }
        ZibKx_EncodeableType* type = nullptr;
        void* response = writer.ReadResponse(&type, 10000);
        EXPECT_TRUE(kxtest::IsType(type, &ZibKx_WriteResponse_EncodeableType));
        ZibKx_EncodeableObject_Delete(type, &response);
    }
    std::vector<std::unique_ptr<RawSecureClient>> clients;
    for (int c = 0; c < 49; ++c) {
        clients.push_back(std::make_unique<RawSecureClient>(port, 4096));
        ASSERT_TRUE(clients.back()->Hello());
        ASSERT_TRUE(clients.back()->Open());
    }
    std::vector<size_t> sizes(clients.size(), 0);
    std::vector<std::thread> readers;
    for (size_t c = 0; c < clients.size(); ++c) {
        clients[c]->SendMessage(ReadTwiceBody(static_cast<uint32_t>(c + 1), 5));
        readers.emplace_back([&, c] { sizes[c] = ReadWholeMessage(*clients[c], 60000); });
    }
    for (std::thread& reader : readers) {
        reader.join();
    }
    for (size_t c = 0; c < clients.size(); ++c) {
        EXPECT_GT(sizes[c], 2 * kText) << "client " << c << " got its whole answer";
    }
    clients.clear();
    EXPECT_EQ(server.Stop(), 0);
}

// As measured against the program: a client with a receive buffer of 4 KB
// pipelines 200 Reads (answers of about 4,000 or 20,000 bytes), shuts its
// sending side down and reads only once the server stopped reading it (its
// answers piled up). The server reads the rest of its requests as it takes
// the answers, then finds the end: every answer still goes out, in order,
// before the server closes the connection.
TEST(HalfClosedClient, GetsTheAnswersToEverythingItSentBeforeTheServerCloses)
{
    constexpr uint32_t kReads = 200;
    kxtest::TestServerProgram server(KX_TESTSERVER_PROGRAM,
                                     {"--policy", "none", "--value", "5=0", "--value", "6=0", "--no-record"});
    ASSERT_GT(server.pid, 0);
    const uint16_t port = static_cast<uint16_t>(server.ReadPort());
    ASSERT_GT(port, 0u);
    {
        RawSecureClient writer(port);
        ASSERT_TRUE(writer.Hello());
        ASSERT_TRUE(writer.Open());
        for (const auto& text : {std::make_pair(5u, size_t{3900}), std::make_pair(6u, size_t{19900})}) {
            writer.SendMessage(RawSecureClient::WriteTextBody(text.first, text.second));
            ZibKx_EncodeableType* type = nullptr;
            void* response = writer.ReadResponse(&type, 10000);
            EXPECT_TRUE(kxtest::IsType(type, &ZibKx_WriteResponse_EncodeableType));
            ZibKx_EncodeableObject_Delete(type, &response);
        }
    }
    RawSecureClient client(port, 4096);
    ASSERT_TRUE(client.Hello());
    ASSERT_TRUE(client.Open());
    for (uint32_t i = 1; i <= kReads; ++i) {
        client.SendMessage(client.ReadRequestBody(i, i % 2 != 0 ? 5 : 6));
    }
    ASSERT_EQ(shutdown(client.socket().descriptor(), SHUT_WR), 0);
    (void)client.socket().WaitPeerStopsReading(2000);
    uint32_t answered = 0;
    for (uint32_t i = 1; i <= kReads; ++i) {
        ZibKx_EncodeableType* type = nullptr;
        void* response = client.ReadResponse(&type, 10000);
        if (!kxtest::IsType(type, &ZibKx_ReadResponse_EncodeableType)) {
            ADD_FAILURE() << "answer " << i << " did not come";
            break;
        }
        answered += static_cast<ZibKx_ReadResponse*>(response)->ResponseHeader.RequestHandle == i ? 1 : 0;
        ZibKx_EncodeableObject_Delete(type, &response);
    }
    EXPECT_EQ(answered, kReads) << "every answer, in order";
    EXPECT_TRUE(client.socket().WaitClosed()) << "then the server closes the connection";
    EXPECT_EQ(server.Stop(), 0);
}

// As measured against the program: a client with a receive buffer of 4 KB
// whose Hello takes messages of at most 200,000 bytes pipelines 2,000
// GetEndpoints, waits 2 s and then reads. The server holds it while its
// answers pile up rather than closing it for what they add up to: every
// answer arrives, in order, and the connection stays open.
TEST(PipeliningClient, WithASmallMessageLimitIsServedInFullAtItsOwnPace)
{
    constexpr uint32_t kRequests = 2000;
    kxtest::TestServerProgram server(KX_TESTSERVER_PROGRAM, {"--policy", "none", "--no-record"});
    ASSERT_GT(server.pid, 0);
    const uint16_t port = static_cast<uint16_t>(server.ReadPort());
    ASSERT_GT(port, 0u);
    RawSecureClient client(port, 4096);
    client.socket().Send(kxtest::Hello(0, 65536, 65536, 200000, 0, "zib.tcp://127.0.0.1"));
    ASSERT_EQ(client.socket().ReadChunk().size(), 28u);
    ASSERT_TRUE(client.Open());
    // The server stops reading while the answers are not taken: the
    // requests go out on a thread of their own.
    std::thread sending([&] {
        for (uint32_t i = 1; i <= kRequests; ++i) {
            client.SendMessage(RawSecureClient::GetEndpointsBody(i));
        }
    });
    // The client reads nothing (for the case's 2 s at most) until the server
    // has shown what it does with answers that pile up: it stops reading
    // the requests, which wait in its socket, or it closes the connection.
    (void)client.socket().WaitPeerStopsReading(2000);
    uint32_t answered = 0;
    for (uint32_t i = 1; i <= kRequests; ++i) {
        ZibKx_EncodeableType* type = nullptr;
        void* response = client.ReadResponse(&type, 10000);
        if (!kxtest::IsType(type, &ZibKx_GetEndpointsResponse_EncodeableType)) {
            ADD_FAILURE() << "answer " << i << " did not come";
            break;
        }
        answered += static_cast<ZibKx_GetEndpointsResponse*>(response)->ResponseHeader.RequestHandle == i ? 1 : 0;
        ZibKx_EncodeableObject_Delete(type, &response);
    }
    sending.join();
    EXPECT_EQ(answered, kRequests) << "every answer, in order";
    client.SendMessage(RawSecureClient::GetEndpointsBody(kRequests + 1));
    ZibKx_EncodeableType* type = nullptr;
    void* response = client.ReadResponse(&type, 5000);
    EXPECT_TRUE(kxtest::IsType(type, &ZibKx_GetEndpointsResponse_EncodeableType)) << "the connection stays open";
    ZibKx_EncodeableObject_Delete(type, &response);
    EXPECT_EQ(server.Stop(), 0);
}

constexpr uint64_t kDefaultBudget = 64u * 1024u * 1024u;
// What a client's sockets hold of its answer beside what the server keeps:
// the server's send buffer and the client's receive buffer.
constexpr size_t kSocketsHold = 512u * 1024u;

// As measured against the program at its default budget: 49 clients each
// Read a 2 MB answer and take it at 1 KB/s through receive buffers of
// 16 KB (98 MB of answers, past the budget but within the line at twice
// it). Every client's requests are read all the while: a fresh client has
// its HEL, OpenSecureChannel and GetEndpoints answered within a second
// each, every 2 s for 30 s. Each step a taker is seen to take pays for the
// time to its next one, so none is closed, and the server holds no more
// than the line.
TEST(SlowTakers, FortyNineTakingAKilobyteASecondHoldUpNoFreshClientAndStayWithinTheBudget)
{
    const ChildAsanOptions quarantine("quarantine_size_mb=16");
    kxtest::TestServerProgram server(KX_TESTSERVER_PROGRAM, {"--policy", "none", "--value", "5=0", "--no-record"});
    ASSERT_GT(server.pid, 0);
    const uint16_t port = static_cast<uint16_t>(server.ReadPort());
    ASSERT_GT(port, 0u);
    const size_t answer = WriteValueAndMeasureAnswer(port, kLargeText);
    ASSERT_GT(answer, 2 * kLargeText);
    const long idleKb = StatusKb(server.pid, "VmRSS:");
    std::vector<std::unique_ptr<RawSecureClient>> clients; // outlives the takers, which read them
    PacedTakers takers(port, 1024);
    AddTakingClients(port, 49, 16384, takers, clients);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const auto start = Clock::now();
    for (int probe = 1; Clock::now() - start < std::chrono::seconds(30); ++probe) {
        kxtest::ExpectServedAtOnce(port, "fresh client " + std::to_string(probe));
        std::this_thread::sleep_until(start + std::chrono::seconds(2 * probe)); // the probes' pace
    }
    takers.Stop();
    size_t survivors = 0;
    uint64_t owed = 0;
    for (size_t c = 0; c < clients.size(); ++c) {
        if (!takers.Closed(c)) {
            ++survivors;
            owed += answer - std::min(answer, takers.Received(c));
        }
    }
    EXPECT_LE(owed, 2 * kDefaultBudget + survivors * kSocketsHold) << "what is owed to the " << survivors << " left";
    EXPECT_EQ(survivors, clients.size()) << "no taker is closed";
    const long peakKb = StatusKb(server.pid, "VmHWM:");
    RecordProperty("survivors", static_cast<int>(survivors));
    RecordProperty("peakAboveIdleKb", static_cast<int>(peakKb - idleKb));
#if !defined(__SANITIZE_THREAD__)
    // The line, and what the server's own work adds: the answers it
    // builds, its allocator's and the sanitizer's share.
    EXPECT_LE(static_cast<uint64_t>(peakKb - idleKb) * 1024u, 2 * kDefaultBudget + (48u << 20))
        << "bytes above the idle figure at the peak";
#endif
    clients.clear();
    EXPECT_EQ(server.Stop(), 0);
}

// As measured against the program at its default budget: 25 clients taking
// their 2 MB answers at 1 KB/s beside 24 that read nothing, all through
// receive buffers of 16 KB, in turns. The 24 go (the budget closes them
// once what filled their windows no longer pays for the time, about 50 s),
// and no client that takes its answer is closed: each step it is seen to
// take pays for the time to its next.
TEST(SlowTakers, TwentyFourThatReadNothingGoAndNoTakerIsClosed)
{
    kxtest::TestServerProgram server(KX_TESTSERVER_PROGRAM, {"--policy", "none", "--value", "5=0", "--no-record"});
    ASSERT_GT(server.pid, 0);
    const uint16_t port = static_cast<uint16_t>(server.ReadPort());
    ASSERT_GT(port, 0u);
    ASSERT_GT(WriteValueAndMeasureAnswer(port, kLargeText), 2 * kLargeText);
    std::vector<std::unique_ptr<RawSecureClient>> taking; // outlives the takers, which read them
    std::vector<std::unique_ptr<RawSecureClient>> deaf;
    PacedTakers takers(port, 1024);
    for (uint32_t c = 1; c <= 49; ++c) {
        auto client = ClientAskingTheLargeAnswer(port, 16384, c);
        ASSERT_NE(client, nullptr);
        if (c % 2 != 0) {
            takers.Add(client.get());
            taking.push_back(std::move(client));
        } else {
            deaf.push_back(std::move(client));
        }
    }
    const auto allDeafGone = [&] {
        const std::set<uint16_t> served = ServedClientPorts(port);
        return std::none_of(deaf.begin(), deaf.end(),
                            [&](const std::unique_ptr<RawSecureClient>& c) { return served.count(OwnPort(*c)) > 0; });
    };
    const auto start = Clock::now();
    int probe = 0;
    while (!allDeafGone() && Clock::now() - start < std::chrono::seconds(120)) {
        if (Clock::now() - start >= std::chrono::seconds(5 * probe)) {
            kxtest::ExpectServedAtOnce(port, "fresh client " + std::to_string(++probe));
        }
        // The table is read twice a second: reading it costs the machine.
        (void)kxtest::WaitUntil(allDeafGone, std::chrono::seconds(1),
                                [] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); });
    }
    EXPECT_TRUE(allDeafGone()) << "the 24 that read nothing went within 2 minutes";
    EXPECT_EQ(takers.ClosedCount(), 0u) << "no taker was closed";
    takers.Stop();
    for (size_t c = 0; c < taking.size(); ++c) {
        EXPECT_FALSE(taking[c]->socket().WaitPeerClosed(0)) << "taker " << c << " is still served";
        EXPECT_GT(takers.Received(c), 20000u) << "taker " << c << " took its answer as it came";
    }
    taking.clear();
    deaf.clear();
    EXPECT_EQ(server.Stop(), 0);
}

struct DefaultBufferCase {
    const char* name;
    const char* budget; // the server's --output-budget, or null for the default
};

void PrintTo(const DefaultBufferCase& c, std::ostream* os)
{
    *os << c.name;
}

class DefaultBufferTakers : public ::testing::TestWithParam<DefaultBufferCase> {};

// Five clients take their 2 MB answers at 1 KB/s through the system's
// default receive buffers: their windows open again only about once a
// minute, so nothing leaves their sockets for far longer than the send
// timeout (3 s here). What filled their windows pays for that time: none is
// closed by the send timeout, within the budget or past it; nor, past it
// but within the line, by the budget, as what filled their windows pays
// for the time until they open.
TEST_P(DefaultBufferTakers, AreNeverClosedByTheSendTimeout)
{
    std::vector<std::string> args{"--policy", "none", "--value", "5=0", "--no-record", "--send-timeout", "3000"};
    if (GetParam().budget != nullptr) {
        args.insert(args.end(), {"--output-budget", GetParam().budget});
    }
    kxtest::TestServerProgram server(KX_TESTSERVER_PROGRAM, args);
    ASSERT_GT(server.pid, 0);
    const uint16_t port = static_cast<uint16_t>(server.ReadPort());
    ASSERT_GT(port, 0u);
    ASSERT_GT(WriteValueAndMeasureAnswer(port, kLargeText), 2 * kLargeText);
    std::vector<std::unique_ptr<RawSecureClient>> clients; // outlives the takers, which read them
    PacedTakers takers(port, 1024);
    AddTakingClients(port, 5, 0, takers, clients);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const auto start = Clock::now();
    // Five times the send timeout, and past the moment the budget judges.
    const bool closed = kxtest::WaitUntil([&] { return takers.ClosedCount() > 0; }, std::chrono::seconds(15));
    EXPECT_FALSE(closed) << "a taker was closed after " << Ms(Clock::now() - start) << " ms";
    takers.Stop();
    for (size_t c = 0; c < clients.size(); ++c) {
        EXPECT_FALSE(clients[c]->socket().WaitPeerClosed(0)) << "client " << c;
    }
    clients.clear();
    EXPECT_EQ(server.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(SlowTakers, DefaultBufferTakers,
                         ::testing::Values(DefaultBufferCase{"WithinTheBudget", nullptr},
                                           DefaultBufferCase{"PastTheBudget", "6000000"}),
                         [](const ::testing::TestParamInfo<DefaultBufferCase>& info) { return info.param.name; });

// The budget of the cases below (--output-budget), and the line at twice
// it, which output the clients do not take passes only by the answers being
// built at that moment.
constexpr uint64_t kSmallBudget = 8000000;
constexpr uint64_t kLine = 2 * kSmallBudget;
struct NonReaderCase {
    const char* name;
    int clients;
    int receiveBuffer;       // 0: the system's default
    uint32_t listings;       // each answer: the 1 MB value listed this many times
    size_t burst;            // what each takes of its answer at full speed before it stops
    bool history;            // every other client takes two 1 MB answers in full first
    const char* sendTimeout; // --send-timeout, or null for the default (30 s)
    int mostLeft;            // the most the line may leave served: those whose output fits under it
    int closedWithinMs;      // from the last client's Read
};

void PrintTo(const NonReaderCase& c, std::ostream* os)
{
    *os << c.name;
}

class NonReadersPastTheBudget : public ::testing::TestWithParam<NonReaderCase> {};

// Clients each Read a large answer (the 1 MB value listed several times),
// one after another, and then read nothing; the server's budget is 8 MB,
// its line 16 MB. Where their answers together pass the line several times
// over, at the write that would keep output past it the clients whose
// output stands still are closed, those that never took anything first,
// until the total is back under it: at most the few whose output fits
// under the line are left. A client that took a burst of its answer at
// full speed and stopped is no exception, nor one with the window of a
// 4 MiB receive buffer, which would pay for minutes. The server's resident
// size stays within the line, the answers being built and a fixed slack,
// and a fresh client is served within a second throughout. What a client
// took before its answer (two 1 MB answers in full) buys it nothing: within
// the line, with the send timeout at 3 s and receive buffers of 4 KB (what
// fills them pays for a few seconds only), those with that history are
// closed as those without it.
TEST_P(NonReadersPastTheBudget, CostTheServerAtMostTheLineAndAreClosed)
{
    const NonReaderCase& c = GetParam();
    const ChildAsanOptions quarantine("quarantine_size_mb=16");
    std::vector<std::string> args{
        "--policy", "none", "--value", "5=0", "--no-record", "--output-budget", std::to_string(kSmallBudget)};
    if (c.sendTimeout != nullptr) {
        args.insert(args.end(), {"--send-timeout", c.sendTimeout});
    }
    kxtest::TestServerProgram server(KX_TESTSERVER_PROGRAM, args);
    ASSERT_GT(server.pid, 0);
    const uint16_t port = static_cast<uint16_t>(server.ReadPort());
    ASSERT_GT(port, 0u);
    const size_t answer = WriteValueAndMeasureAnswer(port, kLargeText, c.listings);
    ASSERT_GT(answer, c.listings * kLargeText);
    kxtest::ExpectServedAtOnce(port, "at the start");
    const long idleKb = StatusKb(server.pid, "VmRSS:");
    ASSERT_GT(idleKb, 0);

    std::vector<std::unique_ptr<RawSecureClient>> clients;
    std::vector<bool> withHistory;
    int fullBursts = 0;
    CloseWatch watch(port);
    FreshProbes probes(port);
    for (int i = 0; i < c.clients; ++i) {
        auto client = std::make_unique<RawSecureClient>(port, c.receiveBuffer);
        ASSERT_TRUE(client->Hello());
        ASSERT_TRUE(client->Open());
        withHistory.push_back(c.history && i % 2 != 0);
        if (withHistory.back()) {
            for (uint32_t h = 1; h <= 2; ++h) {
                client->SendMessage(client->ReadRequestBody(h, 5));
                ASSERT_GT(ReadWholeMessage(*client, 10000), kLargeText) << "client " << i << " took answer " << h;
            }
        }
        client->SendMessage(ReadTimesBody(static_cast<uint32_t>(100 + i), 5, c.listings));
        if (c.burst > 0) {
            // The line may close a client as its answer begins (its output
            // has not moved yet, and it keeps the most): its burst ends
            // there.
            const size_t taken = client->socket().ReadExactly(c.burst, 10000).size();
            fullBursts += taken == c.burst ? 1 : 0;
            EXPECT_TRUE(taken == c.burst || client->socket().WaitPeerClosed(0))
                << "client " << i << " took " << taken << " bytes of its burst and is still served";
        }
        // Its answer has begun (or it is closed already) before the next
        // asks: the answers are built one after another.
        WaitAnswerBegun(*client, std::chrono::seconds(10));
        watch.Add(*client);
        clients.push_back(std::move(client));
        watch.Look();
        probes.Due("while they ask");
    }
    const size_t need = static_cast<size_t>(c.clients - c.mostLeft);
    const auto asked = Clock::now();
    EXPECT_TRUE(WaitWatching(watch, probes, std::chrono::milliseconds(c.closedWithinMs),
                             [&] { return watch.Closed() >= need; }))
        << watch.Closed() << " of " << c.clients << " closed " << c.closedWithinMs << " ms after the last asked";
    RecordProperty("closedAfterLastAskedMs", static_cast<int>(Ms(Clock::now() - asked)));
    probes.Now("after the closes");
    const long peakKb = StatusKb(server.pid, "VmHWM:");
    RecordProperty("idleKb", static_cast<int>(idleKb));
    RecordProperty("peakAboveIdleKb", static_cast<int>(peakKb - idleKb));
    RecordProperty("closed", static_cast<int>(watch.Closed()));
    long latest[2] = {0, 0}; // of those closed, without and with the history
    std::string times;
    for (size_t i = 0; i < clients.size(); ++i) {
        const long at = watch.ClosedAtMs(i);
        times += (i > 0 ? " " : "") + std::to_string(at) + (withHistory[i] ? "h" : "");
        latest[withHistory[i] ? 1 : 0] = std::max(latest[withHistory[i] ? 1 : 0], at);
    }
    RecordProperty("closedAtMs", times);
    if (c.burst > 0) {
        RecordProperty("fullBursts", fullBursts);
        EXPECT_GE(fullBursts, 1) << "the first client took its burst before it stopped";
    }
    if (c.history) {
        // Closed as those without a history: at the same deadline, within
        // what noticing it may add.
        EXPECT_LE(latest[1], latest[0] + kNoticeSlackMs) << "closes (ms; h: with the history): " << times;
    }
#if defined(__SANITIZE_THREAD__)
    // The race detector's shadow of what the server touches is several
    // times its size: the bound is held in the other builds.
    (void)peakKb;
#else
    // The one answer being built counts twice: its values, and its chunks.
    EXPECT_LE(static_cast<uint64_t>(peakKb - idleKb) * 1024u, kLine + 2u * answer + kResidentSlack)
        << "bytes above the idle figure at the peak (answers of " << answer << " bytes)";
#endif
    clients.clear();
    EXPECT_EQ(server.Stop(), 0) << "the server exits cleanly";
}

// Scaled from runs measured against the program at its default budget,
// where such clients held 4 to 7 times the budget for minutes. Past the
// line, the few left are those whose answers, less what their sockets hold,
// fit under 16 MB together: two or three of about 6 MB, and up to four of
// the 12 MB answers of which the sockets of a 4 MiB receive buffer hold
// about 8 MB. Within it (the history's 6 answers of 2 MB), none is left
// once what filled its window stops paying, a few seconds in, and the send
// timeout passes.
INSTANTIATE_TEST_SUITE_P(
    Budget, NonReadersPastTheBudget,
    ::testing::Values(NonReaderCase{"DefaultBuffers", 16, 0, 6, 0, false, nullptr, 3, 10000},
                      NonReaderCase{"AHistoryBuysNothing", 6, 4096, 2, 0, true, "3000", 0, 30000},
                      NonReaderCase{"ABurstThenNothing", 12, 16384, 8, 2u << 20, false, nullptr, 3, 10000},
                      NonReaderCase{"FourMebibyteBuffers", 12, 4 << 20, 12, 0, false, nullptr, 4, 10000}),
    [](const ::testing::TestParamInfo<NonReaderCase>& info) { return std::string(info.param.name); });


// A client that pipelines `reads` Reads of ns=1;i=6 and ns=1;i=7 in turn
// through a receive buffer of 4 KB, shuts its sending side down and reads
// only once the server stopped reading it; the answers it got whole and in
// order.
uint32_t HalfCloseAfterPipelining(uint16_t port, uint32_t reads)
{
    RawSecureClient client(port, 4096);
    if (!client.Hello() || !client.Open()) {
        return 0;
    }
    for (uint32_t i = 1; i <= reads; ++i) {
        client.SendMessage(client.ReadRequestBody(i, i % 2 != 0 ? 6 : 7));
    }
    (void)shutdown(client.socket().descriptor(), SHUT_WR);
    (void)client.socket().WaitPeerStopsReading(2000);
    uint32_t answered = 0;
    for (uint32_t i = 1; i <= reads; ++i) {
        ZibKx_EncodeableType* type = nullptr;
        void* response = client.ReadResponse(&type, 10000);
        const bool read = kxtest::IsType(type, &ZibKx_ReadResponse_EncodeableType);
        answered += read && static_cast<ZibKx_ReadResponse*>(response)->ResponseHeader.RequestHandle == i ? 1 : 0;
        ZibKx_EncodeableObject_Delete(type, &response);
        if (!read) {
            break;
        }
    }
    return answered;
}

// Scaled from a mixed run measured against the program, at a budget of
// 8 MB (line 16 MB): four clients with the system's default buffers each
// Read 12 MB and read nothing; then three clients take their 1 MB answers
// at 1 KB/s and one at 600 B/s, through receive buffers of 16 KB (within the
// budget, as the takers of the run were); three read 1 MB answers at full
// speed, one after another; two pipeline 200 small Reads and half-close.
// What filled the non-readers' windows would pay for minutes, but their
// answers pass the line, where the outputs that have stood still longest go
// first (the takers show their taking only after some seconds: until then
// they show no more than a client that reads nothing, and an answer that
// only now began has stood still for no time). All four are closed, no
// taker is, the full-speed readers and the pipeliners get every answer, and
// a fresh client is served within a second throughout.
TEST(Budget, MixedClientsLoseOnlyThoseThatReadNothing)
{
    constexpr auto kRun = std::chrono::seconds(30);
    constexpr uint32_t kPipelined = 200;
    const ChildAsanOptions quarantine("quarantine_size_mb=16");
    kxtest::TestServerProgram server(KX_TESTSERVER_PROGRAM,
                                     {"--policy", "none", "--value", "5=0", "--value", "6=0", "--value", "7=0",
                                      "--no-record", "--output-budget", std::to_string(kSmallBudget)});
    ASSERT_GT(server.pid, 0);
    const uint16_t port = static_cast<uint16_t>(server.ReadPort());
    ASSERT_GT(port, 0u);
    const size_t answer = WriteValueAndMeasureAnswer(port, kLargeText, 12);
    ASSERT_GT(answer, 12 * kLargeText);
    {
        RawSecureClient writer(port);
        ASSERT_TRUE(writer.Hello());
        ASSERT_TRUE(writer.Open());
        for (const auto& text : {std::make_pair(6u, size_t{3900}), std::make_pair(7u, size_t{19900})}) {
            writer.SendMessage(RawSecureClient::WriteTextBody(text.first, text.second));
            ZibKx_EncodeableType* type = nullptr;
            void* response = writer.ReadResponse(&type, 10000);
            ASSERT_TRUE(kxtest::IsType(type, &ZibKx_WriteResponse_EncodeableType));
            ZibKx_EncodeableObject_Delete(type, &response);
        }
    }
    kxtest::ExpectServedAtOnce(port, "at the start");
    const long idleKb = StatusKb(server.pid, "VmRSS:");
    ASSERT_GT(idleKb, 0);
    const auto start = Clock::now();

    CloseWatch watch(port);
    std::mutex turn; // the full-speed readers' (see FreshProbes)
    FreshProbes probes(port, &turn);
    std::vector<std::unique_ptr<RawSecureClient>> deaf;
    for (uint32_t d = 1; d <= 4; ++d) {
        deaf.push_back(std::make_unique<RawSecureClient>(port));
        RawSecureClient& client = *deaf.back();
        ASSERT_TRUE(client.Hello());
        ASSERT_TRUE(client.Open());
        client.SendMessage(ReadTimesBody(100 + d, 5, 12));
        WaitAnswerBegun(client, std::chrono::seconds(10));
        watch.Add(client);
        watch.Look();
        probes.Due("while they ask");
    }

    std::vector<std::unique_ptr<RawSecureClient>> taking; // outlives the takers, which read them
    PacedTakers kilobyte(port, 1024);
    PacedTakers slower(port, 600);
    AddTakingClients(port, 3, 16384, kilobyte, taking, 1);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    taking.push_back(ClientAskingTheLargeAnswer(port, 16384, 4, 1));
    ASSERT_NE(taking.back(), nullptr);
    slower.Add(taking.back().get());
    const auto takersFrom = Clock::now(); // the takers take for the whole run from here

    std::atomic<bool> stop{false};
    std::vector<uint32_t> read(3, 0);
    std::vector<std::string> lost(3); // what a full-speed reader did not get whole
    std::vector<uint32_t> pipelined(2, 0);
    std::vector<std::thread> threads;
    // Ends the readers, each within its answer's timeout, and joins them
    // all, however the test ends.
    struct Joined {
        std::atomic<bool>& stop;
        std::vector<std::thread>& threads;
        void Now()
        {
            stop = true;
            for (std::thread& thread : threads) {
                if (thread.joinable()) {
                    thread.join();
                }
            }
        }
        ~Joined() { Now(); }
    } joined{stop, threads};
    // Each full-speed reader takes every answer as fast as it comes, and
    // asks the next a fifth of a second later: three readers that asked
    // again at once would keep a single core busy with nothing else. It
    // holds the turn from each Read until its answer is whole, so that a
    // fresh probe is timed between answers, not behind those the server
    // builds whole (under the thread sanitizer on one core they held a
    // probe past a second).
    for (size_t r = 0; r < read.size(); ++r) {
        threads.emplace_back([&, r] {
            RawSecureClient reader(port);
            if (!reader.Hello() || !reader.Open()) {
                lost[r] = "its channel";
                return;
            }
            for (uint32_t h = 1; !stop; ++h) {
                std::unique_lock<std::mutex> held(turn);
                reader.SendMessage(reader.ReadRequestBody(h, 5));
                const auto asked = Clock::now();
                const size_t got = ReadWholeMessage(reader, 10000);
                held.unlock();
                if (got <= kLargeText) {
                    lost[r] = "answer " + std::to_string(h) + ": " +
                              (reader.socket().WaitPeerClosed(0)  ? "closed"
                               : Ms(Clock::now() - asked) >= 9000 ? "none within 10 s"
                                                                  : "an ERR");
                    return;
                }
                read[r] = h;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    }
    for (size_t p = 0; p < pipelined.size(); ++p) {
        threads.emplace_back([&, p] { pipelined[p] = HalfCloseAfterPipelining(port, kPipelined); });
    }

    const bool deafGone = WaitWatching(watch, probes, std::chrono::duration_cast<std::chrono::milliseconds>(kRun),
                                       [&] { return watch.Closed() == deaf.size(); });
    std::string times;
    for (size_t d = 0; d < deaf.size(); ++d) {
        times += (d > 0 ? " " : "") + std::to_string(watch.ClosedAtMs(d));
    }
    RecordProperty("deafClosedAtMs", times);
    EXPECT_TRUE(deafGone) << "the clients that read nothing are closed (at ms: " << times << ")";
    // The takers go on beside what is left until the run's end.
    (void)WaitWatching(watch, probes,
                       std::chrono::duration_cast<std::chrono::milliseconds>(kRun - (Clock::now() - takersFrom)),
                       [] { return false; });
    std::string takerTimes;
    for (size_t t = 0; t < taking.size(); ++t) {
        const bool closed = t < 3 ? kilobyte.Closed(t) : slower.Closed(0);
        const Clock::time_point at = t < 3 ? kilobyte.ClosedAt(t) : slower.ClosedAt(0);
        takerTimes += (t > 0 ? " " : "") + std::to_string(closed ? Ms(at - start) : -1);
    }
    RecordProperty("takerClosedAtMs", takerTimes);
    EXPECT_EQ(kilobyte.ClosedCount() + slower.ClosedCount(), 0u)
        << "no taker is closed (at ms: " << takerTimes << "; those that read nothing at ms: " << times << ")";
    joined.Now();
    kilobyte.Stop();
    slower.Stop();
    for (size_t r = 0; r < read.size(); ++r) {
        EXPECT_EQ(lost[r], "") << "full-speed reader " << r << " got every answer whole (" << read[r] << " read)";
        EXPECT_GT(read[r], 0u) << "full-speed reader " << r;
    }
    for (size_t p = 0; p < pipelined.size(); ++p) {
        EXPECT_EQ(pipelined[p], kPipelined) << "pipeliner " << p << " got every answer, in order";
    }
    for (size_t t = 0; t < 3; ++t) {
        EXPECT_GT(kilobyte.Received(t), 20000u) << "taker " << t << " took its answer as it came";
    }
    const long peakKb = StatusKb(server.pid, "VmHWM:");
    RecordProperty("peakAboveIdleKb", static_cast<int>(peakKb - idleKb));
    RecordProperty("fullSpeedAnswers", static_cast<int>(read[0] + read[1] + read[2]));
#if defined(__SANITIZE_THREAD__)
    (void)peakKb;
#else
    EXPECT_LE(static_cast<uint64_t>(peakKb - idleKb) * 1024u, kLine + 2u * answer + kResidentSlack)
        << "bytes above the idle figure at the peak";
#endif
    probes.Now("at the end");
    taking.clear();
    deaf.clear();
    EXPECT_EQ(server.Stop(), 0) << "the server exits cleanly";
}

} // namespace
